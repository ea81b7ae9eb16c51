// What a token keeps for access control: its applications with their two PINs and retry
// counters, and the device-authentication key. Stored as extra "key=value" lines of the token
// file; a file without them has no application and the default device key.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"

namespace softtoken {

constexpr size_t kDevAuthKeySize = 16;
constexpr size_t kPinMax = 16;

struct PinRecord {
  std::string pin;
  uint8_t max_tries = 10;
  uint8_t tries_left = 10;
  bool is_default = true;  // set until the PIN is changed or unblocked
};

struct AppRecord {
  std::string name;
  uint16_t id = 1;
  PinRecord admin;
  PinRecord user;
  bool admin_verified = false;
  bool user_verified = false;
};

struct SecurityState {
  Bytes dev_auth_key = Bytes(reinterpret_cast<const uint8_t*>("1234567812345678"),
                             reinterpret_cast<const uint8_t*>("1234567812345678") + kDevAuthKeySize);
  uint8_t dev_auth_max = 10;
  uint8_t dev_auth_left = 10;
  bool dev_authenticated = false;
  std::vector<AppRecord> apps;
};

AppRecord* find_app(SecurityState& s, uint16_t id);
AppRecord* find_app(SecurityState& s, const std::string& name);

// The extra lines of the token file.
std::string serialize_security(const SecurityState& s);
// Reads the lines back from the file's key/value map; nullopt (with a reason) when malformed.
std::optional<SecurityState> deserialize_security(const std::map<std::string, std::string>& kv, std::string* error);

}  // namespace softtoken
