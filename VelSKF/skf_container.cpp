// The container functions of an application (create, open, close, delete, list, type) and the
// certificates of a container (import in a chain of commands, export in pieces).
#include <cstring>
#include <vector>

#include "cmd_container.h"
#include "cmd_device.h"
#include "device_access.h"
#include "skf.h"
#include "skf_common.h"
#include "skf_handles.h"
#include "skf_lists.h"
#include "status_map.h"

using namespace vel;

namespace {

// Each export piece is at most this long; the whole certificate at most kCertificateLimit.
constexpr std::int32_t kCertificatePiece = 2048;
// 16384 bytes is eight full 2048-byte pieces. The import check below uses the same limit, so any
// certificate that is written can be collected again by the export.
constexpr std::size_t kCertificateLimit = 16384;

// A container name that fits the object's field and the commands: 1 to 127 bytes.
bool ValidContainerName(const char* name) {
  // A missing name fails here, before any length is read.
  if (name == nullptr) return false;
  // Only the first kContainerNameLimit bytes are ever read, so an unterminated or overlong name
  // comes back as the limit itself and fails the upper bound; an empty name gives 0 and fails the
  // lower one.
  const std::size_t length = BoundedLength(name, kContainerNameLimit);
  return length > 0 && length < kContainerNameLimit;
}

// Resolves the handle to its container, application and device through FindContainer, then writes
// the certificate of the given kind. Null data is accepted only with a zero length.
ULONG ImportCertificateOfKind(HCONTAINER hContainer, std::uint8_t kind, const BYTE* pbCert, ULONG ulCertLen) {
  CscApplication* application = nullptr;
  CscDevice* device = nullptr;
  CscContainer* container = FindContainer(hContainer, &application, &device);
  if (container == nullptr) return SAR_INVALIDPARAMERR;
  if (pbCert == nullptr && ulCertLen > 0) return SAR_INVALIDPARAMERR;
  // What could not be read back whole is not written.
  if (ulCertLen > kCertificateLimit) return SAR_INDATALENERR;
  // Only the success of this read matters and the record is discarded: a container the token can
  // no longer find by its name fails with the token's status before any certificate byte is sent.
  ContainerInfo probe{};
  if (ReadContainerInfo(device->transport, application->appId16, container->name, &probe) != kOpDone)
    return LastStatusResult();
  // ulCertLen is at most 16384 here, so the narrowing to int32 keeps its value.
  if (ImportCertificateChain(device->transport, application->appId16, static_cast<std::uint16_t>(container->containerId),
                             kind, pbCert, static_cast<std::int32_t>(ulCertLen)) != kOpDone)
    return LastStatusResult();
  return SAR_OK;
}

// pulCertLen is checked before the handle lookup, so a null length pointer fails without touching
// the token.
ULONG ExportCertificateOfKind(HCONTAINER hContainer, std::uint8_t kind, BYTE* pbCert, ULONG* pulCertLen) {
  if (pulCertLen == nullptr) return SAR_INVALIDPARAMERR;
  CscApplication* application = nullptr;
  CscDevice* device = nullptr;
  CscContainer* container = FindContainer(hContainer, &application, &device);
  if (container == nullptr) return SAR_INVALIDPARAMERR;
  SetCursor(device->transport, 0);  // its result does not matter
  std::vector<std::uint8_t> certificate;
  // The lambda forwards the first-piece flag from CollectPieces to the token command. The error
  // passed after the limit differs per caller: SAR_FAIL here, SAR_BUFFER_TOO_SMALL for the
  // container list.
  const ULONG result = CollectPieces(
      [&](bool first, std::uint8_t* piece, std::int32_t* length) {
        return ExportCertificatePiece(device->transport, first, application->appId16,
                                      static_cast<std::uint16_t>(container->containerId), kind, piece, length);
      },
      kCertificatePiece, kCertificateLimit, SAR_FAIL, &certificate);
  if (result != SAR_OK) return result;
  // Reached only when every piece was collected, so a failed collection leaves the caller's buffer
  // untouched.
  return CopyOut(certificate, pbCert, pulCertLen);
}

}  // namespace

extern "C" {

// Creating needs a verified PIN on the application. When the create succeeds but the open fails,
// the container exists on the token and no handle is returned.
ULONG DEVAPI SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (hApplication == nullptr || !ValidContainerName(szContainerName) || phContainer == nullptr)
      return SAR_INVALIDPARAMERR;
    CscDevice* device = nullptr;
    CscApplication* application = FindApplication(hApplication, &device);
    if (application == nullptr) return SAR_INVALIDPARAMERR;
    if (application->pinVerified == 0) return SAR_USER_NOT_LOGGED_IN;
    std::uint16_t created_id = 0;  // the open command's id is the one kept
    if (CreateContainerByName(device->transport, application->appId16, szContainerName, &created_id) != kOpDone)
      return LastStatusResult();
    std::uint16_t container_id = 0;
    if (OpenContainerByName(device->transport, application->appId16, szContainerName, &container_id) != kOpDone)
      return LastStatusResult();
    *phContainer = NewContainer(*application, container_id, szContainerName);
    return SAR_OK;
  });
}

