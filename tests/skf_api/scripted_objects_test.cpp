// Applications, files, containers and certificates against a scripted token: the exact commands
// the functions send, how they join answers that come in pieces, and what they refuse before any
// command is built. Runs on Linux and under Wine.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "scripted_token.h"
#include "skf.h"
#include "skf_handles.h"

namespace {

using namespace skftest;
using scripted::Bytes;

// The application id of kAppAnswer, as every command of the application carries it.
const Bytes kAppId = {0x00, 0x2A};

// Copies only the characters, with no terminating zero, so Text("C1") is the two bytes 'C' and
// '1'.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Bytes counting up from first; the cast wraps past 0xFF, so Range(400, 0) runs 0 to 255 and then
// 0 to 143 again.
Bytes Range(std::size_t n, std::uint8_t first) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
  return b;
}

// SetUp connects the scripted token and opens application "APP", whose id is 0x002A; both helpers
// call Mark, so a test's Sent() starts with its own commands.
class ScriptedObjects : public ScriptedToken {
 protected:
  void SetUp() override {
    ScriptedToken::SetUp();
    device_ = Connect();
    app_ = OpenApp(device_);
  }

  // A container opened with id 0x0105, its application's PIN verified.
  HCONTAINER OpenContainer(const char* name = "C1") {
    // Sets the flag in the handle itself, so no verify command has to be scripted for calls that
    // check it.
    static_cast<vel::CscApplication*>(app_)->pinVerified = 1;
    // The two answer bytes become the container id, which reappears as 0x01 0x05 in the
    // certificate commands below.
    Answer({0x01, 0x05}, 0x9000);
    HCONTAINER container = nullptr;
    EXPECT_EQ(SKF_OpenContainer(app_, const_cast<char*>(name), &container), SAR_OK);
    Mark();
    return container;
  }

  // The data of a "ReadFile" or "WriteFile" command up to the name.
  static Bytes FileHeader(std::uint16_t offset, const Bytes& length_field, const std::string& name) {
    // Offset in big-endian order after the application id; FileHeader(192, {0x00, 0xC0},
    // "file0001") gives 00 2A 00 C0 00 C0 00 08, followed by the name.
    Bytes header = Concat(kAppId, {static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset & 0xFF)});
    header = Concat(header, length_field);
    // Name length as two bytes with a zero high byte.
    header = Concat(header, {0x00, static_cast<std::uint8_t>(name.size())});
    return Concat(header, Text(name));
  }

  DEVHANDLE device_ = nullptr;
  HAPPLICATION app_ = nullptr;
};

// Status 0x6A9E on the first two answers makes the library send the same command again and append
// each answer: 5 + 5 + 8 bytes give the 18 checked.
TEST_F(ScriptedObjects, ContainerListInThreePieces) {
  Answer(Text("first"), 0x6A9E);
  Answer(Concat(Text("-one"), Bytes{0}), 0x6A9E);
  Answer(Concat(Text("second"), Bytes{0, 0}), 0x9000);
  char list[64];
  ULONG size = sizeof(list);
  ASSERT_EQ(SKF_EnumContainer(app_, list, &size), SAR_OK);
  EXPECT_EQ(std::string(list, size), std::string("first-one\0second\0\0", 18));
  const std::vector<Bytes> sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  // Each repeat is identical: Lc 2 carries only the application id, and no offset or state is
  // added.
  for (const Bytes& apdu : sent) EXPECT_EQ(apdu, (Bytes{0x80, 0x46, 0, 0, 0, 0, 2, 0x00, 0x2A, 0, 0, 0}));
}

TEST_F(ScriptedObjects, FileListSizeQueryIsOneCommand) {
  // Even with 0x6A9E no second command goes out; the size is "a.txt" plus its two zeros, 7 bytes.
  Answer(Concat(Text("a.txt"), Bytes{0, 0}), 0x6A9E);  // the file list is never continued
  ULONG size = 0;
  ASSERT_EQ(SKF_EnumFiles(app_, nullptr, &size), SAR_OK);
  EXPECT_EQ(size, 7u);
  ASSERT_EQ(Sent().size(), 1u);
  // Here the application id sits in P1 and P2 rather than in a data field.
  EXPECT_EQ(Sent()[0], (Bytes{0x80, 0x34, 0x00, 0x2A, 0, 0, 0}));
}

