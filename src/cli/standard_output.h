// Where a run's text goes: standard output, unless the destination is
// standard output's own file or pipe (zelk in.wav /dev/stdout | aplay), when
// the stream goes there alone and the text to standard error. Until the
// command line has named the destination, the text is held, so that not even
// the banner can reach the stream.
#pragma once

#include <cstdio>
#include <string>

// One command's text: held from its start, and handed on at its end,
// however it ends.
class RunText {
 public:
  RunText();
  ~RunText();
  RunText(const RunText&) = delete;
  RunText& operator=(const RunText&) = delete;
};

// The run's Print: holds the text, or writes it where it goes.
void print_to_standard_output(const std::string& text);

// Sends the held text, and all that follows, to `stream`: stdout or stderr.
void send_run_text_to(std::FILE* stream);

// Where the run's text goes: stdout until it has been sent elsewhere.
std::FILE* run_text_stream();

// Hands on what the run has said: sends held text to standard output unless
// it went elsewhere, and flushes it, so that a log holds the banner and the
// report however the run ends.
void flush_run_text();

// A line on standard error, after what the run's text has handed on so far.
inline void print_note(const std::string& line) {
  std::fflush(run_text_stream());
  std::fprintf(stderr, "%s\n", line.c_str());
}
