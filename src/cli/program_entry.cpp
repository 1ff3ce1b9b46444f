#include "cli/program_entry.h"

#include <cstdio>
#include <new>

#include "cli/interruption.h"

int enter_program(const char* program, int (*command)(int, char**), int argc, char** argv) {
  watch_interruptions();
  try {
    return command(argc, argv);
  } catch (const std::bad_alloc&) {
    // The command's files and text were handed on as it unwound: what
    // standard output holds is flushed, and the destination is as it was.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: out of memory\n", program);
    return 1;
  }
}
