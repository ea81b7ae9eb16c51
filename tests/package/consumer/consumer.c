/* A program built against the installed headers and libraries, as an application developer
 * builds one: lists the tokens through the token library, reads the first one's device
 * information, opens it through the SDK's binding and exports its signing public key, and hashes
 * a known answer through the SDK. Prints "serial <S>" and exits 0. */
#include <stdio.h>
#include <string.h>

#include <skf.h>
#include <velsdk_crypto.h>
#include <velsdk_envelope.h>
#include <velsdk_token.h>

static int sm3_known_answer(void) {
  /* SM3("abc"), the standard's first example. */
  static const unsigned char expected[32] = {
      0x66, 0xc7, 0xf0, 0xf4, 0x62, 0xee, 0xed, 0xd9, 0xd1, 0xf2, 0xd4, 0x6b, 0xdc, 0x10, 0xe4, 0xe2,
      0x41, 0x67, 0xc4, 0x87, 0x5c, 0xf2, 0xf7, 0xa2, 0x29, 0x7d, 0xa0, 0x2b, 0x8f, 0x4b, 0xa8, 0xe0};
  VEL_SM3_CTX ctx;
  unsigned char digest[32];
  if (VEL_GMSSL_SM3Init(&ctx) != 0 || VEL_GMSSL_SM3Update(&ctx, (const unsigned char *)"abc", 3) != 0 ||
      VEL_GMSSL_SM3Finaly(&ctx, digest) != 0)
    return 0;
  return memcmp(digest, expected, sizeof digest) == 0;
}

int main(void) {
  char names[512];
  ULONG size = sizeof names;
  ULONG rv = SKF_EnumDev(TRUE, names, &size);
  if (rv != SAR_OK) {
    fprintf(stderr, "SKF_EnumDev failed: 0x%08X\n", (unsigned)rv);
    return 1;
  }
  if (names[0] == '\0') {
    fprintf(stderr, "no token present\n");
    return 1;
  }
  DEVHANDLE dev = NULL;
  rv = SKF_ConnectDev(names, &dev);
  if (rv != SAR_OK) {
    fprintf(stderr, "SKF_ConnectDev(%s) failed: 0x%08X\n", names, (unsigned)rv);
    return 1;
  }
  DEVINFO info;
  memset(&info, 0, sizeof info);
  rv = SKF_GetDevInfo(dev, &info);
  SKF_DisConnectDev(dev);
  if (rv != SAR_OK) {
    fprintf(stderr, "SKF_GetDevInfo failed: 0x%08X\n", (unsigned)rv);
    return 1;
  }
  /* The SDK's binding opens the same token through the library this program is linked with. */
  TokenHandle *token = NULL;
  rv = VEL_SKF_GetHandle("libVelSKF.so", &token);
  BYTE blob[256];
  ULONG blob_len = sizeof blob;
  if (rv == SAR_OK) rv = VEL_SKF_ExportPublicKey(token, TRUE, blob, &blob_len);
  VEL_SKF_FreeHandle(&token);
  if (rv != SAR_OK || blob_len != sizeof(ECCPUBLICKEYBLOB) || token != NULL) {
    fprintf(stderr, "token binding: 0x%08X, public key blob of %u bytes\n", (unsigned)rv,
            (unsigned)blob_len);
    return 1;
  }
  if (!sm3_known_answer()) {
    fprintf(stderr, "SM3 through the SDK gave a wrong digest\n");
    return 1;
  }
  printf("token %s serial %.32s\n", names, info.SerialNumber);
  return 0;
}
