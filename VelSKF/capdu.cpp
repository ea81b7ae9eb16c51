/*
 * Holds one command: its header, its owned data, its expected answer length Le, and the answer it
 * got back. It encodes the command in short form for case 1 and in extended form for cases 2 to 4,
 * and later parses the raw answer into data and status word. Data and answer buffers are wiped
 * before they are freed.
 */
#include "capdu.h"

#include <cstring>

#include <new>

#include "secure_wipe.h"
#include "text_copy.h"

namespace vel {

namespace {
// Extended Le runs from 0 to 65536 and extended Lc from 1 to 65535.
constexpr std::int32_t kMaxExtendedLe = 65536;
constexpr std::int32_t kMaxExtendedLc = 65535;
}  // namespace

Capdu::Capdu(std::int32_t type, std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
             const char* name)
    : type_(type), cla_(cla), ins_(ins), p1_(p1), p2_(p2) {
  CopyText(name_, sizeof(name_), name);
}

// Command data and answers may carry keys and plaintexts: they are wiped before they are freed.
void Capdu::FreeData() {
  // Only data this object allocated is wiped and freed.
  if (ownsData_) {
    SecureWipe(data_, static_cast<std::size_t>(dataLen_));
    delete[] data_;
  }
  data_ = nullptr;
  ownsData_ = 0;
}

void Capdu::FreeResponse() {
  // The wipe is guarded on the pointer because respLen_ may still hold the Le that SetLe stored,
  // even when no buffer exists.
  if (resp_ != nullptr) SecureWipe(resp_, static_cast<std::size_t>(respLen_));
  delete[] resp_;
  resp_ = nullptr;
}

Capdu::~Capdu() {
  FreeData();
  FreeResponse();
}

// For example, case 4 with 16 data bytes gives 4 header bytes, 3 Lc bytes, 16 data bytes and 3 Le
// bytes, 26 in all. An unknown case gives 0.
std::int32_t Capdu::FormLength(std::int32_t type, std::int32_t lc) {
  switch (type) {
    case APDU_CASE1: return 4;
    case APDU_EXT_CASE2: return 7;
    case APDU_EXT_CASE3: return 7 + lc;
    case APDU_EXT_CASE4: return 10 + lc;
    default: return 0;
  }
}

bool Capdu::IsValid() const {
  switch (type_) {
    case APDU_CASE1:
      return lc_ == 0 && le_ == 0 && dataLen_ == 0;
    case APDU_EXT_CASE2:
      return lc_ == 0 && dataLen_ == 0 && le_ >= 0 && le_ <= kMaxExtendedLe;
    case APDU_EXT_CASE3:
      return data_ != nullptr && lc_ > 0 && lc_ <= kMaxExtendedLc && lc_ == dataLen_ && le_ == 0;
    case APDU_EXT_CASE4:
      return data_ != nullptr && lc_ > 0 && lc_ <= kMaxExtendedLc && lc_ == dataLen_ && le_ >= 0 &&
             le_ <= kMaxExtendedLe;
    default:
      return false;
  }
}

int Capdu::Encode(std::uint8_t* out, std::int32_t* size) const {
  // With no output buffer, this reports only the needed size and does not validate the command.
  if (size == nullptr) return kEncodeInvalid;
  if (out == nullptr) {
    *size = FormLength(type_, lc_);
    return 0;
  }
  if (!IsValid()) return kEncodeInvalid;
  const std::int32_t needed = FormLength(type_, lc_);
  if (*size < needed) return kEncodeBufferTooSmall;

  std::int32_t n = 0;
  out[n++] = cla_;
  out[n++] = ins_;
  out[n++] = p1_;
  out[n++] = p2_;
  // Le 65536 travels as 00 00: only the low 16 bits are sent.
  const auto le_hi = static_cast<std::uint8_t>((le_ >> 8) & 0xFF);
  const auto le_lo = static_cast<std::uint8_t>(le_ & 0xFF);
  if (type_ == APDU_EXT_CASE2) {
    out[n++] = 0x00;
    out[n++] = le_hi;
    out[n++] = le_lo;
  } else if (type_ == APDU_EXT_CASE3 || type_ == APDU_EXT_CASE4) {
    out[n++] = 0x00;
    out[n++] = static_cast<std::uint8_t>((lc_ >> 8) & 0xFF);
    out[n++] = static_cast<std::uint8_t>(lc_ & 0xFF);
    std::memcpy(out + n, data_, static_cast<std::size_t>(lc_));
    n += lc_;
    if (type_ == APDU_EXT_CASE4) {
      // The token expects a three-byte Le after the data: 00, Le hi, Le lo.
      out[n++] = 0x00;
      out[n++] = le_hi;
      out[n++] = le_lo;
    }
  }
  *size = n;
  return 0;
}

int Capdu::ParseResponse(const std::uint8_t* buffer, std::int32_t length) {
  // The answer is copied before the old one is freed, so a failed allocation leaves the previous
  // answer and status word untouched. An answer of exactly 2 bytes leaves resp_ null and respLen_
  // 0.
  if (buffer == nullptr || length < 2) return kParseTooShort;
  std::uint8_t* copy = nullptr;
  if (length > 2) {
    copy = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(length - 2)];
    if (copy == nullptr) return kParseTooShort;
    std::memcpy(copy, buffer, static_cast<std::size_t>(length - 2));
  }
  sw1_ = buffer[length - 2];
  sw2_ = buffer[length - 1];
  FreeResponse();
  resp_ = copy;
  respLen_ = length - 2;
  return 0;
}

int Capdu::StatusWord() const { return sw1_ * 256 + sw2_; }

const std::uint8_t* Capdu::ResponseData(std::int32_t* length) const {
  // Before any answer was parsed the length may still hold the expected length: report nothing.
  if (length != nullptr) *length = resp_ != nullptr ? respLen_ : 0;
  return resp_;
}

int Capdu::SetData(const std::uint8_t* data, std::int32_t length) {
  // Clears any previous data first. A null pointer or a length of 0 or less leaves the command
  // without data, with Lc 0, and IsValid then rejects cases 3 and 4.
  FreeData();
  lc_ = dataLen_ = 0;
  if (length > 0 && data != nullptr) {
    data_ = new std::uint8_t[static_cast<std::size_t>(length)]();
    std::memcpy(data_, data, static_cast<std::size_t>(length));
    ownsData_ = 1;
    lc_ = dataLen_ = length;
  }
  return 0;
}

int Capdu::SetLe(std::int32_t le) {
  le_ = le;
  // respLen_ also takes Le here; ResponseData hides that value until an answer has been parsed.
  respLen_ = le;
  return 0;
}

// Only the case, the header bytes and the name are carried over. Data, Le and the answer are not,
// so each chained piece sets its own data.
Capdu* Capdu::Clone() const { return new Capdu(type_, cla_, ins_, p1_, p2_, name_); }

}  // namespace vel
