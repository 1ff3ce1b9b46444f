// How the conversion and the decoding read their source and write their
// destination: through a reader and a writer that the caller supplies, over
// a file, the browser's file or memory. The core itself does no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Reads up to `size` bytes into `into` and returns how many. Fewer than
  // `size` means the source has ended, or has failed when failed() says so.
  virtual std::size_t read(std::uint8_t* into, std::size_t size) = 0;
  virtual bool failed() const { return false; }
  // The size of read this reader serves best, when a caller can take that
  // many bytes at once: a file read with one system call a read, where a
  // few large reads cost far less than many small ones. 0 for none.
  virtual std::size_t preferred_read_size() const { return 0; }
};

class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  // Writes all `size` bytes, or returns false.
  virtual bool write(const std::uint8_t* bytes, std::size_t size) = 0;
  // Hands on what is buffered; false when that fails (a full disk).
  virtual bool flush() { return true; }
};

// A source in memory.
class MemoryReader final : public ByteReader {
 public:
  MemoryReader(const std::uint8_t* bytes, std::size_t size) : at_(bytes), left_(size) {}
  std::size_t read(std::uint8_t* into, std::size_t size) override;

 private:
  const std::uint8_t* at_;
  std::size_t left_;
};

// The first `limit` bytes of another reader: the data chunk of a source,
// whose size its header states, without what follows it. It fails when the
// reader fails or ends before them.
class LimitedReader final : public ByteReader {
 public:
  LimitedReader(ByteReader& reader, std::uint64_t limit) : reader_(reader), left_(limit) {}
  std::size_t read(std::uint8_t* into, std::size_t size) override;
  bool failed() const override { return reader_.failed() || ended_early_; }
  std::size_t preferred_read_size() const override { return reader_.preferred_read_size(); }

  // Whether the reader ended before the limit (and did not fail).
  bool ended_early() const { return ended_early_ && !reader_.failed(); }
  std::uint64_t taken() const { return taken_; }
  // Once all `limit` bytes are read: reads what follows them to the end,
  // counting it (up to a read that fails). 0 before.
  std::uint64_t count_rest();

 private:
  ByteReader& reader_;
  std::uint64_t left_;
  std::uint64_t taken_ = 0;
  bool ended_early_ = false;
};

// A destination in memory.
class VectorWriter final : public ByteWriter {
 public:
  bool write(const std::uint8_t* bytes, std::size_t size) override {
    bytes_.insert(bytes_.end(), bytes, bytes + size);
    return true;
  }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// How a run over a reader and a writer ended.
enum class RunOutcome {
  done,
  read_failed,   // the reader failed, or ended before the bytes it promised
  write_failed,  // a write or the final flush failed
};
