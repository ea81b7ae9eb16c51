// self-test: a quick check of a token that prints a pass/fail table. Read-only unless --write is
// given; with a PIN it also signs a random digest with an existing key and verifies the signature
// on the token and in software.
#include <array>
#include <cstring>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>

#include "commands.h"
#include "key_formats.h"
#include "login.h"
#include "result_names.h"
#include "text_output.h"
#include "tool_error.h"
#include "velsdk_crypto.h"

namespace skftool {

namespace {

// Settings bound to the self-test's options. pin.what names the PIN in prompts and messages.
struct SelfTestOptions {
  std::string container;
  bool write = false;
  SecretSource pin;
  SelfTestOptions() { pin.what = "user PIN"; }
};

class Report {
 public:
  // Runs one check; a ToolError is its failure. `check` returns the detail to show.
  void Run(const std::string& name, const std::function<std::string()>& check) {
    // Only ToolError is caught. Any other exception leaves SelfTest and goes up to main.
    try {
      Add(name, "pass", check());
    } catch (const ToolError& e) {
      Add(name, "FAIL", e.what());
      ++failures_;
    }
  }
  // Skipped checks are listed but do not count as failures.
  void Skip(const std::string& name, const std::string& why) { Add(name, "skip", why); }
  int Print() const {
    for (const auto& row : rows_) {
      // Pads the name to 22 columns and the result to 6, then prints the detail.
      std::cout << std::left << std::setw(22) << row[0] << std::setw(6) << row[1] << row[2] << "\n";
    }
    std::cout << (failures_ == 0 ? "self-test passed" : "self-test FAILED: " + std::to_string(failures_) + " checks")
              << "\n";
    return failures_ == 0 ? kExitOk : kExitFailed;
  }

