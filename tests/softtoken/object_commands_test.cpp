// The token's object commands at the dispatcher: what each refuses (rights, sizes, malformed
// data), the chained certificate import and its interruption, the certificate export from the
// file-system cursor, and continued lists that any other command starts over.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "dispatcher.h"
#include "status_words.h"

namespace softtoken {
namespace {

// Copies the whole string, embedded zero bytes included, which the list check at the end relies
// on.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An extended-length command: header, 00 Lc, data, and for case 4 00 Le.
Bytes command(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data, int le = -1) {
  // The caller chooses the class byte. An le of -1 means no expected length; otherwise a zero byte
  // and two bytes of le follow the data.
  Bytes c = {cla, ins, p1, p2, 0, static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
  for (uint8_t b : data) c.push_back(b);
  if (le >= 0) {
    c.push_back(0);
    c.push_back(static_cast<uint8_t>(le >> 8));
    c.push_back(static_cast<uint8_t>(le));
  }
  return c;
}

// Prefixes application id 1 as two big-endian bytes.
Bytes app_and(const Bytes& rest) {
  Bytes d = {0x00, 0x01};
  for (uint8_t b : rest) d.push_back(b);
  return d;
}

class ObjectCommands : public ::testing::Test {
 protected:
  // One application with id 1 whose files only the user may create. No PIN is verified and it has
  // no containers yet.
  void SetUp() override {
    state_.info.serial = "OBJ-1";
    AppRecord app;
    app.name = "App";
    app.id = 1;
    app.create_file_rights = kRightUser;
    state_.security.apps.push_back(app);
  }
  Response run(const Bytes& cmd) { return token_dispatcher().dispatch(state_, cmd.data(), cmd.size()).response; }
  AppRecord& app() { return state_.security.apps[0]; }
  Bytes create_file(const std::string& name, uint32_t size, uint8_t read, uint8_t write) {
    // A 44-byte record: the name zero-filled in bytes 0 to 31, the size big-endian at 32, the read
    // right at byte 39 and the write right at byte 43. A 32-character name fills its field with no
    // zero after it.
    Bytes record(44, 0);
    std::copy(name.begin(), name.end(), record.begin());
    put_be32(&record[32], size);
    record[39] = read;
    record[43] = write;
    return command(0x80, 0x30, 0x00, 0x01, record);
  }
  Bytes read_file(const std::string& name, uint16_t offset, uint16_t length) {
    // App id, offset, length, a zero and the name's length, then the name. Byte 14 of the command
    // is that name length: 7 header bytes plus 7 data bytes.
    Bytes d = {0x00, 0x01, static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset),
               static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0, static_cast<uint8_t>(name.size())};
    for (char c : name) d.push_back(static_cast<uint8_t>(c));
    return command(0x80, 0x38, 0, 0, d, length);
  }
  Bytes write_file(const std::string& name, uint16_t offset, const Bytes& data) {
    // The two bytes just before the data hold its length, so with two data bytes the third byte
    // from the end is the length's low byte.
    Bytes d = {0x00, 0x01, static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset), 0,
               static_cast<uint8_t>(name.size())};
    for (char c : name) d.push_back(static_cast<uint8_t>(c));
    d.push_back(static_cast<uint8_t>(data.size() >> 8));
    d.push_back(static_cast<uint8_t>(data.size()));
    for (uint8_t b : data) d.push_back(b);
    return command(0x80, 0x3A, 0, 0, d);
  }
  Bytes import_header(uint8_t kind, uint32_t length, uint8_t cla = 0x90) {
    // App 1, container 1 and the certificate kind, then the total length big-endian in bytes 5 to
    // 8. The class is 0x90 unless given.
    Bytes d = {0x00, 0x01, 0x00, 0x01, kind, 0, 0, 0, 0};
    put_be32(&d[5], length);
    return command(cla, 0x4C, 0, 0, d);
  }
  // The kind goes in P1, and the expected length is zero.
  Bytes export_certificate(uint8_t kind) { return command(0x80, 0x4E, kind, 0, {0x00, 0x01, 0x00, 0x01}, 0); }

