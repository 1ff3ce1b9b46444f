// The program's entry: its arguments, in UTF-8 on every system.
#include "cli/program_entry.h"
#include "cli/zelk_decode.h"

namespace {

int run(int argc, char** argv) {
  return enter_program("zelk-decode", zelk_decode_command, argc, argv);
}

}  // namespace

#ifdef _WIN32
#include "cli/files.h"

int wmain(int argc, wchar_t** argv) {
  return run_with_utf8_arguments(argc, argv, run);
}
#else
int main(int argc, char** argv) {
  return run(argc, argv);
}
#endif
