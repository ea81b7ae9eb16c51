// The token channel: frames commands into the vendor SCSI command on a disk or CD-ROM interface,
// and falls back to bare writes and reads when the channel is a serial port (never on a SCSI one).
#ifndef VEL_SKF_DEVICE_CHANNEL_H
#define VEL_SKF_DEVICE_CHANNEL_H

#include <memory>

#include "device_base.h"
#include "platform.h"

namespace vel {

// Probe results.
enum ProbeResult : int {
  kProbeAnswers = 0,
  kProbeFailed = 1,        // the INQUIRY itself failed (a serial port, a gone device)
  kProbeWrongType = 2,     // neither a direct-access nor a CD/DVD device
  kProbeNotRemovable = 3,
  kProbeNoIdentity = 4,
};

// Receive results.
enum ReceiveResult : int { kReceiveOk = 0, kReceiveFailed = 1, kReceiveBadFrame = 2 };

class CdeviceChannel : public CdeviceBase {
 public:
  static constexpr int kTextSize = platform::kDevicePathSize;
  static constexpr std::uint32_t kSerialSettleMs = 100;

  explicit CdeviceChannel(const char* path);
  ~CdeviceChannel() override;

  int Open() override;
  int Close() override;
  int Send(const std::uint8_t* bytes, std::int32_t length) override;
  int Receive(std::uint8_t* buffer, std::int32_t* length) override;
  const char* Path() const override { return path_; }
  const char* Name() const override { return name_; }
  void SetType(int type) override { type_ = type; }
  int Type() const override { return type_; }
  void SetName(const char* name) override;
  void SetState(int state) override { state_ = state; }
  int State() const override { return state_; }
  int Probe() override;

  bool IsOpen() const { return port_ != nullptr; }

 private:
  char path_[kTextSize];
  int type_ = platform::kChannelScsi;
  char name_[kTextSize];
  std::unique_ptr<platform::port_io> port_;
  int state_ = DEV_NEW;
  bool closeOnDestroy_ = true;
};

}  // namespace vel

#endif  // VEL_SKF_DEVICE_CHANNEL_H
