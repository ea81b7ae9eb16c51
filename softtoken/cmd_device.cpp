// Device commands: device information and random numbers.
#include <algorithm>

#include "crypto.h"
#include "dispatcher.h"
#include "status_words.h"

namespace softtoken {

namespace {

constexpr uint32_t kMaxRandom = 1024;
constexpr size_t kChallengeKept = 16;

Response get_dev_info(CommandContext& ctx) {
  // The expected length in this command is 0; the whole record is the answer.
  DeviceInfo info = ctx.state.info;
  info.free_space = free_space(ctx.state);
  return Response{devinfo_record(info), kSwOk};
}

Response gen_random(CommandContext& ctx) {
  const uint32_t n = ctx.apdu.le;
  if (n == 0 || n > kMaxRandom) return Response{{}, kSwWrongLength};
  Response r;
  r.data.resize(n);
  if (!random_bytes(r.data.data(), n)) return Response{{}, kSwUnknown};
  // The PIN commands work on the last challenge the token handed out.
  ctx.state.challenge.assign(r.data.begin(), r.data.begin() + std::min<size_t>(n, kChallengeKept));
  return r;
}

}  // namespace

void register_device_commands(Dispatcher& d) {
  d.add(CommandEntry{0x04, "GetDevInfo", 0x80, false, ApduForm::ExtCase2, get_dev_info, nullptr, false, true});
  d.add(CommandEntry{0x50, "GenRandom", 0x80, false, ApduForm::ExtCase2, gen_random, nullptr, false, true});
}

}  // namespace softtoken