  TokenState state_;
};

TEST_F(ObjectCommands, FilesObeyRightsSizesAndSpace) {
  EXPECT_EQ(run(create_file("f", 100, 0x10, 0x10)).sw, kSwNotLoggedIn) << "only the user creates files";
  app().user_verified = true;
  // With 1000 bytes in all, the 100-byte file leaves 900, so a further 901 is too much. A second
  // "f", right 0x02 and a 32-character name are each refused.
  state_.info.total_space = 1000;
  EXPECT_EQ(run(create_file("f", 100, 0x10, 0x01)).sw, kSwOk);
  EXPECT_EQ(run(create_file("f", 1, 0xFF, 0xFF)).sw, kSwExists);
  EXPECT_EQ(run(create_file("g", 901, 0xFF, 0xFF)).sw, kSwTokenFull);
  EXPECT_EQ(run(create_file("g", 10, 0x02, 0xFF)).sw, kSwWrongData) << "no such right";
  EXPECT_EQ(run(create_file(std::string(32, 'n'), 10, 0xFF, 0xFF)).sw, kSwWrongData);
  EXPECT_EQ(free_space(state_), 900u);

  EXPECT_EQ(run(write_file("f", 0, {1, 2, 3})).sw, kSwNotLoggedIn) << "written by the administrator only";
  app().admin_verified = true;
  // 98 plus 2 ends exactly at the file's size of 100, while 99 plus 2 would reach 101.
  EXPECT_EQ(run(write_file("f", 98, {1, 2})).sw, kSwOk);
  EXPECT_EQ(run(write_file("f", 99, {1, 2})).sw, kSwOutsideFile);
  // Asking for 192 bytes from offset 96 returns only the 4 up to the end: zeros, then the bytes
  // written at 98.
  Response r = run(read_file("f", 96, 192));
  EXPECT_EQ(r.sw, kSwOk);
  EXPECT_EQ(r.data, (Bytes{0, 0, 1, 2}));
  EXPECT_EQ(run(read_file("f", 101, 1)).sw, kSwOutsideFile);
  EXPECT_EQ(run(read_file("nope", 0, 1)).sw, kSwFileNotFound);
  // Read right 0x10 stays refused while only the administrator is verified.
  app().user_verified = false;
  EXPECT_EQ(run(read_file("f", 0, 1)).sw, kSwNotLoggedIn);

  // Malformed: name length past the data, data length that disagrees, trailing bytes.
  Bytes bad = read_file("f", 0, 1);
  bad[14] = 9;
  EXPECT_EQ(run(bad).sw, kSwWrongLength);
  Bytes bad_write = write_file("f", 0, {1, 2});
  bad_write[bad_write.size() - 3] = 3;
  EXPECT_EQ(run(bad_write).sw, kSwWrongLength);
}

TEST_F(ObjectCommands, ApplicationsNeedDeviceAuthentication) {
  // An 80-byte record with the name at 0, one PIN at 32, the other PIN at 52, and set bytes at 51,
  // 71 and 75. The check below shows that 5 in byte 71 becomes user.max_tries.
  Bytes record(80, 0);
  std::copy_n("Other", 5, record.begin());
  std::copy_n("adminpin", 8, record.begin() + 32);
  record[51] = 5;
  std::copy_n("userpin1", 8, record.begin() + 52);
  record[71] = 5;
  record[75] = 0xFF;
  const Bytes create = command(0x80, 0x20, 0, 0, record);
  // Without device authentication both creating and deleting an application are refused.
  // Afterwards the new application gets id 2, and a second deletion of "App" finds nothing.
  EXPECT_EQ(run(create).sw, kSwNotLoggedIn);
  EXPECT_EQ(run(command(0x80, 0x24, 0, 0, text("App"))).sw, kSwNotLoggedIn);
  state_.security.dev_authenticated = true;
  EXPECT_EQ(run(create).sw, kSwOk);
  EXPECT_EQ(run(create).sw, kSwExists);
  ASSERT_EQ(state_.security.apps.size(), 2u);
  EXPECT_EQ(state_.security.apps[1].id, 2);
  EXPECT_EQ(state_.security.apps[1].user.max_tries, 5);
  record[71] = 16;  // more tries than a status word can count
  record[0] = 'X';
  EXPECT_EQ(run(command(0x80, 0x20, 0, 0, record)).sw, kSwWrongData);
  EXPECT_EQ(run(command(0x80, 0x24, 0, 0, text("App"))).sw, kSwOk);
  EXPECT_EQ(run(command(0x80, 0x24, 0, 0, text("App"))).sw, kSwReferenceNotFound);
}

TEST_F(ObjectCommands, CertificateImportChainAndExportFromTheCursor) {
  app().user_verified = true;
  ASSERT_EQ(run(command(0x80, 0x40, 0, 0, app_and(text("C")), 2)).data, (Bytes{0x00, 0x01}));
  Bytes cert(300);
  for (size_t i = 0; i < cert.size(); ++i) cert[i] = static_cast<uint8_t>(i);
  // The first piece is 192 bytes; the last is the remaining 108.
  const Bytes first(cert.begin(), cert.begin() + 192), last(cert.begin() + 192, cert.end());

  // Interrupted by another command: the piece is taken for a header and refused.
  ASSERT_EQ(run(import_header(kCertSignature, 300)).sw, kSwOk);
  // A command between the header and the piece ends the chain, so the 192-byte piece is read as a
  // header and fails on its length.
  ASSERT_EQ(run({0x80, 0x50, 0, 0, 0, 0, 8}).sw, kSwOk);
  EXPECT_EQ(run(command(0x90, 0x4C, 0, 0, first)).sw, kSwWrongLength);
  // A chain that ends short stores nothing; one that runs long is refused.
  ASSERT_EQ(run(import_header(kCertSignature, 300)).sw, kSwOk);
  // Class 0x80 ends the chain, here after 192 of 300 bytes. With a total of 100, the first
  // 192-byte piece is already too long.
  EXPECT_EQ(run(command(0x80, 0x4C, 0, 0, first)).sw, kSwWrongLength);
  ASSERT_EQ(run(import_header(kCertSignature, 100)).sw, kSwOk);
  EXPECT_EQ(run(command(0x90, 0x4C, 0, 0, first)).sw, kSwWrongLength);
  EXPECT_TRUE(app().containers[0].certificates[kCertSignature].empty());
  // The whole chain.
  ASSERT_EQ(run(import_header(kCertSignature, 300)).sw, kSwOk);
  // Class 0x90 marks a piece with more after it and 0x80 the last one; 192 + 108 is the announced
  // 300.
  ASSERT_EQ(run(command(0x90, 0x4C, 0, 0, first)).sw, kSwOk);
  ASSERT_EQ(run(command(0x80, 0x4C, 0, 0, last)).sw, kSwOk);
  EXPECT_EQ(app().containers[0].certificates[kCertSignature], cert);

  // Export: the 4-byte length, then the certificate; the cursor moves the start.
  Response r = run(export_certificate(kCertSignature));
  ASSERT_EQ(r.sw, kSwOk);
  // 0x12C is 300, the certificate's length.
  EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 4), (Bytes{0, 0, 0x01, 0x2C}));
  EXPECT_EQ(Bytes(r.data.begin() + 4, r.data.end()), cert);
  // After this command the export starts 4 bytes later, past the length.
  ASSERT_EQ(run({0xC0, 0x52, 0x00, 0x04}).sw, kSwOk);
  EXPECT_EQ(run(export_certificate(kCertSignature)).data, cert);
  EXPECT_EQ(run(export_certificate(kCertEncryption)).sw, kSwReferenceNotFound);
  // In pieces of 100: 304 bytes as 100, 100, 100 (6A9E each) and 4.
  state_.info.list_piece = 100;
  Bytes joined;
  uint16_t sw = kSwMoreData;
  int pieces = 0;
  while (sw == kSwMoreData && pieces < 10) {
    r = run(export_certificate(kCertSignature));
    joined.insert(joined.end(), r.data.begin(), r.data.end());
    sw = r.sw;
    ++pieces;
  }
  EXPECT_EQ(pieces, 4);
  EXPECT_EQ(sw, kSwOk);
  EXPECT_EQ(Bytes(joined.begin() + 4, joined.end()), cert);
  // A zero-length import removes the certificate.
  ASSERT_EQ(run(import_header(kCertSignature, 0)).sw, kSwOk);
  EXPECT_TRUE(app().containers[0].certificates[kCertSignature].empty());
}

