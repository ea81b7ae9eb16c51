// Hostile input to the SDK's readers: DER signatures and ciphertexts (to blobs, to verification,
// to decryption) and blob structures (back to DER, to raw public keys). The first byte picks the
// reader; the rest is its input, placed in an exactly sized heap buffer so that any over-read is
// seen. Whatever a reader accepts must convert back to exactly the bytes it read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "velsdk_crypto.h"

namespace {

using Bytes = std::vector<unsigned char>;

void Check(bool condition) {
  if (!condition) std::abort();
}

// The key pair d = 1, P = G: a valid key whose value does not matter to the readers.
const unsigned char kPrivateKey[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                       0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const unsigned char kPublicKey[64] = {
    0x32, 0xc4, 0xae, 0x2c, 0x1f, 0x19, 0x81, 0x19, 0x5f, 0x99, 0x04, 0x46, 0x6a, 0x39, 0xc9, 0x94,
    0x8f, 0xe3, 0x0b, 0xbf, 0xf2, 0x66, 0x0b, 0xe1, 0x71, 0x5a, 0x45, 0x89, 0x33, 0x4c, 0x74, 0xc7,
    0xbc, 0x37, 0x36, 0xa2, 0xf4, 0xf6, 0x77, 0x9c, 0x59, 0xbd, 0xce, 0xe3, 0x6b, 0x69, 0x21, 0x53,
    0xd0, 0xa9, 0x87, 0x7c, 0xc6, 0x2a, 0x47, 0x40, 0x02, 0xdf, 0x32, 0xe5, 0x21, 0x39, 0xf0, 0xa0};
const unsigned char kDigest[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                   17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

void CipherDerToBlobAndBack(const unsigned char* der, std::size_t size) {
  ECCCIPHERBLOB* blob = nullptr;
  std::uint32_t blob_length = 0;
  if (VEL_GMSSL_d2i_ECCCIPHERBLOB(&blob, &blob_length, der, static_cast<std::int32_t>(size)) != 0) {
    Check(blob == nullptr);
    return;
  }
  Check(blob != nullptr && blob_length == offsetof(ECCCIPHERBLOB, Cipher) + blob->CipherLen);
  unsigned char* again = nullptr;
  std::uint32_t again_length = 0;
  Check(VEL_GMSSL_i2d_ECCCIPHERBLOB(blob, &again, &again_length) == 0);
  Check(again_length == size && std::memcmp(again, der, size) == 0);
  VEL_GMSSL_Free(again);
  VEL_GMSSL_Free(blob);
}

void SignatureDerToBlobAndBack(const unsigned char* der, std::size_t size) {
  ECCSIGNATUREBLOB* blob = nullptr;
  if (VEL_GMSSL_d2i_ECCSIGNATUREBLOB(&blob, der, static_cast<std::uint32_t>(size)) != 0) {
    Check(blob == nullptr);
    return;
  }
  unsigned char* again = nullptr;
  std::uint32_t again_length = 0;
  Check(VEL_GMSSL_i2d_ECCSIGNATUREBLOB(blob, &again, &again_length) == 0);
  Check(again_length == size && std::memcmp(again, der, size) == 0);
  VEL_GMSSL_Free(again);
  VEL_GMSSL_Free(blob);
}

void VerifySignature(const unsigned char* der, std::size_t size) {
  const int result = VEL_GMSSL_SM2Verify(kPublicKey, kDigest, 32, der, static_cast<std::uint32_t>(size));
  Check(result == 0 || result == 2);
}

void DecryptCiphertext(const unsigned char* der, std::size_t size) {
  Bytes plain(size + 1);
  std::uint32_t plain_length = static_cast<std::uint32_t>(plain.size());
  if (VEL_GMSSL_SM2Decrypt(kPrivateKey, der, static_cast<std::uint32_t>(size), plain.data(), &plain_length) == 0) {
    Check(plain_length <= size);
  }
}

// A cipher blob as a caller might hand it over: the fixed part from the input, CipherLen bounded by
// the bytes that really follow it.
void CipherBlobToDer(const unsigned char* data, std::size_t size) {
  constexpr std::size_t kHeader = offsetof(ECCCIPHERBLOB, Cipher);
  if (size < kHeader) return;
  Bytes storage(size < sizeof(ECCCIPHERBLOB) ? sizeof(ECCCIPHERBLOB) : size);
  std::memcpy(storage.data(), data, size);
  auto* blob = reinterpret_cast<ECCCIPHERBLOB*>(storage.data());
  ULONG cipher_length = 0;
  std::memcpy(&cipher_length, storage.data() + offsetof(ECCCIPHERBLOB, CipherLen), sizeof(cipher_length));
  if (cipher_length > size - kHeader) return;
  unsigned char* der = nullptr;
  std::uint32_t der_length = 0;
  if (VEL_GMSSL_i2d_ECCCIPHERBLOB(blob, &der, &der_length) == 0) {
    Check(der != nullptr && der_length > cipher_length);
    VEL_GMSSL_Free(der);
  }
}

void SignatureBlobToDer(const unsigned char* data, std::size_t size) {
  if (size < sizeof(ECCSIGNATUREBLOB)) return;
  ECCSIGNATUREBLOB blob;
  std::memcpy(&blob, data, sizeof(blob));
  unsigned char* der = nullptr;
  std::uint32_t der_length = 0;
  if (VEL_GMSSL_i2d_ECCSIGNATUREBLOB(&blob, &der, &der_length) == 0) {
    Check(der != nullptr && der_length >= 8 && der_length <= 72);
    VEL_GMSSL_Free(der);
  }
}

void PublicKeyBlobToRaw(const unsigned char* data, std::size_t size) {
  if (size < sizeof(ECCPUBLICKEYBLOB)) return;
  ECCPUBLICKEYBLOB blob;
  std::memcpy(&blob, data, sizeof(blob));
  unsigned char* raw = nullptr;
  if (VEL_SM2_ECCPUBLICKEYBLOB2PubKey(&blob, &raw) == 0) {
    const int check = VEL_GMSSL_PubkeyCheck(raw);
    Check(check == 0 || check == 2);
    VEL_GMSSL_Free(raw);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // An exactly sized copy: a read past the input is a read past the allocation.
  const Bytes input(data + 1, data + size);
  const unsigned char* bytes = input.data();
  const std::size_t length = input.size();
  switch (data[0] % 7) {
    case 0:
      CipherDerToBlobAndBack(bytes, length);
      break;
    case 1:
      SignatureDerToBlobAndBack(bytes, length);
      break;
    case 2:
      VerifySignature(bytes, length);
      break;
    case 3:
      DecryptCiphertext(bytes, length);
      break;
    case 4:
      CipherBlobToDer(bytes, length);
      break;
    case 5:
      SignatureBlobToDer(bytes, length);
      break;
    default:
      PublicKeyBlobToRaw(bytes, length);
      break;
  }
  return 0;
}
