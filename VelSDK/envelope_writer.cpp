// VEL_FileEncryptAndSign_V2: the plaintext is read once. With a seekable output the data is
// encrypted and hashed in one pass and the token's signature is put into its place afterwards;
// an output that cannot seek (a pipe) gets the digest from a first pass over the input instead.
#include <cstdio>
#include <cstring>
#include <new>

#include "envelope_format.h"
#include "envelope_stream.h"
#include "export_guard.h"
#include "velsdk_envelope.h"

namespace {

using namespace velsdk::envelope;

// Entry i: the recipient's key and the session key wrapped to it. Prints the writer's messages.
bool wrap_for(const unsigned char *pubkey, const SessionKey &key, unsigned char *entry) {
  unsigned char der[512];
  uint32_t der_len = sizeof der;
  if (!pubkey || VEL_GMSSL_SM2Encrypt(pubkey, key.bytes, kSessionKeySize, der, &der_len) != 0) {
    std::fputs("VEL_GMSSL_SM2Encrypt error!\r\n", stdout);
    return false;
  }
  ECCCIPHERBLOB *blob = nullptr;
  uint32_t blob_len = 0;
  if (VEL_GMSSL_d2i_ECCCIPHERBLOB(&blob, &blob_len, der, static_cast<int32_t>(der_len)) != 0 || !blob ||
      blob_len < kWrappedKeySize) {
    VEL_GMSSL_Free(blob);
    std::fputs("VEL_GMSSL_d2i_ECCCIPHERBLOB error!\r\n", stdout);
    return false;
  }
  std::memcpy(entry, pubkey, kPublicKeySize);
  std::memcpy(entry + kPublicKeySize, blob, kWrappedKeySize);
  VEL_GMSSL_Free(blob);
  return true;
}

// The token's signature over the digest, encrypted from key-stream offset 0. The token's result
// is returned; the block holds whatever it left in the zeroed blob.
ULONG signature_block(TokenHandle *token, unsigned char *digest, const SessionKey &key, unsigned char *block,
                      bool &cipher_ok) {
  ECCSIGNATUREBLOB signature;
  std::memset(&signature, 0, sizeof signature);
  const ULONG rc = VEL_SKF_ECCSignData(token, digest, 32, &signature);
  velsdk::KeyStream stream(key.bytes, 0);
  cipher_ok = stream.apply(reinterpret_cast<const unsigned char *>(&signature), block, kSignatureSize);
  return rc;
}

int write_envelope(TokenHandle *token, int32_t type, const unsigned char *const *pubkeys, int32_t count,
                   const char *in_path, const char *out_path, unsigned char *session_key_out) {
  if (count < 0 || (count > 0 && !pubkeys) || header_length(static_cast<uint64_t>(count)) > UINT32_MAX)
    return VEL_ENVELOPE_KEY_WRAP_FAILED;
  const auto type_byte = static_cast<unsigned char>(type & 0xFF);
  const std::size_t recipients = static_cast<std::size_t>(count);

  SessionKey key;
  if (VEL_GMSSL_GenRandom(key.bytes, sizeof key.bytes) != 1) return VEL_ENVELOPE_KEY_WRAP_FAILED;
  std::vector<unsigned char> header;
  try {
    header = new_header(recipients, type_byte);
  } catch (const std::bad_alloc &) {
    return VEL_ENVELOPE_KEY_WRAP_FAILED;
  }
  // Every recipient is tried (each failure is reported on standard output); an envelope that
  // some recipient could not open is never written.
  bool wrapped = true;
  for (std::size_t i = 0; i < recipients; ++i)
    wrapped = wrap_for(pubkeys[i], key, &header[kFixedHeader + kEntrySize * i]) && wrapped;
  std::fflush(stdout);
  if (!wrapped) return VEL_ENVELOPE_KEY_WRAP_FAILED;

  velsdk::InputFile in(in_path);
  if (!in.get()) return VEL_ENVELOPE_FILE_ERROR;
  velsdk::OutputFile out(out_path);
  if (!out.get()) return VEL_ENVELOPE_FILE_ERROR;

  const bool signed_type = type_byte == kSignedType;
  const bool sign = signed_type && token;
  const bool one_pass = !sign || velsdk::can_seek(out.get());
  unsigned char digest[32] = {};
  unsigned char block[kSignatureSize] = {};  // zeros when there is no token to sign
  ULONG sign_rc = SAR_OK;
  bool cipher_ok = true;
  if (sign && !one_pass) {
    if (!velsdk::hash_rest(in.get(), digest) || !velsdk::seek_to(in.get(), 0)) return VEL_ENVELOPE_IO_ERROR;
    sign_rc = signature_block(token, digest, key, block, cipher_ok);
  }

  const unsigned char separator = kSeparator;
  if (!out.write(header.data(), header.size()) || !out.write(&separator, 1)) return VEL_ENVELOPE_IO_ERROR;
  if (signed_type && !out.write(block, sizeof block)) return VEL_ENVELOPE_IO_ERROR;
  if (!out.write(&separator, 1)) return VEL_ENVELOPE_IO_ERROR;

  velsdk::PieceHasher hasher(sign && one_pass);
  velsdk::KeyStream data(key.bytes, 0);
  if (velsdk::stream_pieces(in.get(), out.get(), data, hasher, velsdk::Direction::kEncrypt) !=
      velsdk::StreamStatus::kOk)
    return VEL_ENVELOPE_IO_ERROR;

  if (sign && one_pass) {
    if (!hasher.finish(digest)) return VEL_ENVELOPE_IO_ERROR;
    sign_rc = signature_block(token, digest, key, block, cipher_ok);
    if (!velsdk::seek_to(out.get(), header.size() + 1) || !out.write(block, sizeof block))
      return VEL_ENVELOPE_IO_ERROR;
  }
  if (!cipher_ok || !out.finish()) return VEL_ENVELOPE_IO_ERROR;
  out.keep();
  if (session_key_out) std::memcpy(session_key_out, key.bytes, sizeof key.bytes);
  return static_cast<int>(sign_rc);
}

}  // namespace

extern "C" VEL_EXPORT int VEL_FileEncryptAndSign_V2(TokenHandle *hToken, int32_t type,
                                                    const unsigned char *const *pubkeys, int32_t count,
                                                    const char *inPath, const char *outPath,
                                                    unsigned char *sessionKey) {
  return velsdk::guarded(VEL_ENVELOPE_IO_ERROR, [&] {
    return write_envelope(hToken, type, pubkeys, count, inPath, outPath, sessionKey);
  });
}
