// What one software token keeps: its device information and the state it
// carries between commands. Text form for the store: one "key=value" per line.
//
// Two lifetimes: the stored part (device information, applications with their PINs and objects,
// the count of saved changes) lives in the token file; the powered part (the last challenge,
// verified PINs and device authentication, `powered`, `runtime`) lives only while the token is
// served and is never written. A reload of the stored part keeps the powered part.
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
  uint32_t list_piece = 0;             // largest piece of a list or certificate answer; 0: built-in sizes
};

constexpr uint32_t kListPieceMin = 8;  // the certificate export's 4-byte header fits with room
constexpr uint32_t kTotalSpaceMax = 16u << 20;  // keeps a token file within a few tens of MiB

// An answer that continues (status 0x6A9E): the rest goes out when the very next command is the
// same command again.
struct Continuation {
  uint64_t after_command = 0;  // the number of the command that answered 0x6A9E
  Bytes command;               // that command's header and data
  Bytes rest;
};

// A certificate arriving as a chain of commands: the header announced it, the pieces follow it
// one command after the other.
struct CertificateImport {
  uint64_t after_command = 0;  // the number of the command that brought the header or last piece
  uint16_t app_id = 0;
  uint16_t container_id = 0;
  uint8_t kind = 0;
  uint32_t length = 0;
  Bytes received;
};

// Powered-only state of the object commands.
struct PoweredState {
  uint64_t command_number = 0;  // commands answered since power-on
  Continuation continuation;
  CertificateImport import;
  bool cursor_set = false;  // SetmFSCursor was sent: the next certificate export starts at `cursor`
  uint16_t cursor = 0;
};

struct TokenState {
  DeviceInfo info;
  uint64_t generation = 0;  // stored: the number of changes saved over the token's lifetime
  Bytes challenge;          // powered: the last random challenge (first 16 bytes of the last GenRandom)
  SecurityState security;   // stored: applications, PINs, device-authentication key
  PoweredState powered;     // powered: list and certificate continuations, the file-system cursor
  RuntimeState runtime;     // powered: session keys and state between commands
};

// The largest answer piece of a list or certificate: `list_piece` when set, else `fallback`.
size_t answer_piece(const DeviceInfo& info, size_t fallback);

// Bytes of the token's space in use, and the free space that follows from the total.
uint64_t used_space(const TokenState& state);
uint32_t free_space(const TokenState& state);

// The 288-byte device information record of the GetDevInfo answer (its free space as given).
Bytes devinfo_record(const DeviceInfo& info);

// Checks the limits of the record's fields; empty string when valid.
std::string validate(const DeviceInfo& info);

// The stored part only.
std::string serialize(const TokenState& state);
// nullopt (with a reason in *error) on any malformed or missing field. The powered part is empty.
std::optional<TokenState> deserialize(const std::string& text, std::string* error);

// After a reload: the powered part of `old` moves into `fresh`.
void carry_powered_state(TokenState&& old, TokenState& fresh);
// Power-off: the powered part is lost.
void power_off(TokenState& state);

// A deleted container (or, with `every_container`, a deleted application) takes its session keys
// and agreements in progress with it: a container created later under the same id gets none.
void forget_bound_state(TokenState& state, uint16_t app_id, uint16_t container_id, bool every_container);

}  // namespace softtoken
