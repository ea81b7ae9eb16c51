// The token store: a directory with one file per token, replaced atomically
// (write a temporary file, fsync, rename), and one lock file per token that
// serialises commands across processes (flock).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "token_state.h"

namespace softtoken {

constexpr const char* kStoreEnv = "SOFTTOKEN_STORE";

class Store {
 public:
  explicit Store(std::string dir) : dir_(std::move(dir)) {}
  const std::string& dir() const { return dir_; }

  // Creates the directory when missing. Empty string on success, else a reason.
  std::string ensure_dir() const;

  bool exists(const std::string& serial) const;
  // Serial numbers of all tokens, sorted.
  std::vector<std::string> list() const;
  std::optional<TokenState> load(const std::string& serial, std::string* error) const;
  // Atomic replace; empty string on success, else a reason.
  std::string save(const TokenState& state) const;

  std::string token_path(const std::string& serial) const;

  // Exclusive inter-process lock of one token, held for its lifetime.
  class Lock {
   public:
    Lock(const Store& store, const std::string& serial);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    bool held() const { return fd_ >= 0; }

   private:
    int fd_ = -1;
  };

 private:
  std::string dir_;
};

// The store named by --store, else by $SOFTTOKEN_STORE; empty when neither.
std::string store_dir_from(const std::string& option);

}  // namespace softtoken
