// A stand-in SKF library for the binding's tests: one token with one application and container
// whose names, open-step results and keys the test sets through standin_control(). Its crypto is
// the SDK's software crypto (the real token library is tested against the software token
// elsewhere). Built twice: whole, and without some entry points (STANDIN_PARTIAL).
#include <cstring>
#include <string>

#include "standin_control.h"
#include "velsdk_crypto.h"

#if defined(_WIN32)
// Exports each entry point with C linkage and default visibility, so a loader can find it by its
// plain SKF name.
#define STANDIN_EXPORT extern "C" __declspec(dllexport)
#else
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// The one control block shared with the tests through standin_control(): every entry point reads
// its forced results and keys here and writes back counters, names and the last handle.
standin::Control g_control;

// The handles given out are the addresses of these.
char g_device, g_application, g_container, g_digest;

// State of the single hash object: DigestInit sets the ID and raw key and empties `data`,
// DigestUpdate appends, SKF_Digest replaces, and finish_digest hashes all of it at once; a new
// DigestInit discards any earlier state.
struct Digest {
  std::string id;
  unsigned char key[64];
  std::string data;
} g_digest_state;

// Follows the two-call size protocol: a null buffer gets the needed size with SAR_OK, a short one
// gets the size with SAR_BUFFER_TOO_SMALL. For example, the list "TOKEN0001", "TOKEN0002" is 10 +
// 10 + 1 = 21 bytes, so a caller offering 10 gets 21 back and must call again.
ULONG enumerate(const char *list, ULONG list_size, LPSTR out, ULONG *size) {
  if (!size) return SAR_INVALIDPARAMERR;
  if (!out) {
    *size = list_size;
    return SAR_OK;
  }
  if (*size < list_size) {
    *size = list_size;
    return SAR_BUFFER_TOO_SMALL;
  }
  std::memcpy(out, list, list_size);
  *size = list_size;
  return SAR_OK;
}

// Copies at most kListCapacity - 1 characters and always terminates, so an overlong name is cut
// rather than overrunning the control's fixed arrays.
void copy_name(char *to, const char *from) {
  std::strncpy(to, from, standin::kListCapacity - 1);
  to[standin::kListCapacity - 1] = 0;
}

// Records every handle received, wrong ones too, and accepts it only if it is the address this
// library handed out.
ULONG seen(const void *handle, const void *expected) {
  g_control.last_handle = handle;
  return handle == expected ? SAR_OK : SAR_INVALIDHANDLEERR;
}

}  // namespace

// Tests fetch this through library_symbol from the same loaded module the SDK uses, so both see
// the same g_control.
STANDIN_EXPORT standin::Control *standin_control() { return &g_control; }

// The forced result comes first; with enum_dev_writes off the call answers SAR_OK while leaving
// both the buffer and *pulSize untouched.
STANDIN_EXPORT ULONG DEVAPI SKF_EnumDev(BOOL, LPSTR szNameList, ULONG *pulSize) {
  if (g_control.enum_dev_result != SAR_OK) return g_control.enum_dev_result;
  if (!g_control.enum_dev_writes) return SAR_OK;
  return enumerate(g_control.devices, g_control.devices_size, szNameList, pulSize);
}

// Argument checks precede the forced result, and an empty name is rejected; on success the name is
// recorded and the live-connection count rises.
STANDIN_EXPORT ULONG DEVAPI SKF_ConnectDev(LPSTR szName, DEVHANDLE *phDev) {
  if (!szName || !phDev || !*szName) return SAR_INVALIDPARAMERR;
  if (g_control.connect_result != SAR_OK) return g_control.connect_result;
  copy_name(g_control.connected_name, szName);
  ++g_control.connected;
  *phDev = &g_device;
  return SAR_OK;
}

// close_calls counts every attempt, including ones with a wrong handle; only a matching handle
// lowers the connected count.
STANDIN_EXPORT ULONG DEVAPI SKF_DisConnectDev(DEVHANDLE hDev) {
  ++g_control.close_calls;
  if (seen(hDev, &g_device) != SAR_OK) return SAR_INVALIDHANDLEERR;
  --g_control.connected;
  return SAR_OK;
}