// Each case sends a probe, a header command and pieces of at most 192 bytes: 400 splits as
// 192+192+16, 384 as 192+192, and 0 sends only the header.
TEST_F(ScriptedObjects, CertificateImportChains) {
  struct Case {
    std::size_t length;
    std::vector<std::size_t> pieces;
  } cases[] = {{400, {192, 192, 16}}, {384, {192, 192}}, {0, {}}};
  for (const Case& c : cases) {
    HCONTAINER container = OpenContainer();
    Answer(Bytes(11, 0), 0x9000);  // the container probe
    // One answer for the header command and one for each piece.
    for (std::size_t i = 0; i <= c.pieces.size(); ++i) Answer({}, 0x9000);
    const Bytes cert = Range(c.length, 1);
    ASSERT_EQ(SKF_ImportCertificate(container, TRUE, const_cast<BYTE*>(cert.data()), static_cast<ULONG>(c.length)),
              SAR_OK);
    const std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 2 + c.pieces.size()) << c.length;
    // The probe carries the application id and the name "C1" and asks for 11 bytes, matching the
    // 11-byte answer above.
    EXPECT_EQ(sent[0], Concat({0x80, 0x4A, 0, 0, 0, 0, 4, 0x00, 0x2A}, Concat(Text("C1"), {0, 0, 11})));
    // Application id, container id 0x0105, 0x01, two zero bytes, then the certificate length
    // big-endian; for 400 the last two bytes are 0x01 0x90.
    const Bytes header_data = {0x00, 0x2A, 0x01, 0x05, 0x01, 0, 0, static_cast<std::uint8_t>(c.length >> 8),
                               static_cast<std::uint8_t>(c.length & 0xFF)};
    // The header always carries CLA 0x90, even when no piece follows it.
    EXPECT_EQ(sent[1], Concat({0x90, 0x4C, 0, 0, 0, 0, 9}, header_data));
    std::size_t offset = 0;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      const Bytes& piece = sent[2 + i];
      // Every piece but the last is chained with CLA 0x90, and the last closes the chain with
      // 0x80.
      EXPECT_EQ(piece[0], i + 1 < c.pieces.size() ? 0x90 : 0x80) << c.length << " piece " << i;
      EXPECT_EQ(piece[1], 0x4C);
      EXPECT_EQ(DataOf(piece), Bytes(cert.begin() + static_cast<std::ptrdiff_t>(offset),
                                     cert.begin() + static_cast<std::ptrdiff_t>(offset + c.pieces[i])));
      offset += c.pieces[i];
    }
  }
}

// The first answer starts with a four-byte total length, 0x000003E8 = 1000, which is dropped; a
// size query with a null buffer still fetches the whole certificate.
TEST_F(ScriptedObjects, CertificateExportDropsTheFirstPieceHeader) {
  HCONTAINER container = OpenContainer();
  const Bytes cert = Range(1000, 7);
  Answer({}, 0x9000);  // SetmFSCursor
  Answer(Concat({0, 0, 0x03, 0xE8}, cert), 0x9000);
  ULONG size = 0;
  ASSERT_EQ(SKF_ExportCertificate(container, TRUE, nullptr, &size), SAR_OK);
  EXPECT_EQ(size, 1000u);
  const std::vector<Bytes> sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  // The cursor command has no data field.
  EXPECT_EQ(sent[0], (Bytes{0xC0, 0x52, 0x00, 0x00}));
  // Data is the application id and the container id 0x0105, with Le zero.
  EXPECT_EQ(sent[1], (Bytes{0x80, 0x4E, 0x01, 0x00, 0, 0, 4, 0x00, 0x2A, 0x01, 0x05, 0, 0, 0}));

  // In pieces: only the first loses its header.
  Answer({}, 0x9000);
  // The first piece brings the header and 600 bytes; the second answer's 400 bytes are appended
  // whole.
  Answer(Concat({0, 0, 0x03, 0xE8}, Bytes(cert.begin(), cert.begin() + 600)), 0x6A9E);
  Answer(Bytes(cert.begin() + 600, cert.end()), 0x9000);
  Bytes out(1000);
  size = 1000;
  ASSERT_EQ(SKF_ExportCACertificate(container, out.data(), &size), SAR_OK);
  EXPECT_EQ(out, cert);
}

