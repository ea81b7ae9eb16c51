// RSA and SM2 keys end to end: the shared library against the software token, each result checked
// by an independent implementation: the OpenSSL command line, and the SDK's software SM2 on
// libgcrypt. Runs under `softtoken run` with one token provisioned as shipped (application
// "VelApp", user PIN "12345678", one container with an SM2 signing and an encryption pair).
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "skf.h"
#include "token_env.h"
#include "velsdk_crypto.h"

namespace {

using Bytes = std::vector<unsigned char>;
// Kept as writable arrays so they can go straight into the SKF calls that take non-const char
// pointers.
char kApp[] = "VelApp";
char kUserPin[] = "12345678";
// The same 16-byte ID goes into the SDK's preprocessing and into openssl's distid option, so both
// sides compute the same Z and e.
const char kId[] = "1234567812345678";

// ---- files and the openssl command line -------------------------------------------------------

class Scratch {
 public:
  // mkdtemp rewrites the XXXXXX in the local array, which must therefore be writable; dir_ copies
  // the result before the array goes out of scope.
  Scratch() {
    char pattern[] = "/tmp/vel-keys.XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  // Removes the directory and every file written into it, with the path single-quoted for the
  // shell.
  ~Scratch() { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Creates or truncates the file and returns its full path, so the result can go straight into an
  // openssl command line.
  std::string Write(const std::string& name, const Bytes& data) const {
    std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                      static_cast<std::streamsize>(data.size()));
    return Path(name);
  }
  Bytes Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    // Reads the whole file; a missing file gives an empty vector.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string dir_;
};

// Runs `openssl ARGS` quietly; true when it exits with status 0.
bool Openssl(const std::string& args) {
  // Output and errors are discarded, so only the exit status counts.
  return std::system(("openssl " + args + " >/dev/null 2>&1").c_str()) == 0;
}

Bytes Random(std::size_t n) {
  Bytes b(n);
  RAND_bytes(b.data(), static_cast<int>(n));
  return b;
}

// ---- key forms ----------------------------------------------------------------------------------

Bytes RawPublic(const ECCPUBLICKEYBLOB& blob) {
  // Each blob coordinate is a 64-byte field with the 256-bit value right-aligned in its last 32
  // bytes; the raw form is X followed by Y, 64 bytes in all.
  Bytes raw(64);
  std::memcpy(raw.data(), blob.XCoordinate + 32, 32);
  std::memcpy(raw.data() + 32, blob.YCoordinate + 32, 32);
  return raw;
}

ECCPUBLICKEYBLOB BlobOf(const Bytes& raw) {
  ECCPUBLICKEYBLOB blob;
  // Zeroing first leaves the unused leading 32 bytes of each coordinate at zero.
  std::memset(&blob, 0, sizeof(blob));
  blob.BitLen = 256;
  std::memcpy(blob.XCoordinate + 32, raw.data(), 32);
  std::memcpy(blob.YCoordinate + 32, raw.data() + 32, 32);
  return blob;
}

// Builds a key of the given type from the builder's parameters and frees the builder, so callers
// must not use it afterwards; the result is null if any step fails.
EVP_PKEY* FromParams(const char* type, OSSL_PARAM_BLD* bld, int selection) {
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  EVP_PKEY* key = nullptr;
  if (ctx && EVP_PKEY_fromdata_init(ctx) == 1) EVP_PKEY_fromdata(ctx, &key, selection, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  return key;
}

// Writes the public part of `key` (then freed) as a PEM file; returns its path.
std::string WritePublicPem(const Scratch& scratch, const std::string& name, EVP_PKEY* key) {
  const std::string path = scratch.Path(name);
  FILE* f = std::fopen(path.c_str(), "w");
  if (key && f) PEM_write_PUBKEY(f, key);
  if (f) std::fclose(f);
  EVP_PKEY_free(key);
  return path;
}

// A PEM public-key file for an SM2 public key in raw form.
std::string Sm2PublicPem(const Scratch& scratch, const std::string& name, const Bytes& raw) {
  // The 0x04 prefix marks an uncompressed point, which is the form OpenSSL expects for the
  // public-key parameter.
  Bytes encoded{0x04};
  encoded.insert(encoded.end(), raw.begin(), raw.end());
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, encoded.data(), encoded.size());
  return WritePublicPem(scratch, name, FromParams("SM2", bld, EVP_PKEY_PUBLIC_KEY));
}

std::string RsaPublicPem(const Scratch& scratch, const std::string& name, const RSAPUBLICKEYBLOB& blob) {
  // The modulus field is 256 bytes with the value right-aligned, so a 1024-bit key has m = 128 and
  // starts at offset 128; the exponent is read as four big-endian bytes.
  const int m = static_cast<int>(blob.BitLen / 8);
  BIGNUM* n = BN_bin2bn(blob.Modulus + 256 - m, m, nullptr);
  BIGNUM* e = BN_bin2bn(blob.PublicExponent, 4, nullptr);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
  EVP_PKEY* key = FromParams("RSA", bld, EVP_PKEY_PUBLIC_KEY);
  // n and e are freed only after FromParams has turned the builder into parameters, because the
  // builder refers to them until then.
  BN_free(n);
  BN_free(e);
  return WritePublicPem(scratch, name, key);
}

// An SM2 key pair made by the openssl command line: the PEM files and the raw forms.
struct OpensslSm2Key {
  std::string private_pem, public_pem;
  // private_key is the 32-byte big-endian scalar and public_key the 64-byte raw X and Y; both stay
  // empty if the PEM could not be read back.
  Bytes private_key, public_key;
};

OpensslSm2Key OpensslSm2(const Scratch& scratch, const std::string& name) {
  OpensslSm2Key key;
  key.private_pem = scratch.Path(name + ".pem");
  key.public_pem = scratch.Path(name + ".pub.pem");
  EXPECT_TRUE(Openssl("genpkey -algorithm SM2 -out " + key.private_pem));
  EXPECT_TRUE(Openssl("pkey -in " + key.private_pem + " -pubout -out " + key.public_pem));
  FILE* f = std::fopen(key.private_pem.c_str(), "r");
  EVP_PKEY* pkey = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
  if (f) std::fclose(f);
  BIGNUM* d = nullptr;
  unsigned char q[65];
  std::size_t q_length = 0;
  if (pkey && EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &d) == 1 &&
      EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, q, sizeof q, &q_length) == 1 && q_length == 65) {
    key.private_key.assign(32, 0);
    // Left-pads the scalar with zeros to exactly 32 bytes.
    BN_bn2binpad(d, key.private_key.data(), 32);
    key.public_key.assign(q + 1, q + 65);
  }
  BN_free(d);
  EVP_PKEY_free(pkey);
  return key;
}

