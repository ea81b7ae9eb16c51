/*
 * Converts public keys between the token's fixed-size SKF blobs and OpenSSL EVP_PKEY objects. On
 * export, PublicKeyPem builds an EVP_PKEY from an SM2 or RSA blob through Sm2Pkey or RsaPkey and
 * FromData, then writes PEM SubjectPublicKeyInfo. On import, ParsePublicKey reads PEM or DER,
 * checks the key type and size, and fills a zeroed blob with right-aligned big-endian numbers.
 * RawSm2Key and Sm2Blob copy the SM2 coordinates in and out of the blob fields.
 */
#include "key_formats.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "tool_error.h"

namespace skftool {

namespace {

// An SM2 coordinate is 32 bytes, but each blob coordinate field is 64. The coordinate sits in the
// field's last 32 bytes.
constexpr std::size_t kCoordinate = 32;
constexpr std::size_t kField = 64;

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;
using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

PkeyPtr FromData(const char* type, OSSL_PARAM* params) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr),
                                                                  EVP_PKEY_CTX_free);
  EVP_PKEY* pkey = nullptr;
  // The key is built with the public-key selection only. Any failure, including an unknown type
  // name, throws with the type in the message.
  if (ctx == nullptr || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params) <= 0) {
    throw ToolError(std::string("the token's public key is not a valid ") + type + " key");
  }
  return PkeyPtr(pkey, EVP_PKEY_free);
}

PkeyPtr Sm2Pkey(const ECCPUBLICKEYBLOB& blob) {
  const Bytes raw = RawSm2Key(blob);
  // The point is 0x04 followed by X and Y, 65 bytes in all: the uncompressed form expected for the
  // public key parameter.
  Bytes point(1 + raw.size(), 0x04);
  std::memcpy(point.data() + 1, raw.data(), raw.size());
  char group[] = "SM2";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                         OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
                         OSSL_PARAM_construct_end()};
  return FromData("SM2", params);
}

PkeyPtr RsaPkey(const RSAPUBLICKEYBLOB& blob) {
  const ULONG bits = blob.BitLen;
  // The bit length must fit the Modulus array. The modulus fills the last (bits+7)/8 bytes, so
  // 2048 bits reads the final 256 bytes.
  if (bits == 0 || bits > 8 * sizeof(blob.Modulus)) throw ToolError("the token's RSA key has a bad length");
  const std::size_t length = (bits + 7) / 8;
  BnPtr n(BN_bin2bn(blob.Modulus + sizeof(blob.Modulus) - length, static_cast<int>(length), nullptr), BN_free);
  // The exponent field is read whole, and leading zero bytes do not change the BIGNUM.
  BnPtr e(BN_bin2bn(blob.PublicExponent, sizeof(blob.PublicExponent), nullptr), BN_free);
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
  if (n == nullptr || e == nullptr || build == nullptr ||
      OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) <= 0 ||
      OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) <= 0) {
    throw ToolError("cannot build the RSA key");
  }
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(build.get()), OSSL_PARAM_free);
  return FromData("RSA", params.get());
}

// Right-aligns a big-endian number in a field; false when it does not fit.
bool RightAligned(const Bytes& value, std::uint8_t* field, std::size_t width) {
  // Leading zero bytes are dropped before the width check, so a value with a zero sign byte can
  // still fit. For example, 65537 (01 00 01) lands in the last three bytes of a zeroed field.
  std::size_t skip = 0;
  while (skip < value.size() && value[skip] == 0) ++skip;
  if (value.size() - skip > width) return false;
  std::memset(field, 0, width);
  std::memcpy(field + width - (value.size() - skip), value.data() + skip, value.size() - skip);
  return true;
}

Bytes BnBytes(const EVP_PKEY* pkey, const char* name) {
  BIGNUM* raw = nullptr;
  // A parameter the key lacks yields empty Bytes rather than an error.
  if (EVP_PKEY_get_bn_param(pkey, name, &raw) <= 0) return {};
  BnPtr bn(raw, BN_free);
  Bytes out(static_cast<std::size_t>(BN_num_bytes(bn.get())));
  BN_bn2bin(bn.get(), out.data());
  return out;
}

}  // namespace

