// init and show.
#include <cstdio>
#include <cstdlib>

#include "cli.h"
#include "key_slots.h"
#include "store.h"
#include "token_report.h"

namespace softtoken {

namespace {

// Text that is empty or longer than 10 characters is refused before conversion. Ten characters
// still admit the 32-bit maximum 4294967295. Trailing characters that strtoul leaves unread, or a
// value above max, also fail. For example, "65536" with max 0xFFFF fails. *out is written only on
// success.
bool parse_number(const std::string& text, unsigned long max, unsigned long* out) {
  if (text.empty() || text.size() > 10) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 10);
  // end points at the first character strtoul did not consume, so "12x" stops at 'x' and is
  // rejected.
  if (*end != '\0' || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

// Returns 2 when an option lacks its value, the usage_error result for bad input, 1 for store,
// lock, key or save failures, and 0 after the token is saved.
int cmd_init(const Args& args) {
  OptionReader r(args);
  std::string name, store_opt, v;
  DeviceInfo info;
  bool force = false, have_serial = false;
  unsigned long n = 0;
  SecurityState security;
  AppRecord app;
  // These defaults stand unless an option below overrides them.
  app.name = "VelApp";
  app.admin.pin = app.user.pin = "12345678";
  std::string container_name = "VelContainer";
  bool with_container = true;
  // Reads a retry count from 1 to 15 and sets both the maximum and the remaining tries. It
  // captures name by reference, so the message names the option being parsed.
  auto tries = [&](PinRecord* pin) {
    if (!r.value(&v)) return 2;
    if (!parse_number(v, 15, &n) || n == 0) return usage_error(name + " must be a number from 1 to 15");
    pin->max_tries = pin->tries_left = static_cast<uint8_t>(n);
    return 0;
  };
  // Stores the value directly in the PinRecord, then requires 1 to kPinMax bytes.
  auto pin_text = [&](PinRecord* pin) {
    if (!r.value(&pin->pin)) return 2;
    if (pin->pin.empty() || pin->pin.size() > kPinMax) return usage_error(name + " must have 1 to 16 bytes");
    return 0;
  };
  // A repeated option overwrites its earlier value. bad carries a lambda's nonzero result out at
  // the end of each pass.
  while (r.next(&name)) {
    int bad = 0;
    if (name == "--app") {
      if (!r.value(&app.name)) return 2;
      if (app.name.empty() || app.name.size() > 31) return usage_error("--app must have 1 to 31 bytes");
    } else if (name == "--admin-pin") {
      bad = pin_text(&app.admin);
    } else if (name == "--user-pin") {
      bad = pin_text(&app.user);
    } else if (name == "--admin-retries") {
      bad = tries(&app.admin);
    } else if (name == "--user-retries") {
      bad = tries(&app.user);
    } else if (name == "--dev-auth-key") {
      if (!r.value(&v)) return 2;
      auto key = from_hex(v);
      if (!key || key->size() != kDevAuthKeySize) return usage_error("--dev-auth-key must be 32 hex digits");
      security.dev_auth_key = *key;
    } else if (name == "--store") {
      if (!r.value(&store_opt)) return 2;
    } else if (name == "--serial") {
      if (!r.value(&info.serial)) return 2;
      have_serial = true;
    } else if (name == "--label") {
      if (!r.value(&info.label)) return 2;
    } else if (name == "--manufacturer") {
      if (!r.value(&info.manufacturer)) return 2;
    } else if (name == "--issuer") {
      if (!r.value(&info.issuer)) return 2;
    } else if (name == "--buffer-size") {
      if (!r.value(&v)) return 2;
      if (!parse_number(v, 0xFFFF, &n)) return usage_error("--buffer-size must be a number up to 65535");
      info.buffer_size = static_cast<uint16_t>(n);
    } else if (name == "--total-space") {
      if (!r.value(&v)) return 2;
      if (!parse_number(v, 0xFFFFFFFFul, &n)) return usage_error("--total-space must be a 32-bit number");
      // free_space starts equal to total_space.
      info.total_space = info.free_space = static_cast<uint32_t>(n);
    } else if (name == "--create-file-rights") {
      if (!r.value(&v)) return 2;
      // A value must first fit in a byte and then pass valid_rights.
      if (!parse_number(v, 0xFF, &n) || !valid_rights(static_cast<uint32_t>(n)))
        return usage_error("--create-file-rights must be 0, 1, 16, 17 or 255");
      app.create_file_rights = static_cast<uint32_t>(n);
    } else if (name == "--list-piece") {
      if (!r.value(&v)) return 2;
      if (!parse_number(v, 0xFFFF, &n)) return usage_error("--list-piece must be a number up to 65535");
      info.list_piece = static_cast<uint32_t>(n);
    } else if (name == "--container") {
      if (!r.value(&container_name)) return 2;
      if (container_name.empty() || container_name.size() > kContainerNameMax)
        return usage_error("--container must have 1 to 127 bytes");
      // The last of --container and --no-container on the command line decides.
      with_container = true;
    } else if (name == "--no-container") {
      with_container = false;
    } else if (name == "--force") {
      force = true;
    } else {
      return usage_error("init: unknown option " + name);
    }
    if (bad != 0) return bad;
  }
  if (!r.positionals().empty()) return usage_error("init: unexpected argument " + r.positionals()[0]);
  // The serial names the token for the lock, the existence check and the save, so it is mandatory.
  if (!have_serial) return usage_error("init needs --serial S");
  // validate answers an empty string when info is acceptable, otherwise the message to print.
  const std::string why = validate(info);
  if (!why.empty()) return usage_error(why);
  Store store(store_dir_from(store_opt));
  const std::string err = store.ensure_dir();
  if (!err.empty()) return usage_error(err);
  // The lock stays held through the existence check and the save, and it is passed to save_text.
  Store::Lock lock(store, info.serial);
  if (!lock.held()) {
    std::fprintf(stderr, "softtoken: cannot lock token %s in %s\n", info.serial.c_str(), store.dir().c_str());
    return 1;
  }
  // With --force an existing token of this serial is overwritten.
  if (store.exists(info.serial) && !force) {
    std::fprintf(stderr, "softtoken: token %s already exists in %s (use --force to replace it)\n",
                 printable(info.serial).c_str(), store.dir().c_str());
    return 1;
  }
  if (with_container) {
    auto container = shipped_container(container_name, 1);
    if (!container) {
      std::fprintf(stderr, "softtoken: cannot generate the container's key pairs\n");
      return 1;
    }
    app.containers.push_back(std::move(*container));
  }
  TokenState state;
  state.info = info;
  // app is copied in only after its container was added.
  security.apps.push_back(app);
  state.security = security;
  const std::string save_err = store.save_text(state.info.serial, serialize(state), lock);
  if (!save_err.empty()) {
    std::fprintf(stderr, "softtoken: %s\n", save_err.c_str());
    return 1;
  }
  std::printf("created token %s in %s\n", printable(info.serial).c_str(), store.dir().c_str());
  return 0;
}

// Accepts only --store. Each listed token is loaded under its own lock and reported. A token that
// fails to load prints its error, sets the exit status to 1, and the loop continues.
int cmd_show(const Args& args) {
  OptionReader r(args);
  std::string name, store_opt;
  while (r.next(&name)) {
    if (name == "--store") {
      if (!r.value(&store_opt)) return 2;
    } else {
      return usage_error("show: unknown option " + name);
    }
  }
  Store store(store_dir_from(store_opt));
  // An empty store directory is refused before anything is listed.
  if (store.dir().empty()) return usage_error("no store directory (use --store DIR or set SOFTTOKEN_STORE)");
  const auto serials = store.list();
  // An empty store is not an error: status stays 0.
  if (serials.empty()) std::printf("no tokens in %s\n", store.dir().c_str());
  int status = 0;
  for (const auto& serial : serials) {
    Store::Lock lock(store, serial);
    std::string err;
    auto s = store.load(serial, &err);
    if (!s) {
      std::printf("token %s: %s\n", printable(serial).c_str(), err.c_str());
      status = 1;
      continue;
    }
    std::fputs(token_report(*s).c_str(), stdout);
  }
  return status;
}

}  // namespace softtoken
