// Applications, files, containers and certificates end to end: the shared library on the real
// Linux layer against the software token (each suite under `softtoken run` with a fresh store,
// VEL_TEST_TOKENS naming its token; tokens as shipped: application "VelApp", PINs "12345678",
// device key "1234567812345678", anyone may create files).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "skf.h"
#include "token_env.h"

namespace {

using Names = std::vector<std::string>;
using Bytes = std::vector<BYTE>;
char kVelApp[] = "VelApp";
char kPin[] = "12345678";
std::string g_self;

std::string Token() {
  const Names serials = token_env::Serials();
  // The first serial in the suite's token list, or an empty string when there is none.
  return serials.empty() ? std::string() : serials[0];
}

Names SplitList(const char* list, ULONG size) {
  Names names;
  // Walks NUL-ended names until an empty name or until size. For "AB\0C\0\0" with size 6 this
  // gives "AB" and "C".
  for (ULONG pos = 0; pos < size && list[pos] != '\0';) {
    names.emplace_back(list + pos);
    pos += static_cast<ULONG>(names.back().size()) + 1;
  }
  return names;
}

// A name list through the size query and then the call itself.
template <typename Enum>
Names ListOf(Enum enumerate) {
  // Asks for the size with no buffer first, then enumerates into size + 1 bytes filled with 0x7F.
  // The extra byte must keep its 0x7F, which proves the call stayed within the size it reported.
  // The names are sorted so tests compare sets, not token order.
  ULONG size = 0;
  EXPECT_EQ(enumerate(nullptr, &size), SAR_OK);
  std::vector<char> list(size + 1, '\x7F');
  EXPECT_EQ(enumerate(list.data(), &size), SAR_OK);
  EXPECT_EQ(list[size], '\x7F') << "nothing written past the size";
  Names names = SplitList(list.data(), size);
  std::sort(names.begin(), names.end());
  return names;
}

Names Containers(HAPPLICATION app) {
  return ListOf([app](char* list, ULONG* size) { return SKF_EnumContainer(app, list, size); });
}
Names Files(HAPPLICATION app) {
  return ListOf([app](char* list, ULONG* size) { return SKF_EnumFiles(app, list, size); });
}
Names Applications(DEVHANDLE device) {
  return ListOf([device](char* list, ULONG* size) { return SKF_EnumApplication(device, list, size); });
}

DEVHANDLE Connect() {
  DEVHANDLE device = nullptr;
  EXPECT_EQ(SKF_ConnectDev(const_cast<char*>(Token().c_str()), &device), SAR_OK);
  return device;
}

HAPPLICATION Open(DEVHANDLE device, char* name = kVelApp) {
  HAPPLICATION app = nullptr;
  EXPECT_EQ(SKF_OpenApplication(device, name, &app), SAR_OK) << name;
  return app;
}

// Device authentication: the token's challenge under the device key, SM4-ECB (OpenSSL).
ULONG Authenticate(DEVHANDLE device) {
  BYTE block[16] = {};
  if (SKF_GenRandom(device, block, 8) != SAR_OK) return SAR_FAIL;
  BYTE out[32];
  int n = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, reinterpret_cast<const BYTE*>("1234567812345678"), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out, &n, block, 16);
  EVP_CIPHER_CTX_free(ctx);
  return SKF_DevAuth(device, out, 16);
}

