// Files and envelopes for the envelope tests: temporary paths, whole-file reads and writes, and
// the writer and reader called with vectors.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "velsdk_envelope.h"

namespace envtest {

using Bytes = std::vector<unsigned char>;

inline Bytes random_bytes(std::size_t n) {
  Bytes b(n);
  if (n) VEL_GMSSL_GenRandom(b.data(), static_cast<uint32_t>(n));
  return b;
}

inline bool exists(const std::string &path) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

inline Bytes read_file(const std::string &path) {
  Bytes out;
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  unsigned char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

inline void write_file(const std::string &path, const Bytes &data) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  if (!data.empty()) {
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
  }
  ASSERT_EQ(std::fclose(f), 0);
}

inline uint64_t u64le(const Bytes &b, std::size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b.at(at + static_cast<std::size_t>(i));
  return v;
}

// Paths under the test's temporary directory, removed when the object goes.
class Paths {
 public:
  // Unique per object, so that test processes running at once never share a file.
  explicit Paths(const std::string &tag) {
    static const char digits[] = "0123456789abcdef";
    std::string tail;
    for (unsigned char b : random_bytes(6)) {
      tail += digits[b >> 4];
      tail += digits[b & 15];
    }
    base_ = ::testing::TempDir() + "velsdk-" + tag + "-" + tail + "-";
  }
  ~Paths() {
    for (const std::string &p : made_) std::remove(p.c_str());
  }
  Paths(const Paths &) = delete;
  Paths &operator=(const Paths &) = delete;
  std::string operator()(const std::string &name) {
    made_.push_back(base_ + name);
    return made_.back();
  }

 private:
  std::string base_;
  std::vector<std::string> made_;
};

// The writer with a list of raw public keys; the session key comes back in `key`.
inline int write_envelope(TokenHandle *token, int type, const std::vector<const unsigned char *> &keys,
                          const std::string &in, const std::string &out, Bytes *key = nullptr) {
  Bytes k(16);
  const int rc = VEL_FileEncryptAndSign_V2(token, type, keys.empty() ? nullptr : keys.data(),
                                           static_cast<int32_t>(keys.size()), in.c_str(), out.c_str(), k.data());
  if (key) *key = k;
  return rc;
}

inline int read_envelope(TokenHandle *token, const unsigned char *signer, const std::string &in,
                         const std::string &out, const Bytes *key) {
  return VEL_FileDecryptAndVerify_V2(token, signer, in.c_str(), out.c_str(), key ? key->data() : nullptr);
}

}  // namespace envtest