// The handle is checked before the forced result, so a wrong handle gives SAR_INVALIDHANDLEERR
// even when a failure is forced.
STANDIN_EXPORT ULONG DEVAPI SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG *pulSize) {
  if (seen(hDev, &g_device) != SAR_OK) return SAR_INVALIDHANDLEERR;
  if (g_control.enum_app_result != SAR_OK) return g_control.enum_app_result;
  return enumerate(g_control.applications, g_control.applications_size, szAppName, pulSize);
}

// Same order as the other open steps: handle, then arguments, then any forced result.
STANDIN_EXPORT ULONG DEVAPI SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION *phApplication) {
  if (seen(hDev, &g_device) != SAR_OK) return SAR_INVALIDHANDLEERR;
  if (!szAppName || !phApplication || !*szAppName) return SAR_INVALIDPARAMERR;
  if (g_control.open_app_result != SAR_OK) return g_control.open_app_result;
  copy_name(g_control.application_name, szAppName);
  ++g_control.open_applications;
  *phApplication = &g_application;
  return SAR_OK;
}

// Closing the application clears pin_verified, so signing and decryption answer
// SAR_USER_NOT_LOGGED_IN until the PIN is verified again.
STANDIN_EXPORT ULONG DEVAPI SKF_CloseApplication(HAPPLICATION hApplication) {
  ++g_control.close_calls;
  if (seen(hApplication, &g_application) != SAR_OK) return SAR_INVALIDHANDLEERR;
  --g_control.open_applications;
  g_control.pin_verified = false;
  return SAR_OK;
}

STANDIN_EXPORT ULONG DEVAPI SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG *pulSize) {
  if (seen(hApplication, &g_application) != SAR_OK) return SAR_INVALIDHANDLEERR;
  if (g_control.enum_con_result != SAR_OK) return g_control.enum_con_result;
  return enumerate(g_control.containers, g_control.containers_size, szContainerName, pulSize);
}

#ifndef STANDIN_PARTIAL
// Left out when STANDIN_PARTIAL is defined, so that build exports neither this nor
// SKF_ECCSignData.
STANDIN_EXPORT ULONG DEVAPI SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                              HCONTAINER *phContainer) {
  if (seen(hApplication, &g_application) != SAR_OK) return SAR_INVALIDHANDLEERR;
  if (!szContainerName || !phContainer || !*szContainerName) return SAR_INVALIDPARAMERR;
  if (g_control.open_con_result != SAR_OK) return g_control.open_con_result;
  copy_name(g_control.container_name, szContainerName);
  ++g_control.open_containers;
  *phContainer = &g_container;
  return SAR_OK;
}
#endif

// Unlike closing the application, this leaves pin_verified as it is.
STANDIN_EXPORT ULONG DEVAPI SKF_CloseContainer(HCONTAINER hContainer) {
  ++g_control.close_calls;
  if (seen(hContainer, &g_container) != SAR_OK) return SAR_INVALIDHANDLEERR;
  --g_control.open_containers;
  return SAR_OK;
}

// The PIN type is recorded before the argument checks. A wrong PIN lowers retries_left but never
// below zero, so from 10 the caller sees 9; a right PIN sets pin_verified and leaves the retry
// count and *pulRetryCount untouched.
STANDIN_EXPORT ULONG DEVAPI SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN,
                                          ULONG *pulRetryCount) {
  if (seen(hApplication, &g_application) != SAR_OK) return SAR_INVALIDHANDLEERR;
  g_control.last_pin_type = ulPINType;
  if (!szPIN || !pulRetryCount) return SAR_INVALIDPARAMERR;
  if (std::strcmp(szPIN, g_control.user_pin) != 0) {
    if (g_control.retries_left) --g_control.retries_left;
    *pulRetryCount = g_control.retries_left;
    return SAR_PIN_INCORRECT;
  }
  g_control.pin_verified = true;
  return SAR_OK;
}

