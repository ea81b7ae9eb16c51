// The token service and its store: state kept in memory between commands, nothing written or
// re-read for commands that change nothing, changes of another process (another service on the
// same store) seen at once, the powered part kept across such reloads and lost at power-off, and
// a failed save answered as a failure with the state rolled back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sm_crypto.h"
#include "store.h"
#include "temp_dir.h"
#include "token_service.h"

namespace softtoken {
namespace {

uint16_t sw_of(const Bytes& answer) {
  return static_cast<uint16_t>(answer[answer.size() - 2] << 8 | answer[answer.size() - 1]);
}

Bytes data_of(const Bytes& answer) { return Bytes(answer.begin(), answer.end() - 2); }

// `head` followed by `tail`.
Bytes joined(Bytes head, const Bytes& tail) {
  head.reserve(head.size() + tail.size());
  for (uint8_t b : tail) head.push_back(b);
  return head;
}

const Bytes kGenRandom8 = {0x80, 0x50, 0, 0, 0, 0, 8};
const Bytes kGetDevInfo = {0x80, 0x04, 0, 0, 0, 0, 0};

Bytes set_label(const std::string& label) {
  return joined({0x80, 0x02, 0, 0, 0, 0, static_cast<uint8_t>(label.size())}, Bytes(label.begin(), label.end()));
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TokenState s;
    s.info.serial = kSerial;
    ASSERT_EQ(store_.save(s), "");
  }
  Bytes run(const TokenService& service, const Bytes& cmd) { return service.execute(kSerial, cmd.data(), cmd.size()); }
  std::string label_seen_by(const TokenService& service) {
    const Bytes record = data_of(run(service, kGetDevInfo));
    return std::string(reinterpret_cast<const char*>(&record[132]), strnlen(reinterpret_cast<const char*>(&record[132]), 32));
  }
  struct stat file_stat() {
    struct stat st;
    EXPECT_EQ(::stat(store_.token_path(kSerial).c_str(), &st), 0);
    return st;
  }
  // DevAuth data for the token's last challenge under the default device key.
  Bytes dev_auth(const Bytes& challenge) {
    Bytes block(16, 0);
    std::copy(challenge.begin(), challenge.end(), block.begin());
    const Bytes key(reinterpret_cast<const uint8_t*>("1234567812345678"),
                    reinterpret_cast<const uint8_t*>("1234567812345678") + 16);
    return joined({0x80, 0x10, 0, 0, 0, 0, 16}, sm4_ecb(key, block, true));
  }
  Bytes change_dev_auth_key() {
    Bytes cmd = {0x84, 0x12, 0, 0, 0, 0, 16};
    for (int i = 0; i < 16; ++i) cmd.push_back(static_cast<uint8_t>('a' + i));
    return cmd;
  }

  static constexpr const char* kSerial = "SVC-1";
  TempDir dir_;
  Store store_{dir_.path()};
};

TEST_F(ServiceTest, ReadsNeitherWriteNorRereadTheStore) {
  TokenService service(store_, Trace());
  ASSERT_EQ(label_seen_by(service), "SoftToken");
  const struct stat before = file_stat();
  // Damage the file in place, same size, same time: a service that re-read it would fail.
  {
    std::fstream f(store_.token_path(kSerial), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0);
    f << "XXXXXXXX";
  }
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, store_.token_path(kSerial).c_str(), times, 0), 0);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(sw_of(run(service, kGenRandom8)), 0x9000);
  EXPECT_EQ(label_seen_by(service), "SoftToken");
  const struct stat after = file_stat();
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  // A change writes, whatever the damaged file held.
  ASSERT_EQ(sw_of(run(service, set_label("Changed"))), 0x9000);
  EXPECT_NE(file_stat().st_ino, before.st_ino);
  TokenService fresh(store_, Trace());
  EXPECT_EQ(label_seen_by(fresh), "Changed");
}