std::string Run(const std::string& command) {
  std::string out;
  // Collects everything the command writes to stdout. If the command cannot be started, the result
  // is empty.
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// Dumps the token store through the software token's own program. The path is single-quoted so
// that spaces in it survive the shell.
std::string Show() { return Run(std::string("'") + std::getenv("SOFTTOKEN_BIN") + "' show"); }

// A self-signed X.509 certificate in DER, made by the openssl command line.
Bytes MakeCertificate(const std::string& subject) {
  // Makes a P-256 key and a self-signed DER certificate in a private temporary directory, then
  // removes the directory. If the command fails the result is empty, which the callers catch
  // through their size check.
  char dir[] = "/tmp/vel-cert-XXXXXX";
  if (mkdtemp(dir) == nullptr) return {};
  const std::string der = std::string(dir) + "/cert.der";
  const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                              "-subj '/CN=" + subject + "' -keyout " + dir + "/key.pem -outform DER -out " + der +
                              " 2>/dev/null";
  Bytes cert;
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(der, std::ios::binary);
    cert.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::system((std::string("rm -rf ") + dir).c_str());
  return cert;
}

Bytes ExportCertificate(HCONTAINER container, BOOL sign) {
  ULONG size = 0;
  // Queries the length first, then fetches the certificate and trims to the length the second call
  // reports.
  EXPECT_EQ(SKF_ExportCertificate(container, sign, nullptr, &size), SAR_OK);
  Bytes cert(size);
  EXPECT_EQ(SKF_ExportCertificate(container, sign, cert.data(), &size), SAR_OK);
  cert.resize(size);
  return cert;
}

TEST(Objects, ApplicationLife) {
  DEVHANDLE device = Connect();
  char name[] = "Second App";
  char admin[] = "admin-pin", user[] = "user-pin";
  HAPPLICATION app = nullptr;
  // Without device authentication the create fails with 0x6982 and leaves the handle null.
  EXPECT_EQ(SKF_CreateApplication(device, name, admin, 8, user, 6, SECURE_USER_ACCOUNT, &app), 0x6982u)
      << "the token wants device authentication";
  EXPECT_EQ(app, nullptr);
  ASSERT_EQ(Authenticate(device), SAR_OK);
  ASSERT_EQ(SKF_CreateApplication(device, name, admin, 8, user, 6, SECURE_USER_ACCOUNT, &app), SAR_OK);
  // Creating the same name again gives 0x6A89, so names are unique within the device.
  EXPECT_EQ(SKF_CreateApplication(device, name, admin, 8, user, 6, SECURE_USER_ACCOUNT, &app), 0x6A89u);
  EXPECT_EQ(Applications(device), (Names{"Second App", "VelApp"}));
  ULONG max_tries = 0, left = 0;
  BOOL is_default = 0;
  ASSERT_EQ(SKF_GetPINInfo(app, USER_TYPE, &max_tries, &left, &is_default), SAR_OK);
  // The limit comes from the user-PIN retry count given at creation, 6, not from the shipped 10.
  EXPECT_EQ(max_tries, 6u);
  ULONG retries = 0;
  EXPECT_EQ(SKF_VerifyPIN(app, USER_TYPE, user, &retries), SAR_OK);
  // Only the user may create files here.
  char file[] = "by-user";
  // The application was created with user-only create rights, and the user PIN was just verified,
  // so this create succeeds.
  EXPECT_EQ(SKF_CreateFile(app, file, 10, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT), SAR_OK);
  HAPPLICATION fresh = Open(device, name);
  EXPECT_EQ(SKF_ClearSecureState(app), SAR_OK);
  // Clearing the security state through app also ends the login as seen through fresh. The create
  // fails on rights with 0x6982, before the duplicate name could matter.
  EXPECT_EQ(SKF_CreateFile(fresh, file, 10, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT), 0x6982u);

  // Deletion: refused without authentication in another session, and it closes both handles.
  DEVHANDLE other = Connect();
  // The other session never authenticated the device, so it cannot delete. The deleting session
  // did authenticate through Authenticate above.
  EXPECT_EQ(SKF_DeleteApplication(other, name), SAR_USER_NOT_LOGGED_IN);
  ASSERT_EQ(SKF_DeleteApplication(device, name), SAR_OK);
  // Deletion ends both handles opened on the application, so closing either one afterwards is
  // refused.
  EXPECT_EQ(SKF_CloseApplication(app), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_CloseApplication(fresh), SAR_INVALIDPARAMERR);
  EXPECT_EQ(Applications(other), (Names{"VelApp"}));
  // Deleting a name that no longer exists gives 0x6A88.
  EXPECT_EQ(SKF_DeleteApplication(device, name), 0x6A88u);
  SKF_DisConnectDev(other);
  SKF_DisConnectDev(device);
}

TEST(Objects, FileWrittenAcrossPiecesAndGuardedByRights) {
  DEVHANDLE device = Connect();
  HAPPLICATION app = Open(device);
  char name[] = "secret.bin";
  ASSERT_EQ(SKF_CreateFile(app, name, 1000, SECURE_USER_ACCOUNT, SECURE_USER_ACCOUNT), SAR_OK);
  // A second create of the same name fails with 0x6A89 even with a different size and different
  // rights.
  EXPECT_EQ(SKF_CreateFile(app, name, 10, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT), 0x6A89u);
  FILEATTRIBUTE info;
  ASSERT_EQ(SKF_GetFileInfo(app, name, &info), SAR_OK);
  EXPECT_STREQ(info.FileName, name);
  EXPECT_EQ(ULONG{info.FileSize}, 1000u);
  EXPECT_EQ(ULONG{info.ReadRights}, ULONG{SECURE_USER_ACCOUNT});

  Bytes data(600);
  // The pattern is i*7+1 truncated to a byte, so every offset in the 600 bytes is distinguishable.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 7 + 1);
  Bytes back(1000, 0xEE);
  ULONG length = static_cast<ULONG>(back.size());
  // Both rights were set to user only, so writing and reading fail with 0x6982 until the PIN is
  // verified.
  EXPECT_EQ(SKF_WriteFile(app, name, 100, data.data(), 600), 0x6982u) << "no PIN verified yet";
  EXPECT_EQ(SKF_ReadFile(app, name, 0, 1000, back.data(), &length), 0x6982u);
  ULONG retries = 0;
  ASSERT_EQ(SKF_VerifyPIN(app, USER_TYPE, kPin, &retries), SAR_OK);
  ASSERT_EQ(SKF_WriteFile(app, name, 100, data.data(), 600), SAR_OK);
  length = static_cast<ULONG>(back.size());
  ASSERT_EQ(SKF_ReadFile(app, name, 0, 1000, back.data(), &length), SAR_OK);
  ASSERT_EQ(length, 1000u);
  // The first 100 bytes were never written and read back as zeros; bytes 100 to 699 hold the data.
  // Bytes 700 to 999 are not checked.
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 100), Bytes(100, 0));
  EXPECT_EQ(Bytes(back.begin() + 100, back.begin() + 700), data);
  // A read past the end gives what there is.
  length = 500;
  // A read of 500 bytes from offset 900 of a 1000-byte file returns the 100 that exist, with
  // SAR_OK.
  ASSERT_EQ(SKF_ReadFile(app, name, 900, 500, back.data(), &length), SAR_OK);
  EXPECT_EQ(length, 100u);
  // A write of 20 bytes at 990 would end at 1010, past the 1000-byte size fixed at creation, so it
  // fails with 0x6B00.
  EXPECT_EQ(SKF_WriteFile(app, name, 990, data.data(), 20), 0x6B00u) << "past the file's end";
  EXPECT_EQ(Files(app), (Names{"secret.bin"}));
  ASSERT_EQ(SKF_DeleteFile(app, name), SAR_OK);
  // After deletion the file's info fails with 0x6A82, and the application's file list is empty.
  EXPECT_EQ(SKF_GetFileInfo(app, name, &info), 0x6A82u);
  EXPECT_EQ(Files(app), Names{});
  SKF_DisConnectDev(device);
}

