// Byte-exact encodings of the four command forms, their validation, and answer parsing.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "capdu.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Queries the size with a null buffer, then encodes into a buffer four bytes larger, pre-filled
// with 0xEE, and trims it to the length Encode writes back; a failed encode returns an empty
// vector with the code in *result.
Bytes EncodeAll(const vel::Capdu& capdu, int* result) {
  std::int32_t size = 0;
  EXPECT_EQ(capdu.Encode(nullptr, &size), 0);
  Bytes out(static_cast<std::size_t>(size) + 4, 0xEE);
  std::int32_t written = static_cast<std::int32_t>(out.size());
  *result = capdu.Encode(out.data(), &written);
  if (*result != 0) return {};
  out.resize(static_cast<std::size_t>(written));
  return out;
}

struct FormCase {
  const char* label;
  std::int32_t type;
  Bytes data;
  std::int32_t le;
  Bytes expected;  // empty: validation must fail
};

// gtest calls PrintTo to show a parameter, so a failing row prints its label rather than a byte
// dump.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.label; }

class CapduForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(CapduForms, EncodesOrRejects) {
  const FormCase& c = GetParam();
  vel::Capdu capdu(c.type, 0x80, 0xA8, 0x00, 0x00, "Test");
  if (!c.data.empty()) capdu.SetData(c.data.data(), static_cast<std::int32_t>(c.data.size()));
  capdu.SetLe(c.le);
  int result = 0;
  const Bytes encoded = EncodeAll(capdu, &result);
  if (c.expected.empty()) {
    EXPECT_NE(result, 0) << c.label;
  } else {
    EXPECT_EQ(result, 0) << c.label;
    EXPECT_EQ(encoded, c.expected) << c.label;
  }
}

// Extended lengths start with 00: case3 with two data bytes sends header, 00 00 02, then the data;
// case2 sends Le as 00 and two bytes, with 65536 as 00 00 and 65537 refused; case4 ends with 00 01
// 00 for Le 0x0100. Data or Le that a form does not take, a missing body, or an unknown form all
// fail. Rows are named by index because labels contain spaces.
INSTANTIATE_TEST_SUITE_P(
    Vectors, CapduForms,
    ::testing::Values(
        FormCase{"case1", vel::APDU_CASE1, {}, 0, {0x80, 0xA8, 0x00, 0x00}},
        FormCase{"case1 with Le", vel::APDU_CASE1, {}, 1, {}},
        FormCase{"case1 with data", vel::APDU_CASE1, {0x01}, 0, {}},
        FormCase{"case2 Le 8", vel::APDU_EXT_CASE2, {}, 8, {0x80, 0xA8, 0x00, 0x00, 0x00, 0x00, 0x08}},
        FormCase{"case2 Le 65536 sends 00 00", vel::APDU_EXT_CASE2, {}, 65536,
                 {0x80, 0xA8, 0x00, 0x00, 0x00, 0x00, 0x00}},
        FormCase{"case2 Le 65537", vel::APDU_EXT_CASE2, {}, 65537, {}},
        FormCase{"case2 with data", vel::APDU_EXT_CASE2, {0x01}, 8, {}},
        FormCase{"case3", vel::APDU_EXT_CASE3, {0x01, 0x02}, 0, {0x80, 0xA8, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x02}},
        FormCase{"case3 without data", vel::APDU_EXT_CASE3, {}, 0, {}},
        FormCase{"case3 with Le", vel::APDU_EXT_CASE3, {0x01}, 4, {}},
        FormCase{"case4 three-byte Le", vel::APDU_EXT_CASE4, {0x01, 0x02}, 0x0100,
                 {0x80, 0xA8, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x02, 0x00, 0x01, 0x00}},
        FormCase{"case4 without data", vel::APDU_EXT_CASE4, {}, 16, {}},
        FormCase{"unknown form", 0x02, {}, 0, {}}),
    [](const ::testing::TestParamInfo<FormCase>& param) { return "case" + std::to_string(param.index); });

