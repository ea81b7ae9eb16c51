/*
 * Turns the interface's key blobs into the big-endian byte records the token takes, and copies
 * token answers back into blobs. Each builder appends its fields in order to a new vector reserved
 * to the record's size. It takes each 32-byte value from the right half of a 64-byte coordinate
 * field. The Put functions go the other way and fill only bytes 32 to 63 of those fields.
 * Ciphertext is read from CipherBytes for CipherLen bytes.
 */
#include "token_records.h"

#include <cstring>

namespace vel {

namespace {

void AppendBe32(RecordBytes& out, std::uint32_t v) {
  std::uint8_t be[4];
  StoreBe32(be, v);
  out.insert(out.end(), be, be + 4);
}

void AppendBytes(RecordBytes& out, const std::uint8_t* p, std::size_t n) { out.insert(out.end(), p, p + n); }

// Bytes 32 to 32 + n - 1 of a 64-byte blob field (n = 32: the right-aligned value).
void AppendFieldValue(RecordBytes& out, const BYTE (&field)[64], std::size_t n = kEccValueSize) {
  // n must be at most 32 so that the read stays inside the 64-byte field; n = 32 takes its whole
  // right half.
  AppendBytes(out, field + kEccBlobFieldOffset, n);
}

}  // namespace

RecordBytes EccPublicKeyRecord(const ECCPUBLICKEYBLOB& blob) {
  RecordBytes out;
  out.reserve(kEccPublicKeyRecordSize);
  AppendBe32(out, blob.BitLen);
  AppendFieldValue(out, blob.XCoordinate);
  AppendFieldValue(out, blob.YCoordinate);
  return out;
}

RecordBytes RsaPublicKeyRecord(const RSAPUBLICKEYBLOB& blob, std::uint32_t modulus_size, RsaBitLenOrder order) {
  // A longer modulus would start before the Modulus field, so no record is built and the caller
  // gets an empty vector.
  if (modulus_size > kRsaMaxModulusSize) return {};
  RecordBytes out;
  out.reserve(8 + modulus_size);
  const std::uint32_t bits = blob.BitLen;
  // Example: 1536 bits under kBigEndianForStandardSizes goes out as 00 06 00 00, least significant
  // byte first, while 2048 goes out as 00 00 08 00 under either order.
  if (order == RsaBitLenOrder::kBigEndian || bits == 1024 || bits == 2048) {
    AppendBe32(out, bits);
  } else {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(bits >> shift));
  }
  // Modulus is right-aligned, so a 128-byte modulus is copied from byte 128 of the field.
  AppendBytes(out, blob.Modulus + (kRsaMaxModulusSize - modulus_size), modulus_size);
  AppendBytes(out, blob.PublicExponent, sizeof(blob.PublicExponent));
  return out;
}

RecordBytes EccScalarRecord(const ECCPRIVATEKEYBLOB& blob) {
  RecordBytes out;
  out.reserve(kEccScalarRecordSize);
  AppendBe32(out, blob.BitLen);
  AppendFieldValue(out, blob.PrivateKey);
  return out;
}

RecordBytes EccCipherRecord(const ECCCIPHERBLOB& blob) {
  RecordBytes out;
  out.reserve(kEccCipherRecordFixedSize + blob.CipherLen);
  // The first field is the constant 256, not the blob's BitLen.
  AppendBe32(out, kEccKeyBits);
  AppendFieldValue(out, blob.XCoordinate);
  AppendFieldValue(out, blob.YCoordinate);
  AppendBytes(out, blob.HASH, sizeof(blob.HASH));
  AppendBe32(out, blob.CipherLen);
  AppendBytes(out, CipherBytes(blob), blob.CipherLen);
  return out;
}

RecordBytes ShortEccCipherRecord(const ECCCIPHERBLOB& blob) {
  RecordBytes out;
  out.reserve(kShortEccCipherRecordFixedSize + blob.CipherLen);
  // Fixed part is X, Y and HASH (32 + 32 + 32 = 96 bytes), with no bit length or CipherLen field
  // before the ciphertext.
  AppendFieldValue(out, blob.XCoordinate);
  AppendFieldValue(out, blob.YCoordinate);
  AppendBytes(out, blob.HASH, sizeof(blob.HASH));
  AppendBytes(out, CipherBytes(blob), blob.CipherLen);
  return out;
}

std::size_t EnvelopedKeyRecordSize(const ENVELOPEDKEYBLOB& blob) {
  // Example: ulBits 256 and CipherLen 16 give L = 32 and 120 + 4 * 32 + 16 = 264 bytes; the four
  // L-byte values are X and Y of the cipher and of PubKey.
  return kEnvelopedKeyRecordFixedSize + 4 * (blob.ulBits / 8) + blob.ECCCipherBlob.CipherLen;
}

RecordBytes EnvelopedKeyRecord(const ENVELOPEDKEYBLOB& blob) {
  constexpr std::uint32_t kSgdSm2Envelope = SGD_SM2_3;
  constexpr std::uint32_t kEncryptedKeySize = sizeof(blob.cbEncryptedPriKey);
  const std::size_t length = blob.ulBits / 8;
  const ECCCIPHERBLOB& cipher = blob.ECCCipherBlob;
  RecordBytes out;
  out.reserve(EnvelopedKeyRecordSize(blob));
  // The algorithm field is always SGD_SM2_3, whatever the blob holds.
  AppendBe32(out, kSgdSm2Envelope);
  AppendBe32(out, blob.ulSymmAlgID);
  AppendBe32(out, blob.ulBits);
  // L bytes from byte 32 of the field, so ulBits must not exceed 256.
  AppendFieldValue(out, cipher.XCoordinate, length);
  AppendFieldValue(out, cipher.YCoordinate, length);
  AppendBytes(out, cipher.HASH, sizeof(cipher.HASH));
  AppendBe32(out, cipher.CipherLen);
  AppendBytes(out, CipherBytes(cipher), cipher.CipherLen);
  AppendBe32(out, blob.PubKey.BitLen);
  AppendFieldValue(out, blob.PubKey.XCoordinate, length);
  AppendFieldValue(out, blob.PubKey.YCoordinate, length);
  AppendBe32(out, kEncryptedKeySize);
  AppendBytes(out, blob.cbEncryptedPriKey, kEncryptedKeySize);
  return out;
}

void PutEccPoint(const std::uint8_t xy[kEccPointSize], ECCPUBLICKEYBLOB* blob) {
  blob->BitLen = kEccKeyBits;
  std::memcpy(blob->XCoordinate + kEccBlobFieldOffset, xy, kEccValueSize);
  std::memcpy(blob->YCoordinate + kEccBlobFieldOffset, xy + kEccValueSize, kEccValueSize);
}

std::uint32_t PutEccCipherHeader(const std::uint8_t answer[kEccCipherAnswerFixedSize], ECCCIPHERBLOB* blob) {
  // Answer layout: bytes 0 to 3 skipped, X at 4 to 35, Y at 36 to 67, HASH at 68 to 99, big-endian
  // CipherLen at 100 to 103.
  std::memcpy(blob->XCoordinate + kEccBlobFieldOffset, answer + 4, kEccValueSize);
  std::memcpy(blob->YCoordinate + kEccBlobFieldOffset, answer + 36, kEccValueSize);
  std::memcpy(blob->HASH, answer + 68, sizeof(blob->HASH));
  blob->CipherLen = LoadBe32(answer + 100);
  return blob->CipherLen;
}

}  // namespace vel
