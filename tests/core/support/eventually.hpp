// Waiting in tests for something another thread makes true.
#pragma once

#include <chrono>
#include <thread>

namespace marlven::testing {

// Polls `done` until it holds or a generous deadline passes (a hang guard,
// not a measure of speed).
template <class F>
bool eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace marlven::testing
