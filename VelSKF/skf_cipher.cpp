// Block encryption and decryption with a session key, in one call or as a stream, and the closing
// of every kind of HANDLE. The token does the cryptography; this side buffers input until whole
// blocks can be sent, in commands of at most kMaxApduData bytes.
#include <cstring>

#include "cmd_cipher.h"
#include "cmd_device.h"
#include "device_access.h"
#include "key_stream.h"
#include "secure_wipe.h"
#include "skf.h"
#include "skf_common.h"
#include "skf_handles.h"
#include "status_map.h"

using namespace vel;

namespace {

constexpr std::uint32_t kStreamCapacityUnits = 2;      // stream capacity: 2 x the device's buffer unit
constexpr std::int32_t kOneCallUpdateCapacity = 1024;  // answer room of an update in the one-call forms
constexpr std::int32_t kStreamUpdateCapacity = kMaxApduData;
constexpr std::int32_t kFinalCapacity = 2 * static_cast<std::int32_t>(kCipherBlockSize);
constexpr std::uint32_t kMaxIvLength = MAX_IV_LEN;  // the size of BLOCKCIPHERPARAM.IV
// Input that would make the buffered data or an output size overflow a 32-bit count is refused.
constexpr std::uint64_t kMaxStreamBytes = 0x7FFF0000u;

struct KeyContext {
  CscKey* key = nullptr;
  CscContainer* container = nullptr;
  CscDevice* device = nullptr;
  KeyAddress address;
};

bool FindKeyContext(HANDLE handle, KeyContext* context) {
  CscApplication* application = nullptr;
  context->key = FindKey(handle, &context->container, &application, &context->device);
  if (context->key == nullptr) return false;
  context->address = KeyAddress{context->container->appId, context->container->containerId, context->key->keyId};
  return true;
}

std::uint32_t ModeOf(std::uint32_t alg_id) { return alg_id & 0x0F; }

bool NeedsIv(std::uint32_t alg_id) {
  const std::uint32_t family = alg_id & ~0x0Fu;
  const std::uint32_t mode = ModeOf(alg_id);
  return (family == 0x100 || family == 0x200 || family == 0x400) && (mode == 2 || mode == 4 || mode == 8);
}

// E(n): the encryption output for n input bytes.
std::uint64_t EncryptedSize(const CscKey& key, std::uint64_t n) {
  std::uint64_t size = (n + kCipherBlockSize - 1) / kCipherBlockSize * kCipherBlockSize;
  if (key.padding == 1 && n % kCipherBlockSize == 0) size += kCipherBlockSize;
  return size;
}

std::uint64_t BlockFloor(std::uint64_t n) { return n / kCipherBlockSize * kCipherBlockSize; }

// Without padding, ECB and CBC take whole blocks only; the other modes take any length.
bool EncryptLengthValid(const CscKey& key, std::uint64_t n) {
  if (key.padding == 1) return true;
  const std::uint32_t mode = ModeOf(key.algId);
  return !(mode == 1 || mode == 2) || n % kCipherBlockSize == 0;
}

bool InputFits(const CscKey& key, std::uint64_t n) { return StreamUsed(key) + n <= kMaxStreamBytes; }

// Sends what the stream holds ready (`ready` picks the encryption or decryption rule) with one
// command per piece and appends the answers to `output`.
ULONG DrainStream(const KeyContext& context, CipherStep step, std::uint32_t (*ready)(const CscKey&),
                  std::int32_t capacity, std::vector<std::uint8_t>& output) {
  CscKey& key = *context.key;
  std::vector<std::uint8_t> answer(static_cast<std::size_t>(capacity));
  WipeOnExit wipe_answer(answer);
  for (std::uint32_t n = ready(key); n > 0; n = ready(key)) {
    std::int32_t length = capacity;
    if (RunCipherStep(context.device->transport, step, context.address, StreamData(key), static_cast<std::int32_t>(n),
                      answer.data(), &length) != kOpDone) {
      return LastStatusResult();
    }
    output.insert(output.end(), answer.begin(), answer.begin() + length);
    StreamConsume(key, n);
  }
  return SAR_OK;
}

// One final step with `input`; its answer is appended to `output` (trimmed for decryption).
ULONG FinalStep(const KeyContext& context, CipherStep step, const std::uint8_t* input, std::uint32_t n,
                std::int32_t capacity, std::vector<std::uint8_t>& output);

// The decrypted final block may end in the zero bytes that filled the last block before it was
// encrypted: they are dropped, at most 15 of them and never the answer's first byte. Only the bytes
// the token returned are looked at.
std::int32_t TrimTrailingZeros(const std::uint8_t* answer, std::int32_t length) {
  std::int32_t trimmed = 0;
  while (length > 1 && trimmed < static_cast<std::int32_t>(kCipherBlockSize) - 1 && answer[length - 1] == 0) {
    --length;
    ++trimmed;
  }
  return length;
}

ULONG FinalStep(const KeyContext& context, CipherStep step, const std::uint8_t* input, std::uint32_t n,
                std::int32_t capacity, std::vector<std::uint8_t>& output) {
  std::vector<std::uint8_t> answer(static_cast<std::size_t>(capacity > 0 ? capacity : 1));
  WipeOnExit wipe_answer(answer);
  std::int32_t length = capacity;
  if (RunCipherStep(context.device->transport, step, context.address, input, static_cast<std::int32_t>(n),
                    answer.data(), &length) != kOpDone) {
    return LastStatusResult();
  }
  if (step == CipherStep::kDecryptFinal) length = TrimTrailingZeros(answer.data(), length);
  output.insert(output.end(), answer.begin(), answer.begin() + length);
  return SAR_OK;
}

// Copies `output` to the caller's buffer when it fits (the length is stored either way).
ULONG DeliverOutput(const std::vector<std::uint8_t>& output, BYTE* buffer, ULONG* length) {
  const auto size = static_cast<ULONG>(output.size());
  if (size > *length) {
    *length = size;
    return SAR_BUFFER_TOO_SMALL;
  }
  if (size > 0) std::memcpy(buffer, output.data(), size);
  *length = size;
  return SAR_OK;
}

// The buffered whole blocks but the last one, at most the chunk limit.
std::uint32_t AllButLastBlock(const CscKey& key) {
  const std::uint32_t used = StreamUsed(key);
  if (used < 2 * kCipherBlockSize) return 0;
  const std::uint32_t head = (used - kCipherBlockSize) / kCipherBlockSize * kCipherBlockSize;
  return head < key.chunkLimit ? head : key.chunkLimit;
}

// The output that a streaming decryption update will produce for `n` more bytes.
std::uint64_t DecryptUpdateSize(const CscKey& key, std::uint64_t n) {
  const std::uint64_t blocks = BlockFloor(StreamUsed(key) + n);
  if (key.padding != 1) return blocks;
  return blocks >= kCipherBlockSize ? blocks - kCipherBlockSize : 0;
}

ULONG StartStream(HANDLE hKey, const BLOCKCIPHERPARAM& param, bool encrypt) {
  KeyContext context;
  if (!FindKeyContext(hKey, &context)) return SAR_INVALIDPARAMERR;
  // The IV field holds 32 bytes: a longer IV would be read from beyond it.
  if (param.IVLen > kMaxIvLength) return SAR_INVALIDPARAMERR;
  if (encrypt && NeedsIv(context.key->algId) && param.IVLen != kCipherBlockSize) return SAR_INVALIDPARAMERR;
  const CipherStart start{context.key->algId, param.IV, param.IVLen, param.PaddingType, param.FeedBitLen};
  const int result = encrypt ? StartEncryption(context.device->transport, context.address, start)
                             : StartDecryption(context.device->transport, context.address, start);
  if (result != kOpDone) return LastStatusResult();
  context.key->padding = param.PaddingType;
  StreamReset(*context.key, kStreamCapacityUnits * context.device->bufferUnit, kCipherBlockSize);
  return SAR_OK;
}

}  // namespace