TEST_F(ObjectCommands, DeletedContainersTakeTheirSessionKeysAlong) {
  // Containers A and B get ids 1 and 2, each with one session key added straight into the runtime.
  // Deleting A removes only A's key.
  app().user_verified = true;
  ASSERT_EQ(run(command(0x80, 0x40, 0, 0, app_and(text("A")), 2)).data, (Bytes{0x00, 0x01}));
  ASSERT_EQ(run(command(0x80, 0x40, 0, 0, app_and(text("B")), 2)).data, (Bytes{0x00, 0x02}));
  SessionKey of_a, of_b;
  of_a.app_id = of_b.app_id = 1;
  of_a.container_id = 1;
  of_b.container_id = 2;
  add_session_key(state_.runtime, of_a);
  add_session_key(state_.runtime, of_b);
  ASSERT_EQ(run(command(0x80, 0x48, 0, 0, app_and(text("A")))).sw, kSwOk);
  ASSERT_EQ(state_.runtime.session_keys.size(), 1u);
  EXPECT_EQ(state_.runtime.session_keys.begin()->second.container_id, 2);
  // A new container under the freed id starts without keys.
  ASSERT_EQ(run(command(0x80, 0x40, 0, 0, app_and(text("C")), 2)).data, (Bytes{0x00, 0x01}));
  state_.security.dev_authenticated = true;
  ASSERT_EQ(run(command(0x80, 0x24, 0, 0, text("App"))).sw, kSwOk);
  EXPECT_TRUE(state_.runtime.session_keys.empty());
}

