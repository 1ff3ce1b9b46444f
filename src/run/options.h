// The options both programs take besides the two file names: the rate,
// -f=<freq> (also written with "F", and with any character in place of the
// "="), and for zelk -q (or -Q) and -p (or -P). How an argument is told to be an option at
// all is the command line's business (cli/command_line.h).
#pragma once

#include <cstdint>
#include <string>

#include "format/wav_header.h"

// The rate when no option gives one, in Hz: the destination's for zelk, the
// source's for zelk-decode.
constexpr std::uint32_t default_rate = 15600;

// The rates both programs take, in Hz: 0 Hz gives no samples, and a rate
// above max_wav_rate could not be written into zelk-decode's header.
constexpr std::uint32_t min_rate = 1;
constexpr std::uint32_t max_rate = max_wav_rate;

// The text of a rate option after its third character, read as a decimal
// number: leading white space, an optional sign, then digits, all modulo 2^32.
std::uint32_t parse_rate(const char* text);

// Reads the option `option` into `rate`. False when it is no rate option: its
// second character is not "F" or "f", or it is too short to hold a rate.
// The third character is skipped whatever it is.
bool read_rate_option(const char* option, std::uint32_t& rate);

// What the rate option `option` was read as, when its text may mean
// another rate than it gives, with what to write instead: a third character
// other than "=" (skipped whatever it is, so -f15625 gives 5625 Hz), or
// anything but "Hz" after the digits (-f=15.625k gives 15 Hz). Empty when it
// is written as the usage writes it, or is no rate option.
std::string rate_notice(const char* option);

// The same for a rate option with nothing after its letter (-f), given the
// argument after it: when that is a number, what was surely meant ("-f 15625"
// for -f=15625). Empty otherwise.
std::string lone_rate_notice(const char* option, const char* next);

// Whether the option `option` is the quality option: exactly "-q", "-Q", "/q" or "/Q".
bool is_quality_option(const char* option);

// Whether the option `option` is zelk's preparing option: exactly "-p", "-P",
// "/p" or "/P" (any sound file, prepared band-limited).
bool is_prepare_option(const char* option);

// Whether the programs take `rate`: the last rate option counts, so the rate
// is judged once every argument is read.
inline bool is_taken_rate(std::uint32_t rate) {
  return rate >= min_rate && rate <= max_rate;
}

// The rate that the one rate option `option` gives ("" for none: the
// default), or 0 when the programs would not take it.
std::uint32_t rate_of_option(const char* option);
