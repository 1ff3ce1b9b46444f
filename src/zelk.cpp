// zelk: RIFF/WAVE PCM (mono, 8 or 16 bits) to the raw 4-bit ADPCM stream of
// the X68K, at a chosen rate. Everything it says goes to standard output.
#include "zelk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "conversion.h"
#include "run_end.h"
#include "source_header.h"

namespace {

constexpr const char* banner = "ZELK  WAV->X68K PCM converter  Test Version";
constexpr const char* usage =
    "usage:\n"
    "zelk <source> <destination> [-f=<freq>]\n"
    "   <freq> : destination data frequency(default:15600)\n"
    "Example:\n"
    "zelk dowk016.wav maido.pcm\n";

struct StreamCloser {
  void operator()(std::FILE* stream) const { static_cast<void>(std::fclose(stream)); }
};
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

[[noreturn]] void end_with_usage() {
  std::printf("%s", usage);
  end_run(1);
}

bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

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
  return source;
}

// Opens the destination for writing, creating it when missing, but does not
// truncate it: an existing file keeps its contents until the source has been
// accepted (see make_destination_empty). Refuses the source file itself,
// under any name.
Stream open_destination(const char* name, Stream& source, struct stat& dest_status) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  Stream dest;
  if (fd >= 0) {
    struct stat source_status {};
    const bool same_file =
        fstat(fd, &dest_status) == 0 && fstat(fileno(source.get()), &source_status) == 0 &&
        dest_status.st_dev == source_status.st_dev && dest_status.st_ino == source_status.st_ino;
    if (!same_file) dest.reset(fdopen(fd, "wb"));
    if (!dest) static_cast<void>(close(fd));
  }
  if (!dest) {
    std::printf("Can't create %s\n", name);
    source.reset();
    end_run(1);
  }
  return dest;
}

// The destination is written in place, so a link stays a link. Devices and
// pipes are written as they are; only a regular file has old contents to drop.
void make_destination_empty(std::FILE* dest, const char* name, const struct stat& status) {
  if (S_ISREG(status.st_mode) && ftruncate(fileno(dest), 0) != 0) {
    std::printf("Can't write %s\n", name);
    end_run(1);
  }
}

}  // namespace

std::uint32_t parse_rate(const char* text) {
  while (is_white_space(*text)) ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  std::uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text)
    value = value * 10 + static_cast<std::uint32_t>(*text - '0');
  return negative ? 0 - value : value;
}

int run_zelk(int argc, char** argv) {
  // On a terminal each progress dot must show as it is printed.
  if (isatty(fileno(stdout))) std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::printf("%s\n", banner);
  try {
    if (argc < 3 || argc > 5) end_with_usage();

    std::uint32_t dest_rate = default_dest_rate;
    Stream source;
    Stream dest;
    const char* source_name = nullptr;
    const char* dest_name = nullptr;
    struct stat dest_status {};
    // Files are opened as their names are met, so the first bad argument
    // decides the message. An argument starting with '/' is always an option.
    for (int i = 1; i < argc; ++i) {
      const char* arg = argv[i];
      if (arg[0] == '-' || arg[0] == '/') {
        // -f=<freq>: the third character is skipped whatever it is.
        if ((arg[1] != 'F' && arg[1] != 'f') || arg[2] == '\0') end_with_usage();
        dest_rate = parse_rate(arg + 3);
      } else if (!source) {
        source = open_source(arg);
        source_name = arg;
      } else if (!dest) {
        dest = open_destination(arg, source, dest_status);
        dest_name = arg;
      } else {
        end_with_usage();
      }
    }
    if (!source || !dest) end_with_usage();

    const SourceFormat format = read_source_header(source.get(), source_name, dest_rate);
    make_destination_empty(dest.get(), dest_name, dest_status);
    convert(source.get(), source_name, dest.get(), dest_name, format, dest_rate);

    static_cast<void>(std::fclose(source.release()));
    return std::fclose(dest.release()) == 0 ? 0 : 255;
  } catch (const RunEnd& end) {
    // Streams still open were closed on the way out, as an exit would.
    return end.status;
  }
}

#ifndef ZELK_NO_MAIN
int main(int argc, char** argv) {
  return run_zelk(argc, argv);
}
#endif
