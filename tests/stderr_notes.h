// What zelk says on standard error besides a refusal's hint: the line after
// a run that changes the rate by repeating and dropping frames.
#pragma once

#include <cstdio>
#include <string>

#include "child_process.h"

inline std::string repeat_and_drop_note(const std::string& source, long from, long to) {
  return "zelk: " + source + " went from " + std::to_string(from) + " Hz to " + std::to_string(to) +
         " Hz by repeating and dropping frames; -p resamples it " + "band-limited instead\n";
}

// The standard error of a zelk run that converted `source` (as typed) and
// printed `out`: the note when its report shows two rates, else nothing.
inline std::string expected_zelk_err(const std::string& source, const std::string& out) {
  const std::string field = "Frequency           :";
  const std::size_t at = out.find(field);
  long from = 0;
  long to = 0;
  if (at == std::string::npos || out.find("converting.") == std::string::npos ||
      std::sscanf(out.c_str() + at + field.size(), "%ld Hz %ld Hz", &from, &to) != 2 ||
      from == to) {
    return "";
  }
  return repeat_and_drop_note(source, from, to);
}
