// The objects behind the interface's handles and the process-wide tree that owns them. A handle
// is the address of one of these objects; it is valid exactly while the object is registered in
// the tree, and every lookup searches the tree for that address (the first match wins).
#ifndef VEL_SKF_HANDLES_H
#define VEL_SKF_HANDLES_H

#include <cstdint>
#include <vector>

#include "device_base.h"
#include "node_list.h"
#include "token_lock.h"

namespace vel {

class CscApplication;
class CscContainer;
class CscKey;
class CscMac;
class CscDigest;

class CscDevice {
 public:
  static constexpr std::size_t kNameSize = 256;
  static constexpr std::uint32_t kBufferUnit = 1024;

  explicit CscDevice(const char* device_name);
  virtual ~CscDevice();
  CscDevice(const CscDevice&) = delete;
  CscDevice& operator=(const CscDevice&) = delete;

  char name[kNameSize];
  CdeviceBase* transport = nullptr;  // the token's channel; null while closed or once purged
  std::uint32_t authenticated = 0;   // 1 after a successful device authentication
  std::uint32_t open = 0;            // 1 while the channel is open
  std::uint32_t bufferUnit = kBufferUnit;
  CmkMutex devLock;                  // the per-device lock of SKF_LockDev
  bool devLockCreated = false;

  CnodeList<CscApplication> applications;
  CnodeList<CscDigest> digests;
};

class CscApplication {
 public:
  static constexpr std::size_t kNameSize = 32;
  static constexpr std::size_t kAttributesSize = 8;
  static constexpr std::size_t kOpenAnswerSize = 10;

  CscApplication(const std::uint8_t open_answer[kOpenAnswerSize], const char* app_name);
  virtual ~CscApplication();
  CscApplication(const CscApplication&) = delete;
  CscApplication& operator=(const CscApplication&) = delete;

  char name[kNameSize];
  std::uint32_t appId = 0;        // the 16-bit id the token reported
  std::uint32_t pinVerified = 0;  // 1 after a successful PIN verification
  std::uint8_t attributes[kAttributesSize] = {};
  std::uint16_t appId16 = 0;

  CnodeList<CscContainer> containers;
};

class CscContainer {
 public:
  static constexpr std::size_t kNameSize = 128;

  CscContainer(const CscApplication& owner, std::uint32_t container_id, const char* container_name);
  virtual ~CscContainer();
  CscContainer(const CscContainer&) = delete;
  CscContainer& operator=(const CscContainer&) = delete;

  char name[kNameSize];
  std::uint32_t containerId = 0;
  std::uint32_t appId = 0;

  CnodeList<CscKey> keys;
  CnodeList<CscMac> macs;
};

// Kinds of the objects behind a HANDLE.
enum HandleKind : std::uint32_t { kHandleDigest = 0, kHandleKey = 1, kHandleMac = 3 };

class CscHandle {
 public:
  explicit CscHandle(std::uint32_t handle_kind) : kind(handle_kind) {}
  virtual ~CscHandle() = default;
  CscHandle(const CscHandle&) = delete;
  CscHandle& operator=(const CscHandle&) = delete;

  std::uint32_t kind;
};

class CscKey : public CscHandle {
 public:
  static constexpr std::uint32_t kChunkLimit = 192;

  CscKey(const CscContainer& owner, std::uint32_t key_id, std::uint32_t alg_id);

  std::uint32_t keyId;
  std::uint32_t algId;
  std::uint32_t containerId;
  std::uint32_t keepOnClose = 0;  // when set, closing sends no destroy command
  std::uint32_t padding = 0;      // PaddingType of the last encrypt or decrypt initialisation
  // The streaming buffer of encryption and decryption.
  std::vector<std::uint8_t> buffer;
  std::uint32_t readPos = 0;
  std::uint32_t writePos = 0;
  std::uint32_t capacity = 0;
  std::uint32_t blockSize = 0;
  std::uint32_t chunkLimit = kChunkLimit;
};

class CscMac : public CscHandle {
 public:
  static constexpr std::size_t kBufferSize = 128;

  CscMac(const CscContainer& owner, std::uint32_t key_id, std::uint32_t alg_id);

  std::uint32_t keyId;
  std::uint32_t algId;
  std::uint32_t containerId;
  std::uint32_t pending = 0;  // bytes buffered
  std::uint8_t data[kBufferSize] = {};
};

class CscDigest : public CscHandle {
 public:
  explicit CscDigest(std::uint32_t alg_id) : CscHandle(kHandleDigest), algId(alg_id) {}

  std::uint32_t algId;
};

// The process-wide list of device sessions.
CnodeList<CscDevice>& DeviceSessions();

// Lookups by handle value; the owners found on the way are stored where asked (optional).
CscDevice* FindDevice(const void* handle);
CscApplication* FindApplication(const void* handle, CscDevice** device);
CscContainer* FindContainer(const void* handle, CscApplication** application, CscDevice** device);
CscKey* FindKey(const void* handle, CscContainer** container, CscApplication** application, CscDevice** device);
CscMac* FindMac(const void* handle, CscContainer** container, CscApplication** application, CscDevice** device);
CscDigest* FindDigest(const void* handle, CscDevice** device);

// Registration: each appends at the tail of its owner's list and returns the new object.
CscDevice* RegisterDevice(CscDevice* device);
CscApplication* NewApplication(CscDevice& device, const std::uint8_t open_answer[CscApplication::kOpenAnswerSize],
                               const char* name);
CscContainer* NewContainer(CscApplication& application, std::uint32_t container_id, const char* name);
CscKey* NewKey(CscContainer& container, std::uint32_t key_id, std::uint32_t alg_id);
CscMac* NewMac(CscContainer& container, std::uint32_t key_id, std::uint32_t alg_id);
CscDigest* NewDigest(CscDevice& device, std::uint32_t alg_id);

// Removal: each unlinks its object and frees it with everything it owns.
void ReleaseDevice(CscDevice* device);
void ReleaseApplication(CscDevice& device, CscApplication* application);
void ReleaseApplicationsByName(CscDevice& device, const char* name);
void ReleaseContainer(CscApplication& application, CscContainer* container);
void ReleaseContainersByName(CscApplication& application, const char* name);
void ReleaseKey(CscContainer& container, CscKey* key);
void ReleaseMac(CscContainer& container, CscMac* mac);
void ReleaseDigest(CscDevice& device, CscDigest* digest);

// True when another registered session than `device` uses the same channel.
bool ChannelShared(const CscDevice* device);

}  // namespace vel

#endif  // VEL_SKF_HANDLES_H
