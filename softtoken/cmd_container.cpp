// Container commands (create, open, close, list, delete, describe) and the certificates of a
// container: import as a chain of commands, export in pieces from the file-system cursor.
// Creating and deleting containers and importing certificates need a verified PIN.
#include "dispatcher.h"
#include "pieces.h"
#include "security_state.h"
#include "status_words.h"

namespace softtoken {

namespace {

// Piece size handed, together with the device information, to answer_piece for the container list.
constexpr size_t kListPiece = 1024;
constexpr size_t kCertificatePiece = 1024;
// AppID (2) + ContainerID (2) + kind (1) + length (4) = 9 bytes, the only header size
// import_header accepts.
constexpr size_t kImportHeaderSize = 9;
// The export stream starts with the certificate length as a 4-byte big-endian value.
constexpr size_t kExportHeaderSize = 4;
// A command whose CLA has this bit set is followed by another piece of the same import.
constexpr uint8_t kClaChaining = 0x10;

Response sw(uint16_t word) { return Response{{}, word}; }

Response answer_id(uint16_t id) { return Response{{static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)}, kSwOk}; }

// Reads the AppID from the first two data bytes, big-endian; returns null when the data is shorter
// than that or no application has that id.
AppRecord* app_of_data(CommandContext& ctx) {
  if (ctx.apdu.data.size() < 2) return nullptr;
  return find_app(ctx.state.security, get_be16(ctx.apdu.data.data()));
}

// The name after the AppID.
std::string name_after_app(const Apdu& apdu) {
  // For data 00 01 'A' 'B' the name is "AB"; with two bytes or fewer the name is empty.
  return apdu.data.size() <= 2 ? std::string() : std::string(apdu.data.begin() + 2, apdu.data.end());
}

// Either PIN counts: a verified admin PIN is enough without the user PIN.
bool pin_verified(const AppRecord& app) { return app.admin_verified || app.user_verified; }

// Data bytes 0-1 are the AppID and bytes 2-3 the ContainerID. *app is written only when there are
// at least four bytes, so a caller's nullptr stays in place on short data.
ContainerRecord* container_by_id(CommandContext& ctx, AppRecord** app) {
  if (ctx.apdu.data.size() < 4) return nullptr;
  *app = find_app(ctx.state.security, get_be16(ctx.apdu.data.data()));
  return *app == nullptr ? nullptr : (*app)->find_container(get_be16(ctx.apdu.data.data() + 2));
}

// Checks run in this order: application, PIN, name, duplicate name, then room.
Response create_container(CommandContext& ctx) {
  AppRecord* app = app_of_data(ctx);
  if (app == nullptr) return sw(kSwReferenceNotFound);
  if (!pin_verified(*app)) return sw(kSwNotLoggedIn);
  ContainerRecord c;
  c.name = name_after_app(ctx.apdu);
  // A NUL is refused because the container list separates names with NUL bytes; an empty name is
  // refused too.
  if (c.name.empty() || c.name.size() > kContainerNameMax || c.name.find('\0') != std::string::npos)
    return sw(kSwWrongData);
  if (app->find_container(c.name) != nullptr) return sw(kSwExists);
  c.id = app->free_container_id();
  // A free id of 0 means no id is left, so it is reported as a full token just like the container
  // limit.
  if (app->containers.size() >= kContainersPerApp || c.id == 0) return sw(kSwTokenFull);
  app->containers.push_back(std::move(c));
  // The id goes back as two big-endian bytes, e.g. id 0x0102 answers 01 02.
  return answer_id(app->containers.back().id);
}

Response open_container(CommandContext& ctx) {
  AppRecord* app = app_of_data(ctx);
  if (app == nullptr) return sw(kSwReferenceNotFound);
  // Opening needs no PIN; an empty or unknown name gives ReferenceNotFound.
  const ContainerRecord* c = app->find_container(name_after_app(ctx.apdu));
  return c == nullptr ? sw(kSwReferenceNotFound) : answer_id(c->id);
}

Response close_container(CommandContext& ctx) {
  // Closing only checks that the container exists; no state is kept per open container.
  if (ctx.apdu.data.size() != 4) return sw(kSwWrongLength);
  AppRecord* app = nullptr;
  return container_by_id(ctx, &app) == nullptr ? sw(kSwReferenceNotFound) : sw(kSwOk);
}

Response enum_containers(CommandContext& ctx) {
  const size_t piece = answer_piece(ctx.state.info, kListPiece);
  // When continue_answer returns a value, that piece is sent before the command data is looked at.
  if (auto next = continue_answer(ctx, piece)) return *next;
  AppRecord* app = app_of_data(ctx);
  // The data must be exactly the AppID, two bytes.
  if (app == nullptr || ctx.apdu.data.size() != 2) return sw(kSwReferenceNotFound);
  // Each name is NUL-terminated and one more NUL ends the list, e.g. "A","BC" gives 'A' 0 'B' 'C'
  // 0 0; with no containers the list is a single 0.
  Bytes list;
  for (const ContainerRecord& c : app->containers) {
    list.insert(list.end(), c.name.begin(), c.name.end());
    list.push_back(0);
  }
  list.push_back(0);
  return answer_in_pieces(ctx, std::move(list), piece);
}

Response delete_container(CommandContext& ctx) {
  AppRecord* app = app_of_data(ctx);
  if (app == nullptr) return sw(kSwReferenceNotFound);
  if (!pin_verified(*app)) return sw(kSwNotLoggedIn);
  const std::string name = name_after_app(ctx.apdu);
  // Deleting a container needs a verified PIN but does not check which keys or certificates it
  // holds.
  for (auto it = app->containers.begin(); it != app->containers.end(); ++it) {
    if (it->name != name) continue;
    // Called before erase because erase invalidates `it`, whose id this call needs.
    forget_bound_state(ctx.state, app->id, it->id, false);
    app->containers.erase(it);
    return sw(kSwOk);
  }
  return sw(kSwReferenceNotFound);
}

// Type, the two key sizes in bits (signing, encryption), whether the signature and the
// encryption certificate are present.
Response get_container_info(CommandContext& ctx) {
  AppRecord* app = app_of_data(ctx);
  if (app == nullptr) return sw(kSwReferenceNotFound);
  const ContainerRecord* c = app->find_container(name_after_app(ctx.apdu));
  if (c == nullptr) return sw(kSwReferenceNotFound);
  Response r;
  // 11 bytes: type (1), signing key bits (4, big-endian), encryption key bits (4),
  // signature-certificate flag (1), encryption-certificate flag (1); an empty key slot reports 0
  // bits.
  r.data.assign(11, 0);
  r.data[0] = static_cast<uint8_t>(c->type());
  put_be32(r.data.data() + 1, c->sign.empty() ? 0 : c->sign.bits);
  put_be32(r.data.data() + 5, c->exchange.empty() ? 0 : c->exchange.bits);
  r.data[9] = c->certificates[kCertSignature].empty() ? 0 : 1;
  r.data[10] = c->certificates[kCertEncryption].empty() ? 0 : 1;
  return r;
}

// The header: AppID, ContainerID, kind, length (4). A zero length removes the certificate at
// once; any other length waits for its pieces.
Response import_header(CommandContext& ctx) {
  CertificateImport& import = ctx.state.powered.import;
  import = CertificateImport();
  const Bytes& d = ctx.apdu.data;
  if (d.size() != kImportHeaderSize) return sw(kSwWrongLength);
  AppRecord* app = nullptr;
  ContainerRecord* c = container_by_id(ctx, &app);
  if (c == nullptr) return sw(kSwReferenceNotFound);
  if (!pin_verified(*app)) return sw(kSwNotLoggedIn);
  const uint8_t kind = d[4];
  // Data bytes 5-8 hold the length, big-endian.
  const uint32_t length = static_cast<uint32_t>(d[5]) << 24 | static_cast<uint32_t>(d[6]) << 16 |
                          static_cast<uint32_t>(d[7]) << 8 | d[8];
  if (kind >= kCertificateKinds || length > kCertificateMax) return sw(kSwWrongData);
  // Only growth needs free space: replacing a 300-byte certificate with a 1000-byte one needs 700
  // bytes free. The first test keeps the subtraction from wrapping.
  if (length > c->certificates[kind].size() && length - c->certificates[kind].size() > free_space(ctx.state))
    return sw(kSwTokenFull);
  // A zero length clears the slot at once and needs no chained pieces.
  if (length == 0) {
    c->certificates[kind].clear();
    return sw(kSwOk);
  }
  // A non-zero length must be announced with the chaining bit; otherwise the import stays reset.
  if ((ctx.apdu.cla & kClaChaining) == 0) return sw(kSwWrongData);  // pieces must follow
  import.after_command = ctx.state.powered.command_number;
  import.app_id = app->id;
  import.container_id = c->id;
  import.kind = kind;
  import.length = length;
  return sw(kSwOk);
}

Response import_certificate(CommandContext& ctx) {
  CertificateImport& import = ctx.state.powered.import;
  // A command is a piece only when it comes right after the header or the previous piece. Any
  // other command in between, or after_command being 0, makes this command a new header.
  const bool piece = import.after_command != 0 && import.after_command + 1 == ctx.state.powered.command_number;
  if (!piece) return import_header(ctx);
  const Bytes& d = ctx.apdu.data;
  // Too many bytes drops the whole import, so a later piece cannot continue it.
  if (import.received.size() + d.size() > import.length) {
    import = CertificateImport();
    return sw(kSwWrongLength);
  }
  import.received.insert(import.received.end(), d.begin(), d.end());
  import.after_command = ctx.state.powered.command_number;
  // With the chaining bit still set, more pieces are expected and after_command has been moved
  // forward.
  if ((ctx.apdu.cla & kClaChaining) != 0) return sw(kSwOk);
  // The last piece: the certificate is complete, or the chain was short.
  CertificateImport done = std::move(import);
  import = CertificateImport();
  // The import is already reset here, so a short chain needs a new header.
  if (done.received.size() != done.length) return sw(kSwWrongLength);
  // The application and container are looked up again by the ids stored when the header arrived.
  AppRecord* app = find_app(ctx.state.security, done.app_id);
  ContainerRecord* c = app == nullptr ? nullptr : app->find_container(done.container_id);
  if (c == nullptr) return sw(kSwReferenceNotFound);
  c->certificates[done.kind] = std::move(done.received);
  return sw(kSwOk);
}

// The export stream is the 4-byte length followed by the certificate; it starts at the cursor
// that "SetmFSCursor" set (else at 0) and goes on in pieces.
Response export_certificate(CommandContext& ctx) {
  const size_t piece = answer_piece(ctx.state.info, kCertificatePiece);
  if (auto next = continue_answer(ctx, piece)) return *next;
  PoweredState& powered = ctx.state.powered;
  // The cursor is used once: it is cleared before any check, so even a failed export consumes it.
  const size_t start = powered.cursor_set ? powered.cursor : 0;
  powered.cursor_set = false;
  if (ctx.apdu.data.size() != 4) return sw(kSwWrongLength);
  AppRecord* app = nullptr;
  const ContainerRecord* c = container_by_id(ctx, &app);
  if (c == nullptr) return sw(kSwReferenceNotFound);
  // P1 chooses the certificate kind.
  if (ctx.apdu.p1 >= kCertificateKinds) return sw(kSwWrongData);
  const Bytes& cert = c->certificates[ctx.apdu.p1];
  if (cert.empty()) return sw(kSwReferenceNotFound);
  Bytes stream(kExportHeaderSize);
  put_be32(stream.data(), static_cast<uint32_t>(cert.size()));
  stream.insert(stream.end(), cert.begin(), cert.end());
  // With a 1000-byte certificate the stream is 1004 bytes. A cursor of 4 skips the length, a
  // cursor of 1004 gives an empty answer, and 1005 gives OutsideFile.
  if (start > stream.size()) return sw(kSwOutsideFile);
  stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(start));
  return answer_in_pieces(ctx, std::move(stream), piece);
}