 private:
  void Add(const std::string& name, const char* result, const std::string& detail) {
    rows_.push_back({name, result, detail});
  }
  std::vector<std::array<std::string, 3>> rows_;
  int failures_ = 0;
};

// The container to sign with: the one named, else the first with an SM2 signing key.
std::string SigningContainer(Session& session, const std::string& wanted) {
  // A named container is used as given, without checking its key.
  if (!wanted.empty()) return wanted;
  SkfModule& module = session.Module();
  HAPPLICATION app = session.Application();
  const auto names = ReadNameList("SKF_EnumContainer", [&](char* list, ULONG* size) {
    return SKF_CALL(module, SKF_EnumContainer, app, list, size);
  });
  for (const std::string& name : names) {
    HCONTAINER container = session.Container(name);
    ULONG size = 0;
    // Asks only for the size of the signing public key (TRUE). A blob the size of ECCPUBLICKEYBLOB
    // is taken as SM2, and containers whose export fails are passed over.
    if (SKF_CALL(module, SKF_ExportPublicKey, container, TRUE, nullptr, &size) == SAR_OK &&
        size == sizeof(ECCPUBLICKEYBLOB)) {
      return name;
    }
  }
  throw ToolError("no container with an SM2 signing key");
}

int SelfTest(Session& session, SelfTestOptions& options) {
  Report report;
  // Stays null unless loading the library succeeds.
  SkfModule* module = nullptr;
  report.Run("load library", [&] {
    module = &session.Module();
    return session.options().module;
  });
  // Without a library nothing else can run, so the table is printed as it stands.
  if (module == nullptr) return report.Print();
  report.Run("list tokens", [&] {
    const auto names = session.DeviceNames();
    if (names.empty()) throw ToolError("no token found");
    return std::to_string(names.size()) + " found";
  });
  // Set only when SKF_GetDevInfo succeeds. The checks after it need a reachable device.
  bool connected = false;
  report.Run("device information", [&] {
    DEVINFO info;
    std::memset(&info, 0, sizeof(info));
    SKF_CHECK(*module, SKF_GetDevInfo, session.Device(), &info);
    connected = true;
    return "serial " + FieldText(info.SerialNumber, sizeof(info.SerialNumber)) + ", label " +
           FieldText(info.Label, sizeof(info.Label));
  });
  if (!connected) return report.Print();
  report.Run("device state", [&] {
    ULONG state = 0;
    std::string name = session.DeviceName();
    SKF_CHECK(*module, SKF_GetDevState, &name[0], &state);
    // Only a state of 1 passes. Any other value is reported with its number.
    if (state != 1) throw ToolError("SKF_GetDevState reports " + std::to_string(state) + ", not present");
    return std::string("present");
  });
  report.Run("random", [&] {
    Bytes first(32), second(32);
    SKF_CHECK(*module, SKF_GenRandom, session.Device(), first.data(), 32);
    SKF_CHECK(*module, SKF_GenRandom, session.Device(), second.data(), 32);
    // Two equal draws, or a first draw of all zeros, fail the check.
    if (first == second || first == Bytes(32, 0)) throw ToolError("two draws of 32 bytes are equal or zero");
    return std::string("2 x 32 bytes, distinct");
  });
  // Set only when ApplicationName() returns. The PIN checks, signing and the file round trip
  // depend on it.
  bool app_open = false;
  report.Run("application", [&] {
    const std::string name = session.ApplicationName();
    app_open = true;
    return name;
  });
  if (app_open) {
    report.Run("user PIN state", [&] {
      ULONG max_retries = 0, remaining = 0;
      BOOL default_pin = FALSE;
      SKF_CHECK(*module, SKF_GetPINInfo, session.Application(), USER_TYPE, &max_retries, &remaining, &default_pin);
      // No tries left counts as a failure.
      if (remaining == 0) throw ToolError("the user PIN is locked");
      return std::to_string(remaining) + " of " + std::to_string(max_retries) + " tries left" +
             (default_pin ? ", default PIN" : "");
    });
  }
  // Signing is skipped when no PIN source was given or the application did not open.
  if (!Given(options.pin) || !app_open) {
    report.Skip("sign and verify", "no PIN given (--pin-file, --pin-env, --pin-stdin)");
  } else {
    // The signing check runs only once the token has accepted the PIN.
    bool logged_in = false;
    report.Run("verify user PIN", [&] {
      VerifyPin(session, USER_TYPE, options.pin);
      logged_in = true;
      return std::string("verified");
    });
    if (logged_in) {
      report.Run("sign and verify", [&] {
        const std::string name = SigningContainer(session, options.container);
        HCONTAINER container = session.Container(name);
        ECCPUBLICKEYBLOB key;
        ULONG size = sizeof(key);
        // size starts at the blob's size, and the token writes the signing public key into it.
        SKF_CHECK(*module, SKF_ExportPublicKey, container, TRUE, reinterpret_cast<BYTE*>(&key), &size);
        Bytes digest(32);
        SKF_CHECK(*module, SKF_GenRandom, session.Device(), digest.data(), 32);
        ECCSIGNATUREBLOB signature;
        std::memset(&signature, 0, sizeof(signature));
        // Signs a fresh random 32-byte digest on the token, then checks the signature there with
        // the exported key.
        SKF_CHECK(*module, SKF_ECCSignData, container, digest.data(), 32, &signature);
        SKF_CHECK(*module, SKF_ECCVerify, session.Device(), &key, digest.data(), 32, &signature);
        // The same signature checked by the SDK's own SM2, and refused for another digest.
        unsigned char* der = nullptr;
        std::uint32_t der_length = 0;
        if (VEL_GMSSL_i2d_ECCSIGNATUREBLOB(&signature, &der, &der_length) != 0 || der == nullptr) {
          throw ToolError("cannot encode the signature");
        }
        // Frees the DER buffer with the SDK's own function on every way out of the lambda, thrown
        // errors included.
        std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(der, [](unsigned char* p) { VEL_GMSSL_Free(p); });
        const Bytes raw = RawSm2Key(key);
        // A zero return means the software SM2 check accepted the signature.
        if (VEL_GMSSL_SM2Verify(raw.data(), digest.data(), 32, der, der_length) != 0) {
          throw ToolError("the token's signature does not verify in software");
        }
        // Flipping one bit of the digest must make the token refuse the same signature.
        digest[0] ^= 1;
        if (SKF_CALL(*module, SKF_ECCVerify, session.Device(), &key, digest.data(), 32, &signature) == SAR_OK) {
          throw ToolError("SKF_ECCVerify accepted a signature over another digest");
        }
        return "container " + name + ": token and software agree";
      });
    }
  }
  // Without --write nothing is created. With --write but no open application, the check is left
  // out of the table.
  if (!options.write) {
    report.Skip("file round trip", "read-only (--write to create, write, read and delete a file)");
  } else if (app_open) {
    report.Run("file round trip", [&] {
      char name[] = "skf-tool-self-test";
      HAPPLICATION app = session.Application();
      Bytes data(500);
      SKF_CHECK(*module, SKF_GenRandom, session.Device(), data.data(), static_cast<ULONG>(data.size()));
      SKF_CHECK(*module, SKF_CreateFile, app, name, static_cast<ULONG>(data.size()), SECURE_ANYONE_ACCOUNT,
                SECURE_ANYONE_ACCOUNT);
      Bytes back(data.size());
      ULONG length = static_cast<ULONG>(back.size());
      // The write and read results are held rather than checked at once, so the file is deleted
      // before either is reported. A failed write takes the read result's place.
      const ULONG written = SKF_CALL(*module, SKF_WriteFile, app, name, 0, data.data(), static_cast<ULONG>(data.size()));
      const ULONG read = written == SAR_OK ? SKF_CALL(*module, SKF_ReadFile, app, name, 0, length, back.data(), &length)
                                           : written;
      SKF_CHECK(*module, SKF_DeleteFile, app, name);
      // Names the step that failed: the write if it failed, otherwise the read.
      CheckResult(written == SAR_OK ? "SKF_ReadFile" : "SKF_WriteFile", read);
      // length now holds what SKF_ReadFile reported reading. Both the count and the bytes must
      // match the 500 written.
      if (length != data.size() || back != data) throw ToolError("the file read back differs");
      return std::string("500 bytes written, read back and deleted");
    });
  }
  return report.Print();
}

}  // namespace

void AddSelfTestCommand(CLI::App& app, Tool& tool) {
  // Shared so the options outlive this function: CLI fills their fields at parse time, and the run
  // lambda reads them later.
  auto o = std::make_shared<SelfTestOptions>();
  auto* command = app.add_subcommand("self-test", "check a token quickly and print a pass/fail table");
  command->add_option("-c,--container", o->container, "container to sign with (default: the first with an SM2 key)")
      ->option_text("NAME");
  command->add_flag("--write", o->write, "also create, write, read and delete a file");
  AddSecretOptions(command, "pin", &o->pin);
  OnRun(command, tool, [o](Session& s) { return SelfTest(s, *o); });
}

}  // namespace skftool
