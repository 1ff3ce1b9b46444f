#include "cli/destination.h"

#include <cerrno>
#include <cstring>

#include "cli/interruption.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The first bytes of a RIFF/WAVE file: "RIFF", its size, "WAVE".
constexpr std::size_t wav_start_size = 12;

bool is_wav_start(const std::uint8_t* bytes) {
  return std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WAVE", 4) == 0;
}

// The temporary file's name beside `name`: hidden, and telling whose it is,
// should a run killed outright leave it behind.
std::string temporary_pattern(const std::string& name, const char* end) {
#ifdef _WIN32
  const std::size_t slash = name.find_last_of("/\\:");
#else
  const std::size_t slash = name.rfind('/');
#endif
  const std::string directory = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  // Short enough for any file system's longest name.
  return directory + "." + (base.size() <= 200 ? base + "." : std::string()) + "zelk-" + end;
}

}  // namespace

Destination::Destination() = default;

Destination::~Destination() {
  if (!finished_) remove_unfinished();
}

bool Destination::fail() {
  error_ = last_system_error();
  failed_ = true;
  return false;
}

bool Destination::write(const std::uint8_t* bytes, std::size_t size) {
  return std::fwrite(bytes, 1, size, stream_.get()) == size || fail();
}

bool Destination::flush() {
  return std::fflush(stream_.get()) == 0 || fail();
}

#ifdef _WIN32

namespace {

HANDLE handle_of(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// A file's identity: st_ino is 0 for every file on Windows, but the volume's
// serial number and the file's id on it tell one file from another under
// any name, through a hard link too. The 128-bit id (Windows 8 and later)
// holds the older 64-bit file index in its first 8 bytes, so either call
// gives the same identity.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint8_t id[16] = {};
  DWORD links = 0;
};

bool identity_of(HANDLE handle, FileIdentity& identity) {
  // Wine gives no link count for a handle of the system it runs on: 0, a
  // file written in place.
  BY_HANDLE_FILE_INFORMATION old{};
  const bool has_old = GetFileInformationByHandle(handle, &old) != 0;
  if (has_old) identity.links = old.nNumberOfLinks;
  FILE_ID_INFO info{};
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info) != 0) {
    identity.volume = info.VolumeSerialNumber;
    std::memcpy(identity.id, info.FileId.Identifier, sizeof identity.id);
    return true;
  }
  if (!has_old) return false;
  identity.volume = old.dwVolumeSerialNumber;
  const std::uint64_t index = std::uint64_t{old.nFileIndexHigh} << 32 | old.nFileIndexLow;
  for (int i = 0; i < 8; ++i) identity.id[i] = static_cast<std::uint8_t>(index >> (8 * i));
  return true;
}

// A volume serial number of 0 is taken for unknown: wine gives it for a
// handle it was handed by the system it runs on, such as a shell's
// redirection of standard output. The ids alone then decide.
bool same_file(const FileIdentity& a, const FileIdentity& b) {
  const bool same_volume = a.volume == b.volume || a.volume == 0 || b.volume == 0;
  return same_volume && std::memcmp(a.id, b.id, sizeof a.id) == 0;
}

