#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>

namespace {

// The handler of our own still says what escaped, with the type's name as the compiler wrote it,
// and still ends the process by abort.
TEST(TerminateHandlerDeathTest, NamesTheEscapedExceptionAndAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        try {
          throw std::runtime_error("x");
        } catch (...) {
          std::terminate();
        }
      },
      "^terminate called after throwing an instance of St13runtime_error\n$");
  EXPECT_DEATH(std::terminate(), "^terminate called\n$");
}

}  // namespace
