#include "cli/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "cli/run_end.h"

void Stream::give_buffer() {
  constexpr std::size_t size = std::size_t{256} * 1024;
  buffer_ = std::make_unique<char[]>(size);
  // Without it the stream keeps its own, smaller one: slower, not wrong.
  static_cast<void>(std::setvbuf(file_.get(), buffer_.get(), _IOFBF, size));
}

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
  source.give_buffer();
  return source;
}

Destination open_destination(const char* name, Stream& source) {
  Destination dest;
  const int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) {
    if (fstat(fd, &dest.status) == 0 && !is_taken(dest.status, source.get())) {
      dest.stream = Stream(fdopen(fd, "wb"));
    }
    if (!dest.stream) static_cast<void>(close(fd));
  }
  if (!dest.stream) {
    std::printf("Can't create %s\n", name);
    source.reset();
    end_run(1);
  }
  dest.stream.give_buffer();
  return dest;
}

void make_destination_empty(const Destination& dest, const char* name) {
  if (S_ISREG(dest.status.st_mode) && ftruncate(fileno(dest.stream.get()), 0) != 0) {
    std::printf("Can't write %s\n", name);
    end_run(1);
  }
}
