// MACs on the token under a session key: whole 16-byte blocks go to the token one per command;
// a last partial block is filled up to 16 bytes with bytes of value 16 - r.
#include <cstring>

#include "cmd_cipher.h"
#include "cmd_device.h"
#include "key_stream.h"
#include "secure_wipe.h"
#include "skf.h"
#include "skf_common.h"
#include "skf_handles.h"
#include "status_map.h"

using namespace vel;

namespace {

// Returned by SKF_Mac and SKF_MacFinal for a size query with a null output buffer; the length
// actually written comes from the token's answer in FinishMac.
constexpr ULONG kMacLength = 16;
// Room for the token's answer to the final MAC step; FinishMac reports an answer longer than the
// caller's buffer as SAR_BUFFER_TOO_SMALL.
constexpr std::int32_t kMacAnswerCapacity = 512;

// What each MAC command needs: the handle's MAC record (which holds the pending bytes), the
// container and device found with it, and the key address built from them.
struct MacContext {
  CscMac* mac = nullptr;
  CscContainer* container = nullptr;
  CscDevice* device = nullptr;
  KeyAddress address;
};

// Resolves a MAC handle into `context`; false for a null or unknown handle, so each export answers
// SAR_INVALIDHANDLEERR before checking any other argument.
bool FindMacContext(HANDLE handle, MacContext* context) {
  CscApplication* application = nullptr;
  context->mac = handle != nullptr ? FindMac(handle, &context->container, &application, &context->device) : nullptr;
  if (context->mac == nullptr) return false;
  // The key address combines the container's application and container ids with the key id stored
  // on the MAC record.
  context->address = KeyAddress{context->container->appId, context->container->containerId, context->mac->keyId};
  return true;
}

// Sends one 16-byte block as a MAC update; the update step returns no data, so no output buffer is
// passed and `length` only fills the call's slot.
int SendBlock(const MacContext& context, const std::uint8_t* block) {
  std::int32_t length = 0;
  return RunCipherStep(context.device->transport, CipherStep::kMacUpdate, context.address, block,
                       static_cast<std::int32_t>(kCipherBlockSize), nullptr, &length);
}

// The r bytes of a partial block, filled up to a whole block with bytes of value 16 - r.
int SendPaddedBlock(const MacContext& context, const std::uint8_t* data, std::uint32_t r) {
  std::uint8_t block[kCipherBlockSize];
  // Fill first, then copy over: for r = 5 the block is the 5 data bytes followed by 11 bytes of
  // value 11. Callers pass only 1 to 15 bytes.
  std::memset(block, static_cast<int>(kCipherBlockSize - r), sizeof(block));
  std::memcpy(block, data, r);
  const int result = SendBlock(context, block);
  // The block held caller data, so it is wiped whether or not the send succeeded.
  SecureWipe(block, sizeof(block));
  return result;
}

// Every whole block of `data`, one command each; returns the bytes consumed through `sent`.
int SendWholeBlocks(const MacContext& context, const std::uint8_t* data, ULONG length, ULONG* sent) {
  *sent = 0;
  // `*sent` never exceeds `length`, so the subtraction cannot wrap; for 40 bytes two blocks go out
  // and `*sent` ends at 32.
  while (length - *sent >= kCipherBlockSize) {
    const int result = SendBlock(context, data + *sent);
    // Stops at the first failed block; `*sent` then counts only the blocks already sent.
    if (result != kOpDone) return result;
    *sent += kCipherBlockSize;
  }
  return kOpDone;
}

ULONG FinishMac(const MacContext& context, BYTE* out, ULONG* out_length) {
  std::uint8_t answer[kMacAnswerCapacity];
  std::int32_t length = kMacAnswerCapacity;
  // The final step carries no input and returns the MAC into `answer`; `length` goes in as its
  // capacity and comes out as the bytes returned.
  if (RunCipherStep(context.device->transport, CipherStep::kMacFinal, context.address, nullptr, 0, answer, &length) !=
      kOpDone) {
    return LastStatusResult();
  }
  const auto size = static_cast<ULONG>(length);
  // A caller buffer that is too short gets the needed size back, as under the size-query rule.
  if (size > *out_length) {
    *out_length = size;
    return SAR_BUFFER_TOO_SMALL;
  }
  if (size > 0) std::memcpy(out, answer, size);
  *out_length = size;
  return SAR_OK;
}

}  // namespace

extern "C" {

// An IV shorter than 16 bytes is zero-filled to 16 in the caller's parameter; of a longer one the
// first 16 bytes are used.
ULONG DEVAPI SKF_MacInit(HANDLE hKey, BLOCKCIPHERPARAM* pMacParam, HANDLE* phMac) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    CscContainer* container = nullptr;
    CscApplication* application = nullptr;
    CscDevice* device = nullptr;
    // The key handle is checked before the parameters, so a bad handle is reported ahead of null
    // arguments.
    CscKey* key = hKey != nullptr ? FindKey(hKey, &container, &application, &device) : nullptr;
    if (key == nullptr) return SAR_INVALIDHANDLEERR;
    if (pMacParam == nullptr || phMac == nullptr) return SAR_INVALIDPARAMERR;
    if (pMacParam->IVLen == 0) return SAR_INVALIDHANDLEERR;
    if (pMacParam->IVLen < kCipherBlockSize) {
      std::memset(pMacParam->IV + pMacParam->IVLen, 0, kCipherBlockSize - pMacParam->IVLen);
      pMacParam->IVLen = kCipherBlockSize;
    }
    const KeyAddress address{container->appId, container->containerId, key->keyId};
    const CipherStart start{key->algId, pMacParam->IV, kCipherBlockSize, pMacParam->PaddingType, pMacParam->FeedBitLen};
    if (StartMac(device->transport, address, start) != kOpDone) return LastStatusResult();
    *phMac = NewMac(*container, key->keyId, key->algId);
    return SAR_OK;
  });
}

