// Unit tests of the software token's parts that need no transport: command
// parsing and dispatch, the device record, the store, trace masking, faults,
// the SCSI layer and the serial command assembler.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "apdu.h"
#include "dispatcher.h"
#include "faults.h"
#include "frame.h"
#include "scsi_target.h"
#include "temp_dir.h"
#include "serial_link.h"
#include "store.h"
#include "token_service.h"
#include "trace.h"

namespace softtoken {
namespace {

// Reads the status word from the last two bytes of an answer, high byte first. For example, an
// answer ending 6F 00 gives 0x6F00. The answer must hold at least two bytes.
uint16_t sw_of(const Bytes& answer) {
  return static_cast<uint16_t>(answer[answer.size() - 2] << 8 | answer[answer.size() - 1]);
}

// Covers one input per form. Case 1 is a bare four-byte header. Case 2 is the header, 00, then Le
// high and low, so 00 04 00 gives Le 0x400. Case 3 is 00, Lc high and low, then the data. Case 4
// adds a three-byte Le after the data, so 00 01 00 gives Le 0x100.
TEST(Apdu, ParsesTheFourForms) {
  // These are the expected results for one input. data_len and le stay zero where the form carries
  // no data or no Le.
  struct Case {
    Bytes bytes;
    ApduForm form;
    size_t data_len;
    uint32_t le;
  } cases[] = {
      {{0xC0, 0x52, 0x01, 0x02}, ApduForm::Case1, 0, 0},
      {{0x80, 0x50, 0, 0, 0x00, 0x04, 0x00}, ApduForm::ExtCase2, 0, 0x400},
      {{0x80, 0x02, 0, 0, 0x00, 0x00, 0x02, 0xAA, 0xBB}, ApduForm::ExtCase3, 2, 0},
      // The case-4 Le after the data is three bytes: 00 hi lo.
      {{0x80, 0xA8, 0, 0, 0x00, 0x00, 0x02, 0x01, 0x02, 0x00, 0x01, 0x00}, ApduForm::ExtCase4, 2, 0x100},
  };
  // The input's hex goes with each failure so the failing row can be found.
  for (const Case& c : cases) {
    auto a = parse_apdu(c.bytes.data(), c.bytes.size());
    ASSERT_TRUE(a.has_value()) << to_hex(c.bytes);
    EXPECT_EQ(a->form, c.form) << to_hex(c.bytes);
    EXPECT_EQ(a->data.size(), c.data_len);
    EXPECT_EQ(a->le, c.le);
  }
}

// Each entry breaks exactly one rule of the extended encoding, so each refusal is pinned to one
// check.
TEST(Apdu, RefusesMalformedCommands) {
  const Bytes bad[] = {
      {},
      {0x80, 0x50, 0x00},
      {0x80, 0x50, 0, 0, 0x00},                          // no length
      {0x80, 0x50, 0, 0, 0x00, 0x04},                    // half a length
      {0x80, 0x50, 0, 0, 0x01, 0x00, 0x08},              // not an extended length
      {0x80, 0x02, 0, 0, 0x00, 0x00, 0x00, 0xAA},        // Lc 0 with data
      {0x80, 0x02, 0, 0, 0x00, 0x00, 0x03, 0xAA, 0xBB},  // Lc beyond the bytes
      {0x80, 0x02, 0, 0, 0x00, 0x00, 0x01, 0xAA, 0xBB},  // a stray byte after the data
      {0x80, 0xA8, 0, 0, 0x00, 0x00, 0x01, 0xAA, 0x01, 0x00, 0x10},  // Le not 00 hi lo
  };
  // Every entry must fail to parse; none may be taken as a shorter or looser form.
  for (const Bytes& b : bad) EXPECT_FALSE(parse_apdu(b.data(), b.size()).has_value()) << to_hex(b);
}

// Lc here is 01 00, which is 256. A case 3 command is 7 header and length bytes plus 256 data
// bytes, 263 in all. Case 4 adds the three Le bytes for 266. With only 5 bytes the Lc is not
// readable yet, so the answer is 0. Case 2 has a fixed length of 7, so two bytes are enough to
// know it.
TEST(Apdu, ExpectedLengthForSerialDelimiting) {
  const Bytes c3 = {0x80, 0x02, 0, 0, 0x00, 0x01, 0x00};
  EXPECT_EQ(expected_apdu_length(c3.data(), c3.size(), ApduForm::ExtCase3), 7u + 256u);
  EXPECT_EQ(expected_apdu_length(c3.data(), c3.size(), ApduForm::ExtCase4), 10u + 256u);
  EXPECT_EQ(expected_apdu_length(c3.data(), 5, ApduForm::ExtCase3), 0u);  // length not here yet
  EXPECT_EQ(expected_apdu_length(c3.data(), 2, ApduForm::ExtCase2), 7u);
}

// Every command goes through the shared token dispatcher against state_, and only the response is
// kept. state_ starts with a serial and a label, so the device record has known text to check.
class DispatchTest : public ::testing::Test {
 protected:
  Response run(const Bytes& cmd) { return token_dispatcher().dispatch(state_, cmd.data(), cmd.size()).response; }
  TokenState state_ = [] {
    TokenState s;
    s.info.serial = "SN-0001";
    s.info.label = "Lbl";
    return s;
  }();
};

// Unknown instruction 0x99 gives 6D00. Class 00, and class 90 with its chaining bit, give 6E00.
// The length errors all give 6700: Le 0, Le 0x401 (one above the 1024 accepted below), a bare
// header, data sent on a case 2 command, a case 4 shape sent to the instruction that takes case 2,
// and a single byte.
TEST_F(DispatchTest, StatusWordsOfBadCommands) {
  const struct {
    Bytes cmd;
    uint16_t sw;
  } cases[] = {
      {{0x80, 0x99, 0, 0, 0, 0, 8}, 0x6D00},
      {{0x00, 0x50, 0, 0, 0, 0, 8}, 0x6E00},
      {{0x90, 0x50, 0, 0, 0, 0, 8}, 0x6E00},  // no chaining for this command
      {{0x80, 0x50, 0, 0, 0, 0, 0}, 0x6700},
      {{0x80, 0x50, 0, 0, 0, 0x04, 0x01}, 0x6700},
      {{0x80, 0x50, 0, 0}, 0x6700},
      {{0x80, 0x50, 0, 0, 0, 0, 1, 0xAA}, 0x6700},
      {{0x80, 0x04, 0, 0, 0, 0, 1, 0xAA, 0, 0, 0}, 0x6700},
      {{0x80}, 0x6700},
  };
  // A refusal never carries data, only the status word.
  for (const auto& c : cases) {
    Response r = run(c.cmd);
    EXPECT_EQ(r.sw, c.sw) << to_hex(c.cmd);
    EXPECT_TRUE(r.data.empty());
  }
}

// The answer holds exactly Le random bytes. The state keeps the first min(Le, 16) of them as the
// challenge. Le 1 keeps one byte, while Le 8 keeps eight and Le 1024 keeps sixteen.
TEST_F(DispatchTest, GenRandomAnswersLeBytesAndKeepsTheChallenge) {
  for (uint16_t le : {1, 8, 1024}) {
    // This is a case 2 command whose Le is written high then low. 1024 becomes 04 00.
    Response r = run({0x80, 0x50, 0, 0, 0, static_cast<uint8_t>(le >> 8), static_cast<uint8_t>(le)});
    EXPECT_EQ(r.sw, 0x9000);
    ASSERT_EQ(r.data.size(), le);
    EXPECT_EQ(state_.challenge, Bytes(r.data.begin(), r.data.begin() + std::min<size_t>(le, 16)));
  }
}

// The record is 288 bytes long. The manufacturer starts at offset 4, the label at 132 and the
// serial at 164, with a zero byte after the seven serial characters. total_space sits big-endian
// at 216 to 219 and buffer_size big-endian at 224 to 225. Byte 2 stays zero.
TEST_F(DispatchTest, GetDevInfoRecordLayout) {
  state_.info.buffer_size = 0x0A0B;
  state_.info.total_space = 0x01020304;
  Response r = run({0x80, 0x04, 0, 0, 0, 0, 0});
  ASSERT_EQ(r.sw, 0x9000);
  ASSERT_EQ(r.data.size(), 288u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&r.data[164]), 7), "SN-0001");
  EXPECT_EQ(r.data[171], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&r.data[132]), 3), "Lbl");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&r.data[4]), 17), "SoftToken Project");
  EXPECT_EQ((Bytes{r.data[216], r.data[217], r.data[218], r.data[219]}), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(r.data[224], 0x0A);
  EXPECT_EQ(r.data[225], 0x0B);
  EXPECT_EQ(r.data[2], 0);  // bytes 2 and 3 are not used
}