extern "C" {

ULONG DEVAPI SKF_CloseHandle(HANDLE hHandle) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (hHandle == nullptr) return SAR_INVALIDPARAMERR;
    // The kind is read only from an object the tree holds: a handle that is not registered as
    // anything is refused without being read.
    CscDevice* device = nullptr;
    if (CscDigest* digest = FindDigest(hHandle, &device)) {
      ReleaseDigest(*device, digest);
      return SAR_OK;
    }
    KeyContext context;
    if (FindKeyContext(hHandle, &context)) {
      if (context.key->keepOnClose == 0 && DestroyKey(context.device->transport, context.address) != kOpDone) {
        return LastStatusResult();
      }
      StreamRelease(*context.key);
      ReleaseKey(*context.container, context.key);
      return SAR_OK;
    }
    CscContainer* container = nullptr;
    CscApplication* application = nullptr;
    if (CscMac* mac = FindMac(hHandle, &container, &application, &device)) {
      // The MAC ran under a session key of the same id: it goes too; the outcome does not count.
      DestroyKey(device->transport, KeyAddress{container->appId, container->containerId, mac->keyId});
      ReleaseMac(*container, mac);
      return SAR_OK;
    }
    return SAR_INVALIDHANDLEERR;
  });
}

ULONG DEVAPI SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    return StartStream(hKey, EncryptParam, true);
  });
}