TEST_F(ObjectCommands, AContinuedListStartsOverAfterAnotherCommand) {
  app().user_verified = true;
  for (const char* name : {"first container", "second container", "third container"})
    ASSERT_EQ(run(command(0x80, 0x40, 0, 0, app_and(text(name)), 2)).sw, kSwOk);
  // Pieces of 20 bytes split the 50-byte list. Any other command in between makes the next
  // enumeration start again from the first piece.
  state_.info.list_piece = 20;
  const Bytes enumerate = command(0x80, 0x46, 0, 0, {0x00, 0x01}, 0);
  Response a = run(enumerate);
  ASSERT_EQ(a.sw, kSwMoreData);
  ASSERT_EQ(run({0x80, 0x50, 0, 0, 0, 0, 8}).sw, kSwOk);
  Response b = run(enumerate);
  EXPECT_EQ(b.data, a.data) << "started over";
  Bytes list = b.data;
  for (Response r = run(enumerate);; r = run(enumerate)) {
    list.insert(list.end(), r.data.begin(), r.data.end());
    if (r.sw != kSwMoreData) break;
  }
  // The names take 15 + 1, 16 + 1 and 15 + 1 bytes with their zeros, and one closing zero makes
  // the 50 in the length argument.
  EXPECT_EQ(list, text(std::string("first container\0second container\0third container\0\0", 50)));
}