bool is_disk_file_like(HANDLE handle, const FileIdentity& identity) {
  FileIdentity other;
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK &&
         identity_of(handle, other) && same_file(identity, other);
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

struct Destination::Platform {
  HANDLE handle = INVALID_HANDLE_VALUE;  // the destination, as opened
  ~Platform() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

bool Destination::open(const char* name, const Stream& source, bool keep_wav_files) {
  name_ = name;
  refusal_ = DestinationRefusal::system;
  platform_ = std::make_unique<Platform>();
  stream_.reserve_buffer();
  const std::wstring wide = widen(name);
  {
    // Made and set down as the run's at once: no signal finds one without
    // the other. Not inherited by any program the run might start.
    const InterruptionsHeld held;
    platform_->handle = CreateFileW(wide.c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    created_ = platform_->handle != INVALID_HANDLE_VALUE;
    if (created_) remove_if_interrupted(RunFile::created, name);
  }
  if (!created_) {
    if (GetLastError() != ERROR_FILE_EXISTS) return fail();
    // A directory does not open for writing.
    platform_->handle = CreateFileW(wide.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (platform_->handle == INVALID_HANDLE_VALUE) return fail();
  }
  const HANDLE handle = platform_->handle;
  regular_ = GetFileType(handle) == FILE_TYPE_DISK;
  FileIdentity identity;
  if (regular_) {
    if (!identity_of(handle, identity)) return fail();
    if (is_disk_file_like(handle_of(_fileno(source.get())), identity)) {
      refusal_ = DestinationRefusal::source;
      return false;
    }
    standard_output_ = is_disk_file_like(handle_of(1), identity);
  }
  if (keep_wav_files && regular_ && !created_ && !standard_output_) {
    const HANDLE reading = CreateFileW(wide.c_str(), GENERIC_READ, share_all, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (reading != INVALID_HANDLE_VALUE) {
      std::uint8_t start[wav_start_size] = {};
      DWORD got = 0;
      const bool wav = ReadFile(reading, start, sizeof start, &got, nullptr) != 0 &&
                       got == sizeof start && is_wav_start(start);
      CloseHandle(reading);
      if (wav) {
        refusal_ = DestinationRefusal::wav_file;
        return false;
      }
    }
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  const bool linked =
      attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  replaced_ = regular_ && !created_ && !standard_output_ && identity.links == 1 && !linked;
  refusal_ = DestinationRefusal::none;
  open_ = true;
  return true;
}

bool Destination::begin_writing() {
  int fd = -1;
  if (standard_output_) {
    fd = _dup(1);
  } else if (replaced_) {
    const InterruptionsHeld held;
    HANDLE temporary = INVALID_HANDLE_VALUE;
    for (unsigned tries = 0; tries < 100 && temporary == INVALID_HANDLE_VALUE; ++tries) {
      temporary_ = temporary_pattern(name_, (std::to_string(GetCurrentProcessId()) + "-" +
                                             std::to_string(GetTickCount64() + tries))
                                                .c_str());
      temporary = CreateFileW(widen(temporary_.c_str()).c_str(), GENERIC_WRITE, share_all, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (temporary == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (temporary == INVALID_HANDLE_VALUE) {
      temporary_.clear();
      const DWORD why = GetLastError();
      // A directory the run cannot write: the file is written in place.
      if (why != ERROR_ACCESS_DENIED) return fail();
      replaced_ = false;
    } else {
      remove_if_interrupted(RunFile::temporary, temporary_.c_str());
      fd = _open_osfhandle(reinterpret_cast<intptr_t>(temporary), _O_WRONLY | _O_BINARY);
      if (fd < 0) CloseHandle(temporary);
    }
  }
  HANDLE emptied = INVALID_HANDLE_VALUE;  // a regular file written in place
  if (!standard_output_ && !replaced_) {
    if (regular_) emptied = platform_->handle;
    fd = _open_osfhandle(reinterpret_cast<intptr_t>(platform_->handle), _O_WRONLY | _O_BINARY);
    if (fd >= 0) platform_->handle = INVALID_HANDLE_VALUE;  // the stream's now
  }
  if (fd < 0) return fail();
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) {
    static_cast<void>(_close(fd));
    return fail();
  }
  stream_.attach(file);
  // Emptied only once its stream is had, which the C library allocates: a
  // lack of memory leaves it as it was.
  LARGE_INTEGER start{};
  if (emptied != INVALID_HANDLE_VALUE &&
      (SetFilePointerEx(emptied, start, nullptr, FILE_BEGIN) == 0 || SetEndOfFile(emptied) == 0)) {
    return fail();
  }
  return true;
}

bool Destination::finish() {
  finished_ = true;
  std::FILE* file = stream_.release();
  const bool closed = std::fclose(file) == 0;
  if (!closed) fail();
  if (replaced_) {
    // The old file must be closed before another takes its name.
    if (platform_->handle != INVALID_HANDLE_VALUE) CloseHandle(platform_->handle);
    platform_->handle = INVALID_HANDLE_VALUE;
    if (closed && MoveFileExW(widen(temporary_.c_str()).c_str(), widen(name_.c_str()).c_str(),
                              MOVEFILE_REPLACE_EXISTING) == 0) {
      fail();
    }
  }
  if (failed_) {
    remove_unfinished();
    return false;
  }
  forget_if_interrupted(RunFile::temporary);
  forget_if_interrupted(RunFile::created);
  return true;
}

void Destination::remove_unfinished() {
  stream_.reset();
  if (platform_) {
    if (platform_->handle != INVALID_HANDLE_VALUE) CloseHandle(platform_->handle);
    platform_->handle = INVALID_HANDLE_VALUE;
  }
  if (!temporary_.empty()) {
    static_cast<void>(DeleteFileW(widen(temporary_.c_str()).c_str()));
    forget_if_interrupted(RunFile::temporary);
    temporary_.clear();
  }
  if (created_) {
    static_cast<void>(DeleteFileW(widen(name_.c_str()).c_str()));
    forget_if_interrupted(RunFile::created);
    created_ = false;
  }
}

#else

struct Destination::Platform {
  int fd = -1;  // the destination, as opened
  struct stat status {};
  ~Platform() {
    if (fd >= 0) static_cast<void>(close(fd));
  }
};

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the regular file `name`, opened as `status`, begins as a
// RIFF/WAVE file. Read through a descriptor of its own: the run's is for
// writing only, and a file it cannot read is not looked into.
bool holds_wav_file(const char* name, const struct stat& status) {
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat read_status {};
  std::uint8_t start[wav_start_size] = {};
  const bool wav = fstat(fd, &read_status) == 0 && same_file(status, read_status) &&
                   pread(fd, start, sizeof start, 0) == static_cast<ssize_t>(sizeof start) &&
                   is_wav_start(start);
  static_cast<void>(close(fd));
  return wav;
}

}  // namespace

bool Destination::open(const char* name, const Stream& source, bool keep_wav_files) {
  name_ = name;
  refusal_ = DestinationRefusal::system;
  platform_ = std::make_unique<Platform>();
  stream_.reserve_buffer();
  int& fd = platform_->fd;
  {
    // Made and set down as the run's at once: no signal finds one without
    // the other.
    const InterruptionsHeld held;
    fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    created_ = fd >= 0;
    if (created_) remove_if_interrupted(RunFile::created, name);
  }
  // An existing file, or a symbolic link, which O_EXCL does not follow:
  // opened without emptying it. A link to nothing is followed and its
  // target made, as it always was.
  if (fd < 0 && errno == EEXIST) fd = ::open(name, O_WRONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail();
  struct stat& status = platform_->status;
  struct stat other {};
  if (fstat(fd, &status) != 0 || fstat(fileno(source.get()), &other) != 0) return fail();
  if (same_file(status, other)) {
    refusal_ = DestinationRefusal::source;
    return false;
  }
  regular_ = S_ISREG(status.st_mode);
  // Its file or pipe, or the terminal it shows on; not a device such as
  // /dev/null, which is written by name as any other.
  standard_output_ = fstat(STDOUT_FILENO, &other) == 0 && same_file(status, other) &&
                     (regular_ || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) ||
                      isatty(STDOUT_FILENO) != 0);
  if (keep_wav_files && regular_ && !created_ && !standard_output_ &&
      holds_wav_file(name, status)) {
    refusal_ = DestinationRefusal::wav_file;
    return false;
  }
  struct stat link_status {};
  const bool linked = lstat(name, &link_status) != 0 || S_ISLNK(link_status.st_mode);
  replaced_ = regular_ && !created_ && !standard_output_ && status.st_nlink == 1 && !linked;
  refusal_ = DestinationRefusal::none;
  open_ = true;
  return true;
}

bool Destination::begin_writing() {
  int fd = -1;
  if (standard_output_) {
    // Standard output itself, at its own position: opened again by name, a
    // regular file would be written from its start.
    fd = dup(STDOUT_FILENO);
    if (fd >= 0) static_cast<void>(fcntl(fd, F_SETFD, FD_CLOEXEC));
  } else if (replaced_) {
    std::string pattern = temporary_pattern(name_, "XXXXXX");
    {
      const InterruptionsHeld held;
      fd = mkstemp(pattern.data());
      if (fd >= 0) {
        temporary_ = pattern;
        remove_if_interrupted(RunFile::temporary, temporary_.c_str());
      }
    }
    if (fd < 0) {
      // A directory the run cannot write: the file is written in place.
      if (errno != EACCES && errno != EPERM && errno != EROFS) return fail();
      replaced_ = false;
    } else {
      static_cast<void>(fcntl(fd, F_SETFD, FD_CLOEXEC));
      const struct stat& old = platform_->status;
      // The owner and group where the run may give them (it runs as root,
      // or is in the group), then the old file's permission bits.
      if (fchown(fd, old.st_uid, old.st_gid) != 0) {
        // Kept as the run's own: only root gives a file away.
      }
      if (fchmod(fd, old.st_mode & 0777) != 0) {
        static_cast<void>(close(fd));
        return fail();
      }
    }
  }
  const bool in_place = !standard_output_ && !replaced_;
  if (in_place) {
    fd = platform_->fd;
    platform_->fd = -1;  // the stream's now
  }
  if (fd < 0) return fail();
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    static_cast<void>(close(fd));
    return fail();
  }
  stream_.attach(file);
  // Emptied only once its stream is had, which the C library allocates: a
  // lack of memory leaves it as it was.
  if (in_place && regular_ && ftruncate(fd, 0) != 0) return fail();
  return true;
}

bool Destination::finish() {
  finished_ = true;
  if (std::fclose(stream_.release()) != 0) fail();
  if (replaced_ && !failed_ && rename(temporary_.c_str(), name_.c_str()) != 0) fail();
  if (failed_) {
    remove_unfinished();
    return false;
  }
  forget_if_interrupted(RunFile::temporary);
  forget_if_interrupted(RunFile::created);
  return true;
}

void Destination::remove_unfinished() {
  stream_.reset();
  if (!temporary_.empty()) {
    static_cast<void>(unlink(temporary_.c_str()));
    forget_if_interrupted(RunFile::temporary);
    temporary_.clear();
  }
  if (created_) {
    static_cast<void>(unlink(name_.c_str()));
    forget_if_interrupted(RunFile::created);
    created_ = false;
  }
}

#endif
