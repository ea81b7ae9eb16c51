// init and show.
#include <cstdio>
#include <cstdlib>

#include "cli.h"
#include "store.h"

namespace softtoken {

namespace {

bool parse_number(const std::string& text, unsigned long max, unsigned long* out) {
  if (text.empty() || text.size() > 10) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 10);
  if (*end != '\0' || v > max) return false;
  *out = v;
  return true;
}

// Printable form of a field that may hold any byte.
std::string printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace

int cmd_init(const Args& args) {
  OptionReader r(args);
  std::string name, store_opt, v;
  DeviceInfo info;
  bool force = false, have_serial = false;
  unsigned long n = 0;
  SecurityState security;
  AppRecord app;
  app.name = "VelApp";
  app.admin.pin = app.user.pin = "12345678";
  auto tries = [&](PinRecord* pin) {
    if (!r.value(&v)) return 2;
    if (!parse_number(v, 15, &n) || n == 0) return usage_error(name + " must be a number from 1 to 15");
    pin->max_tries = pin->tries_left = static_cast<uint8_t>(n);
    return 0;
  };
  auto pin_text = [&](PinRecord* pin) {
    if (!r.value(&pin->pin)) return 2;
    if (pin->pin.empty() || pin->pin.size() > kPinMax) return usage_error(name + " must have 1 to 16 bytes");
    return 0;
  };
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
      info.total_space = info.free_space = static_cast<uint32_t>(n);
    } else if (name == "--force") {
      force = true;
    } else {
      return usage_error("init: unknown option " + name);
    }
    if (bad != 0) return bad;
  }
  if (!r.positionals().empty()) return usage_error("init: unexpected argument " + r.positionals()[0]);
  if (!have_serial) return usage_error("init needs --serial S");
  const std::string why = validate(info);
  if (!why.empty()) return usage_error(why);
  Store store(store_dir_from(store_opt));
  const std::string err = store.ensure_dir();
  if (!err.empty()) return usage_error(err);
  Store::Lock lock(store, info.serial);
  if (!lock.held()) {
    std::fprintf(stderr, "softtoken: cannot lock token %s in %s\n", info.serial.c_str(), store.dir().c_str());
    return 1;
  }
  if (store.exists(info.serial) && !force) {
    std::fprintf(stderr, "softtoken: token %s already exists in %s (use --force to replace it)\n",
                 printable(info.serial).c_str(), store.dir().c_str());
    return 1;
  }
  TokenState state;
  state.info = info;
  security.apps.push_back(app);
  state.security = security;
  const std::string save_err = store.save(state);
  if (!save_err.empty()) {
    std::fprintf(stderr, "softtoken: %s\n", save_err.c_str());
    return 1;
  }
  std::printf("created token %s in %s\n", printable(info.serial).c_str(), store.dir().c_str());
  return 0;
}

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
  if (store.dir().empty()) return usage_error("no store directory (use --store DIR or set SOFTTOKEN_STORE)");
  const auto serials = store.list();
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
    const DeviceInfo& i = s->info;
    // Only non-secret fields: later state (PINs, keys) is never listed.
    std::printf("token %s\n", printable(i.serial).c_str());
    std::printf("  label          %s\n", printable(i.label).c_str());
    std::printf("  manufacturer   %s\n", printable(i.manufacturer).c_str());
    std::printf("  issuer         %s\n", printable(i.issuer).c_str());
    std::printf("  version        %u.%u  hardware %u.%u  firmware %u.%u\n", i.version[0], i.version[1],
                i.hw_version[0], i.hw_version[1], i.fw_version[0], i.fw_version[1]);
    std::printf("  capabilities   sym 0x%08x  asym 0x%08x  hash 0x%08x  dev-auth 0x%08x\n", i.alg_sym_cap,
                i.alg_asym_cap, i.alg_hash_cap, i.dev_auth_alg);
    std::printf("  space          total %u  free %u\n", i.total_space, i.free_space);
    std::printf("  buffer size    %u\n", i.buffer_size);
    std::printf("  commands       %llu\n", static_cast<unsigned long long>(s->commands));
  }
  return status;
}

}  // namespace softtoken