// Commands of every object instruction with plausible, random fields (names from a small pool,
// small offsets and sizes), now and then damaged: nothing breaks, the handlers do real work, and
// whatever state they leave is one the store can load again.
TEST_F(ObjectCommands, RandomCommandsLeaveALoadableState) {
  // The fixed seed keeps the run repeatable. Every PIN and device authentication is in place,
  // anyone may create files, and the token has 1 MiB, so most commands get past the checks.
  std::mt19937 rng(2026);
  state_.security.dev_authenticated = true;
  app().admin_verified = app().user_verified = true;
  app().create_file_rights = kRightAnyone;
  state_.info.total_space = 1u << 20;
  const char* const names[] = {"a", "b", "App", "file", "container", "x"};
  const uint8_t rights[] = {0x00, 0x01, 0x10, 0x11, 0xFF, 0x02};
  // Returns rng() % n, so n must not be zero.
  const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  const auto name = [&] { return text(names[pick(6)]); };
  const auto u16 = [](Bytes* d, uint32_t v) {
    d->push_back(static_cast<uint8_t>(v >> 8));
    d->push_back(static_cast<uint8_t>(v));
  };
  const auto plus = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    Bytes d;
    uint8_t cla = 0x80, ins = 0, p1 = 0;
    int le = -1;
    // Twelve kinds, with the default taking 11. Cases 2 and 3, and 4 and 5, each share a branch,
    // doubling the weight of file reads and writes and of container commands.
    switch (pick(12)) {
      case 0: {  // CreateFile
        Bytes record(44, 0);
        const Bytes n = name();
        std::copy(n.begin(), n.end(), record.begin());
        put_be32(&record[32], pick(400));
        record[39] = rights[pick(6)];
        record[43] = rights[pick(6)];
        d = record;
        ins = 0x30;
        break;
      }
      case 1:
        ins = pick(2) ? 0x32 : 0x36;
        d = name();
        le = ins == 0x36 ? 12 : -1;
        break;
      case 2:
      case 3: {  // ReadFile, WriteFile
        const Bytes n = name();
        u16(&d, 1);
        u16(&d, pick(420));
        ins = pick(2) ? 0x38 : 0x3A;
        const uint32_t length = pick(200);
        // For reads the length goes before the name and is also the expected length.
        if (ins == 0x38) u16(&d, length), le = static_cast<int>(length);
        u16(&d, static_cast<uint32_t>(n.size()));
        d = plus(d, n);
        if (ins == 0x3A) {
          u16(&d, length);
          // For writes the length follows the name, followed by that many copies of i's low byte.
          d.resize(d.size() + length, static_cast<uint8_t>(i));
        }
        break;
      }
      case 4:
      case 5: {  // containers by name
        const uint8_t by_name[] = {0x40, 0x42, 0x48, 0x4A};
        ins = by_name[pick(4)];
        u16(&d, 1);
        d = plus(d, name());
        // Instruction 0x48 expects no answer, 0x4A expects eleven bytes and the other two expect
        // two.
        le = ins == 0x48 ? -1 : (ins == 0x4A ? 11 : 2);
        break;
      }
      case 6:
        ins = pick(2) ? 0x44 : 0x46;
        u16(&d, 1);
        if (ins == 0x44) u16(&d, 1 + pick(3));
        else le = 0;
        break;
      case 7: {  // certificate header
        ins = 0x4C;
        cla = pick(4) ? 0x90 : 0x80;
        u16(&d, 1);
        u16(&d, 1 + pick(3));
        d.push_back(static_cast<uint8_t>(pick(4)));
        const uint32_t length = pick(500);
        // The 32-bit length as two big-endian halves.
        u16(&d, length >> 16);
        u16(&d, length & 0xFFFF);
        break;
      }
      case 8:  // certificate piece
        ins = 0x4C;
        cla = pick(3) ? 0x90 : 0x80;
        d.assign(1 + pick(200), static_cast<uint8_t>(i));
        break;
      case 9:
        ins = 0x4E;
        p1 = static_cast<uint8_t>(pick(4));
        u16(&d, 1);
        u16(&d, 1 + pick(3));
        le = 0;
        break;
      case 10: {  // CreateApplication
        Bytes record(80, 0);
        const Bytes n = name();
        std::copy(n.begin(), n.end(), record.begin());
        record[32] = record[52] = '1';
        // Tries range from 0 to 16, so both accepted counts and the 16 that the earlier test
        // refuses occur.
        record[51] = static_cast<uint8_t>(pick(17));
        record[71] = static_cast<uint8_t>(pick(17));
        record[75] = rights[pick(6)];
        d = record;
        ins = 0x20;
        break;
      }
      default:
        ins = pick(2) ? 0x24 : 0x26;
        d = name();
        le = ins == 0x26 ? 10 : -1;
        break;
    }
    // One command in eight gets one byte changed by a nonzero XOR, and one in sixteen is cut to
    // between 1 and its size in bytes.
    if (pick(8) == 0 && !d.empty()) d[pick(static_cast<uint32_t>(d.size()))] ^= static_cast<uint8_t>(1 + pick(255));
    if (pick(16) == 0) d.resize(1 + pick(static_cast<uint32_t>(d.size())));
    const Response r = run(command(cla, ins, p1, 0, d, le));
    // No answer may exceed the largest file size plus four bytes.
    EXPECT_LE(r.data.size(), kFileSizeMax + 4u);
    if (r.sw == kSwOk) ++accepted;
  }
  // More than 1000 of the 20000 commands must succeed.
  EXPECT_GT(accepted, 1000) << "the random commands reach the handlers' work, not only their checks";
  std::string error;
  // The state left by all the commands must survive serialize and deserialize, and serialize back
  // to the same bytes.
  const auto loaded = deserialize(serialize(state_), &error);
  ASSERT_TRUE(loaded.has_value()) << error;
  EXPECT_EQ(serialize(*loaded), serialize(state_));
}

}  // namespace
}  // namespace softtoken
