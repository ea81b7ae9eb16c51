// softtoken: a software stand-in for the USB token (see README.md).
#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>

#include "cli.h"

int main(int argc, char** argv) {
  using namespace softtoken;
  // OpenSSL keeps per-thread random generators. umockdev's worker thread, which
  // serves SG_IO, is still running at exit; OpenSSL's exit handler would delete
  // the thread-local key under it and strand that thread's state. The process
  // ends right after, so OpenSSL's exit-time cleanup is left out.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
      std::strcmp(argv[1], "help") == 0) {
    print_usage(stdout);
    return argc < 2 ? 2 : 0;
  }
  const std::string sub = argv[1];
  Args args(argv + 2, argv + argc);
  if (sub == "init") return cmd_init(args);
  if (sub == "show") return cmd_show(args);
  if (sub == "run") return cmd_run(args);
  if (sub == "ctl") return cmd_ctl(args);
  if (sub == "serve-pty") return cmd_serve_pty(args);
  return usage_error("unknown subcommand '" + sub + "'");
}
