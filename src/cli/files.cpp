#include "cli/files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

void Stream::reserve_buffer() {
  // Not cleared: the stream writes each byte of it before it is read.
  buffer_.reset(new StreamBuffer);
}

void Stream::attach(std::FILE* file) {
  file_.reset(file);
  // Without it the stream keeps its own, smaller one: slower, not wrong.
  if (file_ && buffer_) {
    static_cast<void>(std::setvbuf(file_.get(), buffer_->bytes, _IOFBF, sizeof buffer_->bytes));
  }
}

namespace {

// One read of the system's, of up to `size` bytes: how many, 0 at the end,
// -1 on an error.
long long read_some(int descriptor, std::uint8_t* into, std::size_t size) {
#ifdef _WIN32
  constexpr std::size_t most = INT_MAX;
  return _read(descriptor, into, static_cast<unsigned int>(std::min(size, most)));
#else
  constexpr auto most = static_cast<std::size_t>(SSIZE_MAX);
  return read(descriptor, into, std::min(size, most));
#endif
}

}  // namespace

#ifdef _WIN32
FileReader::FileReader(std::FILE* file) : descriptor_(_fileno(file)) {}
#else
FileReader::FileReader(std::FILE* file) : descriptor_(fileno(file)) {}
#endif

std::size_t FileReader::read(std::uint8_t* into, std::size_t size) {
  std::size_t got = 0;
  while (got < size && !ended_ && !failed_) {
    const long long n = read_some(descriptor_, into + got, size - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      ended_ = true;
    } else if (errno != EINTR) {
      error_ = last_system_error();
      failed_ = true;
    }
  }
  return got;
}

#ifdef _WIN32

std::wstring widen(const char* text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (size <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), size);
  wide.pop_back();  // the terminator, which std::wstring keeps of its own
  return wide;
}

namespace {

std::string narrow(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
  utf8.pop_back();
  return utf8;
}

HANDLE handle_of(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

void open_missing_standard_streams() {
  // The C runtime keeps 0..2 for the standard streams even when the program
  // was started without them (their handle then reads as -2), so no file of
  // the run can take their numbers; the null device still takes each one's
  // place, so that what is printed there is dropped without an error, as it
  // is on other systems.
  for (int fd = 0; fd <= 2; ++fd) {
    const intptr_t handle = _get_osfhandle(fd);
    if (handle != -1 && handle != -2) continue;
    const int null = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (null >= 0 && null != fd) {
      static_cast<void>(_dup2(null, fd));
      static_cast<void>(_close(null));
    }
  }
  static_cast<void>(_setmode(1, _O_BINARY));
  static_cast<void>(_setmode(2, _O_BINARY));
}

ConsoleOutput::ConsoleOutput() {
  if (!is_console(handle_of(_fileno(stdout)))) return;
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const UINT own = GetConsoleOutputCP();
  if (own != CP_UTF8 && SetConsoleOutputCP(CP_UTF8) != 0) code_page_ = own;
}

ConsoleOutput::~ConsoleOutput() {
  if (code_page_ != 0) static_cast<void>(SetConsoleOutputCP(code_page_));
}

bool regular_file_size(std::FILE* file, std::uint64_t& size) {
  const HANDLE handle = handle_of(_fileno(file));
  LARGE_INTEGER bytes{};
  if (GetFileType(handle) != FILE_TYPE_DISK || GetFileSizeEx(handle, &bytes) == 0) return false;
  size = static_cast<std::uint64_t>(bytes.QuadPart);
  return true;
}

Stream open_source(const char* name) {
  // A directory does not open for reading here.
  Stream source(_wfopen(widen(name).c_str(), L"rb"));
  if (source) static_cast<void>(std::setvbuf(source.get(), nullptr, _IONBF, 0));
  return source;
}

int run_with_utf8_arguments(int argc, wchar_t** argv, int (*run)(int, char**)) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(narrow(argv[i]));
  std::vector<char*> pointers(args.size() + 1, nullptr);
  for (std::size_t i = 0; i < args.size(); ++i) pointers[i] = args[i].data();
  return run(argc, pointers.data());
}

#else

void open_missing_standard_streams() {
  // open() takes the lowest free descriptor, so each closed one of 0..2 is
  // filled in turn, before any file of the run can be given its number.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) static_cast<void>(close(null));
  }
}

ConsoleOutput::ConsoleOutput() {
  if (isatty(fileno(stdout))) std::setvbuf(stdout, nullptr, _IONBF, 0);
}

bool regular_file_size(std::FILE* file, std::uint64_t& size) {
  struct stat status {};
  if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  size = static_cast<std::uint64_t>(status.st_size);
  return true;
}

Stream open_source(const char* name) {
  Stream source(std::fopen(name, "rb"));
  struct stat status {};
  // A directory opens for reading here, but holds no samples.
  if (source && (fstat(fileno(source.get()), &status) != 0 || S_ISDIR(status.st_mode))) {
    source.reset();
    errno = EISDIR;
  }
  if (source) static_cast<void>(std::setvbuf(source.get(), nullptr, _IONBF, 0));
  return source;
}

#endif
