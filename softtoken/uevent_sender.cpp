/*
 * Builds a libudev-style uevent for one testbed device and delivers it to each monitor socket in
 * the testbed root. send reads the device's subsystem link and uevent file, packs the properties
 * as NUL-terminated KEY=value strings behind a MonitorHeader with murmur2 filter hashes, and calls
 * send_to once per socket. The sequence number and the set of stalled sockets persist across
 * calls; a stalled socket gets one non-blocking attempt instead of the timed wait until it accepts
 * an event again.
 */
#include "uevent_sender.h"

#include <arpa/inet.h>
#include <glob.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace softtoken {

namespace {

constexpr uint32_t kMonitorMagic = 0xfeedcafe;
// How long send_to keeps retrying a full monitor queue before giving up on that monitor for this
// event.
constexpr auto kRoomWait = std::chrono::milliseconds(500);

// The header libudev monitors expect in front of the property list.
struct MonitorHeader {
  char prefix[8];
  uint32_t magic;
  uint32_t header_size;
  uint32_t properties_off;
  uint32_t properties_len;
  // A zero filter field stays unset: send always fills the subsystem hash, fills the devtype hash
  // only when the device has a DEVTYPE, and never sets the tag bloom.
  uint32_t filter_subsystem_hash;
  uint32_t filter_devtype_hash;
  uint32_t filter_tag_bloom_hi;
  uint32_t filter_tag_bloom_lo;
};

// MurmurHash2 (32-bit, seed = length), which monitors use for their filters.
uint32_t murmur2(const std::string& s) {
  const uint32_t m = 0x5bd1e995;
  size_t len = s.size();
  uint32_t h = static_cast<uint32_t>(len);
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  while (len >= 4) {
    uint32_t k;
    std::memcpy(&k, p, 4);
    k *= m;
    k ^= k >> 24;
    k *= m;
    h *= m;
    h ^= k;
    p += 4;
    len -= 4;
  }
  switch (len) {
    case 3: h ^= static_cast<uint32_t>(p[2]) << 16; [[fallthrough]];
    case 2: h ^= static_cast<uint32_t>(p[1]) << 8; [[fallthrough]];
    case 1:
      h ^= p[0];
      h *= m;
      break;
    default: break;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

// Returns false when the monitor had no room for the event.
bool send_to(const std::string& socket_path, const MonitorHeader& header, const std::string& props, bool wait) {
  sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // A path that does not fit sun_path with its NUL, a failed socket and a failed connect all
  // return true, so only a full queue marks a monitor as stalled.
  if (socket_path.size() >= sizeof addr.sun_path) return true;
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  // Non-blocking, so a full monitor queue makes sendmsg fail with EAGAIN instead of blocking the
  // caller.
  int fd = ::socket(AF_UNIX, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return true;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == ECONNREFUSED) ::unlink(socket_path.c_str());  // the monitor is gone
    ::close(fd);
    return true;
  }
  struct iovec iov[2];
  iov[0].iov_base = const_cast<MonitorHeader*>(&header);
  iov[0].iov_len = sizeof header;
  iov[1].iov_base = const_cast<char*>(props.data());
  iov[1].iov_len = props.size();
  struct msghdr msg;
  std::memset(&msg, 0, sizeof msg);
  msg.msg_iov = iov;
  msg.msg_iovlen = 2;
  // With wait false the deadline is already reached, so a full queue gets exactly one attempt.
  const auto deadline = std::chrono::steady_clock::now() + (wait ? kRoomWait : std::chrono::milliseconds(0));
  bool taken = true;
  for (;;) {
    if (::sendmsg(fd, &msg, MSG_NOSIGNAL) >= 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    // Refused after connecting means the socket has no reader: its file is removed and the event
    // counts as taken.
    if (errno == ECONNREFUSED) {
      ::unlink(socket_path.c_str());
    } else {
      std::fprintf(stderr, "softtoken: a udev monitor did not take a uevent: %s\n", std::strerror(errno));
      taken = false;
    }
    break;
  }
  ::close(fd);
  return taken;
}

}  // namespace

// Nothing is sent when the device directory has no readable subsystem link, as happens once the
// device is gone from the testbed.
void UeventSender::send(const std::string& devpath, const std::string& action) {
  const std::string dir = root_ + devpath;
  char link[512] = {};
  const ssize_t n = ::readlink((dir + "/subsystem").c_str(), link, sizeof link - 1);
  if (n <= 0) return;
  std::string subsystem(link, static_cast<size_t>(n));
  subsystem = subsystem.substr(subsystem.rfind('/') + 1);

  std::string props;
  auto add = [&props](const std::string& kv) {
    props += kv;
    props.push_back('\0');
  };
  add("ACTION=" + action);
  // Strips the leading "/sys", so "/sys/devices/x" becomes DEVPATH=/devices/x; devpath must start
  // with /sys.
  add("DEVPATH=" + devpath.substr(4));  // without "/sys"
  add("SUBSYSTEM=" + subsystem);
  add("SEQNUM=" + std::to_string(seqnum_++));
  std::string devtype;
  std::ifstream uevent(dir + "/uevent");
  for (std::string line; std::getline(uevent, line);) {
    if (line.empty()) continue;
    add(line);
    if (line.compare(0, 8, "DEVTYPE=") == 0) devtype = line.substr(8);
  }

  MonitorHeader h;
  std::memset(&h, 0, sizeof h);
  std::memcpy(h.prefix, "libudev", 8);
  h.magic = htonl(kMonitorMagic);
  h.header_size = sizeof h;
  h.properties_off = sizeof h;
  h.properties_len = static_cast<uint32_t>(props.size());
  h.filter_subsystem_hash = htonl(murmur2(subsystem));
  if (!devtype.empty()) h.filter_devtype_hash = htonl(murmur2(devtype));

  glob_t gl;
  if (::glob((root_ + "/event[0-9]*").c_str(), GLOB_NOSORT, nullptr, &gl) == 0) {
    for (size_t i = 0; i < gl.gl_pathc; ++i) {
      // A monitor that let an event drop is not waited for again until it takes one.
      const std::string path = gl.gl_pathv[i];
      // A stalled monitor gets one attempt without waiting; acceptance clears the mark, another
      // full queue keeps it.
      const bool stalled = stalled_.count(path) != 0;
      if (send_to(path, h, props, !stalled)) {
        stalled_.erase(path);
      } else {
        stalled_.insert(path);
      }
    }
  }
  ::globfree(&gl);
}

}  // namespace softtoken
