/*
 * Decodes a host command into its header, data and Le. It accepts only a bare four-byte header or
 * an extended form whose length bytes match the received count exactly. expected_apdu_length
 * predicts the full size of a command that is still arriving.
 */
#include "apdu.h"

namespace softtoken {

const char* form_name(ApduForm form) {
  switch (form) {
    case ApduForm::Case1: return "case1";
    case ApduForm::ExtCase2: return "ext-case2";
    case ApduForm::ExtCase3: return "ext-case3";
    case ApduForm::ExtCase4: return "ext-case4";
  }
  return "?";
}

std::optional<Apdu> parse_apdu(const uint8_t* p, size_t n) {
  if (p == nullptr || n < 4) return std::nullopt;
  Apdu a;
  a.cla = p[0];
  a.ins = p[1];
  a.p1 = p[2];
  a.p2 = p[3];
  if (n == 4) {
    a.form = ApduForm::Case1;
    return a;
  }
  // Five or six bytes, or a nonzero byte right after the header, match none of the accepted forms.
  if (n < 7 || p[4] != 0x00) return std::nullopt;
  const size_t field = get_be16(p + 5);
  if (n == 7) {
    a.form = ApduForm::ExtCase2;
    a.le = static_cast<uint32_t>(field);
    return a;
  }
  // Forms with data: the field is Lc, and Lc 0 is not a valid extended length.
  const size_t lc = field;
  if (lc == 0) return std::nullopt;
  // Example with Lc 3: case 3 is exactly 10 bytes; case 4 is 13 bytes, with 00 at offset 10 and Le
  // at offsets 11 and 12.
  if (n == 7 + lc) {
    a.form = ApduForm::ExtCase3;
  } else if (n == 10 + lc && p[7 + lc] == 0x00) {
    a.form = ApduForm::ExtCase4;
    a.le = get_be16(p + 8 + lc);
  } else {
    return std::nullopt;
  }
  a.data.assign(p + 7, p + 7 + lc);
  return a;
}

size_t expected_apdu_length(const uint8_t* p, size_t n, ApduForm form) {
  switch (form) {
    case ApduForm::Case1: return 4;
    case ApduForm::ExtCase2: return 7;
    case ApduForm::ExtCase3:
    case ApduForm::ExtCase4:
      if (n < 7 || p[4] != 0x00) return 0;
      return (form == ApduForm::ExtCase3 ? 7u : 10u) + get_be16(p + 5);
  }
  return 0;
}

}  // namespace softtoken
