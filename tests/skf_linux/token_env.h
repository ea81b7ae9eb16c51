// What a test running under the software token knows about its tokens, and how it drives them.
#ifndef VEL_TESTS_TOKEN_ENV_H
#define VEL_TESTS_TOKEN_ENV_H

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace token_env {

// The serial numbers the test's store was created with, in creation order.
inline std::vector<std::string> Serials() {
  std::vector<std::string> serials;
  const char* list = std::getenv("VEL_TEST_TOKENS");
  std::istringstream in(list != nullptr ? list : "");
  for (std::string serial; in >> serial;) serials.push_back(serial);
  return serials;
}

inline bool UnderSoftToken() { return std::getenv("SOFTTOKEN_CONTROL") != nullptr; }

// Runs `softtoken ARGS` (ctl, init, ...) against the running token server; returns its exit status.
inline int SoftToken(const std::string& args) {
  const char* program = std::getenv("SOFTTOKEN_BIN");
  if (program == nullptr) return -1;
  std::string command = std::string("'") + program + "' " + args;
  const char* store = std::getenv("SOFTTOKEN_STORE");
  if (args.rfind("init", 0) == 0) {
    if (store != nullptr) command += std::string(" --store '") + store + "'";
    const char* options = std::getenv("VEL_TEST_INIT_OPTIONS");  // as with_tokens.sh gives them
    if (options != nullptr) command += std::string(" ") + options;
  }
  return std::system(command.c_str());
}

}  // namespace token_env

#endif  // VEL_TESTS_TOKEN_ENV_H