Bytes RawSm2Key(const ECCPUBLICKEYBLOB& blob) {
  Bytes raw(2 * kCoordinate);
  std::memcpy(raw.data(), blob.XCoordinate + kField - kCoordinate, kCoordinate);
  std::memcpy(raw.data() + kCoordinate, blob.YCoordinate + kField - kCoordinate, kCoordinate);
  return raw;
}

ECCPUBLICKEYBLOB Sm2Blob(const Bytes& raw) {
  ECCPUBLICKEYBLOB blob;
  std::memset(&blob, 0, sizeof(blob));
  // BitLen is 256 even when raw is not exactly 64 bytes; in that case the coordinates stay zero.
  blob.BitLen = 256;
  if (raw.size() == 2 * kCoordinate) {
    std::memcpy(blob.XCoordinate + kField - kCoordinate, raw.data(), kCoordinate);
    std::memcpy(blob.YCoordinate + kField - kCoordinate, raw.data() + kCoordinate, kCoordinate);
  }
  return blob;
}

std::string PublicKeyPem(const PublicKey& key) {
  PkeyPtr pkey = key.rsa ? RsaPkey(key.rsa_blob) : Sm2Pkey(key.ecc);
  BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
  if (bio == nullptr || PEM_write_bio_PUBKEY(bio.get(), pkey.get()) != 1) throw ToolError("cannot write the PEM key");
  char* text = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &text);
  return std::string(text, static_cast<std::size_t>(length));
}

PublicKey ParsePublicKey(const Bytes& data, const std::string& origin) {
  // PEM is tried first, and then DER on the same bytes.
  BioPtr bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())), BIO_free);
  PkeyPtr pkey(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  if (pkey == nullptr) {
    const unsigned char* p = data.data();
    pkey.reset(d2i_PUBKEY(nullptr, &p, static_cast<long>(data.size())));
  }
  if (pkey == nullptr) throw ToolError(origin + " holds no public key (PEM or DER SubjectPublicKeyInfo)");
  PublicKey key;
  // Both blobs are zeroed, so the unused blob and the padding in front of right-aligned numbers
  // hold zeros.
  std::memset(&key.ecc, 0, sizeof(key.ecc));
  std::memset(&key.rsa_blob, 0, sizeof(key.rsa_blob));
  if (EVP_PKEY_is_a(pkey.get(), "RSA")) {
    key.rsa = true;
    const int bits = EVP_PKEY_get_bits(pkey.get());
    if (bits != 1024 && bits != 2048) throw ToolError(origin + ": only 1024- and 2048-bit RSA keys fit a token");
    key.rsa_blob.AlgID = SGD_RSA;
    key.rsa_blob.BitLen = static_cast<ULONG>(bits);
    if (!RightAligned(BnBytes(pkey.get(), OSSL_PKEY_PARAM_RSA_N), key.rsa_blob.Modulus, sizeof(key.rsa_blob.Modulus)) ||
        !RightAligned(BnBytes(pkey.get(), OSSL_PKEY_PARAM_RSA_E), key.rsa_blob.PublicExponent,
                      sizeof(key.rsa_blob.PublicExponent))) {
      throw ToolError(origin + ": the RSA key does not fit the token's key blob");
    }
    return key;
  }
  char group[64] = {0};
  std::size_t group_length = 0;
  // An SM2 key may load either as type SM2 or as an EC key whose group name is SM2; both are
  // accepted.
  const bool sm2 = EVP_PKEY_is_a(pkey.get(), "SM2") ||
                   (EVP_PKEY_get_utf8_string_param(pkey.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof(group),
                                                   &group_length) > 0 &&
                    std::string(group) == "SM2");
  if (!sm2) throw ToolError(origin + ": not an SM2 or RSA public key");
  unsigned char point[65];
  std::size_t point_length = 0;
  // Only the 65-byte uncompressed point is accepted. A 33-byte compressed point fails the length
  // check.
  if (EVP_PKEY_get_octet_string_param(pkey.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof(point), &point_length) <= 0 ||
      point_length != sizeof(point) || point[0] != 0x04) {
    throw ToolError(origin + ": the SM2 point cannot be read");
  }
  key.ecc = Sm2Blob(Bytes(point + 1, point + sizeof(point)));
  return key;
}

}  // namespace skftool
