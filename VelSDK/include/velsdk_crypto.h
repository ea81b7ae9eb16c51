/* Software SM2, SM3 and SM4 of the SDK: plain C-convention functions over fixed-size byte strings.
 *
 * Key forms: a private key is 32 bytes big-endian; a raw public key is 64 bytes X || Y (big-endian,
 * no 0x04 prefix). Memory that a function hands out (DER buffers, blobs, converted keys) is released
 * with VEL_GMSSL_Free; every other output goes into the caller's buffers. Each function has its own
 * small set of result codes, listed beside it. */
#ifndef VELSDK_CRYPTO_H
#define VELSDK_CRYPTO_H

#include <stdint.h>

#include "skf_types.h"

#if defined(_WIN32)
#if defined(VELSDK_BUILD)
#define VEL_EXPORT __declspec(dllexport)
#else
#define VEL_EXPORT __declspec(dllimport)
#endif
#else
#define VEL_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* SM3 state in caller storage: chaining words, block count, pending block, fill count. */
typedef struct VEL_SM3_CTX {
  uint32_t digest[8];
  uint64_t nblocks;
  unsigned char block[64];
  uint32_t num;
  uint32_t reserved;
} VEL_SM3_CTX;

/* 0, or 0x2001. */
VEL_EXPORT int VEL_GMSSL_SM2Genkey(unsigned char *prikey, unsigned char *pubkey);
/* 0 valid; 1 null argument; 2 not a point of order n on the curve. */
VEL_EXPORT int VEL_GMSSL_PubkeyCheck(const unsigned char *pubkey);
/* 0, or 0x2002. The output is the DER ciphertext; *outlen is its capacity on entry. */
VEL_EXPORT int VEL_GMSSL_SM2Encrypt(const unsigned char *pubkey, const unsigned char *in, uint32_t inlen,
                                    unsigned char *out, uint32_t *outlen);
/* 0, or 0x2003. */
VEL_EXPORT int VEL_GMSSL_SM2Decrypt(const unsigned char *prikey, const unsigned char *in, uint32_t inlen,
                                    unsigned char *out, uint32_t *outlen);
/* 0; 1 bad arguments; 2 failure. *sig receives a DER signature to release with VEL_GMSSL_Free. */
VEL_EXPORT int VEL_GMSSL_SM2Sign(const unsigned char *prikey, const unsigned char *dgst, uint32_t dgstlen,
                                 unsigned char **sig, uint32_t *siglen);
/* 0 valid; 1 bad arguments; 2 invalid signature, DER or key. */
VEL_EXPORT int VEL_GMSSL_SM2Verify(const unsigned char *pubkey, const unsigned char *dgst, int32_t dgstlen,
                                   const unsigned char *sig, uint32_t siglen);
/* e = SM3(Z || msg). 0, or 0x2FFF. */
VEL_EXPORT int VEL_GMSSL_SM2_Sign_preprocess(const unsigned char *id, uint32_t idlen, const unsigned char *msg,
                                             uint32_t msglen, unsigned char *out, uint32_t *outlen,
                                             const unsigned char *pubkey);
/* e = SM3(Z || file contents). 0, or 0x2FFF. */
VEL_EXPORT int VEL_GMSSL_SM2_Signfile_preprocess(const unsigned char *id, uint64_t idlen, const char *path,
                                                 unsigned char *out, uint64_t *outlen,
                                                 const unsigned char *pubkey);
/* Always 0. */
VEL_EXPORT int VEL_GMSSL_SM3Init(VEL_SM3_CTX *ctx);
VEL_EXPORT int VEL_GMSSL_SM3Update(VEL_SM3_CTX *ctx, const unsigned char *data, uint32_t len);
VEL_EXPORT int VEL_GMSSL_SM3Finaly(VEL_SM3_CTX *ctx, unsigned char *digest);
/* 0; 1 null argument; 4 the file cannot be opened. */
VEL_EXPORT int VEL_GMSSL_SM3File(const char *path, unsigned char *digest);
/* SM4 counter mode from byte `offset` of the key stream. 0; 1 bad arguments. */
VEL_EXPORT int VEL_GMSSL_SM4CtrEncrypt(const unsigned char *key, uint64_t offset, const unsigned char *in,
                                       uint32_t len, unsigned char *out);
/* The same transformation; always 0. */
VEL_EXPORT int VEL_GMSSL_SM4CtrDecrypt(const unsigned char *key, uint64_t offset, const unsigned char *in,
                                       uint32_t len, unsigned char *out);
/* 1 success; 0 failure. */
VEL_EXPORT int VEL_GMSSL_GenRandom(unsigned char *buf, uint32_t len);
VEL_EXPORT void VEL_GMSSL_Free(void *ptr);
/* 0, or 0x2FFF. */
VEL_EXPORT int VEL_GMSSL_d2i_ECCCIPHERBLOB(ECCCIPHERBLOB **blob, uint32_t *bloblen, const unsigned char *der,
                                           int32_t derlen);
VEL_EXPORT int VEL_GMSSL_i2d_ECCCIPHERBLOB(const ECCCIPHERBLOB *blob, unsigned char **der, uint32_t *derlen);
VEL_EXPORT int VEL_GMSSL_d2i_ECCSIGNATUREBLOB(ECCSIGNATUREBLOB **blob, const unsigned char *der, uint32_t derlen);
VEL_EXPORT int VEL_GMSSL_i2d_ECCSIGNATUREBLOB(const ECCSIGNATUREBLOB *blob, unsigned char **der,
                                              uint32_t *derlen);
/* 0; 1 null argument or allocation failure. */
VEL_EXPORT int VEL_SM2_PubKey2ECCPUBLICKEYBLOB(const unsigned char *pubkey, ECCPUBLICKEYBLOB **blob);
VEL_EXPORT int VEL_SM2_ECCPUBLICKEYBLOB2PubKey(const ECCPUBLICKEYBLOB *blob, unsigned char **pubkey);
/* a + b: a link check. */
VEL_EXPORT int VEL_TEST(int a, int b);

#ifdef __cplusplus
}
#endif

#endif /* VELSDK_CRYPTO_H */
