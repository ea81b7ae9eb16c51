// Fuzz target: the envelope reader over hostile files. The first input byte picks how the reader
// gets its session key (given, or unwrapped by a token that opens entries for one fixed key pair)
// and whether a signer key is given; the rest is the envelope file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "skf_table.h"
#include "velsdk_envelope.h"

namespace {

// The key pair whose entries the stand-in token opens, and the signer's public key; the seed
// corpus was written for these.
const unsigned char kRecipientPrivate[32] = {
    0x5e, 0xa6, 0x6d, 0xcb, 0x86, 0xa0, 0xe7, 0xad, 0xa4, 0xba, 0x2e, 0xcd, 0x52, 0xae, 0xaf, 0xea,
    0x8f, 0xd8, 0x69, 0xe1, 0xab, 0x92, 0xab, 0xa9, 0x80, 0x62, 0x90, 0x8a, 0x03, 0xc0, 0xbb, 0xe8};
const unsigned char kSignerPublic[64] = {
    0x04, 0x16, 0xf3, 0x4c, 0x1e, 0x1b, 0xa3, 0x16, 0x44, 0x40, 0x7e, 0x29, 0x9a, 0xdf, 0xcc, 0x05,
    0x7c, 0x0d, 0x17, 0x67, 0xc0, 0x6e, 0xa4, 0xb9, 0x7b, 0x32, 0x11, 0x60, 0x50, 0x91, 0xeb, 0x78,
    0x2c, 0x6f, 0x0f, 0x9a, 0xf4, 0xf2, 0x55, 0x44, 0x4e, 0xfe, 0x2f, 0x84, 0x8d, 0xa3, 0xb5, 0x5f,
    0x3d, 0x46, 0xcc, 0x02, 0x8b, 0xb4, 0xd7, 0x94, 0x4d, 0xa4, 0x90, 0x3e, 0x14, 0xd8, 0x79, 0x7a};
const unsigned char kSessionKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                       0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

// A container that decrypts with the fixed private key, checking what a token library checks.
ULONG DEVAPI token_decrypt(HCONTAINER, ECCCIPHERBLOB *blob, BYTE *plain, ULONG *plain_len) {
  if (!blob || !plain || !plain_len) return SAR_INVALIDPARAMERR;
  for (int i = 0; i < 32; ++i)
    if (blob->XCoordinate[i] || blob->YCoordinate[i]) return SAR_INDATAERR;
  if (blob->CipherLen == 0 || blob->CipherLen > 16) return SAR_INDATALENERR;
  unsigned char *der = nullptr;
  uint32_t der_len = 0;
  if (VEL_GMSSL_i2d_ECCCIPHERBLOB(blob, &der, &der_len) != 0 || !der) return SAR_INDATAERR;
  uint32_t out_len = *plain_len;
  const int rc = VEL_GMSSL_SM2Decrypt(kRecipientPrivate, der, der_len, plain, &out_len);
  VEL_GMSSL_Free(der);
  if (rc != 0) return SAR_FAIL;
  *plain_len = out_len;
  return SAR_OK;
}

std::string scratch_path(const char *what) {
  const char *dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/velsdk-envelope-fuzz-" + std::to_string(getpid()) + "-" + what;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  static const std::string in_path = scratch_path("in");
  static const std::string out_path = scratch_path("out");
  std::FILE *f = std::fopen(in_path.c_str(), "wb");
  if (!f) std::abort();
  if (size > 1 && std::fwrite(data + 1, 1, size - 1, f) != size - 1) std::abort();
  std::fclose(f);

  SkfTable table = {};
  table.SKF_ECCDecrypt = token_decrypt;
  TokenHandle token = {};
  token.table = &table;
  const bool with_key = data[0] & 1;
  const bool with_signer = data[0] & 2;
  const int rc = VEL_FileDecryptAndVerify_V2(with_key ? nullptr : &token, with_signer ? kSignerPublic : nullptr,
                                             in_path.c_str(), out_path.c_str(), with_key ? kSessionKey : nullptr);
  if (rc != VEL_ENVELOPE_OK && rc != VEL_ENVELOPE_NOT_ENVELOPE && rc != VEL_ENVELOPE_FILE_ERROR &&
      rc != VEL_ENVELOPE_BAD_SIGNATURE)
    std::abort();  // no other result is possible for a readable file
  std::remove(out_path.c_str());
  std::remove(in_path.c_str());
  return 0;
}
