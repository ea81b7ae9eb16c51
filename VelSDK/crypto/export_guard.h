// Keeps C++ exceptions (allocation failures) from crossing the C interface.
#pragma once

namespace velsdk {

template <class F>
int guarded(int failure, F &&body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

}  // namespace velsdk
