// File SM3 and SM4-CTR throughput of the SDK beside `openssl dgst -sm3` and `openssl enc -sm4-ctr`
// on the same file in the same run.
//
//   sdk_bench [FILE] [--size-mib N] [--keep]
//
// FILE (default /tmp/velsdk-bench.bin) is created with N MiB (default 1024) of pseudo-random bytes
// when it does not exist with that size, and removed afterwards unless it was given or --keep is
// set. It is read once before timing so that every run reads it from the page cache. Both
// ciphers write to /dev/null; the SDK encrypts in 4096-byte pieces at their stream offsets, the
// way files are streamed.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../bench_common.h"
#include "velsdk_crypto.h"

namespace {

using bench::Clock;

// Runs a shell command and returns its standard output and the seconds it took.
std::string timed_command(const std::string &cmd, double &secs) {
  const auto start = Clock::now();
  std::string out;
  if (std::FILE *p = popen(cmd.c_str(), "r")) {
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (pclose(p) != 0) out = "FAILED";
  }
  secs = bench::SecondsSince(start);
  return out;
}

bool sdk_sm4_file(const std::string &path, const unsigned char key[16], double &secs) {
  const auto start = Clock::now();
  std::FILE *in = std::fopen(path.c_str(), "rb");
  std::FILE *out = std::fopen("/dev/null", "wb");
  bool ok = in && out;
  unsigned char plain[4096], cipher[4096];
  uint64_t offset = 0;
  std::size_t got = 0;
  while (ok && (got = std::fread(plain, 1, sizeof plain, in)) > 0) {
    ok = VEL_GMSSL_SM4CtrEncrypt(key, offset, plain, static_cast<uint32_t>(got), cipher) == 0 &&
         std::fwrite(cipher, 1, got, out) == got;
    offset += got;
  }
  if (in) std::fclose(in);
  if (out) std::fclose(out);
  secs = bench::SecondsSince(start);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  std::string path = "/tmp/velsdk-bench.bin";
  uint64_t mib = 1024;
  bool given = false, keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--size-mib" && i + 1 < argc) {
      mib = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--keep") {
      keep = true;
    } else {
      path = a;
      given = true;
    }
  }
  const uint64_t size = mib << 20;
  struct stat st;
  const bool exists = stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) == size;
  if (!exists && !bench::CreateRandomFile(path, size)) {
    std::fprintf(stderr, "cannot create %s\n", path.c_str());
    return 1;
  }
  bench::ReadThrough(path);
  const double mb = static_cast<double>(size) / 1e6;
  std::printf("file %s, %llu MiB (%.1f MB), page cache warm\n", path.c_str(),
              static_cast<unsigned long long>(mib), mb);

  unsigned char digest[32];
  auto start = Clock::now();
  const int rc = VEL_GMSSL_SM3File(path.c_str(), digest);
  const double sdk_sm3 = bench::SecondsSince(start);
  double ossl_sm3 = 0;
  const std::string ossl_digest = timed_command("openssl dgst -sm3 -r '" + path + "'", ossl_sm3);
  const bool same_digest = rc == 0 && ossl_digest.compare(0, 64, bench::Hex(digest, 32)) == 0;

  unsigned char key[16];
  VEL_GMSSL_GenRandom(key, sizeof key);
  double sdk_sm4 = 0, ossl_sm4 = 0;
  const bool sm4_ok = sdk_sm4_file(path, key, sdk_sm4);
  const std::string enc = timed_command("openssl enc -sm4-ctr -K " + bench::Hex(key, 16) +
                                            " -iv 00000000000000000000000000000000 -in '" + path +
                                            "' -out /dev/null",
                                        ossl_sm4);

  std::printf("%-34s %9s %10s\n", "operation", "seconds", "MB/s");
  std::printf("%-34s %9.2f %10.1f\n", "SDK VEL_GMSSL_SM3File", sdk_sm3, mb / sdk_sm3);
  std::printf("%-34s %9.2f %10.1f\n", "openssl dgst -sm3", ossl_sm3, mb / ossl_sm3);
  std::printf("%-34s %9.2f %10.1f\n", "SDK VEL_GMSSL_SM4CtrEncrypt 4 KiB", sdk_sm4, mb / sdk_sm4);
  std::printf("%-34s %9.2f %10.1f\n", "openssl enc -sm4-ctr", ossl_sm4, mb / ossl_sm4);
  std::printf("ratio SDK/openssl: SM3 %.2f, SM4-CTR %.2f\n", ossl_sm3 / sdk_sm3, ossl_sm4 / sdk_sm4);
  std::printf("SM3 digests agree: %s\n", same_digest ? "yes" : "NO");

  if (!given && !keep) std::remove(path.c_str());
  return same_digest && sm4_ok && enc != "FAILED" ? 0 : 1;
}
