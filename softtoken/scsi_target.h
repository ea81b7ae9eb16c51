// One emulated USB disk as the SCSI layer sees it: standard INQUIRY, TEST UNIT
// READY, and, for a token, the vendor command FE 01/02 "GMCAPIDF" that carries
// framed commands in and framed answers out. A decoy disk answers INQUIRY with
// its own vendor and refuses the vendor command.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "bytes.h"
#include "faults.h"
#include "token_service.h"

namespace softtoken {

// The outcome of one pass-through request.
struct ScsiResult {
  int error = 0;               // non-zero: the request itself fails with this errno
  uint8_t status = 0;          // SCSI status: 0 good, 2 check condition
  Bytes sense;                 // fixed-format sense data when status is 2
  size_t transferred = 0;      // bytes moved in the data phase
};

enum class DataDirection { None, ToDevice, FromDevice };

class ScsiTarget {
 public:
  // A token: commands go to service for the token serial.
  ScsiTarget(const TokenService* service, std::string serial);
  // A decoy: a plain disk of another vendor.
  explicit ScsiTarget(std::string decoy_vendor);

  // buffer: the data phase (read for ToDevice, written for FromDevice).
  ScsiResult handle(const uint8_t* cdb, size_t cdb_len, DataDirection dir, uint8_t* buffer, size_t len);

  void set_gone();                  // unplugged: every request fails with ENODEV
  void inject(const FaultRequest& r);  // inject / dead / clear
  const std::string& serial() const { return serial_; }
  bool is_token() const { return service_ != nullptr; }

 private:
  ScsiResult inquiry(const uint8_t* cdb, size_t cdb_len, DataDirection dir, uint8_t* buffer, size_t len);
  ScsiResult vendor_send(const uint8_t* buffer, size_t len);
  ScsiResult vendor_fetch(uint8_t* buffer, size_t len);

  const TokenService* service_ = nullptr;
  std::string serial_;
  std::string vendor_;
  std::mutex mutex_;
  bool gone_ = false;
  FaultState faults_;  // "dead": stops answering without any uevent
  std::optional<Bytes> pending_;  // the bytes FE 02 hands out
  std::chrono::steady_clock::time_point ready_at_{};
};

// Fixed-format sense data (18 bytes).
Bytes sense_data(uint8_t key, uint8_t asc, uint8_t ascq);

}  // namespace softtoken
