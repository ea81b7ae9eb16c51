// The channel interface: one object per device path, created and owned by the device manager.
#ifndef VEL_SKF_DEVICE_BASE_H
#define VEL_SKF_DEVICE_BASE_H

#include <cstdint>

namespace vel {

// Channel states kept by the device manager.
enum DeviceState : int {
  DEV_PRESENT = 0,  // found by the latest scan and known before it
  DEV_ARRIVED = 1,  // found for the first time by the latest scan
  DEV_REMOVED = 2,  // missed by the latest scan, or stopped answering; deleted by the next purge
  DEV_NEW = 3,      // just constructed; as a state filter, matches every state
};

class CdeviceBase {
 public:
  virtual ~CdeviceBase() = default;
  virtual int Open() { return -1; }
  virtual int Close() { return -1; }
  virtual int Send(const std::uint8_t* /*bytes*/, std::int32_t /*length*/) { return -1; }
  // `length` is the buffer's capacity on entry and the payload length on success.
  virtual int Receive(std::uint8_t* /*buffer*/, std::int32_t* /*length*/) { return -1; }
  virtual const char* Path() const { return nullptr; }
  virtual const char* Name() const { return nullptr; }
  virtual void SetType(int /*type*/) {}
  virtual int Type() const { return 0; }
  virtual void SetName(const char* /*name*/) {}
  virtual void SetState(int /*state*/) {}
  virtual int State() const { return DEV_NEW; }
  virtual int Probe() { return 0; }
};

}  // namespace vel

#endif  // VEL_SKF_DEVICE_BASE_H
