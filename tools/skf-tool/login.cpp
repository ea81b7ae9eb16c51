/*
 * Reads credentials and proves them to the token. VerifyPin sends a PIN through SKF_VerifyPIN, and
 * CheckPinResult turns a failure into an error that states the remaining tries. AuthenticateDevice
 * runs a challenge-response: the token's random bytes are encrypted with the 16-byte key from
 * ReadDeviceKey and returned through SKF_DevAuth. Given reports whether any source of a secret was
 * set.
 */
#include "login.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "result_names.h"
#include "skf_module.h"
#include "text_output.h"
#include "tool_error.h"

namespace skftool {

// A failed PIN function: the remaining tries are part of the message when the token told them.
void CheckPinResult(const char* function, ULONG result, ULONG retries) {
  if (result == SAR_OK) return;
  std::string message = std::string(function) + " failed: " + DescribeResult(result);
  // The remaining tries are reported only for an incorrect PIN, and a locked PIN gets its own
  // note.
  if (result == SAR_PIN_INCORRECT) message += "; " + std::to_string(retries) + " tries left";
  if (result == SAR_PIN_LOCKED) message += "; the PIN is locked";
  throw ToolError(message);
}

bool Given(const SecretSource& source) {
  // A source counts as given when any one of its file, environment, stdin or literal forms was
  // set.
  return !source.file.empty() || !source.env.empty() || source.from_stdin || source.literal_given;
}

namespace {

constexpr std::size_t kDevAuthKeySize = 16;
constexpr ULONG kDevAuthChallengeSize = 8;

// SM4-ECB of one block, as the token's device authentication expects it.
Bytes Sm4EcbBlock(const Secret& key, const std::uint8_t* block) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // The output buffer has room beyond one block. Padding is off, so exactly 16 bytes must come
  // back, and the buffer is cut to those.
  Bytes out(32);
  int length = 0;
  if (ctx == nullptr ||
      EVP_EncryptInit_ex(ctx.get(), EVP_sm4_ecb(), nullptr,
                         reinterpret_cast<const unsigned char*>(const_cast<Secret&>(key).c_str()), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 || EVP_EncryptUpdate(ctx.get(), out.data(), &length, block, 16) != 1 ||
      length != 16) {
    throw ToolError("SM4 is not available in this OpenSSL");
  }
  out.resize(16);
  return out;
}

}  // namespace

Secret ReadDeviceKey(SecretSource& source) {
  Secret text = ReadSecret(source);
  // The 32 hex digits are converted two at a time, so "0A1B..." gives the bytes 0x0A and 0x1B. Any
  // other length throws before conversion.
  if (text.size() != 2 * kDevAuthKeySize) throw UsageError("the " + source.what + " must be 32 hex digits");
  Secret key;
  for (std::size_t i = 0; i < kDevAuthKeySize; ++i) {
    const std::string pair(text.c_str() + 2 * i, 2);
    const Bytes byte = FromHex(pair, "the " + source.what);
    key.Append(static_cast<char>(byte[0]));
  }
  return key;
}

void VerifyPin(Session& session, ULONG pin_type, SecretSource& source) {
  HAPPLICATION app = session.Application();
  Secret pin = ReadSecret(source);
  ULONG retries = 0;
  const ULONG result = SKF_CALL(session.Module(), SKF_VerifyPIN, app, pin_type, pin.c_str(), &retries);
  CheckPinResult("SKF_VerifyPIN", result, retries);
}

void AuthenticateDevice(Session& session, SecretSource& key_source) {
  SkfModule& module = session.Module();
  DEVHANDLE device = session.Device();
  DEVINFO info;
  std::memset(&info, 0, sizeof(info));
  SKF_CHECK(module, SKF_GetDevInfo, device, &info);
  const ULONG algorithm = info.DevAuthAlgId;
  // Only SM4-ECB is supported. Any other algorithm id appears in the error as 8 hex digits.
  if (algorithm != SGD_SM4_ECB) {
    char id[16];
    std::snprintf(id, sizeof(id), "0x%08X", static_cast<unsigned>(algorithm));
    throw ToolError(std::string("the token authenticates with algorithm ") + id +
                    ", of which skf-tool knows only SGD_SM4_ECB");
  }
  Secret key = ReadDeviceKey(key_source);
  // The token writes an 8-byte challenge into the first half of a zeroed 16-byte block. That block
  // is encrypted as one SM4 block and sent back.
  std::uint8_t block[16] = {0};
  SKF_CHECK(module, SKF_GenRandom, device, block, kDevAuthChallengeSize);
  Bytes cryptogram = Sm4EcbBlock(key, block);
  const ULONG result = SKF_CALL(module, SKF_DevAuth, device, cryptogram.data(), static_cast<ULONG>(cryptogram.size()));
  // Results from 1 to 15 are read as the tries left after a wrong key. Every other result goes to
  // CheckResult.
  if (result > 0 && result < 16) {
    throw ToolError("SKF_DevAuth failed: wrong device key, " + std::to_string(result) + " tries left");
  }
  CheckResult("SKF_DevAuth", result);
}

}  // namespace skftool
