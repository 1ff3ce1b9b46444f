// The two programs, for the tests that hold both to the same rules: the
// command line and the care for the user's files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "wav_fixture.h"

struct Program {
  const char* path;
  const char* banner;       // the first line, with its line break
  const char* usage_start;  // the usage text begins so
  const char* source;       // the source's name in the run's directory
  std::vector<std::uint8_t> source_bytes;
  bool takes_quality;
};

inline Program zelk_program() {
  return {ZELK_PATH, "ZELK  WAV->X68K PCM converter  Test Version\n",       "usage:\nzelk <source>",
          "a.wav",   wav_file(8, 22050, 1000, Signal(Signal::sine, 22050)), true};
}

inline Program zelk_decode_program() {
  return {ZELK_DECODE_PATH,
          "ZELK-DECODE  X68K PCM->WAV decoder  Test Version\n",
          "usage:\nzelk-decode <source>",
          "a.pcm",
          std::vector<std::uint8_t>(500, 0x17),
          false};
}

inline std::vector<Program> programs() {
  return {zelk_program(), zelk_decode_program()};
}

inline const std::vector<std::uint8_t> precious = {'k', 'e', 'e', 'p', ' ', 'm', 'e', '\n'};
