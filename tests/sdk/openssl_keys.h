// OpenSSL 3 as the independent implementation the SDK is checked against: SM2 keys from and to
// the raw forms, SM2 sign/verify over e, encryption, point multiplication, SM3 and SM4-CTR.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "sdk_test_util.h"

namespace sdktest {

struct EvpKeyFree {
  void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using EvpKey = std::unique_ptr<EVP_PKEY, EvpKeyFree>;

// An SM2 key from a 32-byte private scalar and a 64-byte raw public key.
EvpKey evp_from_raw(const Bytes &pri, const Bytes &pub);
// A new SM2 key made by OpenSSL; its raw forms go to `pri` and `pub`.
EvpKey evp_generate(Bytes &pri, Bytes &pub);

bool evp_verify_e(EVP_PKEY *key, const Bytes &e, const Bytes &sig);
Bytes evp_encrypt(EVP_PKEY *key, const Bytes &msg);
Bytes evp_decrypt(EVP_PKEY *key, const Bytes &der);

// d * P on the SM2 curve as X || Y, empty when P is not a curve point.
Bytes point_multiply(const Bytes &d, const Bytes &point);

Bytes evp_digest(const char *name, const Bytes &data);
Bytes evp_sm4_ctr(const Bytes &key, const Bytes &iv, const Bytes &data);

// PEM files for the command line: the private key, and the public key alone.
bool write_pem_files(EVP_PKEY *key, const std::string &private_path, const std::string &public_path);

}  // namespace sdktest
