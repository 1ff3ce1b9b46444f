/*
 * Recognises a rate option and parses its number, leaving rate untouched otherwise.
 */
#include "rate_option.h"

namespace {

bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::uint32_t parse_rate(const char* text) {
  while (is_white_space(*text)) ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  std::uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + static_cast<std::uint32_t>(*text - '0');
  }
  // Unsigned arithmetic wraps modulo 2^32, so "-1" gives 4294967295.
  return negative ? 0 - value : value;
}

bool read_rate_option(const char* arg, std::uint32_t& rate) {
  if ((arg[1] != 'F' && arg[1] != 'f') || arg[2] == '\0') return false;
  // arg[2] is skipped whatever it is; being nonzero, it keeps arg + 3 within the string.
  rate = parse_rate(arg + 3);
  return true;
}
