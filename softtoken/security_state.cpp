/*
 * Keeps the applications and device key of a token and turns them into lines of the token file and
 * back. Applications are written by list position as "app0.", "app1." and so on, each with its
 * PINs, counters and the file and container lines from object_state. Reading walks the same
 * positions, checks every value, rejects duplicates and stops at the first bad field. The
 * powered-only flags are never written and are handled apart by carry_powered_security and
 * clear_powered_security.
 */
#include "security_state.h"

#include <sstream>

namespace softtoken {

namespace {

std::string hex_text(const std::string& s) { return to_hex(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

bool small_number(const std::string& text, unsigned max, unsigned* out) {
  // At most five digits, so the value stays below 100000 and cannot overflow unsigned before the
  // range check.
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

bool AppRecord::allows(uint32_t rights) const {
  if (rights == kRightAnyone) return true;
  // Either bit in rights is enough: kRightAdminOrUser passes with only the user PIN verified,
  // while kRightNever has neither bit and never passes.
  return ((rights & kRightAdmin) != 0 && admin_verified) || ((rights & kRightUser) != 0 && user_verified);
}

FileRecord* AppRecord::find_file(const std::string& file_name) {
  for (FileRecord& f : files)
    if (f.name == file_name) return &f;
  return nullptr;
}

ContainerRecord* AppRecord::find_container(const std::string& container_name) {
  for (ContainerRecord& c : containers)
    if (c.name == container_name) return &c;
  return nullptr;
}

ContainerRecord* AppRecord::find_container(uint16_t container_id) {
  for (ContainerRecord& c : containers)
    if (c.id == container_id) return &c;
  return nullptr;
}

namespace {

template <typename Records>
uint16_t smallest_free_id(const Records& records) {
  // Tries every id from 1 upward against every record, so the first gap is returned: ids 1, 2 and
  // 4 in use give 3.
  for (uint32_t id = 1; id <= 0xFFFF; ++id) {
    bool used = false;
    for (const auto& r : records) used = used || r.id == id;
    if (!used) return static_cast<uint16_t>(id);
  }
  // Reached only when all 65535 ids are taken.
  return 0;
}

}  // namespace

uint16_t AppRecord::free_container_id() const { return smallest_free_id(containers); }

uint16_t free_app_id(const SecurityState& s) { return smallest_free_id(s.apps); }

uint64_t used_space(const SecurityState& s) {
  uint64_t n = 0;
  for (const AppRecord& a : s.apps) {
    for (const FileRecord& f : a.files) n += used_space(f);
    for (const ContainerRecord& c : a.containers) n += used_space(c);
  }
  return n;
}

void carry_powered_security(const SecurityState& old, SecurityState& fresh) {
  fresh.dev_authenticated = old.dev_authenticated;
  for (AppRecord& app : fresh.apps) {
    for (const AppRecord& before : old.apps) {
      // An application is matched by both id and name; one that was replaced or is new starts
      // unverified.
      if (before.id != app.id || before.name != app.name) continue;
      app.admin_verified = before.admin_verified;
      app.user_verified = before.user_verified;
    }
  }
}

void clear_powered_security(SecurityState& s) {
  s.dev_authenticated = false;
  for (AppRecord& app : s.apps) app.admin_verified = app.user_verified = false;
}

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
  o << "apps=" << s.apps.size() << "\n";
  for (size_t i = 0; i < s.apps.size(); ++i) {
    const AppRecord& a = s.apps[i];
    // The prefix is the position in the list, not the id, so the stored prefixes follow list
    // order.
    const std::string p = "app" + std::to_string(i) + ".";
    o << p << "name=" << hex_text(a.name) << "\n";
    o << p << "id=" << a.id << "\n";
    o << p << "create_file_rights=" << a.create_file_rights << "\n";
    for (const auto& [tag, pin] : {std::pair<const char*, const PinRecord*>{"admin", &a.admin}, {"user", &a.user}}) {
      o << p << tag << "_pin=" << hex_text(pin->pin) << "\n";
      o << p << tag << "_tries=" << unsigned{pin->max_tries} << "/" << unsigned{pin->tries_left} << "\n";
      o << p << tag << "_default=" << (pin->is_default ? 1 : 0) << "\n";
    }
    std::string objects;
    objects += p + "files=" + std::to_string(a.files.size()) + "\n";
    for (size_t f = 0; f < a.files.size(); ++f) serialize_file(a.files[f], p + "file" + std::to_string(f) + ".", &objects);
    objects += p + "containers=" + std::to_string(a.containers.size()) + "\n";
    for (size_t c = 0; c < a.containers.size(); ++c)
      serialize_container(a.containers[c], p + "cont" + std::to_string(c) + ".", &objects);
    o << objects;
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
    // E.g. "10/3" gives a maximum of 10 and 3 left; the maximum may be at most 15 and the tries
    // left no more than the maximum, so "10/11" fails.
    if (slash == std::string::npos || !small_number(v.substr(0, slash), 15, &m) ||
        !small_number(v.substr(slash + 1), m, &l))
      return false;
    *max = static_cast<uint8_t>(m);
    *left = static_cast<uint8_t>(l);
    return true;
  };
  SecurityState s;
  std::string v;
  // With no device key line, the default state comes back: default key and counters, no
  // applications.
  if (!get("dev_auth_key", &v)) return s;  // a token file from before access control
  auto key = from_hex(v);
  if (!key || key->size() != kDevAuthKeySize) return fail("bad dev_auth_key");
  s.dev_auth_key = *key;
  if (!get("dev_auth_tries", &v) || !tries(v, &s.dev_auth_max, &s.dev_auth_left)) return fail("bad dev_auth_tries");
  unsigned count = 0;
  if (!get("apps", &v) || !small_number(v, kAppsPerToken, &count)) return fail("bad apps");
  for (unsigned i = 0; i < count; ++i) {
    const std::string p = "app" + std::to_string(i) + ".";
    AppRecord a;
    unsigned id = 0;
    std::optional<Bytes> b;
    // Names are 1 to 31 bytes, the same limit as kObjectNameMax.
    if (!get(p + "name", &v) || !(b = from_hex(v)) || b->empty() || b->size() > 31) return fail("bad " + p + "name");
    a.name.assign(b->begin(), b->end());
    if (!get(p + "id", &v) || !small_number(v, 0xFFFF, &id)) return fail("bad " + p + "id");
    // Ids from 1 to 65535 and names must each be unique among the applications read so far.
    if (id == 0 || find_app(s, static_cast<uint16_t>(id)) != nullptr || find_app(s, a.name) != nullptr)
      return fail("bad " + p + "id");
    a.id = static_cast<uint16_t>(id);
    // Files from before file support: creating files is open to anyone, as it was.
    unsigned rights = kRightAnyone;
    if (get(p + "create_file_rights", &v) && (!small_number(v, 0xFF, &rights) || !valid_rights(rights)))
      return fail("bad " + p + "create_file_rights");
    a.create_file_rights = rights;
    for (const auto& [tag, pin] : {std::pair<const char*, PinRecord*>{"admin", &a.admin}, {"user", &a.user}}) {
      const std::string t = p + tag;
      // A PIN may decode to an empty string; only a length above kPinMax is refused.
      if (!get(t + "_pin", &v) || !(b = from_hex(v)) || b->size() > kPinMax) return fail("bad " + t + "_pin");
      pin->pin.assign(b->begin(), b->end());
      if (!get(t + "_tries", &v) || !tries(v, &pin->max_tries, &pin->tries_left)) return fail("bad " + t + "_tries");
      // Only the exact text "1" sets the flag, so a missing line reads as not default despite the
      // PinRecord default.
      pin->is_default = get(t + "_default", &v) && v == "1";
    }
    unsigned files = 0, containers = 0;
    // A missing count line means no files; only a present but bad count fails.
    if (get(p + "files", &v) && !small_number(v, kFilesPerApp, &files)) return fail("bad " + p + "files");
    for (unsigned f = 0; f < files; ++f) {
      auto file = deserialize_file(kv, p + "file" + std::to_string(f) + ".", error);
      // The reason from deserialize_file is replaced by this one; two files with the same name
      // also fail here.
      if (!file || a.find_file(file->name) != nullptr) return fail("bad " + p + "file" + std::to_string(f));
      a.files.push_back(std::move(*file));
    }
    if (get(p + "containers", &v) && !small_number(v, kContainersPerApp, &containers))
      return fail("bad " + p + "containers");
    for (unsigned c = 0; c < containers; ++c) {
      auto container = deserialize_container(kv, p + "cont" + std::to_string(c) + ".", error);
      // A container whose name or id repeats an earlier one in the same application is refused.
      if (!container || a.find_container(container->name) != nullptr || a.find_container(container->id) != nullptr)
        return fail("bad " + p + "cont" + std::to_string(c));
      a.containers.push_back(std::move(*container));
    }
    s.apps.push_back(std::move(a));
  }
  return s;
}

}  // namespace softtoken