// Reads go in 192-byte (0xC0) steps; the 108-byte answer is shorter than asked, so reading stops
// at 300 although 500 were requested.
TEST_F(ScriptedObjects, FileReadStopsAtAShortAnswerAndReadsSmallOnesAtOnce) {
  Answer(Bytes(192, 0x11), 0x9000);
  Answer(Bytes(108, 0x22), 0x9000);  // end of the file
  Bytes out(500, 0);
  ULONG length = 500;
  ASSERT_EQ(SKF_ReadFile(app_, const_cast<char*>("file0001"), 0, 500, out.data(), &length), SAR_OK);
  EXPECT_EQ(length, 300u);
  std::vector<Bytes> sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  // Lc 16 counts the application id, offset, length and name length at two bytes each plus the
  // 8-byte name; Le asks for 0xC0.
  EXPECT_EQ(sent[0], Concat(Concat({0x80, 0x38, 0, 0, 0, 0, 16}, FileHeader(0, {0x00, 0xC0}, "file0001")),
                            {0x00, 0x00, 0xC0}));
  // The second request moves the offset to 192, the bytes already received.
  EXPECT_EQ(DataOf(sent[1]), FileHeader(192, {0x00, 0xC0}, "file0001"));

  Mark();
  Answer(Bytes(100, 0x33), 0x9000);
  length = 500;
  // 100 bytes fit in one step, so a single command asks for 0x64 at offset 384.
  ASSERT_EQ(SKF_ReadFile(app_, const_cast<char*>("file0001"), 384, 100, out.data(), &length), SAR_OK);
  EXPECT_EQ(length, 100u);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(DataOf(Sent()[0]), FileHeader(384, {0x00, 0x64}, "file0001"));
}

// 400 bytes at offset 10 go as 192 at 10, 192 at 202 and 16 at 394, each with its own offset in
// the header.
TEST_F(ScriptedObjects, FileWriteInPiecesAtTheirOffsets) {
  const Bytes data = Range(400, 0);
  for (int i = 0; i < 3; ++i) Answer({}, 0x9000);
  ASSERT_EQ(SKF_WriteFile(app_, const_cast<char*>("f"), 10, const_cast<BYTE*>(data.data()), 400), SAR_OK);
  const std::vector<Bytes> sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  const std::uint16_t offsets[] = {10, 202, 394};
  const std::uint8_t lengths[][2] = {{0x00, 0xC0}, {0x00, 0xC0}, {0x00, 0x10}};
  for (int i = 0; i < 3; ++i) {
    // For writes the length follows the name instead of the offset, and the piece's data comes
    // from offsets[i] - 10 in the source.
    const Bytes expected = Concat(Concat(FileHeader(offsets[i], {}, "f"), {lengths[i][0], lengths[i][1]}),
                                  Bytes(data.begin() + offsets[i] - 10,
                                        data.begin() + offsets[i] - 10 + (i < 2 ? 192 : 16)));
    EXPECT_EQ(sent[static_cast<std::size_t>(i)][1], 0x3A);
    EXPECT_EQ(DataOf(sent[static_cast<std::size_t>(i)]), expected) << i;
  }
}

