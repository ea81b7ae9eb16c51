// The token store: a directory with one file per token, replaced atomically
// (write a temporary file, fsync, rename), and one lock file per token that
// serialises commands across processes (flock). The lock file also carries the
// token's generation, a number that every save raises before its rename: a
// process that keeps a token in memory compares it (with the token file's
// identity) to learn, without reading the file, whether another process saved.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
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
  // The same from text read earlier (`text` receives the file's text when given).
  std::optional<TokenState> load_text(const std::string& serial, std::string* text, std::string* error) const;

  std::string token_path(const std::string& serial) const;

  // Exclusive inter-process lock of one token, held for its lifetime.
  class Lock {
   public:
    Lock(const Store& store, const std::string& serial);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    bool held() const { return fd_ >= 0; }
    // The generation recorded in the lock file (0 for a new lock file).
    uint64_t generation() const;
    bool set_generation(uint64_t generation) const;

   private:
    int fd_ = -1;
  };

  // What tells one saved state of a token from another: the generation and the file's identity.
  struct Stamp {
    uint64_t generation = 0;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    struct timespec modified = {0, 0};
    bool operator==(const Stamp& o) const;
    bool operator!=(const Stamp& o) const { return !(*this == o); }
  };
  Stamp stamp(const std::string& serial, const Lock& lock) const;

  // Atomic, durable replace under `lock` (held): `text` (the serialized state of `serial`) goes
  // to a temporary file that is synced, the generation is raised, the file renamed over the old
  // one and the directory synced. On success `*saved` (when given) is the new stamp. Empty
  // string on success, else a reason; a failure leaves the old file in place.
  std::string save_text(const std::string& serial, const std::string& text, const Lock& lock,
                        Stamp* saved = nullptr) const;
  // The same for a whole state, taking the token's lock itself (the caller must not hold it).
  std::string save(const TokenState& state) const;

 private:
  std::string dir_;
};

// The store named by --store, else by $SOFTTOKEN_STORE; empty when neither.
std::string store_dir_from(const std::string& option);

}  // namespace softtoken
