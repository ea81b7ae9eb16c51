// Envelope throughput and memory: writing a signed envelope (one software recipient, signed by
// the token) and reading and verifying it, each beside `openssl dgst -sm3` on the same file in the
// same run; peak RSS of each operation (run in a process of its own); and one round trip of a file
// larger than 4 GiB.
//
//   envelope_bench [--size-mib N] [--big-gib G] [--dir DIR] [--skf LIBRARY] [--pin PIN]
//
// N MiB (default 1024) of pseudo-random bytes are written to DIR (default /tmp) and read once so
// that every run reads from the page cache. The big file (default 8 GiB, 0 to skip) is sparse
// (zeros), so its envelope's data is the bare key stream: the bench checks that the bytes at
// stream offset 4 GiB differ from those at offset 0. The token is the SKF library LIBRARY (default:
// the tests' stand-in, whose signing key the bench sets; with a real token library, e.g. libVelSKF.so
// under `softtoken run`, the first container's signing key, generated there when it has none).
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "../bench_common.h"
#include "standin_control.h"
#include "velsdk_envelope.h"

namespace {

using bench::Clock;

std::vector<unsigned char> unhex(const std::string &s) {
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoul(s.substr(i, 2), nullptr, 16)));
  return out;
}

struct Run {
  int status = -1;
  double seconds = 0;
  double cpu_seconds = 0;  // user + system
  long max_rss_kib = 0;
  std::string output;
};

// Runs `args` as a new process, with its standard output captured.
Run run_process(const std::vector<std::string> &args) {
  Run r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  struct rusage usage;
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    r.seconds = bench::SecondsSince(start);
    r.max_rss_kib = usage.ru_maxrss;
    r.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return r;
}

Run timed_shell(const std::string &cmd) { return run_process({"/bin/sh", "-c", cmd}); }

// The token: the SKF library opened (its lists and signing key set first when it is the tests'
// stand-in) and the user PIN verified. Null on failure.
TokenHandle *open_token(const std::string &library, const std::string &pin, const std::vector<unsigned char> &sign_pri,
                        const std::vector<unsigned char> &sign_pub) {
  void *module = dlopen(library.c_str(), RTLD_NOW);
  if (!module) return nullptr;
  if (void *symbol = dlsym(module, "standin_control")) {
    standin::Control *(*control_of)();
    std::memcpy(&control_of, &symbol, sizeof control_of);
    standin::Control &c = *control_of();
    std::memset(&c, 0, sizeof c);
    std::memcpy(c.devices, "BENCH\0", 7);
    c.devices_size = 7;
    std::memcpy(c.applications, "APP\0", 5);
    c.applications_size = 5;
    std::memcpy(c.containers, "CON\0", 5);
    c.containers_size = 5;
    c.enum_dev_writes = true;
    if (sign_pri.size() == 32 && sign_pub.size() == 64) {
      std::memcpy(c.sign_private, sign_pri.data(), 32);
      std::memcpy(c.sign_public, sign_pub.data(), 64);
    }
    std::snprintf(c.user_pin, sizeof c.user_pin, "%s", pin.c_str());
    c.retries_left = 10;
  }
  TokenHandle *token = nullptr;
  ULONG retries = 0;
  if (VEL_SKF_GetHandle(library.c_str(), &token) != SAR_OK ||
      VEL_SKF_VerifyPIN(token, pin.c_str(), &retries) != SAR_OK) {
    VEL_SKF_FreeHandle(&token);
    return nullptr;
  }
  return token;
}

// Child modes: one operation per process, so that its peak RSS is its own.
//   --child-write SKF PIN SIGN_PRI SIGN_PUB RECIPIENT_PUB IN OUT   prints the session key
//   --child-read SIGN_PUB KEY IN OUT                               prints the result
int child(int argc, char **argv) {
  const std::string mode = argv[1];
  if (mode == "--child-write" && argc == 9) {
    const auto sign_pri = unhex(argv[4]), sign_pub = unhex(argv[5]), recipient = unhex(argv[6]);
    TokenHandle *token = open_token(argv[2], argv[3], sign_pri, sign_pub);
    if (!token) return 3;
    const unsigned char *keys[] = {recipient.data()};
    unsigned char key[16] = {};
    const int rc = VEL_FileEncryptAndSign_V2(token, 3, keys, 1, argv[7], argv[8], key);
    VEL_SKF_FreeHandle(&token);
    std::printf("%s", bench::Hex(key, 16).c_str());
    return rc == 0 ? 0 : 4;
  }
  if (mode == "--child-read" && argc == 6) {
    const auto sign_pub = unhex(argv[2]), key = unhex(argv[3]);
    const int rc = VEL_FileDecryptAndVerify_V2(nullptr, sign_pub.data(), argv[4], argv[5], key.data());
    std::printf("%d", rc);
    return rc == 0 ? 0 : 4;
  }
  return 2;
}

