// Times GenRandom exchanges through the real Linux layer. Run it under the software token:
//   softtoken run --store DIR -- exchange_bench [COUNT] [BYTES]
// It reports the mean and percentiles per exchange and the host overhead above the fixed
// inter-command delay that every SCSI exchange waits.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cmd_device.h"
#include "device_access.h"
#include "device_names.h"
#include "first_token.h"
#include "status_words.h"

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int bytes = argc > 2 ? std::atoi(argv[2]) : 32;
  if (count <= 0 || bytes <= 0 || bytes > vel::kMaxRandomPerCommand) {
    std::fprintf(stderr, "usage: exchange_bench [COUNT>0] [BYTES 1..1024]\n");
    return 2;
  }
  char names[4096];
  vel::CdeviceBase* channel = OpenFirstToken(names, sizeof(names));
  if (channel == nullptr) return 1;

  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(count));
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bytes));
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const int result = vel::GetRandom(channel, buffer.data(), bytes);
    const auto end = std::chrono::steady_clock::now();
    if (result != vel::kOpDone) {
      std::fprintf(stderr, "exchange %d failed: result %d, status word %04X\n", i, result, vel::g_lastSW);
      return 1;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  std::sort(micros.begin(), micros.end());
  double sum = 0;
  for (double m : micros) sum += m;
  const double mean = sum / count;
  const double delay = vel::kInterCommandDelay * 1000.0;
  const auto pct = [&](double p) { return micros[static_cast<std::size_t>(p * (count - 1))]; };
  std::printf("token %s: %d GenRandom(%d) exchanges\n", names, count, bytes);
  std::printf("per exchange: mean %.0f us, median %.0f us, p90 %.0f us, p99 %.0f us, max %.0f us\n", mean, pct(0.5),
              pct(0.9), pct(0.99), micros.back());
  std::printf("fixed inter-command delay %.0f us; host overhead above it: mean %.0f us, median %.0f us\n", delay,
              mean - delay, pct(0.5) - delay);
  return 0;
}
