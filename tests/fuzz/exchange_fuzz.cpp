// Hostile token answers through the exchange: the channel's frame parsing, the retry loop and
// ParseResponse. The input is a script of answers: each starts with a one-byte tag (low bits: the
// pass-through result to report; high bit: the answer comes from the serial read path) and a
// two-byte length, followed by that many bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "capdu.h"
#include "cmd_device.h"
#include "device_access.h"
#include "device_channel.h"
#include "scripted_platform.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  scripted::Reset();
  if (size < 1) return 0;
  const bool serial = (data[0] & 0x01) != 0;
  const bool answers_inquiry = (data[0] & 0x02) != 0;
  std::size_t pos = 1;
  const char* path = "/dev/fuzz";
  scripted::Port& port = scripted::PortAt(path);
  port.serial = serial;
  if (answers_inquiry) port.inquiry = scripted::TokenInquiry();
  while (pos + 3 <= size) {
    const std::uint8_t tag = data[pos];
    const std::size_t length = static_cast<std::size_t>((data[pos + 1] << 8) | data[pos + 2]);
    pos += 3;
    const std::size_t available = size - pos < length ? size - pos : length;
    scripted::Bytes bytes(data + pos, data + pos + available);
    pos += available;
    if (serial || (tag & 0x80) != 0) {
      port.reads.push_back(bytes);
    } else {
      port.answers.push_back({tag % 6, bytes});
    }
  }

  vel::CdeviceManager manager;
  vel::CdeviceAccess access(&manager);
  auto* channel = new vel::CdeviceChannel(path);
  channel->SetType(serial ? vel::platform::kChannelSerial : vel::platform::kChannelScsi);
  manager.Adopt(channel);
  if (channel->Open() != 0) return 0;

  std::unique_ptr<vel::Capdu> capdu(vel::cmd::GetDevInfo());
  std::int32_t sw = 0;
  const int result = access.TransmitApdu(channel, capdu.get(), &sw);
  std::int32_t length = -1;
  const std::uint8_t* response = capdu->ResponseData(&length);
  if (result == vel::kTransmitOk) {
    Check(length >= 0 && length <= vel::kRespBufSize - 2);
    Check((length == 0) == (response == nullptr));
    volatile std::uint8_t sink = 0;
    for (std::int32_t i = 0; i < length; ++i) sink = static_cast<std::uint8_t>(sink ^ response[i]);
    (void)sink;
  } else {
    Check(sw >= 0x8001 && sw <= 0x8005);
  }

  // The raw exchange with a small buffer must never write past it.
  std::uint8_t raw[16];
  std::int32_t raw_length = sizeof(raw);
  const std::uint8_t command[] = {0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x08};
  if (access.TransmitRaw(channel, command, sizeof(command), raw, &raw_length) == vel::kRawOk) {
    Check(raw_length >= 0 && raw_length <= static_cast<std::int32_t>(sizeof(raw)));
  }
  return 0;
}