// ---- blobs and DER through the SDK ---------------------------------------------------------------

Bytes SignatureDer(const ECCSIGNATUREBLOB& blob) {
  unsigned char* der = nullptr;
  std::uint32_t length = 0;
  // The SDK allocates the DER buffer, which must be released with VEL_GMSSL_Free rather than
  // delete.
  EXPECT_EQ(VEL_GMSSL_i2d_ECCSIGNATUREBLOB(&blob, &der, &length), 0);
  Bytes out(der, der + length);
  VEL_GMSSL_Free(der);
  return out;
}

ECCSIGNATUREBLOB SignatureBlob(const Bytes& der) {
  ECCSIGNATUREBLOB* blob = nullptr;
  ECCSIGNATUREBLOB out;
  std::memset(&out, 0, sizeof(out));
  EXPECT_EQ(VEL_GMSSL_d2i_ECCSIGNATUREBLOB(&blob, der.data(), static_cast<std::uint32_t>(der.size())), 0);
  // The blob is copied out so the SDK's allocation can be freed; if parsing fails, the zeroed blob
  // is returned.
  if (blob) out = *blob;
  VEL_GMSSL_Free(blob);
  return out;
}

Bytes CipherDer(const ECCCIPHERBLOB* blob) {
  unsigned char* der = nullptr;
  std::uint32_t length = 0;
  EXPECT_EQ(VEL_GMSSL_i2d_ECCCIPHERBLOB(blob, &der, &length), 0);
  Bytes out(der, der + length);
  VEL_GMSSL_Free(der);
  return out;
}

