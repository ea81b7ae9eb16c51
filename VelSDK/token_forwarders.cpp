// The VEL_SKF_* operations on an open token: each passes its arguments to one SKF function with the
// device, application or container of the handle, and returns that function's result unchanged.
#include <cstdio>
#include <cstring>

#include "skf_table.h"
#include "velsdk_token.h"

namespace {

// Calls `call(entry, handle)` when the handle is there and the library has the entry point.
template <class Entry, class Call>
ULONG forward(TokenHandle *handle, Entry SkfTable::*slot, Call call) {
  // A null handle, or one without a table, gives VEL_SKF_ERR_HANDLE before any slot is read.
  if (!handle || !handle->table) return VEL_SKF_ERR_HANDLE;
  const Entry entry = handle->table->*slot;
  // A library lacking this entry point gives VEL_SKF_ERR_ENTRY_POINT, and the SKF function is
  // never called.
  if (!entry) return VEL_SKF_ERR_ENTRY_POINT;
  // The lambda picks which of hDev, hApplication or hContainer the SKF function receives.
  return call(entry, *handle);
}

// Starts the token's SM2 preprocessing digest (SM3 with the signer's key and ID), runs `feed` on
// it, and releases the digest object afterwards.
template <class Feed>
ULONG with_preprocess_digest(TokenHandle *handle, BYTE *id, ULONG id_len, ECCPUBLICKEYBLOB *key, Feed feed) {
  return forward(handle, &SkfTable::SKF_DigestInit, [&](auto digest_init, TokenHandle &h) {
    HANDLE hash = nullptr;
    // The key and ID go into SKF_DigestInit so that the token itself adds the SM2 preprocessing. A
    // failing init returns its code with no digest handle to close.
    ULONG rc = digest_init(h.hDev, SGD_SM3, key, id, id_len, &hash);
    if (rc != SAR_OK) return rc;
    // The result is held so that the digest handle is released before returning, whatever feed
    // returned.
    rc = feed(*h.table, hash);
    // Skipped when init left the handle null or the library lacks SKF_CloseHandle.
    if (hash && h.table->SKF_CloseHandle) h.table->SKF_CloseHandle(hash);
    return rc;
  });
}

// Read size for the file preprocessing; each piece becomes one SKF_DigestUpdate call.
constexpr std::size_t kFilePiece = 4096;

}  // namespace

extern "C" VEL_EXPORT ULONG VEL_SKF_VerifyPIN(TokenHandle *hToken, const char *szPIN, ULONG *pulRetryCount) {
  return forward(hToken, &SkfTable::SKF_VerifyPIN, [&](auto f, TokenHandle &h) {
    // The cast only matches the non-const LPSTR parameter of the SKF prototype.
    return f(h.hApplication, USER_TYPE, const_cast<LPSTR>(szPIN), pulRetryCount);
  });
}

extern "C" VEL_EXPORT ULONG VEL_SKF_ChangePIN(TokenHandle *hToken, const char *szOldPin, const char *szNewPin,
                                              ULONG *pulRetryCount) {
  return forward(hToken, &SkfTable::SKF_ChangePIN, [&](auto f, TokenHandle &h) {
    return f(h.hApplication, USER_TYPE, const_cast<LPSTR>(szOldPin), const_cast<LPSTR>(szNewPin), pulRetryCount);
  });
}

extern "C" VEL_EXPORT ULONG VEL_SKF_GetPINInfo(TokenHandle *hToken, ULONG *pulMaxRetryCount,
                                               ULONG *pulRemainRetryCount, BOOL *pbDefaultPin) {
  return forward(hToken, &SkfTable::SKF_GetPINInfo, [&](auto f, TokenHandle &h) {
    return f(h.hApplication, USER_TYPE, pulMaxRetryCount, pulRemainRetryCount, pbDefaultPin);
  });
}

extern "C" VEL_EXPORT ULONG VEL_SKF_GenRandom(TokenHandle *hToken, BYTE *pbRandom, ULONG ulRandomLen) {
  // Uses the device handle, not the application or container.
  return forward(hToken, &SkfTable::SKF_GenRandom,
                 [&](auto f, TokenHandle &h) { return f(h.hDev, pbRandom, ulRandomLen); });
}

extern "C" VEL_EXPORT ULONG VEL_SKF_ExportPublicKey(TokenHandle *hToken, BOOL bSignFlag, BYTE *pbBlob,
                                                    ULONG *pulBlobLen) {
  // bSignFlag is passed unchanged with the container handle, and pulBlobLen goes through as given.
  return forward(hToken, &SkfTable::SKF_ExportPublicKey,
                 [&](auto f, TokenHandle &h) { return f(h.hContainer, bSignFlag, pbBlob, pulBlobLen); });
}

extern "C" VEL_EXPORT ULONG VEL_SKF_ECCSignData(TokenHandle *hToken, BYTE *pbData, ULONG ulDataLen,
                                                ECCSIGNATUREBLOB *pSignature) {
  // The data is signed as given with the container's key; the envelope writer passes its 32-byte
  // SM3 digest here.
  return forward(hToken, &SkfTable::SKF_ECCSignData,
                 [&](auto f, TokenHandle &h) { return f(h.hContainer, pbData, ulDataLen, pSignature); });
}

