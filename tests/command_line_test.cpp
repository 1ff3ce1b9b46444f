/*
 * Checks parse_rate against a table of texts: leading white space and one sign are accepted,
 * reading stops at the first other non-digit, and no digits give 0.
 */
#include <gtest/gtest.h>

#include "run/options.h"

TEST(ParseRate, ReadsLikeADecimalToLongConversionModulo2To32) {
  struct Case {
    const char* text;
    std::uint32_t expected;
  };
  // The row of twenty nines rules out clamping: stopping at the largest 64-bit long would leave
  // 4294967295 in the low bits.
  const Case cases[] = {
      {"7800", 7800},
      {"", 0},
      {"abc", 0},
      {"7800Hz", 7800},
      {" 7800", 7800},
      {"\t\n\v\f\r 15625", 15625},
      {"+44100", 44100},
      {"-1", 4294967295u},
      {"-0", 0},
      {"4294967295", 4294967295u},
      {"4294967296", 0},
      {"4294967297", 1},
      {"99999999999999999999", 1661992959u},  // the low 32 bits
      {"+-5", 0},
      {"- 5", 0},
      {"1 2", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rate(c.text), c.expected) << '"' << c.text << '"';
}