TEST(Objects, FreeSpaceIsReportedTrulyAndEnforced) {
  DEVHANDLE device = Connect();
  HAPPLICATION app = Open(device);
  DEVINFO info;
  ASSERT_EQ(SKF_GetDevInfo(device, &info), SAR_OK);
  const ULONG free_before = info.FreeSpace;
  char name[] = "big";
  ASSERT_EQ(SKF_CreateFile(app, name, 40000, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT), SAR_OK);
  ASSERT_EQ(SKF_GetDevInfo(device, &info), SAR_OK);
  // Creating a file reserves its full declared size: free space drops by exactly 40000 before
  // anything is written.
  EXPECT_EQ(ULONG{info.FreeSpace}, free_before - 40000);
  char second[] = "too-big";
  // Another 30000 bytes do not fit in what is left, so the create fails with 0x6A84.
  EXPECT_EQ(SKF_CreateFile(app, second, 30000, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT), 0x6A84u);
  EXPECT_NE(Show().find("file big  size 40000  read anyone  write anyone"), std::string::npos) << Show();
  ASSERT_EQ(SKF_DeleteFile(app, name), SAR_OK);
  ASSERT_EQ(SKF_GetDevInfo(device, &info), SAR_OK);
  // Deleting the file returns exactly the 40000 bytes it reserved.
  EXPECT_EQ(ULONG{info.FreeSpace}, free_before);
  SKF_DisConnectDev(device);
}

