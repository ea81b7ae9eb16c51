// Devices: list, info, random, watch.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <thread>

#include "commands.h"
#include "text_output.h"
#include "tool_error.h"

namespace skftool {

namespace {

// Pairs an SKF algorithm identifier with the name printed for it.
struct AlgorithmName {
  ULONG id;
  const char* name;
};

// Also used by AlgorithmIdName to name the device-authentication algorithm.
const AlgorithmName kSymmetric[] = {
    {SGD_SM1_ECB, "SM1-ECB"},     {SGD_SM1_CBC, "SM1-CBC"},     {SGD_SM1_CFB, "SM1-CFB"},
    {SGD_SM1_OFB, "SM1-OFB"},     {SGD_SM1_MAC, "SM1-MAC"},     {SGD_SSF33_ECB, "SSF33-ECB"},
    {SGD_SSF33_CBC, "SSF33-CBC"}, {SGD_SSF33_CFB, "SSF33-CFB"}, {SGD_SSF33_OFB, "SSF33-OFB"},
    {SGD_SSF33_MAC, "SSF33-MAC"}, {SGD_SM4_ECB, "SM4-ECB"},     {SGD_SM4_CBC, "SM4-CBC"},
    {SGD_SM4_CFB, "SM4-CFB"},     {SGD_SM4_OFB, "SM4-OFB"},     {SGD_SM4_MAC, "SM4-MAC"},
};
const AlgorithmName kAsymmetric[] = {
    {SGD_RSA, "RSA"}, {SGD_SM2_1, "SM2-sign"}, {SGD_SM2_2, "SM2-exchange"}, {SGD_SM2_3, "SM2-encrypt"}};
const AlgorithmName kHash[] = {{SGD_SM3, "SM3"}, {SGD_SHA1, "SHA-1"}, {SGD_SHA256, "SHA-256"}};

// The algorithms whose identifier bits are all set in a capability mask.
template <std::size_t N>
std::vector<std::string> CapabilityNames(ULONG mask, const AlgorithmName (&table)[N]) {
  std::vector<std::string> names;
  for (const AlgorithmName& entry : table) {
    // An entry is listed only when every bit of its identifier is set in the mask. With mask 0x6,
    // an entry with identifier 0x3 gives 0x6 & 0x3 = 0x2, which is not 0x3, so it is left out.
    if ((mask & entry.id) == entry.id) names.emplace_back(entry.name);
  }
  return names;
}

// Only exact matches in the symmetric table get a name. Any other identifier is printed as eight
// hex digits, for example 255 as "0x000000FF", which fits the 16-byte buffer.
std::string AlgorithmIdName(ULONG id) {
  for (const auto& entry : kSymmetric) {
    if (entry.id == id) return entry.name;
  }
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(id));
  return text;
}

std::string Hex32(ULONG value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(value));
  return text;
}

// Prints "major.minor", for example "1.0".
std::string Version(const VERSION& v) { return std::to_string(v.major) + "." + std::to_string(v.minor); }

// The separator goes only between names, and an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& names, const char* separator) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : separator) + name;
  return out;
}

// Each name is escaped by JsonString, and an empty list gives "[]".
std::string JsonList(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + JsonString(names[i]);
  return out + "]";
}

// Prints one name per line, or a single JSON object; with no tokens present the JSON list is
// empty.
int List(Session& session, bool json) {
  const std::vector<std::string> names = session.DeviceNames();
  if (json) {
    std::cout << "{\"devices\": " << JsonList(names) << "}\n";
  } else {
    for (const std::string& name : names) std::cout << name << "\n";
  }
  return kExitOk;
}

