/*
 * Builds the device-level token commands and exchanges them over a CdeviceBase. Each builder in
 * cmd allocates a Capdu with its ISO 7816 case, class, instruction and data. Each helper owns that
 * Capdu through a unique_ptr and passes it to ExchangeCommand, which records the status word in
 * the shared g_lastSW. The helper then reads the answer out of the same Capdu before it is freed.
 * The PIN commands never put a PIN on the wire: a key is derived from a PIN and used to make a
 * block and, for change and unblock, a MAC, and that key is zeroed before the builder returns.
 */
#include "cmd_device.h"

#include <cstring>
#include <memory>
#include <vector>

#include "device_access.h"
#include "status_words.h"

namespace vel {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The app id goes high byte first, so 0x1234 appends 0x12 then 0x34.
void AppendAppId(Bytes& data, std::uint16_t app_id) {
  data.push_back(static_cast<std::uint8_t>(app_id >> 8));
  data.push_back(static_cast<std::uint8_t>(app_id & 0xFF));
}

std::size_t TextLength(const char* text) { return text != nullptr ? std::strlen(text) : 0; }

// An empty vector passes nullptr with length 0 instead of its own data pointer.
void SetBytes(Capdu* capdu, const Bytes& data) {
  capdu->SetData(data.empty() ? nullptr : data.data(), static_cast<std::int32_t>(data.size()));
}

// AppID, the new PIN's block under the key of `key_pin`, and the MAC over the command header.
Capdu* SecureMessagingPinCommand(const char* name, std::uint8_t ins, std::uint8_t p2,
                                 const std::uint8_t challenge[kChallengeSize], std::uint16_t app_id,
                                 const char* key_pin, const char* new_pin) {
  // The class byte is kept in one constant because it is both sent in the header and fed into the
  // MAC, and the two must match.
  constexpr std::uint8_t kClaSecure = 0x84;
  auto* capdu = new Capdu(APDU_EXT_CASE3, kClaSecure, ins, 0x00, p2, name);
  std::uint8_t key[kPinKeySize];
  // The key comes from the PIN that grants the change, which is the old PIN for ChangePin and the
  // admin PIN for UnblockPin, so the new PIN travels only inside a block made under it.
  DerivePinKey(key_pin, key);
  Bytes data;
  AppendAppId(data, app_id);
  // A null new PIN becomes an empty string with length 0, so PinBlock still gets a valid pointer.
  const Bytes block =
      PinBlock(key, reinterpret_cast<const std::uint8_t*>(new_pin != nullptr ? new_pin : ""), TextLength(new_pin));
  data.insert(data.end(), block.begin(), block.end());
  std::uint8_t mac[kSmMacSize];
  // The MAC covers CLA, INS, P1 0x00, P2 and the data so far (app id and block) together with the
  // challenge; it is computed after the block is appended and before the MAC itself is, so it
  // never covers its own bytes.
  SecureMessagingMac(key, challenge, kClaSecure, ins, 0x00, p2, data.data(), data.size(), mac);
  data.insert(data.end(), mac, mac + kSmMacSize);
  SetBytes(capdu, data);
  // The derived key is zeroed so it does not outlive the command on the stack.
  std::memset(key, 0, sizeof(key));
  return capdu;
}

}  // namespace

