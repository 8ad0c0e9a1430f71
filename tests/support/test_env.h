#pragma once
// Where the integration tests find the real servers that the test command starts: the variables of the
// generated environment file (TABULO_TEST_ENV_FILE) or the same variables in the process environment.
// Outside the test command a missing server skips the test with a loud message; under it (TABULO_TEST_STRICT=1)
// a missing server fails the test.

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tabulo::test {

// The value of `name` from the environment, else from the environment file; nullopt when neither has it.
std::optional<std::string> env(const std::string& name);

// Returns true when every variable in `names` is known; otherwise reports (skip or failure) and returns false.
bool require_env(std::initializer_list<const char*> names, const char* what);

bool strict();

}  // namespace tabulo::test

// Use at the top of a test body: TABULO_REQUIRE_ENV("PostgreSQL", {"TABULO_TEST_PG_PORT", ...});
#define TABULO_REQUIRE_ENV(what, ...)                                                              \
  do {                                                                                             \
    if (!::tabulo::test::require_env(__VA_ARGS__, what)) {                                          \
      if (::tabulo::test::strict()) FAIL() << what << " is not available under the test command"; \
      GTEST_SKIP() << "SKIPPED: " << what << " is not available (run the project's test command)";  \
    }                                                                                              \
  } while (0)
