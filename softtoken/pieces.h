// Answers too long for one piece: a list or a certificate goes out in pieces, each but the last
// with status 0x6A9E; the rest waits in the powered state for the same command sent again as the
// very next command (any other command in between starts the answer over).
#pragma once

#include <optional>

#include "dispatcher.h"

namespace softtoken {

// The first piece of `whole` (at most `piece` bytes, or the command's expected length when that
// is smaller and not 0); the rest is kept for the next identical command.
Response answer_in_pieces(CommandContext& ctx, Bytes whole, size_t piece);

// The next piece when this command continues the answer that the previous command left.
std::optional<Response> continue_answer(CommandContext& ctx, size_t piece);

}  // namespace softtoken
