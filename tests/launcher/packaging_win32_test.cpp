// What the Windows program carries: 32-bit GUI subsystem (no console), the application icon
// IDI_ICON1 and a manifest that asks for no elevation.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Turns the build path into the path Wine sees. A leading slash gets drive Z: and every forward
// slash becomes a backslash. Each byte is widened to one wchar_t with no UTF-8 decoding, so only
// ASCII paths come through unchanged.
std::wstring ProgramPath() {
  std::string path = RUNNEL_PROGRAM;
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  std::wstring wide(path.begin(), path.end());
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return wide;
}

// Little-endian read. at() throws std::out_of_range when the file is shorter than at + 4, so a
// truncated image fails the test instead of reading past the vector. The top byte is cast before
// the shift by 24 so that the shift is done on an unsigned 32-bit value rather than on an int.
std::uint32_t Read32(const std::vector<unsigned char>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) |
                                    (static_cast<std::uint32_t>(b.at(at + 3)) << 24));
}

unsigned Read16(const std::vector<unsigned char>& b, std::size_t at) {
  return static_cast<unsigned>(b.at(at) | (b.at(at + 1) << 8));
}

TEST(RunnelPackaging, IsA32BitGuiProgram) {
  std::ifstream in(std::filesystem::path(ProgramPath()), std::ios::binary);
  ASSERT_TRUE(in);
  const std::vector<unsigned char> image((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
  // Offset 0x3C of the DOS header holds the file offset of the PE signature.
  const std::uint32_t pe = Read32(image, 0x3C);
  ASSERT_EQ(0x00004550u, Read32(image, pe));                   // "PE\0\0"
  EXPECT_EQ(0x014Cu, Read16(image, pe + 4));                   // i386
  // The optional header follows the 4-byte signature and the 20-byte file header, hence pe + 24.
  const std::size_t optional = pe + 24;
  EXPECT_EQ(0x010Bu, Read16(image, optional));                 // PE32
  // The Subsystem field sits at offset 68 of the optional header.
  EXPECT_EQ(2u, Read16(image, optional + 68));                 // IMAGE_SUBSYSTEM_WINDOWS_GUI
}

TEST(RunnelPackaging, CarriesItsIconAndAnAsInvokerManifest) {
  // Loading as a data file and image resource maps the resources without running the program or
  // resolving its imports.
  HMODULE image = LoadLibraryExW(ProgramPath().c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(nullptr, image);
  EXPECT_NE(nullptr, FindResourceW(image, L"IDI_ICON1", MAKEINTRESOURCEW(14)));  // RT_GROUP_ICON
  HRSRC manifest = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(nullptr, manifest);
  // Resource data carries no terminating zero, so the string takes its length from SizeofResource.
  const char* text = static_cast<const char*>(LockResource(LoadResource(image, manifest)));
  ASSERT_NE(nullptr, text);
  const std::string xml(text, SizeofResource(image, manifest));
  EXPECT_NE(std::string::npos, xml.find("level=\"asInvoker\"")) << xml;
  FreeLibrary(image);
}

}  // namespace