int Info(Session& session, bool json) {
  DEVINFO info;
  // Zeroing first means any field the call leaves untouched reads as zero or empty text.
  std::memset(&info, 0, sizeof(info));
  SKF_CHECK(session.Module(), SKF_GetDevInfo, session.Device(), &info);
  // Packed fields are copied out before use.
  const ULONG sym = info.AlgSymCap, asym = info.AlgAsymCap, hash = info.AlgHashCap;
  const ULONG auth = info.DevAuthAlgId, total = info.TotalSpace, free_space = info.FreeSpace;
  const ULONG max_ecc = info.MaxECCBufferSize, max_buffer = info.MaxBufferSize;
  const std::vector<std::pair<std::string, std::string>> text = {
      {"manufacturer", FieldText(info.Manufacturer, sizeof(info.Manufacturer))},
      {"issuer", FieldText(info.Issuer, sizeof(info.Issuer))},
      {"label", FieldText(info.Label, sizeof(info.Label))},
      {"serial", FieldText(info.SerialNumber, sizeof(info.SerialNumber))},
      {"version", Version(info.Version)},
      {"hardware_version", Version(info.HWVersion)},
      {"firmware_version", Version(info.FirmwareVersion)},
      {"device_auth_algorithm", AlgorithmIdName(auth)},
  };
  const std::vector<std::pair<std::string, ULONG>> numbers = {
      {"total_space", total}, {"free_space", free_space}, {"max_ecc_buffer", max_ecc}, {"max_buffer", max_buffer}};
  const std::vector<std::pair<std::string, std::vector<std::string>>> algorithms = {
      {"symmetric", CapabilityNames(sym, kSymmetric)},
      {"asymmetric", CapabilityNames(asym, kAsymmetric)},
      {"hash", CapabilityNames(hash, kHash)}};
  // Must stay in the same order as `algorithms`, because both are indexed by the same i.
  const ULONG masks[] = {sym, asym, hash};
  // The JSON form is one line. It prints each capability mask in decimal beside its name list; the
  // text form prints the mask in hex.
  if (json) {
    std::cout << "{\"device\": " << JsonString(session.DeviceName());
    for (const auto& field : text) std::cout << ", " << JsonString(field.first) << ": " << JsonString(field.second);
    for (const auto& field : numbers) std::cout << ", " << JsonString(field.first) << ": " << field.second;
    for (std::size_t i = 0; i < algorithms.size(); ++i) {
      std::cout << ", " << JsonString(algorithms[i].first) << ": " << JsonList(algorithms[i].second) << ", "
                << JsonString(algorithms[i].first + "_mask") << ": " << masks[i];
    }
    std::cout << "}\n";
    return kExitOk;
  }
  std::cout << "device:               " << session.DeviceName() << "\n";
  for (const auto& field : text) {
    std::string label = field.first + ":";
    // Pads each label to 22 columns, the width of the "device:" prefix, so the values line up.
    // "device_auth_algorithm:" fills the width exactly.
    label.resize(22, ' ');
    std::cout << label << field.second << "\n";
  }
  for (std::size_t i = 0; i < algorithms.size(); ++i) {
    std::string label = algorithms[i].first + ":";
    label.resize(22, ' ');
    std::cout << label << Joined(algorithms[i].second, " ") << " (" << Hex32(masks[i]) << ")\n";
  }
  for (const auto& field : numbers) {
    std::string label = field.first + ":";
    label.resize(22, ' ');
    std::cout << label << field.second << "\n";
  }
  return kExitOk;
}

// 1048576 bytes, the upper bound the help text of "random" states.
constexpr ULONG kMaxRandom = 1u << 20;

int Random(Session& session, ULONG count, const std::string& out_path) {
  // The count is checked before the buffer is allocated, so zero and oversized requests never
  // reach the token.
  if (count == 0 || count > kMaxRandom) throw UsageError("random: N must be 1 to " + std::to_string(kMaxRandom));
  Bytes random(count);
  SKF_CHECK(session.Module(), SKF_GenRandom, session.Device(), random.data(), count);
  if (out_path.empty()) {
    std::cout << ToHex(random) << "\n";
  } else {
    WriteFileBytes(out_path, random);
  }
  return kExitOk;
}

