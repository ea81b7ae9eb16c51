// Token records of ECC blobs used by the cipher and agreement functions.
#ifndef VEL_SKF_ECC_RECORDS_INTERIM_H
#define VEL_SKF_ECC_RECORDS_INTERIM_H

#include <cstdint>
#include <cstring>

#include "skf_types.h"

namespace vel {

constexpr std::size_t kEccScalarRecordSize = 36;

inline void PutBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// BitLen big-endian, then bytes 32 to 63 of each coordinate (68 bytes).
inline void EccPublicKeyRecord(const ECCPUBLICKEYBLOB& blob, std::uint8_t record[68]) {
  PutBe32(record, blob.BitLen);
  std::memcpy(record + 4, blob.XCoordinate + 32, 32);
  std::memcpy(record + 36, blob.YCoordinate + 32, 32);
}

// BitLen big-endian, then bytes 32 to 63 of the scalar (36 bytes).
inline void EccScalarRecord(const ECCPRIVATEKEYBLOB& blob, std::uint8_t record[36]) {
  PutBe32(record, blob.BitLen);
  std::memcpy(record + 4, blob.PrivateKey + 32, 32);
}

// 256, X, Y, HASH, CipherLen, Cipher (104 + CipherLen bytes).
inline std::size_t EccCipherRecord(const ECCCIPHERBLOB& blob, std::uint8_t* record) {
  PutBe32(record, 256);
  std::memcpy(record + 4, blob.XCoordinate + 32, 32);
  std::memcpy(record + 36, blob.YCoordinate + 32, 32);
  std::memcpy(record + 68, blob.HASH, 32);
  PutBe32(record + 100, blob.CipherLen);
  std::memcpy(record + 104, blob.Cipher, blob.CipherLen);
  return 104 + static_cast<std::size_t>(blob.CipherLen);
}

}  // namespace vel

#endif  // VEL_SKF_ECC_RECORDS_INTERIM_H
