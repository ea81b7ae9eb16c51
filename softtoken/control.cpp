/*
 * Carries one-line text requests over a Unix stream socket. ControlServer::listen binds the path
 * after removing whatever file was there. serve_one accepts one connection, reads a newline-ended
 * line, splits it into whitespace-separated words, and replies "OK" or "ERR reason" from the
 * handler's result before closing. control_request is the client: it joins the words with spaces,
 * sends them, reads one reply line and turns it into "" or error text. Both sides share the
 * address, send and line-reading helpers and set socket timeouts, so a silent peer ends the
 * exchange instead of blocking it.
 */
#include "control.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace softtoken {

namespace {

// A request line reaching 4096 bytes without a newline is dropped without a reply.
constexpr size_t kMaxRequest = 4096;

bool fill_address(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL, so a path of sizeof sun_path bytes or more is
  // refused, as is an empty one.
  if (path.empty() || path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

void set_timeouts(int fd, int seconds) {
  // Sets both receive and send timeouts. When one expires, recv or send fails and the caller gives
  // up.
  struct timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool send_all(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. The loop resends after
    // partial writes and retries after EINTR.
    ssize_t w = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

// Reads up to the first newline.
bool read_line(int fd, std::string* line) {
  line->clear();
  char c;
  while (line->size() < kMaxRequest) {
    // Reads one byte at a time, so nothing past the newline is taken from the socket.
    ssize_t r = ::recv(fd, &c, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    // A peer that closes before sending a newline makes the read fail.
    if (r <= 0) return false;
    if (c == '\n') return true;
    line->push_back(c);
  }
  return false;
}

}  // namespace

ControlServer::~ControlServer() {
  // fd_ stays -1 unless listen succeeded, so the socket file is unlinked only after a successful
  // bind.
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
}

bool ControlServer::listen(const std::string& path, std::string* error) {
  sockaddr_un addr;
  if (!fill_address(path, &addr)) {
    *error = "control socket path too long: " + path;
    return false;
  }
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  ::unlink(path.c_str());
  // bind fails when a file already exists at the path, which is why it is unlinked just before.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0) {
    *error = "cannot listen on " + path + ": " + std::strerror(errno);
    ::close(fd_);
    // Reset so the destructor neither closes nor unlinks anything.
    fd_ = -1;
    return false;
  }
  path_ = path;
  return true;
}

void ControlServer::serve_one(const Handler& handler) {
  int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return;
  set_timeouts(c, 5);
  std::string line;
  if (read_line(c, &line)) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    // Example: the line "plug a b" gives the words plug, a and b. An empty result from the handler
    // is sent as OK.
    const std::string err = words.empty() ? "empty request" : handler(words);
    send_all(c, err.empty() ? "OK\n" : "ERR " + err + "\n");
  }
  ::close(c);
}

std::string control_request(const std::string& path, const std::vector<std::string>& words) {
  sockaddr_un addr;
  if (!fill_address(path, &addr)) return "bad control socket path '" + path + "'";
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const std::string why = std::string("cannot reach ") + path + ": " + std::strerror(errno);
    ::close(fd);
    return why;
  }
  // Plugging and pulling are quick; a generous bound guards against a stuck server.
  set_timeouts(fd, 30);
  std::string req;
  for (const auto& w : words) req += (req.empty() ? "" : " ") + w;
  std::string reply;
  const bool ok = send_all(fd, req + "\n") && read_line(fd, &reply);
  ::close(fd);
  if (!ok) return "no reply from " + path;
  // Example: "ERR no such slot" gives back "no such slot".
  if (reply == "OK") return "";
  if (reply.compare(0, 4, "ERR ") == 0) return reply.substr(4);
  return "unexpected reply: " + reply;
}

}  // namespace softtoken