// A fixed seed makes the run repeatable. Each input is up to 23 random bytes. On odd rounds the
// instruction byte is forced to 0x50 or 0x04, so the paths of known commands are reached, not only
// the unknown-instruction refusal.
TEST(HostileInput, RandomBytesNeverBreakTheParsers) {
  std::mt19937 rng(12345);
  TokenState state;
  state.info.serial = "FUZZ";
  CommandAssembler assembler;
  for (int i = 0; i < 20000; ++i) {
    Bytes b(rng() % 24);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    if (b.size() > 1 && (i & 1)) b[1] = (i & 2) ? 0x50 : 0x04;  // known instructions too
    Response r = token_dispatcher().dispatch(state, b.data(), b.size()).response;
    // A success is accepted only for the 7- or 4-byte lengths that well-formed short commands
    // take. Random bytes of any other length must be refused.
    if (r.sw == 0x9000) {
      EXPECT_TRUE(b.size() == 7 || b.size() == 4);
    }
    // The frame decoder and the assembler only have to survive the bytes; their results are not
    // checked.
    frame_decode(b.data(), b.size());
    assembler.feed(b.data(), b.size());
    // Flushing every seventh round sends the assembler through both its buffering and its flush
    // paths.
    if (i % 7 == 0) assembler.flush();
  }
}