// Unlike create and delete, opening needs no verified PIN.
ULONG DEVAPI SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (hApplication == nullptr || !ValidContainerName(szContainerName) || phContainer == nullptr)
      return SAR_INVALIDPARAMERR;
    CscDevice* device = nullptr;
    CscApplication* application = FindApplication(hApplication, &device);
    if (application == nullptr) return SAR_INVALIDPARAMERR;
    std::uint16_t container_id = 0;
    if (OpenContainerByName(device->transport, application->appId16, szContainerName, &container_id) != kOpDone)
      return LastStatusResult();
    *phContainer = NewContainer(*application, container_id, szContainerName);
    return SAR_OK;
  });
}

// The handle is released only after the token accepts the close. On a token failure it stays valid
// and the close can be tried again.
ULONG DEVAPI SKF_CloseContainer(HCONTAINER hContainer) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    CscApplication* application = nullptr;
    CscDevice* device = nullptr;
    CscContainer* container = FindContainer(hContainer, &application, &device);
    if (container == nullptr) return SAR_INVALIDPARAMERR;
    // The session keeps the id from the open command; the token is addressed by that id, while
    // other calls use the name.
    if (CloseContainerById(device->transport, application->appId16,
                           static_cast<std::uint16_t>(container->containerId)) != kOpDone)
      return LastStatusResult();
    ReleaseContainer(*application, container);
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (hApplication == nullptr || !ValidContainerName(szContainerName)) return SAR_INVALIDPARAMERR;
    CscDevice* device = nullptr;
    CscApplication* application = FindApplication(hApplication, &device);
    if (application == nullptr) return SAR_INVALIDPARAMERR;
    if (application->pinVerified == 0) return SAR_USER_NOT_LOGGED_IN;
    if (DeleteContainerByName(device->transport, application->appId16, szContainerName) != kOpDone)
      return LastStatusResult();
    // Runs only after the token deleted the container, and drops every handle of this application
    // opened under that name, not just one.
    ReleaseContainersByName(*application, szContainerName);
    return SAR_OK;
  });
}

// The list comes from the token in pieces of kRespBufSize, up to kNameListLimit bytes, and is
// copied out only once complete.
ULONG DEVAPI SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (hApplication == nullptr || pulSize == nullptr) return SAR_INVALIDPARAMERR;
    CscDevice* device = nullptr;
    CscApplication* application = FindApplication(hApplication, &device);
    if (application == nullptr) return SAR_INVALIDPARAMERR;
    std::vector<std::uint8_t> list;
    const ULONG result = CollectPieces(
        [&](bool, std::uint8_t* piece, std::int32_t* length) {
          return ListContainersPiece(device->transport, application->appId16, piece, length);
        },
        kRespBufSize, kNameListLimit, SAR_BUFFER_TOO_SMALL, &list);
    if (result != SAR_OK) return result;
    return CopyOut(list, szContainerName, pulSize);
  });
}

ULONG DEVAPI SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (pulContainerType == nullptr) return SAR_INVALIDPARAMERR;
    CscApplication* application = nullptr;
    CscDevice* device = nullptr;
    CscContainer* container = FindContainer(hContainer, &application, &device);
    if (container == nullptr) return SAR_INVALIDPARAMERR;
    ContainerInfo info{};
    // The type is read by the container's name rather than by the id kept in the handle.
    if (ReadContainerInfo(device->transport, application->appId16, container->name, &info) != kOpDone)
      return LastStatusResult();
    *pulContainerType = info.type;
    return SAR_OK;
  });
}

ULONG DEVAPI SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG ulCertLen) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    // Only the low byte of bSignFlag becomes the kind: TRUE (1) gives kind 1, and 0x101 also gives
    // 1, while 0x100 gives 0.
    return ImportCertificateOfKind(hContainer, static_cast<std::uint8_t>(bSignFlag & 0xFF), pbCert, ulCertLen);
  });
}

ULONG DEVAPI SKF_ImportCACertificate(HCONTAINER hContainer, BYTE* pbCert, ULONG ulCertLen) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    // The CA kind is a fixed constant, so the CA certificate is stored apart from the kinds that
    // bSignFlag selects.
    return ImportCertificateOfKind(hContainer, kCertCa, pbCert, ulCertLen);
  });
}

ULONG DEVAPI SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG* pulCertLen) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    // Masked the same way as the import, so a flag value reads back the certificate that it wrote.
    return ExportCertificateOfKind(hContainer, static_cast<std::uint8_t>(bSignFlag & 0xFF), pbCert, pulCertLen);
  });
}

ULONG DEVAPI SKF_ExportCACertificate(HCONTAINER hContainer, BYTE* pbCert, ULONG* pulCertLen) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    // Shares the export path, so the CA certificate obeys the same 16384-byte limit and piece
    // size.
    return ExportCertificateOfKind(hContainer, kCertCa, pbCert, pulCertLen);
  });
}

}  // extern "C"
