#include "cli/standard_output.h"

namespace {

// The shell's one run: its text, until the destination is known.
std::string held;
bool holding = true;
std::FILE* text_stream = nullptr;

}  // namespace

RunText::RunText() {
  held.clear();
  holding = true;
  text_stream = nullptr;
}

RunText::~RunText() {
  flush_run_text();
}

void print_to_standard_output(const std::string& text) {
  if (holding) {
    held += text;
  } else {
    static_cast<void>(std::fputs(text.c_str(), text_stream));
  }
}

void send_run_text_to(std::FILE* stream) {
  if (!holding) return;
  holding = false;
  text_stream = stream;
  static_cast<void>(std::fputs(held.c_str(), text_stream));
  // Not shrunk: it may be sent short of memory.
  held.clear();
}

std::FILE* run_text_stream() {
  return holding ? stdout : text_stream;
}

void flush_run_text() {
  send_run_text_to(stdout);
  static_cast<void>(std::fflush(text_stream));
}
