// Envelopes: files encrypted for SM2 recipients (and signed with a container's key) through the
// SDK, and opened again with a container's encryption key.
#include <sys/stat.h>

#include <iostream>
#include <memory>

#include "commands.h"
#include "key_formats.h"
#include "login.h"
#include "progress.h"
#include "result_names.h"
#include "text_output.h"
#include "tool_error.h"
#include "velsdk_envelope.h"

namespace skftool {

namespace {

// Fixed sizes summed with the input size in EnvelopeEncrypt to estimate the finished envelope's
// length; they affect only the size handed to RunWithProgress.
constexpr std::uint64_t kEnvelopeHeader = 88;
constexpr std::uint64_t kRecipientEntry = 244;
constexpr std::uint64_t kSignatureBlock = 128;

// One options object is shared by the encrypt and decrypt subcommands. Encrypt uses recipients,
// sign and container; decrypt uses container and verify_with. Each subcommand gets its own
// instance.
struct EnvelopeOptions {
  std::vector<std::string> recipients;
  std::string in;
  std::string out;
  std::string container;
  bool sign = false;
  std::string verify_with;
  SecretSource pin;
  EnvelopeOptions() { pin.what = "user PIN"; }
};

// Throws rather than returning 0 when stat fails, so a missing input is reported before the token
// is touched.
std::uint64_t FileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw ToolError("cannot open " + path);
  return static_cast<std::uint64_t>(st.st_size);
}

// Reads and parses a PEM public key and returns its raw SM2 form. It serves both recipients and
// the --verify-with signer, and any RSA key is refused.
Bytes RawRecipientKey(const std::string& path) {
  const PublicKey key = ParsePublicKey(ReadFileBytes(path), path);
  if (key.rsa) throw UsageError(path + ": envelopes are for SM2 keys");
  return RawSm2Key(key.ecc);
}

// The SDK's handle on the token, pointed at the session's device, application and container so
// that the command's --device, --app and --container choices hold. The session keeps ownership.
class SdkToken {
 public:
  // The session's device, application and container handles are fetched before the SDK handle
  // exists. If a lookup throws, there is no SDK handle to free yet.
  SdkToken(Session& session, const std::string& container) {
    SkfModule& module = session.Module();
    DEVHANDLE device = session.Device();
    HAPPLICATION app = session.Application();
    HCONTAINER chosen = session.Container(container);
    const ULONG opened = VEL_SKF_GetHandle(module.path().c_str(), &handle_);
    // Success is judged by whether the handle came back non-null, not by the returned code; the
    // code is used only in the message.
    if (handle_ == nullptr) throw ToolError("VEL_SKF_GetHandle failed: " + DescribeResult(opened));
    // The SDK opens the first token, application and container; use the chosen ones instead.
    if (handle_->hContainer != nullptr) SKF_CALL(module, SKF_CloseContainer, handle_->hContainer);
    if (handle_->hApplication != nullptr) SKF_CALL(module, SKF_CloseApplication, handle_->hApplication);
    if (handle_->hDev != nullptr) SKF_CALL(module, SKF_DisConnectDev, handle_->hDev);
    handle_->hDev = device;
    handle_->hApplication = app;
    handle_->hContainer = chosen;
  }
  // The three borrowed handles are cleared before VEL_SKF_FreeHandle, so the SDK is never handed
  // anything the session owns.
  ~SdkToken() {
    handle_->hDev = nullptr;
    handle_->hApplication = nullptr;
    handle_->hContainer = nullptr;
    VEL_SKF_FreeHandle(&handle_);
  }
  SdkToken(const SdkToken&) = delete;
  SdkToken& operator=(const SdkToken&) = delete;
  TokenHandle* get() { return handle_; }