TEST_F(ServiceTest, SecondProcessChangesAreSeenAndThePoweredStateSurvivesTheReload) {
  TokenService first(store_, Trace()), second(store_, Trace());
  ASSERT_EQ(label_seen_by(second), "SoftToken");
  const Bytes challenge = data_of(run(second, kGenRandom8));
  ASSERT_EQ(sw_of(run(first, set_label("ByFirst"))), 0x9000);
  // The second token reloads the stored part and still holds its challenge.
  ASSERT_EQ(sw_of(run(second, dev_auth(challenge))), 0x9000);
  ASSERT_EQ(sw_of(run(first, set_label("Again"))), 0x9000);
  EXPECT_EQ(label_seen_by(second), "Again");
  EXPECT_EQ(sw_of(run(second, change_dev_auth_key())), 0x9000) << "still authenticated after a reload";
  EXPECT_EQ(sw_of(run(first, change_dev_auth_key())), 0x6982) << "authentication is not shared";
  // Power-off drops the authentication, not the stored state.
  second.power_off(kSerial);
  EXPECT_EQ(sw_of(run(second, change_dev_auth_key())), 0x6982);
  EXPECT_EQ(label_seen_by(second), "Again");
  auto stored = store_.load(kSerial, nullptr);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->generation, 3u) << "two labels and one key change";
}

TEST_F(ServiceTest, AFailedSaveAnswersAFailureAndRollsBack) {
  TokenService service(store_, Trace());
  const Bytes challenge = data_of(run(service, kGenRandom8));
  ASSERT_EQ(sw_of(run(service, dev_auth(challenge))), 0x9000);
  // The temporary file's name is taken by a directory: the save cannot happen.
  const std::string blocker = store_.token_path(kSerial) + ".tmp." + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(blocker.c_str(), 0700), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(service, set_label("Lost")), (Bytes{0x6F, 0x00}));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(label_seen_by(service), "SoftToken");
  EXPECT_EQ(sw_of(run(service, change_dev_auth_key())), 0x6982) << "a failed save drops the authentication";
  ASSERT_EQ(::rmdir(blocker.c_str()), 0);
  EXPECT_EQ(sw_of(run(service, set_label("Kept"))), 0x9000);
  EXPECT_EQ(label_seen_by(TokenService(store_, Trace())), "Kept");
}

TEST_F(ServiceTest, AnAnswerNoFrameCarriesIsRefused) {
  TokenState s;
  s.info.serial = kSerial;
  s.info.total_space = 1u << 20;
  AppRecord app;
  app.name = "A";
  app.files.push_back(FileRecord{"f", kRightAnyone, kRightAnyone, Bytes(kFileSizeMax, 0x5A)});
  s.security.apps.push_back(app);
  ASSERT_EQ(store_.save(s), "");
  TokenService service(store_, Trace());
  const auto read = [&](uint16_t length) {
    const Bytes data = {0x00, 0x01, 0x00, 0x00, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                        0x00, 0x01, 'f'};
    return run(service, joined(joined({0x80, 0x38, 0, 0, 0, 0, 9}, data),
                               {0x00, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)}));
  };
  const Bytes most = read(0xFFFD);
  EXPECT_EQ(sw_of(most), 0x9000);
  EXPECT_EQ(most.size(), 0xFFFFu);
  EXPECT_EQ(read(0xFFFF), (Bytes{0x67, 0x00})) << "65535 bytes and the status word exceed a frame";
}

TEST_F(ServiceTest, ATokenFileReplacedOutsideIsReloaded) {
  TokenService service(store_, Trace());
  ASSERT_EQ(label_seen_by(service), "SoftToken");
  TokenState other;
  other.info.serial = kSerial;
  other.info.label = "Replaced";
  ASSERT_EQ(store_.save(other), "");
  EXPECT_EQ(label_seen_by(service), "Replaced");
  ASSERT_EQ(::unlink(store_.token_path(kSerial).c_str()), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(service, kGetDevInfo), (Bytes{0x6F, 0x00}));
  testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace softtoken
