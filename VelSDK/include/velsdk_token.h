/* The SDK's token binding: an SKF library loaded at run time by file name, and one open token
 * (first device, first application, first container) behind a TokenHandle.
 *
 * Every function here returns the SKF library's own result code unchanged, except for the few
 * codes that the binding itself gives (VEL_SKF_ERR_* below, all taken from the SKF code space). */
#ifndef VELSDK_TOKEN_H
#define VELSDK_TOKEN_H

#include "skf.h"
#include "velsdk_crypto.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The SKF library cannot be loaded (a null file name included). */
#define VEL_SKF_ERR_LIBRARY SAR_FILEERR
/* The SKF library lacks an entry point that the operation needs. */
#define VEL_SKF_ERR_ENTRY_POINT SAR_NOTSUPPORTYETERR
/* A null TokenHandle was given to a forwarder. */
#define VEL_SKF_ERR_HANDLE SAR_INVALIDHANDLEERR
/* A device, application or container name that the SKF library listed is longer than 31 bytes. */
#define VEL_SKF_ERR_NAME_LENGTH SAR_NAMELENERR
/* A required argument of the binding itself is null (the handle's address). */
#define VEL_SKF_ERR_ARGUMENT SAR_INVALIDPARAMERR
/* No memory for the handle. */
#define VEL_SKF_ERR_MEMORY SAR_MEMORYERR
/* VEL_SKF_ECC_Signfile_preprocess: the file is missing or cannot be read. */
#define VEL_SKF_ERR_FILE 1

/* The entry points found in the loaded SKF library, one slot per function (opaque). */
typedef struct SkfTable SkfTable;

/* One open token. Allocated by VEL_SKF_GetHandle, released only by VEL_SKF_FreeHandle. */
typedef struct TokenHandle {
  void *module;              /* the loaded SKF library */
  SkfTable *table;           /* its entry points (owned) */
  DEVHANDLE hDev;            /* the connected token */
  HAPPLICATION hApplication; /* the opened application */
  HCONTAINER hContainer;     /* the opened container */
} TokenHandle;

/* SKF_EnumDev(present only) of the library `skfLibrary`; a given buffer starts zeroed. */
VEL_EXPORT ULONG VEL_SKF_EnumDev(const char *skfLibrary, char *szNameList, ULONG *pulSize);
/* Loads `skfLibrary` and opens its first token, application and container. *phToken receives a
 * handle whenever the library loaded (also when a later step fails, then without device,
 * application and container); release it with VEL_SKF_FreeHandle. 0, or the failing step's code. */
VEL_EXPORT ULONG VEL_SKF_GetHandle(const char *skfLibrary, TokenHandle **phToken);
/* Closes the container and application, disconnects, releases the handle, sets *phToken to null.
 * Always 0. */
VEL_EXPORT ULONG VEL_SKF_FreeHandle(TokenHandle **phToken);

/* Forwarders: the SKF function's result unchanged. The PIN functions act on the user PIN. */
VEL_EXPORT ULONG VEL_SKF_VerifyPIN(TokenHandle *hToken, const char *szPIN, ULONG *pulRetryCount);
VEL_EXPORT ULONG VEL_SKF_ChangePIN(TokenHandle *hToken, const char *szOldPin, const char *szNewPin,
                                   ULONG *pulRetryCount);
VEL_EXPORT ULONG VEL_SKF_GetPINInfo(TokenHandle *hToken, ULONG *pulMaxRetryCount, ULONG *pulRemainRetryCount,
                                    BOOL *pbDefaultPin);
VEL_EXPORT ULONG VEL_SKF_GenRandom(TokenHandle *hToken, BYTE *pbRandom, ULONG ulRandomLen);
VEL_EXPORT ULONG VEL_SKF_ExportPublicKey(TokenHandle *hToken, BOOL bSignFlag, BYTE *pbBlob, ULONG *pulBlobLen);
VEL_EXPORT ULONG VEL_SKF_ECCSignData(TokenHandle *hToken, BYTE *pbData, ULONG ulDataLen,
                                     ECCSIGNATUREBLOB *pSignature);
VEL_EXPORT ULONG VEL_SKF_ECCVerifyData(TokenHandle *hToken, ECCPUBLICKEYBLOB *pECCPubKeyBlob, BYTE *pbData,
                                       ULONG ulDataLen, ECCSIGNATUREBLOB *pSignature);
VEL_EXPORT ULONG VEL_SKF_ExtECCEncrypt(TokenHandle *hToken, ECCPUBLICKEYBLOB *pECCPubKeyBlob, BYTE *pbPlainText,
                                       ULONG ulPlainTextLen, ECCCIPHERBLOB *pCipherText);
/* Clears bytes 0 to 31 of the blob's XCoordinate and YCoordinate before the call. */
VEL_EXPORT ULONG VEL_SKF_ECCDecrypt(TokenHandle *hToken, ECCCIPHERBLOB *pCipherText, BYTE *pbPlainText,
                                    ULONG *pulPlainTextLen);
/* e = SM3(Z || data) computed by the token library (SKF_DigestInit with a key and an ID). */
VEL_EXPORT ULONG VEL_SKF_ECC_Sign_preprocess(TokenHandle *hToken, BYTE *pucID, ULONG ulIDLen, BYTE *pbData,
                                             ULONG ulDataLen, BYTE *pbDigest, ULONG *pulDigestLen,
                                             ECCPUBLICKEYBLOB *pPubKey);
/* The same over a file's contents; VEL_SKF_ERR_FILE when the file cannot be opened or read. */
VEL_EXPORT ULONG VEL_SKF_ECC_Signfile_preprocess(TokenHandle *hToken, BYTE *pucID, ULONG ulIDLen,
                                                 const char *szFilePath, BYTE *pbDigest, ULONG *pulDigestLen,
                                                 ECCPUBLICKEYBLOB *pPubKey);

#ifdef __cplusplus
}
#endif

#endif /* VELSDK_TOKEN_H */
