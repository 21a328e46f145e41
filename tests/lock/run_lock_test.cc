/*
 * Runs parse_wait_seconds over a table of texts and expects either a count of seconds from 0 to
 * 86400 or no value at all.
 */
#include "run/run_lock.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace autoreg {
namespace {

TEST(WaitSeconds, WholeNumbersFromZeroToADayAreTaken) {
  struct Case {
    const char* text;
    std::optional<long> seconds;
  } cases[] = {
      {"0", 0},
      {"1", 1},
      {"007", 7},
      {"60", 60},
      {"86400", 86400},
      {"000000000000000000000086400", 86400},
      {"86401", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5s", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"5.0", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_wait_seconds(c.text), c.seconds) << "(" << c.text << ")";
  }
  // The length is given explicitly, because a plain C string would end at the NUL and be read as
  // "5".
  EXPECT_EQ(parse_wait_seconds(std::string("5\0", 2)), std::nullopt) << "a NUL byte";
}

}  // namespace
}  // namespace autoreg
