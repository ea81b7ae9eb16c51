// SM3 and SM4 for the token's access control, on OpenSSL 3 (independent of the host library).
#pragma once

#include <optional>
#include <string>

#include "bytes.h"

namespace softtoken {

Bytes sm3(const Bytes& data);
// SM4-ECB over whole 16-byte blocks; empty on failure or a length that is not a multiple of 16.
Bytes sm4_ecb(const Bytes& key, const Bytes& data, bool encrypt);

// The PIN key: the first 16 bytes of SM3 over the PIN's first 16 bytes, zero-padded to 16.
Bytes pin_key(const std::string& pin);
// Opens a PIN block (little-endian length, payload, 0x80, zeros): the payload, or nullopt when
// the padding or length does not hold.
std::optional<Bytes> open_pin_block(const Bytes& key, const Bytes& block);
// CBC-MAC of a secure-messaging command: IV = challenge (8 bytes) and 8 zeros, input = the
// 4 header bytes, 00, Lc (2, the data length with the MAC), the data, ISO 9797-1 method-2
// padding; the first 4 bytes of the last block.
Bytes sm_mac(const Bytes& key, const Bytes& challenge, const uint8_t header[4], const Bytes& data);

}  // namespace softtoken