namespace cmd {

Capdu* GenRandom(std::int32_t n) {
  // n is sent as Le, the count of random bytes asked for.
  auto* capdu = new Capdu(APDU_EXT_CASE2, 0x80, 0x50, 0x00, 0x00, "GenRandom");
  capdu->SetLe(n);
  return capdu;
}

Capdu* SetmFSCursor(std::uint16_t offset) {
  // The 16-bit offset is split into P1 (high byte) and P2 (low byte), so 0x0140 gives P1 0x01 and
  // P2 0x40; case 1 carries no data and expects no answer data.
  return new Capdu(APDU_CASE1, 0xC0, 0x52, static_cast<std::uint8_t>(offset >> 8),
                   static_cast<std::uint8_t>(offset & 0xFF), "SetmFSCursor");
}

Capdu* SetLabel(const char* label) {
  auto* capdu = new Capdu(APDU_EXT_CASE3, 0x80, 0x02, 0x00, 0x00, "SetLabel");
  // An empty label leaves the command without data, which the encoder refuses.
  const std::size_t length = TextLength(label);
  if (length > 0) capdu->SetData(reinterpret_cast<const std::uint8_t*>(label), static_cast<std::int32_t>(length));
  return capdu;
}

Capdu* GetDevInfo() {
  auto* capdu = new Capdu(APDU_EXT_CASE2, 0x80, 0x04, 0x00, 0x00, "GetDevInfo");
  // In an extended case-2 command, Le 0 asks for as many answer bytes as the token returns.
  capdu->SetLe(0);
  return capdu;
}

Capdu* DevAuth(const std::uint8_t* data, std::int32_t length) {
  auto* capdu = new Capdu(APDU_EXT_CASE3, 0x80, 0x10, 0x00, 0x00, "DevAuth");
  // A zero or negative length leaves the command without data.
  if (length > 0) capdu->SetData(data, length);
  return capdu;
}

Capdu* ChangeDevAuthKey(const std::uint8_t key[kDevAuthKeySize]) {
  auto* capdu = new Capdu(APDU_EXT_CASE3, 0x84, 0x12, 0x00, 0x00, "ChangeDevAuthKey");
  capdu->SetData(key, static_cast<std::int32_t>(kDevAuthKeySize));
  return capdu;
}

Capdu* GetPinInfo(std::uint8_t pin_type, std::uint16_t app_id) {
  auto* capdu = new Capdu(APDU_EXT_CASE4, 0x80, 0x14, 0x00, pin_type, "GetPinInfo");
  Bytes data;
  AppendAppId(data, app_id);
  SetBytes(capdu, data);
  // Le asks for exactly the three bytes that ReadPinInfo reads.
  capdu->SetLe(kPinInfoSize);
  return capdu;
}

Capdu* VerifyPin(const std::uint8_t challenge[kChallengeSize], std::uint8_t pin_type, std::uint16_t app_id,
                 const char* pin) {
  auto* capdu = new Capdu(APDU_EXT_CASE3, 0x80, 0x18, 0x00, pin_type, "VerifyPin");
  std::uint8_t key[kPinKeySize];
  DerivePinKey(pin, key);
  Bytes data;
  AppendAppId(data, app_id);
  // Only the block that PinBlock makes from the challenge under the PIN-derived key is sent, never
  // the PIN itself.
  const Bytes block = PinBlock(key, challenge, kChallengeSize);
  data.insert(data.end(), block.begin(), block.end());
  SetBytes(capdu, data);
  std::memset(key, 0, sizeof(key));
  return capdu;
}

Capdu* ChangePin(const std::uint8_t challenge[kChallengeSize], std::uint8_t pin_type, std::uint16_t app_id,
                 const char* old_pin, const char* new_pin) {
  // ChangePin sends the PIN type as P2, while UnblockPin always sends P2 0x00.
  return SecureMessagingPinCommand("ChangePin", 0x16, pin_type, challenge, app_id, old_pin, new_pin);
}

Capdu* UnblockPin(const std::uint8_t challenge[kChallengeSize], std::uint16_t app_id, const char* admin_pin,
                  const char* new_user_pin) {
  return SecureMessagingPinCommand("UnblockPin", 0x1A, 0x00, challenge, app_id, admin_pin, new_user_pin);
}

Capdu* ClearSecureState(std::uint16_t app_id) {
  auto* capdu = new Capdu(APDU_EXT_CASE3, 0x80, 0x1C, 0x00, 0x00, "ClearSecureState");
  Bytes data;
  AppendAppId(data, app_id);
  SetBytes(capdu, data);
  return capdu;
}

}  // namespace cmd

int ExchangeCommand(CdeviceBase* transport, Capdu* capdu) {
  // g_lastSW is shared by every exchange, so a caller that needs the exact status word must read
  // it before the next command. A transport failure returns 1 without looking at it.
  if (DeviceAccess().TransmitApdu(transport, capdu, &g_lastSW) != kTransmitOk) return kOpExchangeFailed;
  return g_lastSW == SW_SUCCESS ? kOpDone : kOpStatus;
}

namespace {

// Builds, exchanges and frees a command that answers with its status word only.
int StatusOnly(CdeviceBase* transport, Capdu* built) {
  // Owning the built command here frees it on every path, including a failed exchange.
  std::unique_ptr<Capdu> capdu(built);
  return ExchangeCommand(transport, capdu.get());
}

}  // namespace

