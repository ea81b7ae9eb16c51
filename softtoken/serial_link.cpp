/*
 * Cuts the byte stream from the pseudo-terminal into commands and writes back the framed replies.
 * A command ends when the dispatcher's form for its instruction byte gives a length that is fully
 * buffered, or when no byte has arrived for kQuietGapMs while bytes are pending.
 * SerialServer::loop runs on its own thread and repeats a cycle: poll for input, feed the
 * assembler, answer each command, flush after a quiet gap, then write the replies that are due.
 * answer and write_due share faults_ and outbox_ with inject under mutex_, so faults can be
 * injected from another thread while the loop runs.
 */
#include "serial_link.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dispatcher.h"
#include "frame.h"

namespace softtoken {

namespace {

constexpr int kQuietGapMs = 25;
// Once the pending bytes exceed this after complete commands are taken, feed hands them all over
// as one command instead of waiting for the gap.
constexpr size_t kMaxPending = 70000;  // larger than the largest command (7 + 65535 + 3)

}  // namespace

std::vector<Bytes> CommandAssembler::take_complete() {
  std::vector<Bytes> out;
  // Four bytes are needed so that the header is present; buf_[1] is the instruction byte that
  // selects the command entry whose form gives the length.
  while (buf_.size() >= 4) {
    const CommandEntry* entry = token_dispatcher().find(buf_[1]);
    if (!entry) break;  // unknown instruction: the quiet gap ends it
    const size_t need = expected_apdu_length(buf_.data(), buf_.size(), entry->form);
    // A zero length or a buffer that is still short stops the loop and leaves the bytes for the
    // next read or for the quiet-gap flush.
    if (need == 0 || buf_.size() < need) break;
    out.emplace_back(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(need));
    // Dropping the taken prefix lets a second command that arrived in the same read be cut on the
    // next pass.
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(need));
  }
  return out;
}

std::vector<Bytes> CommandAssembler::feed(const uint8_t* p, size_t n) {
  buf_.insert(buf_.end(), p, p + n);
  std::vector<Bytes> out = take_complete();
  if (buf_.size() > kMaxPending) {
    // Nothing valid is this long: hand it over whole (it gets a status word).
    out.push_back(buf_);
    buf_.clear();
  }
  return out;
}

std::vector<Bytes> CommandAssembler::flush() {
  std::vector<Bytes> out;
  // buf_ is cleared after the move so that pending() is false whatever state the moved-from vector
  // is left in.
  if (!buf_.empty()) out.push_back(std::move(buf_));
  buf_.clear();
  return out;
}

bool Pty::open(std::string* error) {
  master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    *error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
    close();
    return false;
  }
  char name[128];
  if (::ptsname_r(master, name, sizeof name) != 0) {
    *error = "ptsname failed";
    close();
    return false;
  }
  slave_path = name;
  slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    *error = std::string("cannot open ") + name + ": " + std::strerror(errno);
    close();
    return false;
  }
  // Raw mode on the line; TCSANOW so that bytes already written stay.
  struct termios t;
  if (::tcgetattr(slave, &t) == 0) {
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, B115200);
    ::cfsetospeed(&t, B115200);
    ::tcsetattr(slave, TCSANOW, &t);
  }
  // The master is non-blocking, so write_due gets EAGAIN when the line is full instead of stalling
  // the loop.
  int flags = ::fcntl(master, F_GETFL);
  ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
  return true;
}

void Pty::close() {
  if (master >= 0) ::close(master);
  if (slave >= 0) ::close(slave);
  // Resetting both descriptors to -1 lets close run more than once, as it does from the error
  // paths of open, from stop and from the destructor.
  master = slave = -1;
}

SerialServer::SerialServer(const TokenService* service, std::string serial, Pty pty)
    : service_(service), serial_(std::move(serial)), pty_(std::move(pty)) {}

SerialServer::~SerialServer() { stop(); }

void SerialServer::start() { thread_ = std::thread([this] { loop(); }); }

void SerialServer::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  // The pty is closed only after the thread has been joined, so loop never polls or writes a
  // closed descriptor.
  pty_.close();
}

