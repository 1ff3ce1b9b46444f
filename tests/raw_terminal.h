// A pseudo-terminal for the tests that give a program a terminal as its
// source or destination (POSIX only).
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

struct RawTerminal {
  int master = -1;   // the side the test reads and writes
  int own = -1;      // the terminal's side, kept open and raw
  std::string path;  // the terminal's name, for the program
};

// Opens a terminal and makes it raw, so that every byte passes as it is.
// Neither side is inherited by the program (close-on-exec), which would
// keep the terminal open. False when any step fails.
inline bool open_raw_terminal(RawTerminal& terminal) {
  terminal.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal.master < 0 || grantpt(terminal.master) != 0 || unlockpt(terminal.master) != 0) {
    return false;
  }
  terminal.path = ptsname(terminal.master);
  terminal.own = open(terminal.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  if (terminal.own < 0 || tcgetattr(terminal.own, &raw) != 0) return false;
  cfmakeraw(&raw);
  return tcsetattr(terminal.own, TCSANOW, &raw) == 0;
}
#endif
