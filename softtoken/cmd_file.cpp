// File commands: create, delete, list, describe, read and write the files of an application.
// The application id is in P1 P2 (create, delete, list, describe) or leads the data (read,
// write). Reading and writing need the file's rights; creating and deleting need the
// application's create-file rights, checked against the PINs verified since power-on.
#include <cstring>

#include "dispatcher.h"
#include "security_state.h"
#include "status_words.h"

namespace softtoken {

namespace {

// 32-byte name field + 4-byte size + 4-byte read rights + 4-byte write rights = 44.
constexpr size_t kFileRecordSize = 44;
// The file list goes out in one answer, which a host reads into 4 KiB with the status word.
constexpr size_t kFileListMax = 4000;
// The name is NUL-padded inside its field; a 32-byte name has no terminator.
constexpr size_t kFileNameField = 32;

Response sw(uint16_t word) { return Response{{}, word}; }

// Big-endian: bytes 00 00 01 00 read as 256.
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

// P1 is the high byte and P2 the low byte of the AppID, e.g. P1 0x00, P2 0x05 gives 5.
AppRecord* app_of_p1p2(CommandContext& ctx) {
  return find_app(ctx.state.security, static_cast<uint16_t>(ctx.apdu.p1 << 8 | ctx.apdu.p2));
}

// The whole data field is the name, with no length prefix or terminator.
std::string name_of(const Bytes& data) { return std::string(data.begin(), data.end()); }

// NUL is refused because enum_files separates names with NUL bytes.
bool valid_file_name(const std::string& name) {
  return !name.empty() && name.size() <= kObjectNameMax && name.find('\0') == std::string::npos;
}

Response create_file(CommandContext& ctx) {
  AppRecord* app = app_of_p1p2(ctx);
  if (app == nullptr) return sw(kSwReferenceNotFound);
  const Bytes& d = ctx.apdu.data;
  if (d.size() != kFileRecordSize) return sw(kSwWrongLength);
  // Rights are checked before the record is parsed, so a caller without them gets NotLoggedIn even
  // for bad data.
  if (!app->allows(app->create_file_rights)) return sw(kSwNotLoggedIn);
  FileRecord file;
  // strnlen stops at the first NUL or after 32 bytes.
  file.name.assign(reinterpret_cast<const char*>(d.data()), strnlen(reinterpret_cast<const char*>(d.data()), kFileNameField));
  const uint32_t size = be32(d.data() + 32);
  file.read_rights = be32(d.data() + 36);
  file.write_rights = be32(d.data() + 40);
  if (!valid_file_name(file.name) || size > kFileSizeMax || !valid_rights(file.read_rights) ||
      !valid_rights(file.write_rights))
    return sw(kSwWrongData);
  if (app->find_file(file.name) != nullptr) return sw(kSwExists);
  // The list that enum_files would send after this file: each name plus its NUL, plus the final
  // NUL. With "a" and "bc" present and new "d": 1 + 2 + 2 + 3 = 8 bytes.
  size_t list = 1 + file.name.size() + 1;
  for (const FileRecord& f : app->files) list += f.name.size() + 1;
  if (app->files.size() >= kFilesPerApp || list > kFileListMax || size > free_space(ctx.state))
    return sw(kSwTokenFull);
  // The file is zero-filled to its final size; write_file can change bytes but never the size.
  file.data.assign(size, 0);
  app->files.push_back(std::move(file));
  return sw(kSwOk);
}

Response delete_file(CommandContext& ctx) {
  AppRecord* app = app_of_p1p2(ctx);
  if (app == nullptr) return sw(kSwReferenceNotFound);
  const std::string name = name_of(ctx.apdu.data);
  for (auto it = app->files.begin(); it != app->files.end(); ++it) {
    if (it->name != name) continue;
    // Rights are checked only once the name is found, so an unknown name gives FileNotFound
    // whatever PINs are verified.
    if (!app->allows(app->create_file_rights)) return sw(kSwNotLoggedIn);
    app->files.erase(it);
    return sw(kSwOk);
  }
  return sw(kSwFileNotFound);
}

// The whole list in one answer, however long.
Response enum_files(CommandContext& ctx) {
  AppRecord* app = app_of_p1p2(ctx);
  if (app == nullptr) return sw(kSwReferenceNotFound);
  Response r;
  // Same layout as the container list: NUL after each name, then one more NUL.
  for (const FileRecord& f : app->files) {
    r.data.insert(r.data.end(), f.name.begin(), f.name.end());
    r.data.push_back(0);
  }
  r.data.push_back(0);
  return r;
}

Response get_file_info(CommandContext& ctx) {
  AppRecord* app = app_of_p1p2(ctx);
  if (app == nullptr) return sw(kSwReferenceNotFound);
  const FileRecord* file = app->find_file(name_of(ctx.apdu.data));
  if (file == nullptr) return sw(kSwFileNotFound);
  Response r;
  // 12 bytes, each big-endian: size, read rights, write rights.
  r.data.assign(12, 0);
  put_be32(r.data.data(), static_cast<uint32_t>(file->data.size()));
  put_be32(r.data.data() + 4, file->read_rights);
  put_be32(r.data.data() + 8, file->write_rights);
  return r;
}

// The fields that lead "ReadFile" and "WriteFile" data: AppID, offset, [length,] name length,
// name. Returns false when the data is too short for them.
struct FileAccess {
  uint16_t app_id = 0;
  uint16_t offset = 0;
  uint16_t length = 0;
  std::string name;
  size_t end = 0;  // where the name ends in the data
};

// ReadFile uses AppID, offset, length, name length, name. WriteFile leaves out the length and puts
// a 2-byte data length and the data after the name.
bool parse_access(const Bytes& d, bool with_length, FileAccess* a) {
  size_t at = 0;
  auto take16 = [&](uint16_t* out) {
    // Every 16-bit field is bounds-checked before it is read.
    if (d.size() < at + 2) return false;
    *out = get_be16(d.data() + at);
    at += 2;
    return true;
  };
  uint16_t name_length = 0;
  // The `||` chain stops at the first missing field; the length is read only when with_length is
  // set.
  if (!take16(&a->app_id) || !take16(&a->offset) || (with_length && !take16(&a->length)) || !take16(&name_length))
    return false;
  // The name length may be up to 65535; it only has to fit in the data.
  if (d.size() < at + name_length) return false;
  a->name.assign(d.begin() + static_cast<std::ptrdiff_t>(at), d.begin() + static_cast<std::ptrdiff_t>(at + name_length));
  a->end = at + name_length;
  return true;
}

Response read_file(CommandContext& ctx) {
  FileAccess a;
  // Read data must end exactly where the name ends.
  if (!parse_access(ctx.apdu.data, true, &a) || a.end != ctx.apdu.data.size()) return sw(kSwWrongLength);
  AppRecord* app = find_app(ctx.state.security, a.app_id);
  if (app == nullptr) return sw(kSwReferenceNotFound);
  const FileRecord* file = app->find_file(a.name);
  if (file == nullptr) return sw(kSwFileNotFound);
  if (!app->allows(file->read_rights)) return sw(kSwNotLoggedIn);
  if (a.offset > file->data.size()) return sw(kSwOutsideFile);
  // The length is cut to what the file holds: size 100, offset 90, length 50 returns 10 bytes. An
  // offset equal to the size returns nothing.
  const size_t n = std::min<size_t>(a.length, file->data.size() - a.offset);
  const auto first = file->data.begin() + a.offset;
  return Response{Bytes(first, first + static_cast<std::ptrdiff_t>(n)), kSwOk};
}

Response write_file(CommandContext& ctx) {
  const Bytes& d = ctx.apdu.data;
  FileAccess a;
  // After the name come a 2-byte data length and exactly that many bytes.
  if (!parse_access(d, false, &a) || d.size() < a.end + 2) return sw(kSwWrongLength);
  const size_t length = get_be16(d.data() + a.end);
  if (d.size() != a.end + 2 + length) return sw(kSwWrongLength);
  AppRecord* app = find_app(ctx.state.security, a.app_id);
  if (app == nullptr) return sw(kSwReferenceNotFound);
  FileRecord* file = app->find_file(a.name);
  if (file == nullptr) return sw(kSwFileNotFound);
  if (!app->allows(file->write_rights)) return sw(kSwNotLoggedIn);
  // Writing cannot extend a file: size 100, offset 90, length 20 gives 110 > 100 and OutsideFile.
  // The cast makes the sum in size_t rather than 16 bits.
  if (static_cast<size_t>(a.offset) + length > file->data.size()) return sw(kSwOutsideFile);
  std::copy(d.begin() + static_cast<std::ptrdiff_t>(a.end + 2), d.end(),
            file->data.begin() + static_cast<std::ptrdiff_t>(a.offset));
  return sw(kSwOk);
}

}  // namespace

// Each entry binds an instruction byte and name to its handler.
void register_file_commands(Dispatcher& d) {
  d.add(CommandEntry{0x30, "CreateFile", 0x80, false, ApduForm::ExtCase3, create_file, nullptr, false});
  d.add(CommandEntry{0x32, "DeleteFile", 0x80, false, ApduForm::ExtCase3, delete_file, nullptr, false});
  d.add(CommandEntry{0x34, "EnumFiles", 0x80, false, ApduForm::ExtCase2, enum_files, nullptr, false, true});
  d.add(CommandEntry{0x36, "GetFileInfo", 0x80, false, ApduForm::ExtCase4, get_file_info, nullptr, false, true});
  d.add(CommandEntry{0x38, "ReadFile", 0x80, false, ApduForm::ExtCase4, read_file, nullptr, false, true});
  d.add(CommandEntry{0x3A, "WriteFile", 0x80, false, ApduForm::ExtCase3, write_file, nullptr, false});
}

}  // namespace softtoken
