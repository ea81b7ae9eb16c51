// The process-wide list of token channels: discovery, arrival and removal tracking, purge.
#ifndef VEL_SKF_DEVICE_MANAGER_H
#define VEL_SKF_DEVICE_MANAGER_H

#include <cstdint>

#include "device_base.h"
#include "node_list.h"
#include "platform.h"

namespace vel {

// The library's device filter: window-class suffix, watcher match rule, vendor text.
extern const char kDeviceFilter[];

class CdeviceChannel;

// The device-list interface.
class CDevice {
 public:
  virtual ~CDevice() = default;
  virtual int Enumerate(const char* filter, platform::DiscoveredDevice out[platform::kMaxDiscovered]) = 0;
  virtual int Refresh(const char* filter) = 0;
  virtual int Rescan(int* removed, int* added, const char* filter) = 0;
  virtual CdeviceBase* First(const Cnode<CdeviceBase>** cursor) = 0;
  virtual CdeviceBase* Next(const Cnode<CdeviceBase>** cursor) = 0;
  virtual int Purge() = 0;
};

class CdeviceManager : public CDevice {
 public:
  static constexpr int kFilterSize = 256;
  static constexpr int kFieldSize = 64;

  CdeviceManager();
  ~CdeviceManager() override;

  int Enumerate(const char* filter, platform::DiscoveredDevice out[platform::kMaxDiscovered]) override;
  int Refresh(const char* filter) override;
  int Rescan(int* removed, int* added, const char* filter) override;
  CdeviceBase* First(const Cnode<CdeviceBase>** cursor) override { return channels_.First(cursor); }
  CdeviceBase* Next(const Cnode<CdeviceBase>** cursor) override { return channels_.Next(cursor); }
  int Purge() override;

  bool Contains(const CdeviceBase* channel) const { return channels_.Contains(channel); }
  // Takes ownership of a channel built outside discovery (a tool or a test that brings its own
  // channel); it is kept, walked and purged like a discovered one.
  void Adopt(CdeviceBase* channel) { channels_.Append(channel); }
  int lastCount() const { return lastCount_; }

  // Called with each channel just before a purge deletes it, so that nothing keeps its address:
  // a later channel may be built at the same address for another token.
  using PurgeListener = void (*)(CdeviceBase* channel);
  void SetPurgeListener(PurgeListener listener) { purgeListener_ = listener; }

  // Splits a filter at commas into at most three fields of at most 63 characters each; returns
  // the number of fields.
  static int SplitFilter(const char* filter, char fields[3][kFieldSize]);

 private:
  CnodeList<CdeviceBase> channels_;
  int lastCount_ = 0;
  char filter_[kFilterSize] = {};
  PurgeListener purgeListener_ = nullptr;
};

}  // namespace vel

#endif  // VEL_SKF_DEVICE_MANAGER_H
