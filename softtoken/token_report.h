// The text that `softtoken show` prints for one token: device information, space, and each
// application's files, containers (with their key kinds) and certificates. Never a secret.
#pragma once

#include <string>

#include "token_state.h"

namespace softtoken {

// Printable form of a field that may hold any byte ("\xNN" for the others).
std::string printable(const std::string& s);

std::string token_report(const TokenState& state);

}  // namespace softtoken
