/*
 * Splits long answers into pieces and resumes them: answer_in_pieces returns the first piece and
 * parks the rest in the powered state's continuation, and continue_answer hands out the next piece
 * only when the same command arrives as the very next command.
 */
#include "pieces.h"

#include "status_words.h"

namespace softtoken {

Response answer_in_pieces(CommandContext& ctx, Bytes whole, size_t piece) {
  Continuation& pending = ctx.state.powered.continuation;
  // E.g. piece 200 and expected length 100 with a 250-byte answer give 100 bytes with kSwMoreData
  // and 150 bytes kept.
  if (ctx.apdu.le != 0 && ctx.apdu.le < piece) piece = ctx.apdu.le;
  if (whole.size() <= piece) {
    pending = Continuation();
    return Response{std::move(whole), kSwOk};
  }
  Response r{Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(piece)), kSwMoreData};
  pending.after_command = ctx.state.powered.command_number;
  pending.command = command_key(ctx.apdu);
  pending.rest.assign(whole.begin() + static_cast<std::ptrdiff_t>(piece), whole.end());
  return r;
}

std::optional<Response> continue_answer(CommandContext& ctx, size_t piece) {
  Continuation& pending = ctx.state.powered.continuation;
  const bool follows = pending.after_command != 0 && pending.after_command + 1 == ctx.state.powered.command_number &&
                       pending.command == command_key(ctx.apdu);
  if (!follows) {
    pending = Continuation();
    return std::nullopt;
  }
  // The rest is moved out first because answer_in_pieces overwrites the continuation, clearing it
  // once the last piece fits.
  Bytes rest = std::move(pending.rest);
  return answer_in_pieces(ctx, std::move(rest), piece);
}

}  // namespace softtoken
