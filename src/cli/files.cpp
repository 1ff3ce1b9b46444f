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

void Stream::give_buffer() {
  // Not cleared: the stream writes each byte of it before it is read.
  buffer_.reset(new StreamBuffer);
  // Without it the stream keeps its own, smaller one: slower, not wrong.
  static_cast<void>(std::setvbuf(file_.get(), buffer_->bytes, _IOFBF, sizeof buffer_->bytes));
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
      failed_ = true;
    }
  }
  return got;
}

#ifdef _WIN32

namespace {

std::wstring widen(const char* text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (size <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), size);
  wide.pop_back();  // the terminator, which std::wstring keeps of its own
  return wide;
}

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

// A file's identity: st_ino is 0 for every file on Windows, but the volume's
// serial number and the file's id on it tell one file from another under
// any name, through a hard link too. The 128-bit id (Windows 8 and later)
// holds the older 64-bit file index in its first 8 bytes, so either call
// gives the same identity.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint8_t id[16] = {};
};

bool identity_of(HANDLE handle, FileIdentity& identity) {
  FILE_ID_INFO info{};
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info) != 0) {
    identity.volume = info.VolumeSerialNumber;
    std::memcpy(identity.id, info.FileId.Identifier, sizeof identity.id);
    return true;
  }
  BY_HANDLE_FILE_INFORMATION old{};
  if (GetFileInformationByHandle(handle, &old) == 0) return false;
  identity.volume = old.dwVolumeSerialNumber;
  const std::uint64_t index = std::uint64_t{old.nFileIndexHigh} << 32 | old.nFileIndexLow;
  for (int i = 0; i < 8; ++i) identity.id[i] = static_cast<std::uint8_t>(index >> (8 * i));
  return true;
}

// A volume serial number of 0 is taken for unknown: wine gives it for a
// handle it was handed by the system it runs on, such as a shell's
// redirection of standard output. The ids alone then decide, which can only
// refuse more.
bool same_file(const FileIdentity& a, const FileIdentity& b) {
  const bool same_volume = a.volume == b.volume || a.volume == 0 || b.volume == 0;
  return same_volume && std::memcmp(a.id, b.id, sizeof a.id) == 0;
}

// Whether writing the disk file `dest` would write into the source, or into
// the file standard output goes to. A device such as NUL may be both.
bool is_taken(HANDLE dest, std::FILE* source) {
  FileIdentity dest_id;
  if (!identity_of(dest, dest_id)) return true;
  for (const HANDLE other : {handle_of(_fileno(source)), handle_of(1)}) {
    FileIdentity other_id;
    if (other != INVALID_HANDLE_VALUE && GetFileType(other) == FILE_TYPE_DISK &&
        identity_of(other, other_id) && same_file(dest_id, other_id)) {
      return true;
    }
  }
  return false;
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

Destination open_destination(const char* name, const Stream& source) {
  // Not inherited by any program the run might start, like O_CLOEXEC. A
  // directory does not open for writing.
  const HANDLE handle = CreateFileW(widen(name).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  Destination dest;
  dest.regular = GetFileType(handle) == FILE_TYPE_DISK;
  if (dest.regular && is_taken(handle, source.get())) {
    CloseHandle(handle);
    return {};
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return {};
  }
  dest.stream = Stream(_fdopen(fd, "wb"));
  if (!dest.stream) {
    static_cast<void>(_close(fd));
    return {};
  }
  dest.stream.give_buffer();
  return dest;
}

bool make_destination_empty(const Destination& dest) {
  if (!dest.regular) return true;
  const HANDLE handle = handle_of(_fileno(dest.stream.get()));
  LARGE_INTEGER start{};
  return SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(handle) != 0;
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

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether writing `dest` would write into the source, or into the regular
// file that standard output goes to (where the report would mix with the
// codes). A device such as /dev/null may be both.
bool is_taken(const struct stat& dest, std::FILE* source) {
  struct stat status {};
  if (fstat(fileno(source), &status) != 0 || same_file(dest, status)) return true;
  return fstat(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode) && same_file(dest, status);
}

}  // namespace

Stream open_source(const char* name) {
  Stream source(std::fopen(name, "rb"));
  struct stat status {};
  // A directory opens for reading here, but holds no samples.
  if (source && (fstat(fileno(source.get()), &status) != 0 || S_ISDIR(status.st_mode))) {
    source.reset();
  }
  if (source) static_cast<void>(std::setvbuf(source.get(), nullptr, _IONBF, 0));
  return source;
}

Destination open_destination(const char* name, const Stream& source) {
  Destination dest;
  const int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  struct stat status {};
  if (fd >= 0) {
    if (fstat(fd, &status) == 0 && !is_taken(status, source.get())) {
      dest.stream = Stream(fdopen(fd, "wb"));
    }
    if (!dest.stream) static_cast<void>(close(fd));
  }
  if (!dest.stream) return dest;
  dest.regular = S_ISREG(status.st_mode);
  dest.stream.give_buffer();
  return dest;
}

bool make_destination_empty(const Destination& dest) {
  return !dest.regular || ftruncate(fileno(dest.stream.get()), 0) == 0;
}

#endif
