// Digest commands: one digest in progress per device (SM3, SHA-1, SHA-256). The identity form of
// "DigestInit" starts an SM3 digest with the signer's Z value over the given public key and ID.
#include "command_reader.h"
#include "dispatcher.h"
#include "key_crypto.h"
#include "status_words.h"

namespace softtoken {

namespace {

constexpr uint8_t kDigestSm3 = 1;
constexpr size_t kIdMax = 8191;  // the ID's bit length travels in two bytes

Response sw(uint16_t word) { return Response{{}, word}; }

// P2 is the digest code. Plain form: no data. Identity form (SM3 only): the ECC public-key record
// (BitLen, X, Y), the ID's length and the ID.
Response digest_init(CommandContext& ctx) {
  DigestState& digest = ctx.state.runtime.digest;
  digest.clear();
  const uint8_t code = ctx.apdu.p2;
  if (ctx.apdu.form == ApduForm::Case1) return digest.start(code) ? sw(kSwOk) : sw(kSwUnsupportedAlgorithm);
  if (code != kDigestSm3) return sw(kSwUnsupportedAlgorithm);
  CommandReader r(ctx.apdu.data);
  uint32_t bits = 0;
  Bytes public_key, id;
  if (!r.u32(&bits) || !r.bytes(kSm2PointSize, &public_key) || !r.counted(kIdMax, &id) || !r.at_end()) {
    return sw(kSwWrongLength);
  }
  if (bits != 256 || !sm2_public_valid(public_key)) return sw(kSwWrongData);
  const Bytes z = sm2_z(public_key, id);
  if (z.empty() || !digest.start(code) || !digest.update(z)) {
    digest.clear();
    return sw(kSwUnknown);
  }
  return sw(kSwOk);
}

// The digest of what was given so far and `tail`; ends the digest.
Response finish(DigestState& digest, const Bytes& tail) {
  if (!digest.active()) return sw(kSwNotInitialised);
  Response out;
  if (!digest.update(tail) || !digest.finish(&out.data)) {
    digest.clear();
    return sw(kSwUnknown);
  }
  return out;
}

Response digest_whole(CommandContext& ctx) { return finish(ctx.state.runtime.digest, ctx.apdu.data); }

Response digest_update(CommandContext& ctx) {
  DigestState& digest = ctx.state.runtime.digest;
  if (!digest.active()) return sw(kSwNotInitialised);
  return digest.update(ctx.apdu.data) ? sw(kSwOk) : sw(kSwUnknown);
}

Response digest_final(CommandContext& ctx) { return finish(ctx.state.runtime.digest, ctx.apdu.data); }

}  // namespace

void register_digest_commands(Dispatcher& d) {
  CommandEntry init = powered_command(0xB4, "DigestInit", ApduForm::Case1, digest_init);
  init.other_form = ApduForm::ExtCase3;
  d.add(init);
  d.add(powered_command(0xB6, "Digest", ApduForm::ExtCase4, digest_whole));
  d.add(powered_command(0xB8, "DigestUpdate", ApduForm::ExtCase3, digest_update));
  CommandEntry final_entry = powered_command(0xBA, "DigestFinal", ApduForm::ExtCase2, digest_final);
  final_entry.other_form = ApduForm::ExtCase4;
  d.add(final_entry);
}

}  // namespace softtoken