// A wrong old PIN reports retries_left without lowering it; a right one stores the new PIN, at
// most 63 characters, and leaves pin_verified unchanged.
STANDIN_EXPORT ULONG DEVAPI SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin,
                                          LPSTR szNewPin, ULONG *pulRetryCount) {
  if (seen(hApplication, &g_application) != SAR_OK) return SAR_INVALIDHANDLEERR;
  g_control.last_pin_type = ulPINType;
  if (!szOldPin || !szNewPin || !pulRetryCount) return SAR_INVALIDPARAMERR;
  if (std::strcmp(szOldPin, g_control.user_pin) != 0) {
    *pulRetryCount = g_control.retries_left;
    return SAR_PIN_INCORRECT;
  }
  std::strncpy(g_control.user_pin, szNewPin, sizeof g_control.user_pin - 1);
  return SAR_OK;
}

// Reports a fixed maximum of 10, the PIN as default, and retries_left as the remaining count.
STANDIN_EXPORT ULONG DEVAPI SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG *pulMaxRetryCount,
                                           ULONG *pulRemainRetryCount, BOOL *pbDefaultPin) {
  if (seen(hApplication, &g_application) != SAR_OK) return SAR_INVALIDHANDLEERR;
  g_control.last_pin_type = ulPINType;
  *pulMaxRetryCount = 10;
  *pulRemainRetryCount = g_control.retries_left;
  *pbDefaultPin = TRUE;
  return SAR_OK;
}

// The crypto library signals success with 1, which maps to SAR_OK; anything else is
// SAR_GENRANDERR.
STANDIN_EXPORT ULONG DEVAPI SKF_GenRandom(DEVHANDLE hDev, BYTE *pbRandom, ULONG ulRandomLen) {
  if (seen(hDev, &g_device) != SAR_OK) return SAR_INVALIDHANDLEERR;
  return VEL_GMSSL_GenRandom(pbRandom, ulRandomLen) == 1 ? SAR_OK : SAR_GENRANDERR;
}

// Same size protocol as the enumerations; with room, bSignFlag picks the signing or the encryption
// public key, converted to a blob by the SDK and copied out.
STANDIN_EXPORT ULONG DEVAPI SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbBlob,
                                                ULONG *pulBlobLen) {
  if (seen(hContainer, &g_container) != SAR_OK) return SAR_INVALIDHANDLEERR;
  if (!pulBlobLen) return SAR_INVALIDPARAMERR;
  if (!pbBlob || *pulBlobLen < sizeof(ECCPUBLICKEYBLOB)) {
    *pulBlobLen = sizeof(ECCPUBLICKEYBLOB);
    return pbBlob ? SAR_BUFFER_TOO_SMALL : SAR_OK;
  }
  ECCPUBLICKEYBLOB *blob = nullptr;
  VEL_SM2_PubKey2ECCPUBLICKEYBLOB(bSignFlag ? g_control.sign_public : g_control.enc_public, &blob);
  std::memcpy(pbBlob, blob, sizeof *blob);
  VEL_GMSSL_Free(blob);
  *pulBlobLen = sizeof(ECCPUBLICKEYBLOB);
  return SAR_OK;
}

#ifndef STANDIN_PARTIAL
// The forced sign_result is checked before login, so a test can refuse a signature even after a
// correct PIN. Only 32-byte input is signed; the DER signature from software SM2 with sign_private
// is converted to a blob, and any conversion failure gives SAR_FAIL.
STANDIN_EXPORT ULONG DEVAPI SKF_ECCSignData(HCONTAINER hContainer, BYTE *pbData, ULONG ulDataLen,
                                            ECCSIGNATUREBLOB *pSignature) {
  if (seen(hContainer, &g_container) != SAR_OK) return SAR_INVALIDHANDLEERR;
  if (g_control.sign_result != SAR_OK) return g_control.sign_result;
  if (!g_control.pin_verified) return SAR_USER_NOT_LOGGED_IN;
  if (!pbData || ulDataLen != 32 || !pSignature) return SAR_INVALIDPARAMERR;
  unsigned char *der = nullptr;
  uint32_t der_len = 0;
  if (VEL_GMSSL_SM2Sign(g_control.sign_private, pbData, ulDataLen, &der, &der_len) != 0) return SAR_FAIL;
  ECCSIGNATUREBLOB *blob = nullptr;
  const int rc = VEL_GMSSL_d2i_ECCSIGNATUREBLOB(&blob, der, der_len);
  VEL_GMSSL_Free(der);
  if (rc != 0) return SAR_FAIL;
  std::memcpy(pSignature, blob, sizeof *blob);
  VEL_GMSSL_Free(blob);
  return SAR_OK;
}
#endif