ULONG DEVAPI SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    return StartStream(hKey, DecryptParam, false);
  });
}

// One call: the input (after anything an update left buffered) is encrypted to the end. A last
// partial block goes to the token zero-filled to 16 bytes, so its ciphertext is a whole block.
ULONG DEVAPI SKF_Encrypt(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData, ULONG* pulEncryptedLen) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    KeyContext context;
    if (!FindKeyContext(hKey, &context) || pulEncryptedLen == nullptr) return SAR_INVALIDPARAMERR;
    if (pbData == nullptr && ulDataLen > 0) return SAR_INVALIDPARAMERR;
    CscKey& key = *context.key;
    if (!StreamStarted(key)) return SAR_NOTINITIALIZEERR;
    if (!EncryptLengthValid(key, ulDataLen)) return SAR_INVALIDPARAMERR;
    if (!InputFits(key, ulDataLen)) return SAR_INDATALENERR;
    const auto needed = static_cast<ULONG>(EncryptedSize(key, ulDataLen));
    if (pbEncryptedData == nullptr) {
      *pulEncryptedLen = needed;
      return SAR_OK;
    }
    if (*pulEncryptedLen < needed) {
      *pulEncryptedLen = needed;
      return SAR_BUFFER_TOO_SMALL;
    }
    const ULONG room = needed;
    StreamAppend(key, pbData, ulDataLen);
    std::vector<std::uint8_t> output;
    WipeOnExit wipe_output(output);
    ULONG result = DrainStream(context, CipherStep::kEncryptUpdate, StreamReady, kOneCallUpdateCapacity, output);
    if (result != SAR_OK) return result;
    const std::uint32_t rest = StreamUsed(key);
    std::uint8_t block[kCipherBlockSize] = {};
    if (rest > 0) std::memcpy(block, StreamData(key), rest);
    result =
        FinalStep(context, CipherStep::kEncryptFinal, block, rest > 0 ? kCipherBlockSize : 0, kFinalCapacity, output);
    SecureWipe(block, sizeof(block));
    if (result != SAR_OK) return result;
    StreamConsume(key, rest);
    *pulEncryptedLen = room;
    result = DeliverOutput(output, pbEncryptedData, pulEncryptedLen);
    if (result == SAR_OK) StreamRelease(key);
    return result;
  });
}

