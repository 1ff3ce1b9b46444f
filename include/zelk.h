// The zelk command: banner, command line, the two files and the run sequence.
#pragma once

#include <cstdint>

constexpr std::uint32_t default_dest_rate = 15600;

// The text of a rate option after its third character, read as a decimal
// number: leading white space, an optional sign, then digits, all modulo 2^32.
std::uint32_t parse_rate(const char* text);

// Runs the command with the arguments as the shell split them (argv[0] the
// program name) and returns the exit status.
int run_zelk(int argc, char** argv);
