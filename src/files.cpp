#include "files.h"

#include <fcntl.h>
#include <unistd.h>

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
    struct stat source_status {};
    const bool same_file =
        fstat(fd, &dest.status) == 0 && fstat(fileno(source.get()), &source_status) == 0 &&
        dest.status.st_dev == source_status.st_dev && dest.status.st_ino == source_status.st_ino;
    if (!same_file) dest.stream.reset(fdopen(fd, "wb"));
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
