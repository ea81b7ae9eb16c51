// Small output helpers: hexadecimal, JSON strings, fixed-width text fields of SKF structures.
#ifndef SKF_TOOL_TEXT_OUTPUT_H
#define SKF_TOOL_TEXT_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace skftool {

using Bytes = std::vector<std::uint8_t>;

std::string ToHex(const std::uint8_t* data, std::size_t size);
inline std::string ToHex(const Bytes& data) { return ToHex(data.data(), data.size()); }
// Hex digits (either case, no separators) to bytes; throws UsageError naming `what` otherwise.
Bytes FromHex(const std::string& text, const std::string& what);
// A JSON string literal.
std::string JsonString(const std::string& text);
// A text field of fixed width: up to its first NUL, without trailing spaces.
std::string FieldText(const char* field, std::size_t width);

// Whole files, binary. Throw ToolError naming the file.
Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::uint8_t* data, std::size_t size);
inline void WriteFileBytes(const std::string& path, const Bytes& data) { WriteFileBytes(path, data.data(), data.size()); }

}  // namespace skftool

#endif  // SKF_TOOL_TEXT_OUTPUT_H
