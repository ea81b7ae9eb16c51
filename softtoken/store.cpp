/*
 * Keeps each token as a file named by the hex of its serial in one directory. A lock file beside
 * each token holds an 8-byte generation counter. load_text reads and deserializes a file and
 * checks the serial it names. save takes the token's Lock and calls save_text, which writes a
 * temporary file, syncs it, raises the generation and renames the file over the old one. A Stamp
 * pairs the generation with the file's device, inode, size and mtime. Comparing stamps shows
 * whether the saved state has changed.
 */
#include "store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace softtoken {

namespace {

constexpr const char* kTokenSuffix = ".token";
constexpr const char* kLockSuffix = ".lock";

// File names carry the serial in hex: serials may hold any byte but NUL.
std::string file_stem(const std::string& serial) {
  return to_hex(reinterpret_cast<const uint8_t*>(serial.data()), serial.size());
}

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0) {
      // A partial write is continued from where it stopped, and EINTR retries the same write.
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return true;
}

bool read_all(const std::string& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char buf[4096];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      ::close(fd);
      return false;
    }
    if (r == 0) break;
    out->append(buf, static_cast<size_t>(r));
    // Reading stops with failure above 64 MiB.
    if (out->size() > (64u << 20)) {  // no token file is anywhere near this
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

}  // namespace

std::string store_dir_from(const std::string& option) {
  if (!option.empty()) return option;
  const char* env = std::getenv(kStoreEnv);
  return env ? std::string(env) : std::string();
}

std::string Store::ensure_dir() const {
  if (dir_.empty()) return "no store directory (use --store DIR or set SOFTTOKEN_STORE)";
  // An existing path counts only if stat confirms it is a directory.
  if (::mkdir(dir_.c_str(), 0700) == 0 || errno == EEXIST) {
    struct stat st;
    if (::stat(dir_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "";
    return dir_ + " is not a directory";
  }
  return "cannot create " + dir_ + ": " + std::strerror(errno);
}

std::string Store::token_path(const std::string& serial) const {
  return dir_ + "/" + file_stem(serial) + kTokenSuffix;
}

bool Store::exists(const std::string& serial) const {
  return ::access(token_path(serial).c_str(), F_OK) == 0;
}

std::vector<std::string> Store::list() const {
  std::vector<std::string> serials;
  DIR* d = ::opendir(dir_.c_str());
  if (!d) return serials;
  const size_t suffix_len = std::strlen(kTokenSuffix);
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // Lock files and temporary files do not end in the token suffix and are skipped.
    if (name.size() <= suffix_len || name.compare(name.size() - suffix_len, suffix_len, kTokenSuffix) != 0) continue;
    auto raw = from_hex(name.substr(0, name.size() - suffix_len));
    // A name that is not valid hex, decodes to nothing or is longer than kSerialMax is ignored.
    if (!raw || raw->empty() || raw->size() > kSerialMax) continue;
    serials.emplace_back(raw->begin(), raw->end());
  }
  ::closedir(d);
  // The sort is bytewise on the decoded serials, not on the file names.
  std::sort(serials.begin(), serials.end());
  return serials;
}

std::optional<TokenState> Store::load(const std::string& serial, std::string* error) const {
  return load_text(serial, nullptr, error);
}

std::optional<TokenState> Store::load_text(const std::string& serial, std::string* text_out,
                                           std::string* error) const {
  std::string local;
  // text_out receives the file's text even when deserialize or the serial check then fails.
  std::string& text = text_out ? *text_out : local;
  if (!read_all(token_path(serial), &text)) {
    if (error) *error = "no token " + serial + " in " + dir_;
    return std::nullopt;
  }
  std::string why;
  auto state = deserialize(text, &why);
  if (!state) {
    if (error) *error = "token file of " + serial + " is damaged: " + why;
    return std::nullopt;
  }
  // This rejects a file whose content belongs to a different serial than its name.
  if (state->info.serial != serial) {
    if (error) *error = "token file of " + serial + " names another serial";
    return std::nullopt;
  }
  return state;
}

std::string Store::save(const TokenState& state) const {
  // The lock is held across the whole write, generation bump and rename.
  Lock lock(*this, state.info.serial);
  if (!lock.held()) return "cannot lock token " + state.info.serial + " in " + dir_;
  return save_text(state.info.serial, serialize(state), lock);
}

std::string Store::save_text(const std::string& serial, const std::string& text, const Lock& lock,
                             Stamp* saved) const {
  const std::string path = token_path(serial);
  const std::string tmp = path + ".tmp." + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot create " + tmp + ": " + std::strerror(errno);
  bool ok = write_all(fd, text) && ::fsync(fd) == 0;
  // errno is kept before close, which could overwrite it.
  int saved_errno = errno;
  ::close(fd);
  // The generation goes up before the rename: a process that sees the old generation has also
  // seen the old file, and a crash between the two costs others one needless reload.
  if (ok) {
    ok = lock.set_generation(lock.generation() + 1);
    saved_errno = errno;
  }
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    // A failed rename reports the rename's errno, and an earlier failure reports the saved one.
    // The temporary file is removed either way.
    const std::string why = std::strerror(ok ? errno : saved_errno);
    ::unlink(tmp.c_str());
    return "cannot write " + path + ": " + why;
  }
  // Make the rename itself durable.
  int dfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  // The stamp is taken after the rename, so it describes the new file and the raised generation.
  if (saved) *saved = stamp(serial, lock);
  return "";
}

bool Store::Stamp::operator==(const Stamp& o) const {
  return generation == o.generation && device == o.device && inode == o.inode && size == o.size &&
         modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
}

Store::Stamp Store::stamp(const std::string& serial, const Lock& lock) const {
  Stamp st;
  st.generation = lock.generation();
  struct stat info;
  // If stat fails, the file fields keep their defaults (size −1), so the stamp differs from that
  // of any existing file.
  if (::stat(token_path(serial).c_str(), &info) == 0) {
    st.device = info.st_dev;
    st.inode = info.st_ino;
    st.size = info.st_size;
    st.modified = info.st_mtim;
  }
  return st;
}

uint64_t Store::Lock::generation() const {
  uint8_t b[8] = {};
  if (fd_ < 0) return 0;
  ssize_t r;
  do {
    r = ::pread(fd_, b, sizeof b, 0);
  } while (r < 0 && errno == EINTR);
  // A short read, as from a lock file just created and still empty, counts as generation 0.
  if (r != static_cast<ssize_t>(sizeof b)) return 0;
  uint64_t g = 0;
  // The 8 bytes are read big-endian. For example, 00 00 00 00 00 00 01 02 gives 258.
  for (uint8_t byte : b) g = (g << 8) | byte;
  return g;
}

bool Store::Lock::set_generation(uint64_t generation) const {
  uint8_t b[8];
  for (int i = 7; i >= 0; --i) {
    b[i] = static_cast<uint8_t>(generation);
    generation >>= 8;
  }
  if (fd_ < 0) return false;
  ssize_t w;
  do {
    // pwrite at offset 0 rewrites the same 8 bytes without moving the file offset.
    w = ::pwrite(fd_, b, sizeof b, 0);
  } while (w < 0 && errno == EINTR);
  return w == static_cast<ssize_t>(sizeof b);
}

Store::Lock::Lock(const Store& store, const std::string& serial) {
  const std::string path = store.dir() + "/" + file_stem(serial) + kLockSuffix;
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  // LOCK_EX blocks until every other holder closes its descriptor, and EINTR retries the wait.
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
}

Store::Lock::~Lock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the flock
}

}  // namespace softtoken
