// Access: PIN information, verification, change and unblock; device authentication.
#include <cstring>
#include <iostream>
#include <memory>

#include "commands.h"
#include "login.h"
#include "result_names.h"
#include "secret_input.h"
#include "text_output.h"
#include "tool_error.h"

namespace skftool {

namespace {

struct PinOptions {
  bool admin = false;
  SecretSource pin;
  SecretSource new_pin;
};

// Turns the --admin flag into the PIN type passed to the SKF calls. The unblock command registers
// no --admin flag, so for it this always yields USER_TYPE.
ULONG PinType(const PinOptions& options) { return options.admin ? ADMIN_TYPE : USER_TYPE; }
const char* PinName(const PinOptions& options) { return options.admin ? "administrator PIN" : "user PIN"; }

// Asks the token for the retry counters and the default-PIN flag of the session's application and
// prints them in one line, for example "user PIN of APP: 8 of 10 tries left, default PIN: no".
int PinInfo(Session& session, const PinOptions& options) {
  ULONG max_retries = 0, remaining = 0;
  BOOL default_pin = FALSE;
  SKF_CHECK(session.Module(), SKF_GetPINInfo, session.Application(), PinType(options), &max_retries, &remaining,
            &default_pin);
  std::cout << PinName(options) << " of " << session.ApplicationName() << ": " << remaining << " of " << max_retries
            << " tries left, default PIN: " << (default_pin ? "yes" : "no") << "\n";
  return kExitOk;
}

// VerifyPin reads the secret from `options.pin` and does the verification; this only reports
// success.
int PinVerify(Session& session, PinOptions& options) {
  VerifyPin(session, PinType(options), options.pin);
  std::cout << PinName(options) << " verified\n";
  return kExitOk;
}

// A new PIN set with the old one (change) or with the administrator PIN (unblock of the user PIN).
int PinReplace(Session& session, PinOptions& options, bool unblock) {
  // Both secrets are read before the token is called, so all input is taken before any PIN counter
  // can change.
  HAPPLICATION app = session.Application();
  Secret pin = ReadSecret(options.pin);
  Secret new_pin = ReadSecret(options.new_pin, true);
  ULONG retries = 0;
  SkfModule& module = session.Module();
  // SKF_UnblockPIN takes no PIN type: the first secret is the administrator PIN and the user PIN
  // is replaced. Only the change path uses PinType. `retries` is handed to CheckPinResult so that
  // a refusal can report the tries left.
  const ULONG result =
      unblock ? SKF_CALL(module, SKF_UnblockPIN, app, pin.c_str(), new_pin.c_str(), &retries)
              : SKF_CALL(module, SKF_ChangePIN, app, PinType(options), pin.c_str(), new_pin.c_str(), &retries);
  CheckPinResult(unblock ? "SKF_UnblockPIN" : "SKF_ChangePIN", result, retries);
  std::cout << (unblock ? "user PIN unblocked and set" : std::string(PinName(options)) + " changed") << "\n";
  return kExitOk;
}

struct DevAuthOptions {
  SecretSource key;
  SecretSource new_key;
  bool change = false;
};

int DevAuth(Session& session, DevAuthOptions& options) {
  // The new key is read before authenticating, so its input is taken before any call to the token.
  Secret new_key;
  if (options.change) new_key = ReadDeviceKey(options.new_key);
  AuthenticateDevice(session, options.key);
  std::cout << "device authenticated\n";
  if (options.change) {
    const ULONG changed = SKF_CALL(session.Module(), SKF_ChangeDevAuthKey, session.Device(),
                                   reinterpret_cast<BYTE*>(new_key.c_str()), static_cast<ULONG>(new_key.size()));
    // A result from 1 to 15 is reported as a retry count. For example, 3 gives
    // "SKF_ChangeDevAuthKey failed: 3 tries left". Zero and any larger code go to CheckResult.
    if (changed > 0 && changed < 16) {
      throw ToolError("SKF_ChangeDevAuthKey failed: " + std::to_string(changed) + " tries left");
    }
    CheckResult("SKF_ChangeDevAuthKey", changed);
    std::cout << "device key changed\n";
  }
  return kExitOk;
}

}  // namespace

void AddAccessCommands(CLI::App& app, Tool& tool) {
  auto* pin = app.add_subcommand("pin", "PIN information, verification, change and unblock");
  // Running "pin" alone is refused; exactly one of its subcommands must follow.
  pin->require_subcommand(1);

  // Each PIN subcommand gets its own PinOptions in a shared_ptr. The --admin flag binds to that
  // object's field, and the action closure keeps the object alive after this function returns,
  // until main runs it.
  auto add_pin_command = [&](const char* name, const char* help, bool with_pin, bool with_new, bool admin_flag,
                             int (*run)(Session&, PinOptions&)) {
    auto options = std::make_shared<PinOptions>();
    auto* command = pin->add_subcommand(name, help);
    if (admin_flag) command->add_flag("--admin", options->admin, "the administrator PIN instead of the user PIN");
    // Commands with --admin may act on either PIN, so their prompts stay generic. Unblock has no
    // flag, so its --pin is the administrator PIN and its new PIN is the user PIN.
    options->pin.what = admin_flag ? "PIN" : "administrator PIN";
    options->new_pin.what = admin_flag ? "new PIN" : "new user PIN";
    if (with_pin) AddSecretOptions(command, "pin", &options->pin);
    if (with_new) AddSecretOptions(command, "new-pin", &options->new_pin);
    OnRun(command, tool, [options, run](Session& s) { return run(s, *options); });
  };
  // PinInfo takes a const PinOptions&, which does not match the function-pointer type, so it is
  // wrapped in a lambda. PinVerify matches and is passed directly.
  add_pin_command("info", "show the retry counter and the default-PIN flag", false, false, true,
                  [](Session& s, PinOptions& o) { return PinInfo(s, o); });
  add_pin_command("verify", "verify a PIN", true, false, true, PinVerify);
  add_pin_command("change", "change a PIN (old PIN from --pin*, new from --new-pin*)", true, true, true,
                  [](Session& s, PinOptions& o) { return PinReplace(s, o, false); });
  add_pin_command("unblock", "unblock the user PIN with the administrator PIN (--pin*) and set a new one (--new-pin*)",
                  true, true, false, [](Session& s, PinOptions& o) { return PinReplace(s, o, true); });

  auto options = std::make_shared<DevAuthOptions>();
  options->key.what = "device key";
  options->new_key.what = "new device key";
  auto* dev_auth = app.add_subcommand("dev-auth", "authenticate to the token with its device key (32 hex digits)");
  AddSecretOptions(dev_auth, "key", &options->key);
  AddSecretOptions(dev_auth, "new-key", &options->new_key);
  OnRun(dev_auth, tool, [options](Session& s) {
    // Whether to change the key is decided only when the command runs, because the option values
    // are known only after parsing.
    options->change = Given(options->new_key);
    return DevAuth(s, *options);
  });
}

}  // namespace skftool
