// Objects: applications, containers, files and certificates.
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <iostream>
#include <memory>

#include "commands.h"
#include "login.h"
#include "text_output.h"
#include "tool_error.h"

namespace skftool {

namespace {

// Maps each command-line access-right word to an SKF rights value. ParseAccessRight searches it by
// name and AccessRightName by value, so both directions share one table and the first matching
// entry wins.
struct AccessRight {
  const char* name;
  ULONG value;
};
const AccessRight kAccessRights[] = {{"never", SECURE_NEVER_ACCOUNT},
                                     {"admin", SECURE_ADM_ACCOUNT},
                                     {"user", SECURE_USER_ACCOUNT},
                                     {"user-or-admin", SECURE_ADM_ACCOUNT | SECURE_USER_ACCOUNT},
                                     {"anyone", SECURE_ANYONE_ACCOUNT}};

// The match is exact and case-sensitive. Any other word, an empty one included, throws a
// UsageError listing the five accepted words.
ULONG ParseAccessRight(const std::string& text) {
  for (const AccessRight& right : kAccessRights) {
    if (text == right.name) return right.value;
  }
  throw UsageError("access right " + text + ": use never, admin, user, user-or-admin or anyone");
}

std::string AccessRightName(ULONG value) {
  for (const AccessRight& right : kAccessRights) {
    if (right.value == value) return right.name;
  }
  // A value that matches no entry, such as a rights combination the table lacks, is printed as hex
  // with at least two zero-padded digits. The 16-byte buffer holds the prefix and every digit of a
  // 32-bit unsigned value.
  char text[16];
  std::snprintf(text, sizeof(text), "0x%02X", static_cast<unsigned>(value));
  return text;
}

void PrintNames(const std::vector<std::string>& names) {
  for (const std::string& name : names) std::cout << name << "\n";
}

// Options of commands that may need the user PIN (verified only when a source is given) or the
// device key.
struct LoginOptions {
  SecretSource pin;
  SecretSource key;
  // The what labels name each secret in text built from the source, such as the length error in
  // ReadDeviceKey.
  LoginOptions() {
    pin.what = "user PIN";
    key.what = "device key";
  }
  // Device authentication runs before PIN verification. Each step is skipped when no source for
  // that secret was given, so a command run without either option sends no credentials to the
  // token.
  void LogIn(Session& session) {
    if (Given(key)) AuthenticateDevice(session, key);
    if (Given(pin)) VerifyPin(session, USER_TYPE, pin);
  }
};

// --- applications --------------------------------------------------------------------------------

std::vector<std::string> ApplicationNames(Session& session) {
  SkfModule& module = session.Module();
  DEVHANDLE device = session.Device();
  // The module and device are read from the session before the callback is built. ReadNameList
  // gets the enumeration as a callback over a buffer and its size, and the string names the call.
  return ReadNameList("SKF_EnumApplication", [&](char* list, ULONG* size) {
    return SKF_CALL(module, SKF_EnumApplication, device, list, size);
  });
}

struct AppCreateOptions {
  std::string name;
  SecretSource admin_pin;
  SecretSource user_pin;
  SecretSource key;
  // Both retry counts default to 10, and capture_default_str shows that default in the help.
  ULONG admin_retries = 10;
  ULONG user_retries = 10;
  std::string create_rights = "anyone";
};

int AppCreate(Session& session, AppCreateOptions& options) {
  // The rights word is parsed first, so a misspelt word fails before the device is authenticated
  // or any PIN is read.
  const ULONG rights = ParseAccessRight(options.create_rights);
  if (Given(options.key)) AuthenticateDevice(session, options.key);
  Secret admin_pin = ReadSecret(options.admin_pin, true);
  Secret user_pin = ReadSecret(options.user_pin, true);
  std::string name = options.name;
  HAPPLICATION app = nullptr;
  // The two PINs and retry counts go to the token together with the file-creation rights parsed
  // above.
  SKF_CHECK(session.Module(), SKF_CreateApplication, session.Device(), &name[0], admin_pin.c_str(),
            options.admin_retries, user_pin.c_str(), options.user_retries, rights, &app);
  // The new application's handle is not used, so it is closed at once. The close result is not
  // checked, so a failing close does not fail the command.
  SKF_CALL(session.Module(), SKF_CloseApplication, app);
  std::cout << "application " << options.name << " created\n";
  return kExitOk;
}

int AppDelete(Session& session, const std::string& name, SecretSource& key) {
  // Here device authentication is unconditional, unlike in AppCreate, where it runs only when a
  // key source was given.
  AuthenticateDevice(session, key);
  // The local copy gives the SKF call a mutable char pointer, which the const reference cannot
  // provide. The same pattern recurs below for container and file names.
  std::string copy = name;
  SKF_CHECK(session.Module(), SKF_DeleteApplication, session.Device(), &copy[0]);
  std::cout << "application " << name << " deleted\n";
  return kExitOk;
}

// --- containers ----------------------------------------------------------------------------------

std::vector<std::string> ContainerNames(Session& session) {
  SkfModule& module = session.Module();
  HAPPLICATION app = session.Application();
  return ReadNameList("SKF_EnumContainer", [&](char* list, ULONG* size) {
    return SKF_CALL(module, SKF_EnumContainer, app, list, size);
  });
}

int ContainerCreate(Session& session, const std::string& name, LoginOptions& login) {
  // The user PIN and device key are checked first, each only if given, and then the container is
  // created in the session's application.
  login.LogIn(session);
  std::string copy = name;
  HCONTAINER container = nullptr;
  SKF_CHECK(session.Module(), SKF_CreateContainer, session.Application(), &copy[0], &container);
  // Only the creation matters, so the returned container handle is closed straight away without
  // checking the result.
  SKF_CALL(session.Module(), SKF_CloseContainer, container);
  std::cout << "container " << name << " created\n";
  return kExitOk;
}

int ContainerDelete(Session& session, const std::string& name, LoginOptions& login) {
  login.LogIn(session);
  std::string copy = name;
  SKF_CHECK(session.Module(), SKF_DeleteContainer, session.Application(), &copy[0]);
  std::cout << "container " << name << " deleted\n";
  return kExitOk;
}

// Maps the code from SKF_GetContainerType to a word. ContainerInfo prints the word next to the raw
// number, so an unlisted code still shows its value.
const char* ContainerTypeName(ULONG type) {
  switch (type) {
    case 0:
      return "empty";
    case 1:
      return "RSA";
    case 2:
      return "SM2";
    default:
      return "unknown";
  }
}

// The size of a public key or certificate of the container, or 0 when the token has none.
ULONG PublicKeySize(Session& session, HCONTAINER container, BOOL sign) {
  // A null buffer asks only for the size. Any non-OK result is folded into 0, so a missing key and
  // a failed call look the same to the caller.
  ULONG size = 0;
  return SKF_CALL(session.Module(), SKF_ExportPublicKey, container, sign, nullptr, &size) == SAR_OK ? size : 0;
}

ULONG CertificateSize(Session& session, HCONTAINER container, int kind) {
  ULONG size = 0;
  SkfModule& module = session.Module();
  // Kind 2 goes to the CA certificate call. Kinds 0 and 1 are passed through to
  // SKF_ExportCertificate as its certificate selector, with the same numbering as CertKind.
  const ULONG result = kind == 2 ? SKF_CALL(module, SKF_ExportCACertificate, container, nullptr, &size)
                                 : SKF_CALL(module, SKF_ExportCertificate, container, kind, nullptr, &size);
  return result == SAR_OK ? size : 0;
}

int ContainerInfo(Session& session, const std::string& name) {
  HCONTAINER container = session.Container(name);
  ULONG type = 0;
  SKF_CHECK(session.Module(), SKF_GetContainerType, container, &type);
  std::cout << "container:           " << name << "\n";
  std::cout << "type:                " << ContainerTypeName(type) << " (" << type << ")\n";
  // Keys are looked up only for a non-empty container (type not 0). The three certificate lines
  // are always printed, each as none when its size query fails or returns 0.
  if (type != 0) {
    const ULONG sign_key = PublicKeySize(session, container, TRUE);
    const ULONG enc_key = PublicKeySize(session, container, FALSE);
    std::cout << "signing key:         " << (sign_key ? "present" : "none") << "\n";
    std::cout << "encryption key:      " << (enc_key ? "present" : "none") << "\n";
  }
  // The labels are indexed by kind: 0 is the encryption certificate, 1 the signing certificate and
  // 2 the CA certificate.
  const char* labels[] = {"encryption cert:     ", "signing cert:        ", "CA cert:             "};
  for (int kind = 0; kind < 3; ++kind) {
    const ULONG size = CertificateSize(session, container, kind);
    std::cout << labels[kind] << (size ? std::to_string(size) + " bytes" : std::string("none")) << "\n";
  }
  return kExitOk;
}

// --- files ---------------------------------------------------------------------------------------

std::vector<std::string> FileNames(Session& session) {
  SkfModule& module = session.Module();
  HAPPLICATION app = session.Application();
  return ReadNameList("SKF_EnumFiles", [&](char* list, ULONG* size) {
    return SKF_CALL(module, SKF_EnumFiles, app, list, size);
  });
}

FILEATTRIBUTE FileInfoOf(Session& session, const std::string& name) {
  // The struct is zeroed first, so any field the call leaves unfilled reads as 0.
  FILEATTRIBUTE info;
  std::memset(&info, 0, sizeof(info));
  std::string copy = name;
  SKF_CHECK(session.Module(), SKF_GetFileInfo, session.Application(), &copy[0], &info);
  return info;
}

int FileInfo(Session& session, const std::string& name, LoginOptions& login) {
  login.LogIn(session);
  // Login runs before the lookup because the file's rights may require the PIN.
  const FILEATTRIBUTE info = FileInfoOf(session, name);
  const ULONG size = info.FileSize, read = info.ReadRights, write = info.WriteRights;
  std::cout << "file:                " << name << "\n";
  std::cout << "size:                " << size << "\n";
  std::cout << "read rights:         " << AccessRightName(read) << "\n";
  std::cout << "write rights:        " << AccessRightName(write) << "\n";
  return kExitOk;
}

// One command reads or writes at most 65535 bytes. The checks run before any buffer is allocated
// or any data is sent.
constexpr ULONG kMaxFileSize = 65535;

struct FileReadOptions {
  std::string name;
  std::string out;
  ULONG offset = 0;
  ULONG size = 0;  // 0: to the end of the file
  bool hex = false;
  LoginOptions login;
};

int FileRead(Session& session, FileReadOptions& options) {
  options.login.LogIn(session);
  ULONG size = options.size;
  // With no --size, the rest of the file from the offset is read. A 100-byte file at --offset 30
  // gives 70 bytes. An offset at or past the end gives 0, in which case SKF_ReadFile is not called
  // and the data is empty.
  if (size == 0) {
    const ULONG file_size = FILEATTRIBUTE(FileInfoOf(session, options.name)).FileSize;
    size = file_size > options.offset ? file_size - options.offset : 0;
  }
  if (size > kMaxFileSize) throw UsageError("file read: at most 65535 bytes");
  Bytes data(size);
  // Length starts at the buffer size and comes back as the count the token returned. The resize
  // keeps the smaller of the two, so a short read drops the unused tail and the buffer never
  // grows.
  ULONG length = size;
  std::string name = options.name;
  if (size > 0) {
    SKF_CHECK(session.Module(), SKF_ReadFile, session.Application(), &name[0], options.offset, size, data.data(),
              &length);
  }
  data.resize(length < size ? length : size);
  // --out takes precedence over --hex. Without either, the raw bytes go to standard output
  // unchanged, with no newline.
  if (!options.out.empty()) {
    WriteFileBytes(options.out, data);
  } else if (options.hex) {
    std::cout << ToHex(data) << "\n";
  } else {
    std::cout.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  return kExitOk;
}

struct FileWriteOptions {
  std::string name;
  std::string in;
  ULONG offset = 0;
  bool create = false;
  ULONG create_size = 0;
  std::string read_rights = "anyone";
  std::string write_rights = "user";
  LoginOptions login;
};

int FileWrite(Session& session, FileWriteOptions& options) {
  // The input file, its size limit and both rights words are checked before any login. Both rights
  // words are parsed even without --create, though only SKF_CreateFile uses them.
  const Bytes data = ReadFileBytes(options.in);
  if (data.size() > kMaxFileSize) throw UsageError("file write: at most 65535 bytes");
  const ULONG read_rights = ParseAccessRight(options.read_rights);
  const ULONG write_rights = ParseAccessRight(options.write_rights);
  options.login.LogIn(session);
  std::string name = options.name;
  if (options.create) {
    // With --create, the file must hold the offset plus the data. For example, --offset 10 with 20
    // bytes needs 30: the default --size 0 takes 30 as the size, and --size 25 is rejected.
    const ULONG needed = options.offset + static_cast<ULONG>(data.size());
    const ULONG size = options.create_size != 0 ? options.create_size : needed;
    if (size < needed) throw UsageError("file write: --size is smaller than the data");
    SKF_CHECK(session.Module(), SKF_CreateFile, session.Application(), &name[0], size, read_rights, write_rights);
  }
  // An empty input skips SKF_WriteFile but still creates the file when asked, and reports 0 bytes
  // written.
  if (!data.empty()) {
    // Data is const, so the copy gives the call a non-const buffer.
    Bytes copy = data;
    SKF_CHECK(session.Module(), SKF_WriteFile, session.Application(), &name[0], options.offset, copy.data(),
              static_cast<ULONG>(copy.size()));
  }
  std::cout << data.size() << " bytes written to " << options.name << "\n";
  return kExitOk;
}

int FileDelete(Session& session, const std::string& name, LoginOptions& login) {
  login.LogIn(session);
  std::string copy = name;
  SKF_CHECK(session.Module(), SKF_DeleteFile, session.Application(), &copy[0]);
  std::cout << "file " << name << " deleted\n";
  return kExitOk;
}

// --- certificates --------------------------------------------------------------------------------

enum CertKind { kEncryptionCert = 0, kSigningCert = 1, kCaCert = 2 };

struct CertOptions {
  std::string container;
  bool sign = false;
  bool enc = false;
  bool ca = false;
  std::string path;
  bool der = false;
  LoginOptions login;
  // The bools add up as 0 or 1, so two or more flags throw. With no flag the signing certificate
  // is chosen, and --enc alone gives kEncryptionCert (0).
  int Kind() const {
    if (sign + enc + ca > 1) throw UsageError("cert: choose one of --sign, --enc and --ca");
    return ca ? kCaCert : enc ? kEncryptionCert : kSigningCert;
  }
};

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// A certificate in PEM or DER, checked by parsing it.
X509Ptr ParseCertificate(const Bytes& data, const std::string& origin) {
  // DER is tried first on the raw bytes. Only if that fails are the same bytes read as PEM through
  // a memory BIO. The origin appears only in the error message.
  const unsigned char* p = data.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(data.size())), X509_free);
  if (cert == nullptr) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())), BIO_free);
    cert.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  }
  if (cert == nullptr) throw ToolError(origin + " holds no X.509 certificate (PEM or DER)");
  return cert;
}

