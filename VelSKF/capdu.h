// The command APDU: header, data, expected length, response and status word, with the four
// command forms the token speaks and their byte encoding.
#ifndef VEL_SKF_CAPDU_H
#define VEL_SKF_CAPDU_H

#include <cstdint>

namespace vel {

// Command forms: the low nibble is the ISO/IEC 7816-3 case, bit 0x10 the extended length encoding.
enum ApduType : std::int32_t {
  APDU_CASE1 = 0x01,      // CLA INS P1 P2
  APDU_EXT_CASE2 = 0x12,  // header, 00, Le hi, Le lo
  APDU_EXT_CASE3 = 0x13,  // header, 00, Lc hi, Lc lo, data
  APDU_EXT_CASE4 = 0x14,  // header, 00, Lc hi, Lc lo, data, 00, Le hi, Le lo
};

constexpr std::uint8_t kClaChaining = 0x10;

// Internal results of Encode and ParseResponse; only "non-zero" is observed outside.
constexpr int kEncodeInvalid = -1300;
constexpr int kEncodeBufferTooSmall = -1303;
constexpr int kParseTooShort = -1400;

class Capdu {
 public:
  static constexpr int kNameSize = 64;

  Capdu(std::int32_t type, std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
        const char* name);
  virtual ~Capdu();
  Capdu(const Capdu&) = delete;
  Capdu& operator=(const Capdu&) = delete;

  // Serialises the command. A null `out` asks for the size of the form (0 for an unknown form).
  virtual int Encode(std::uint8_t* out, std::int32_t* size) const;
  // Takes a raw answer: the last two bytes are the status word, the rest the response data.
  virtual int ParseResponse(const std::uint8_t* buffer, std::int32_t length);
  virtual int StatusWord() const;
  // The response data (owned by this command; null when empty) and its length.
  virtual const std::uint8_t* ResponseData(std::int32_t* length) const;

  int SetData(const std::uint8_t* data, std::int32_t length);
  int SetLe(std::int32_t le);
  void SetChained() { cla_ = static_cast<std::uint8_t>(cla_ | kClaChaining); }
  void ClearChained() { cla_ = static_cast<std::uint8_t>(cla_ & ~kClaChaining); }
  // A new command with the same form, header and name, without data or expected length.
  Capdu* Clone() const;

  std::int32_t type() const { return type_; }
  std::uint8_t cla() const { return cla_; }
  std::uint8_t ins() const { return ins_; }
  std::uint8_t p1() const { return p1_; }
  std::uint8_t p2() const { return p2_; }
  std::int32_t lc() const { return lc_; }
  std::int32_t le() const { return le_; }
  const char* name() const { return name_; }

 private:
  bool IsValid() const;
  void FreeData();
  void FreeResponse();
  static std::int32_t FormLength(std::int32_t type, std::int32_t lc);

  std::int32_t type_;
  std::uint8_t cla_, ins_, p1_, p2_;
  std::int32_t lc_ = 0;
  std::int32_t le_ = 0;
  std::int32_t ownsData_ = 0;
  std::uint8_t* data_ = nullptr;
  std::int32_t dataLen_ = 0;
  std::uint8_t* resp_ = nullptr;
  std::int32_t respLen_ = 0;
  std::int32_t sw1_ = 0;
  std::int32_t sw2_ = 0;
  char name_[kNameSize];
};

}  // namespace vel

#endif  // VEL_SKF_CAPDU_H