// The 44-byte record is the name padded to 32 bytes, the size 0x1234 as four bytes, then the two
// access rights, 0x10 and 0xFF, as four bytes each in argument order.
TEST_F(ScriptedObjects, CreateFileRecordAndLimits) {
  Answer({}, 0x9000);
  ASSERT_EQ(SKF_CreateFile(app_, const_cast<char*>("abcde"), 0x1234, SECURE_USER_ACCOUNT, SECURE_ANYONE_ACCOUNT),
            SAR_OK);
  ASSERT_EQ(Sent().size(), 1u);
  Bytes record = Concat(Text("abcde"), Bytes(27, 0));
  record = Concat(record, {0, 0, 0x12, 0x34, 0, 0, 0, 0x10, 0, 0, 0, 0xFF});
  EXPECT_EQ(Sent()[0], Concat({0x80, 0x30, 0x00, 0x2A, 0, 0, 44}, record));

  Mark();
  Answer({}, 0x9000);
  // A 31-character name and size 65535 are accepted; 32 characters, 65536 or rights 0x02 are
  // refused without sending anything.
  const std::string name31(31, 'n'), name32(32, 'n');
  EXPECT_EQ(SKF_CreateFile(app_, const_cast<char*>(name31.c_str()), 65535, 0, 0), SAR_OK);
  EXPECT_EQ(Sent().size(), 1u);
  Mark();
  EXPECT_EQ(SKF_CreateFile(app_, const_cast<char*>(name32.c_str()), 10, 0, 0), SAR_NAMELENERR);
  EXPECT_EQ(SKF_CreateFile(app_, const_cast<char*>("ok"), 65536, 0, 0), SAR_INDATALENERR);
  EXPECT_EQ(SKF_CreateFile(app_, const_cast<char*>("ok"), 10, 0x02, 0), SAR_INVALIDPARAMERR);
  EXPECT_TRUE(Sent().empty());
}

// Delete needs the session's authenticated flag; it is set directly here rather than by running
// device authentication.
TEST_F(ScriptedObjects, CreateApplicationRecordAndDeviceAuthentication) {
  auto* session = static_cast<vel::CscDevice*>(device_);
  char name[] = "NewApp";
  EXPECT_EQ(SKF_DeleteApplication(device_, name), SAR_USER_NOT_LOGGED_IN);
  EXPECT_TRUE(Sent().empty());
  session->authenticated = 1;
  Answer({}, 0x9000);
  // The second answer serves the open command sent after creation, carrying application id 0x002A.
  Answer(Bytes(kAppAnswer, kAppAnswer + 10), 0x9000);
  HAPPLICATION created = nullptr;
  ASSERT_EQ(SKF_CreateApplication(device_, name, const_cast<char*>("adminpin"), 5, const_cast<char*>("userpin1"), 7,
                                  SECURE_USER_ACCOUNT, &created),
            SAR_OK);
  const std::vector<Bytes> sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  // The 80-byte record is name(32), admin PIN(16), retry count 5, user PIN(16), retry count 7,
  // rights 0x10 and four zero bytes, with each number four bytes big-endian.
  Bytes record = Concat(Text("NewApp"), Bytes(26, 0));
  record = Concat(record, Concat(Text("adminpin"), Bytes(8, 0)));
  record = Concat(record, {0, 0, 0, 5});
  record = Concat(record, Concat(Text("userpin1"), Bytes(8, 0)));
  record = Concat(record, {0, 0, 0, 7, 0, 0, 0, 0x10, 0, 0, 0, 0});
  EXPECT_EQ(sent[0], Concat({0x80, 0x20, 0, 0, 0, 0, 80}, record));
  // The second command, INS 0x26, is the open of the new application.
  EXPECT_EQ(sent[1][1], 0x26);

  // Deleting releases every open object of that name.
  Mark();
  Answer(Bytes(kAppAnswer, kAppAnswer + 10), 0x9000);
  HAPPLICATION again = nullptr;
  ASSERT_EQ(SKF_OpenApplication(device_, name, &again), SAR_OK);
  Answer({}, 0x9000);
  // The delete command carries only the six name bytes, unpadded.
  ASSERT_EQ(SKF_DeleteApplication(device_, name), SAR_OK);
  EXPECT_EQ(Sent().back(), Concat({0x80, 0x24, 0, 0, 0, 0, 6}, Text("NewApp")));
  // Both handles to "NewApp", the created one and the reopened one, are invalid once it is
  // deleted.
  EXPECT_EQ(SKF_CloseApplication(created), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_CloseApplication(again), SAR_INVALIDPARAMERR);
  EXPECT_EQ(vel::FindApplication(app_, nullptr), app_) << "another name stays open";
}