std::string Subject(const X509* cert) {
  // The subject is printed as one line into a memory BIO. The string is built from the pointer and
  // length that BIO_get_mem_data reports, before the BIO is freed at scope end.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert), 0, XN_FLAG_ONELINE);
  char* text = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &text);
  return std::string(text, static_cast<std::size_t>(length));
}

int CertImport(Session& session, CertOptions& options) {
  const int kind = options.Kind();
  // The file is parsed and re-encoded before login, so a bad file fails before any PIN or key is
  // used. Whether the file was PEM or DER, the token receives DER.
  X509Ptr cert = ParseCertificate(ReadFileBytes(options.path), options.path);
  unsigned char* der = nullptr;
  // With a null output pointer, i2d_X509 allocates the buffer itself. That buffer is copied into
  // data and then released with OPENSSL_free.
  const int length = i2d_X509(cert.get(), &der);
  if (length <= 0) throw ToolError("cannot encode the certificate");
  Bytes data(der, der + length);
  OPENSSL_free(der);
  options.login.LogIn(session);
  HCONTAINER container = session.Container(options.container);
  SkfModule& module = session.Module();
  if (kind == kCaCert) {
    SKF_CHECK(module, SKF_ImportCACertificate, container, data.data(), static_cast<ULONG>(data.size()));
  } else {
    SKF_CHECK(module, SKF_ImportCertificate, container, kind, data.data(), static_cast<ULONG>(data.size()));
  }
  // The subject comes from the parsed certificate, not from anything read back from the token.
  std::cout << "imported " << Subject(cert.get()) << "\n";
  return kExitOk;
}