ULONG DEVAPI SKF_EncryptUpdate(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                               ULONG* pulEncryptedLen) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    KeyContext context;
    if (!FindKeyContext(hKey, &context) || pulEncryptedLen == nullptr) return SAR_INVALIDPARAMERR;
    if (pbData == nullptr && ulDataLen > 0) return SAR_INVALIDPARAMERR;
    CscKey& key = *context.key;
    if (!StreamStarted(key)) return SAR_NOTINITIALIZEERR;
    if (!InputFits(key, ulDataLen)) return SAR_INDATALENERR;
    const auto needed = static_cast<ULONG>(BlockFloor(StreamUsed(key) + std::uint64_t{ulDataLen}));
    if (pbEncryptedData == nullptr) {
      *pulEncryptedLen = needed;
      return SAR_OK;
    }
    // Checked before anything is sent: the token's output could not be given back later.
    if (*pulEncryptedLen < needed) {
      *pulEncryptedLen = needed;
      return SAR_BUFFER_TOO_SMALL;
    }
    StreamAppend(key, pbData, ulDataLen);
    std::vector<std::uint8_t> output;
    WipeOnExit wipe_output(output);
    const ULONG result = DrainStream(context, CipherStep::kEncryptUpdate, StreamReady, kStreamUpdateCapacity, output);
    if (result != SAR_OK) return result;
    return DeliverOutput(output, pbEncryptedData, pulEncryptedLen);
  });
}

// The buffered tail goes to the token with its own length; with padding type 1 the token pads it.
ULONG DEVAPI SKF_EncryptFinal(HANDLE hKey, BYTE* pbEncryptedData, ULONG* pulEncryptedDataLen) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    KeyContext context;
    if (!FindKeyContext(hKey, &context) || pulEncryptedDataLen == nullptr) return SAR_INVALIDPARAMERR;
    CscKey& key = *context.key;
    if (!StreamStarted(key)) return SAR_NOTINITIALIZEERR;
    const std::uint32_t used = StreamUsed(key);
    const auto needed = static_cast<ULONG>(EncryptedSize(key, used));
    if (pbEncryptedData == nullptr) {
      *pulEncryptedDataLen = needed;
      return SAR_OK;
    }
    if (!EncryptLengthValid(key, used)) return SAR_INVALIDPARAMERR;
    if (*pulEncryptedDataLen < needed) {
      *pulEncryptedDataLen = needed;
      return SAR_BUFFER_TOO_SMALL;
    }
    std::vector<std::uint8_t> output;
    WipeOnExit wipe_output(output);
    // Whole blocks first, in pieces of at most the chunk limit, as an update sends them.
    ULONG result = DrainStream(context, CipherStep::kEncryptUpdate, StreamReady, kStreamUpdateCapacity, output);
    if (result != SAR_OK) return result;
    const std::uint32_t rest = StreamUsed(key);
    result = FinalStep(context, CipherStep::kEncryptFinal, StreamData(key), rest, kFinalCapacity, output);
    if (result != SAR_OK) return result;
    StreamConsume(key, rest);
    result = DeliverOutput(output, pbEncryptedData, pulEncryptedDataLen);
    if (result == SAR_OK) StreamRelease(key);
    return result;
  });
}

// One call. The final decrypted block loses its trailing zero bytes (at most 15): they are the zero
// fill of a last partial block, which the token encrypted as a whole block. Plaintext that itself
// ends in zero bytes therefore comes back shorter.
ULONG DEVAPI SKF_Decrypt(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData, ULONG* pulDataLen) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    if (pulDataLen == nullptr) return SAR_INVALIDPARAMERR;
    if (pbData == nullptr) {
      *pulDataLen = ulEncryptedLen;
      return SAR_OK;
    }
    KeyContext context;
    if (!FindKeyContext(hKey, &context)) return SAR_INVALIDPARAMERR;
    if (pbEncryptedData == nullptr && ulEncryptedLen > 0) return SAR_INVALIDPARAMERR;
    CscKey& key = *context.key;
    if (!StreamStarted(key)) return SAR_NOTINITIALIZEERR;
    if (*pulDataLen < ulEncryptedLen) {
      *pulDataLen = ulEncryptedLen;
      return SAR_BUFFER_TOO_SMALL;
    }
    const ULONG room = ulEncryptedLen;
    if (ulEncryptedLen % kCipherBlockSize != 0) return SAR_INDATALENERR;
    if (!InputFits(key, ulEncryptedLen)) return SAR_INDATALENERR;
    StreamAppend(key, pbEncryptedData, ulEncryptedLen);
    std::vector<std::uint8_t> output;
    WipeOnExit wipe_output(output);
    const auto capacity =
        static_cast<std::int32_t>(ulEncryptedLen > kOneCallUpdateCapacity ? kOneCallUpdateCapacity : ulEncryptedLen);
    ULONG result = DrainStream(context, CipherStep::kDecryptUpdate, StreamDecryptReady, capacity, output);
    if (result != SAR_OK) return result;
    const std::uint32_t rest = StreamUsed(key);
    result =
        FinalStep(context, CipherStep::kDecryptFinal, StreamData(key), rest, static_cast<std::int32_t>(rest), output);
    if (result != SAR_OK) return result;
    StreamRelease(key);
    *pulDataLen = room;
    return DeliverOutput(output, pbData, pulDataLen);
  });
}

