// The objects inside one application of a token: its files and its containers, each container
// with a signing and an encryption key-pair slot and its certificates. Stored as "key=value"
// lines of the token file under the application's prefix ("app0.file1.name=...").
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"

namespace softtoken {

constexpr size_t kObjectNameMax = 31;      // application and file names
constexpr size_t kContainerNameMax = 127;  // container names
constexpr size_t kFileSizeMax = 65535;
constexpr size_t kCertificateMax = 16384;
constexpr size_t kFilesPerApp = 256;
constexpr size_t kContainersPerApp = 256;

// Access rights of files and of an application's file creation.
constexpr uint32_t kRightNever = 0x00;
constexpr uint32_t kRightAdmin = 0x01;
constexpr uint32_t kRightUser = 0x10;
constexpr uint32_t kRightAdminOrUser = 0x11;
constexpr uint32_t kRightAnyone = 0xFF;
bool valid_rights(uint32_t rights);

struct FileRecord {
  std::string name;
  uint32_t read_rights = kRightAnyone;
  uint32_t write_rights = kRightAnyone;
  Bytes data;  // always the file's full size; a new file is all zeros
};

// One key-pair slot of a container. The key commands choose the byte encodings of the two keys;
// this record only keeps them. `kind` 0 means an empty slot.
struct KeyPairRecord {
  enum Kind : uint32_t { kNone = 0, kRsa = 1, kSm2 = 2 };
  uint32_t kind = kNone;
  uint32_t bits = 0;  // key size in bits (256 for SM2; the modulus size for RSA)
  Bytes private_key;
  Bytes public_key;
  bool empty() const { return kind == kNone; }
};

// Certificate kinds as the commands number them.
enum CertificateKind : uint8_t { kCertEncryption = 0, kCertSignature = 1, kCertCa = 2 };
constexpr size_t kCertificateKinds = 3;

struct ContainerRecord {
  std::string name;
  uint16_t id = 1;
  KeyPairRecord sign;
  KeyPairRecord exchange;
  std::array<Bytes, kCertificateKinds> certificates;  // by CertificateKind; empty when absent

  // 0 until a key pair exists, then the kind of its keys (the signing slot decides first).
  uint32_t type() const { return !sign.empty() ? sign.kind : exchange.kind; }
};

// Bytes of storage the objects take from the token's space.
uint64_t used_space(const FileRecord& f);
uint64_t used_space(const ContainerRecord& c);

// The container's or file's stored lines, each key prefixed with `prefix` ("app0.cont2.").
void serialize_file(const FileRecord& f, const std::string& prefix, std::string* out);
void serialize_container(const ContainerRecord& c, const std::string& prefix, std::string* out);
// Read back from the token file's key/value map; nullopt (with a reason) when malformed.
std::optional<FileRecord> deserialize_file(const std::map<std::string, std::string>& kv, const std::string& prefix,
                                           std::string* error);
std::optional<ContainerRecord> deserialize_container(const std::map<std::string, std::string>& kv,
                                                     const std::string& prefix, std::string* error);

}  // namespace softtoken
