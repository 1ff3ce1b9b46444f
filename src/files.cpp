#include "files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "run_end.h"

namespace {

// The loop reads and writes 10000 bytes at a time; larger stream buffers
// turn that into one system call per 256 KiB, a fifth of the run time on a
// fast disk otherwise. One buffer per stream, as only one run is in flight.
constexpr std::size_t stream_buffer_size = std::size_t{256} * 1024;

void give_buffer(std::FILE* stream, char* buffer) {
  // Without the buffer the stream keeps its own, smaller one: slower, not wrong.
  static_cast<void>(std::setvbuf(stream, buffer, _IOFBF, stream_buffer_size));
}

}  // namespace

void open_missing_standard_streams() {
  // open() takes the lowest free descriptor, so each closed one of 0..2 is
  // filled in turn, before any file of the run can be given its number.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) static_cast<void>(close(null));
  }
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
  if (!source) {
    std::printf("Can't open %s\n", name);
    end_run(1);
  }
  static char buffer[stream_buffer_size];
  give_buffer(source.get(), buffer);
  return source;
}

Destination open_destination(const char* name, Stream& source) {
  Destination dest;
  const int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) {
    if (fstat(fd, &dest.status) == 0 && !is_taken(dest.status, source.get())) {
      dest.stream.reset(fdopen(fd, "wb"));
    }
    if (!dest.stream) static_cast<void>(close(fd));
  }
  if (!dest.stream) {
    std::printf("Can't create %s\n", name);
    source.reset();
    end_run(1);
  }
  static char buffer[stream_buffer_size];
  give_buffer(dest.stream.get(), buffer);
  return dest;
}

void make_destination_empty(const Destination& dest, const char* name) {
  if (S_ISREG(dest.status.st_mode) && ftruncate(fileno(dest.stream.get()), 0) != 0) {
    std::printf("Can't write %s\n", name);
    end_run(1);
  }
}
