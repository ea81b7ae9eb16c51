// The token on a serial line (a pseudo-terminal): the host writes the bare
// command, the token answers with the frame. Commands are delimited by their
// form (known per instruction from the command table), or, for an instruction
// the token does not know or bytes that fit no form, by a short quiet gap.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "faults.h"
#include "token_service.h"

namespace softtoken {

// Cuts the incoming byte stream into commands.
class CommandAssembler {
 public:
  // Appends bytes; returns the commands completed by their length.
  std::vector<Bytes> feed(const uint8_t* p, size_t n);
  // The quiet gap has passed: whatever is pending is one command.
  std::vector<Bytes> flush();
  bool pending() const { return !buf_.empty(); }

 private:
  std::vector<Bytes> take_complete();
  Bytes buf_;
};

// A pseudo-terminal pair in raw mode (no byte is flushed by the switch).
struct Pty {
  int master = -1;
  int slave = -1;  // kept open by the token so the line never hangs up
  std::string slave_path;
  bool open(std::string* error);
  void close();
};

class SerialServer {
 public:
  // Serves serial on the pty (takes ownership of both ends).
  SerialServer(const TokenService* service, std::string serial, Pty pty);
  ~SerialServer();
  SerialServer(const SerialServer&) = delete;
  SerialServer& operator=(const SerialServer&) = delete;

  void start();   // serves on a thread of its own
  void stop();    // stops the thread and closes the pty
  void inject(const FaultRequest& r);
  const std::string& slave_path() const { return pty_.slave_path; }
  const std::string& serial() const { return serial_; }

 private:
  void loop();
  void answer(const Bytes& command);
  void write_due();

  const TokenService* service_;
  std::string serial_;
  Pty pty_;
  CommandAssembler assembler_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  FaultState faults_;
  struct Scheduled {
    std::chrono::steady_clock::time_point at;
    Bytes bytes;
  };
  std::vector<Scheduled> outbox_;
};

}  // namespace softtoken