// The serial holds a slash and a control byte, and the label holds spaces and '='. Both must come
// back unchanged. The damaged texts are: half the text, a leading stray byte, a repeated key
// appended, and an out-of-range buffer_size. Each must be refused.
TEST(TokenStateText, RoundTripsAndRejectsDamage) {
  TokenState s;
  s.info.serial = std::string("odd/serial\x01", 11);
  s.info.label = "with space=and equals";
  s.generation = 42;
  s.challenge = {1, 2, 3};
  std::string err;
  auto back = deserialize(serialize(s), &err);
  ASSERT_TRUE(back.has_value()) << err;
  EXPECT_EQ(back->info.serial, s.info.serial);
  EXPECT_EQ(back->info.label, s.info.label);
  EXPECT_EQ(back->generation, 42u);
  EXPECT_TRUE(back->challenge.empty()) << "the challenge lives only while the token is powered";
  const std::string text = serialize(s);
  for (const std::string& damaged :
       {text.substr(0, text.size() / 2), std::string("x") + text, text + "generation=1\n",
        [&] {
          std::string t = text;
          // This depends on the default state serialising as "buffer_size=2048", which is 16
          // characters long. If that text is absent, find gives npos and replace throws.
          t.replace(t.find("buffer_size=2048"), 16, "buffer_size=99999");
          return t;
        }()}) {
    EXPECT_FALSE(deserialize(damaged, &err).has_value());
  }
}

