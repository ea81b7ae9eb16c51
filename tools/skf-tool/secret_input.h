// PINs and keys: where they come from and how they are held. A secret comes from one of a file
// (--X-file, first line), an environment variable named by --X-env, a line of standard input
// (--X-stdin; several secrets read successive lines), or a prompt on the terminal without echo.
// --X VALUE on the command line is accepted only because it is asked for by name: other users can
// read a command line. Secrets are wiped from memory when dropped.
#ifndef SKF_TOOL_SECRET_INPUT_H
#define SKF_TOOL_SECRET_INPUT_H

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace skftool {

class Secret {
 public:
  Secret() {
    bytes_.reserve(64);
    bytes_.push_back('\0');
  }
  ~Secret() { Wipe(); }
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  void Append(char c);
  // NUL-terminated text, as the SKF functions take it.
  char* c_str() { return bytes_.data(); }
  std::size_t size() const { return bytes_.size() - 1; }
  bool SameAs(const Secret& other) const;

 private:
  void Wipe();
  std::vector<char> bytes_;
};

// The command-line options of one secret.
struct SecretSource {
  std::string what;  // "user PIN", "new PIN", "device key"
  std::string file;
  std::string env;
  bool from_stdin = false;
  std::string literal;
  bool literal_given = false;
};

// Adds --NAME-file, --NAME-env, --NAME-stdin and --NAME to `command`.
void AddSecretOptions(CLI::App* command, const std::string& name, SecretSource* source);

// Reads the secret from its source, or asks on the terminal (twice when `confirm`). Throws
// UsageError when no source was given and there is no terminal.
Secret ReadSecret(SecretSource& source, bool confirm = false);

}  // namespace skftool

#endif  // SKF_TOOL_SECRET_INPUT_H
