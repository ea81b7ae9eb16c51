// The SKF entry points that the SDK looks up by name in a loaded SKF library.
#pragma once

#include "velsdk_token.h"

// The 54 names, in table order. TYPED names carry the standard's signature (skf.h); the few that
// skf.h does not declare are kept as untyped slots: the SDK never calls them.
#define VEL_SKF_TABLE_ENTRIES(TYPED, UNTYPED)                                                            \
  TYPED(SKF_DevAuth) TYPED(SKF_EnumDev) TYPED(SKF_GetDevInfo) TYPED(SKF_ConnectDev)                      \
  TYPED(SKF_DisConnectDev) TYPED(SKF_GetDevState) TYPED(SKF_EnumApplication) TYPED(SKF_OpenApplication)  \
  TYPED(SKF_CloseApplication) TYPED(SKF_GetPINInfo) TYPED(SKF_VerifyPIN) TYPED(SKF_ClearSecureState)      \
  TYPED(SKF_UnblockPIN) TYPED(SKF_ChangePIN) TYPED(SKF_EnumContainer) TYPED(SKF_OpenContainer)           \
  TYPED(SKF_GetContainerType) TYPED(SKF_CloseContainer) TYPED(SKF_CreateContainer)                       \
  TYPED(SKF_DeleteContainer) TYPED(SKF_ImportCertificate) TYPED(SKF_ExportCertificate)                   \
  TYPED(SKF_RSASignData) TYPED(SKF_ECCSignData) UNTYPED(SKF_RSADecrypt) UNTYPED(SKF_RSAEncrypt)          \
  TYPED(SKF_DigestInit) TYPED(SKF_Digest) TYPED(SKF_DigestUpdate) TYPED(SKF_DigestFinal)                 \
  TYPED(SKF_GenRandom) TYPED(SKF_SetSymmKey) TYPED(SKF_EncryptInit) TYPED(SKF_Encrypt)                   \
  TYPED(SKF_EncryptUpdate) TYPED(SKF_EncryptFinal) TYPED(SKF_DecryptInit) TYPED(SKF_Decrypt)             \
  TYPED(SKF_DecryptUpdate) TYPED(SKF_DecryptFinal) TYPED(SKF_RSAVerify) TYPED(SKF_ECCVerify)             \
  TYPED(SKF_ExtRSAPubKeyOperation) TYPED(SKF_GenRSAKeyPair) UNTYPED(SKF_GenRSAKeyPairEx)                 \
  UNTYPED(SKF_ImportExtRSAKeyPair) TYPED(SKF_ExportPublicKey) TYPED(SKF_ExtECCEncrypt)                   \
  TYPED(SKF_GenECCKeyPair) UNTYPED(SKF_ExtRSAEncrypt) TYPED(SKF_ECCDecrypt) TYPED(SKF_ExportCACertificate) \
  TYPED(SKF_ECCMultAdd) TYPED(SKF_ECCModMultAdd)

typedef void(DEVAPI *VelSkfUntypedEntry)(void);

struct SkfTable {
#define VEL_SKF_TYPED_SLOT(name) decltype(&::name) name;
#define VEL_SKF_UNTYPED_SLOT(name) VelSkfUntypedEntry name;
  VEL_SKF_TABLE_ENTRIES(VEL_SKF_TYPED_SLOT, VEL_SKF_UNTYPED_SLOT)
#undef VEL_SKF_TYPED_SLOT
#undef VEL_SKF_UNTYPED_SLOT
  // Not one of the table's entries: releases the digest objects that the preprocessing starts.
  decltype(&::SKF_CloseHandle) SKF_CloseHandle;
};

namespace velsdk {

constexpr int kSkfTableEntries = 54;

// Fills every slot by name from `module`; a name the library does not export stays null.
void fill_skf_table(SkfTable &table, void *module) noexcept;

}  // namespace velsdk
