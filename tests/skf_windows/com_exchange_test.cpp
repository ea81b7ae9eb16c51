// The Win32 channel against the software token on a serial port (a pseudo-terminal that Wine
// maps as a COM port): the pass-through fails on a serial handle, so commands go out bare and
// come back framed. Started by run_com_test.sh, which serves the token and names the port.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device_channel.h"
#include "platform.h"

namespace {

using namespace vel::platform;

constexpr std::uint32_t kSerialAnswerDelayMs = 600;
constexpr std::size_t kDevInfoSize = 288;
constexpr std::size_t kSerialOffset = 164;
constexpr std::size_t kSerialSize = 32;

const std::vector<std::uint8_t> kGetDevInfo = {0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
const std::vector<std::uint8_t> kGenRandom8 = {0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x08};

std::string Env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != 0 ? value : fallback;
}

std::string PortPath() { return Env("VEL_COM_PORT", "\\\\.\\COM5"); }
std::string TokenSerial() { return Env("VEL_TOKEN_SERIAL", ""); }

// The bare command out, a wait, then whatever the port holds: one framed answer.
std::vector<std::uint8_t> Exchange(port_io& port, const std::vector<std::uint8_t>& command) {
  if (!port.Write(command.data(), static_cast<std::uint32_t>(command.size()))) return {};
  SleepMs(kSerialAnswerDelayMs);
  std::vector<std::uint8_t> answer(1024);
  std::uint32_t received = 0;
  if (!port.Read(answer.data(), static_cast<std::uint32_t>(answer.size()), &received)) return {};
  answer.resize(received);
  return answer;
}

// The payload of a complete frame: 0x12, big-endian length, exactly that many bytes.
std::vector<std::uint8_t> Payload(const std::vector<std::uint8_t>& frame) {
  if (frame.size() < 3 || frame[0] != 0x12) return {};
  const std::size_t length = (static_cast<std::size_t>(frame[1]) << 8) | frame[2];
  if (frame.size() != length + 3) return {};
  return std::vector<std::uint8_t>(frame.begin() + 3, frame.end());
}

unsigned StatusWord(const std::vector<std::uint8_t>& payload) {
  if (payload.size() < 2) return 0;
  return (static_cast<unsigned>(payload[payload.size() - 2]) << 8) | payload.back();
}

std::string SerialOf(const std::vector<std::uint8_t>& devinfo) {
  const char* field = reinterpret_cast<const char*>(devinfo.data() + kSerialOffset);
  return std::string(field, strnlen(field, kSerialSize));
}

TEST(ComPortToken, PassThroughFailsAndSerialExchangesWork) {
  std::unique_ptr<port_io> port;
  ASSERT_EQ(OpenPort(PortPath().c_str(), &port), 0) << PortPath();

  // A serial handle is not a SCSI device: the channel must take its fallback.
  const std::uint8_t send_cdb[10] = {0xFE, 0x01, 'G', 'M', 'C', 'A', 'P', 'I', 'D', 'F'};
  std::uint8_t frame[10] = {0x12, 0x00, 0x07, 0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::uint32_t moved = 0;
  EXPECT_NE(port->PassThrough(send_cdb, DataDirection::kOut, frame, sizeof(frame), &moved), kPassThroughOk);

  const std::vector<std::uint8_t> devinfo = Payload(Exchange(*port, kGetDevInfo));
  ASSERT_EQ(devinfo.size(), kDevInfoSize + 2);
  EXPECT_EQ(StatusWord(devinfo), 0x9000u);
  EXPECT_EQ(SerialOf(devinfo), TokenSerial());

  const std::vector<std::uint8_t> first = Payload(Exchange(*port, kGenRandom8));
  const std::vector<std::uint8_t> second = Payload(Exchange(*port, kGenRandom8));
  ASSERT_EQ(first.size(), 10u);
  ASSERT_EQ(second.size(), 10u);
  EXPECT_EQ(StatusWord(first), 0x9000u);
  EXPECT_EQ(StatusWord(second), 0x9000u);
  EXPECT_NE(first, second);
}

TEST(ComPortToken, ChannelFallsBackToTheSerialPath) {
  vel::CdeviceChannel channel(PortPath().c_str());
  ASSERT_EQ(channel.Open(), 0);
  channel.SetType(kChannelSerial);
  EXPECT_EQ(channel.Probe(), vel::kProbeFailed);  // no INQUIRY on a serial port

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(channel.Send(kGetDevInfo.data(), static_cast<std::int32_t>(kGetDevInfo.size())), 0);
    SleepMs(kSerialAnswerDelayMs);
    std::vector<std::uint8_t> answer(512);
    std::int32_t length = static_cast<std::int32_t>(answer.size());
    ASSERT_EQ(channel.Receive(answer.data(), &length), vel::kReceiveOk);
    answer.resize(static_cast<std::size_t>(length));
    ASSERT_EQ(answer.size(), kDevInfoSize + 2);
    EXPECT_EQ(StatusWord(answer), 0x9000u);
    EXPECT_EQ(SerialOf(answer), TokenSerial());
  }

  // Nothing was sent: the port holds no answer, which is not a frame.
  std::vector<std::uint8_t> answer(64);
  std::int32_t length = static_cast<std::int32_t>(answer.size());
  EXPECT_EQ(channel.Receive(answer.data(), &length), vel::kReceiveBadFrame);
}

// run_com_test.sh arms one fault of the software token (VEL_FAULT) for the next command, then
// runs this test alone: the hostile answer travels the real serial path and the channel rejects
// it, and the command after it is answered normally.
struct FaultCase {
  const char* fault;
  int receive;
  std::int32_t length;  // the payload length of an accepted answer
};

TEST(ComPortTokenFault, HostileAnswerIsRejectedAndTheNextExchangeWorks) {
  const std::string fault = Env("VEL_FAULT", "");
  const FaultCase cases[] = {
      {"garbage", vel::kReceiveBadFrame, 0},   // first byte is not the frame marker
      {"overlong", vel::kReceiveBadFrame, 0},  // length field beyond the bytes received
      {"drop", vel::kReceiveBadFrame, 0},      // no answer: nothing to read
      {"short", vel::kReceiveOk, 1},           // a well-formed frame of one byte
  };
  const FaultCase* expected = nullptr;
  for (const FaultCase& c : cases) {
    if (fault == c.fault) expected = &c;
  }
  if (expected == nullptr) GTEST_SKIP() << "no fault armed (VEL_FAULT): run by run_com_test.sh";

  vel::CdeviceChannel channel(PortPath().c_str());
  ASSERT_EQ(channel.Open(), 0);
  channel.SetType(kChannelSerial);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "faulty answer" : "next answer");
    ASSERT_EQ(channel.Send(kGetDevInfo.data(), static_cast<std::int32_t>(kGetDevInfo.size())), 0);
    SleepMs(kSerialAnswerDelayMs);
    std::vector<std::uint8_t> answer(512, 0xCC);
    std::int32_t length = static_cast<std::int32_t>(answer.size());
    const int received = channel.Receive(answer.data(), &length);
    if (round == 0) {
      EXPECT_EQ(received, expected->receive);
      if (received == vel::kReceiveOk) {
        EXPECT_EQ(length, expected->length);
      }
      continue;
    }
    ASSERT_EQ(received, vel::kReceiveOk);
    ASSERT_EQ(length, static_cast<std::int32_t>(kDevInfoSize + 2));
    answer.resize(static_cast<std::size_t>(length));
    EXPECT_EQ(StatusWord(answer), 0x9000u);
  }
}

}  // namespace