// One call over `pbData` alone: bytes left pending by SKF_MacUpdate are neither used nor cleared.
ULONG DEVAPI SKF_Mac(HANDLE hMac, BYTE* pbData, ULONG ulDataLen, BYTE* pbMacData, ULONG* pulMacLen) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    MacContext context;
    if (!FindMacContext(hMac, &context)) return SAR_INVALIDHANDLEERR;
    // A zero-length message may come with a null pointer; it sends no block and runs only the
    // final step.
    if (pulMacLen == nullptr || (pbData == nullptr && ulDataLen > 0)) return SAR_INVALIDPARAMERR;
    // A size query sends nothing, so the token's MAC state is left as it was.
    if (pbMacData == nullptr) {
      *pulMacLen = kMacLength;
      return SAR_OK;
    }
    ULONG sent = 0;
    if (SendWholeBlocks(context, pbData, ulDataLen, &sent) != kOpDone) return LastStatusResult();
    // E.g. 37 bytes: two blocks sent, then 5 bytes padded with 11 bytes of value 11, then the
    // final step.
    const ULONG rest = ulDataLen - sent;
    if (rest > 0 && SendPaddedBlock(context, pbData + sent, rest) != kOpDone) return LastStatusResult();
    return FinishMac(context, pbMacData, pulMacLen);
  });
}

ULONG DEVAPI SKF_MacUpdate(HANDLE hMac, BYTE* pbData, ULONG ulDataLen) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    MacContext context;
    if (!FindMacContext(hMac, &context)) return SAR_INVALIDHANDLEERR;
    if (pbData == nullptr && ulDataLen > 0) return SAR_INVALIDPARAMERR;
    // mac.data holds the bytes not yet sent and `pending` counts them between calls; both update
    // paths below leave it under 16.
    CscMac& mac = *context.mac;
    const std::uint32_t pending = mac.pending;
    // Still under one block: the bytes are only buffered. The 64-bit sum cannot wrap for a huge
    // ulDataLen. With pending 0 this branch is skipped and a short input is stored by the steps
    // below.
    if (pending > 0 && std::uint64_t{pending} + ulDataLen < kCipherBlockSize) {
      std::memcpy(mac.data + pending, pbData, ulDataLen);
      mac.pending = pending + ulDataLen;
      return SAR_OK;
    }
    ULONG offset = 0;
    if (pending > 0) {
      std::uint8_t block[kCipherBlockSize];
      std::memcpy(block, mac.data, pending);
      // Completes the buffered block from the front of the new data; pending 10 takes 6 bytes.
      // Getting here with pending > 0 means ulDataLen is at least `offset`.
      offset = kCipherBlockSize - pending;
      std::memcpy(block + pending, pbData, offset);
      const int result = SendBlock(context, block);
      SecureWipe(block, sizeof(block));
      if (result != kOpDone) return LastStatusResult();
      // Cleared only after the completed block went out, so a failed send leaves the buffered
      // bytes counted.
      mac.pending = 0;
    }
    ULONG sent = 0;
    // With pending 10 and 40 new bytes: 6 fill the buffered block, 32 go out as two blocks, and 2
    // remain.
    const int result = SendWholeBlocks(context, pbData + offset, ulDataLen - offset, &sent);
    offset += sent;
    if (result != kOpDone) return LastStatusResult();
    const ULONG rest = ulDataLen - offset;
    // The leftover, always under 16 bytes, replaces the buffer contents and becomes the new
    // pending count.
    if (rest > 0) std::memcpy(mac.data, pbData + offset, rest);
    mac.pending = rest;
    return SAR_OK;
  });
}

// Pads and sends the pending bytes, then asks for the MAC. The pending bytes stay counted.
ULONG DEVAPI SKF_MacFinal(HANDLE hMac, BYTE* pbMacData, ULONG* pulMacDataLen) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    MacContext context;
    if (!FindMacContext(hMac, &context)) return SAR_INVALIDHANDLEERR;
    if (pulMacDataLen == nullptr) return SAR_INVALIDPARAMERR;
    // A size query sends nothing and keeps the pending bytes.
    if (pbMacData == nullptr) {
      *pulMacDataLen = kMacLength;
      return SAR_OK;
    }
    const CscMac& mac = *context.mac;
    // Uses the same padding as SKF_Mac, so data fed through updates sends the same block sequence
    // as the same data given whole.
    if (mac.pending > 0 && SendPaddedBlock(context, mac.data, mac.pending) != kOpDone) return LastStatusResult();
    return FinishMac(context, pbMacData, pulMacDataLen);
  });
}

}  // extern "C"