int CertExport(Session& session, CertOptions& options) {
  const int kind = options.Kind();
  options.login.LogIn(session);
  HCONTAINER container = session.Container(options.container);
  SkfModule& module = session.Module();
  // Both export calls follow one two-step pattern: a null buffer asks for the size, then a buffer
  // of that size is filled. The function string names the call in CheckResult errors.
  auto call = [&](BYTE* buffer, ULONG* size) {
    return kind == kCaCert ? SKF_CALL(module, SKF_ExportCACertificate, container, buffer, size)
                           : SKF_CALL(module, SKF_ExportCertificate, container, kind, buffer, size);
  };
  const char* function = kind == kCaCert ? "SKF_ExportCACertificate" : "SKF_ExportCertificate";
  ULONG size = 0;
  CheckResult(function, call(nullptr, &size));
  // A successful size query that returns 0 means the container has no certificate of the chosen
  // kind.
  if (size == 0) throw ToolError("the container " + options.container + " holds no such certificate");
  Bytes data(size);
  CheckResult(function, call(data.data(), &size));
  // The second call may report fewer bytes than the first. The buffer shrinks to that count but
  // never grows.
  data.resize(size < data.size() ? size : data.size());
  // Parsing confirms that the token's bytes form a certificate and provides the subject and the
  // PEM form. With --der, the token's own bytes are written unchanged.
  X509Ptr cert = ParseCertificate(data, "the token's certificate");
  std::string output;
  if (options.der) {
    output.assign(data.begin(), data.end());
  } else {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(bio.get(), cert.get());
    char* text = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &text);
    output.assign(text, static_cast<std::size_t>(length));
  }
  // The subject line always goes to standard output, so without --out it comes before the
  // certificate in the same stream.
  std::cout << "subject=" << Subject(cert.get()) << "\n";
  if (!options.path.empty()) {
    WriteFileBytes(options.path, reinterpret_cast<const std::uint8_t*>(output.data()), output.size());
  } else {
    std::cout << output;
  }
  return kExitOk;
}