std::string self_path() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

struct Keys {
  unsigned char sign_pri[32], sign_pub[64], rec_pri[32], rec_pub[64];
};

// With a real token library the signer's key is the container's: exported, or generated on the
// token when the container has none yet.
bool token_signing_key(const std::string &library, const std::string &pin, Keys &k) {
  void *module = dlopen(library.c_str(), RTLD_NOW);
  if (!module || dlsym(module, "standin_control")) return true;  // the stand-in takes the bench's key
  TokenHandle *token = open_token(library, pin, {}, {});
  if (!token) return false;
  ECCPUBLICKEYBLOB blob = {};
  ULONG len = sizeof blob;
  ULONG rc = VEL_SKF_ExportPublicKey(token, TRUE, reinterpret_cast<BYTE *>(&blob), &len);
  if (rc != SAR_OK) {
    void *symbol = dlsym(module, "SKF_GenECCKeyPair");
    ULONG (*gen)(HCONTAINER, ULONG, ECCPUBLICKEYBLOB *) = nullptr;
    std::memcpy(&gen, &symbol, sizeof gen);
    rc = gen ? gen(token->hContainer, SGD_SM2_1, &blob) : SAR_NOTSUPPORTYETERR;
  }
  VEL_SKF_FreeHandle(&token);
  std::memcpy(k.sign_pub, blob.XCoordinate + 32, 32);
  std::memcpy(k.sign_pub + 32, blob.YCoordinate + 32, 32);
  return rc == SAR_OK;
}

// Writes and reads one envelope of `in`, each in a process of its own.
bool round_trip(const std::string &self, const std::string &skf, const std::string &pin, const Keys &k,
                const std::string &in, const std::string &env, const std::string &out, Run &write, Run &read) {
  write = run_process({self, "--child-write", skf, pin, bench::Hex(k.sign_pri, 32), bench::Hex(k.sign_pub, 64),
                       bench::Hex(k.rec_pub, 64), in, env});
  if (write.status != 0 || write.output.size() != 32) {
    std::printf("write failed: status %d\n", write.status);
    return false;
  }
  read = run_process({self, "--child-read", bench::Hex(k.sign_pub, 64), write.output, env, out});
  if (read.status != 0) {
    std::printf("read failed: status %d, result %s\n", read.status, read.output.c_str());
    return false;
  }
  return true;
}

void print_row(const char *what, const Run &r, double mb) {
  std::printf("%-46s %8.2f %8.1f %8.2f %12.1f\n", what, r.seconds, mb / r.seconds, r.cpu_seconds,
              static_cast<double>(r.max_rss_kib) / 1024);
}

