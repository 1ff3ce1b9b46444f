// The zelk-decode command: banner, command line, the two files and the run.
#pragma once

// Runs the command with the arguments as the shell split them (argv[0] the
// program name) and returns the exit status.
int run_zelk_decode(int argc, char** argv);
