/*
 * Sends a long body as a chain of commands through the process-wide device access. The opening
 * command goes first; each piece is then a fresh clone carrying its own slice of the body, and the
 * chain stops at the first exchange that fails or answers other than 0x9000, whose status word
 * stays in g_lastSW.
 */
#include "apdu_chain.h"

#include <memory>

#include "cmd_device.h"
#include "device_access.h"
#include "status_words.h"

namespace vel {

namespace {

int SendOne(CdeviceBase* device, Capdu* capdu) {
  if (DeviceAccess().TransmitApdu(device, capdu, &g_lastSW) != kTransmitOk) return kOpExchangeFailed;
  return g_lastSW == SW_SUCCESS ? kOpDone : kOpStatus;
}

}  // namespace

int TransmitChained(CdeviceBase* device, Capdu* opening, const std::uint8_t* body, std::int32_t body_length) {
  opening->SetChained();
  int result = SendOne(device, opening);
  if (result != kOpDone) return result;
  // A body of two and a half times kMaxApduData goes as three pieces, the first two chained and
  // the last cleared; a body of zero length sends only the opening command.
  for (std::int32_t offset = 0; offset < body_length; offset += kMaxApduData) {
    const std::int32_t remaining = body_length - offset;
    const std::int32_t piece = remaining < kMaxApduData ? remaining : kMaxApduData;
    std::unique_ptr<Capdu> next(opening->Clone());
    next->SetData(body + offset, piece);
    if (offset + piece < body_length) {
      next->SetChained();
    } else {
      next->ClearChained();
    }
    result = SendOne(device, next.get());
    if (result != kOpDone) return result;
  }
  return kOpDone;
}

}  // namespace vel