// Records and key pairs must survive the text form, including a 127-character container name and a
// file name with a control byte. The powered-only flags user_verified and dev_authenticated must
// come back false. The used space is 3 file bytes, plus 0 for the empty file, plus 32 and 64 key
// bytes, plus 2 certificate bytes, for 101.
TEST(TokenStateText, ApplicationObjectsRoundTripAndPoweredFlagsStayOut) {
  TokenState s;
  s.info.serial = "OBJ";
  AppRecord app;
  app.name = "App";
  app.id = 7;
  app.create_file_rights = kRightUser;
  app.user_verified = true;
  app.files.push_back(FileRecord{"f\x01le", kRightAdmin, kRightNever, Bytes{0, 1, 2}});
  app.files.push_back(FileRecord{"empty", kRightAnyone, kRightUser, Bytes{}});
  ContainerRecord c;
  c.name = std::string(127, 'c');
  c.id = 300;
  c.exchange = KeyPairRecord{KeyPairRecord::kSm2, 256, Bytes(32, 0x11), Bytes(64, 0x22)};
  c.certificates[kCertCa] = Bytes{0x30, 0x00};
  app.containers.push_back(c);
  app.containers.push_back(ContainerRecord{"plain", 1, {}, {}, {}});
  s.security.apps.push_back(app);
  s.security.dev_authenticated = true;
  std::string err;
  auto back = deserialize(serialize(s), &err);
  ASSERT_TRUE(back.has_value()) << err;
  const AppRecord& a = back->security.apps.at(0);
  EXPECT_EQ(a.create_file_rights, kRightUser);
  EXPECT_FALSE(a.user_verified);
  EXPECT_FALSE(back->security.dev_authenticated);
  ASSERT_EQ(a.files.size(), 2u);
  EXPECT_EQ(a.files[0].name, "f\x01le");
  EXPECT_EQ(a.files[0].data, (Bytes{0, 1, 2}));
  EXPECT_EQ(a.files[0].read_rights, kRightAdmin);
  EXPECT_EQ(a.files[1].write_rights, kRightUser);
  ASSERT_EQ(a.containers.size(), 2u);
  EXPECT_EQ(a.containers[0].name, c.name);
  EXPECT_EQ(a.containers[0].id, 300);
  EXPECT_EQ(a.containers[0].type(), 2u);
  EXPECT_EQ(a.containers[0].exchange.public_key, c.exchange.public_key);
  EXPECT_EQ(a.containers[0].certificates[kCertCa], (Bytes{0x30, 0x00}));
  EXPECT_TRUE(a.containers[0].certificates[kCertSignature].empty());
  EXPECT_EQ(a.containers[1].type(), 0u);
  EXPECT_EQ(used_space(*back), 3u + 32 + 64 + 2);
  // Damage that must not load: a duplicate container id, an unknown right, a bad key kind.
  const std::string text = serialize(s);
  // Each edit must find its key first, so a change in the text format fails here rather than
  // passing by accident. cont1 takes container 0's id 300, the file rights get a value outside the
  // known set, and the key kind is changed to 3.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"cont1.id=1", "cont1.id=300"},
                                 {"file0.rights=1/0", "file0.rights=2/0"},
                                 {"exchange_kind=2", "exchange_kind=3"}}) {
    std::string damaged = text;
    ASSERT_NE(damaged.find(from), std::string::npos) << from;
    damaged.replace(damaged.find(from), from.size(), to);
    EXPECT_FALSE(deserialize(damaged, &err).has_value()) << to;
  }
}

// Serials with a slash and a space must be storable. Saving the same serial again replaces the
// stored state, so generation 5 is loaded. list gives "A 1" before "B/2" even though "B/2" was
// saved first. An unknown serial fails to load. An empty string from ensure_dir and save means
// success.
TEST(StoreFiles, SaveLoadListAndNoTemporaryLeft) {
  TempDir dir;
  Store store(dir.path() + "/s");
  ASSERT_EQ(store.ensure_dir(), "");
  TokenState a, b;
  a.info.serial = "B/2";
  b.info.serial = "A 1";
  ASSERT_EQ(store.save(a), "");
  ASSERT_EQ(store.save(b), "");
  a.generation = 5;
  ASSERT_EQ(store.save(a), "");  // replaces
  EXPECT_EQ(store.list(), (std::vector<std::string>{"A 1", "B/2"}));
  std::string err;
  auto loaded = store.load("B/2", &err);
  ASSERT_TRUE(loaded.has_value()) << err;
  EXPECT_EQ(loaded->generation, 5u);
  EXPECT_FALSE(store.load("missing", &err).has_value());
  std::string listing;
  // This one-element loop lists the store directory with its hidden entries through the shell,
  // with the path single-quoted. Any ".tmp." name in the listing means a save left its temporary
  // file behind.
  for (const auto& e : {std::string("ls -a '") + store.dir() + "'"}) {
    FILE* p = ::popen(e.c_str(), "r");
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) listing += buf;
    ::pclose(p);
  }
  EXPECT_EQ(listing.find(".tmp."), std::string::npos) << listing;
}

// The file is overwritten with a header line and a bad serial.
TEST(StoreFiles, DamagedTokenFileAnswersAFailureAndStaysUntouched) {
  TempDir dir;
  Store store(dir.path());
  TokenState s;
  s.info.serial = "DMG";
  ASSERT_EQ(store.save(s), "");
  { std::ofstream(store.token_path("DMG")) << "softtoken-token 1\nserial=zz\n"; }
  // The service answers a command for a token whose file will not load.
  TokenService service(store, Trace());
  const Bytes cmd = {0x80, 0x50, 0, 0, 0, 0, 8};
  // stderr is captured so the service's report of the bad file does not clutter the test output.
  testing::internal::CaptureStderr();
  const Bytes answer = service.execute("DMG", cmd.data(), cmd.size());
  testing::internal::GetCapturedStderr();
  // The answer is a bare 6F00, and the file must be left byte for byte as written.
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(sw_of(answer), 0x6F00);
  std::ifstream in(store.token_path("DMG"));
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "softtoken-token 1\nserial=zz\n");
}