TEST(Objects, ContainerWithARealCertificate) {
  const Bytes cert = MakeCertificate("Vel Test Signer");
  // A DER certificate from the command line is well over 200 bytes, so a smaller one means the
  // openssl run failed.
  ASSERT_GT(cert.size(), 200u) << "the openssl command line made no certificate";
  DEVHANDLE device = Connect();
  HAPPLICATION app = Open(device);
  const Names before = Containers(app);
  char name[] = "signing container";
  HCONTAINER container = nullptr;
  // Creating a container needs the user PIN, so it is refused until VerifyPIN.
  ASSERT_EQ(SKF_CreateContainer(app, name, &container), SAR_USER_NOT_LOGGED_IN);
  ULONG retries = 0;
  ASSERT_EQ(SKF_VerifyPIN(app, USER_TYPE, kPin, &retries), SAR_OK);
  ASSERT_EQ(SKF_CreateContainer(app, name, &container), SAR_OK);
  ULONG type = 99;
  ASSERT_EQ(SKF_GetContainerType(container, &type), SAR_OK);
  EXPECT_EQ(type, 0u) << "no key pair yet";
  // The same certificate goes in as the signature certificate and as the CA certificate.
  ASSERT_EQ(SKF_ImportCertificate(container, TRUE, const_cast<BYTE*>(cert.data()), static_cast<ULONG>(cert.size())),
            SAR_OK);
  ASSERT_EQ(SKF_ImportCACertificate(container, const_cast<BYTE*>(cert.data()), static_cast<ULONG>(cert.size())),
            SAR_OK);
  EXPECT_EQ(ExportCertificate(container, TRUE), cert);
  ULONG size = 0;
  // No encryption certificate was imported, so exporting one fails with 0x6A88.
  EXPECT_EQ(SKF_ExportCertificate(container, FALSE, nullptr, &size), 0x6A88u) << "no encryption certificate";
  size = 0;
  ASSERT_EQ(SKF_ExportCACertificate(container, nullptr, &size), SAR_OK);
  Bytes ca(size);
  // A buffer declared as 10 bytes gets SAR_BUFFER_TOO_SMALL, and size comes back as the
  // certificate's full length, ready for the next call.
  size = 10;
  EXPECT_EQ(SKF_ExportCACertificate(container, ca.data(), &size), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, cert.size());
  ASSERT_EQ(SKF_ExportCACertificate(container, ca.data(), &size), SAR_OK);
  EXPECT_EQ(ca, cert);
  const std::string shown = Show();
  // The dump shows the container with type 0, no keys, and the signature certificate with its
  // length and subject.
  EXPECT_NE(shown.find("container signing container (id "), std::string::npos) << shown;
  EXPECT_NE(shown.find(", type 0)  signing key none  encryption key none"), std::string::npos) << shown;
  EXPECT_NE(shown.find("signature certificate  " + std::to_string(cert.size()) + " bytes  /CN=Vel Test Signer"),
            std::string::npos)
      << shown;

  // Deleting a name opened twice invalidates both handles; the certificate goes with it.
  HCONTAINER again = nullptr;
  ASSERT_EQ(SKF_OpenContainer(app, name, &again), SAR_OK);
  // Opening the same name again gives a handle of its own, distinct from the first.
  EXPECT_NE(again, container);
  ASSERT_EQ(SKF_DeleteContainer(app, name), SAR_OK);
  // Deleting the container ends both handles, so each one is then refused; the name no longer
  // opens, and the list is back to what it was before.
  EXPECT_EQ(SKF_GetContainerType(container, &type), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_CloseContainer(again), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_OpenContainer(app, name, &again), 0x6A88u);
  EXPECT_EQ(Containers(app), before);
  SKF_DisConnectDev(device);
}