 private:
  TokenHandle* handle_ = nullptr;
};

// The SDK is called with an SDK token only when signing. Unsigned envelopes pass a null handle and
// type 0, so no PIN is needed.
int EnvelopeEncrypt(Session& session, EnvelopeOptions& options) {
  if (options.recipients.empty()) throw UsageError("envelope encrypt: at least one --to PUBKEY.pem");
  if (options.sign && options.container.empty()) throw UsageError("envelope encrypt --sign: which --container signs?");
  std::vector<Bytes> keys;
  for (const std::string& path : options.recipients) keys.push_back(RawRecipientKey(path));
  // These pointers point into the elements of keys, which is not changed after this point, so the
  // pointers stay valid for the SDK call.
  std::vector<const unsigned char*> key_pointers;
  for (const Bytes& key : keys) key_pointers.push_back(key.data());
  // Example: two recipients, signed, 1000-byte input gives 88 + 2*244 + 2 + 128 + 1000 = 1706.
  const std::uint64_t expected = kEnvelopeHeader + kRecipientEntry * keys.size() + 2 +
                                 (options.sign ? kSignatureBlock : 0) + FileSize(options.in);
  std::unique_ptr<SdkToken> token;
  if (options.sign) {
    // The PIN after the SDK's own open and close: closing an application ends its login.
    token = std::make_unique<SdkToken>(session, options.container);
    if (Given(options.pin)) VerifyPin(session, USER_TYPE, options.pin);
  }
  TokenHandle* handle = token != nullptr ? token->get() : nullptr;
  const int type = options.sign ? VEL_ENVELOPE_SIGNED : 0;
  const int result = RunWithProgress(
      [&] {
        return VEL_FileEncryptAndSign_V2(handle, type, key_pointers.data(), static_cast<std::int32_t>(keys.size()),
                                         options.in.c_str(), options.out.c_str(), nullptr);
      },
      options.out, expected, "encrypting");
  // VEL_ENVELOPE_OK and the three named failure codes are handled separately. Any other value is
  // taken to be a token signing error and is described as an SKF result code.
  switch (result) {
    case VEL_ENVELOPE_OK:
      std::cout << "envelope for " << keys.size() << (keys.size() == 1 ? " recipient" : " recipients")
                << (options.sign ? ", signed," : "") << " written to " << options.out << "\n";
      return kExitOk;
    case VEL_ENVELOPE_FILE_ERROR:
      throw ToolError("VEL_FileEncryptAndSign_V2: cannot open " + options.in + " or " + options.out);
    case VEL_ENVELOPE_KEY_WRAP_FAILED:
      throw ToolError("VEL_FileEncryptAndSign_V2: a recipient's key cannot wrap the session key (invalid key?)");
    case VEL_ENVELOPE_IO_ERROR:
      throw ToolError("VEL_FileEncryptAndSign_V2: reading or writing failed part-way; nothing was kept");
    default:
      throw ToolError("VEL_FileEncryptAndSign_V2: the token did not sign: " +
                      DescribeResult(static_cast<ULONG>(result)) + " (the envelope carries no valid signature)");
  }
}

// A missing --verify-with leaves signer empty, and the SDK then gets a null signer key and does
// not check a signature. The input size stands in for the expected output size.
int EnvelopeDecrypt(Session& session, EnvelopeOptions& options) {
  Bytes signer;
  if (!options.verify_with.empty()) signer = RawRecipientKey(options.verify_with);
  const std::uint64_t input_size = FileSize(options.in);
  // The PIN after the SDK's own open and close: closing an application ends its login.
  SdkToken token(session, options.container);
  if (Given(options.pin)) VerifyPin(session, USER_TYPE, options.pin);
  const int result = RunWithProgress(
      [&] {
        return VEL_FileDecryptAndVerify_V2(token.get(), signer.empty() ? nullptr : signer.data(), options.in.c_str(),
                                           options.out.c_str(), nullptr);
      },
      options.out, input_size, "decrypting");
  // A bad signature still leaves the decrypted plaintext in the output file, which is why that
  // message names the file.
  switch (result) {
    case VEL_ENVELOPE_OK:
      std::cout << "decrypted to " << options.out << (signer.empty() ? "" : "; signature valid") << "\n";
      return kExitOk;
    case VEL_ENVELOPE_NOT_ENVELOPE:
      throw ToolError(options.in + " is not an envelope");
    case VEL_ENVELOPE_FILE_ERROR:
      throw ToolError("VEL_FileDecryptAndVerify_V2: cannot open a file, or no recipient entry opens with the key of " +
                      options.container + " (is the user PIN verified?)");
    case VEL_ENVELOPE_BAD_SIGNATURE:
      throw ToolError("VEL_FileDecryptAndVerify_V2: the signature does NOT verify with " + options.verify_with +
                      " (" + options.out + " holds the unverified plaintext)");
    default:
      throw ToolError("VEL_FileDecryptAndVerify_V2 failed (" + std::to_string(result) + ")");
  }
}

}  // namespace

// Each subcommand's options live in a shared_ptr captured by its run callback, so the bound values
// outlive option parsing. require_subcommand(1) makes a bare "envelope" an error.
void AddEnvelopeCommands(CLI::App& app, Tool& tool) {
  auto* envelope = app.add_subcommand("envelope", "files encrypted for SM2 recipients, optionally signed");
  envelope->require_subcommand(1);
  {
    auto o = std::make_shared<EnvelopeOptions>();
    auto* encrypt = envelope->add_subcommand("encrypt", "encrypt a file for recipients (--sign: signed by a container)");
    encrypt->add_option("--to", o->recipients, "a recipient's PEM public key (repeat for several)")
        ->required()
        ->option_text("PUBKEY.pem");
    encrypt->add_option("-i,--in", o->in, "plaintext")->required()->option_text("FILE");
    encrypt->add_option("-o,--out", o->out, "envelope")->required()->option_text("FILE");
    encrypt->add_flag("--sign", o->sign, "sign with the container's signing key");
    encrypt->add_option("-c,--container", o->container, "with --sign: the signing container")->option_text("NAME");
    AddSecretOptions(encrypt, "pin", &o->pin);
    OnRun(encrypt, tool, [o](Session& s) { return EnvelopeEncrypt(s, *o); });
  }
  {
    auto o = std::make_shared<EnvelopeOptions>();
    auto* decrypt = envelope->add_subcommand("decrypt", "decrypt an envelope with a container's encryption key");
    decrypt->add_option("-i,--in", o->in, "envelope")->required()->option_text("FILE");
    decrypt->add_option("-o,--out", o->out, "plaintext")->required()->option_text("FILE");
    // Required even without signing, because decryption always opens the recipient's container
    // through SdkToken.
    decrypt->add_option("-c,--container", o->container, "the recipient's container")->required();
    decrypt->add_option("--verify-with", o->verify_with, "verify the signature with this PEM public key")
        ->option_text("PUBKEY.pem");
    AddSecretOptions(decrypt, "pin", &o->pin);
    OnRun(decrypt, tool, [o](Session& s) { return EnvelopeDecrypt(s, *o); });
  }
}

}  // namespace skftool
