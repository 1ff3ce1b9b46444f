// The zelk-decode command on the command line: its arguments, files,
// standard output and exit status around zelk-decode's run
// (run/zelk_decode.h).
#pragma once

// Runs the command with the arguments as the shell split them (argv[0] the
// program name) and returns the exit status.
int zelk_decode_command(int argc, char** argv);