void SerialServer::inject(const FaultRequest& r) {
  std::lock_guard<std::mutex> g(mutex_);
  faults_.apply(r);
}

void SerialServer::answer(const Bytes& command) {
  std::lock_guard<std::mutex> g(mutex_);
  // While the token is dead, a command is neither executed nor answered.
  if (faults_.dead) return;
  const Bytes reply = service_->execute(serial_, command.data(), command.size());
  // Each answered command takes at most one queued fault.
  const std::optional<Fault> fault = faults_.queue.take();
  auto now = std::chrono::steady_clock::now();
  if (!fault) {
    outbox_.push_back({now, frame_encode(reply)});
    return;
  }
  service_->trace().note(serial_, std::string("fault injected: ") + fault_name(fault->kind));
  if (fault->kind == FaultKind::Drop) return;
  // A delay only moves the scheduled time; loop shortens its poll timeout so the reply is written
  // once it is due.
  if (fault->kind == FaultKind::Delay) now += std::chrono::milliseconds(fault->delay_ms);
  // For any other fault the bytes come from apply_fault instead of frame_encode.
  outbox_.push_back({now, apply_fault(fault->kind, reply)});
}

void SerialServer::write_due() {
  std::lock_guard<std::mutex> g(mutex_);
  const auto now = std::chrono::steady_clock::now();
  for (auto it = outbox_.begin(); it != outbox_.end();) {
    // Entries that are not yet due are skipped, so a delayed reply can be overtaken by a later
    // reply that is due.
    if (it->at > now) {
      ++it;
      continue;
    }
    size_t done = 0;
    while (done < it->bytes.size()) {
      ssize_t w = ::write(pty_.master, it->bytes.data() + done, it->bytes.size() - done);
      if (w > 0) {
        done += static_cast<size_t>(w);
      } else if (w < 0 && errno == EAGAIN) {
        struct pollfd p{pty_.master, POLLOUT, 0};
        ::poll(&p, 1, 50);
        // Stopping returns with the entry still in the outbox, so stop can join without waiting
        // for a full line to drain.
        if (stopping_) return;
      } else if (w < 0 && errno == EINTR) {
        continue;
      } else {
        // Any other error or a zero write gives up on the rest of the reply, and the entry is
        // erased all the same.
        break;
      }
    }
    it = outbox_.erase(it);
  }
}

void SerialServer::loop() {
  auto last_byte = std::chrono::steady_clock::now();
  while (!stopping_) {
    // The 50 ms cap makes the loop check stopping_ at least that often.
    int timeout = 50;
    {
      std::lock_guard<std::mutex> g(mutex_);
      const auto now = std::chrono::steady_clock::now();
      for (const auto& s : outbox_) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(s.at - now).count();
        // An overdue reply gives a negative ms, which is clamped to 0 so poll returns at once. For
        // example, a reply due in 12 ms lowers the timeout from 50 to 12.
        timeout = std::min<int>(timeout, static_cast<int>(std::max<long long>(ms, 0)));
      }
    }
    if (assembler_.pending()) timeout = std::min(timeout, kQuietGapMs);
    struct pollfd p{pty_.master, POLLIN, 0};
    int r = ::poll(&p, 1, timeout);
    if (r > 0 && (p.revents & POLLIN)) {
      uint8_t buf[4096];
      ssize_t n = ::read(pty_.master, buf, sizeof buf);
      if (n > 0) {
        last_byte = std::chrono::steady_clock::now();
        for (const Bytes& c : assembler_.feed(buf, static_cast<size_t>(n))) answer(c);
      }
    }
    // For example, with bytes pending and the last byte 25 ms ago, the pending bytes become one
    // command even if they fit no form.
    if (assembler_.pending() &&
        std::chrono::steady_clock::now() - last_byte >= std::chrono::milliseconds(kQuietGapMs)) {
      for (const Bytes& c : assembler_.flush()) answer(c);
    }
    // Replies are written on every pass, whether or not input arrived, so delayed replies go out
    // on time.
    write_due();
  }
}

}  // namespace softtoken