ULONG DEVAPI SKF_DecryptUpdate(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                               ULONG* pulDataLen) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    KeyContext context;
    if (!FindKeyContext(hKey, &context) || pulDataLen == nullptr) return SAR_INVALIDPARAMERR;
    if (pbEncryptedData == nullptr && ulEncryptedLen > 0) return SAR_INVALIDPARAMERR;
    CscKey& key = *context.key;
    if (!StreamStarted(key)) return SAR_NOTINITIALIZEERR;
    if (!InputFits(key, ulEncryptedLen)) return SAR_INDATALENERR;
    if (pbData == nullptr) {
      *pulDataLen = static_cast<ULONG>(BlockFloor(StreamUsed(key) + std::uint64_t{ulEncryptedLen}));
      return SAR_OK;
    }
    // Checked before anything is sent: decrypted bytes could not be given back later.
    const auto needed = static_cast<ULONG>(DecryptUpdateSize(key, ulEncryptedLen));
    if (*pulDataLen < needed) {
      *pulDataLen = needed;
      return SAR_BUFFER_TOO_SMALL;
    }
    StreamAppend(key, pbEncryptedData, ulEncryptedLen);
    std::vector<std::uint8_t> output;
    WipeOnExit wipe_output(output);
    const ULONG result =
        DrainStream(context, CipherStep::kDecryptUpdate, StreamDecryptReady, kStreamUpdateCapacity, output);
    if (result != SAR_OK) return result;
    return DeliverOutput(output, pbData, pulDataLen);
  });
}

// Decrypts what is buffered; the final block loses its trailing zero bytes as in SKF_Decrypt.
ULONG DEVAPI SKF_DecryptFinal(HANDLE hKey, BYTE* pbDecryptedData, ULONG* pulDecryptedDataLen) {
  return GuardedExport([&]() -> ULONG {
    VEL_SKF_TOKEN_SECTION();
    KeyContext context;
    if (!FindKeyContext(hKey, &context) || pulDecryptedDataLen == nullptr) return SAR_INVALIDPARAMERR;
    CscKey& key = *context.key;
    if (!StreamStarted(key)) return SAR_NOTINITIALIZEERR;
    const std::uint32_t used = StreamUsed(key);
    if (pbDecryptedData == nullptr) {
      *pulDecryptedDataLen = used;
      return SAR_OK;
    }
    if (used % kCipherBlockSize != 0) return SAR_INDATALENERR;
    // Checked before the token finishes: its result could not be given back later.
    if (*pulDecryptedDataLen < used) {
      *pulDecryptedDataLen = used;
      return SAR_BUFFER_TOO_SMALL;
    }
    std::vector<std::uint8_t> output;
    WipeOnExit wipe_output(output);
    // All blocks but the last, in pieces of at most the chunk limit; the last goes with the final.
    ULONG result = DrainStream(context, CipherStep::kDecryptUpdate, AllButLastBlock, kStreamUpdateCapacity, output);
    if (result != SAR_OK) return result;
    const std::uint32_t rest = StreamUsed(key);
    result =
        FinalStep(context, CipherStep::kDecryptFinal, StreamData(key), rest, static_cast<std::int32_t>(rest), output);
    if (result != SAR_OK) return result;
    StreamConsume(key, rest);
    result = DeliverOutput(output, pbDecryptedData, pulDecryptedDataLen);
    if (result == SAR_OK) StreamRelease(key);
    return result;
  });
}

}  // extern "C"