// Ends a wait for device events on SIGINT or SIGTERM: a thread takes the signal and cancels the
// wait through the library, which may not be called from a signal handler. The signals are blocked
// before the library is loaded, so that no thread of the library receives them instead.
class InterruptWatcher {
 public:
  // pthread_sigmask blocks the signals in the calling thread, and threads created afterwards
  // inherit the mask. That leaves sigwait in the watcher thread as the one place they are taken.
  InterruptWatcher() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
  }
  void Start(decltype(SKF_CancelWaitForDevEvent)* cancel) {
    std::thread([this, cancel] {
      int signal_number = 0;
      // The flag is set before cancelling, so that when the wait returns the main loop sees the
      // interruption and does not report the cancelled wait's result as an error.
      if (sigwait(&signals_, &signal_number) == 0) {
        interrupted_.store(true);
        cancel();
      }
    }).detach();
  }
  bool interrupted() const { return interrupted_.load(); }

 private:
  sigset_t signals_;
  std::atomic<bool> interrupted_{false};
};

// A count of zero or less waits without limit, until a signal arrives.
int Watch(Session& session, int count) {
  // Lives to the process end: its thread may still be waiting for a signal.
  static InterruptWatcher* interrupts = new InterruptWatcher();
  SkfModule& module = session.Module();
  // Both entry points are looked up by name in the loaded module.
  auto wait = module.Get<decltype(SKF_WaitForDevEvent)>("SKF_WaitForDevEvent");
  interrupts->Start(module.Get<decltype(SKF_CancelWaitForDevEvent)>("SKF_CancelWaitForDevEvent"));
  int seen = 0;
  while (!interrupts->interrupted() && (count <= 0 || seen < count)) {
    // A fresh zeroed buffer each round. `size` goes in as its capacity and comes back as the
    // length the library reports.
    std::vector<char> names(4096, '\0');
    ULONG size = static_cast<ULONG>(names.size());
    ULONG event = 0;
    const ULONG result = wait(names.data(), &size, &event);
    // Checked before the result, so an interrupted wait ends the loop quietly with kExitOk.
    if (interrupts->interrupted()) break;
    CheckResult("SKF_WaitForDevEvent", result);
    if (event != 1 && event != 2) continue;  // cancelled by someone else
    // The reported size is capped at the buffer length, so a larger value never reads past the
    // buffer. Event 1 means arrival and event 2 removal.
    for (const std::string& name : SplitNameList(names.data(), size < names.size() ? size : names.size())) {
      // std::endl flushes each line, so events appear at once even when the output is piped.
      std::cout << (event == 1 ? "arrived " : "removed ") << name << std::endl;
    }
    // Counts events, not names: one event listing several tokens counts once toward --count.
    ++seen;
  }
  return kExitOk;
}

}  // namespace

// Option values live in shared_ptrs captured by the actions, because the actions run after this
// function has returned.
void AddDeviceCommands(CLI::App& app, Tool& tool) {
  auto* list = app.add_subcommand("list", "list the tokens present");
  auto* list_json = list->add_flag("--json", "print a JSON object {\"devices\": [names]}");
  // The flag pointer is captured and count() is read only when the action runs, after parsing.
  OnRun(list, tool, [list_json](Session& s) { return List(s, list_json->count() > 0); });

  auto* info = app.add_subcommand("info", "show the token's device information");
  auto* info_json = info->add_flag("--json", "print a JSON object");
  OnRun(info, tool, [info_json](Session& s) { return Info(s, info_json->count() > 0); });

  auto* random = app.add_subcommand("random", "draw random bytes from the token");
  auto random_count = std::make_shared<ULONG>(0);
  auto random_out = std::make_shared<std::string>();
  // N is a required positional argument; its range is checked in Random, not by the parser.
  random->add_option("N", *random_count, "number of bytes (1 to 1048576)")->required();
  random->add_option("-o,--out", *random_out, "write the raw bytes to FILE instead of hex to standard output")
      ->option_text("FILE");
  OnRun(random, tool, [random_count, random_out](Session& s) { return Random(s, *random_count, *random_out); });

  auto* watch = app.add_subcommand("watch", "print token arrivals and removals until interrupted (Ctrl-C)");
  auto watch_count = std::make_shared<int>(0);
  watch->add_option("--count", *watch_count, "stop after N events (default: never)")->option_text("N");
  OnRun(watch, tool, [watch_count](Session& s) { return Watch(s, *watch_count); });
}

}  // namespace skftool
