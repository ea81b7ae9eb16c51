/*
 * Holds the device information and the token's stored and powered state, and converts the stored
 * part to and from the line-based text of the token file and into the 288-byte GetDevInfo record.
 * serialize writes the device fields, as hex text or decimal numbers, followed by the lines of
 * serialize_security. deserialize first reads every line into one key map, rejecting a duplicate
 * key. It then parses each device field and the security part from that map and ends with
 * validate. carry_powered_state and power_off are the two ways the powered part changes: moved
 * into a reloaded state, or reset to empty.
 */
#include "token_state.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

namespace softtoken {

namespace {

constexpr const char* kHeader = "softtoken-token 1";

void put_text(Bytes& rec, size_t offset, size_t width, const std::string& s) {
  // Copies at most width bytes; the rest of the field keeps the record's zero fill. A string of
  // exactly width bytes gets no terminating zero, and a longer one is cut.
  std::memcpy(rec.data() + offset, s.data(), std::min(width, s.size()));
}

// Text fields are stored as hex, so bytes such as '=' or a newline cannot break the key=value line
// format.
std::string hex_of(const std::string& s) {
  return to_hex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

bool text_of(const std::string& hex, std::string* out) {
  auto b = from_hex(hex);
  if (!b) return false;
  out->assign(b->begin(), b->end());
  return true;
}

}  // namespace

size_t answer_piece(const DeviceInfo& info, size_t fallback) {
  // E.g. list_piece 100 with fallback 240 gives 100; list_piece 500 gives 240; list_piece 0 gives
  // 240.
  return info.list_piece != 0 && info.list_piece < fallback ? info.list_piece : fallback;
}

uint64_t used_space(const TokenState& state) { return used_space(state.security); }

uint32_t free_space(const TokenState& state) {
  const uint64_t used = used_space(state);
  // Clamped at zero: total 65536 with 70000 in use gives 0. Otherwise the difference is at most
  // total_space, so the cast cannot overflow.
  return used >= state.info.total_space ? 0 : static_cast<uint32_t>(state.info.total_space - used);
}

void carry_powered_state(TokenState&& old, TokenState& fresh) {
  // The security part of old is passed on after these moves, so carry_powered_security reads from
  // it.
  fresh.challenge = std::move(old.challenge);
  fresh.powered = std::move(old.powered);
  fresh.runtime = std::move(old.runtime);
  carry_powered_security(old.security, fresh.security);
}

void power_off(TokenState& state) {
  state.challenge.clear();
  state.powered = PoweredState();
  state.runtime = RuntimeState();
  clear_powered_security(state.security);
}

void forget_bound_state(TokenState& state, uint16_t app_id, uint16_t container_id, bool every_container) {
  const auto bound = [&](uint16_t app, uint16_t container) {
    return app == app_id && (every_container || container == container_id);
  };
  RuntimeState& r = state.runtime;
  for (auto it = r.session_keys.begin(); it != r.session_keys.end();)
    it = bound(it->second.app_id, it->second.container_id) ? r.session_keys.erase(it) : std::next(it);
  for (auto it = r.agreements.begin(); it != r.agreements.end();)
    it = bound(it->second.app_id, it->second.container_id) ? r.agreements.erase(it) : std::next(it);
}

// Layout: version at 0–1, bytes 2–3 zero, manufacturer 4–67, issuer 68–131, label 132–163, serial
// 164–195, the hardware and firmware versions at 196–199, big-endian capabilities at 200–215,
// total and free space at 216 and 220, and the buffer size at 224–225. The rest up to 288 stays
// zero.
Bytes devinfo_record(const DeviceInfo& info) {
  Bytes rec(kDevInfoSize, 0);
  rec[0] = info.version[0];
  rec[1] = info.version[1];
  put_text(rec, 4, 64, info.manufacturer);
  put_text(rec, 68, 64, info.issuer);
  put_text(rec, 132, 32, info.label);
  put_text(rec, 164, 32, info.serial);
  rec[196] = info.hw_version[0];
  rec[197] = info.hw_version[1];
  rec[198] = info.fw_version[0];
  rec[199] = info.fw_version[1];
  put_be32(rec.data() + 200, info.alg_sym_cap);
  put_be32(rec.data() + 204, info.alg_asym_cap);
  put_be32(rec.data() + 208, info.alg_hash_cap);
  put_be32(rec.data() + 212, info.dev_auth_alg);
  put_be32(rec.data() + 216, info.total_space);
  put_be32(rec.data() + 220, info.free_space);
  put_be16(rec.data() + 224, info.buffer_size);
  return rec;
}

std::string validate(const DeviceInfo& info) {
  if (info.serial.empty()) return "the serial number is empty";
  if (info.serial.size() > kSerialMax) return "the serial number is longer than 32 bytes";
  // The serial is put into a zero-padded fixed field, so a NUL inside it would make that field
  // read shorter than the serial.
  if (info.serial.find('\0') != std::string::npos) return "the serial number contains a NUL byte";
  if (info.label.size() > kLabelMax) return "the label is longer than 32 bytes";
  if (info.manufacturer.size() > kTextFieldMax) return "the manufacturer is longer than 64 bytes";
  if (info.issuer.size() > kTextFieldMax) return "the issuer is longer than 64 bytes";
  // The host subtracts 101 from B for its ECC buffer limit.
  if (info.buffer_size < 128) return "the buffer size must be at least 128";
  if (info.list_piece != 0 && (info.list_piece < kListPieceMin || info.list_piece > 0xFFFF))
    return "the list piece size must be 0 or from 8 to 65535";
  if (info.total_space > kTotalSpaceMax) return "the total space is above 16 MiB";
  if (info.free_space > info.total_space) return "the free space exceeds the total space";
  return "";
}

std::string serialize(const TokenState& s) {
  const DeviceInfo& i = s.info;
  std::ostringstream o;
  o << kHeader << "\n";
  o << "serial=" << hex_of(i.serial) << "\n";
  o << "label=" << hex_of(i.label) << "\n";
  o << "manufacturer=" << hex_of(i.manufacturer) << "\n";
  o << "issuer=" << hex_of(i.issuer) << "\n";
  o << "version=" << to_hex(i.version, 2) << "\n";
  o << "hw_version=" << to_hex(i.hw_version, 2) << "\n";
  o << "fw_version=" << to_hex(i.fw_version, 2) << "\n";
  o << "alg_sym_cap=" << i.alg_sym_cap << "\n";
  o << "alg_asym_cap=" << i.alg_asym_cap << "\n";
  o << "alg_hash_cap=" << i.alg_hash_cap << "\n";
  o << "dev_auth_alg=" << i.dev_auth_alg << "\n";
  o << "total_space=" << i.total_space << "\n";
  // Written from the current contents, not from info.free_space. deserialize reads it back into
  // info.free_space, where validate checks it against the total.
  o << "free_space=" << free_space(s) << "\n";
  o << "buffer_size=" << i.buffer_size << "\n";
  o << "list_piece=" << i.list_piece << "\n";
  o << "generation=" << s.generation << "\n";
  o << serialize_security(s.security);
  return o.str();
}

std::optional<TokenState> deserialize(const std::string& text, std::string* error) {
  auto fail = [error](const std::string& why) -> std::optional<TokenState> {
    if (error) *error = why;
    return std::nullopt;
  };
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kHeader) return fail("not a token file");
  std::map<std::string, std::string> kv;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // The split is at the first '=', so a value may itself contain '='.
    const auto eq = line.find('=');
    if (eq == std::string::npos) return fail("malformed line");
    if (!kv.emplace(line.substr(0, eq), line.substr(eq + 1)).second) return fail("duplicate key " + line.substr(0, eq));
  }
  auto get = [&kv](const char* key, std::string* out) {
    auto it = kv.find(key);
    if (it == kv.end()) return false;
    *out = it->second;
    return true;
  };
  TokenState s;
  DeviceInfo& i = s.info;
  std::string v;
  auto text_field = [&](const char* key, std::string* out) { return get(key, &v) && text_of(v, out); };
  auto pair_field = [&](const char* key, uint8_t* out) {
    if (!get(key, &v)) return false;
    auto b = from_hex(v);
    if (!b || b->size() != 2) return false;
    out[0] = (*b)[0];
    out[1] = (*b)[1];
    return true;
  };
  auto u32_field = [&](const char* key, uint32_t* out) {
    uint64_t n = 0;
    if (!get(key, &v) || !parse_decimal(v, UINT32_MAX, &n)) return false;
    *out = static_cast<uint32_t>(n);
    return true;
  };
  uint64_t n = 0;
  if (!text_field("serial", &i.serial)) return fail("bad serial");
  if (!text_field("label", &i.label)) return fail("bad label");
  if (!text_field("manufacturer", &i.manufacturer)) return fail("bad manufacturer");
  if (!text_field("issuer", &i.issuer)) return fail("bad issuer");
  if (!pair_field("version", i.version)) return fail("bad version");
  if (!pair_field("hw_version", i.hw_version)) return fail("bad hw_version");
  if (!pair_field("fw_version", i.fw_version)) return fail("bad fw_version");
  if (!u32_field("alg_sym_cap", &i.alg_sym_cap) || !u32_field("alg_asym_cap", &i.alg_asym_cap) ||
      !u32_field("alg_hash_cap", &i.alg_hash_cap) || !u32_field("dev_auth_alg", &i.dev_auth_alg) ||
      !u32_field("total_space", &i.total_space) || !u32_field("free_space", &i.free_space))
    return fail("bad capability or space field");
  // The parse limits the value to 16 bits; the lower bound of 128 is checked later by validate.
  if (!get("buffer_size", &v) || !parse_decimal(v, 0xFFFF, &n)) return fail("bad buffer_size");
  i.buffer_size = static_cast<uint16_t>(n);
  // Token files from before these fields have none of them.
  if (get("list_piece", &v) && (!parse_decimal(v, 0xFFFF, &n) || (n != 0 && n < kListPieceMin)))
    return fail("bad list_piece");
  // An absent key gives 0, which means the built-in sizes.
  i.list_piece = get("list_piece", &v) ? static_cast<uint32_t>(n) : 0;
  // An absent generation keeps 0.
  if (get("generation", &v) && !parse_decimal(v, UINT64_MAX, &s.generation)) return fail("bad generation");
  std::string security_error;
  auto security = deserialize_security(kv, &security_error);
  if (!security) return fail(security_error);
  s.security = *security;
  // Checked last, so a token file is held to the same limits as any other device information; e.g.
  // free_space above total_space fails.
  const std::string why = validate(i);
  if (!why.empty()) return fail(why);
  return s;
}

}  // namespace softtoken