// The PIN options are always registered, and the key options only when with_key is true.
void AddLogin(CLI::App* command, LoginOptions* login, bool with_key = false) {
  AddSecretOptions(command, "pin", &login->pin);
  if (with_key) AddSecretOptions(command, "key", &login->key);
}

}  // namespace

// Each subcommand's options live in a shared_ptr captured by its run callback. CLI11 writes parsed
// values through references to those objects, and the callbacks run after this function has
// returned.
void AddObjectCommands(CLI::App& app, Tool& tool) {
  // Applications.
  auto* apps = app.add_subcommand("app", "list, create and delete applications");
  // Exactly one verb must follow app; CLI11 rejects a bare app.
  apps->require_subcommand(1);
  OnRun(apps->add_subcommand("list", "list the applications of the token"), tool, [](Session& s) {
    PrintNames(ApplicationNames(s));
    return kExitOk;
  });
  {
    auto options = std::make_shared<AppCreateOptions>();
    options->admin_pin.what = "new application's administrator PIN";
    options->user_pin.what = "new application's user PIN";
    options->key.what = "device key";
    auto* create = apps->add_subcommand("create", "create an application (the token may require dev-auth: --key*)");
    create->add_option("NAME", options->name, "application name")->required();
    AddSecretOptions(create, "admin-pin", &options->admin_pin);
    AddSecretOptions(create, "user-pin", &options->user_pin);
    AddSecretOptions(create, "key", &options->key);
    create->add_option("--admin-retries", options->admin_retries, "administrator PIN tries")->capture_default_str();
    create->add_option("--user-retries", options->user_retries, "user PIN tries")->capture_default_str();
    create->add_option("--create-rights", options->create_rights,
                       "who may create files: never, admin, user, user-or-admin, anyone")
        ->capture_default_str();
    OnRun(create, tool, [options](Session& s) { return AppCreate(s, *options); });
  }
  {
    auto name = std::make_shared<std::string>();
    auto key = std::make_shared<SecretSource>();
    key->what = "device key";
    auto* remove = apps->add_subcommand("delete", "delete an application and everything in it (device key needed)");
    remove->add_option("NAME", *name, "application name")->required();
    AddSecretOptions(remove, "key", key.get());
    OnRun(remove, tool, [name, key](Session& s) { return AppDelete(s, *name, *key); });
  }

  // Containers.
  auto* containers = app.add_subcommand("container", "list, create, delete and describe containers");
  containers->require_subcommand(1);
  OnRun(containers->add_subcommand("list", "list the containers of the application"), tool, [](Session& s) {
    PrintNames(ContainerNames(s));
    return kExitOk;
  });
  // A shared builder for commands whose only argument is NAME. Run must be a plain function
  // pointer, so the lambda for container info captures nothing and ignores its LoginOptions. With
  // login_options false, no PIN options are registered.
  auto add_named = [&](CLI::App* parent, const char* verb, const char* help, bool login_options,
                       int (*run)(Session&, const std::string&, LoginOptions&)) {
    auto name = std::make_shared<std::string>();
    auto login = std::make_shared<LoginOptions>();
    auto* command = parent->add_subcommand(verb, help);
    command->add_option("NAME", *name, "name")->required();
    if (login_options) AddLogin(command, login.get());
    OnRun(command, tool, [name, login, run](Session& s) { return run(s, *name, *login); });
  };
  // Both container verbs register PIN options so that LoginOptions can verify the user PIN first.
  add_named(containers, "create", "create a container (user PIN needed)", true, ContainerCreate);
  add_named(containers, "delete", "delete a container and its keys (user PIN needed)", true, ContainerDelete);
  add_named(containers, "info", "show a container's type, keys and certificates", false,
            [](Session& s, const std::string& name, LoginOptions&) { return ContainerInfo(s, name); });

  // Files.
  auto* files = app.add_subcommand("file", "list, read, write, delete and describe files of the application");
  files->require_subcommand(1);
  OnRun(files->add_subcommand("list", "list the files of the application"), tool, [](Session& s) {
    PrintNames(FileNames(s));
    return kExitOk;
  });
  // File info and file delete also accept the user PIN, which FileInfo and FileDelete verify
  // before calling the token.
  add_named(files, "info", "show a file's size and access rights", true, FileInfo);
  add_named(files, "delete", "delete a file", true, FileDelete);
  {
    auto options = std::make_shared<FileReadOptions>();
    auto* read = files->add_subcommand("read", "read a file (raw to standard output, --hex, or --out FILE)");
    read->add_option("NAME", options->name, "file name")->required();
    read->add_option("-o,--out", options->out, "write the data to FILE")->option_text("FILE");
    read->add_flag("--hex", options->hex, "print the data in hex");
    read->add_option("--offset", options->offset, "first byte to read");
    read->add_option("--size", options->size, "number of bytes (default: to the end of the file)");
    AddLogin(read, &options->login);
    OnRun(read, tool, [options](Session& s) { return FileRead(s, *options); });
  }
  {
    auto options = std::make_shared<FileWriteOptions>();
    auto* write = files->add_subcommand("write", "write a file's data from FILE (--create makes the file first)");
    write->add_option("NAME", options->name, "file name")->required();
    write->add_option("-i,--in", options->in, "the data to write")->required()->option_text("FILE");
    write->add_option("--offset", options->offset, "where to write in the file");
    write->add_flag("--create", options->create, "create the file first");
    write->add_option("--size", options->create_size, "with --create: the file's size (default: the data's end)");
    write->add_option("--read-rights", options->read_rights, "with --create: who may read")->capture_default_str();
    write->add_option("--write-rights", options->write_rights, "with --create: who may write")->capture_default_str();
    AddLogin(write, &options->login);
    OnRun(write, tool, [options](Session& s) { return FileWrite(s, *options); });
  }

  // Certificates.
  auto* certs = app.add_subcommand("cert", "import and export a container's certificates");
  certs->require_subcommand(1);
  // One pass per verb, each with its own CertOptions. The selector flags are shared. Import
  // requires FILE, while export takes an optional --out and --der. The import flag is captured by
  // value to choose the handler.
  for (const bool import : {true, false}) {
    auto options = std::make_shared<CertOptions>();
    auto* command = certs->add_subcommand(import ? "import" : "export",
                                          import ? "import a certificate (PEM or DER) into a container"
                                                 : "export a certificate as PEM (or --der) and print its subject");
    command->add_option("-c,--container", options->container, "container name")->required();
    command->add_flag("--sign", options->sign, "the signing certificate (the default)");
    command->add_flag("--enc", options->enc, "the encryption certificate");
    command->add_flag("--ca", options->ca, "the CA certificate");
    if (import) {
      command->add_option("FILE", options->path, "certificate file")->required();
    } else {
      command->add_option("-o,--out", options->path, "write the certificate to FILE")->option_text("FILE");
      command->add_flag("--der", options->der, "DER instead of PEM");
    }
    AddLogin(command, &options->login);
    OnRun(command, tool, [options, import](Session& s) { return import ? CertImport(s, *options) : CertExport(s, *options); });
  }
}

}  // namespace skftool
