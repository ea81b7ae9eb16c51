/*
 * Gives a single OpenSSL digest context value semantics. A copy duplicates the progress so far
 * through EVP_MD_CTX_copy_ex and can be finished on its own. start chooses the algorithm and drops
 * any earlier context, update feeds data, and finish writes the digest and ends it. update and
 * finish return false when no digest is active.
 */
#include "digest_state.h"

#include <openssl/evp.h>

namespace softtoken {

void DigestState::Free::operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }

DigestState::DigestState(const DigestState& other) { *this = other; }

DigestState& DigestState::operator=(const DigestState& other) {
  if (this == &other) return *this;
  ctx_.reset();
  if (other.ctx_) {
    ctx_.reset(EVP_MD_CTX_new());
    // If the copy fails, the target is left inactive rather than sharing the source's context.
    if (ctx_ && EVP_MD_CTX_copy_ex(ctx_.get(), other.ctx_.get()) != 1) ctx_.reset();
  }
  return *this;
}

DigestState::~DigestState() = default;

bool DigestState::start(uint8_t code) {
  ctx_.reset();
  const EVP_MD* md = nullptr;
  switch (static_cast<DigestCode>(code)) {
    case DigestCode::Sm3:
      md = EVP_sm3();
      break;
    case DigestCode::Sha1:
      md = EVP_sha1();
      break;
    case DigestCode::Sha256:
      md = EVP_sha256();
      break;
  }
  // A code outside the three enum values matches no case.
  if (md == nullptr) return false;
  ctx_.reset(EVP_MD_CTX_new());
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), md, nullptr) != 1) {
    ctx_.reset();
    return false;
  }
  return true;
}

bool DigestState::update(const Bytes& data) {
  if (!ctx_) return false;
  return data.empty() || EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) == 1;
}

bool DigestState::finish(Bytes* digest) {
  if (!ctx_) return false;
  digest->assign(EVP_MAX_MD_SIZE, 0);
  unsigned int n = 0;
  const bool ok = EVP_DigestFinal_ex(ctx_.get(), digest->data(), &n) == 1;
  digest->resize(ok ? n : 0);
  ctx_.reset();
  return ok;
}

void DigestState::clear() { ctx_.reset(); }

}  // namespace softtoken
