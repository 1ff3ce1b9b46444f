// The rate option shared by the programs: "-f=<freq>", also written with "F"
// and with a leading "/". Any argument that begins with "-" or "/" is an option.
#pragma once

#include <cstdint>

inline bool is_option(const char* arg) {
  return arg[0] == '-' || arg[0] == '/';
}

// The text of a rate option after its third character, read as a decimal
// number: leading white space, an optional sign, then digits, all modulo 2^32.
std::uint32_t parse_rate(const char* text);

// Reads the option `arg` into `rate`. False when it is no rate option: its
// second character is not "F" or "f", or it is too short to hold a rate.
// The third character is skipped whatever it is.
bool read_rate_option(const char* arg, std::uint32_t& rate);
