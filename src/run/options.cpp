#include "run/options.h"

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
  return negative ? 0 - value : value;
}

bool read_rate_option(const char* option, std::uint32_t& rate) {
  if ((option[1] != 'F' && option[1] != 'f') || option[2] == '\0') return false;
  rate = parse_rate(option + 3);
  return true;
}

bool is_quality_option(const char* option) {
  return (option[1] == 'q' || option[1] == 'Q') && option[2] == '\0';
}

bool is_prepare_option(const char* option) {
  return (option[1] == 'p' || option[1] == 'P') && option[2] == '\0';
}

std::uint32_t rate_of_option(const char* option) {
  std::uint32_t rate = default_rate;
  if (*option != '\0' && !read_rate_option(option, rate)) return 0;
  return is_taken_rate(rate) ? rate : 0;
}