extern "C" VEL_EXPORT ULONG VEL_SKF_ECCVerifyData(TokenHandle *hToken, ECCPUBLICKEYBLOB *pECCPubKeyBlob,
                                                  BYTE *pbData, ULONG ulDataLen, ECCSIGNATUREBLOB *pSignature) {
  // Verification runs at device level against the caller's public key blob; the container plays no
  // part.
  return forward(hToken, &SkfTable::SKF_ECCVerify, [&](auto f, TokenHandle &h) {
    return f(h.hDev, pECCPubKeyBlob, pbData, ulDataLen, pSignature);
  });
}

extern "C" VEL_EXPORT ULONG VEL_SKF_ExtECCEncrypt(TokenHandle *hToken, ECCPUBLICKEYBLOB *pECCPubKeyBlob,
                                                  BYTE *pbPlainText, ULONG ulPlainTextLen,
                                                  ECCCIPHERBLOB *pCipherText) {
  return forward(hToken, &SkfTable::SKF_ExtECCEncrypt, [&](auto f, TokenHandle &h) {
    // Encrypts to an external public key through the device handle.
    return f(h.hDev, pECCPubKeyBlob, pbPlainText, ulPlainTextLen, pCipherText);
  });
}

extern "C" VEL_EXPORT ULONG VEL_SKF_ECCDecrypt(TokenHandle *hToken, ECCCIPHERBLOB *pCipherText, BYTE *pbPlainText,
                                               ULONG *pulPlainTextLen) {
  return forward(hToken, &SkfTable::SKF_ECCDecrypt, [&](auto f, TokenHandle &h) {
    // The token library takes the 32-byte coordinates right-aligned with zeros before them; blobs
    // from other software may carry bytes there.
    if (pCipherText) {
      // These writes go into the caller's blob, so the caller sees the cleared bytes after the
      // call. A null blob is forwarded as null.
      std::memset(pCipherText->XCoordinate, 0, 32);
      std::memset(pCipherText->YCoordinate, 0, 32);
    }
    return f(h.hContainer, pCipherText, pbPlainText, pulPlainTextLen);
  });
}

extern "C" VEL_EXPORT ULONG VEL_SKF_ECC_Sign_preprocess(TokenHandle *hToken, BYTE *pucID, ULONG ulIDLen,
                                                        BYTE *pbData, ULONG ulDataLen, BYTE *pbDigest,
                                                        ULONG *pulDigestLen, ECCPUBLICKEYBLOB *pPubKey) {
  return with_preprocess_digest(hToken, pucID, ulIDLen, pPubKey, [&](const SkfTable &t, HANDLE hash) {
    // Checked inside feed because forward only checked SKF_DigestInit. A missing SKF_Digest still
    // gets the started digest handle closed.
    if (!t.SKF_Digest) return ULONG{VEL_SKF_ERR_ENTRY_POINT};
    // A one-shot digest over the whole buffer, which also ends the operation.
    return t.SKF_Digest(hash, pbData, ulDataLen, pbDigest, pulDigestLen);
  });
}

extern "C" VEL_EXPORT ULONG VEL_SKF_ECC_Signfile_preprocess(TokenHandle *hToken, BYTE *pucID, ULONG ulIDLen,
                                                            const char *szFilePath, BYTE *pbDigest,
                                                            ULONG *pulDigestLen, ECCPUBLICKEYBLOB *pPubKey) {
  // The file is opened before the token is touched, so a missing file gives VEL_SKF_ERR_FILE even
  // with a null handle.
  if (!szFilePath) return VEL_SKF_ERR_FILE;
  std::FILE *file = std::fopen(szFilePath, "rb");
  if (!file) return VEL_SKF_ERR_FILE;
  const ULONG rc = with_preprocess_digest(hToken, pucID, ulIDLen, pPubKey, [&](const SkfTable &t, HANDLE hash) {
    if (!t.SKF_DigestUpdate || !t.SKF_DigestFinal) return ULONG{VEL_SKF_ERR_ENTRY_POINT};
    BYTE piece[kFilePiece];
    std::size_t got;
    // fread returns 0 at end of file or on error, which ends the loop. A failing update returns
    // its code at once, and with_preprocess_digest still closes the handle.
    while ((got = std::fread(piece, 1, sizeof piece, file)) > 0) {
      const ULONG update = t.SKF_DigestUpdate(hash, piece, static_cast<ULONG>(got));
      if (update != SAR_OK) return update;
    }
    // A read error part-way would otherwise give the digest of a prefix of the file.
    if (std::ferror(file)) return ULONG{VEL_SKF_ERR_FILE};
    // Reached only after the whole file was fed. For example, a 10000-byte file gives updates of
    // 4096, 4096 and 1808 bytes first.
    return t.SKF_DigestFinal(hash, pbDigest, pulDigestLen);
  });
  // Closed on every path after the open, including handle, entry-point and digest errors.
  std::fclose(file);
  return rc;
}
