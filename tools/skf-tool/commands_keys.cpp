// Keys: generation, public-key export, signatures (SM2 with a signer ID, RSA PKCS#1 v1.5 over a
// SHA-256 DigestInfo), verification on the token, SM2 encryption to an external key and
// decryption with a container's key.
#include <openssl/evp.h>

#include <cstring>
#include <iostream>
#include <memory>

#include "commands.h"
#include "key_formats.h"
#include "login.h"
#include "result_names.h"
#include "text_output.h"
#include "tool_error.h"
#include "velsdk_crypto.h"

namespace skftool {

namespace {

// The signer ID that GM/T 0009 gives for SM2 signatures when the parties agree on none.
const char* const kDefaultSignerId = "1234567812345678";
// The most plaintext Encrypt accepts for a single SKF_ExtECCEncrypt call. Larger files must go
// through the envelope commands.
constexpr ULONG kMaxExternalPlaintext = 1024;

// Shared option set for every key command, each with its own instance; a command reads only the
// fields its subcommand binds. The signer ID defaults to the standard value.
struct KeyOptions {
  std::string container;
  bool sign = false;
  bool enc = false;
  std::string in;
  std::string out;
  std::string pubkey;
  std::string signature;
  std::string id = kDefaultSignerId;
  bool raw = false;
  bool create = false;
  std::string algorithm;
  SecretSource pin;
  KeyOptions() { pin.what = "user PIN"; }
  // Maps --sign and --enc to the SKF sign flag. Neither flag selects the signing key (TRUE), and
  // both together is a usage error.
  BOOL SignFlag() const {
    if (sign && enc) throw UsageError("choose one of --sign and --enc");
    return enc ? FALSE : TRUE;
  }
  // The PIN is verified only when one was given; otherwise the token's existing login state is
  // relied on.
  void LogIn(Session& session) {
    if (Given(pin)) VerifyPin(session, USER_TYPE, pin);
  }
};

// An empty path sends the text to standard output; otherwise the text is written to the file as
// raw bytes.
void Output(const std::string& path, const std::string& text) {
  if (path.empty()) {
    std::cout << text;
  } else {
    WriteFileBytes(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }
}

// The first SKF_ExportPublicKey call passes a null buffer to learn the blob size, and that size
// decides the key type. A size equal to the RSA blob means RSA, equal to the ECC blob means SM2,
// and anything else throws. Both blobs are zeroed first, so the unused one is all zeros.
PublicKey ExportPublicKey(Session& session, HCONTAINER container, BOOL sign_flag) {
  SkfModule& module = session.Module();
  ULONG size = 0;
  SKF_CHECK(module, SKF_ExportPublicKey, container, sign_flag, nullptr, &size);
  PublicKey key;
  std::memset(&key.ecc, 0, sizeof(key.ecc));
  std::memset(&key.rsa_blob, 0, sizeof(key.rsa_blob));
  if (size == sizeof(RSAPUBLICKEYBLOB)) {
    key.rsa = true;
    SKF_CHECK(module, SKF_ExportPublicKey, container, sign_flag, reinterpret_cast<BYTE*>(&key.rsa_blob), &size);
  } else if (size == sizeof(ECCPUBLICKEYBLOB)) {
    SKF_CHECK(module, SKF_ExportPublicKey, container, sign_flag, reinterpret_cast<BYTE*>(&key.ecc), &size);
  } else {
    throw ToolError("SKF_ExportPublicKey gave a key blob of " + std::to_string(size) + " bytes");
  }
  return key;
}

// e = SM3(Z || message) for an SM2 signature by `key` with the signer ID.
Bytes Sm2Digest(const PublicKey& key, const std::string& id, const std::string& path) {
  // Accepts signer IDs of 1 to 8191 bytes. Both sign and verify call this, so the same ID must be
  // given to each.
  if (id.empty() || id.size() > 8191) throw UsageError("the signer ID must have 1 to 8191 bytes");
  const Bytes raw = RawSm2Key(key.ecc);
  Bytes digest(32);
  std::uint64_t length = digest.size();
  // The SDK hashes the file itself by path. A nonzero return, or a digest that is not exactly 32
  // bytes, counts as failure.
  if (VEL_GMSSL_SM2_Signfile_preprocess(reinterpret_cast<const unsigned char*>(id.data()), id.size(), path.c_str(),
                                        digest.data(), &length, raw.data()) != 0 ||
      length != 32) {
    throw ToolError("cannot compute the SM2 digest of " + path + " (unreadable file or invalid key)");
  }
  return digest;
}

// DigestInfo of SHA-256 over the file: what an RSA PKCS#1 v1.5 signature signs.
Bytes Sha256DigestInfo(const std::string& path) {
  static const std::uint8_t kPrefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                         0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
  const Bytes data = ReadFileBytes(path);
  unsigned char digest[32];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32) {
    throw ToolError("SHA-256 failed");
  }
  Bytes info(sizeof(kPrefix) + sizeof(digest));
  std::memcpy(info.data(), kPrefix, sizeof(kPrefix));
  std::memcpy(info.data() + sizeof(kPrefix), digest, sizeof(digest));
  return info;
}

// Converts the token's signature blob to DER. The DER buffer is allocated by the SDK, so it is
// copied into Bytes and released with VEL_GMSSL_Free.
Bytes SignatureDer(const ECCSIGNATUREBLOB& blob) {
  unsigned char* der = nullptr;
  std::uint32_t length = 0;
  if (VEL_GMSSL_i2d_ECCSIGNATUREBLOB(&blob, &der, &length) != 0 || der == nullptr) {
    throw ToolError("cannot encode the token's signature");
  }
  Bytes out(der, der + length);
  VEL_GMSSL_Free(der);
  return out;
}

// Reverse of SignatureDer. The decoded blob is copied by value and the SDK allocation freed, so
// the caller holds no SDK memory. Empty input is rejected before decoding.
ECCSIGNATUREBLOB SignatureBlob(const Bytes& der, const std::string& origin) {
  ECCSIGNATUREBLOB* blob = nullptr;
  if (der.empty() || VEL_GMSSL_d2i_ECCSIGNATUREBLOB(&blob, der.data(), static_cast<std::uint32_t>(der.size())) != 0 ||
      blob == nullptr) {
    throw ToolError(origin + " holds no DER SM2 signature");
  }
  ECCSIGNATUREBLOB copy = *blob;
  VEL_GMSSL_Free(blob);
  return copy;
}

// --- keygen --------------------------------------------------------------------------------------

// An SM2 encryption pair made here and imported into the container, enveloped as the standard
// says: the private key SM4-ECB encrypted under a fresh key that is SM2-encrypted to the
// container's signing key. The token cannot generate encryption pairs itself.
void ImportSm2EncryptionPair(Session& session, HCONTAINER container) {
  // The signing key must be SM2, because the fresh SM4 key is wrapped to it.
  const PublicKey signer = ExportPublicKey(session, container, TRUE);
  if (signer.rsa) throw ToolError("the container's signing key is not SM2");
  unsigned char private_key[32], public_key[64], session_key[16];
  // Clears the private key and the SM4 key on every exit from the function, including throws.
  struct Wipe {
    unsigned char* a;
    unsigned char* b;
    ~Wipe() {
      OPENSSL_cleanse(a, 32);
      OPENSSL_cleanse(b, 16);
    }
  } wipe{private_key, session_key};
  if (VEL_GMSSL_SM2Genkey(private_key, public_key) != 0 || VEL_GMSSL_GenRandom(session_key, 16) != 1) {
    throw ToolError("cannot generate the encryption key pair");
  }
  const Bytes signer_raw = RawSm2Key(signer.ecc);
  unsigned char wrapped[512];
  std::uint32_t wrapped_length = sizeof(wrapped);
  if (VEL_GMSSL_SM2Encrypt(signer_raw.data(), session_key, 16, wrapped, &wrapped_length) != 0) {
    throw ToolError("cannot wrap the key for the container's signing key");
  }
  ECCCIPHERBLOB* cipher = nullptr;
  std::uint32_t cipher_length = 0;
  // The SM2 ciphertext is converted from DER to a blob and must carry exactly the 16-byte SM4 key.
  // On any failure the decoded blob, if there is one, is freed before throwing.
  if (VEL_GMSSL_d2i_ECCCIPHERBLOB(&cipher, &cipher_length, wrapped, static_cast<std::int32_t>(wrapped_length)) != 0 ||
      cipher == nullptr || cipher->CipherLen != 16) {
    if (cipher != nullptr) VEL_GMSSL_Free(cipher);
    throw ToolError("cannot convert the wrapped key");
  }
  // The blob ends with a one-byte Cipher field; the 16 ciphertext bytes run on past it.
  std::vector<std::uint8_t> storage(sizeof(ENVELOPEDKEYBLOB) + 16, 0);
  auto* envelope = reinterpret_cast<ENVELOPEDKEYBLOB*>(storage.data());
  envelope->Version = 1;
  envelope->ulSymmAlgID = SGD_SM4_ECB;
  envelope->ulBits = 256;
  // Copies the decoded cipher blob into the envelope, including its trailing ciphertext bytes,
  // which land in the extra storage.
  std::memcpy(reinterpret_cast<std::uint8_t*>(&envelope->ECCCipherBlob), cipher, 165 + 15);
  VEL_GMSSL_Free(cipher);
  envelope->PubKey = Sm2Blob(Bytes(public_key, public_key + 64));
  // The 32-byte private key sits in the second half of a zeroed 64-byte block. With padding off,
  // SM4-ECB writes exactly 64 bytes into cbEncryptedPriKey.
  unsigned char block[64] = {0};
  std::memcpy(block + 32, private_key, 32);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int length = 0;
  const bool ok = ctx != nullptr && EVP_EncryptInit_ex(ctx.get(), EVP_sm4_ecb(), nullptr, session_key, nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
                  EVP_EncryptUpdate(ctx.get(), envelope->cbEncryptedPriKey, &length, block, 64) == 1 && length == 64;
  // The plaintext block is wiped before the success check, so it is cleared on failure too.
  OPENSSL_cleanse(block, sizeof(block));
  if (!ok) throw ToolError("SM4 is not available in this OpenSSL");
  SKF_CHECK(session.Module(), SKF_ImportECCKeyPair, container, envelope);
}

// With --create, the container is created and closed right away, then reopened through
// session.Container. An existing container makes SKF_CreateContainer fail.
int Keygen(Session& session, KeyOptions& options) {
  const BOOL sign_flag = options.SignFlag();
  options.LogIn(session);
  if (options.create) {
    std::string name = options.container;
    HCONTAINER created = nullptr;
    // A mutable copy of the name supplies the char pointer SKF_CreateContainer takes.
    SKF_CHECK(session.Module(), SKF_CreateContainer, session.Application(), &name[0], &created);
    SKF_CALL(session.Module(), SKF_CloseContainer, created);
  }
  HCONTAINER container = session.Container(options.container);
  SkfModule& module = session.Module();
  PublicKey key;
  std::memset(&key.ecc, 0, sizeof(key.ecc));
  std::memset(&key.rsa_blob, 0, sizeof(key.rsa_blob));
  // SM2 signing pairs are generated on the token. SM2 encryption pairs are imported, and their
  // public key is then read back. RSA supports signing only, and any value other than rsa1024
  // means 2048 bits.
  if (options.algorithm == "sm2") {
    if (sign_flag) {
      SKF_CHECK(module, SKF_GenECCKeyPair, container, SGD_SM2_1, &key.ecc);
    } else {
      ImportSm2EncryptionPair(session, container);
      key = ExportPublicKey(session, container, FALSE);
    }
  } else {
    if (!sign_flag) throw UsageError("keygen: RSA encryption pairs cannot be made on the token; use --sign");
    key.rsa = true;
    SKF_CHECK(module, SKF_GenRSAKeyPair, container, options.algorithm == "rsa1024" ? 1024 : 2048, &key.rsa_blob);
  }
  Output(options.out, PublicKeyPem(key));
  return kExitOk;
}

// No login is needed here. --raw prints SM2 keys as X||Y hex and RSA keys as modulus and exponent
// hex.
int PubkeyExport(Session& session, KeyOptions& options) {
  const BOOL sign_flag = options.SignFlag();
  HCONTAINER container = session.Container(options.container);
  const PublicKey key = ExportPublicKey(session, container, sign_flag);
  if (!options.raw) {
    Output(options.out, PublicKeyPem(key));
  } else if (key.rsa) {
    const ULONG bits = key.rsa_blob.BitLen;
    // The modulus is read as the last bits/8 bytes of the Modulus buffer, capped at the buffer
    // size. For example, BitLen 2048 takes the final 256 bytes.
    const std::size_t length = bits / 8 <= sizeof(key.rsa_blob.Modulus) ? bits / 8 : sizeof(key.rsa_blob.Modulus);
    Output(options.out, ToHex(key.rsa_blob.Modulus + sizeof(key.rsa_blob.Modulus) - length, length) + " " +
                            ToHex(key.rsa_blob.PublicExponent, sizeof(key.rsa_blob.PublicExponent)) + "\n");
  } else {
    Output(options.out, ToHex(RawSm2Key(key.ecc)) + "\n");
  }
  return kExitOk;
}

// --- sign and verify -----------------------------------------------------------------------------

int Sign(Session& session, KeyOptions& options) {
  options.LogIn(session);
  HCONTAINER container = session.Container(options.container);
  const PublicKey key = ExportPublicKey(session, container, TRUE);
  Bytes signature;
  if (key.rsa) {
    Bytes info = Sha256DigestInfo(options.in);
    ULONG length = 0;
    SkfModule& module = session.Module();
    // First call with a null output learns the signature length; the second fills the buffer and
    // the final length trims it.
    SKF_CHECK(module, SKF_RSASignData, container, info.data(), static_cast<ULONG>(info.size()), nullptr, &length);
    signature.resize(length);
    SKF_CHECK(module, SKF_RSASignData, container, info.data(), static_cast<ULONG>(info.size()), signature.data(),
              &length);
    signature.resize(length);
  } else {
    Bytes digest = Sm2Digest(key, options.id, options.in);
    ECCSIGNATUREBLOB blob;
    std::memset(&blob, 0, sizeof(blob));
    SKF_CHECK(session.Module(), SKF_ECCSignData, container, digest.data(), 32, &blob);
    signature = SignatureDer(blob);
  }
  // Without --out the signature is printed as hex; with --out it is written as raw bytes, DER for
  // SM2.
  if (options.out.empty()) {
    std::cout << ToHex(signature) << "\n";
  } else {
    WriteFileBytes(options.out, signature);
  }
  return kExitOk;
}

// Exactly one of --pubkey and --container must be given, hence the equality test on their
// emptiness.
int Verify(Session& session, KeyOptions& options) {
  if (options.pubkey.empty() == options.container.empty()) {
    throw UsageError("verify: give the signer's key with --pubkey FILE or --container NAME");
  }
  const PublicKey key = options.pubkey.empty()
                            ? ExportPublicKey(session, session.Container(options.container), TRUE)
                            : ParsePublicKey(ReadFileBytes(options.pubkey), options.pubkey);
  const Bytes signature = ReadFileBytes(options.signature);
  SkfModule& module = session.Module();
  // SKF_CALL returns the result code, which is inspected below so that a failed check produces the
  // "NOT valid" message. The blob and signature are passed as mutable copies because key and
  // signature are const here.
  ULONG result;
  if (key.rsa) {
    Bytes info = Sha256DigestInfo(options.in);
    RSAPUBLICKEYBLOB blob = key.rsa_blob;
    Bytes copy = signature;
    result = SKF_CALL(module, SKF_RSAVerify, session.Device(), &blob, info.data(), static_cast<ULONG>(info.size()),
                      copy.data(), static_cast<ULONG>(copy.size()));
  } else {
    Bytes digest = Sm2Digest(key, options.id, options.in);
    ECCSIGNATUREBLOB blob = SignatureBlob(signature, options.signature);
    ECCPUBLICKEYBLOB public_blob = key.ecc;
    result = SKF_CALL(module, SKF_ECCVerify, session.Device(), &public_blob, digest.data(), 32, &blob);
  }
  if (result != SAR_OK) {
    throw ToolError(std::string("signature NOT valid (") + (key.rsa ? "SKF_RSAVerify" : "SKF_ECCVerify") + ": " +
                    DescribeResult(result) + ")");
  }
  std::cout << "signature valid\n";
  return kExitOk;
}

// --- encrypt and decrypt -------------------------------------------------------------------------

int Encrypt(Session& session, KeyOptions& options) {
  const PublicKey key = ParsePublicKey(ReadFileBytes(options.pubkey), options.pubkey);
  if (key.rsa) throw UsageError("encrypt: only SM2 public keys (RSA encryption needs padding the token lacks)");
  Bytes plain = ReadFileBytes(options.in);
  if (plain.empty() || plain.size() > kMaxExternalPlaintext) {
    throw UsageError("encrypt: the token encrypts 1 to 1024 bytes; use envelope encrypt for files");
  }
  // The blob is followed by plain.size() extra bytes so the ciphertext can run past the blob's own
  // Cipher field.
  std::vector<std::uint8_t> storage(sizeof(ECCCIPHERBLOB) + plain.size(), 0);
  auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(storage.data());
  ECCPUBLICKEYBLOB blob = key.ecc;
  SKF_CHECK(session.Module(), SKF_ExtECCEncrypt, session.Device(), &blob, plain.data(),
            static_cast<ULONG>(plain.size()), cipher);
  // The ciphertext must be exactly as long as the plaintext. The blob is then DER-encoded, and the
  // SDK-owned buffer is copied and freed.
  if (cipher->CipherLen != plain.size()) throw ToolError("SKF_ExtECCEncrypt gave a ciphertext of the wrong length");
  unsigned char* der = nullptr;
  std::uint32_t length = 0;
  if (VEL_GMSSL_i2d_ECCCIPHERBLOB(cipher, &der, &length) != 0 || der == nullptr) {
    throw ToolError("cannot encode the ciphertext");
  }
  Bytes out(der, der + length);
  VEL_GMSSL_Free(der);
  WriteFileBytes(options.out, out);
  return kExitOk;
}

// The ciphertext is parsed before any login, so bad input fails without a PIN check.
int Decrypt(Session& session, KeyOptions& options) {
  const Bytes der = ReadFileBytes(options.in);
  ECCCIPHERBLOB* cipher = nullptr;
  std::uint32_t cipher_size = 0;
  if (der.empty() ||
      VEL_GMSSL_d2i_ECCCIPHERBLOB(&cipher, &cipher_size, der.data(), static_cast<std::int32_t>(der.size())) != 0 ||
      cipher == nullptr) {
    throw ToolError(options.in + " holds no DER SM2 ciphertext");
  }
  // Ensures the decoded blob is released with VEL_GMSSL_Free on every exit path.
  std::unique_ptr<ECCCIPHERBLOB, void (*)(ECCCIPHERBLOB*)> owned(cipher, [](ECCCIPHERBLOB* p) { VEL_GMSSL_Free(p); });
  // Other software may leave bytes in front of the 32-byte coordinates; the token wants zeros.
  std::memset(cipher->XCoordinate, 0, 32);
  std::memset(cipher->YCoordinate, 0, 32);
  options.LogIn(session);
  HCONTAINER container = session.Container(options.container);
  // The output buffer allows 16 bytes more than CipherLen. The length the token reports is trimmed
  // to the buffer size before writing.
  Bytes plain(cipher->CipherLen + 16u);
  ULONG length = static_cast<ULONG>(plain.size());
  SKF_CHECK(session.Module(), SKF_ECCDecrypt, container, cipher, plain.data(), &length);
  plain.resize(length < plain.size() ? length : plain.size());
  WriteFileBytes(options.out, plain);
  // The in-memory plaintext is cleared after it has been written out.
  OPENSSL_cleanse(plain.data(), plain.size());
  return kExitOk;
}

// Registers a subcommand whose callback captures the shared options and the handler. The caller
// binds the options to the returned command.
CLI::App* KeyCommand(CLI::App* parent, Tool& tool, const char* name, const char* help,
                     int (*run)(Session&, KeyOptions&), std::shared_ptr<KeyOptions> options) {
  auto* command = parent->add_subcommand(name, help);
  OnRun(command, tool, [options, run](Session& s) { return run(s, *options); });
  return command;
}

}  // namespace

void AddKeyCommands(CLI::App& app, Tool& tool) {
  {
    auto o = std::make_shared<KeyOptions>();
    auto* keygen = KeyCommand(&app, tool, "keygen", "generate a key pair in a container and print its public key",
                              Keygen, o);
    keygen->add_option("ALGORITHM", o->algorithm, "sm2, rsa1024 or rsa2048")
        ->required()
        ->check(CLI::IsMember({"sm2", "rsa1024", "rsa2048"}));
    keygen->add_option("-c,--container", o->container, "container name")->required();
    keygen->add_flag("--sign", o->sign, "the signing pair (the default; generated on the token)");
    keygen->add_flag("--enc", o->enc, "the SM2 encryption pair (made here, imported enveloped)");
    keygen->add_flag("--create", o->create, "create the container first");
    keygen->add_option("-o,--out", o->out, "write the PEM public key to FILE")->option_text("FILE");
    AddSecretOptions(keygen, "pin", &o->pin);
  }
  {
    auto* pubkey = app.add_subcommand("pubkey", "public keys of containers");
    pubkey->require_subcommand(1);
    auto o = std::make_shared<KeyOptions>();
    auto* exp = KeyCommand(pubkey, tool, "export", "export a container's public key as PEM (or --raw hex)",
                           PubkeyExport, o);
    exp->add_option("-c,--container", o->container, "container name")->required();
    exp->add_flag("--sign", o->sign, "the signing key (the default)");
    exp->add_flag("--enc", o->enc, "the encryption key");
    exp->add_flag("--raw", o->raw, "hex: SM2 X||Y, RSA modulus and exponent");
    exp->add_option("-o,--out", o->out, "write to FILE")->option_text("FILE");
  }
  {
    auto o = std::make_shared<KeyOptions>();
    auto* sign = KeyCommand(&app, tool, "sign",
                            "sign a file with a container's signing key (SM2: DER over SM3 with the signer ID; "
                            "RSA: PKCS#1 v1.5 over SHA-256)",
                            Sign, o);
    sign->add_option("-c,--container", o->container, "container name")->required();
    sign->add_option("-i,--in", o->in, "the file to sign")->required()->option_text("FILE");
    sign->add_option("-o,--out", o->out, "write the signature to FILE (default: hex on standard output)")
        ->option_text("FILE");
    sign->add_option("--id", o->id, "SM2 signer ID")->capture_default_str();
    AddSecretOptions(sign, "pin", &o->pin);
  }
  {
    auto o = std::make_shared<KeyOptions>();
    auto* verify = KeyCommand(&app, tool, "verify", "verify a signature on the token (exit status 1 when not valid)",
                              Verify, o);
    // Neither option is required, because Verify itself checks that exactly one of --container and
    // --pubkey is present.
    verify->add_option("-c,--container", o->container, "the signer's container")->option_text("NAME");
    verify->add_option("--pubkey", o->pubkey, "the signer's PEM public key")->option_text("FILE");
    verify->add_option("-i,--in", o->in, "the signed file")->required()->option_text("FILE");
    verify->add_option("-s,--signature", o->signature, "the signature (DER for SM2)")->required()->option_text("FILE");
    verify->add_option("--id", o->id, "SM2 signer ID")->capture_default_str();
  }
  {
    auto o = std::make_shared<KeyOptions>();
    auto* encrypt = KeyCommand(&app, tool, "encrypt", "SM2-encrypt up to 1024 bytes to a PEM public key (DER output)",
                               Encrypt, o);
    encrypt->add_option("--pubkey", o->pubkey, "the recipient's PEM public key")->required()->option_text("FILE");
    encrypt->add_option("-i,--in", o->in, "plaintext")->required()->option_text("FILE");
    encrypt->add_option("-o,--out", o->out, "ciphertext (DER)")->required()->option_text("FILE");
  }
  {
    auto o = std::make_shared<KeyOptions>();
    auto* decrypt = KeyCommand(&app, tool, "decrypt", "decrypt a DER SM2 ciphertext with a container's encryption key",
                               Decrypt, o);
    decrypt->add_option("-c,--container", o->container, "container name")->required();
    decrypt->add_option("-i,--in", o->in, "ciphertext (DER)")->required()->option_text("FILE");
    decrypt->add_option("-o,--out", o->out, "plaintext")->required()->option_text("FILE");
    AddSecretOptions(decrypt, "pin", &o->pin);
  }
}

}  // namespace skftool
