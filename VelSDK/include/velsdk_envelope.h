/* The file envelope, version 2: a file encrypted once with a random SM4 session key (counter mode),
 * the session key wrapped with SM2 for each recipient, and optionally an SM2 signature over the
 * SM3 digest of the plaintext made by the token.
 *
 * Layout (64-bit fields unsigned little-endian, n recipients, L plaintext bytes):
 *   0 '@' | 1 '2' | 2 label (64) | 66 0x00 | 67 '@' | 68 type | 69 '@' | 70 H = 88 + 244n (8) |
 *   78 '@' | 79 D (8) | 87 '@' | 88 n recipient entries (244 each: raw public key 64, ECCCIPHERBLOB
 *   180) | H '@' | H+1 signature block (128, type 3 only) | D '@' | D+1 data (L)
 * The signature block and the data are both encrypted from key-stream offset 0. */
#ifndef VELSDK_ENVELOPE_H
#define VELSDK_ENVELOPE_H

#include <stdint.h>

#include "velsdk_token.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The type that adds a signature block. */
#define VEL_ENVELOPE_SIGNED 3

/* Result codes of the two envelope functions (the writer also passes the token's signing code). */
#define VEL_ENVELOPE_OK 0
/* Read: the input does not start with '@'; no output file is created. */
#define VEL_ENVELOPE_NOT_ENVELOPE (-1)
/* A file cannot be opened (a null path included); read: also no session key could be obtained
 * (no token and no key given, no entry unwraps, an entry is cut short), the output left empty. */
#define VEL_ENVELOPE_FILE_ERROR 1
/* Read: the signature does not verify (the output holds the full plaintext). */
#define VEL_ENVELOPE_BAD_SIGNATURE 2
/* Write: no session key could be drawn, or a recipient's key could not wrap it (null or invalid
 * key); nothing is written and the output path is left untouched. */
#define VEL_ENVELOPE_KEY_WRAP_FAILED 3
/* Reading the input or writing the output failed part-way (a short write of the header, a full
 * disk, a read error); the output file is removed. */
#define VEL_ENVELOPE_IO_ERROR 4

/* Writes the envelope of `inPath` to `outPath` for `count` recipients (64-byte raw public keys).
 * Type 3 with a token signs; `sessionKey` (16 bytes, may be null) receives the key on success or
 * after a refused signature. 0; 1; 3; 4; or the token's code when it refused to sign (the envelope
 * is then complete all the same). */
VEL_EXPORT int VEL_FileEncryptAndSign_V2(TokenHandle *hToken, int32_t type, const unsigned char *const *pubkeys,
                                         int32_t count, const char *inPath, const char *outPath,
                                         unsigned char *sessionKey);
/* Reads the envelope `inPath` into `outPath`, with `sessionKey` (16 bytes) when given, else by
 * letting the token unwrap the recipient entries in order; verifies the signature when
 * `signerPubkey` (64 bytes) is given and the type is 2 or 3. 0; -1; 1; 2; 4. */
VEL_EXPORT int VEL_FileDecryptAndVerify_V2(TokenHandle *hToken, const unsigned char *signerPubkey,
                                           const char *inPath, const char *outPath,
                                           const unsigned char *sessionKey);

#ifdef __cplusplus
}
#endif

#endif /* VELSDK_ENVELOPE_H */
