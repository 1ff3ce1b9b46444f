// The zelk command: banner, command line, the two files and the run sequence.
#pragma once

#include <cstdint>

constexpr std::uint32_t default_dest_rate = 15600;

// Runs the command with the arguments as the shell split them (argv[0] the
// program name) and returns the exit status.
int run_zelk(int argc, char** argv);
