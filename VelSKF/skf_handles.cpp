/*
 * Keeps the in-memory tree of session handles: device sessions sit in one process-wide list, each
 * device owns its applications and digests, each application owns its containers, and each
 * container owns its keys and MACs. The handles given to callers are the object pointers
 * themselves, and every Find function walks the tree comparing pointers, so a handle that was
 * released or never issued is simply not found. New functions allocate a node and append it to its
 * owner's list. Release functions unlink and free a node, and the destructors free every child
 * list, so releasing a device frees its whole subtree.
 */
#include "skf_handles.h"

#include <cstring>

#include "device_access.h"
#include "text_copy.h"

namespace vel {

namespace {

// Frees every value of a list and the list's nodes.
template <class T>
void DeleteAll(CnodeList<T>& list) {
  const Cnode<T>* cursor = nullptr;
  // Values are deleted while the cursor still walks the nodes. Clear drops the nodes only after
  // the walk has finished.
  for (T* value = list.First(&cursor); value != nullptr; value = list.Next(&cursor)) delete value;
  list.Clear();
}

// Unlinks and frees every value of `list` whose name field equals `name`.
template <class T>
void DeleteByName(CnodeList<T>& list, const char* name) {
  // After each removal the scan restarts from the head, because Remove changes the list under the
  // cursor. This loop removes every entry that matches, duplicates included.
  bool again = true;
  while (again) {
    again = false;
    const Cnode<T>* cursor = nullptr;
    for (T* value = list.First(&cursor); value != nullptr; value = list.Next(&cursor)) {
      // The comparison is limited to the size of the name field, so a stored name that fills the
      // whole field is still compared safely.
      if (std::strncmp(value->name, name, sizeof(value->name)) == 0) {
        list.Remove(value);
        delete value;
        again = true;
        break;
      }
    }
  }
}

template <class T>
void DeleteOne(CnodeList<T>& list, T* value) {
  // The value is freed only when Remove returns 0, so a pointer that the list does not accept is
  // not freed here.
  if (value != nullptr && list.Remove(value) == 0) delete value;
}

}  // namespace

CscDevice::CscDevice(const char* device_name) { CopyText(name, sizeof(name), device_name); }

CscDevice::~CscDevice() {
  DeleteAll(applications);
  DeleteAll(digests);
}

CscApplication::CscApplication(const std::uint8_t open_answer[kOpenAnswerSize], const char* app_name) {
  CopyText(name, sizeof(name), app_name);
  std::memcpy(attributes, open_answer, kAttributesSize);
  // The 16-bit id is read big-endian from bytes 8 and 9 of the open answer. For example, the bytes
  // 0x12 and 0x34 give 0x1234.
  appId16 = static_cast<std::uint16_t>((open_answer[8] << 8) | open_answer[9]);
  appId = appId16;
}

CscApplication::~CscApplication() { DeleteAll(containers); }

CscContainer::CscContainer(const CscApplication& owner, std::uint32_t container_id, const char* container_name)
    : containerId(container_id), appId(owner.appId) {
  CopyText(name, sizeof(name), container_name);
}

CscContainer::~CscContainer() {
  DeleteAll(keys);
  DeleteAll(macs);
}

CscKey::CscKey(const CscContainer& owner, std::uint32_t key_id, std::uint32_t alg_id)
    : CscHandle(kHandleKey), keyId(key_id), algId(alg_id), containerId(owner.containerId) {}

CscMac::CscMac(const CscContainer& owner, std::uint32_t key_id, std::uint32_t alg_id)
    : CscHandle(kHandleMac), keyId(key_id), algId(alg_id), containerId(owner.containerId) {}

namespace {

// A purged channel's sessions lose it for good: their commands fail as for a removed device from
// then on, and never reach whatever channel (another token's) is built later at the same address.
void DetachSessions(CdeviceBase* channel) {
  const Cnode<CscDevice>* cursor = nullptr;
  for (CscDevice* device = DeviceSessions().First(&cursor); device != nullptr;
       device = DeviceSessions().Next(&cursor)) {
    // Only the pointers are compared. A session whose transport is now null keeps its place in the
    // list until it is released.
    if (device->transport == channel) device->transport = nullptr;
  }
}

}  // namespace

CnodeList<CscDevice>& DeviceSessions() {
  static CnodeList<CscDevice> g_devSessions;
  // Installed before the first session can exist.
  static const bool detach_on_purge = (DeviceManager().SetPurgeListener(&DetachSessions), true);
  // The cast only marks the guard variable as used.
  static_cast<void>(detach_on_purge);
  return g_devSessions;
}

CscDevice* FindDevice(const void* handle) {
  if (handle == nullptr) return nullptr;
  const Cnode<CscDevice>* cursor = nullptr;
  for (CscDevice* device = DeviceSessions().First(&cursor); device != nullptr;
       device = DeviceSessions().Next(&cursor)) {
    if (device == handle) return device;
  }
  return nullptr;
}

namespace {

// Searches one kind of device-owned list (applications or digests) over every session.
template <class T>
T* FindInDevices(const void* handle, CnodeList<T> CscDevice::*list, CscDevice** device) {
  if (handle == nullptr) return nullptr;
  const Cnode<CscDevice>* dc = nullptr;
  for (CscDevice* dev = DeviceSessions().First(&dc); dev != nullptr; dev = DeviceSessions().Next(&dc)) {
    const Cnode<T>* ic = nullptr;
    for (T* item = (dev->*list).First(&ic); item != nullptr; item = (dev->*list).Next(&ic)) {
      if (item != handle) continue;
      if (device != nullptr) *device = dev;
      return item;
    }
  }
  return nullptr;
}

}  // namespace

CscApplication* FindApplication(const void* handle, CscDevice** device) {
  return FindInDevices(handle, &CscDevice::applications, device);
}

namespace {

// Visits every container of every application of every session, in creation order, until
// `visit(device, application, container)` returns true; returns whether it did.
template <class Visit>
bool ForEachContainer(Visit visit) {
  const Cnode<CscDevice>* dc = nullptr;
  for (CscDevice* dev = DeviceSessions().First(&dc); dev != nullptr; dev = DeviceSessions().Next(&dc)) {
    const Cnode<CscApplication>* ac = nullptr;
    for (CscApplication* app = dev->applications.First(&ac); app != nullptr; app = dev->applications.Next(&ac)) {
      const Cnode<CscContainer>* cc = nullptr;
      for (CscContainer* con = app->containers.First(&cc); con != nullptr; con = app->containers.Next(&cc)) {
        // A true result from `visit` leaves all three loops at once.
        if (visit(dev, app, con)) return true;
      }
    }
  }
  return false;
}

// Searches one kind of container-owned handle list (keys or MACs) over the whole tree.
template <class T>
T* FindInContainers(const void* handle, CnodeList<T> CscContainer::*list, CscContainer** container,
                    CscApplication** application, CscDevice** device) {
  if (handle == nullptr) return nullptr;
  T* found = nullptr;
  ForEachContainer([&](CscDevice* dev, CscApplication* app, CscContainer* con) {
    const Cnode<T>* hc = nullptr;
    for (T* item = (con->*list).First(&hc); item != nullptr; item = (con->*list).Next(&hc)) {
      if (item != handle) continue;
      found = item;
      if (container != nullptr) *container = con;
      if (application != nullptr) *application = app;
      if (device != nullptr) *device = dev;
      return true;
    }
    return false;
  });
  return found;
}

}  // namespace

CscContainer* FindContainer(const void* handle, CscApplication** application, CscDevice** device) {
  if (handle == nullptr) return nullptr;
  CscContainer* found = nullptr;
  ForEachContainer([&](CscDevice* dev, CscApplication* app, CscContainer* con) {
    if (con != handle) return false;
    found = con;
    if (application != nullptr) *application = app;
    if (device != nullptr) *device = dev;
    return true;
  });
  return found;
}

// A key handle is searched across every container in the tree, not only within one device.
CscKey* FindKey(const void* handle, CscContainer** container, CscApplication** application, CscDevice** device) {
  return FindInContainers(handle, &CscContainer::keys, container, application, device);
}

CscMac* FindMac(const void* handle, CscContainer** container, CscApplication** application, CscDevice** device) {
  return FindInContainers(handle, &CscContainer::macs, container, application, device);
}

CscDigest* FindDigest(const void* handle, CscDevice** device) {
  return FindInDevices(handle, &CscDevice::digests, device);
}

// The list takes ownership of the device: ReleaseDevice later deletes it, and that frees its whole
// subtree.
CscDevice* RegisterDevice(CscDevice* device) {
  DeviceSessions().Append(device);
  return device;
}

CscApplication* NewApplication(CscDevice& device, const std::uint8_t open_answer[CscApplication::kOpenAnswerSize],
                               const char* name) {
  auto* application = new CscApplication(open_answer, name);
  device.applications.Append(application);
  return application;
}

CscContainer* NewContainer(CscApplication& application, std::uint32_t container_id, const char* name) {
  auto* container = new CscContainer(application, container_id, name);
  application.containers.Append(container);
  return container;
}

CscKey* NewKey(CscContainer& container, std::uint32_t key_id, std::uint32_t alg_id) {
  auto* key = new CscKey(container, key_id, alg_id);
  container.keys.Append(key);
  return key;
}

CscMac* NewMac(CscContainer& container, std::uint32_t key_id, std::uint32_t alg_id) {
  auto* mac = new CscMac(container, key_id, alg_id);
  container.macs.Append(mac);
  return mac;
}

// The new digest is appended without removing the device's earlier digest handles, and those stay
// findable.
CscDigest* NewDigest(CscDevice& device, std::uint32_t alg_id) {
  auto* digest = new CscDigest(alg_id);
  device.digests.Append(digest);
  return digest;
}

void ReleaseDevice(CscDevice* device) { DeleteOne(DeviceSessions(), device); }

void ReleaseApplication(CscDevice& device, CscApplication* application) {
  DeleteOne(device.applications, application);
}

void ReleaseApplicationsByName(CscDevice& device, const char* name) { DeleteByName(device.applications, name); }

void ReleaseContainer(CscApplication& application, CscContainer* container) {
  DeleteOne(application.containers, container);
}

void ReleaseContainersByName(CscApplication& application, const char* name) {
  DeleteByName(application.containers, name);
}

void ReleaseKey(CscContainer& container, CscKey* key) { DeleteOne(container.keys, key); }

void ReleaseMac(CscContainer& container, CscMac* mac) { DeleteOne(container.macs, mac); }

void ReleaseDigest(CscDevice& device, CscDigest* digest) { DeleteOne(device.digests, digest); }

bool ChannelShared(const CscDevice* device) {
  // A detached session, whose transport is null, counts as not sharing a channel.
  if (device == nullptr || device->transport == nullptr) return false;
  const Cnode<CscDevice>* cursor = nullptr;
  for (CscDevice* other = DeviceSessions().First(&cursor); other != nullptr;
       other = DeviceSessions().Next(&cursor)) {
    // Two sessions share a channel when they point to the same transport object.
    if (other != device && other->transport == device->transport) return true;
  }
  return false;
}

}  // namespace vel
