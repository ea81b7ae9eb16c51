// The stand-in SKF library as the tests see it: its path (a bare name on Windows, where it sits
// beside the test program), its control block, and a fixture that resets it for every test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "standin_control.h"
#include "velsdk_envelope.h"

namespace bindingtest {

#if defined(_WIN32)
inline const char *standin_path() { return "skf_standin.dll"; }
inline const char *partial_standin_path() { return "skf_standin_partial.dll"; }
#else
inline const char *standin_path() { return STANDIN_PATH; }
inline const char *partial_standin_path() { return STANDIN_PARTIAL_PATH; }
#endif

// The address of `name` in the library `path`, loaded as the SDK loads it (standin_loader.cpp,
// apart because the platform's headers and the SKF types do not mix).
void *library_symbol(const char *path, const char *name);

// The control block of the stand-in loaded from `path` (the same module the SDK loads).
inline standin::Control *control_of(const char *path) {
  void *f = library_symbol(path, "standin_control");
  standin::Control *(*get)() = nullptr;
  if (!f) return nullptr;
  std::memcpy(&get, &f, sizeof get);
  return get();
}

inline void set_list(char *list, ULONG &size, const std::vector<std::string> &names) {
  std::memset(list, 0, standin::kListCapacity);
  std::size_t at = 0;
  for (const std::string &n : names) {
    std::memcpy(list + at, n.data(), n.size());
    at += n.size() + 1;
  }
  size = static_cast<ULONG>(at + 1);
}

struct KeyPair {
  unsigned char pri[32];
  unsigned char pub[64];
};

inline KeyPair new_key() {
  KeyPair k;
  VEL_GMSSL_SM2Genkey(k.pri, k.pub);
  return k;
}

constexpr char kUserPin[] = "12345678";

class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    c_ = control_of(standin_path());
    ASSERT_NE(c_, nullptr);
    reset(*c_);
  }
  void TearDown() override { VEL_SKF_FreeHandle(&handle_); }

  static void reset(standin::Control &c) {
    static const KeyPair sign = new_key(), enc = new_key();
    std::memset(&c, 0, sizeof c);
    set_list(c.devices, c.devices_size, {"TOKEN0001", "TOKEN0002"});
    set_list(c.applications, c.applications_size, {"APP-FIRST", "APP-SECOND"});
    set_list(c.containers, c.containers_size, {"CON-FIRST", "CON-SECOND"});
    c.enum_dev_writes = true;
    std::memcpy(c.sign_private, sign.pri, 32);
    std::memcpy(c.sign_public, sign.pub, 64);
    std::memcpy(c.enc_private, enc.pri, 32);
    std::memcpy(c.enc_public, enc.pub, 64);
    std::strcpy(c.user_pin, kUserPin);
    c.retries_left = 10;
  }

  // Opens the stand-in's token and verifies the user PIN.
  void open_and_login() {
    ASSERT_EQ(VEL_SKF_GetHandle(standin_path(), &handle_), SAR_OK);
    ULONG retries = 0;
    ASSERT_EQ(VEL_SKF_VerifyPIN(handle_, kUserPin, &retries), SAR_OK);
  }

  standin::Control *c_ = nullptr;
  TokenHandle *handle_ = nullptr;
};

}  // namespace bindingtest
