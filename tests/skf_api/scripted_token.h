// A scripted token behind the exported functions: a fixture that connects a session, queues the
// token's answers and reads back the command APDUs the library sent.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "scripted_platform.h"
#include "skf.h"
#include "skf_handles.h"

namespace skftest {

using scripted::Bytes;

constexpr char kPath[] = "/dev/sg-scripted";
constexpr char kSerial[] = "SCRIPTED0000001";
const std::uint8_t kAppAnswer[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x2A};

inline Bytes Sw(std::uint16_t sw) { return {static_cast<std::uint8_t>(sw >> 8), static_cast<std::uint8_t>(sw & 0xFF)}; }

inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A device information record with a distinct byte in every field.
inline Bytes DevInfoRecord(std::uint16_t buffer_size) {
  Bytes record(288, 0);
  record[0] = 2;
  record[1] = 1;
  record[2] = 0xEE;  // not used: must not reach DEVINFO
  record[3] = 0xEE;
  std::memcpy(&record[4], "Maker", 5);
  std::memcpy(&record[68], "Issuer", 6);
  std::memcpy(&record[132], "Label", 5);
  std::memcpy(&record[164], kSerial, std::strlen(kSerial));
  record[196] = 3;
  record[197] = 4;
  record[198] = 5;
  record[199] = 6;
  for (int i = 0; i < 6; ++i) record[static_cast<std::size_t>(203 + 4 * i)] = static_cast<std::uint8_t>(0x10 + i);
  record[200] = 0x01;  // AlgSymCap 0x01000010: big-endian on the wire
  record[224] = static_cast<std::uint8_t>(buffer_size >> 8);
  record[225] = static_cast<std::uint8_t>(buffer_size & 0xFF);
  for (std::size_t i = 226; i < 288; ++i) record[i] = 0xCC;  // must not reach Reserved
  return record;
}

class ScriptedToken : public ::testing::Test {
 protected:
  void SetUp() override {
    Forget();
    vel::platform::DiscoveredDevice device{};
    std::strcpy(device.path, kPath);
    device.type = vel::platform::kChannelScsi;
    scripted::Discovery().push_back(device);
    port_ = &scripted::PortAt(kPath);
    port_->inquiry = scripted::TokenInquiry();
  }

  void TearDown() override {
    while (vel::CscDevice* device = vel::DeviceSessions().First()) SKF_DisConnectDev(device);
    Forget();
  }

  // Drops every session and channel before the scripted ports go away.
  static void Forget() {
    while (vel::CscDevice* device = vel::DeviceSessions().First()) vel::ReleaseDevice(device);
    scripted::Discovery().clear();
    ULONG size = 0;
    SKF_EnumDev(TRUE, nullptr, &size);
    scripted::Reset();
  }

  void Answer(const Bytes& data, std::uint16_t sw) {
    port_->answers.push_back({vel::platform::kPassThroughOk, scripted::Frame(Concat(data, Sw(sw)))});
  }

  DEVHANDLE Connect(std::uint16_t buffer_size = 2048) {
    Answer(DevInfoRecord(buffer_size), 0x9000);  // naming the token
    Answer(DevInfoRecord(buffer_size), 0x9000);  // the session's probe
    DEVHANDLE device = nullptr;
    EXPECT_EQ(SKF_ConnectDev(const_cast<char*>(kSerial), &device), SAR_OK);
    Mark();
    return device;
  }

  HAPPLICATION OpenApp(DEVHANDLE device) {
    Answer(Bytes(kAppAnswer, kAppAnswer + 10), 0x9000);
    HAPPLICATION app = nullptr;
    EXPECT_EQ(SKF_OpenApplication(device, const_cast<char*>("APP"), &app), SAR_OK);
    Mark();
    return app;
  }

  void Mark() { mark_ = port_->calls.size(); }

  // The command APDUs sent since the last mark.
  std::vector<Bytes> Sent() const {
    std::vector<Bytes> apdus;
    for (std::size_t i = mark_; i < port_->calls.size(); ++i) {
      const scripted::PassThroughCall& call = port_->calls[i];
      if (call.direction != vel::platform::DataDirection::kOut || call.cdb[1] != 0x01) continue;
      apdus.emplace_back(call.data_out.begin() + 3, call.data_out.end());
    }
    return apdus;
  }

  // The data field of an extended-length command.
  static Bytes DataOf(const Bytes& apdu) {
    const std::size_t lc = static_cast<std::size_t>(apdu[5]) << 8 | apdu[6];
    return Bytes(apdu.begin() + 7, apdu.begin() + 7 + static_cast<std::ptrdiff_t>(lc));
  }

  scripted::Port* port_ = nullptr;
  std::size_t mark_ = 0;
};

}  // namespace skftest
