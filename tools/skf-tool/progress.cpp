/*
 * Runs a piece of work while drawing a progress bar on standard error, measuring progress by
 * polling the size of the file the work is writing. Jobs expected under 4 MiB, or runs whose
 * standard error is not a terminal, just call the work on the calling thread.
 */
#include "progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

namespace skftool {

namespace {

constexpr std::uint64_t kMinimumForBar = 4u << 20;
constexpr int kBarWidth = 40;

void Draw(const std::string& label, std::uint64_t done, std::uint64_t total) {
  if (done > total) done = total;
  // Cells fill in proportion: 3 MiB of 12 MiB fills 10 of 40 cells and shows 25%, and a zero total
  // draws a full bar. The leading \r redraws over the same line.
  const int filled = total == 0 ? kBarWidth : static_cast<int>(done * kBarWidth / total);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(kBarWidth, ' ');
  std::fprintf(stderr, "\r%s [%s] %3d%% %.1f MiB", label.c_str(), bar.c_str(),
               total == 0 ? 100 : static_cast<int>(done * 100 / total), static_cast<double>(done) / (1 << 20));
  std::fflush(stderr);
}

}  // namespace

int RunWithProgress(const std::function<int()>& work, const std::string& output_path, std::uint64_t expected_size,
                    const std::string& label) {
  if (expected_size < kMinimumForBar || ::isatty(STDERR_FILENO) != 1) return work();
  std::future<int> result = std::async(std::launch::async, work);
  // Polls every 100 ms. Until the output file exists, stat fails and no bar is drawn.
  while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    struct stat st;
    if (::stat(output_path.c_str(), &st) == 0) Draw(label, static_cast<std::uint64_t>(st.st_size), expected_size);
  }
  // The last poll may come before the end, so the bar is completed here. get() then returns the
  // work's result or rethrows what it threw.
  Draw(label, expected_size, expected_size);
  std::fputc('\n', stderr);
  return result.get();
}

}  // namespace skftool