// Needs no container or login: the key blob becomes a raw key (SAR_INVALIDPARAMERR if that fails),
// the signature blob becomes DER, and failure of either that conversion or the verification is
// SAR_FAIL.
STANDIN_EXPORT ULONG DEVAPI SKF_ECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB *pECCPubKeyBlob, BYTE *pbData,
                                          ULONG ulDataLen, ECCSIGNATUREBLOB *pSignature) {
  if (seen(hDev, &g_device) != SAR_OK) return SAR_INVALIDHANDLEERR;
  unsigned char *pub = nullptr, *der = nullptr;
  uint32_t der_len = 0;
  if (VEL_SM2_ECCPUBLICKEYBLOB2PubKey(pECCPubKeyBlob, &pub) != 0) return SAR_INVALIDPARAMERR;
  ULONG rc = SAR_FAIL;
  if (VEL_GMSSL_i2d_ECCSIGNATUREBLOB(pSignature, &der, &der_len) == 0)
    rc = VEL_GMSSL_SM2Verify(pub, pbData, static_cast<int32_t>(ulDataLen), der, der_len) == 0 ? SAR_OK : SAR_FAIL;
  VEL_GMSSL_Free(pub);
  VEL_GMSSL_Free(der);
  return rc;
}

// Encrypts to whatever public key is passed; the DER ciphertext is built in a 512-byte buffer,
// then converted to a cipher blob and copied out with that blob's own length.
STANDIN_EXPORT ULONG DEVAPI SKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB *pECCPubKeyBlob, BYTE *pbPlainText,
                                              ULONG ulPlainTextLen, ECCCIPHERBLOB *pCipherText) {
  if (seen(hDev, &g_device) != SAR_OK) return SAR_INVALIDHANDLEERR;
  unsigned char *pub = nullptr;
  if (VEL_SM2_ECCPUBLICKEYBLOB2PubKey(pECCPubKeyBlob, &pub) != 0) return SAR_INVALIDPARAMERR;
  unsigned char der[512];
  uint32_t der_len = sizeof der;
  const int rc = VEL_GMSSL_SM2Encrypt(pub, pbPlainText, ulPlainTextLen, der, &der_len);
  VEL_GMSSL_Free(pub);
  if (rc != 0) return SAR_FAIL;
  ECCCIPHERBLOB *blob = nullptr;
  uint32_t blob_len = 0;
  if (VEL_GMSSL_d2i_ECCCIPHERBLOB(&blob, &blob_len, der, static_cast<int32_t>(der_len)) != 0) return SAR_FAIL;
  std::memcpy(pCipherText, blob, blob_len);
  VEL_GMSSL_Free(blob);
  return SAR_OK;
}

// Login is checked before the arguments; *pulPlainTextLen is the capacity on entry and becomes the
// plaintext length only on success.
STANDIN_EXPORT ULONG DEVAPI SKF_ECCDecrypt(HCONTAINER hContainer, ECCCIPHERBLOB *pCipherText, BYTE *pbPlainText,
                                           ULONG *pulPlainTextLen) {
  if (seen(hContainer, &g_container) != SAR_OK) return SAR_INVALIDHANDLEERR;
  if (!g_control.pin_verified) return SAR_USER_NOT_LOGGED_IN;
  if (!pCipherText || !pbPlainText || !pulPlainTextLen) return SAR_INVALIDPARAMERR;
  // Like the token library: the 32-byte values must be right-aligned with zeros before them.
  for (int i = 0; i < 32; ++i)
    if (pCipherText->XCoordinate[i] || pCipherText->YCoordinate[i]) return SAR_INDATAERR;
  unsigned char *der = nullptr;
  uint32_t der_len = 0;
  if (VEL_GMSSL_i2d_ECCCIPHERBLOB(pCipherText, &der, &der_len) != 0) return SAR_INDATAERR;
  uint32_t out_len = *pulPlainTextLen;
  const int rc = VEL_GMSSL_SM2Decrypt(g_control.enc_private, der, der_len, pbPlainText, &out_len);
  VEL_GMSSL_Free(der);
  if (rc != 0) return SAR_FAIL;
  *pulPlainTextLen = out_len;
  return SAR_OK;
}

