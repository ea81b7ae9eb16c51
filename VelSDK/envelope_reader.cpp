// VEL_FileDecryptAndVerify_V2: the data is decrypted and its plaintext hashed in one pass; the
// plaintext is complete on disk before the signature is looked at.
#include <cstdio>
#include <cstring>

#include "envelope_format.h"
#include "envelope_stream.h"
#include "export_guard.h"
#include "velsdk_envelope.h"

namespace {

using namespace velsdk::envelope;

constexpr std::size_t kCipherLenOffset = 64 + 64 + 32;  // inside the wrapped key

// Offers the entries' wrapped keys to the token in order; the first it opens gives the key.
bool unwrap_session_key(TokenHandle *token, std::FILE *in, uint32_t header_length, SessionKey &key) {
  if (!token || !velsdk::seek_to(in, kFixedHeader)) return false;
  const uint64_t entries = header_length > kFixedHeader ? header_length - kFixedHeader : 0;
  for (uint64_t done = 0; done < entries; done += kEntrySize) {
    unsigned char entry[kEntrySize];
    if (std::fread(entry, 1, sizeof entry, in) != sizeof entry) return false;
    unsigned char *wrapped = entry + kPublicKeySize;
    // The blob's own length field must fit the 16 bytes that the entry holds: the token library
    // would read past the entry otherwise.
    const uint32_t cipher_len = static_cast<uint32_t>(wrapped[kCipherLenOffset]) |
                                static_cast<uint32_t>(wrapped[kCipherLenOffset + 1]) << 8 |
                                static_cast<uint32_t>(wrapped[kCipherLenOffset + 2]) << 16 |
                                static_cast<uint32_t>(wrapped[kCipherLenOffset + 3]) << 24;
    if (cipher_len != kSessionKeySize) continue;
    unsigned char plain[512];
    ULONG plain_len = sizeof plain;
    const ULONG rc =
        VEL_SKF_ECCDecrypt(token, reinterpret_cast<ECCCIPHERBLOB *>(wrapped), plain, &plain_len);
    const bool opened = rc == SAR_OK && plain_len >= kSessionKeySize && plain_len <= sizeof plain;
    if (opened) std::memcpy(key.bytes, plain, kSessionKeySize);
    velsdk::wipe(plain, sizeof plain);
    if (opened) return true;
  }
  return false;
}

// 0 when the signature block verifies over `digest` with the signer's key, else 2.
int verify_signature(std::FILE *in, uint32_t header_length, const SessionKey &key, const unsigned char *signer,
                     unsigned char *digest) {
  ECCSIGNATUREBLOB signature;
  std::memset(&signature, 0, sizeof signature);
  auto *bytes = reinterpret_cast<unsigned char *>(&signature);
  if (velsdk::seek_to(in, uint64_t{header_length} + 1)) {
    const std::size_t got = std::fread(bytes, 1, kSignatureSize, in);
    velsdk::KeyStream stream(key.bytes, 0);
    if (!stream.apply(bytes, bytes, got)) return VEL_ENVELOPE_BAD_SIGNATURE;
  }
  unsigned char *der = nullptr;
  uint32_t der_len = 0;
  if (VEL_GMSSL_i2d_ECCSIGNATUREBLOB(&signature, &der, &der_len) != 0 || !der) return VEL_ENVELOPE_BAD_SIGNATURE;
  const int rc = VEL_GMSSL_SM2Verify(signer, digest, 32, der, der_len);
  VEL_GMSSL_Free(der);
  return rc == 0 ? VEL_ENVELOPE_OK : VEL_ENVELOPE_BAD_SIGNATURE;
}

int read_envelope(TokenHandle *token, const unsigned char *signer, const char *in_path, const char *out_path,
                  const unsigned char *session_key) {
  velsdk::InputFile in(in_path);
  if (!in.get()) return VEL_ENVELOPE_FILE_ERROR;
  if (std::fgetc(in.get()) != kMagic) return VEL_ENVELOPE_NOT_ENVELOPE;
  velsdk::OutputFile out(out_path);
  if (!out.get()) return VEL_ENVELOPE_FILE_ERROR;

  unsigned char fixed[kFixedHeader] = {};
  if (!velsdk::seek_to(in.get(), 0)) return VEL_ENVELOPE_IO_ERROR;
  if (std::fread(fixed, 1, sizeof fixed, in.get()) < sizeof fixed && std::ferror(in.get()))
    return VEL_ENVELOPE_IO_ERROR;
  const HeaderFields fields = parse_header(fixed);

  SessionKey key;
  if (session_key) {
    std::memcpy(key.bytes, session_key, sizeof key.bytes);
  } else if (!unwrap_session_key(token, in.get(), fields.header_length, key)) {
    out.keep();  // the output exists, empty
    return std::ferror(in.get()) ? VEL_ENVELOPE_IO_ERROR : VEL_ENVELOPE_FILE_ERROR;
  }

  const bool verify = signer && (fields.type == 2 || fields.type == kSignedType);
  if (!velsdk::seek_to(in.get(), uint64_t{fields.data_mark} + 1)) return VEL_ENVELOPE_IO_ERROR;
  velsdk::PieceHasher hasher(verify);
  velsdk::KeyStream data(key.bytes, 0);
  if (velsdk::stream_pieces(in.get(), out.get(), data, hasher, velsdk::Direction::kDecrypt) !=
      velsdk::StreamStatus::kOk)
    return VEL_ENVELOPE_IO_ERROR;
  unsigned char digest[32] = {};
  if (verify && !hasher.finish(digest)) return VEL_ENVELOPE_IO_ERROR;
  if (!out.finish()) return VEL_ENVELOPE_IO_ERROR;
  out.keep();  // the plaintext is complete, whatever the signature says
  if (!verify) return VEL_ENVELOPE_OK;
  return verify_signature(in.get(), fields.header_length, key, signer, digest);
}

}  // namespace

extern "C" VEL_EXPORT int VEL_FileDecryptAndVerify_V2(TokenHandle *hToken, const unsigned char *signerPubkey,
                                                      const char *inPath, const char *outPath,
                                                      const unsigned char *sessionKey) {
  return velsdk::guarded(VEL_ENVELOPE_IO_ERROR, [&] {
    return read_envelope(hToken, signerPubkey, inPath, outPath, sessionKey);
  });
}
