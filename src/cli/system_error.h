// The system's own words for why a call failed, for the line on standard
// error that follows "Can't open", "Can't create", "Can't read" and "Can't
// write": "zelk: nodir/x.pcm: No such file or directory".
#pragma once

#include <string>

// A failure as the system gave it: errno on every system, and on Windows
// the code of GetLastError, which says more where a call of the system's
// own failed.
struct SystemError {
  int number = 0;             // errno; 0 for none
  unsigned long windows = 0;  // GetLastError(); 0 for none
  explicit operator bool() const { return number != 0 || windows != 0; }
};

// The failure of the call that has just failed.
SystemError last_system_error();

// Its text, in UTF-8, without a final full stop or line break.
std::string system_reason(const SystemError& error);

// The line on standard error that says why: "<program>: <name>: <why>",
// after what standard output holds so far.
void say_why(const char* program, const std::string& name, const std::string& why);