TEST_F(ScriptedObjects, ContainerCreationNeedsAVerifiedPinButOpeningDoesNot) {
  HCONTAINER container = nullptr;
  EXPECT_EQ(SKF_CreateContainer(app_, const_cast<char*>("C1"), &container), SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(SKF_DeleteContainer(app_, const_cast<char*>("C1")), SAR_USER_NOT_LOGGED_IN);
  EXPECT_TRUE(Sent().empty());
  // Opening needs no verified PIN; the answer 0x0007 is kept as the container id.
  Answer({0x00, 0x07}, 0x9000);
  ASSERT_EQ(SKF_OpenContainer(app_, const_cast<char*>("C1"), &container), SAR_OK);
  EXPECT_EQ(Sent()[0], Concat({0x80, 0x42, 0, 0, 0, 0, 4, 0x00, 0x2A}, Concat(Text("C1"), {0, 0, 2})));
  EXPECT_EQ(static_cast<vel::CscContainer*>(container)->containerId, 7u);

  // Created: the open command's id is the one kept.
  static_cast<vel::CscApplication*>(app_)->pinVerified = 1;
  Mark();
  // The first answer goes to the create command (INS 0x40) with id 9, the second to the following
  // open with id 10, and 10 is stored.
  Answer({0x00, 0x09}, 0x9000);
  Answer({0x00, 0x0A}, 0x9000);
  HCONTAINER created = nullptr;
  ASSERT_EQ(SKF_CreateContainer(app_, const_cast<char*>("C2"), &created), SAR_OK);
  ASSERT_EQ(Sent().size(), 2u);
  EXPECT_EQ(Sent()[0][1], 0x40);
  EXPECT_EQ(static_cast<vel::CscContainer*>(created)->containerId, 10u);

  // A container id answer of the wrong length registers nothing.
  Mark();
  // Three bytes instead of two fail the open, and the output stays null.
  Answer({0x00, 0x0B, 0x00}, 0x9000);
  HCONTAINER odd = nullptr;
  EXPECT_EQ(SKF_OpenContainer(app_, const_cast<char*>("C3"), &odd), SAR_FAIL);
  EXPECT_EQ(odd, nullptr);

  // Closing sends both ids; the handle goes.
  Mark();
  Answer({}, 0x9000);
  ASSERT_EQ(SKF_CloseContainer(container), SAR_OK);
  EXPECT_EQ(Sent()[0], (Bytes{0x80, 0x44, 0, 0, 0, 0, 4, 0x00, 0x2A, 0x00, 0x07}));
  // The first close removed the handle, so a second close on it is refused.
  EXPECT_EQ(SKF_CloseContainer(container), SAR_INVALIDPARAMERR);
}

// Names that do not fit and missing outputs are refused before any command is built.
TEST_F(ScriptedObjects, RefusedBeforeAnyCommand) {
  HCONTAINER container = OpenContainer();
  // 32-character application and file names and a 128-character container name exceed their
  // limits; a 31-character file name passed above.
  const std::string app32(32, 'a'), file32(32, 'f'), container128(128, 'c');
  char* app_name = const_cast<char*>(app32.c_str());
  char* file = const_cast<char*>(file32.c_str());
  char* long_container = const_cast<char*>(container128.c_str());
  // The flag lets application create and delete reach their parameter checks instead of stopping
  // at SAR_USER_NOT_LOGGED_IN.
  static_cast<vel::CscDevice*>(device_)->authenticated = 1;
  BYTE buffer[16];
  ULONG length = sizeof(buffer);
  FILEATTRIBUTE info;
  HAPPLICATION app = nullptr;
  HCONTAINER out = nullptr;
  // Long names first, then null outputs, an offset of 0x10000 and null input buffers; every entry
  // must give SAR_INVALIDPARAMERR.
  const std::function<ULONG()> calls[] = {
      [&] { return SKF_OpenApplication(device_, app_name, &app); },
      [&] { return SKF_CreateApplication(device_, app_name, const_cast<char*>("1234"), 3,
                                         const_cast<char*>("1234"), 3, 0xFF, &app); },
      [&] { return SKF_DeleteApplication(device_, app_name); },
      [&] { return SKF_DeleteFile(app_, file); },
      [&] { return SKF_GetFileInfo(app_, file, &info); },
      [&] { return SKF_ReadFile(app_, file, 0, 16, buffer, &length); },
      [&] { return SKF_WriteFile(app_, file, 0, buffer, 16); },
      [&] { return SKF_CreateContainer(app_, long_container, &out); },
      [&] { return SKF_OpenContainer(app_, long_container, &out); },
      [&] { return SKF_DeleteContainer(app_, long_container); },
      [&] { return SKF_OpenContainer(app_, const_cast<char*>("C"), nullptr); },
      [&] { return SKF_CreateApplication(device_, const_cast<char*>("X"), const_cast<char*>("1234"), 3,
                                         const_cast<char*>("1234"), 3, 0xFF, nullptr); },
      [&] { return SKF_EnumContainer(app_, nullptr, nullptr); },
      [&] { return SKF_EnumFiles(app_, nullptr, nullptr); },
      [&] { return SKF_GetContainerType(container, nullptr); },
      [&] { return SKF_ExportCertificate(container, TRUE, nullptr, nullptr); },
      [&] { return SKF_ReadFile(app_, const_cast<char*>("f"), 0, 16, buffer, nullptr); },
      [&] { return SKF_ReadFile(app_, const_cast<char*>("f"), 0x10000, 16, buffer, &length); },
      [&] { return SKF_WriteFile(app_, const_cast<char*>("f"), 0, nullptr, 16); },
      [&] { return SKF_ImportCertificate(container, TRUE, nullptr, 16); },
  };
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    EXPECT_EQ(calls[i](), SAR_INVALIDPARAMERR) << "call " << i;
  }
  // 65500 + 36 = 65536 passes the last 16-bit offset.
  EXPECT_EQ(SKF_WriteFile(app_, const_cast<char*>("f"), 65500, buffer, 36), SAR_INDATALENERR) << "offsets are 16-bit";
  // The three-character admin PIN is refused with its own code.
  EXPECT_EQ(SKF_CreateApplication(device_, const_cast<char*>("X"), const_cast<char*>("123"), 3,
                                  const_cast<char*>("1234"), 3, 0xFF, &app),
            SAR_PIN_LEN_RANGE);
  EXPECT_EQ(SKF_WriteFile(nullptr, const_cast<char*>("f"), 0, buffer, 16), SAR_INVALIDPARAMERR);
  // A device handle where an application is expected is told apart from a null handle.
  EXPECT_EQ(SKF_WriteFile(device_, const_cast<char*>("f"), 0, buffer, 16), SAR_INVALIDHANDLEERR);
  EXPECT_TRUE(Sent().empty());
}

