/*
 * Converts between bytes and text for the tool's input and output: hex in both directions, JSON
 * string literals, fixed-width SKF text fields and whole binary files. Bad input text throws
 * UsageError and file problems throw ToolError, each naming what went wrong.
 */
#include "text_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tool_error.h"

namespace skftool {

std::string ToHex(const std::uint8_t* data, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // High nibble first, in lower case, so 0xA5 becomes "a5".
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0x0F];
  }
  return out;
}

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

Bytes FromHex(const std::string& text, const std::string& what) {
  // An odd length is rejected before any digit is parsed. An empty string gives empty bytes.
  if (text.size() % 2 != 0) throw UsageError(what + ": an even number of hex digits is needed");
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) throw UsageError(what + ": not hexadecimal");
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return out;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string FieldText(const char* field, std::size_t width) {
  // Stops at width even without a NUL, then drops trailing space padding: "ABC  " of width 5 gives
  // "ABC".
  std::size_t length = 0;
  while (length < width && field[length] != '\0') ++length;
  while (length > 0 && field[length - 1] == ' ') --length;
  return std::string(field, length);
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError("cannot open " + path + ": " + std::strerror(errno));
  // Reads to end of file. bad() then separates a read error from a normal end.
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw ToolError("cannot read " + path);
  return data;
}

void WriteFileBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw ToolError("cannot create " + path + ": " + std::strerror(errno));
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Flushing before the check makes a failed write of buffered data show up in the stream state.
  out.flush();
  if (!out) throw ToolError("cannot write " + path);
}

}  // namespace skftool