// Accepts only SGD_SM3 with a key, ID and output handle; stores the ID and the low 32 bytes of
// each 64-byte coordinate as the raw key, restarts the update count and counts one more open
// digest.
STANDIN_EXPORT ULONG DEVAPI SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB *pPubKey, BYTE *pucID,
                                           ULONG ulIDLen, HANDLE *phHash) {
  if (seen(hDev, &g_device) != SAR_OK) return SAR_INVALIDHANDLEERR;
  if (ulAlgID != SGD_SM3 || !pPubKey || !pucID || !phHash) return SAR_INVALIDPARAMERR;
  g_digest_state.id.assign(reinterpret_cast<const char *>(pucID), ulIDLen);
  std::memcpy(g_digest_state.key, pPubKey->XCoordinate + 32, 32);
  std::memcpy(g_digest_state.key + 32, pPubKey->YCoordinate + 32, 32);
  g_digest_state.data.clear();
  g_control.digest_updates = 0;
  ++g_control.open_digests;
  *phHash = &g_digest;
  return SAR_OK;
}

namespace {

// Uses the same size query as the other outputs; with a 32-byte buffer it runs the SDK's SM2 sign
// preprocessing over the stored ID, data and key, and any failure there becomes SAR_HASHERR.
ULONG finish_digest(BYTE *out, ULONG *out_len) {
  if (!out_len) return SAR_INVALIDPARAMERR;
  if (!out || *out_len < 32) {
    *out_len = 32;
    return out ? SAR_BUFFER_TOO_SMALL : SAR_OK;
  }
  uint32_t len = 32;
  if (VEL_GMSSL_SM2_Sign_preprocess(reinterpret_cast<const unsigned char *>(g_digest_state.id.data()),
                                    static_cast<uint32_t>(g_digest_state.id.size()),
                                    reinterpret_cast<const unsigned char *>(g_digest_state.data.data()),
                                    static_cast<uint32_t>(g_digest_state.data.size()), out, &len,
                                    g_digest_state.key) != 0)
    return SAR_HASHERR;
  *out_len = 32;
  return SAR_OK;
}

}  // namespace

// One-shot hashing replaces the accumulated data instead of appending and is not counted as an
// update.
STANDIN_EXPORT ULONG DEVAPI SKF_Digest(HANDLE hHash, BYTE *pbData, ULONG ulDataLen, BYTE *pbHashData,
                                       ULONG *pulHashLen) {
  if (seen(hHash, &g_digest) != SAR_OK) return SAR_INVALIDHANDLEERR;
  g_digest_state.data.assign(reinterpret_cast<const char *>(pbData), ulDataLen);
  return finish_digest(pbHashData, pulHashLen);
}

// Sizes are recorded only for the first 16 updates while the count keeps going, so after 20
// updates digest_updates reads 20 but only 16 sizes are kept.
STANDIN_EXPORT ULONG DEVAPI SKF_DigestUpdate(HANDLE hHash, BYTE *pbData, ULONG ulDataLen) {
  if (seen(hHash, &g_digest) != SAR_OK) return SAR_INVALIDHANDLEERR;
  if (g_control.digest_updates < 16) g_control.digest_update_sizes[g_control.digest_updates] = ulDataLen;
  ++g_control.digest_updates;
  g_digest_state.data.append(reinterpret_cast<const char *>(pbData), ulDataLen);
  return SAR_OK;
}

// The data is not cleared here, so a second final call over the same handle gives the same hash.
STANDIN_EXPORT ULONG DEVAPI SKF_DigestFinal(HANDLE hHash, BYTE *pHashData, ULONG *pulHashLen) {
  if (seen(hHash, &g_digest) != SAR_OK) return SAR_INVALIDHANDLEERR;
  return finish_digest(pHashData, pulHashLen);
}

// Only the digest handle can be closed; this does not go through seen(), so last_handle keeps its
// previous value.
STANDIN_EXPORT ULONG DEVAPI SKF_CloseHandle(HANDLE hHandle) {
  if (hHandle != &g_digest) return SAR_INVALIDHANDLEERR;
  --g_control.open_digests;
  return SAR_OK;
}
