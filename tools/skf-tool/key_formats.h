// Public keys and signatures between the SKF blobs and the forms other tools read: PEM
// SubjectPublicKeyInfo (what `openssl pkey -pubin` reads), raw SM2 X || Y, DER signatures.
#ifndef SKF_TOOL_KEY_FORMATS_H
#define SKF_TOOL_KEY_FORMATS_H

#include <string>

#include "skf_types.h"
#include "text_output.h"

namespace skftool {

// An SKF public key as the token exports it: an SM2 or an RSA blob.
struct PublicKey {
  bool rsa = false;
  ECCPUBLICKEYBLOB ecc;
  RSAPUBLICKEYBLOB rsa_blob;
};

// Raw SM2 key (64 bytes X || Y) of an ECC blob, and back.
Bytes RawSm2Key(const ECCPUBLICKEYBLOB& blob);
ECCPUBLICKEYBLOB Sm2Blob(const Bytes& raw);

// PEM SubjectPublicKeyInfo of a key.
std::string PublicKeyPem(const PublicKey& key);
// A PEM (or DER) SubjectPublicKeyInfo of an SM2 or RSA key; throws ToolError naming `origin`.
PublicKey ParsePublicKey(const Bytes& data, const std::string& origin);

}  // namespace skftool

#endif  // SKF_TOOL_KEY_FORMATS_H
