// Access-control commands: label, device authentication, and the PIN commands whose PIN blocks
// and MACs are checked against the last challenge the token handed out.
#include <algorithm>

#include "dispatcher.h"
#include "security_state.h"
#include "sm_crypto.h"
#include "status_words.h"

namespace softtoken {

namespace {

// Status words used only by these commands. kSwBlocked answers a PIN or device key whose try count
// is already zero.
constexpr uint16_t kSwSecurityNotSatisfied = 0x6982;
constexpr uint16_t kSwBlocked = 0x6983;
constexpr uint16_t kSwNotFound = 0x6A88;
constexpr uint16_t kSwWrongP1P2 = 0x6A86;
// Every check below needs a challenge of exactly this size, so a command sent with no fresh
// challenge always fails.
constexpr size_t kChallengeSize = 8;
// The MAC is the last 4 bytes of the ChangePin and UnblockPin data.
constexpr size_t kMacSize = 4;

// Builds an answer with no data, only the status word.
Response sw(uint16_t word) { return Response{{}, word}; }

// Takes the last challenge: each one serves a single PIN command.
Bytes take_challenge(TokenState& state) {
  // The stored challenge is cleared before any check, so it is used up even when the command fails
  // early. A retry needs a new challenge.
  Bytes challenge = state.challenge;
  state.challenge.clear();
  // A longer challenge is cut to 8 bytes. A shorter one is returned as it is and then fails the
  // size checks.
  if (challenge.size() > kChallengeSize) challenge.resize(kChallengeSize);
  return challenge;
}

// A wrong PIN costs one try: 0x63Cn with the tries left.
Response wrong_pin(PinRecord& pin) {
  // The count stops at zero. Example: with 3 tries left, a wrong PIN leaves 2 and answers 0x63C2.
  if (pin.tries_left > 0) --pin.tries_left;
  return sw(static_cast<uint16_t>(0x63C0 | pin.tries_left));
}

// P2 selects the PIN: 0 is admin and 1 is user. Any other value gives null, which callers answer
// with kSwWrongP1P2.
PinRecord* pin_of(AppRecord& app, uint8_t type) {
  if (type == 0) return &app.admin;
  if (type == 1) return &app.user;
  return nullptr;
}

AppRecord* app_of(CommandContext& ctx) {
  // The first two data bytes are the big-endian AppID. Example: data starting 00 05 looks up
  // application 5. Shorter data counts as no application.
  if (ctx.apdu.data.size() < 2) return nullptr;
  return find_app(ctx.state.security, get_be16(ctx.apdu.data.data()));
}

Response set_label(CommandContext& ctx) {
  // Any length up to kLabelMax is accepted, including empty data. This command checks no
  // authentication.
  if (ctx.apdu.data.size() > kLabelMax) return sw(kSwWrongLength);
  ctx.state.info.label.assign(ctx.apdu.data.begin(), ctx.apdu.data.end());
  return sw(kSwOk);
}

Response dev_auth(CommandContext& ctx) {
  SecurityState& s = ctx.state.security;
  // The challenge is taken before the blocked check, so a refused attempt also uses it up.
  const Bytes challenge = take_challenge(ctx.state);
  if (s.dev_auth_left == 0) return sw(kSwBlocked);
  // The host encrypts the challenge, zero-padded to one block, under the device key.
  Bytes block(16, 0);
  // The challenge is at most 8 bytes, so it always fits the 16-byte block.
  std::copy(challenge.begin(), challenge.end(), block.begin());
  // A challenge of the wrong size counts as a failed attempt, the same as a mismatch.
  if (challenge.size() != kChallengeSize || ctx.apdu.data != sm4_ecb(s.dev_auth_key, block, true)) {
    s.dev_authenticated = false;
    --s.dev_auth_left;
    return sw(static_cast<uint16_t>(0x63C0 | s.dev_auth_left));
  }
  // A success restores the full count.
  s.dev_auth_left = s.dev_auth_max;
  s.dev_authenticated = true;
  return sw(kSwOk);
}

Response change_dev_auth_key(CommandContext& ctx) {
  SecurityState& s = ctx.state.security;
  // Needs a successful DevAuth on this state. Replacing the key leaves that flag set.
  if (!s.dev_authenticated) return sw(kSwSecurityNotSatisfied);
  if (ctx.apdu.data.size() != kDevAuthKeySize) return sw(kSwWrongLength);
  s.dev_auth_key = ctx.apdu.data;
  return sw(kSwOk);
}

Response get_pin_info(CommandContext& ctx) {
  AppRecord* app = app_of(ctx);
  if (app == nullptr) return sw(kSwNotFound);
  PinRecord* pin = pin_of(*app, ctx.apdu.p2);
  if (pin == nullptr) return sw(kSwWrongP1P2);
  // Answers three bytes: the maximum tries, the tries left, and 1 if the PIN is still the default,
  // else 0.
  return Response{{pin->max_tries, pin->tries_left, static_cast<uint8_t>(pin->is_default ? 1 : 0)}, kSwOk};
}

Response verify_pin(CommandContext& ctx) {
  // Taken first, so every VerifyPin uses up the challenge, even one with an unknown AppID or a bad
  // P2.
  const Bytes challenge = take_challenge(ctx.state);
  AppRecord* app = app_of(ctx);
  if (app == nullptr) return sw(kSwNotFound);
  PinRecord* pin = pin_of(*app, ctx.apdu.p2);
  if (pin == nullptr) return sw(kSwWrongP1P2);
  // A blocked PIN is refused without touching its count.
  if (pin->tries_left == 0) return sw(kSwBlocked);
  // app_of has already required the 2-byte AppID, so this slice cannot start past the end.
  const Bytes block(ctx.apdu.data.begin() + 2, ctx.apdu.data.end());
  // The block is opened under a key derived from the stored PIN. Its content must equal the
  // challenge, so the host shows it knows the PIN without sending it.
  const auto payload = open_pin_block(pin_key(pin->pin), block);
  // A bad challenge, a block that fails to open, and a wrong payload each cost one try.
  if (challenge.size() != kChallengeSize || !payload || *payload != challenge) return wrong_pin(*pin);
  // A success refills the tries. The next line marks admin if P2 is 0, otherwise user, because
  // pin_of accepted only 0 or 1.
  pin->tries_left = pin->max_tries;
  (ctx.apdu.p2 == 0 ? app->admin_verified : app->user_verified) = true;
  return sw(kSwOk);
}

// ChangePin and UnblockPin: AppID, a PIN block under `key_pin`'s key, and a MAC over the whole
// command. Returns the new PIN, or the answer to give.
Response secure_new_pin(CommandContext& ctx, PinRecord& key_pin, std::string* new_pin) {
  const Bytes challenge = take_challenge(ctx.state);
  if (key_pin.tries_left == 0) return sw(kSwBlocked);
  const Bytes& data = ctx.apdu.data;
  // The minimum is 22 bytes: the 2-byte AppID, 16 bytes of PIN block and the 4-byte MAC.
  if (data.size() < 2 + 16 + kMacSize) return sw(kSwWrongLength);
  // The body keeps the AppID, so the MAC covers it as well as the PIN block.
  const Bytes body(data.begin(), data.end() - kMacSize);
  const Bytes mac(data.end() - kMacSize, data.end());
  const Bytes key = pin_key(key_pin.pin);
  // The header goes into the MAC, so the MAC also binds the class, instruction and P1/P2.
  const uint8_t header[4] = {ctx.apdu.cla, ctx.apdu.ins, ctx.apdu.p1, ctx.apdu.p2};
  // The MAC is keyed by the PIN: a wrong one is a wrong PIN.
  if (challenge.size() != kChallengeSize || sm_mac(key, challenge, header, body) != mac) return wrong_pin(key_pin);
  // The block is opened only after the MAC passes, under the same PIN-derived key.
  const auto payload = open_pin_block(key, Bytes(body.begin() + 2, body.end()));
  // A bad payload is wrong data, not a wrong PIN. It costs no try and refills none.
  if (!payload || payload->empty() || payload->size() > kPinMax) return sw(kSwWrongData);
  // Only hands the new PIN back. Callers decide which record changes.
  new_pin->assign(payload->begin(), payload->end());
  return sw(kSwOk);
}

Response change_pin(CommandContext& ctx) {
  AppRecord* app = app_of(ctx);
  if (app == nullptr) return sw(kSwNotFound);
  // The PIN chosen by P2 both authorises the change and is replaced, so the old PIN keys the MAC
  // and the block.
  PinRecord* pin = pin_of(*app, ctx.apdu.p2);
  if (pin == nullptr) return sw(kSwWrongP1P2);
  std::string new_pin;
  Response r = secure_new_pin(ctx, *pin, &new_pin);
  // Any failure status, including 0x63Cn, goes back unchanged, and the PIN stays as it was.
  if (r.sw != kSwOk) return r;
  pin->pin = new_pin;
  pin->tries_left = pin->max_tries;
  pin->is_default = false;
  return r;
}

Response unblock_pin(CommandContext& ctx) {
  AppRecord* app = app_of(ctx);
  if (app == nullptr) return sw(kSwNotFound);
  std::string new_pin;
  // The admin PIN authorises and the new PIN goes to the user. P2 is not read.
  Response r = secure_new_pin(ctx, app->admin, &new_pin);
  if (r.sw != kSwOk) return r;
  // The admin just proved its PIN, so its count is refilled as well.
  app->admin.tries_left = app->admin.max_tries;
  app->user.pin = new_pin;
  app->user.tries_left = app->user.max_tries;
  app->user.is_default = false;
  return r;
}

Response clear_secure_state(CommandContext& ctx) {
  AppRecord* app = app_of(ctx);
  if (app == nullptr) return sw(kSwNotFound);
  // Only this application's PIN flags are cleared. Device authentication stays as it is.
  app->admin_verified = app->user_verified = false;
  return sw(kSwOk);
}

// Every PIN command but GetPinInfo and ClearSecureState carries a PIN block after the AppID.
std::vector<SecretRange> after_app_id(const Apdu& apdu) {
  // Marks the bytes after the 2-byte AppID as secret. Example: 24 data bytes give range {2, 22}.
  // With nothing after the AppID there is no range.
  if (apdu.data.size() <= 2) return {};
  return {SecretRange{2, apdu.data.size() - 2}};
}
// DevAuth and ChangeDevAuthKey mark their whole data as secret.
std::vector<SecretRange> whole_data(const Apdu& apdu) { return {SecretRange{0, apdu.data.size()}}; }

}  // namespace

// Dispatcher::add refuses a second entry for an INS it already has, and its result is not checked
// here.
void register_pin_commands(Dispatcher& d) {
  d.add(CommandEntry{0x02, "SetLabel", 0x80, false, ApduForm::ExtCase3, set_label, nullptr, false});
  d.add(CommandEntry{0x10, "DevAuth", 0x80, false, ApduForm::ExtCase3, dev_auth, whole_data, false});
  d.add(CommandEntry{0x12, "ChangeDevAuthKey", 0x84, false, ApduForm::ExtCase3, change_dev_auth_key, whole_data, false});
  d.add(CommandEntry{0x14, "GetPinInfo", 0x80, false, ApduForm::ExtCase4, get_pin_info, nullptr, false, true});
  d.add(CommandEntry{0x16, "ChangePin", 0x84, false, ApduForm::ExtCase3, change_pin, after_app_id, false});
  d.add(CommandEntry{0x18, "VerifyPin", 0x80, false, ApduForm::ExtCase3, verify_pin, after_app_id, false});
  d.add(CommandEntry{0x1A, "UnblockPin", 0x84, false, ApduForm::ExtCase3, unblock_pin, after_app_id, false});
  d.add(CommandEntry{0x1C, "ClearSecureState", 0x80, false, ApduForm::ExtCase3, clear_secure_state, nullptr, false, true});
}

}  // namespace softtoken