// Answers longer than asked are refused and never copied past the caller's buffer.
TEST_F(ScriptedObjects, OverlongAnswersAreRefused) {
  HCONTAINER container = OpenContainer();
  // One byte more than asked fails the read, and out, including its 10 bytes past length, stays
  // 0x5A.
  Answer(Bytes(101, 0x44), 0x9000);  // asked for 100
  Bytes out(110, 0x5A);
  ULONG length = 100;
  EXPECT_EQ(SKF_ReadFile(app_, const_cast<char*>("f"), 0, 100, out.data(), &length), SAR_FAIL);
  EXPECT_EQ(out, Bytes(110, 0x5A));

  Answer({}, 0x9000);  // SetmFSCursor
  // Four header bytes plus 2049 data bytes in one piece.
  Answer(Bytes(4 + 2049, 1), 0x9000);  // a piece beyond 2048 bytes
  ULONG size = 0;
  EXPECT_EQ(SKF_ExportCertificate(container, TRUE, nullptr, &size), SAR_FAIL);

  // A certificate beyond 16384 bytes in all.
  Answer({}, 0x9000);
  // 2048 + 7 × 2048 = 16384 bytes, and the final byte pushes the total to 16385.
  Answer(Bytes(4 + 2048, 1), 0x6A9E);
  for (int i = 0; i < 7; ++i) Answer(Bytes(2048, 2), 0x6A9E);
  Answer(Bytes(1, 3), 0x9000);
  EXPECT_EQ(SKF_ExportCertificate(container, TRUE, nullptr, &size), SAR_FAIL);

  // A list that never ends is cut at its ceiling with SAR_BUFFER_TOO_SMALL.
  for (int i = 0; i < 17; ++i) Answer(Bytes(4000, 'x'), 0x6A9E);
  size = 7;
  EXPECT_EQ(SKF_EnumContainer(app_, nullptr, &size), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 7u);
}

}  // namespace
