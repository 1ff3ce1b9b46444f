// Opening the two files of a run with the care a user's files deserve: the
// source must hold data, and the destination is neither the source itself nor
// emptied before the run is sure to write it.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <memory>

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
  std::FILE* release() { return file_.release(); }
  void reset() { file_.reset(); }
  explicit operator bool() const { return file_ != nullptr; }

  // A larger buffer than the stream's own: the loop reads and writes 10000
  // bytes at a time, and 256 KiB turn that into far fewer system calls.
  void give_buffer();

 private:
  std::unique_ptr<char[]> buffer_;
  std::unique_ptr<std::FILE, StreamCloser> file_;
};

// The conversion's reader and writer over the standard library's streams.
class FileReader final : public ByteReader {
 public:
  explicit FileReader(std::FILE* file) : file_(file) {}
  std::size_t read(std::uint8_t* into, std::size_t size) override {
    return std::fread(into, 1, size, file_);
  }
  bool failed() const override { return std::ferror(file_) != 0; }

 private:
  std::FILE* file_;
};

class FileWriter final : public ByteWriter {
 public:
  explicit FileWriter(std::FILE* file) : file_(file) {}
  bool write(const std::uint8_t* bytes, std::size_t size) override {
    return std::fwrite(bytes, 1, size, file_) == size;
  }
  bool flush() override { return std::fflush(file_) == 0; }

 private:
  std::FILE* file_;
};

// Opens each of the standard descriptors 0..2 that is closed on the null
// device, so that neither file of the run can take its number: a destination
// on descriptor 1 would receive the report along with the codes.
void open_missing_standard_streams();

// Opens the source for binary reading. Prints "Can't open <name>" and ends the
// run when it cannot be opened or is a directory.
Stream open_source(const char* name);

struct Destination {
  Stream stream;
  struct stat status {};
};

// Opens the destination for writing, creating it when missing, but does not
// truncate it: an existing file keeps its contents until make_destination_empty.
// Prints "Can't create <name>" (closing the source first) and ends the run
// when it cannot be opened, or is the source file or the regular file that
// standard output goes to, under any name.
Destination open_destination(const char* name, Stream& source);

// Drops the old contents of a regular file; devices and pipes are written as
// they are. The file is written in place, so a link stays a link. Prints
// "Can't write <name>" and ends the run on failure.
void make_destination_empty(const Destination& dest, const char* name);
