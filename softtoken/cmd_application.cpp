// Application commands: list, open and close the token's applications.
#include "dispatcher.h"
#include "security_state.h"
#include "status_words.h"

namespace softtoken {

namespace {

constexpr uint16_t kSwNotFound = 0x6A88;
constexpr size_t kAttributesSize = 8;

Response enum_application(CommandContext& ctx) {
  Response r;
  for (const AppRecord& app : ctx.state.security.apps) {
    r.data.insert(r.data.end(), app.name.begin(), app.name.end());
    r.data.push_back(0);
  }
  r.data.push_back(0);
  return r;
}

Response open_application(CommandContext& ctx) {
  const std::string name(ctx.apdu.data.begin(), ctx.apdu.data.end());
  const AppRecord* app = find_app(ctx.state.security, name);
  if (app == nullptr) return Response{{}, kSwNotFound};
  Response r;
  r.data.assign(kAttributesSize, 0);
  r.data.push_back(static_cast<uint8_t>(app->id >> 8));
  r.data.push_back(static_cast<uint8_t>(app->id));
  return r;
}

Response close_application(CommandContext& ctx) {
  if (ctx.apdu.data.size() != 2) return Response{{}, kSwWrongLength};
  AppRecord* app = find_app(ctx.state.security, get_be16(ctx.apdu.data.data()));
  if (app == nullptr) return Response{{}, kSwNotFound};
  app->admin_verified = app->user_verified = false;
  return Response{};
}

}  // namespace

void register_application_commands(Dispatcher& d) {
  d.add(CommandEntry{0x22, "EnumApplication", 0x80, false, ApduForm::ExtCase2, enum_application, nullptr, false, true});
  d.add(CommandEntry{0x26, "OpenApplication", 0x80, false, ApduForm::ExtCase4, open_application, nullptr, false, true});
  d.add(CommandEntry{0x28, "CloseApplication", 0x80, false, ApduForm::ExtCase3, close_application, nullptr, false, true});
}

}  // namespace softtoken
