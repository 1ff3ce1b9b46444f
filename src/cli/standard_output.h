// What a run says, on standard output: everything the programs print but
// the refusal's hint goes there.
#pragma once

#include <cstdio>
#include <string>

inline void print_to_standard_output(const std::string& text) {
  static_cast<void>(std::fputs(text.c_str(), stdout));
}