// The blob of a DER ciphertext, in storage of its own size.
Bytes CipherBlob(const Bytes& der) {
  ECCCIPHERBLOB* blob = nullptr;
  std::uint32_t length = 0;
  EXPECT_EQ(VEL_GMSSL_d2i_ECCCIPHERBLOB(&blob, &length, der.data(), static_cast<std::int32_t>(der.size())), 0);
  // The length the SDK reports covers the ciphertext that follows the fixed fields, so callers can
  // treat the vector's data as a complete blob.
  Bytes out(reinterpret_cast<unsigned char*>(blob), reinterpret_cast<unsigned char*>(blob) + length);
  VEL_GMSSL_Free(blob);
  return out;
}

// e = SM3(Z || message) for `public_key` and the default ID, by the SDK.
Bytes Digest(const Bytes& public_key, const Bytes& message) {
  Bytes e(32);
  // On input, length is the capacity of e.
  std::uint32_t length = 32;
  EXPECT_EQ(VEL_GMSSL_SM2_Sign_preprocess(reinterpret_cast<const unsigned char*>(kId), 16, message.data(),
                                          static_cast<std::uint32_t>(message.size()), e.data(), &length,
                                          public_key.data()),
            0);
  return e;
}

// ---- the token ----------------------------------------------------------------------------------

// One 16-byte block under a session key in ECB mode, on the token.
Bytes EncryptBlock(HANDLE key, const Bytes& block) {
  BLOCKCIPHERPARAM param;
  // A zeroed parameter block is used for the ECB call.
  std::memset(&param, 0, sizeof(param));
  EXPECT_EQ(SKF_EncryptInit(key, param), SAR_OK);
  // 32 bytes leaves room beyond one block; the buffer is cut to the length the token reports.
  Bytes out(32, 0);
  ULONG length = static_cast<ULONG>(out.size());
  EXPECT_EQ(SKF_Encrypt(key, const_cast<BYTE*>(block.data()), static_cast<ULONG>(block.size()), out.data(), &length),
            SAR_OK);
  out.resize(length);
  return out;
}

