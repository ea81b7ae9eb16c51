// The one digest a token computes at a time (SM3, SHA-1 or SHA-256, on OpenSSL), as a value that
// can be copied with the rest of the token's runtime state.
#pragma once

#include <cstdint>
#include <memory>

#include "bytes.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace softtoken {

enum class DigestCode : uint8_t { Sm3 = 1, Sha1 = 2, Sha256 = 3 };

class DigestState {
 public:
  DigestState() = default;
  DigestState(const DigestState& other);
  DigestState& operator=(const DigestState& other);
  DigestState(DigestState&&) noexcept = default;
  DigestState& operator=(DigestState&&) noexcept = default;
  ~DigestState();

  // Starts a digest (any digest in progress is dropped); false for an unknown code.
  bool start(uint8_t code);
  bool active() const { return ctx_ != nullptr; }
  bool update(const Bytes& data);
  // The digest of everything given since start(); ends the digest.
  bool finish(Bytes* digest);
  void clear();

 private:
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const;
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

}  // namespace softtoken
