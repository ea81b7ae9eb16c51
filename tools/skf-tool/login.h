// Logging in for a command: the user or administrator PIN of the chosen application, and device
// authentication with the device key.
#ifndef SKF_TOOL_LOGIN_H
#define SKF_TOOL_LOGIN_H

#include "secret_input.h"
#include "token_session.h"

namespace skftool {

// True when the command line names a source for the secret.
bool Given(const SecretSource& source);

// Throws the failure of a PIN function with the remaining tries when the token told them.
void CheckPinResult(const char* function, ULONG result, ULONG retries);

// Verifies the PIN of `pin_type` (ADMIN_TYPE, USER_TYPE) from `source` on the session's application.
void VerifyPin(Session& session, ULONG pin_type, SecretSource& source);

// Device authentication: the token's challenge encrypted with the device key (32 hex digits from
// `key`) under the token's authentication algorithm.
void AuthenticateDevice(Session& session, SecretSource& key);

// A device key read from `source` as 16 bytes.
Secret ReadDeviceKey(SecretSource& source);

}  // namespace skftool

#endif  // SKF_TOOL_LOGIN_H
