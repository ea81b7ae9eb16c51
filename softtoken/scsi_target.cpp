/*
 * Emulates the SCSI side of one disk. handle takes the lock, refuses everything once unplugged or
 * dead, then routes by opcode. A token's vendor send decodes the framed command, runs it through
 * the service at once and stores the framed answer, which a later vendor fetch copies out and
 * clears. An injected fault is taken on each send and may drop, alter or delay that stored answer.
 */
#include "scsi_target.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "frame.h"

namespace softtoken {

namespace {

constexpr uint8_t kOpTestUnitReady = 0x00;
constexpr uint8_t kOpInquiry = 0x12;
constexpr uint8_t kOpVendor = 0xFE;
constexpr uint8_t kVendorSend = 0x01;
constexpr uint8_t kVendorFetch = 0x02;
constexpr const char kSignature[] = "GMCAPIDF";
constexpr size_t kInquirySize = 36;

constexpr uint8_t kStatusGood = 0x00;
constexpr uint8_t kStatusCheck = 0x02;
constexpr uint8_t kKeyIllegalRequest = 0x05;
constexpr uint8_t kAscInvalidOpcode = 0x20;
constexpr uint8_t kAscInvalidFieldInCdb = 0x24;
constexpr uint8_t kAscInvalidFieldInParameters = 0x26;

// Every refusal built here is ILLEGAL REQUEST with the given additional sense code and a qualifier
// of 0.
ScsiResult check(uint8_t asc) {
  ScsiResult r;
  r.status = kStatusCheck;
  r.sense = sense_data(kKeyIllegalRequest, asc, 0);
  return r;
}

void put_padded(uint8_t* dst, size_t width, const std::string& s) {
  // Pads with spaces and truncates to width, as INQUIRY's text fields need; no terminator is
  // written.
  std::memset(dst, ' ', width);
  std::memcpy(dst, s.data(), std::min(width, s.size()));
}

}  // namespace

Bytes sense_data(uint8_t key, uint8_t asc, uint8_t ascq) {
  Bytes s(18, 0);
  s[0] = 0x70;  // current error, fixed format
  s[2] = key;
  s[7] = 10;    // additional length
  s[12] = asc;
  s[13] = ascq;
  return s;
}

ScsiTarget::ScsiTarget(const TokenService* service, std::string serial)
    : service_(service), serial_(std::move(serial)), vendor_("XOLP") {}

ScsiTarget::ScsiTarget(std::string decoy_vendor) : vendor_(std::move(decoy_vendor)) {}

void ScsiTarget::set_gone() {
  std::lock_guard<std::mutex> g(mutex_);
  gone_ = true;
  pending_.reset();
}

void ScsiTarget::inject(const FaultRequest& r) {
  std::lock_guard<std::mutex> g(mutex_);
  faults_.apply(r);
}

ScsiResult ScsiTarget::handle(const uint8_t* cdb, size_t cdb_len, DataDirection dir, uint8_t* buffer, size_t len) {
  std::lock_guard<std::mutex> g(mutex_);
  ScsiResult r;
  // Unplugging wins over a dead fault: a gone target gives ENODEV and a dead one EIO, both before
  // any CDB check.
  if (gone_) {
    r.error = ENODEV;
    return r;
  }
  if (faults_.dead) {
    r.error = EIO;
    return r;
  }
  if (cdb == nullptr || cdb_len < 6) return check(kAscInvalidOpcode);
  if (len > 0 && buffer == nullptr) return check(kAscInvalidFieldInCdb);
  switch (cdb[0]) {
    case kOpTestUnitReady: return r;
    case kOpInquiry: return inquiry(cdb, cdb_len, dir, buffer, len);
    case kOpVendor:
      // Requires a CDB of at least 10 bytes whose bytes 2 to 9 carry the signature; a decoy has no
      // service and always lands on this refusal.
      if (!service_ || cdb_len < 10 || std::memcmp(cdb + 2, kSignature, 8) != 0) return check(kAscInvalidOpcode);
      if (cdb[1] == kVendorSend && dir == DataDirection::ToDevice) return vendor_send(buffer, len);
      if (cdb[1] == kVendorFetch && dir == DataDirection::FromDevice) return vendor_fetch(buffer, len);
      return check(kAscInvalidFieldInCdb);
    default: return check(kAscInvalidOpcode);
  }
}

ScsiResult ScsiTarget::inquiry(const uint8_t* cdb, size_t, DataDirection dir, uint8_t* buffer, size_t len) {
  // A set EVPD bit asks for vital product data pages, which are not offered.
  if ((cdb[1] & 0x01) != 0 || dir != DataDirection::FromDevice) return check(kAscInvalidFieldInCdb);
  uint8_t data[kInquirySize] = {};
  data[0] = 0x00;  // direct-access block device
  data[1] = 0x80;  // removable medium
  data[2] = 0x06;  // SPC-4
  data[3] = 0x02;  // response data format
  data[4] = kInquirySize - 5;
  put_padded(data + 8, 8, vendor_);
  put_padded(data + 16, 16, service_ ? "SoftToken" : "Flash Disk");
  put_padded(data + 32, 4, "1.00");
  const size_t alloc = get_be16(cdb + 3);
  ScsiResult r;
  // The copy is the least of buffer size, allocation length (CDB bytes 3 and 4) and 36, e.g. an
  // allocation of 255 into a 255-byte buffer moves 36 bytes.
  r.transferred = std::min({len, alloc, kInquirySize});
  if (r.transferred > 0) std::memcpy(buffer, data, r.transferred);
  return r;
}

ScsiResult ScsiTarget::vendor_send(const uint8_t* buffer, size_t len) {
  // Clearing first means a frame that fails to decode leaves no stale answer for the next fetch.
  pending_.reset();
  auto apdu = frame_decode(buffer, len);
  if (!apdu) return check(kAscInvalidFieldInParameters);
  ScsiResult r;
  r.transferred = len;
  const Bytes answer = service_->execute(serial_, apdu->data(), apdu->size());
  const std::optional<Fault> fault = faults_.queue.take();
  // Reset to the clock's epoch so that only a Delay fault holds back an answer.
  ready_at_ = std::chrono::steady_clock::time_point{};
  if (!fault) {
    pending_ = frame_encode(answer);
    return r;
  }
  service_->trace().note(serial_, std::string("fault injected: ") + fault_name(fault->kind));
  // A dropped answer leaves nothing pending, so the following fetch reads zeros.
  if (fault->kind == FaultKind::Drop) return r;
  pending_ = apply_fault(fault->kind, answer);
  if (fault->kind == FaultKind::Delay)
    ready_at_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(fault->delay_ms);
  return r;
}

ScsiResult ScsiTarget::vendor_fetch(uint8_t* buffer, size_t len) {
  ScsiResult r;
  // No answer ready: the data phase carries only zero bytes, as a token that
  // has nothing to say does.
  if (!pending_ || std::chrono::steady_clock::now() < ready_at_) {
    if (len > 0) std::memset(buffer, 0, len);
    r.transferred = len;
    return r;
  }
  // The answer is handed out once: with a buffer shorter than the answer, the remainder is lost
  // because pending_ is cleared.
  r.transferred = std::min(len, pending_->size());
  if (r.transferred > 0) std::memcpy(buffer, pending_->data(), r.transferred);
  pending_.reset();
  return r;
}

}  // namespace softtoken
