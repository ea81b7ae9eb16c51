// The token's wire forms of the key blobs. The blobs of the interface hold host-order numbers and
// right-aligned 32-byte values in 64-byte fields; the token takes big-endian numbers and the bare
// 32-byte values. Builders of records read only the blob they are given (an ECCCIPHERBLOB's
// ciphertext runs CipherLen bytes past its fixed part: the caller vouches for that length).
#ifndef VEL_SKF_TOKEN_RECORDS_H
#define VEL_SKF_TOKEN_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "skf_types.h"

namespace vel {

using RecordBytes = std::vector<std::uint8_t>;

constexpr std::size_t kEccValueSize = 32;        // a coordinate or scalar of a 256-bit key
constexpr std::size_t kEccBlobFieldOffset = 32;  // where that value stands in a 64-byte blob field
constexpr std::size_t kEccPointSize = 2 * kEccValueSize;
constexpr std::uint32_t kEccKeyBits = 256;
constexpr std::size_t kEccPublicKeyRecordSize = 68;
constexpr std::size_t kEccScalarRecordSize = 36;
constexpr std::size_t kEccCipherRecordFixedSize = 104;      // + CipherLen
constexpr std::size_t kShortEccCipherRecordFixedSize = 96;  // + CipherLen
constexpr std::size_t kEnvelopedKeyRecordFixedSize = 120;   // + 4 L + CipherLen
constexpr std::size_t kEccCipherBlobFixedSize = 165;        // the blob up to and with the first Cipher byte
constexpr std::size_t kRsaMaxModulusSize = 256;
constexpr std::uint32_t kRsaMaxBits = 8 * kRsaMaxModulusSize;

// Big-endian numbers of command data and answers.
inline void StoreBe16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
inline void StoreBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}
inline std::uint32_t LoadBe16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0]) << 8 | p[1]; }
inline std::uint32_t LoadBe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The ciphertext bytes of an ECCCIPHERBLOB (past the declared one-byte array).
inline const std::uint8_t* CipherBytes(const ECCCIPHERBLOB& blob) {
  return reinterpret_cast<const std::uint8_t*>(&blob) + offsetof(ECCCIPHERBLOB, Cipher);
}
inline std::uint8_t* CipherBytes(ECCCIPHERBLOB* blob) {
  return reinterpret_cast<std::uint8_t*>(blob) + offsetof(ECCCIPHERBLOB, Cipher);
}

// ECC public-key record (68 bytes): BitLen, X, Y.
RecordBytes EccPublicKeyRecord(const ECCPUBLICKEYBLOB& blob);

// How the first field of an RSA public-key record is sent.
enum class RsaBitLenOrder {
  kBigEndian,
  // Big-endian for 1024 and 2048 bits; any other value goes in host order, least significant byte
  // first (what the session-key export sends).
  kBigEndianForStandardSizes,
};
// RSA public-key record (8 + m bytes): BitLen, the last `modulus_size` bytes of Modulus, the four
// PublicExponent bytes as they stand. Empty when `modulus_size` exceeds the Modulus field.
RecordBytes RsaPublicKeyRecord(const RSAPUBLICKEYBLOB& blob, std::uint32_t modulus_size, RsaBitLenOrder order);

// ECC scalar record (36 bytes): BitLen, the scalar.
RecordBytes EccScalarRecord(const ECCPRIVATEKEYBLOB& blob);

// ECC cipher record (104 + CipherLen bytes): 256, X, Y, HASH, CipherLen, the ciphertext.
RecordBytes EccCipherRecord(const ECCCIPHERBLOB& blob);

// Short ECC cipher record (96 + CipherLen bytes): X, Y, HASH, the ciphertext.
RecordBytes ShortEccCipherRecord(const ECCCIPHERBLOB& blob);

// Enveloped key record (120 + 4 L + CipherLen bytes, L = ulBits / 8); ulBits must already be at
// most 256.
std::size_t EnvelopedKeyRecordSize(const ENVELOPEDKEYBLOB& blob);
RecordBytes EnvelopedKeyRecord(const ENVELOPEDKEYBLOB& blob);

// Writes BitLen 256 and the two 32-byte values of `xy` (X then Y) into bytes 32 to 63 of the
// coordinate fields; bytes 0 to 31 of the fields are left as they are.
void PutEccPoint(const std::uint8_t xy[kEccPointSize], ECCPUBLICKEYBLOB* blob);

// An ECC ciphertext as the token answers it: 4 bytes not used, X, Y, HASH, CipherLen, ciphertext.
constexpr std::size_t kEccCipherAnswerFixedSize = 104;
// Writes X and Y (bytes 32 to 63 of their fields), HASH and CipherLen from the fixed part of
// such an answer (at least 104 bytes) and returns CipherLen; the ciphertext is not copied.
std::uint32_t PutEccCipherHeader(const std::uint8_t answer[kEccCipherAnswerFixedSize], ECCCIPHERBLOB* blob);

}  // namespace vel

#endif  // VEL_SKF_TOKEN_RECORDS_H