uint64_t file_size(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool bytes_at(const std::string &path, uint64_t offset, unsigned char *out, std::size_t n) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  const bool ok = fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
  std::fclose(f);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::strncmp(argv[1], "--child-", 8) == 0) return child(argc, argv);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  uint64_t mib = 1024, big_gib = 8;
  std::string dir = "/tmp", skf = VEL_BENCH_STANDIN, pin = "12345678";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--size-mib") mib = std::strtoull(argv[i + 1], nullptr, 10);
    else if (a == "--big-gib") big_gib = std::strtoull(argv[i + 1], nullptr, 10);
    else if (a == "--dir") dir = argv[i + 1];
    else if (a == "--skf") skf = argv[i + 1];
    else if (a == "--pin") pin = argv[i + 1];
  }
  const std::string self = self_path();
  Keys k;
  if (VEL_GMSSL_SM2Genkey(k.sign_pri, k.sign_pub) != 0 || VEL_GMSSL_SM2Genkey(k.rec_pri, k.rec_pub) != 0) return 1;
  if (!token_signing_key(skf, pin, k)) {
    std::printf("cannot open the token of %s or find its signing key\n", skf.c_str());
    return 1;
  }
  const std::string base = dir + "/velsdk-envelope-bench-" + std::to_string(getpid());
  const std::string in = base + ".plain", env = base + ".env", out = base + ".out";
  bool ok = true;

  // 1. Throughput on the same warm file.
  const uint64_t size = mib << 20;
  if (!bench::CreateRandomFile(in, size)) return 1;
  bench::ReadThrough(in);
  const double mb = static_cast<double>(size) / 1e6;
  std::printf("file: %llu MiB of pseudo-random bytes in %s, page cache warm; token library %s\n",
              static_cast<unsigned long long>(mib), dir.c_str(), skf.c_str());
  const Run dgst = timed_shell("openssl dgst -sm3 -r '" + in + "'");
  Run write, read;
  ok = round_trip(self, skf, pin, k, in, env, out, write, read) && ok;
  const Run dgst_out = timed_shell("openssl dgst -sm3 -r '" + out + "'");
  const bool same = dgst.status == 0 && dgst_out.output.compare(0, 64, dgst.output, 0, 64) == 0;
  ok = ok && same;
  std::printf("%-46s %8s %8s %8s %12s\n", "operation", "seconds", "MB/s", "CPU s", "peak RSS MiB");
  print_row("openssl dgst -sm3", dgst, mb);
  print_row("write signed envelope (1 recipient, token signs)", write, mb);
  print_row("read envelope and verify signature", read, mb);
  std::printf("time ratio to openssl dgst -sm3 (<= 1.00 is the goal): write %.2f, read %.2f\n",
              write.seconds / dgst.seconds, read.seconds / dgst.seconds);
  std::printf("CPU ratio to openssl dgst -sm3 (two threads: above 1 costs time when the cores are busy): "
              "write %.2f, read %.2f\n",
              write.cpu_seconds / dgst.cpu_seconds, read.cpu_seconds / dgst.cpu_seconds);
  std::printf("plaintext read back identical (SM3 by openssl): %s\n", same ? "yes" : "NO");
  std::remove(in.c_str());
  std::remove(env.c_str());
  std::remove(out.c_str());

  // 2. Peak RSS and a real round trip past 4 GiB, on a sparse file of zeros.
  if (big_gib) {
    const uint64_t big = big_gib << 30;
    std::FILE *f = std::fopen(in.c_str(), "wb");
    ok = f && ftruncate(fileno(f), static_cast<off_t>(big)) == 0 && ok;
    if (f) std::fclose(f);
    Run bw, br;
    const bool big_ok = round_trip(self, skf, pin, k, in, env, out, bw, br);
    const double big_mb = static_cast<double>(big) / 1e6;
    std::printf("%llu GiB sparse file (zeros):\n", static_cast<unsigned long long>(big_gib));
    print_row("write signed envelope", bw, big_mb);
    print_row("read envelope and verify signature", br, big_mb);
    // Data of zeros is the key stream itself: stream offset 4 GiB must not repeat offset 0.
    const uint64_t data_at = 88 + 244 + 130;
    unsigned char first[64] = {}, past[64] = {}, plain[64] = {1};
    const bool read_ok = bytes_at(env, data_at, first, 64) && bytes_at(env, data_at + (uint64_t{1} << 32), past, 64) &&
                         bytes_at(out, (uint64_t{1} << 32) - 32, plain, 64);
    const bool no_wrap = read_ok && std::memcmp(first, past, 64) != 0;
    const unsigned char zeros[64] = {};
    const bool sizes = file_size(env) == big + data_at && file_size(out) == big;
    const bool zeros_back = read_ok && std::memcmp(plain, zeros, 64) == 0;
    std::printf("round trip past 4 GiB: signature verifies %s, sizes %s, bytes around 4 GiB read back %s, "
                "key stream at 4 GiB differs from offset 0 %s\n",
                big_ok ? "yes" : "NO", sizes ? "yes" : "NO", zeros_back ? "yes" : "NO", no_wrap ? "yes" : "NO");
    ok = ok && big_ok && no_wrap && sizes && zeros_back;
    std::remove(in.c_str());
    std::remove(env.c_str());
    std::remove(out.c_str());
  }
  return ok ? 0 : 1;
}
