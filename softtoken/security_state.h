// What a token keeps for access control: its applications with their two PINs, retry counters,
// create-file rights and objects (files, containers), and the device-authentication key. Stored
// as extra "key=value" lines of the token file; a file without them has no application and the
// default device key.
//
// The security state that a real token loses at power-off (which PINs are verified, whether the
// device is authenticated) is never stored: a token served again starts locked, as a token that
// was unplugged does. While the token stays powered, a reload of the stored part (another process
// changed the token file) keeps it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "object_state.h"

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
  uint32_t create_file_rights = kRightAnyone;
  std::vector<FileRecord> files;
  std::vector<ContainerRecord> containers;
  // Powered only, never stored.
  bool admin_verified = false;
  bool user_verified = false;

  // True when the verified PINs satisfy `rights` (never for kRightNever).
  bool allows(uint32_t rights) const;
  FileRecord* find_file(const std::string& file_name);
  ContainerRecord* find_container(const std::string& container_name);
  ContainerRecord* find_container(uint16_t container_id);
  // The smallest container id not in use (1 to 65535), 0 when none is left.
  uint16_t free_container_id() const;
};

struct SecurityState {
  Bytes dev_auth_key = Bytes(reinterpret_cast<const uint8_t*>("1234567812345678"),
                             reinterpret_cast<const uint8_t*>("1234567812345678") + kDevAuthKeySize);
  uint8_t dev_auth_max = 10;
  uint8_t dev_auth_left = 10;
  bool dev_authenticated = false;  // powered only, never stored
  std::vector<AppRecord> apps;
};

constexpr size_t kAppsPerToken = 64;

AppRecord* find_app(SecurityState& s, uint16_t id);
AppRecord* find_app(SecurityState& s, const std::string& name);
// The smallest application id not in use (1 to 65535), 0 when none is left.
uint16_t free_app_id(const SecurityState& s);
// Bytes of storage the applications' objects take.
uint64_t used_space(const SecurityState& s);

// After a reload of the stored part: the powered-only flags of `old` carried over to the same
// applications (same id and name) of `fresh`.
void carry_powered_security(const SecurityState& old, SecurityState& fresh);
// Power-off: nothing verified, device not authenticated.
void clear_powered_security(SecurityState& s);

// The extra lines of the token file.
std::string serialize_security(const SecurityState& s);
// Reads the lines back from the file's key/value map; nullopt (with a reason) when malformed.
std::optional<SecurityState> deserialize_security(const std::map<std::string, std::string>& kv, std::string* error);

}  // namespace softtoken
