/*
 * Holds PINs and keys in a buffer that is wiped, and fills it from the source chosen on the
 * command line. Secret keeps its bytes plus a trailing NUL in a vector whose whole capacity is
 * zeroed before the memory is released or replaced. ReadLine, StripCarriageReturn and Prompt feed
 * it one byte at a time. ReadSecret tries the sources in the order file, environment, standard
 * input, literal, terminal.
 */
#include "secret_input.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "tool_error.h"

namespace skftool {

Secret::Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) {
  // A moved-from Secret keeps a lone NUL, so size() stays 0 instead of underflowing and c_str()
  // stays valid.
  other.bytes_.assign(1, '\0');
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    Wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.assign(1, '\0');
  }
  return *this;
}

void Secret::Append(char c) {
  // When the buffer is full, a plain push_back would reallocate and free the old bytes without
  // wiping them. Reserving double the capacity first means the push_back below cannot reallocate.
  if (bytes_.size() == bytes_.capacity()) {
    // Grow by hand so that no copy of the secret is left behind in freed memory.
    std::vector<char> larger;
    larger.reserve(bytes_.capacity() * 2);
    larger.assign(bytes_.begin(), bytes_.end());
    Wipe();
    bytes_.swap(larger);
  }
  // The new byte overwrites the trailing NUL and a fresh NUL is appended, keeping size() one less
  // than the vector's size.
  bytes_.back() = c;
  bytes_.push_back('\0');
}

bool Secret::SameAs(const Secret& other) const {
  if (size() != other.size()) return false;
  // Differences are ORed over the whole length without stopping at the first mismatch. Only the
  // length check returns early.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < size(); ++i) {
    difference = static_cast<unsigned char>(difference | (bytes_[i] ^ other.bytes_[i]));
  }
  return difference == 0;
}

void Secret::Wipe() {
  if (!bytes_.empty()) ::explicit_bzero(bytes_.data(), bytes_.capacity());
}

namespace {

// One line from `fd` into `secret`, without its line end. False at end of input before any byte.
bool ReadLine(int fd, Secret* secret) {
  bool any = false;
  for (;;) {
    char c = 0;
    // Reads one byte at a time so nothing past the line end is consumed; successive secrets can
    // then come from successive lines of standard input.
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A read error ends the line. It counts as input only if some byte had already arrived.
      return any;
    }
    if (n == 0) return any;
    any = true;
    if (c == '\n') break;
    secret->Append(c);
  }
  return true;
}

void StripCarriageReturn(Secret* secret) {
  // Secret cannot be shortened, so a copy without the final \r is built and moved in. The move
  // assignment wipes the old buffer.
  if (secret->size() > 0 && secret->c_str()[secret->size() - 1] == '\r') {
    Secret trimmed;
    for (std::size_t i = 0; i + 1 < secret->size(); ++i) trimmed.Append(secret->c_str()[i]);
    *secret = std::move(trimmed);
  }
}

Secret Prompt(const std::string& text) {
  // Opens the terminal itself, so the prompt still works when standard input and output are
  // redirected.
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) throw UsageError("no terminal to ask for the " + text + " on");
  struct termios saved;
  const bool is_terminal = ::tcgetattr(tty, &saved) == 0;
  if (is_terminal) {
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Turns echo off and line mode on. TCSAFLUSH also discards input typed before the question.
    quiet.c_lflag |= ICANON;
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  const std::string question = "Enter the " + text + ": ";
  ssize_t ignored = ::write(tty, question.data(), question.size());
  Secret secret;
  const bool got = ReadLine(tty, &secret);
  if (is_terminal) ::tcsetattr(tty, TCSAFLUSH, &saved);
  // The user's Enter was not echoed, so the line end is written here.
  ignored = ::write(tty, "\n", 1);
  (void)ignored;
  ::close(tty);
  if (!got) throw UsageError("no " + text + " entered");
  return secret;
}

}  // namespace

void AddSecretOptions(CLI::App* command, const std::string& name, SecretSource* source) {
  const std::string& what = source->what;
  auto* file = command->add_option("--" + name + "-file", source->file, "read the " + what + " from the first line of FILE")
                   ->option_text("FILE");
  auto* env = command->add_option("--" + name + "-env", source->env, "read the " + what + " from environment variable VAR")
                  ->option_text("VAR");
  auto* in = command->add_flag("--" + name + "-stdin", source->from_stdin, "read the " + what + " from a line of standard input");
  auto* literal = command->add_option("--" + name, source->literal,
                                      "the " + what + " itself (UNSAFE: visible to other users in the process list)");
  // Records that --NAME appeared, so an empty VALUE still counts as given.
  literal->option_text("VALUE")->each([source](const std::string&) { source->literal_given = true; });
  // At most one of the four sources may be named.
  file->excludes(env)->excludes(in)->excludes(literal);
  env->excludes(in)->excludes(literal);
  in->excludes(literal);
}

Secret ReadSecret(SecretSource& source, bool confirm) {
  Secret secret;
  if (!source.file.empty()) {
    const int fd = ::open(source.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ToolError("cannot read the " + source.what + " from " + source.file + ": " + std::strerror(errno));
    const bool got = ReadLine(fd, &secret);
    ::close(fd);
    if (!got) throw ToolError("the file " + source.file + " holds no " + source.what);
  } else if (!source.env.empty()) {
    const char* value = std::getenv(source.env.c_str());
    if (value == nullptr) throw UsageError("environment variable " + source.env + " is not set");
    // Takes the variable's whole value, not just its first line.
    for (const char* p = value; *p != '\0'; ++p) secret.Append(*p);
  } else if (source.from_stdin) {
    if (!ReadLine(STDIN_FILENO, &secret)) throw ToolError("standard input holds no " + source.what);
  } else if (source.literal_given) {
    for (char c : source.literal) secret.Append(c);
    ::explicit_bzero(&source.literal[0], source.literal.size());
  } else {
    // Prompted secrets return here, skipping the carriage-return stripping that the other sources
    // get.
    secret = Prompt(source.what);
    if (confirm) {
      Secret again = Prompt(source.what + " again");
      if (!again.SameAs(secret)) throw ToolError("the two entries of the " + source.what + " differ");
    }
    return secret;
  }
  // A file with CR LF line ends yields "1234\r" from ReadLine; the \r is dropped here.
  StripCarriageReturn(&secret);
  return secret;
}

}  // namespace skftool
