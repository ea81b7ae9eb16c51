// The platform seam of the token library: everything that touches the operating system.
// One implementation per platform, chosen at build time (WINDOWS/ or LINUX/). Nothing above this
// interface knows how bytes travel; nothing below it knows what a command means.
#ifndef VEL_SKF_PLATFORM_H
#define VEL_SKF_PLATFORM_H

#include <cstdint>
#include <memory>

namespace vel {
namespace platform {

// Results of one SCSI pass-through call. The channel treats any non-zero value as a failed
// pass-through (and then, on a serial channel only, falls back to plain writes and reads).
enum PassThroughResult : int {
  kPassThroughOk = 0,
  kPassThroughTimeout = 1,      // the request stayed pending past its time-out and was cancelled
  kPassThroughWaitFailed = 2,   // waiting for a pending request failed; it was cancelled
  kPassThroughScsiStatus = 3,   // the device returned a non-zero SCSI status
  kPassThroughNoData = 4,       // the request completed without moving any byte
  kPassThroughRejected = 5,     // the system refused the request (not a SCSI device, device gone, ...)
};

// Direction of the data phase of a pass-through request.
enum class DataDirection { kOut, kIn };

// One opened device path: a SCSI disk or CD-ROM interface, or a serial port.
class port_io {
 public:
  virtual ~port_io() = default;

  // Issues a 10- or 6-byte-padded CDB with a data phase of exactly `length` bytes of `buffer`
  // (sizes always come from the caller's buffer, never from the device's answer). On success
  // `*transferred` holds the number of bytes actually moved.
  virtual int PassThrough(const std::uint8_t cdb[10], DataDirection direction, std::uint8_t* buffer,
                          std::uint32_t length, std::uint32_t* transferred) = 0;

  // Serial fallback: write all bytes; false on failure.
  virtual bool Write(const std::uint8_t* data, std::uint32_t length) = 0;

  // Serial fallback: read what the port holds right now, at most `capacity` bytes, without
  // waiting. false on failure; success with `*received` = 0 when nothing is there.
  virtual bool Read(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t* received) = 0;
};

// Opens a device path for reading and writing and configures it as a serial port where it is one
// (1024-byte queues, reads that return at once, 115200 baud 8N1; failures of that configuration
// are ignored, a disk handle is not a serial port). Returns 0, or the system's error code.
int OpenPort(const char* path, std::unique_ptr<port_io>* out);

// Device discovery.
constexpr int kMaxDiscovered = 32;
constexpr int kDevicePathSize = 256;
enum ChannelType : std::int32_t { kChannelScsi = 0, kChannelSerial = 1 };

struct DiscoveredDevice {
  char path[kDevicePathSize];  // NUL-terminated, lower-case where the platform's paths allow it
  std::int32_t type;           // ChannelType
};

// Lists the token interfaces whose vendor text matches `vendor_text` (the filter's third field,
// for example "ven_xolp"): disk interfaces first, then CD-ROM interfaces, type kChannelScsi. When
// none matches, every serial port, type kChannelSerial. Fills at most kMaxDiscovered entries and
// returns their number.
int DiscoverDevices(const char* vendor_text, DiscoveredDevice out[kMaxDiscovered]);

void SleepMs(std::uint32_t milliseconds);

// System-wide named mutex: one object for every process and account of the machine, re-entrant
// for the owning thread, and released (counted as acquired by the next waiter) when its owner
// dies while holding it.
class named_mutex;

// Results follow the token lock's contract: 0 created; 1 the security descriptor could not be
// built; 2 its access list could not be set; 3 the mutex could not be created or opened.
int NamedMutexCreate(const char* name, named_mutex** out);
constexpr std::uint32_t kWaitForever = 0xFFFFFFFFu;
// 0 acquired (also when the previous owner abandoned it); 1 time-out; 2 any other failure.
int NamedMutexWait(named_mutex* mutex, std::uint32_t milliseconds);
// Releases one level of ownership held by the calling thread; false when it did not own it.
bool NamedMutexRelease(named_mutex* mutex);
// Closes the process's handle on the mutex (the caller must not hold it).
void NamedMutexClose(named_mutex* mutex);

// Device-event watcher. Events: 1 a device may have arrived, 2 a device may have gone, 3 the
// wait was cancelled.
enum DeviceEvent : int { kEventArrival = 1, kEventRemoval = 2, kEventCancel = 3 };
constexpr int kEventPathSize = 256;

// Blocks the calling thread until the next device event or cancel. Creates the watcher on first
// use. `path` (optional, kEventPathSize bytes) receives the lower-case path of the device that
// caused an arrival or removal, when one is known. Sleeps 200 ms after the event; after a cancel
// the watcher is destroyed. Returns 0 with `*event` set, or 1 when the watcher could not be
// created (the event is not written).
int WaitForDeviceChange(const char* filter, int* event, char* path);
// Ends the current (or the next) wait with event 3, from any thread. Does nothing when no watcher
// exists. Returns 0.
int CancelDeviceWait();
// Destroys the watcher, if there is one.
void DestroyWatcher();

}  // namespace platform
}  // namespace vel

#endif  // VEL_SKF_PLATFORM_H
