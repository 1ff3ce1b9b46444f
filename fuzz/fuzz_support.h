// What both fuzz targets need around a run: a directory of their own, files
// written and read back, and the run's arguments as a C argument vector.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Moves into a fresh directory under $ZELK_FUZZ_DIR (names starting with '/'
// are options, so the run works with relative names), with links to the
// devices under names the run can take, and silences standard output.
inline void enter_work_directory(const char* target) {
  const char* base = std::getenv("ZELK_FUZZ_DIR");
  const std::string dir =
      std::string(base ? base : "/tmp") + "/" + target + "-" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  if (chdir(dir.c_str()) != 0) std::abort();
  for (const char* device : {"null", "full"}) {
    unlink(device);
    if (symlink((std::string("/dev/") + device).c_str(), device) != 0) std::abort();
  }
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
}

inline void write_file(const char* name, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(name, "wb");
  if (!f) std::abort();
  const bool ok = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !ok) std::abort();
}

inline std::vector<std::uint8_t> read_file(const char* name) {
  std::vector<std::uint8_t> bytes;
  std::FILE* f = std::fopen(name, "rb");
  if (!f) return bytes;
  std::uint8_t block[4096];
  std::size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, f)) > 0) {
    bytes.insert(bytes.end(), block, block + got);
  }
  std::fclose(f);
  return bytes;
}

inline bool file_holds(const char* name, const std::uint8_t* data, std::size_t size) {
  return read_file(name) == std::vector<std::uint8_t>(data, data + size);
}

inline std::uint32_t u32le(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Runs `entry` on `args` (program name first) and returns its status.
inline int run_with(int (*entry)(int, char**), std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int status = entry(static_cast<int>(args.size()), argv.data());
  std::fflush(stdout);
  return status;
}