// Lowercase hex, the form passed to openssl's -K option.
std::string Hex(const Bytes& bytes) {
  std::string hex;
  for (unsigned char b : bytes) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

class TokenKeys : public ::testing::Test {
 protected:
  // Each test connects afresh to the first listed token and opens the shipped application and its
  // first container; key operations still need Login.
  void SetUp() override {
    const std::vector<std::string> serials = token_env::Serials();
    ASSERT_FALSE(serials.empty());
    ASSERT_EQ(SKF_ConnectDev(const_cast<char*>(serials[0].c_str()), &device_), SAR_OK);
    ASSERT_EQ(SKF_OpenApplication(device_, kApp, &app_), SAR_OK);
    char names[512];
    ULONG size = sizeof(names);
    ASSERT_EQ(SKF_EnumContainer(app_, names, &size), SAR_OK);
    // A size above 1 means the list holds more than its terminator.
    ASSERT_GT(size, 1u) << "the token ships with a container";
    // Passing the list as a C string opens its first name, since the string ends at the first NUL.
    ASSERT_EQ(SKF_OpenContainer(app_, names, &container_), SAR_OK);
  }
  void TearDown() override {
    // Disconnects only when the connection was made.
    if (device_ != nullptr) SKF_DisConnectDev(device_);
  }

  void Login() {
    ULONG retries = 0;
    ASSERT_EQ(SKF_VerifyPIN(app_, USER_TYPE, kUserPin, &retries), SAR_OK);
  }

  // TRUE selects the signing pair and FALSE the encryption pair; the length check confirms a whole
  // ECC blob came back.
  Bytes PublicKey(BOOL sign) {
    ECCPUBLICKEYBLOB blob;
    ULONG length = sizeof(blob);
    EXPECT_EQ(SKF_ExportPublicKey(container_, sign, reinterpret_cast<BYTE*>(&blob), &length), SAR_OK);
    EXPECT_EQ(length, sizeof(blob));
    return RawPublic(blob);
  }

  ECCSIGNATUREBLOB Sign(const Bytes& e) {
    ECCSIGNATUREBLOB signature;
    // e must already be the 32-byte digest; the token signs it as given.
    EXPECT_EQ(SKF_ECCSignData(container_, const_cast<BYTE*>(e.data()), 32, &signature), SAR_OK);
    return signature;
  }

  ULONG Verify(const Bytes& public_key, const Bytes& e, const ECCSIGNATUREBLOB& signature) {
    ECCPUBLICKEYBLOB blob = BlobOf(public_key);
    // The verify call takes non-const pointers, so it gets copies instead of the caller's objects.
    ECCSIGNATUREBLOB copy = signature;
    return SKF_ECCVerify(device_, &blob, const_cast<BYTE*>(e.data()), 32, &copy);
  }

  // Decrypts a DER ciphertext with the container's encryption key.
  ULONG Decrypt(const Bytes& der, Bytes* plain) {
    Bytes blob = CipherBlob(der);
    // 1024 bytes is the room given for the plaintext; on failure the output is emptied.
    plain->assign(1024, 0);
    ULONG length = static_cast<ULONG>(plain->size());
    const ULONG result = SKF_ECCDecrypt(container_, reinterpret_cast<ECCCIPHERBLOB*>(blob.data()), plain->data(),
                                        &length);
    plain->resize(result == SAR_OK ? length : 0);
    return result;
  }

  HCONTAINER NewContainer(const char* name) {
    HCONTAINER container = nullptr;
    // Deletes any container of that name left over from an earlier run, ignoring the result, so
    // the create can succeed.
    SKF_DeleteContainer(app_, const_cast<char*>(name));
    EXPECT_EQ(SKF_CreateContainer(app_, const_cast<char*>(name), &container), SAR_OK);
    return container;
  }

  Scratch scratch_;
  DEVHANDLE device_ = nullptr;
  HAPPLICATION app_ = nullptr;
  HCONTAINER container_ = nullptr;
};

// Without Login, signing and key generation both return the status expected when the PIN is not
// verified.
TEST_F(TokenKeys, KeyOperationsNeedTheUserPin) {
  const Bytes e = Random(32);
  ECCSIGNATUREBLOB signature;
  EXPECT_EQ(SKF_ECCSignData(container_, const_cast<BYTE*>(e.data()), 32, &signature), 0x00006982u);
  ECCPUBLICKEYBLOB blob;
  EXPECT_EQ(SKF_GenECCKeyPairEx(container_, SGD_SM2_1, &blob, &blob), 0x00006982u);
  EXPECT_EQ(PublicKey(TRUE).size(), 64u) << "public keys need no PIN";
}

TEST_F(TokenKeys, TokenSignatureVerifiesWithOpensslAndTheSdk) {
  Login();
  const Bytes public_key = PublicKey(TRUE);
  const Bytes message = Random(100);
  // The SDK computes e from the token's public key, the message and the shared ID, and the token
  // signs that e.
  const Bytes e = Digest(public_key, message);
  const ECCSIGNATUREBLOB signature = Sign(e);
  const Bytes der = SignatureDer(signature);
  const std::string pem = Sm2PublicPem(scratch_, "sign.pub.pem", public_key);
  const std::string sig = scratch_.Write("sig.der", der);
  // openssl computes Z and e itself from the message and the ID.
  EXPECT_TRUE(Openssl("dgst -sm3 -verify " + pem + " -sigopt distid:" + kId + " -signature " + sig + " " +
                      scratch_.Write("message", message)));
  // pkeyutl takes e itself as the signed value, so this checks the token signed exactly e.
  EXPECT_TRUE(Openssl("pkeyutl -verify -pubin -inkey " + pem + " -in " + scratch_.Write("e", e) + " -sigfile " + sig));
  Bytes other = e;
  other[0] ^= 1;
  // Flipping one bit of e must make the same signature fail.
  EXPECT_FALSE(Openssl("pkeyutl -verify -pubin -inkey " + pem + " -in " + scratch_.Write("other", other) +
                       " -sigfile " + sig));
  EXPECT_EQ(VEL_GMSSL_SM2Verify(public_key.data(), e.data(), 32, der.data(), static_cast<std::uint32_t>(der.size())),
            0);
  EXPECT_EQ(Verify(public_key, e, signature), SAR_OK);
  EXPECT_NE(Verify(public_key, other, signature), SAR_OK);
}

// Signatures made off the token, first by openssl and then by the SDK's own key pair, are
// converted to blobs and checked by the token against the external public key.
TEST_F(TokenKeys, OpensslAndSdkSignaturesVerifyOnTheToken) {
  const OpensslSm2Key key = OpensslSm2(scratch_, "signer");
  const Bytes e = Random(32);
  ASSERT_TRUE(Openssl("pkeyutl -sign -inkey " + key.private_pem + " -in " + scratch_.Write("e", e) + " -out " +
                      scratch_.Path("sig.der")));
  const ECCSIGNATUREBLOB from_openssl = SignatureBlob(scratch_.Read("sig.der"));
  EXPECT_EQ(Verify(key.public_key, e, from_openssl), SAR_OK);
  Bytes other = e;
  // Flipping the top bit of the last byte must give 0x6A80 from the token.
  other[31] ^= 0x80;
  EXPECT_EQ(Verify(key.public_key, other, from_openssl), 0x00006A80u);

  unsigned char private_key[32], public_key[64];
  ASSERT_EQ(VEL_GMSSL_SM2Genkey(private_key, public_key), 0);
  unsigned char* der = nullptr;
  std::uint32_t der_length = 0;
  ASSERT_EQ(VEL_GMSSL_SM2Sign(private_key, e.data(), 32, &der, &der_length), 0);
  const ECCSIGNATUREBLOB from_sdk = SignatureBlob(Bytes(der, der + der_length));
  VEL_GMSSL_Free(der);
  EXPECT_EQ(Verify(Bytes(public_key, public_key + 64), e, from_sdk), SAR_OK);
}

TEST_F(TokenKeys, ExternalEncryptionAndContainerDecryptionAgreeWithOpenssl) {
  const OpensslSm2Key key = OpensslSm2(scratch_, "recipient");
  const Bytes plain = Random(200);
  ECCPUBLICKEYBLOB blob = BlobOf(key.public_key);
  // Leaves room for the blob plus the 200 ciphertext bytes stored at its end.
  Bytes cipher(sizeof(ECCCIPHERBLOB) + plain.size(), 0);
  auto* cipher_blob = reinterpret_cast<ECCCIPHERBLOB*>(cipher.data());
  ASSERT_EQ(SKF_ExtECCEncrypt(device_, &blob, const_cast<BYTE*>(plain.data()), 200, cipher_blob), SAR_OK);
  // The SM2 ciphertext is as long as the plaintext.
  EXPECT_EQ(ULONG{cipher_blob->CipherLen}, 200u);
  const std::string der = scratch_.Write("cipher.der", CipherDer(cipher_blob));
  ASSERT_TRUE(Openssl("pkeyutl -decrypt -inkey " + key.private_pem + " -in " + der + " -out " + scratch_.Path("plain")));
  EXPECT_EQ(scratch_.Read("plain"), plain);

  // Login is needed for the decryption below; exporting the public key would work without it.
  Login();
  const std::string pem = Sm2PublicPem(scratch_, "enc.pub.pem", PublicKey(FALSE));
  const Bytes message = Random(64);
  ASSERT_TRUE(Openssl("pkeyutl -encrypt -pubin -inkey " + pem + " -in " + scratch_.Write("message", message) +
                      " -out " + scratch_.Path("to-token.der")));
  Bytes decrypted;
  ASSERT_EQ(Decrypt(scratch_.Read("to-token.der"), &decrypted), SAR_OK);
  EXPECT_EQ(decrypted, message);
  Bytes tampered = scratch_.Read("to-token.der");
  // Changing the last byte of the DER ciphertext must make the token's decryption fail.
  tampered[tampered.size() - 1] ^= 1;
  EXPECT_NE(Decrypt(tampered, &decrypted), SAR_OK);
}

TEST_F(TokenKeys, GeneratedKeyIsTheExportedOne) {
  Login();
  HCONTAINER container = NewContainer("generated");
  ECCPUBLICKEYBLOB generated, ext;
  // Generating into a fresh container fills only its signing slot.
  ASSERT_EQ(SKF_GenECCKeyPairEx(container, SGD_SM2_1, &generated, &ext), SAR_OK);
  ECCPUBLICKEYBLOB exported;
  ULONG length = sizeof(exported);
  ASSERT_EQ(SKF_ExportPublicKey(container, TRUE, reinterpret_cast<BYTE*>(&exported), &length), SAR_OK);
  EXPECT_EQ(RawPublic(exported), RawPublic(generated));
  ULONG type = 0;
  EXPECT_EQ(SKF_GetContainerType(container, &type), SAR_OK);
  // The type the token reports for an SM2 container; the RSA test below expects 1.
  EXPECT_EQ(type, 2u);
  length = sizeof(exported);
  EXPECT_EQ(SKF_ExportPublicKey(container, FALSE, reinterpret_cast<BYTE*>(&exported), &length), 0x00006A88u)
      << "no encryption pair yet";
  // Removes the test container so the next run starts without it.
  EXPECT_EQ(SKF_DeleteContainer(app_, const_cast<char*>("generated")), SAR_OK);
}

TEST_F(TokenKeys, RsaSignaturesVerifyWithOpenssl) {
  Login();
  HCONTAINER container = NewContainer("rsa");
  for (ULONG bits : {1024u, 2048u}) {
    RSAPUBLICKEYBLOB blob;
    ASSERT_EQ(SKF_GenRSAKeyPair(container, bits, &blob), SAR_OK);
    const std::string pem = RsaPublicPem(scratch_, "rsa.pub.pem", blob);
    // openssl's pkeyutl takes at most 64 bytes; the longest data the key signs is checked on the token.
    for (std::size_t size : {std::size_t{64}, std::size_t{bits == 1024 ? 117u : 245u}}) {
      const Bytes data = Random(size);
      Bytes signature(256, 0);
      ULONG length = static_cast<ULONG>(signature.size());
      ASSERT_EQ(SKF_RSASignData(container, const_cast<BYTE*>(data.data()), static_cast<ULONG>(size), signature.data(),
                                &length),
                SAR_OK);
      // A signature is as long as the modulus: 128 or 256 bytes.
      ASSERT_EQ(length, bits / 8);
      signature.resize(length);
      if (size <= 64) {
        EXPECT_TRUE(Openssl("pkeyutl -verify -pubin -inkey " + pem + " -in " + scratch_.Write("data", data) +
                            " -sigfile " + scratch_.Write("sig", signature)))
            << bits;
      }
      EXPECT_EQ(SKF_RSAVerify(device_, &blob, const_cast<BYTE*>(data.data()), static_cast<ULONG>(size),
                              signature.data(), length),
                SAR_OK);
      Bytes other = data;
      other[3] ^= 1;
      // Changing one data byte must give 0x6A80.
      EXPECT_EQ(SKF_RSAVerify(device_, &blob, other.data(), static_cast<ULONG>(size), signature.data(), length),
                0x00006A80u);
      // The raw public operation opens the signature into its PKCS#1 block with the data at the end.
      Bytes block(length, 0);
      ULONG block_length = length;
      ASSERT_EQ(SKF_ExtRSAPubKeyOperation(device_, &blob, signature.data(), length, block.data(), &block_length),
                SAR_OK);
      EXPECT_EQ(Bytes(block.end() - static_cast<std::ptrdiff_t>(size), block.end()), data);
      // block[1] is the PKCS#1 block type byte, 0x01 for a signature.
      EXPECT_EQ(block[1], 0x01);
    }
  }
  ULONG type = 0;
  EXPECT_EQ(SKF_GetContainerType(container, &type), SAR_OK);
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(SKF_DeleteContainer(app_, const_cast<char*>("rsa")), SAR_OK);
}

// Steps: openssl makes the key pair, the scalar is SM4-encrypted under a random key, that key is
// SM2-encrypted to the container's signing key, and the envelope is imported into the encryption
// slot.
TEST_F(TokenKeys, EnvelopedKeyPairFromOpensslImportsAndDecrypts) {
  Login();
  const OpensslSm2Key pair = OpensslSm2(scratch_, "imported");
  const Bytes symmetric = Random(16);
  // The private key, right-aligned in 64 bytes, under SM4-ECB with the symmetric key.
  Bytes scalar(32, 0);
  scalar.insert(scalar.end(), pair.private_key.begin(), pair.private_key.end());
  // 64 bytes is a whole number of SM4 blocks, so no padding is needed and the output must stay 64
  // bytes.
  ASSERT_TRUE(Openssl("enc -sm4-ecb -nopad -K " + Hex(symmetric) + " -in " + scratch_.Write("scalar", scalar) + " -out " +
                      scratch_.Path("scalar.enc")));
  const Bytes encrypted_scalar = scratch_.Read("scalar.enc");
  ASSERT_EQ(encrypted_scalar.size(), 64u);
  // The symmetric key, SM2-encrypted to the container's signing key.
  const std::string sign_pem = Sm2PublicPem(scratch_, "sign.pub.pem", PublicKey(TRUE));
  ASSERT_TRUE(Openssl("pkeyutl -encrypt -pubin -inkey " + sign_pem + " -in " + scratch_.Write("key", symmetric) +
                      " -out " + scratch_.Path("key.der")));
  const Bytes wrapped = CipherBlob(scratch_.Read("key.der"));

  // The extra 16 bytes give room for the wrapped key's ciphertext after the blob's fixed fields.
  Bytes storage(sizeof(ENVELOPEDKEYBLOB) + 16, 0);
  auto* envelope = reinterpret_cast<ENVELOPEDKEYBLOB*>(storage.data());
  envelope->Version = 1;
  envelope->ulSymmAlgID = SGD_SM4_ECB;
  envelope->ulBits = 256;
  std::memcpy(envelope->cbEncryptedPriKey, encrypted_scalar.data(), 64);
  envelope->PubKey = BlobOf(pair.public_key);
  // Copies the whole wrapped blob, including its trailing ciphertext.
  std::memcpy(&envelope->ECCCipherBlob, wrapped.data(), wrapped.size());
  ASSERT_EQ(SKF_ImportECCKeyPair(container_, envelope), SAR_OK);
  EXPECT_EQ(PublicKey(FALSE), pair.public_key);

  const Bytes message = Random(48);
  ASSERT_TRUE(Openssl("pkeyutl -encrypt -pubin -inkey " + pair.public_pem + " -in " +
                      scratch_.Write("message", message) + " -out " + scratch_.Path("message.der")));
  Bytes decrypted;
  ASSERT_EQ(Decrypt(scratch_.Read("message.der"), &decrypted), SAR_OK);
  EXPECT_EQ(decrypted, message);

  // A public key that is not the private key's is refused.
  envelope->PubKey = BlobOf(PublicKey(TRUE));
  // ImportECCKeyPair2 must reject the envelope with 0x6A80 and leave the earlier imported pair in
  // place, as the next check shows.
  EXPECT_EQ(SKF_ImportECCKeyPair2(container_, envelope), 0x00006A80u);
  EXPECT_EQ(PublicKey(FALSE), pair.public_key);
}

// The token makes an SM4 key and wraps it to an external SM2 key and then to an RSA key; openssl
// unwraps each one, and the keys are confirmed by encrypting the same block both ways.
TEST_F(TokenKeys, SessionKeysUnwrapWithOpenssl) {
  const OpensslSm2Key key = OpensslSm2(scratch_, "session");
  ECCPUBLICKEYBLOB blob = BlobOf(key.public_key);
  Bytes cipher(sizeof(ECCCIPHERBLOB) + 64, 0);
  auto* cipher_blob = reinterpret_cast<ECCCIPHERBLOB*>(cipher.data());
  HANDLE session = nullptr;
  ASSERT_EQ(SKF_ECCExportSessionKey(container_, SGD_SM4_ECB, &blob, cipher_blob, &session), SAR_OK);
  ASSERT_NE(session, nullptr);
  ASSERT_EQ(ULONG{cipher_blob->CipherLen}, 16u);
  const std::string der = scratch_.Write("session.der", CipherDer(cipher_blob));
  ASSERT_TRUE(Openssl("pkeyutl -decrypt -inkey " + key.private_pem + " -in " + der + " -out " + scratch_.Path("key")));
  const Bytes unwrapped = scratch_.Read("key");
  ASSERT_EQ(unwrapped.size(), 16u);
  // The token keeps the same 16 bytes: a block it encrypts under the handle matches openssl's.
  const Bytes block = Random(16);
  const Bytes on_token = EncryptBlock(session, block);
  ASSERT_TRUE(Openssl("enc -sm4-ecb -nopad -K " + Hex(unwrapped) + " -in " + scratch_.Write("block", block) +
                      " -out " + scratch_.Path("block.enc")));
  EXPECT_EQ(on_token, scratch_.Read("block.enc"));

  // RSA: a wrapped key that openssl opens with the private key made on its side.
  const std::string rsa_key = scratch_.Path("rsa.pem");
  ASSERT_TRUE(Openssl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + rsa_key));
  FILE* f = std::fopen(rsa_key.c_str(), "r");
  EVP_PKEY* pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n), 1);
  ASSERT_EQ(EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e), 1);
  RSAPUBLICKEYBLOB rsa;
  std::memset(&rsa, 0, sizeof(rsa));
  rsa.AlgID = SGD_RSA;
  rsa.BitLen = 1024;
  // Right-aligns the 128-byte modulus in the 256-byte field and pads the exponent to four bytes,
  // the layout RsaPublicPem reads back.
  BN_bn2binpad(n, rsa.Modulus + 128, 128);
  BN_bn2binpad(e, rsa.PublicExponent, 4);
  BN_free(n);
  BN_free(e);
  EVP_PKEY_free(pkey);
  Bytes wrapped(128, 0);
  ULONG length = 128;
  HANDLE rsa_session = nullptr;
  ASSERT_EQ(SKF_RSAExportSessionKey(container_, SGD_SM4_ECB, &rsa, wrapped.data(), &length, &rsa_session), SAR_OK);
  ASSERT_EQ(length, 128u);
  ASSERT_TRUE(Openssl("pkeyutl -decrypt -inkey " + rsa_key + " -in " + scratch_.Write("wrapped", wrapped) + " -out " +
                      scratch_.Path("rsa-key")));
  const Bytes rsa_unwrapped = scratch_.Read("rsa-key");
  ASSERT_EQ(rsa_unwrapped.size(), 16u);
  // Each export makes a new key, so the RSA-wrapped key differs from the SM2-wrapped one.
  EXPECT_NE(rsa_unwrapped, unwrapped);
  // Reuses the block file written for the SM2 comparison.
  ASSERT_TRUE(Openssl("enc -sm4-ecb -nopad -K " + Hex(rsa_unwrapped) + " -in " + scratch_.Path("block") + " -out " +
                      scratch_.Path("block.rsa.enc")));
  EXPECT_EQ(EncryptBlock(rsa_session, block), scratch_.Read("block.rsa.enc"));
  // Both session handles are closed, so they do not outlive the test.
  EXPECT_EQ(SKF_CloseHandle(session), SAR_OK);
  EXPECT_EQ(SKF_CloseHandle(rsa_session), SAR_OK);
}

}  // namespace

// gtest parses its flags first; without any listed token every fixture would fail, so the run
// stops with status 1.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (token_env::Serials().empty()) {
    std::fprintf(stderr, "run under softtoken (VEL_TEST_TOKENS is not set)\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
