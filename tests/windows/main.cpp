// The main of the Windows test programs: starts the stand-in driver's host, then the tests.
#include <gtest/gtest.h>

#include <cstdio>

#include "windows/host/host.h"
#ifdef ORVEX_WIN_HOOKED
#include "windows/host/high_memory.h"
#include "windows/host/hooks.h"
#endif

int main(int argc, char** argv) {
#ifdef ORVEX_WIN_HOOKED
  // Before anything else allocates (ORVEX_HIGH_MEMORY; the library's fixed blocks come from the
  // mode's window through the hooks).
  orvex::winhost::enterHighMemoryMode();
#endif
  ::testing::InitGoogleTest(&argc, argv);
#ifdef ORVEX_WIN_HOOKED
  orvex::winhost::installHooks();
#endif
  if (!orvex::winhost::start()) {
    std::fprintf(stderr, "the stand-in driver (\\\\.\\OrvexRelay) is not running\n");
    return 2;
  }
  const int result = RUN_ALL_TESTS();
  orvex::winhost::stop();
  return result;
}
