// Owning wrappers for libgcrypt objects, so that every path releases what it made.
#pragma once

#include <gcrypt.h>

#include <cstddef>
#include <memory>
#include <type_traits>

namespace velsdk {

struct MpiRelease {
  void operator()(gcry_mpi_t a) const { gcry_mpi_release(a); }
};
struct PointRelease {
  void operator()(gcry_mpi_point_t p) const { gcry_mpi_point_release(p); }
};
struct CtxRelease {
  void operator()(gcry_ctx_t c) const { gcry_ctx_release(c); }
};
struct MdClose {
  void operator()(gcry_md_hd_t h) const { gcry_md_close(h); }
};
struct CipherClose {
  void operator()(gcry_cipher_hd_t h) const { gcry_cipher_close(h); }
};

using Mpi = std::unique_ptr<std::remove_pointer_t<gcry_mpi_t>, MpiRelease>;
using Point = std::unique_ptr<std::remove_pointer_t<gcry_mpi_point_t>, PointRelease>;
using Ctx = std::unique_ptr<std::remove_pointer_t<gcry_ctx_t>, CtxRelease>;
using Md = std::unique_ptr<std::remove_pointer_t<gcry_md_hd_t>, MdClose>;
using Cipher = std::unique_ptr<std::remove_pointer_t<gcry_cipher_hd_t>, CipherClose>;

inline Mpi new_mpi() { return Mpi(gcry_mpi_new(0)); }
inline Point new_point() { return Point(gcry_mpi_point_new(0)); }

// An SM3 digest handle, or null when libgcrypt refuses.
inline Md open_sm3() {
  gcry_md_hd_t h = nullptr;
  if (gcry_md_open(&h, GCRY_MD_SM3, 0) != 0) return Md();
  return Md(h);
}

// Overwrites secret bytes in a way the compiler keeps.
inline void wipe(void *p, std::size_t n) {
  volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
  while (n--) *v++ = 0;
}

}  // namespace velsdk
