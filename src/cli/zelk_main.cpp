// The program's entry: its arguments, in UTF-8 on every system.
#include "cli/zelk.h"

#ifdef _WIN32
#include "cli/files.h"

int wmain(int argc, wchar_t** argv) {
  return run_with_utf8_arguments(argc, argv, zelk_command);
}
#else
int main(int argc, char** argv) {
  return zelk_command(argc, argv);
}
#endif
