// Opening the two files of a run with the care a user's files deserve: the
// source must hold data, and the destination is neither the source itself nor
// emptied before the run is sure to write it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "cli/system_error.h"
#include "convert/stream_io.h"

struct StreamCloser {
  void operator()(std::FILE* stream) const { static_cast<void>(std::fclose(stream)); }
};

// An open file and the buffer it was given; the file is closed first.
class Stream {
 public:
  Stream() = default;
  explicit Stream(std::FILE* file) : file_(file) {}
  std::FILE* get() const { return file_.get(); }
  // Takes `file` in place of the one it held, with the buffer reserved.
  void attach(std::FILE* file);
  std::FILE* release() { return file_.release(); }
  void reset() { file_.reset(); }
  explicit operator bool() const { return file_ != nullptr; }

  // A larger buffer than the stream's own, for the destination: the loop
  // writes a chunk's few thousand bytes at a time, and 256 KiB turn that
  // into far fewer system calls. Reserved before the destination is
  // touched, and given to the file it is attached to.
  void reserve_buffer();

 private:
  // Aligned to a page: the kernel copies into a page-aligned buffer several
  // times faster here than into malloc's 16-byte alignment.
  struct alignas(4096) StreamBuffer {
    char bytes[std::size_t{256} * 1024];
  };
  std::unique_ptr<StreamBuffer> buffer_;
  std::unique_ptr<std::FILE, StreamCloser> file_;
};

// The conversion's reader: straight from the file's descriptor into the
// caller's buffer, without the stream's own buffer and the copy out of it
// (the source's stream is unbuffered, so that nothing reads ahead of it).
// As fread does, a read goes on until `size` bytes are in, so that a pipe
// or a terminal handing over fewer at a time is not taken to have ended,
// and the end and an error, once met, stay.
class FileReader final : public ByteReader {
 public:
  explicit FileReader(std::FILE* file);
  std::size_t read(std::uint8_t* into, std::size_t size) override;
  bool failed() const override { return failed_; }
  // Why it failed.
  const SystemError& error() const { return error_; }
  // A read a system call: large reads make few of them.
  std::size_t preferred_read_size() const override { return std::size_t{256} * 1024; }

 private:
  int descriptor_;
  bool ended_ = false;
  bool failed_ = false;
  SystemError error_;
};

// Opens each of the standard descriptors 0..2 that is closed on the null
// device, so that neither file of the run can take its number: a destination
// on descriptor 1 would receive the report along with the codes. On Windows
// it also makes standard output and standard error binary, so that the
// report holds the same bytes on every system.
void open_missing_standard_streams();

// Standard output for the length of a run: unbuffered on a console, so that
// each progress dot shows as it is printed, and on a Windows console read as
// UTF-8 (the file names as typed are UTF-8) until the run ends, when the
// console's own code page is given back.
class ConsoleOutput {
 public:
  ConsoleOutput();
  ConsoleOutput(const ConsoleOutput&) = delete;
  ConsoleOutput& operator=(const ConsoleOutput&) = delete;
#ifdef _WIN32
  ~ConsoleOutput();

 private:
  unsigned int code_page_ = 0;  // the console's own, to give back; 0 when unchanged
#endif
};

// The size of `file` when it is a regular file, whose size is known before
// it is read; nothing for a device or a pipe.
bool regular_file_size(std::FILE* file, std::uint64_t& size);

// Opens the source for binary reading, unbuffered (FileReader reads it); no
// stream, with errno set, when it cannot be opened or is a directory.
Stream open_source(const char* name);

#ifdef _WIN32
// Windows gives the arguments in UTF-16 (wmain); the programs hold and print
// every name in UTF-8, and widen it again only to open the file. Runs `run`
// on the arguments in UTF-8 and returns its status.
int run_with_utf8_arguments(int argc, wchar_t** argv, int (*run)(int, char**));

// A UTF-8 name as Windows takes it.
std::wstring widen(const char* text);
#endif
