// What the benchmarks share: input files of pseudo-random bytes (xorshift, so that nothing
// compresses or repeats in a way a cipher could notice), a read that brings a file into the page
// cache, wall-clock timing and hexadecimal text.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline std::string Hex(const unsigned char *p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

inline bool CreateRandomFile(const std::string &path, std::uint64_t size) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::vector<unsigned char> buf(1 << 20);
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::uint64_t done = 0; done < size; done += buf.size()) {
    for (std::size_t i = 0; i < buf.size(); i += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      std::memcpy(&buf[i], &state, 8);
    }
    const std::size_t n = size - done < buf.size() ? static_cast<std::size_t>(size - done) : buf.size();
    if (std::fwrite(buf.data(), 1, n, f) != n) {
      std::fclose(f);
      return false;
    }
  }
  return std::fclose(f) == 0;
}

inline void ReadThrough(const std::string &path) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return;
  std::vector<char> buf(1 << 20);
  while (std::fread(buf.data(), 1, buf.size(), f) > 0) {
  }
  std::fclose(f);
}

}  // namespace bench
