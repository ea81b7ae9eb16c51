// SM3 of a whole file, read in 4096-byte pieces so that memory stays constant.
#include <cstdio>
#include <cstring>

#include "export_guard.h"
#include "gcry_handles.h"
#include "gcry_setup.h"
#include "velsdk_crypto.h"

namespace {

constexpr int kNullArgument = 1;
constexpr int kCannotOpen = 4;
constexpr std::size_t kChunk = 4096;

}  // namespace

extern "C" VEL_EXPORT int VEL_GMSSL_SM3File(const char *path, unsigned char *digest) {
  if (!path || !digest) return kNullArgument;
  return velsdk::guarded(kCannotOpen, [&] {
    std::FILE *f = std::fopen(path, "rb");
    if (!f) return kCannotOpen;
    velsdk::Md md = velsdk::crypto_ready() ? velsdk::open_sm3() : velsdk::Md();
    if (!md) {
      std::fclose(f);
      return kCannotOpen;
    }
    unsigned char chunk[kChunk];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) gcry_md_write(md.get(), chunk, got);
    // A read that fails part-way would give the digest of a prefix: report it, leave `digest` alone.
    const bool read_error = std::ferror(f) != 0;
    std::fclose(f);
    if (read_error) return kCannotOpen;
    std::memcpy(digest, gcry_md_read(md.get(), GCRY_MD_SM3), 32);
    return 0;
  });
}