// A command family that declares secrets, as the PIN commands will.
std::vector<SecretRange> pin_block_secret(const Apdu&) { return {SecretRange{2, 16}}; }
// This handler answers AB CD with 9000 whatever the command, so the trace tests see a known
// answer.
Response answer_ok(CommandContext&) { return Response{{0xAB, 0xCD}, 0x9000}; }

// Each byte inside a range prints as "**". Ranges are clipped to the buffer: {3, 100} covers bytes
// 3 and 4 only, and {9, 1} lies wholly past the five bytes and masks nothing.
TEST(TraceMasking, MaskedHexCoversOnlyTheRanges) {
  const Bytes b = {0x00, 0x11, 0x22, 0x33, 0x44};
  EXPECT_EQ(masked_hex(b.data(), b.size(), {}), "0011223344");
  EXPECT_EQ(masked_hex(b.data(), b.size(), {{1, 2}}), "00****3344");
  EXPECT_EQ(masked_hex(b.data(), b.size(), {{3, 100}, {9, 1}}), "001122****");
}

// The dispatcher holds one entry, instruction 0x18 in case 3 form. Its secret function marks 16
// bytes from data offset 2. The command has Lc 0x12, which is 18 data bytes: 00 01, then A0 to AF.
// The masked trace must show the header, length and "0001" followed by 32 stars, and must hide the
// answer's data while showing 9000. The clear trace shows every byte.
TEST(TraceMasking, DeclaredSecretsAreMaskedUnlessAskedFor) {
  Dispatcher d;
  d.add(CommandEntry{0x18, "VerifyPinLike", 0x80, false, ApduForm::ExtCase3, answer_ok, pin_block_secret, true});
  TokenState state;
  Bytes cmd = {0x80, 0x18, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00, 0x01};
  for (int i = 0; i < 16; ++i) cmd.push_back(static_cast<uint8_t>(0xA0 + i));
  Dispatched out = d.dispatch(state, cmd.data(), cmd.size());
  ASSERT_EQ(out.response.sw, 0x9000);
  TempDir dir;
  const std::string masked_path = dir.path() + "/masked", clear_path = dir.path() + "/clear";
  const Bytes answer = {0xAB, 0xCD, 0x90, 0x00};
  // Only the second argument differs between the two traces; the same dispatch result is recorded
  // in both.
  Trace(masked_path, false).record("SN", cmd.data(), cmd.size(), out, answer);
  Trace(clear_path, true).record("SN", cmd.data(), cmd.size(), out, answer);
  auto read = [](const std::string& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  const std::string masked = read(masked_path), clear = read(clear_path);
  EXPECT_NE(masked.find("> VerifyPinLike 80180001000012" "0001" + std::string(32, '*') + "\n"), std::string::npos)
      << masked;
  EXPECT_NE(masked.find("< VerifyPinLike ****9000"), std::string::npos) << masked;
  EXPECT_EQ(masked.find("a0a1"), std::string::npos);
  EXPECT_NE(clear.find("0001a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"), std::string::npos) << clear;
  EXPECT_NE(clear.find("< VerifyPinLike abcd9000"), std::string::npos);
  // A malformed command of a secret-bearing instruction hides everything after its header.
  Bytes broken = cmd;
  // Dropping one data byte leaves Lc 18 with only 17 bytes, so the command is refused with 6700.
  // Its secret ranges then cover everything after the four header bytes. Only "80180001" stays
  // readable, and no A0 byte appears.
  broken.pop_back();
  Dispatched bad = d.dispatch(state, broken.data(), broken.size());
  EXPECT_EQ(bad.response.sw, 0x6700);
  EXPECT_EQ(masked_hex(broken.data(), broken.size(), command_secret_ranges(bad, broken.size())).substr(0, 8),
            "80180001");
  EXPECT_EQ(masked_hex(broken.data(), broken.size(), command_secret_ranges(bad, broken.size())).find("a0"),
            std::string::npos);
}

// parse_fault takes a kind and a count. "delay:250" gives 250 ms, and an empty count means one.
// The refusals are: a missing or non-numeric delay, a count of zero or below, a count given to
// "dead", and an unknown kind.
TEST(Faults, ParseAndShapes) {
  std::string err;
  EXPECT_EQ(parse_fault("delay:250", "3", &err)->fault.delay_ms, 250u);
  EXPECT_EQ(parse_fault("drop", "", &err)->count, 1u);
  EXPECT_EQ(parse_fault("dead", "", &err)->verb, FaultRequest::Dead);
  for (auto [kind, count] : {std::pair<const char*, const char*>{"delay:", ""}, {"delay:x", ""}, {"drop", "0"},
                             {"drop", "-1"}, {"dead", "2"}, {"nonsense", ""}})
    EXPECT_FALSE(parse_fault(kind, count, &err).has_value()) << kind << " " << count;
  // Garbage must not start with the frame marker. Short gives exactly the four bytes shown.
  // Overlong declares, in bytes 1 and 2, more bytes than follow its three-byte prefix.
  const Bytes answer = {0x01, 0x02, 0x90, 0x00};
  EXPECT_NE(apply_fault(FaultKind::Garbage, answer)[0], kFrameMarker);
  EXPECT_EQ(apply_fault(FaultKind::Short, answer), (Bytes{0x12, 0x00, 0x01, 0x01}));
  const Bytes over = apply_fault(FaultKind::Overlong, answer);
  EXPECT_GT(get_be16(&over[1]), over.size() - 3);
  // Each add queues a fault for that many takes, served in order: Short twice, then Drop, then
  // nothing.
  FaultQueue q;
  q.add(Fault{FaultKind::Short, 0}, 2);
  q.add(Fault{FaultKind::Drop, 0}, 1);
  EXPECT_EQ(q.take()->kind, FaultKind::Short);
  EXPECT_EQ(q.take()->kind, FaultKind::Short);
  EXPECT_EQ(q.take()->kind, FaultKind::Drop);
  EXPECT_FALSE(q.take().has_value());
}

// INQUIRY asks for 8 bytes in byte 4, so only 8 are sent although the buffer holds 64. The 0xFE
// vendor command with a wrong signature, and a two-byte CDB, both give status 2 (CHECK CONDITION).
// The vendor case also sets sense byte 12 to 0x20. With no data buffer the command still succeeds
// and nothing is transferred. After set_gone, error reports ENODEV.
TEST(ScsiLayer, InquiryHonoursAllocationLengthAndVendorCommandNeedsSignature) {
  ScsiTarget decoy("ACME");
  const uint8_t inquiry[6] = {0x12, 0, 0, 0, 8, 0};
  uint8_t buf[64];
  ScsiResult r = decoy.handle(inquiry, 6, DataDirection::FromDevice, buf, sizeof buf);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.transferred, 8u);
  const uint8_t wrong_sig[10] = {0xFE, 0x01, 'G', 'M', 'C', 'A', 'P', 'I', 'D', 'X'};
  r = decoy.handle(wrong_sig, 10, DataDirection::ToDevice, buf, 4);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.sense[12], 0x20);
  const uint8_t short_cdb[2] = {0x12, 0};
  EXPECT_EQ(decoy.handle(short_cdb, 2, DataDirection::FromDevice, buf, sizeof buf).status, 2);
  // No data phase at all: nothing is touched.
  r = decoy.handle(inquiry, 6, DataDirection::FromDevice, nullptr, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.transferred, 0u);
  decoy.set_gone();
  EXPECT_EQ(decoy.handle(inquiry, 6, DataDirection::FromDevice, buf, sizeof buf).error, ENODEV);
}

// Two 7-byte case 2 commands arrive split after three bytes. The first feed returns nothing; the
// second returns both, and nothing remains pending. The unknown instruction 0x77 cannot be
// delimited, so it waits until flush hands back the held bytes as one command.
TEST(SerialAssembler, DelimitsByFormAndWaitsForUnknownInstructions) {
  CommandAssembler a;
  const Bytes two = {0x80, 0x50, 0, 0, 0, 0, 4, 0x80, 0x04, 0, 0, 0, 0, 0};
  auto got = a.feed(two.data(), 3);
  EXPECT_TRUE(got.empty());
  got = a.feed(two.data() + 3, two.size() - 3);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], Bytes(two.begin(), two.begin() + 7));
  EXPECT_FALSE(a.pending());
  const Bytes unknown = {0x80, 0x77, 0, 0, 1, 2};
  EXPECT_TRUE(a.feed(unknown.data(), unknown.size()).empty());
  got = a.flush();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], unknown);
}

}  // namespace
}  // namespace softtoken