TEST(Objects, ListsAndCertificatesComeBackInPieces) {
  // The token answers in pieces of 16 bytes from now on.
  ASSERT_EQ(token_env::SoftToken("init --force --serial " + Token() + " --list-piece 16 >/dev/null"), 0);
  DEVHANDLE device = Connect();
  HAPPLICATION app = Open(device);
  ULONG retries = 0;
  ASSERT_EQ(SKF_VerifyPIN(app, USER_TYPE, kPin, &retries), SAR_OK);
  Names expected = Containers(app);
  // Each of the 12 names is 19 characters, longer than one 16-byte piece, so the list has to be
  // put together across many pieces.
  for (int i = 0; i < 12; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "container number %02d", i);
    HCONTAINER container = nullptr;
    ASSERT_EQ(SKF_CreateContainer(app, name, &container), SAR_OK);
    ASSERT_EQ(SKF_CloseContainer(container), SAR_OK);
    expected.push_back(name);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Containers(app), expected);
  const Bytes cert = MakeCertificate("Pieces");
  HCONTAINER container = nullptr;
  ASSERT_EQ(SKF_OpenContainer(app, const_cast<char*>("container number 03"), &container), SAR_OK);
  ASSERT_EQ(SKF_ImportCertificate(container, FALSE, const_cast<BYTE*>(cert.data()), static_cast<ULONG>(cert.size())),
            SAR_OK);
  // The certificate is far longer than 16 bytes, so it also comes back byte for byte across
  // pieces.
  EXPECT_EQ(ExportCertificate(container, FALSE), cert);
  EXPECT_EQ(Applications(device), (Names{"VelApp"}));
  SKF_DisConnectDev(device);
}

// One of two processes: creates containers and files under its own prefix and deletes every
// other one again.
int ObjectsWorker(const char* prefix) {
  // Exits 1 to 8 each name the step that failed; 0 means all went through.
  DEVHANDLE device = nullptr;
  if (SKF_ConnectDev(const_cast<char*>(Token().c_str()), &device) != SAR_OK) return 1;
  HAPPLICATION app = nullptr;
  if (SKF_OpenApplication(device, kVelApp, &app) != SAR_OK) return 2;
  ULONG retries = 0;
  if (SKF_VerifyPIN(app, USER_TYPE, kPin, &retries) != SAR_OK) return 3;
  // Each name is made both as a container and as a 64-byte file filled with the byte i. Names with
  // even i are deleted again, so prefix1, 3, 5, 7 and 9 remain.
  for (int i = 0; i < 10; ++i) {
    const std::string name = std::string(prefix) + std::to_string(i);
    HCONTAINER container = nullptr;
    if (SKF_CreateContainer(app, const_cast<char*>(name.c_str()), &container) != SAR_OK) return 4;
    if (SKF_CreateFile(app, const_cast<char*>(name.c_str()), 64, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT) != SAR_OK)
      return 5;
    BYTE data[64];
    std::memset(data, i, sizeof data);
    if (SKF_WriteFile(app, const_cast<char*>(name.c_str()), 0, data, sizeof data) != SAR_OK) return 6;
    if (i % 2 == 0) {
      if (SKF_DeleteContainer(app, const_cast<char*>(name.c_str())) != SAR_OK) return 7;
      if (SKF_DeleteFile(app, const_cast<char*>(name.c_str())) != SAR_OK) return 8;
    }
  }
  SKF_DisConnectDev(device);
  return 0;
}

