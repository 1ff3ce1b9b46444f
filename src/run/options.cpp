#include "run/options.h"

#include <optional>

namespace {

bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_rate_letter(char c) {
  return c == 'F' || c == 'f';
}

// Whether `text` starts with `word`, letters in either case.
bool starts_with_word(const char* text, const char* word) {
  for (; *word != '\0'; ++text, ++word) {
    if ((*text | 0x20) != *word) return false;
  }
  return true;
}

// The rate a person most likely meant by `text`: whole hertz, or a decimal
// number of hertz or kilohertz ("15625", "15625Hz", "15.625k", "7812.5"),
// rounded to whole hertz; none when it is no such number or no rate the
// programs take.
std::optional<std::uint32_t> meant_rate(const char* text) {
  while (is_white_space(*text)) ++text;
  if (*text == '+') ++text;
  if (!is_digit(*text)) return std::nullopt;
  // In millionths of the unit, from at most nine digits before the point
  // and six after it: far beyond any rate, and no overflow.
  std::uint64_t millionths = 0;
  int digits = 0;
  for (; is_digit(*text); ++text, ++digits) {
    millionths = millionths * 10 + static_cast<std::uint64_t>(*text - '0');
  }
  if (digits > 9) return std::nullopt;
  millionths *= 1000000;
  if (*text == '.' || *text == ',') {
    ++text;
    std::uint64_t scale = 100000;
    for (; is_digit(*text); ++text, scale /= 10) {
      millionths += scale * static_cast<std::uint64_t>(*text - '0');
    }
  }
  while (is_white_space(*text)) ++text;
  std::uint64_t unit = 1;
  if (*text == 'k' || *text == 'K') {
    unit = 1000;
    ++text;
  }
  if (starts_with_word(text, "hz")) text += 2;
  while (is_white_space(*text)) ++text;
  if (*text != '\0') return std::nullopt;
  const std::uint64_t rate = (millionths * unit + 500000) / 1000000;
  if (rate < min_rate || rate > max_rate) return std::nullopt;
  return static_cast<std::uint32_t>(rate);
}

// Where the digits that parse_rate() reads end in `text`.
const char* after_rate(const char* text) {
  while (is_white_space(*text)) ++text;
  if (*text == '-' || *text == '+') ++text;
  while (is_digit(*text)) ++text;
  return text;
}

// What to write for the rate `meant`, or how to write one when it is not
// known, after the option's first two characters `letters`.
std::string instead(const std::string& letters, std::optional<std::uint32_t> meant) {
  if (meant) return "write " + letters + "=" + std::to_string(*meant);
  return "write the rate in whole hertz, digits only, after " + letters + "=";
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

std::string rate_notice(const char* option) {
  if (!is_rate_letter(option[1]) || option[2] == '\0') return {};
  const std::string letters(option, 2);
  const char* text = option + 3;
  const char* rest = after_rate(text);
  const bool skips = option[2] != '=';
  const bool stops = *rest != '\0' && std::string(rest) != "Hz";
  if (!skips && !stops) return {};
  std::string why;
  if (skips) why = "the character after " + letters + " is skipped, whatever it is";
  if (stops) {
    const bool digits = rest != text && is_digit(rest[-1]);
    why += std::string(skips ? ", and " : "") +
           (digits ? "the rate ends with its digits, before \"" + std::string(rest) + "\""
                   : std::string("no digits follow"));
  }
  // A digit there was surely meant as the rate's first.
  const auto meant = meant_rate(is_digit(option[2]) ? option + 2 : text);
  return std::string(option) + " is read as " + std::to_string(parse_rate(text)) + " Hz: " + why +
         "; " + instead(letters, meant);
}

std::string lone_rate_notice(const char* option, const char* next) {
  if (!is_rate_letter(option[1]) || option[2] != '\0' || next == nullptr) return {};
  const auto meant = meant_rate(next[0] == '=' ? next + 1 : next);
  if (!meant) return {};
  return std::string(option) + " and " + next + " are two arguments, and " + option +
         " alone gives no rate; " + instead(std::string(option, 2), meant);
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