int GetRandom(CdeviceBase* transport, std::uint8_t* buffer, std::int32_t n) {
  // The Capdu is kept alive until after the copy because ResponseData points into it.
  std::unique_ptr<Capdu> capdu(cmd::GenRandom(n));
  const int result = ExchangeCommand(transport, capdu.get());
  if (result != kOpDone) return result;
  std::int32_t length = 0;
  const std::uint8_t* data = capdu->ResponseData(&length);
  // An answer of any other length than asked would leave bytes unfilled or overrun the buffer.
  if (length != n || data == nullptr) return kOpBadLength;
  // Copies exactly n bytes, which the check above has shown the answer holds.
  std::memcpy(buffer, data, static_cast<std::size_t>(n));
  return kOpDone;
}

int SetCursor(CdeviceBase* transport, std::uint16_t offset) { return StatusOnly(transport, cmd::SetmFSCursor(offset)); }

int SetDeviceLabel(CdeviceBase* transport, const char* label) { return StatusOnly(transport, cmd::SetLabel(label)); }

int GetDeviceInfo(CdeviceBase* transport, std::uint8_t* buffer, std::int32_t size, std::int32_t* length) {
  std::unique_ptr<Capdu> capdu(cmd::GetDevInfo());
  const int result = ExchangeCommand(transport, capdu.get());
  if (result != kOpDone) return result;
  std::int32_t answer_length = 0;
  const std::uint8_t* data = capdu->ResponseData(&answer_length);
  // An answer longer than size gives 3 and copies nothing. A zero-length answer still succeeds,
  // with *length set to 0 and buffer untouched.
  if (answer_length > size) return kOpBadLength;
  if (answer_length > 0) std::memcpy(buffer, data, static_cast<std::size_t>(answer_length));
  if (length != nullptr) *length = answer_length;
  return kOpDone;
}

int AuthenticateDevice(CdeviceBase* transport, int /*key_number*/, const std::uint8_t* data, std::int32_t length) {
  return StatusOnly(transport, cmd::DevAuth(data, length));
}

int ReplaceDeviceAuthKey(CdeviceBase* transport, int /*key_number*/, const std::uint8_t key[kDevAuthKeySize]) {
  return StatusOnly(transport, cmd::ChangeDevAuthKey(key));
}

int ReadPinInfo(CdeviceBase* transport, std::uint8_t pin_type, std::uint16_t app_id, std::uint32_t* max_tries,
                std::uint32_t* remaining_tries, std::uint32_t* default_pin) {
  std::unique_ptr<Capdu> capdu(cmd::GetPinInfo(pin_type, app_id));
  const int result = ExchangeCommand(transport, capdu.get());
  if (result != kOpDone) return result;
  std::int32_t length = 0;
  const std::uint8_t* data = capdu->ResponseData(&length);
  // Each of the three answer bytes is widened to 32 bits, and bytes past the third are ignored; an
  // answer 0A 07 01 gives max_tries 10, remaining_tries 7 and default_pin 1.
  if (length < kPinInfoSize || data == nullptr) return kOpBadLength;
  *max_tries = data[0];
  *remaining_tries = data[1];
  *default_pin = data[2];
  return kOpDone;
}

int CheckPin(CdeviceBase* transport, const std::uint8_t challenge[kChallengeSize], std::uint8_t pin_type,
             std::uint16_t app_id, const char* pin) {
  return StatusOnly(transport, cmd::VerifyPin(challenge, pin_type, app_id, pin));
}

int ReplacePin(CdeviceBase* transport, const std::uint8_t challenge[kChallengeSize], std::uint8_t pin_type,
               std::uint16_t app_id, const char* old_pin, const char* new_pin) {
  return StatusOnly(transport, cmd::ChangePin(challenge, pin_type, app_id, old_pin, new_pin));
}

int UnblockUserPin(CdeviceBase* transport, const std::uint8_t challenge[kChallengeSize], std::uint16_t app_id,
                   const char* admin_pin, const char* new_user_pin) {
  return StatusOnly(transport, cmd::UnblockPin(challenge, app_id, admin_pin, new_user_pin));
}

int ClearPinState(CdeviceBase* transport, std::uint16_t app_id) {
  return StatusOnly(transport, cmd::ClearSecureState(app_id));
}

}  // namespace vel