TEST(TwoProcesses, CreatingAndDeletingAtOnceLeavesAConsistentStore) {
  // What the token holds already (a provisioned container, say) stays as it is.
  DEVHANDLE device = Connect();
  HAPPLICATION app = Open(device);
  const Names containers_before = Containers(app), files_before = Files(app);
  pid_t children[2];
  const char* prefixes[2] = {"alpha-", "beta-"};
  for (int i = 0; i < 2; ++i) {
    children[i] = fork();
    if (children[i] == 0) {
      // Each child is this program run with --objects-worker and its own prefix, so the two
      // processes work on the token at the same time.
      execl(g_self.c_str(), g_self.c_str(), "--objects-worker", prefixes[i], static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "worker status " << status;
  }
  Names made;
  // Rebuilds the names the workers kept: odd i only, for both prefixes, ten names in all.
  for (const char* prefix : prefixes)
    for (int i = 1; i < 10; i += 2) made.push_back(std::string(prefix) + std::to_string(i));
  const auto with = [&made](Names names) {
    names.insert(names.end(), made.begin(), made.end());
    std::sort(names.begin(), names.end());
    return names;
  };
  const Names expected_containers = with(containers_before), expected_files = with(files_before);
  EXPECT_EQ(Containers(app), expected_containers);
  EXPECT_EQ(Files(app), expected_files);
  for (const std::string& name : made) {
    BYTE data[64];
    ULONG length = sizeof data;
    ASSERT_EQ(SKF_ReadFile(app, const_cast<char*>(name.c_str()), 0, 64, data, &length), SAR_OK);
    // Each kept file was filled with its index, and i is below 10, so the name's last digit gives
    // the expected byte. For "beta-7" that is 7.
    EXPECT_EQ(data[63], name.back() - '0') << name;
  }
  // The store as another program reads it agrees.
  const std::string shown = Show();
  Names shown_containers, shown_files;
  std::istringstream lines(shown);
  // "    container NAME (id ..." and "    file NAME  size ...".
  const auto name_between = [](const std::string& line, const std::string& head, const std::string& tail,
                               Names* out) {
    const std::size_t end = line.find(tail);
    if (line.rfind(head, 0) == 0 && end != std::string::npos) out->push_back(line.substr(head.size(), end - head.size()));
  };
  for (std::string line; std::getline(lines, line);) {
    name_between(line, "    container ", " (id ", &shown_containers);
    name_between(line, "    file ", "  size ", &shown_files);
  }
  std::sort(shown_containers.begin(), shown_containers.end());
  std::sort(shown_files.begin(), shown_files.end());
  EXPECT_EQ(shown_containers, expected_containers) << shown;
  EXPECT_EQ(shown_files, expected_files) << shown;
  SKF_DisConnectDev(device);
}

}  // namespace

int main(int argc, char** argv) {
  char resolved[4096];
  const ssize_t n = readlink("/proc/self/exe", resolved, sizeof(resolved) - 1);
  // readlink does not NUL-terminate, so only n bytes are taken. If it fails, "/proc/self/exe"
  // still names this program in a forked child.
  g_self = n > 0 ? std::string(resolved, static_cast<std::size_t>(n)) : "/proc/self/exe";
  // The worker mode is checked before gtest starts, so a worker runs no tests.
  if (argc == 3 && std::strcmp(argv[1], "--objects-worker") == 0) return ObjectsWorker(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
