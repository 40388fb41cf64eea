#pragma once

// What a window or desktop-service test does when the environment it needs is missing. Run
// alone, it is skipped. Under scripts/test, which provides that environment (Xvfb, the session
// bus and its services), a missing part is a fault of the run: the test fails, so that a
// broken environment cannot pass as a run whose window tests were all skipped.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace quorvel::testing {

// scripts/test sets QUORVEL_REQUIRE_TEST_ENVIRONMENT=1.
inline bool testEnvironmentRequired() {
  const char* value = std::getenv("QUORVEL_REQUIRE_TEST_ENVIRONMENT");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace quorvel::testing

// Skips the current test (or fails it, under scripts/test) unless `available` holds; `what`
// names the missing part. Only in functions returning void (SetUp, a test body).
#define QUORVEL_SKIP_WITHOUT(available, what)                                \
  do {                                                                       \
    if (!(available)) {                                                      \
      if (::quorvel::testing::testEnvironmentRequired()) {                   \
        FAIL() << "needs " << (what) << ", which scripts/test must provide"; \
      }                                                                      \
      GTEST_SKIP() << "needs " << (what) << " (scripts/test provides it)";   \
    }                                                                        \
  } while (false)

#define QUORVEL_SKIP_WITHOUT_DISPLAY(available) QUORVEL_SKIP_WITHOUT(available, "an X display")
