// What one software token keeps: its device information and the state it
// carries between commands. Text form for the store: one "key=value" per line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bytes.h"
#include "runtime_state.h"
#include "security_state.h"

namespace softtoken {

constexpr size_t kDevInfoSize = 288;
constexpr size_t kSerialMax = 32;
constexpr size_t kLabelMax = 32;
constexpr size_t kTextFieldMax = 64;  // manufacturer, issuer

struct DeviceInfo {
  uint8_t version[2] = {1, 0};
  std::string manufacturer = "SoftToken Project";
  std::string issuer = "SoftToken";
  std::string label = "SoftToken";
  std::string serial;
  uint8_t hw_version[2] = {1, 0};
  uint8_t fw_version[2] = {1, 0};
  uint32_t alg_sym_cap = 0x0000041F;   // SM4: ECB, CBC, CFB, OFB, MAC
  uint32_t alg_asym_cap = 0x00020700;  // SM2 signature, exchange, encryption
  uint32_t alg_hash_cap = 0x00000007;  // SM3, SHA-1, SHA-256
  uint32_t dev_auth_alg = 0x00000401;  // SM4-ECB
  uint32_t total_space = 65536;
  uint32_t free_space = 65536;
  uint16_t buffer_size = 2048;         // B: the host derives its buffer limits from it
};

struct TokenState {
  DeviceInfo info;
  uint64_t commands = 0;  // commands answered over the token's lifetime
  Bytes challenge;        // the last random challenge (first 16 bytes of the last GenRandom)
  SecurityState security;  // applications, PINs, device-authentication key
  RuntimeState runtime;    // never stored: session keys and state between commands
};

// The 288-byte device information record of the GetDevInfo answer.
Bytes devinfo_record(const DeviceInfo& info);

// Checks the limits of the record's fields; empty string when valid.
std::string validate(const DeviceInfo& info);

std::string serialize(const TokenState& state);
// nullopt (with a reason in *error) on any malformed or missing field.
std::optional<TokenState> deserialize(const std::string& text, std::string* error);

}  // namespace softtoken