// Three data bytes in case3 need the 4 header bytes, 00 00 03 and the data, 10 in all, so a 9-byte
// buffer is refused; an unknown form still answers the size query with 0 and a size of 0.
TEST(Capdu, SizeQueryAndShortBuffer) {
  vel::Capdu capdu(vel::APDU_EXT_CASE3, 0x80, 0x02, 0, 0, "SetLabel");
  const Bytes label = {'a', 'b', 'c'};
  capdu.SetData(label.data(), 3);
  std::int32_t size = 0;
  ASSERT_EQ(capdu.Encode(nullptr, &size), 0);
  EXPECT_EQ(size, 10);
  Bytes out(9);
  std::int32_t small = 9;
  EXPECT_NE(capdu.Encode(out.data(), &small), 0);
  vel::Capdu unknown(0x05, 0x80, 0x02, 0, 0, nullptr);
  ASSERT_EQ(unknown.Encode(nullptr, &size), 0);
  EXPECT_EQ(size, 0);
}

TEST(Capdu, ParseResponse) {
  vel::Capdu capdu(vel::APDU_EXT_CASE2, 0x80, 0x50, 0, 0, "GenRandom");
  capdu.SetLe(4);
  std::int32_t length = -1;
  // Before any parse, ResponseData returns null with the length set to 0.
  EXPECT_EQ(capdu.ResponseData(&length), nullptr);
  EXPECT_EQ(length, 0) << "nothing parsed yet";

  // Fewer than two bytes is refused and leaves the status word at its initial 0.
  const Bytes one = {0x90};
  EXPECT_NE(capdu.ParseResponse(one.data(), 1), 0);
  EXPECT_EQ(capdu.StatusWord(), 0) << "a rejected answer changes nothing";

  const Bytes sw_only = {0x69, 0x83};
  ASSERT_EQ(capdu.ParseResponse(sw_only.data(), 2), 0);
  EXPECT_EQ(capdu.StatusWord(), 0x6983);
  EXPECT_EQ(capdu.ResponseData(&length), nullptr);
  EXPECT_EQ(length, 0);

  // Of four bytes, the first two are data and the last two the status word 0x9000; two bytes alone
  // are only a status word with no data.
  const Bytes full = {0xAA, 0xBB, 0x90, 0x00};
  ASSERT_EQ(capdu.ParseResponse(full.data(), 4), 0);
  EXPECT_EQ(capdu.StatusWord(), 0x9000);
  const std::uint8_t* data = capdu.ResponseData(&length);
  ASSERT_EQ(length, 2);
  EXPECT_EQ(Bytes(data, data + 2), (Bytes{0xAA, 0xBB}));
}

// SetChained turns CLA 0x80 into 0x90 and ClearChained turns it back; the clone keeps form,
// header, name and chained CLA, and its Lc and Le are expected to read 0.
TEST(Capdu, CloneAndChaining) {
  vel::Capdu opening(vel::APDU_EXT_CASE3, 0x80, 0x3A, 0x01, 0x02, "ImportCertificate");
  const Bytes header = {0x00, 0x01};
  opening.SetData(header.data(), 2);
  opening.SetLe(0);
  opening.SetChained();
  EXPECT_EQ(opening.cla(), 0x90);
  std::unique_ptr<vel::Capdu> clone(opening.Clone());
  EXPECT_EQ(clone->type(), opening.type());
  EXPECT_EQ(clone->cla(), 0x90);
  EXPECT_EQ(clone->ins(), 0x3A);
  EXPECT_EQ(clone->p1(), 0x01);
  EXPECT_EQ(clone->p2(), 0x02);
  EXPECT_EQ(clone->lc(), 0);
  EXPECT_EQ(clone->le(), 0);
  EXPECT_STREQ(clone->name(), "ImportCertificate");
  clone->ClearChained();
  EXPECT_EQ(clone->cla(), 0x80);
}

// Names keep at most 63 characters.
TEST(Capdu, NameIsTruncated) {
  const std::string long_name(100, 'x');
  vel::Capdu capdu(vel::APDU_CASE1, 0x80, 0, 0, 0, long_name.c_str());
  EXPECT_EQ(std::string(capdu.name()), std::string(63, 'x'));
}

}  // namespace
