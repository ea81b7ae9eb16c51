// The SM2 signature preprocessing: Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA) and
// e = SM3(Z || M), with M in memory or read from a file.
#include <cstdio>
#include <cstring>

#include "export_guard.h"
#include "gcry_setup.h"
#include "sm2_curve.h"
#include "velsdk_crypto.h"

using namespace velsdk;
using namespace velsdk::sm2;

namespace {

// Every failure, bad arguments included, returns this one code, and success returns 0.
constexpr int kFailed = 0x2FFF;
constexpr std::size_t kDigestLen = 32;
// ENTL holds the ID length in bits in two bytes.
constexpr uint64_t kMaxIdLen = 0xFFFF / 8;
// msglen is a uint32_t, so this rejects only lengths above 0x7FFFFFFF.
constexpr uint64_t kMaxMessageLen = 0x7FFFFFFF;
constexpr std::size_t kFileChunk = 4096;

// An SM3 handle already fed with Z of (id, pubkey), or null when the key is not a curve point.
Md start_with_z(const unsigned char *id, std::size_t idlen, const unsigned char *pubkey) {
  if (!crypto_ready()) return Md();
  {
    Curve c;
    // The curve is used only to reject a public key that is not a point on it, and it is released
    // before hashing begins.
    if (!c.ok() || !point_from_raw(c, pubkey)) return Md();
  }
  // z_md produces Z. md is returned already holding Z, so callers only append M.
  Md z_md = open_sm3();
  Md md = open_sm3();
  if (!z_md || !md) return Md();
  // For example, idlen 16 gives 128 bits and ENTL {0x00, 0x80}. idlen is capped at 8191 bytes, so
  // bits is at most 65528 and fits two bytes.
  const std::size_t bits = idlen * 8;
  const unsigned char entl[2] = {static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
  gcry_md_write(z_md.get(), entl, sizeof entl);
  gcry_md_write(z_md.get(), id, idlen);
  gcry_md_write(z_md.get(), kA, kCoordLen);
  gcry_md_write(z_md.get(), kB, kCoordLen);
  gcry_md_write(z_md.get(), kGx, kCoordLen);
  gcry_md_write(z_md.get(), kGy, kCoordLen);
  // The raw public key supplies xA || yA.
  gcry_md_write(z_md.get(), pubkey, kRawPubLen);
  // Reading z_md finalises it and gives the 32-byte Z, which becomes md's first input.
  gcry_md_write(md.get(), gcry_md_read(z_md.get(), GCRY_MD_SM3), kDigestLen);
  return md;
}

int preprocess(const unsigned char *id, uint32_t idlen, const unsigned char *msg, uint32_t msglen,
               unsigned char *out, uint32_t *outlen, const unsigned char *pubkey) {
  Md md = start_with_z(id, idlen, pubkey);
  if (!md) return kFailed;
  gcry_md_write(md.get(), msg, msglen);
  // out holds at least 32 bytes, because the export checked *outlen.
  std::memcpy(out, gcry_md_read(md.get(), GCRY_MD_SM3), kDigestLen);
  *outlen = kDigestLen;
  return 0;
}

int preprocess_file(const unsigned char *id, uint64_t idlen, const char *path, unsigned char *out,
                    uint64_t *outlen, const unsigned char *pubkey) {
  // The export has already capped idlen at kMaxIdLen, so the cast loses nothing.
  Md md = start_with_z(id, static_cast<std::size_t>(idlen), pubkey);
  if (!md) return kFailed;
  std::FILE *f = std::fopen(path, "rb");
  if (!f) return kFailed;
  unsigned char chunk[kFileChunk];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) gcry_md_write(md.get(), chunk, got);
  // fread stops on both end of file and error, and only ferror tells them apart. After a failed
  // read, out is left untouched.
  const bool read_error = std::ferror(f) != 0;
  std::fclose(f);
  if (read_error) return kFailed;
  std::memcpy(out, gcry_md_read(md.get(), GCRY_MD_SM3), kDigestLen);
  *outlen = kDigestLen;
  return 0;
}

}  // namespace

extern "C" VEL_EXPORT int VEL_GMSSL_SM2_Sign_preprocess(const unsigned char *id, uint32_t idlen,
                                                        const unsigned char *msg, uint32_t msglen,
                                                        unsigned char *out, uint32_t *outlen,
                                                        const unsigned char *pubkey) {
  if (!id || !msg || !out || !outlen || !pubkey) return kFailed;
  if (idlen == 0 || idlen > kMaxIdLen || msglen == 0 || msglen > kMaxMessageLen) return kFailed;
  // *outlen gives the buffer's capacity on entry and is set to 32 on success.
  if (*outlen < kDigestLen) return kFailed;
  return guarded(kFailed, [&] { return preprocess(id, idlen, msg, msglen, out, outlen, pubkey); });
}

extern "C" VEL_EXPORT int VEL_GMSSL_SM2_Signfile_preprocess(const unsigned char *id, uint64_t idlen,
                                                            const char *path, unsigned char *out,
                                                            uint64_t *outlen, const unsigned char *pubkey) {
  if (!id || !path || !out || !outlen || !pubkey) return kFailed;
  // No length bound applies to the file, and an empty file gives e = SM3(Z).
  if (idlen == 0 || idlen > kMaxIdLen || *outlen < kDigestLen) return kFailed;
  return guarded(kFailed, [&] { return preprocess_file(id, idlen, path, out, outlen, pubkey); });
}
