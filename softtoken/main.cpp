// softtoken: a software stand-in for the USB token (see README.md).
#include <cstdio>
#include <cstring>

#include "cli.h"

int main(int argc, char** argv) {
  using namespace softtoken;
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
