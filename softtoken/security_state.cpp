#include "security_state.h"

#include <sstream>

namespace softtoken {

namespace {

std::string hex_text(const std::string& s) { return to_hex(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

bool small_number(const std::string& text, unsigned max, unsigned* out) {
  if (text.empty() || text.size() > 5) return false;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > max) return false;
  *out = v;
  return true;
}

}  // namespace

AppRecord* find_app(SecurityState& s, uint16_t id) {
  for (AppRecord& app : s.apps)
    if (app.id == id) return &app;
  return nullptr;
}

AppRecord* find_app(SecurityState& s, const std::string& name) {
  for (AppRecord& app : s.apps)
    if (app.name == name) return &app;
  return nullptr;
}

std::string serialize_security(const SecurityState& s) {
  std::ostringstream o;
  o << "dev_auth_key=" << to_hex(s.dev_auth_key) << "\n";
  o << "dev_auth_tries=" << unsigned{s.dev_auth_max} << "/" << unsigned{s.dev_auth_left} << "\n";
  o << "dev_authenticated=" << (s.dev_authenticated ? 1 : 0) << "\n";
  o << "apps=" << s.apps.size() << "\n";
  for (size_t i = 0; i < s.apps.size(); ++i) {
    const AppRecord& a = s.apps[i];
    const std::string p = "app" + std::to_string(i) + ".";
    o << p << "name=" << hex_text(a.name) << "\n";
    o << p << "id=" << a.id << "\n";
    o << p << "verified=" << (a.admin_verified ? 1 : 0) << (a.user_verified ? 1 : 0) << "\n";
    for (const auto& [tag, pin] : {std::pair<const char*, const PinRecord*>{"admin", &a.admin}, {"user", &a.user}}) {
      o << p << tag << "_pin=" << hex_text(pin->pin) << "\n";
      o << p << tag << "_tries=" << unsigned{pin->max_tries} << "/" << unsigned{pin->tries_left} << "\n";
      o << p << tag << "_default=" << (pin->is_default ? 1 : 0) << "\n";
    }
  }
  return o.str();
}

std::optional<SecurityState> deserialize_security(const std::map<std::string, std::string>& kv, std::string* error) {
  auto fail = [error](const std::string& why) -> std::optional<SecurityState> {
    if (error) *error = why;
    return std::nullopt;
  };
  auto get = [&kv](const std::string& key, std::string* out) {
    auto it = kv.find(key);
    if (it == kv.end()) return false;
    *out = it->second;
    return true;
  };
  auto tries = [](const std::string& v, uint8_t* max, uint8_t* left) {
    const auto slash = v.find('/');
    unsigned m = 0, l = 0;
    if (slash == std::string::npos || !small_number(v.substr(0, slash), 15, &m) ||
        !small_number(v.substr(slash + 1), m, &l))
      return false;
    *max = static_cast<uint8_t>(m);
    *left = static_cast<uint8_t>(l);
    return true;
  };
  SecurityState s;
  std::string v;
  if (!get("dev_auth_key", &v)) return s;  // a token file from before access control
  auto key = from_hex(v);
  if (!key || key->size() != kDevAuthKeySize) return fail("bad dev_auth_key");
  s.dev_auth_key = *key;
  if (!get("dev_auth_tries", &v) || !tries(v, &s.dev_auth_max, &s.dev_auth_left)) return fail("bad dev_auth_tries");
  s.dev_authenticated = get("dev_authenticated", &v) && v == "1";
  unsigned count = 0;
  if (!get("apps", &v) || !small_number(v, 64, &count)) return fail("bad apps");
  for (unsigned i = 0; i < count; ++i) {
    const std::string p = "app" + std::to_string(i) + ".";
    AppRecord a;
    unsigned id = 0;
    std::optional<Bytes> b;
    if (!get(p + "name", &v) || !(b = from_hex(v)) || b->empty() || b->size() > 31) return fail("bad " + p + "name");
    a.name.assign(b->begin(), b->end());
    if (!get(p + "id", &v) || !small_number(v, 0xFFFF, &id)) return fail("bad " + p + "id");
    a.id = static_cast<uint16_t>(id);
    if (get(p + "verified", &v) && v.size() == 2) {
      a.admin_verified = v[0] == '1';
      a.user_verified = v[1] == '1';
    }
    for (const auto& [tag, pin] : {std::pair<const char*, PinRecord*>{"admin", &a.admin}, {"user", &a.user}}) {
      const std::string t = p + tag;
      if (!get(t + "_pin", &v) || !(b = from_hex(v)) || b->size() > kPinMax) return fail("bad " + t + "_pin");
      pin->pin.assign(b->begin(), b->end());
      if (!get(t + "_tries", &v) || !tries(v, &pin->max_tries, &pin->tries_left)) return fail("bad " + t + "_tries");
      pin->is_default = get(t + "_default", &v) && v == "1";
    }
    s.apps.push_back(a);
  }
  return s;
}

}  // namespace softtoken
