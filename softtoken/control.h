// The control socket of a running token server: one request line per
// connection ("VERB ARG..."), one reply line ("OK" or "ERR reason").
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace softtoken {

constexpr const char* kControlEnv = "SOFTTOKEN_CONTROL";

class ControlServer {
 public:
  // A handler returns an empty string on success, else the reason for the error.
  using Handler = std::function<std::string(const std::vector<std::string>& words)>;

  ~ControlServer();
  bool listen(const std::string& path, std::string* error);
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Accepts one connection and answers its request (call when fd() is readable).
  void serve_one(const Handler& handler);

 private:
  int fd_ = -1;
  std::string path_;
};

// Sends one request; returns the reply's error text ("" for OK) or a
// transport error.
std::string control_request(const std::string& path, const std::vector<std::string>& words);

}  // namespace softtoken