Response set_cursor(CommandContext& ctx) {
  // P1 is the high byte and P2 the low byte of the cursor; the command carries no data.
  ctx.state.powered.cursor = static_cast<uint16_t>(ctx.apdu.p1 << 8 | ctx.apdu.p2);
  ctx.state.powered.cursor_set = true;
  return sw(kSwOk);
}

}  // namespace

void register_container_commands(Dispatcher& d) {
  d.add(CommandEntry{0x40, "CreateContainer", 0x80, false, ApduForm::ExtCase4, create_container, nullptr, false});
  d.add(CommandEntry{0x42, "OpenContainer", 0x80, false, ApduForm::ExtCase4, open_container, nullptr, false, true});
  d.add(CommandEntry{0x44, "CloseContainer", 0x80, false, ApduForm::ExtCase3, close_container, nullptr, false, true});
  d.add(CommandEntry{0x46, "EnumContainers", 0x80, false, ApduForm::ExtCase4, enum_containers, nullptr, false, true});
  d.add(CommandEntry{0x48, "DeleteContainer", 0x80, false, ApduForm::ExtCase3, delete_container, nullptr, false});
  d.add(CommandEntry{0x4A, "GetContainerInfo", 0x80, false, ApduForm::ExtCase4, get_container_info, nullptr, false,
                     true});
  // The only entry in this file with the fourth field true; its handler accepts chained pieces.
  d.add(CommandEntry{0x4C, "ImportCertificate", 0x80, true, ApduForm::ExtCase3, import_certificate, nullptr, false});
  d.add(CommandEntry{0x4E, "ExportCertificate", 0x80, false, ApduForm::ExtCase4, export_certificate, nullptr, false,
                     true});
  d.add(CommandEntry{0x52, "SetmFSCursor", 0xC0, false, ApduForm::Case1, set_cursor, nullptr, false, true});
}

}  // namespace softtoken
