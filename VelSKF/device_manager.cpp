/*
 * Keeps the list of token channels and brings it in line with the platform's device discovery.
 * Rescan matches discovered paths against the list: channels found again become DEV_PRESENT,
 * missing ones become DEV_REMOVED, and each unknown path gets a new DEV_ARRIVED channel. Removed
 * channels stay in the list until Purge deletes them, calling the purge listener first. The
 * manager owns every listed channel and deletes them all when it is destroyed.
 */
#include "device_manager.h"

#include <cstring>

#include "text_copy.h"

#include "device_channel.h"

namespace vel {

const char kDeviceFilter[] = "*,*,ven_xolp";

CdeviceManager::CdeviceManager() = default;

CdeviceManager::~CdeviceManager() {
  const Cnode<CdeviceBase>* cursor = nullptr;
  // Deletes each channel object first; Clear then drops the list's own entries.
  for (CdeviceBase* channel = channels_.First(&cursor); channel != nullptr; channel = channels_.Next(&cursor)) {
    delete channel;
  }
  channels_.Clear();
}

int CdeviceManager::SplitFilter(const char* filter, char fields[3][kFieldSize]) {
  // Zeroing all three fields first keeps every copied field NUL-terminated, because memcpy adds no
  // terminator.
  std::memset(fields, 0, 3 * kFieldSize);
  if (filter == nullptr) return 0;
  int count = 0;
  const char* start = filter;
  // Example: "a,b,c,d" gives "a", "b", "c" and returns 3, and the rest is ignored; "ven" alone
  // gives one field and returns 1.
  while (count < 3) {
    const char* comma = std::strchr(start, ',');
    const std::size_t length = comma != nullptr ? static_cast<std::size_t>(comma - start) : std::strlen(start);
    // A field longer than 63 characters keeps only its first 63.
    const std::size_t kept = length < kFieldSize - 1 ? length : kFieldSize - 1;
    std::memcpy(fields[count], start, kept);
    ++count;
    if (comma == nullptr) break;
    start = comma + 1;
  }
  return count;
}

int CdeviceManager::Enumerate(const char* filter, platform::DiscoveredDevice out[platform::kMaxDiscovered]) {
  char fields[3][kFieldSize];
  // Discovery uses only the third field, so a filter with fewer than three fields or an empty
  // third finds nothing.
  if (SplitFilter(filter, fields) < 3 || fields[2][0] == '\0') return 0;
  const int found = platform::DiscoverDevices(fields[2], out);
  if (found < 0) return 0;
  // A negative result becomes 0 and a larger one is capped, so callers never index past
  // kMaxDiscovered entries.
  return found > platform::kMaxDiscovered ? platform::kMaxDiscovered : found;
}

int CdeviceManager::Rescan(int* removed, int* added, const char* filter) {
  CopyText(filter_, sizeof(filter_), filter);

  platform::DiscoveredDevice found[platform::kMaxDiscovered];
  std::memset(found, 0, sizeof(found));
  const int count = Enumerate(filter_, found);

  int removed_count = 0;
  const Cnode<CdeviceBase>* cursor = nullptr;
  for (CdeviceBase* channel = channels_.First(&cursor); channel != nullptr; channel = channels_.Next(&cursor)) {
    bool seen = false;
    for (int i = 0; i < count && !seen; ++i) seen = std::strcmp(channel->Path(), found[i].path) == 0;
    if (seen) {
      channel->SetState(DEV_PRESENT);
    } else {
      channel->SetState(DEV_REMOVED);
      ++removed_count;
    }
  }

  int added_count = 0;
  for (int i = 0; i < count; ++i) {
    bool known = false;
    // Each inner walk restarts from First, so reusing the outer loop's cursor is harmless.
    for (CdeviceBase* channel = channels_.First(&cursor); channel != nullptr && !known;
         channel = channels_.Next(&cursor)) {
      known = std::strcmp(channel->Path(), found[i].path) == 0;
    }
    if (known) continue;
    // New channels take the type reported by discovery and are not opened here.
    auto* channel = new CdeviceChannel(found[i].path);
    channel->SetState(DEV_ARRIVED);
    channel->SetType(found[i].type);
    channels_.Append(channel);
    ++added_count;
  }

  if (removed != nullptr) *removed = removed_count;
  if (added != nullptr) *added = added_count;
  return count;
}

int CdeviceManager::Refresh(const char* filter) {
  lastCount_ = Rescan(nullptr, nullptr, filter);
  return lastCount_;
}

int CdeviceManager::Purge() {
  bool again = true;
  while (again) {
    again = false;
    const Cnode<CdeviceBase>* cursor = nullptr;
    // After each deletion the walk restarts from the head instead of going on from a cursor whose
    // node was just removed.
    for (CdeviceBase* channel = channels_.First(&cursor); channel != nullptr; channel = channels_.Next(&cursor)) {
      if (channel->State() == DEV_REMOVED) {
        channels_.Remove(channel);
        // The listener runs before delete, while the address still names this channel.
        if (purgeListener_ != nullptr) purgeListener_(channel);
        delete channel;
        again = true;
        break;
      }
    }
  }
  return 0;
}

}  // namespace vel
