/*
 * Reads subcommand arguments one option at a time, collecting positional words as it passes them.
 * It also holds the usage text and the common usage-error exit. A caller alternates next and
 * value: next returns each word starting with "--", and value consumes the word after it, whatever
 * that word is.
 */
#include <cstdio>

#include "cli.h"

namespace softtoken {

// Stores positional words as it skips them, until it reaches an option or the end. A single-dash
// word such as "-v" counts as positional.
bool OptionReader::next(std::string* name) {
  while (i_ < args_.size()) {
    const std::string& a = args_[i_++];
    if (a == "--") {
      // Setting i_ past the end makes every later next return false and every later value report a
      // missing value, so no word after "--" is read as an option.
      i_ = args_.size() + 1;  // marks "rest follows"
      break;
    }
    // Requires more than two characters, so a bare "--" is caught above. A word like "--a=b" is
    // returned whole, not split into name and value.
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      current_ = a;
      *name = a;
      return true;
    }
    positionals_.push_back(a);
  }
  return false;
}

bool OptionReader::value(std::string* out) {
  // current_ is the last option returned by next and is used only to name it in the message.
  if (i_ >= args_.size()) {
    std::fprintf(stderr, "softtoken: option %s needs a value\n", current_.c_str());
    return false;
  }
  *out = args_[i_++];
  return true;
}

Args OptionReader::rest() const {
  // Searches the whole argument list from the start for the first "--", regardless of how far next
  // has read. With none, the result is empty, which cmd_run rejects as a missing command.
  for (size_t k = 0; k < args_.size(); ++k)
    if (args_[k] == "--") return Args(args_.begin() + static_cast<std::ptrdiff_t>(k) + 1, args_.end());
  return {};
}

// Returns 2, the same status callers return when value fails, so every usage problem exits alike.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "softtoken: %s (see softtoken --help)\n", message.c_str());
  return 2;
}

// Writes the whole help text to the caller's stream in one fputs call.
void print_usage(FILE* out) {
  std::fputs(
      "usage: softtoken SUBCOMMAND [OPTIONS]\n"
      "\n"
      "A software token: it keeps tokens in a store directory and presents them to\n"
      "programs as USB tokens (emulated USB disks answering SG_IO, or serial lines).\n"
      "Every subcommand takes --store DIR; the default is $SOFTTOKEN_STORE.\n"
      "\n"
      "  init --serial S [--label L] [--manufacturer M] [--issuer I]\n"
      "       [--buffer-size B] [--total-space N] [--list-piece N] [--force]\n"
      "       [--app NAME] [--admin-pin PIN] [--user-pin PIN] [--admin-retries N]\n"
      "       [--user-retries N] [--create-file-rights R] [--dev-auth-key HEX32]\n"
      "       [--container NAME | --no-container]\n"
      "      Creates token S (serial at most 32 bytes). Defaults: label \"SoftToken\",\n"
      "      manufacturer \"SoftToken Project\", issuer \"SoftToken\", buffer size B 2048,\n"
      "      total and free space 65536, version/hardware/firmware 1.0. An existing\n"
      "      serial is refused unless --force (which replaces the token). Lists and\n"
      "      certificates are answered in pieces of the built-in sizes, or of at most\n"
      "      N bytes (8 or more) with --list-piece N, continued with status 6A9E.\n"
      "      Access control, as shipped: one application \"VelApp\" (id 1) with\n"
      "      administrator PIN \"12345678\" and user PIN \"12345678\" (1 to 16 bytes, the\n"
      "      default-PIN flag set until changed), 10 tries each (1 to 15), and the\n"
      "      device-authentication key \"1234567812345678\" (16 bytes, given in hex);\n"
      "      anyone may create files in it (--create-file-rights: 0 never, 1 admin,\n"
      "      16 user, 17 admin or user, 255 anyone). The application holds one\n"
      "      container, \"VelContainer\" (id 1; --container NAME, 1 to 127 bytes), with a\n"
      "      new SM2 signing and SM2 encryption key pair; --no-container leaves it empty.\n"
      "  show\n"
      "      Lists the tokens and their non-secret state: space, applications, files\n"
      "      with sizes and rights, containers with their key kinds and public keys\n"
      "      (hex, X || Y for SM2, modulus || exponent for RSA), certificates.\n"
      "  run [--tokens S1,S2,...] [--decoy VENDOR]... [--serial-ports] -- COMMAND ARGS...\n"
      "      Runs COMMAND in a umockdev testbed where each token (all of the store's by\n"
      "      default) is a USB disk of vendor \"XOLP\" whose /dev/sgN and /dev/sdX answer\n"
      "      SG_IO; --decoy adds a USB disk of another vendor; --serial-ports presents the\n"
      "      tokens as USB serial ports (/dev/ttyUSBn) instead. COMMAND gets\n"
      "      SOFTTOKEN_STORE and SOFTTOKEN_CONTROL; run exits with COMMAND's status.\n"
      "  ctl [--control SOCKET] VERB ARGS...   (default socket: $SOFTTOKEN_CONTROL)\n"
      "      pull S | plug S | fault S KIND [COUNT] with KIND one of drop, garbage,\n"
      "      short, overlong, delay:MS, dead, clear.\n"
      "  serve-pty --serial S [--link PATH] [--control SOCKET]\n"
      "      Serves token S on a new pseudo-terminal (serial framing); prints the\n"
      "      terminal's path first; serves until SIGTERM or SIGINT.\n"
      "\n"
      "Environment: SOFTTOKEN_STORE (store), SOFTTOKEN_CONTROL (control socket),\n"
      "SOFTTOKEN_TRACE=FILE (append a hex trace of every command and answer),\n"
      "SOFTTOKEN_TRACE_SECRETS=1 (do not mask secret bytes in the trace).\n",
      out);
}

}  // namespace softtoken
