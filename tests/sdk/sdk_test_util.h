// Helpers shared by the SDK tests: hex, temporary files, and ownership of what the SDK hands out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "velsdk_crypto.h"

namespace sdktest {

using Bytes = std::vector<unsigned char>;

// Reads pairs of hex digits, so "0a1b" gives {0x0a, 0x1b}. An odd trailing digit is ignored, and a
// pair starting with a non-hex character makes std::stoul throw.
inline Bytes from_hex(const std::string &hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Output is lowercase, with two characters per byte and the high nibble first: 0xAB gives "ab".
inline std::string to_hex(const unsigned char *p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
inline std::string to_hex(const Bytes &b) { return to_hex(b.data(), b.size()); }

// The SDK call is skipped for n = 0, where data() may be null.
inline Bytes random_bytes(std::size_t n) {
  Bytes b(n);
  if (n) VEL_GMSSL_GenRandom(b.data(), static_cast<uint32_t>(n));
  return b;
}

// Releases SDK-allocated memory with VEL_GMSSL_Free.
struct SdkFree {
  void operator()(void *p) const { VEL_GMSSL_Free(p); }
};
template <class T>
using SdkPtr = std::unique_ptr<T, SdkFree>;

// A file in the temporary directory, removed when the object goes.
class TempFile {
 public:
  // The path is TMPDIR (or TEMP on Windows, else /tmp) followed by "velsdk-<tag>-<counter>-<8
  // hex>". The counter separates names within one process, and the random suffix separates them
  // across processes. If fopen fails, nothing is reported and the object just holds the path.
  explicit TempFile(const Bytes &content, const std::string &tag = "data") {
    static int counter = 0;
    const char *dir = std::getenv("TMPDIR");
#ifdef _WIN32
    if (!dir) dir = std::getenv("TEMP");
#endif
    path_ = std::string(dir ? dir : "/tmp") + "/velsdk-" + tag + "-" + std::to_string(++counter) + "-" +
            to_hex(random_bytes(4));
    std::FILE *f = std::fopen(path_.c_str(), "wb");
    if (f) {
      if (!content.empty()) std::fwrite(content.data(), 1, content.size(), f);
      std::fclose(f);
    }
  }
  // The file is removed on destruction. Copying is deleted, so two objects never remove the same
  // path.
  ~TempFile() { std::remove(path_.c_str()); }
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// The buffers are pre-sized to the raw SM2 forms so SDK calls can write into them directly.
struct KeyPair {
  Bytes pri = Bytes(32);
  Bytes pub = Bytes(64);
};

inline KeyPair new_key() {
  KeyPair k;
  VEL_GMSSL_SM2Genkey(k.pri.data(), k.pub.data());
  return k;
}

// SM2 encryption into a fresh buffer; empty on failure.
inline Bytes sm2_encrypt(const Bytes &pub, const Bytes &msg) {
  // This leaves 256 bytes beyond the message for the ciphertext's other parts and DER framing. len
  // goes in as the capacity and comes back as the written length.
  Bytes out(msg.size() + 256);
  uint32_t len = static_cast<uint32_t>(out.size());
  if (VEL_GMSSL_SM2Encrypt(pub.data(), msg.data(), static_cast<uint32_t>(msg.size()), out.data(), &len) != 0)
    return Bytes();
  out.resize(len);
  return out;
}

// SM2 signature over e as an exactly sized DER vector; empty on failure.
inline Bytes sm2_sign(const Bytes &pri, const Bytes &e) {
  // The SDK allocates the signature; SdkPtr releases it with VEL_GMSSL_Free once the bytes are
  // copied out.
  unsigned char *sig = nullptr;
  uint32_t len = 0;
  if (VEL_GMSSL_SM2Sign(pri.data(), e.data(), static_cast<uint32_t>(e.size()), &sig, &len) != 0) return Bytes();
  SdkPtr<unsigned char> owned(sig);
  return Bytes(sig, sig + len);
}

// Returns the 32-byte e for the ID, message and public key, or an empty vector on any refusal,
// such as an empty message.
inline Bytes preprocess(const std::string &id, const Bytes &msg, const Bytes &pub) {
  Bytes e(32);
  uint32_t len = 32;
  if (VEL_GMSSL_SM2_Sign_preprocess(reinterpret_cast<const unsigned char *>(id.data()),
                                    static_cast<uint32_t>(id.size()), msg.data(), static_cast<uint32_t>(msg.size()),
                                    e.data(), &len, pub.data()) != 0)
    return Bytes();
  return e;
}

}  // namespace sdktest
