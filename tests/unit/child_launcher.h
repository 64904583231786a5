// How a test starts a program of its own build as a child process.
//
// Natively the program runs as it is. A cross-built tree runs its tests
// under an emulator, and this machine's kernel cannot start the child of
// such a test by itself: ctest then names the emulator in
// NIMBO_TEST_LAUNCHER (an absolute path), and the child starts under it.
// Signals, exit status and pipes pass through the emulator unchanged.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace nimbo_test {

// The arguments to put before the program's own path in its argv (and whose
// first one, if any, is the path to start).
inline std::vector<std::string> ChildLauncher() {
  const char* launcher = std::getenv("NIMBO_TEST_LAUNCHER");
  if (launcher == nullptr || *launcher == '\0') return {};
  return {launcher};
}

}  // namespace nimbo_test
