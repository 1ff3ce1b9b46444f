#include "cli/program_entry.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "cli/interruption.h"
#include "cli/standard_output.h"

namespace {

const char* program_name = "zelk";

// Memory put aside at the start and given back at the first allocation that
// fails, so that the runtime can make the exception that carries the
// failure to the entry, where the run's files have been put back.
std::atomic<void*> reserve{nullptr};

void say_out_of_memory() {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: out of memory\n", program_name);
}

void on_lack_of_memory() {
  if (void* const memory = reserve.exchange(nullptr)) {
    std::free(memory);
    throw std::bad_alloc();
  }
  // Nothing left to throw with (the reserve was never had, or is spent):
  // the run ends here, as the unwinding would have ended it.
  remove_unfinished_files();
  flush_run_text();
  say_out_of_memory();
  std::_Exit(1);
}

}  // namespace

int enter_program(const char* program, int (*command)(int, char**), int argc, char** argv) {
  program_name = program;
  watch_interruptions();
  reserve = std::malloc(std::size_t{64} * 1024);
  std::set_new_handler(on_lack_of_memory);
  try {
    return command(argc, argv);
  } catch (const std::bad_alloc&) {
    // The command's files and text were handed on as it unwound: what
    // standard output holds is flushed, and the destination is as it was.
    say_out_of_memory();
    return 1;
  }
}
