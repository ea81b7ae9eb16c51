// Application commands: create, list, open, close and delete the token's applications.
// Creating and deleting need device authentication.
#include <cstring>

#include "dispatcher.h"
#include "pieces.h"
#include "security_state.h"
#include "status_words.h"

namespace softtoken {

namespace {

constexpr size_t kAttributesSize = 8;
// Record layout: name in bytes 0-31, admin PIN in 32-47, admin tries in 48-51, user PIN in 52-67,
// user tries in 68-71, file-creation rights in 72-75. Bytes 76-79 are not read.
constexpr size_t kApplicationRecordSize = 80;
constexpr size_t kListPiece = 256;
constexpr uint32_t kMaxTries = 15;  // 0x63Cn counts at most 15

Response sw(uint16_t word) { return Response{{}, word}; }

// Big-endian: bytes 00 00 00 0F give 15.
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

// Text of a NUL-padded field: the bytes before the first NUL.
std::string field_text(const uint8_t* p, size_t width) {
  // strnlen stops at width, so a field with no NUL yields all width bytes.
  return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), width));
}

Response create_application(CommandContext& ctx) {
  SecurityState& s = ctx.state.security;
  if (!s.dev_authenticated) return sw(kSwNotLoggedIn);
  const Bytes& d = ctx.apdu.data;
  if (d.size() != kApplicationRecordSize) return sw(kSwWrongLength);
  AppRecord app;
  app.name = field_text(d.data(), 32);
  app.admin.pin = field_text(d.data() + 32, kPinMax);
  const uint32_t admin_tries = be32(d.data() + 48);
  app.user.pin = field_text(d.data() + 52, kPinMax);
  const uint32_t user_tries = be32(d.data() + 68);
  app.create_file_rights = be32(d.data() + 72);
  // All checks run before the state changes, so a refused record leaves the token untouched.
  if (app.name.empty() || app.name.size() > kObjectNameMax || app.admin.pin.empty() || app.user.pin.empty() ||
      admin_tries == 0 || admin_tries > kMaxTries || user_tries == 0 || user_tries > kMaxTries ||
      !valid_rights(app.create_file_rights))
    return sw(kSwWrongData);
  // A duplicate name is refused before an id is taken.
  if (find_app(s, app.name) != nullptr) return sw(kSwExists);
  app.id = free_app_id(s);
  // free_app_id answering 0 is treated as no id left.
  if (s.apps.size() >= kAppsPerToken || app.id == 0) return sw(kSwTokenFull);
  app.admin.max_tries = app.admin.tries_left = static_cast<uint8_t>(admin_tries);
  app.user.max_tries = app.user.tries_left = static_cast<uint8_t>(user_tries);
  s.apps.push_back(std::move(app));
  return sw(kSwOk);
}

Response delete_application(CommandContext& ctx) {
  SecurityState& s = ctx.state.security;
  if (!s.dev_authenticated) return sw(kSwNotLoggedIn);
  // The whole data is the name, and no NUL is stripped, so a trailing NUL makes it fail to match.
  const std::string name(ctx.apdu.data.begin(), ctx.apdu.data.end());
  for (auto it = s.apps.begin(); it != s.apps.end(); ++it) {
    if (it->name != name) continue;
    // State bound to this application is dropped while it->id is still readable, before erase.
    forget_bound_state(ctx.state, it->id, 0, true);
    s.apps.erase(it);
    return sw(kSwOk);
  }
  return sw(kSwReferenceNotFound);
}

Response enum_application(CommandContext& ctx) {
  const size_t piece = answer_piece(ctx.state.info, kListPiece);
  // When continue_answer yields a response, it is returned and no new list is built.
  if (auto next = continue_answer(ctx, piece)) return *next;
  Bytes list;
  for (const AppRecord& app : ctx.state.security.apps) {
    list.insert(list.end(), app.name.begin(), app.name.end());
    list.push_back(0);
  }
  // Each name ends in a NUL and one more NUL ends the list. Names "A" and "B" give 'A',0,'B',0,0;
  // no applications give a single 0.
  list.push_back(0);
  return answer_in_pieces(ctx, std::move(list), piece);
}

Response open_application(CommandContext& ctx) {
  const std::string name(ctx.apdu.data.begin(), ctx.apdu.data.end());
  const AppRecord* app = find_app(ctx.state.security, name);
  if (app == nullptr) return sw(kSwReferenceNotFound);
  Response r;
  // The answer is 10 bytes: eight zero bytes, then the id big-endian, so id 0x0102 ends in 01 02.
  r.data.assign(kAttributesSize, 0);
  r.data.push_back(static_cast<uint8_t>(app->id >> 8));
  r.data.push_back(static_cast<uint8_t>(app->id));
  return r;
}

Response close_application(CommandContext& ctx) {
  if (ctx.apdu.data.size() != 2) return sw(kSwWrongLength);
  AppRecord* app = find_app(ctx.state.security, get_be16(ctx.apdu.data.data()));
  if (app == nullptr) return sw(kSwReferenceNotFound);
  // Only the login states are cleared; the retry counters keep their values.
  app->admin_verified = app->user_verified = false;
  return Response{};
}

// The record carries both PINs in clear.
std::vector<SecretRange> record_pins(const Apdu& apdu) {
  // With an unexpected length the PIN offsets cannot be trusted, so all the data is marked secret.
  if (apdu.data.size() != kApplicationRecordSize) return {SecretRange{0, apdu.data.size()}};
  return {SecretRange{32, 16}, SecretRange{52, 16}};
}

}  // namespace

void register_application_commands(Dispatcher& d) {
  d.add(CommandEntry{0x20, "CreateApplication", 0x80, false, ApduForm::ExtCase3, create_application, record_pins,
                     false});
  d.add(CommandEntry{0x22, "EnumApplication", 0x80, false, ApduForm::ExtCase2, enum_application, nullptr, false, true});
  d.add(CommandEntry{0x24, "DeleteApplication", 0x80, false, ApduForm::ExtCase3, delete_application, nullptr, false});
  d.add(CommandEntry{0x26, "OpenApplication", 0x80, false, ApduForm::ExtCase4, open_application, nullptr, false, true});
  d.add(CommandEntry{0x28, "CloseApplication", 0x80, false, ApduForm::ExtCase3, close_application, nullptr, false,
                     true});
}

}  // namespace softtoken
