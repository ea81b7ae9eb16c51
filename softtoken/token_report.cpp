/*
 * Builds the text report of one token: device fields and space, then each application with its
 * files, its containers, their key kinds and public keys, and the subjects of their certificates.
 * Every free-text field from the token goes through printable, so any byte a field holds shows as
 * a \xNN escape and each item stays on its own line. Small helpers turn rights codes and key kinds
 * into words, and fall back to the raw number for codes they do not know. Certificate subjects
 * come from OpenSSL's parse of the stored DER. The token state is only read.
 */
#include "token_report.h"

#include <openssl/x509.h>

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "key_slots.h"

namespace softtoken {

namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf stops at the buffer and always ends it with a NUL, so a longer result comes back cut
// to 511 bytes.
std::string format(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

std::string rights_text(uint32_t rights) {
  switch (rights) {
    case kRightNever: return "never";
    case kRightAdmin: return "admin";
    case kRightUser: return "user";
    case kRightAdminOrUser: return "admin|user";
    case kRightAnyone: return "anyone";
    // A code outside the named set shows as its number, e.g. 0x30 prints as "0x30".
    default: return format("0x%02x", rights);
  }
}

std::string key_text(const KeyPairRecord& k) {
  switch (k.kind) {
    case KeyPairRecord::kNone: return "none";
    case KeyPairRecord::kRsa: return format("RSA-%u", k.bits);
    case KeyPairRecord::kSm2: return "SM2";
    default: return format("kind %u", k.kind);
  }
}

// The subject of a DER certificate in one line, or a note when it does not parse.
std::string certificate_text(const Bytes& der) {
  const unsigned char* p = der.data();
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
  // d2i_X509 moves p past the bytes it parsed, so p must land exactly on the end; a valid
  // certificate followed by 3 extra bytes is reported as not a certificate.
  if (!cert || p != der.data() + der.size()) return "not an X.509 certificate";
  // With a null buffer, X509_NAME_oneline allocates the string, which must be released with
  // OPENSSL_free; it goes through printable because a name can hold any byte.
  char* subject = X509_NAME_oneline(X509_get_subject_name(cert.get()), nullptr, 0);
  if (subject == nullptr) return "X.509, subject unreadable";
  std::string out = printable(subject);
  OPENSSL_free(subject);
  return out;
}

// Indexed by the certificate position k in token_report, so the names follow the order of
// ContainerRecord::certificates.
const char* const kCertNames[kCertificateKinds] = {"encryption", "signature", "CA"};

}  // namespace

std::string printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    // A backslash is escaped too, so that a field holding the text "\x41" cannot be read as an
    // escape: "a\b" prints as "a\x5cb". Bytes from 0x7F up are escaped as well, so UTF-8 text
    // shows as escapes.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      out += format("\\x%02x", c);
    }
  }
  return out;
}

std::string token_report(const TokenState& s) {
  const DeviceInfo& i = s.info;
  std::string o;
  o += "token " + printable(i.serial) + "\n";
  o += "  label          " + printable(i.label) + "\n";
  o += "  manufacturer   " + printable(i.manufacturer) + "\n";
  o += "  issuer         " + printable(i.issuer) + "\n";
  o += format("  version        %u.%u  hardware %u.%u  firmware %u.%u\n", i.version[0], i.version[1], i.hw_version[0],
              i.hw_version[1], i.fw_version[0], i.fw_version[1]);
  o += format("  capabilities   sym 0x%08x  asym 0x%08x  hash 0x%08x  dev-auth 0x%08x\n", i.alg_sym_cap, i.alg_asym_cap,
              i.alg_hash_cap, i.dev_auth_alg);
  // Free space is worked out from the current contents, not taken from the stored info.free_space.
  o += format("  space          total %u  free %u\n", i.total_space, free_space(s));
  o += format("  buffer size    %u\n", i.buffer_size);
  if (i.list_piece != 0) o += format("  list piece     %u\n", i.list_piece);
  o += format("  changes        %llu\n", static_cast<unsigned long long>(s.generation));
  for (const AppRecord& a : s.security.apps) {
    o += format("  application %s (id %u, create files: %s)\n", printable(a.name).c_str(), a.id,
                rights_text(a.create_file_rights).c_str());
    for (const FileRecord& f : a.files)
      o += format("    file %s  size %zu  read %s  write %s\n", printable(f.name).c_str(), f.data.size(),
                  rights_text(f.read_rights).c_str(), rights_text(f.write_rights).c_str());
    for (const ContainerRecord& c : a.containers) {
      o += format("    container %s (id %u, type %u)  signing key %s  encryption key %s\n", printable(c.name).c_str(),
                  c.id, c.type(), key_text(c.sign).c_str(), key_text(c.exchange).c_str());
      // A public key line appears only for a key pair the container holds.
      if (!c.sign.empty()) o += "      signing public key     " + public_key_hex(c.sign) + "\n";
      if (!c.exchange.empty()) o += "      encryption public key  " + public_key_hex(c.exchange) + "\n";
      for (size_t k = 0; k < kCertificateKinds; ++k)
        if (!c.certificates[k].empty())
          o += format("      %s certificate  %zu bytes  %s\n", kCertNames[k], c.certificates[k].size(),
                      certificate_text(c.certificates[k]).c_str());
    }
  }
  return o;
}

}  // namespace softtoken
