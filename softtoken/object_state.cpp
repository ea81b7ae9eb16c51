/*
 * Turns files and containers into prefixed key=value lines and back. Serialization appends lines
 * to a caller's string. Deserialization reads a parsed key map through Fields, which prefixes
 * every key and checks each value's length, hex form and numeric range, so any malformed or
 * missing field fails the whole object. Key-pair slots are written and read by one pair of helpers
 * under the "sign_" and "exchange_" sub-prefixes.
 */
#include "object_state.h"

namespace softtoken {

namespace {

std::string hex_text(const std::string& s) { return to_hex(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

void line(std::string* out, const std::string& prefix, const char* key, const std::string& value) {
  out->append(prefix).append(key).append("=").append(value).append("\n");
}

// Typed reads of one application object's lines.
class Fields {
 public:
  // Holds references to the map and the prefix, so a Fields must not outlive either; every use
  // here is a local inside one deserialize call.
  Fields(const std::map<std::string, std::string>& kv, const std::string& prefix) : kv_(kv), prefix_(prefix) {}

  const std::string* raw(const char* key) const {
    auto it = kv_.find(prefix_ + key);
    return it == kv_.end() ? nullptr : &it->second;
  }
  bool bytes(const char* key, size_t max, Bytes* out) const {
    const std::string* v = raw(key);
    // The hex text is checked before decoding, and max counts decoded bytes, so two hex digits per
    // byte are allowed: kFileSizeMax 65535 admits at most 131070 characters.
    if (v == nullptr || v->size() > 2 * max) return false;
    auto b = from_hex(*v);
    if (!b) return false;
    *out = std::move(*b);
    return true;
  }
  bool name(const char* key, size_t max, std::string* out) const {
    Bytes b;
    // A name must decode to at least one byte and, by the check below, contain no NUL.
    if (!bytes(key, max, &b) || b.empty()) return false;
    out->assign(b.begin(), b.end());
    return out->find('\0') == std::string::npos;
  }
  bool number(const char* key, uint64_t max, uint32_t* out) const {
    const std::string* v = raw(key);
    uint64_t n = 0;
    if (v == nullptr || !parse_decimal(*v, max, &n)) return false;
    *out = static_cast<uint32_t>(n);
    return true;
  }

 private:
  const std::map<std::string, std::string>& kv_;
  const std::string& prefix_;
};

void serialize_key_pair(const KeyPairRecord& k, const std::string& prefix, std::string* out) {
  line(out, prefix, "kind", std::to_string(k.kind));
  // An empty slot is stored as its kind line alone; deserialize_key_pair stops after reading kind
  // 0, so the two stay in step.
  if (k.empty()) return;
  line(out, prefix, "bits", std::to_string(k.bits));
  line(out, prefix, "private", to_hex(k.private_key));
  line(out, prefix, "public", to_hex(k.public_key));
}

bool deserialize_key_pair(const Fields& f, const std::string& slot, KeyPairRecord* k) {
  constexpr size_t kKeyMax = 4096;
  const std::string kind = slot + "kind", bits = slot + "bits", priv = slot + "private", pub = slot + "public";
  // Kinds above kSm2 are rejected, so 0, 1 and 2 are the only kinds read back.
  if (!f.number(kind.c_str(), KeyPairRecord::kSm2, &k->kind)) return false;
  if (k->empty()) return true;
  return f.number(bits.c_str(), 1u << 16, &k->bits) && f.bytes(priv.c_str(), kKeyMax, &k->private_key) &&
         f.bytes(pub.c_str(), kKeyMax, &k->public_key);
}

// Indexed by CertificateKind, so these names must stay in the enum's order.
const char* const kCertKeys[kCertificateKinds] = {"cert_encryption", "cert_signature", "cert_ca"};

}  // namespace

bool valid_rights(uint32_t rights) {
  return rights == kRightNever || rights == kRightAdmin || rights == kRightUser || rights == kRightAdminOrUser ||
         rights == kRightAnyone;
}

uint64_t used_space(const FileRecord& f) { return f.data.size(); }

uint64_t used_space(const ContainerRecord& c) {
  uint64_t n = 0;
  // Only key and certificate bytes count; names, ids and bit sizes take no space.
  for (const KeyPairRecord* k : {&c.sign, &c.exchange}) n += k->private_key.size() + k->public_key.size();
  for (const Bytes& cert : c.certificates) n += cert.size();
  return n;
}

void serialize_file(const FileRecord& f, const std::string& prefix, std::string* out) {
  line(out, prefix, "name", hex_text(f.name));
  // Both rights go on one line as "read/write", e.g. "255/1", which deserialize_file splits at the
  // slash.
  line(out, prefix, "rights", std::to_string(f.read_rights) + "/" + std::to_string(f.write_rights));
  line(out, prefix, "data", to_hex(f.data));
}

void serialize_container(const ContainerRecord& c, const std::string& prefix, std::string* out) {
  line(out, prefix, "name", hex_text(c.name));
  line(out, prefix, "id", std::to_string(c.id));
  serialize_key_pair(c.sign, prefix + "sign_", out);
  serialize_key_pair(c.exchange, prefix + "exchange_", out);
  for (size_t i = 0; i < kCertificateKinds; ++i)
    if (!c.certificates[i].empty()) line(out, prefix, kCertKeys[i], to_hex(c.certificates[i]));
}

std::optional<FileRecord> deserialize_file(const std::map<std::string, std::string>& kv, const std::string& prefix,
                                           std::string* error) {
  const Fields f(kv, prefix);
  FileRecord file;
  const std::string* rights = f.raw("rights");
  const auto slash = rights ? rights->find('/') : std::string::npos;
  uint64_t r = 0, w = 0;
  // Each right is parsed up to 0xFF and must then be one of the five defined values, so "16/1"
  // passes but "2/1" fails.
  if (!f.name("name", kObjectNameMax, &file.name) || slash == std::string::npos ||
      !parse_decimal(rights->substr(0, slash), 0xFF, &r) || !parse_decimal(rights->substr(slash + 1), 0xFF, &w) ||
      !valid_rights(static_cast<uint32_t>(r)) || !valid_rights(static_cast<uint32_t>(w)) ||
      !f.bytes("data", kFileSizeMax, &file.data)) {
    if (error) *error = "bad file " + prefix;
    return std::nullopt;
  }
  file.read_rights = static_cast<uint32_t>(r);
  file.write_rights = static_cast<uint32_t>(w);
  return file;
}

std::optional<ContainerRecord> deserialize_container(const std::map<std::string, std::string>& kv,
                                                     const std::string& prefix, std::string* error) {
  const Fields f(kv, prefix);
  ContainerRecord c;
  uint32_t id = 0;
  // A container id must be 1 to 65535; 0 is refused even though the number parse allows it.
  bool ok = f.name("name", kContainerNameMax, &c.name) && f.number("id", 0xFFFF, &id) && id != 0 &&
            deserialize_key_pair(f, "sign_", &c.sign) && deserialize_key_pair(f, "exchange_", &c.exchange);
  for (size_t i = 0; ok && i < kCertificateKinds; ++i)
    if (f.raw(kCertKeys[i]) != nullptr) ok = f.bytes(kCertKeys[i], kCertificateMax, &c.certificates[i]);
  if (!ok) {
    if (error) *error = "bad container " + prefix;
    return std::nullopt;
  }
  c.id = static_cast<uint16_t>(id);
  return c;
}

}  // namespace softtoken
