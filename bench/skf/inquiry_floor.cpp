// The emulation's own floor: INQUIRY round trips through the same SG_IO path that carries every
// token command, with no token command behind them. Run it under the software token:
//   softtoken run --store DIR -- inquiry_floor [COUNT]
// An exchange is two such pass-throughs (send, then fetch), so twice the median is what the
// emulation costs an exchange before the token does anything.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "first_token.h"

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (count <= 0) {
    std::fprintf(stderr, "usage: inquiry_floor [COUNT>0]\n");
    return 2;
  }
  char names[4096];
  vel::CdeviceBase* channel = OpenFirstToken(names, sizeof(names));
  if (channel == nullptr) return 1;
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const int result = channel->Probe();
    const auto end = std::chrono::steady_clock::now();
    if (result != 0) {
      std::fprintf(stderr, "INQUIRY %d failed: %d\n", i, result);
      return 1;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  std::sort(micros.begin(), micros.end());
  const auto pct = [&](double p) { return micros[static_cast<std::size_t>(p * (count - 1))]; };
  std::printf("token %s: %d INQUIRY round trips through SG_IO\n", names, count);
  std::printf("per INQUIRY: median %.0f us, p90 %.0f us, p99 %.0f us; floor of an exchange (2 pass-throughs): %.0f us\n",
              pct(0.5), pct(0.9), pct(0.99), 2 * pct(0.5));
  return 0;
}
