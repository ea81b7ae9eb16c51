// Container and certificate commands of an application: create, open, close, list, delete and
// describe containers; import certificates (a chain of commands) and export them in pieces.
// Builders return a new Capdu the caller owns; helpers return 0 (done), 1 (exchange failed), 2
// (other status word) or 3 (the answer is shorter than needed or longer than the room given;
// nothing is copied then).
#ifndef VEL_SKF_CMD_CONTAINER_H
#define VEL_SKF_CMD_CONTAINER_H

#include <cstdint>

#include "capdu.h"
#include "device_base.h"

namespace vel {

constexpr std::int32_t kContainerIdAnswerSize = 2;
constexpr std::int32_t kContainerInfoAnswerSize = 11;
constexpr std::int32_t kCertificateHeaderSize = 4;  // dropped from the first export piece
constexpr std::size_t kContainerNameLimit = 128;    // container names are shorter than this

// Certificate kinds on the wire.
constexpr std::uint8_t kCertEncryption = 0;
constexpr std::uint8_t kCertSignature = 1;
constexpr std::uint8_t kCertCa = 2;

namespace cmd {
Capdu* CreateContainer(std::uint16_t app_id, const char* name);
Capdu* OpenContainer(std::uint16_t app_id, const char* name);
Capdu* CloseContainer(std::uint16_t app_id, std::uint16_t container_id);
Capdu* EnumContainers(std::uint16_t app_id);
Capdu* DeleteContainer(std::uint16_t app_id, const char* name);
Capdu* GetContainerInfo(std::uint16_t app_id, const char* name);
Capdu* ImportCertificate(std::uint16_t app_id, std::uint16_t container_id, std::uint8_t kind, std::uint32_t length);
Capdu* ExportCertificate(std::uint16_t app_id, std::uint16_t container_id, std::uint8_t kind);
}  // namespace cmd

// The "GetContainerInfo" answer: the type byte, two numbers and two single bytes.
struct ContainerInfo {
  std::uint8_t type;
  std::uint32_t first;
  std::uint32_t second;
  std::uint8_t third;
  std::uint8_t fourth;
};

int CreateContainerByName(CdeviceBase* transport, std::uint16_t app_id, const char* name, std::uint16_t* container_id);
int OpenContainerByName(CdeviceBase* transport, std::uint16_t app_id, const char* name, std::uint16_t* container_id);
int CloseContainerById(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id);
// One piece of the container list (0x6A9E counts as success; the caller asks again).
int ListContainersPiece(CdeviceBase* transport, std::uint16_t app_id, std::uint8_t* buffer, std::int32_t* capacity);
int DeleteContainerByName(CdeviceBase* transport, std::uint16_t app_id, const char* name);
int ReadContainerInfo(CdeviceBase* transport, std::uint16_t app_id, const char* name, ContainerInfo* info);
// The whole import chain: the 9-byte header command, then the certificate in 192-byte pieces.
int ImportCertificateChain(CdeviceBase* transport, std::uint16_t app_id, std::uint16_t container_id,
                           std::uint8_t kind, const std::uint8_t* certificate, std::int32_t length);
// One export piece; while `first` the piece's 4-byte header is dropped. 0x6A9E counts as success.
int ExportCertificatePiece(CdeviceBase* transport, bool first, std::uint16_t app_id, std::uint16_t container_id,
                           std::uint8_t kind, std::uint8_t* buffer, std::int32_t* capacity);

}  // namespace vel

#endif  // VEL_SKF_CMD_CONTAINER_H
