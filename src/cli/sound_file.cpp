#include "cli/sound_file.h"

#ifdef ZELK_SNDFILE

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "run/source.h"

namespace {

// The bytes libsndfile reads, through its virtual I/O, so that a file and
// memory are read alike.
class SoundBytes {
 public:
  virtual ~SoundBytes() = default;
  virtual sf_count_t length() = 0;
  // whence as for fseek; the new position, or -1.
  virtual sf_count_t seek(sf_count_t offset, int whence) = 0;
  virtual sf_count_t read(void* into, sf_count_t count) = 0;
  virtual sf_count_t tell() = 0;
};

// The source is unbuffered (the WAV path reads it in large blocks of its
// own), but the decoders ask for a few hundred bytes a call: the bytes are
// read here a block at a time.
class FileBytes final : public SoundBytes {
 public:
  explicit FileBytes(std::FILE* file) : file_(file), block_(std::size_t{64} * 1024) {}
  sf_count_t length() override {
    if (length_ >= 0) return length_;
    const sf_count_t at = tell();
    if (at < 0 || file_seek(0, SEEK_END) < 0) return -1;
    const sf_count_t end = file_tell();
    if (file_seek(at, SEEK_SET) < 0) return -1;
    drop_block(at);
    length_ = end;
    return end;
  }
  sf_count_t seek(sf_count_t offset, int whence) override {
    if (whence == SEEK_CUR) {
      if (at_ < 0) return -1;
      offset += at_;
      whence = SEEK_SET;
    }
    // A seek within the block read keeps it.
    if (whence == SEEK_SET && at_ >= 0 && offset >= block_start_ &&
        offset <= block_start_ + static_cast<sf_count_t>(held_)) {
      used_ = static_cast<std::size_t>(offset - block_start_);
      at_ = offset;
      return at_;
    }
    if (file_seek(offset, whence) < 0) return -1;
    drop_block(file_tell());
    return at_;
  }
  sf_count_t read(void* into, sf_count_t count) override {
    auto* out = static_cast<std::uint8_t*>(into);
    auto wanted = static_cast<std::size_t>(std::max<sf_count_t>(count, 0));
    std::size_t done = 0;
    while (done < wanted) {
      if (used_ == held_) {
        // What fills a block or more goes straight to the caller.
        if (wanted - done >= block_.size()) {
          const std::size_t got = std::fread(out + done, 1, wanted - done, file_);
          done += got;
          drop_block(at_ < 0 ? -1 : at_ + static_cast<sf_count_t>(got));
          break;
        }
        block_start_ = at_;
        held_ = std::fread(block_.data(), 1, block_.size(), file_);
        used_ = 0;
        if (held_ == 0) break;
      }
      const std::size_t part = std::min(wanted - done, held_ - used_);
      std::memcpy(out + done, block_.data() + used_, part);
      used_ += part;
      done += part;
      if (at_ >= 0) at_ += static_cast<sf_count_t>(part);
    }
    return static_cast<sf_count_t>(done);
  }
  sf_count_t tell() override { return at_; }

 private:
  int file_seek(sf_count_t offset, int whence) {
#ifdef _WIN32
    return _fseeki64(file_, offset, whence);
#else
    return fseeko(file_, static_cast<off_t>(offset), whence);
#endif
  }
  sf_count_t file_tell() {
#ifdef _WIN32
    return _ftelli64(file_);
#else
    return static_cast<sf_count_t>(ftello(file_));
#endif
  }
  void drop_block(sf_count_t at) {
    at_ = at;
    block_start_ = at;
    held_ = 0;
    used_ = 0;
  }

  std::FILE* file_;
  std::vector<std::uint8_t> block_;
  sf_count_t at_ = file_tell();  // the caller's position: -1 where the file has none
  sf_count_t block_start_ = at_;
  std::size_t held_ = 0;
  std::size_t used_ = 0;
  sf_count_t length_ = -1;
};

class MemoryBytes final : public SoundBytes {
 public:
  MemoryBytes(const std::uint8_t* bytes, std::size_t size)
      : bytes_(bytes), size_(static_cast<sf_count_t>(size)) {}
  sf_count_t length() override { return size_; }
  sf_count_t seek(sf_count_t offset, int whence) override {
    const sf_count_t from = whence == SEEK_CUR ? at_ : whence == SEEK_END ? size_ : 0;
    if (offset < -from || offset > size_ - from) return -1;
    at_ = from + offset;
    return at_;
  }
  sf_count_t read(void* into, sf_count_t count) override {
    const sf_count_t part = std::min(count, size_ - at_);
    if (part <= 0) return 0;
    std::memcpy(into, bytes_ + at_, static_cast<std::size_t>(part));
    at_ += part;
    return part;
  }
  sf_count_t tell() override { return at_; }

 private:
  const std::uint8_t* bytes_;
  sf_count_t size_;
  sf_count_t at_ = 0;
};

SoundBytes& bytes_of(void* data) {
  return *static_cast<SoundBytes*>(data);
}

SF_VIRTUAL_IO virtual_io() {
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* data) { return bytes_of(data).length(); };
  io.seek = [](sf_count_t offset, int whence, void* data) {
    return bytes_of(data).seek(offset, whence);
  };
  io.read = [](void* into, sf_count_t count, void* data) {
    return bytes_of(data).read(into, count);
  };
  io.write = [](const void*, sf_count_t, void*) { return sf_count_t{0}; };
  io.tell = [](void* data) { return bytes_of(data).tell(); };
  return io;
}

const char* container_name(int major) {
  switch (major) {
    case SF_FORMAT_WAV:
      return "WAV";
    case SF_FORMAT_WAVEX:
      return "WAV (extensible)";
    case SF_FORMAT_RF64:
      return "RF64";
    case SF_FORMAT_W64:
      return "Wave64";
    case SF_FORMAT_AIFF:
      return "AIFF";
    case SF_FORMAT_AU:
      return "AU";
    case SF_FORMAT_CAF:
      return "CAF";
    case SF_FORMAT_FLAC:
      return "FLAC";
    default:
      return nullptr;
  }
}

const char* encoding_name(int subtype) {
  switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return "8-bit";
    case SF_FORMAT_PCM_16:
      return "16-bit";
    case SF_FORMAT_PCM_24:
      return "24-bit";
    case SF_FORMAT_PCM_32:
      return "32-bit";
    case SF_FORMAT_FLOAT:
      return "32-bit float";
    case SF_FORMAT_DOUBLE:
      return "64-bit float";
    case SF_FORMAT_ULAW:
      return "mu-law";
    case SF_FORMAT_ALAW:
      return "A-law";
    case SF_FORMAT_IMA_ADPCM:
      return "IMA ADPCM";
    case SF_FORMAT_MS_ADPCM:
      return "MS ADPCM";
    case SF_FORMAT_GSM610:
      return "GSM 6.10";
    case SF_FORMAT_VORBIS:
      return "Vorbis";
    case SF_FORMAT_OPUS:
      return "Opus";
    case SF_FORMAT_MPEG_LAYER_I:
      return "MP1";
    case SF_FORMAT_MPEG_LAYER_II:
      return "MP2";
    case SF_FORMAT_MPEG_LAYER_III:
      return "MP3";
    default:
      return nullptr;
  }
}

// The decoders of lossy and floating-point forms work in floats: they are
// read as floats, which the preparation rounds by its own exact rule,
// rather than through libsndfile's conversion to integers. Forms of up to
// 16 bits (companded and ADPCM ones decode to 16) are read as 16-bit
// integers, which holds them exactly, as 32-bit ones would, for half the
// work; deeper ones as 32-bit.
FrameSamples samples_of(int subtype) {
  switch (subtype) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
      return FrameSamples::float32;
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
      return FrameSamples::int16;
    default:
      return FrameSamples::int32;
  }
}

// "FLAC, 16-bit", "Ogg Vorbis", "MP3", with libsndfile's own names for what has none here.
std::string kind_of(SNDFILE* file, int format) {
  const auto library_name = [&](int command, int value) {
    SF_FORMAT_INFO info{};
    info.format = value;
    return sf_command(file, command, &info, sizeof info) == 0 && info.name != nullptr
               ? std::string(info.name)
               : std::string("another form");
  };
  const int major = format & SF_FORMAT_TYPEMASK;
  const int subtype = format & SF_FORMAT_SUBMASK;
  const char* container = container_name(major);
  const char* encoding = encoding_name(subtype);
  std::string encoded =
      encoding ? std::string(encoding) : library_name(SFC_GET_FORMAT_SUBTYPE, subtype);
  // An MPEG file is its layer's ("MP3"), an Ogg one its codec's ("Ogg Opus").
  if (major == SF_FORMAT_MPEG) return encoded;
  if (major == SF_FORMAT_OGG) return "Ogg " + encoded;
  return (container ? std::string(container) : library_name(SFC_GET_FORMAT_MAJOR, major)) + ", " +
         encoded;
}

// The frames the data chunk of a RIFF/WAVE file states (run/source.h); the
// bytes are left at their start.
std::uint64_t wav_stated_frames(SoundBytes& bytes) {
  class Chunks final : public ChunkReader {
   public:
    explicit Chunks(SoundBytes& bytes) : bytes_(bytes) {}
    std::size_t read(std::uint8_t* into, std::size_t size) override {
      const sf_count_t got = bytes_.read(into, static_cast<sf_count_t>(size));
      return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    bool skip(std::uint64_t size) override {
      return bytes_.seek(static_cast<sf_count_t>(size), SEEK_CUR) >= 0;
    }

   private:
    SoundBytes& bytes_;
  };
  Chunks chunks(bytes);
  const std::uint64_t frames = stated_data_frames(chunks);
  bytes.seek(0, SEEK_SET);
  return frames;
}

class SoundFile final : public FrameSource {
 public:
  explicit SoundFile(std::unique_ptr<SoundBytes> bytes)
      : bytes_(std::move(bytes)), io_(virtual_io()) {
    const std::uint64_t stated = wav_stated_frames(*bytes_);
    SF_INFO found{};
    file_ = sf_open_virtual(&io_, SFM_READ, &found, bytes_.get());
    if (file_ == nullptr) return;
    info_.kind = kind_of(file_, found.format);
    info_.rate = found.samplerate > 0 ? static_cast<std::uint32_t>(found.samplerate) : 0;
    info_.channels = found.channels > 0 ? static_cast<unsigned>(found.channels) : 0;
    info_.samples = samples_of(found.format & SF_FORMAT_SUBMASK);
    if (found.frames >= 0 && found.frames != SF_COUNT_MAX) {
      info_.frames = static_cast<std::uint64_t>(found.frames);
    } else if (!count_frames()) {
      sf_close(file_);
      file_ = nullptr;
    }
    info_.stated_frames = std::max(stated, info_.frames);
  }
  ~SoundFile() override {
    if (file_ != nullptr) sf_close(file_);
  }
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;

  bool opened() const { return file_ != nullptr; }
  const FrameSourceInfo& info() const override { return info_; }
  std::size_t read(std::int16_t* into, std::size_t count) override {
    return ended(sf_readf_short(file_, into, static_cast<sf_count_t>(count)), count);
  }
  std::size_t read(std::int32_t* into, std::size_t count) override {
    return ended(sf_readf_int(file_, into, static_cast<sf_count_t>(count)), count);
  }
  std::size_t read(float* into, std::size_t count) override {
    return ended(sf_readf_float(file_, into, static_cast<sf_count_t>(count)), count);
  }
  bool failed() const override { return failed_; }

 private:
  // A file that does not state its length (a stream) is read through once
  // for it: the report, made before the conversion, gives the data size.
  bool count_frames() {
    std::vector<float> block(std::size_t{4096} * std::max(info_.channels, 1u));
    std::uint64_t frames = 0;
    for (;;) {
      const sf_count_t got = sf_readf_float(file_, block.data(), 4096);
      if (got <= 0) break;
      frames += static_cast<std::uint64_t>(got);
    }
    info_.frames = frames;
    return sf_error(file_) == SF_ERR_NO_ERROR && sf_seek(file_, 0, SEEK_SET) == 0;
  }
  std::size_t ended(sf_count_t got, std::size_t asked) {
    const std::size_t frames = got > 0 ? static_cast<std::size_t>(got) : 0;
    // A short read is the end, or a decoder's error; an error met at the
    // end of the file's bytes is that of a file cut short, which ends there.
    if (frames < asked && sf_error(file_) != SF_ERR_NO_ERROR && bytes_->tell() < bytes_->length()) {
      failed_ = true;
    }
    return frames;
  }

  std::unique_ptr<SoundBytes> bytes_;
  SF_VIRTUAL_IO io_;
  SNDFILE* file_ = nullptr;
  FrameSourceInfo info_;
  bool failed_ = false;
};

std::unique_ptr<FrameSource> opened(std::unique_ptr<SoundFile> file) {
  if (!file->opened()) return nullptr;
  return file;
}

}  // namespace

bool reads_sound_files() {
  return true;
}

std::unique_ptr<FrameSource> open_sound_file(std::FILE* file) {
  return opened(std::make_unique<SoundFile>(std::make_unique<FileBytes>(file)));
}

std::unique_ptr<FrameSource> open_sound_bytes(const std::uint8_t* bytes, std::size_t size) {
  return opened(std::make_unique<SoundFile>(std::make_unique<MemoryBytes>(bytes, size)));
}

#else

bool reads_sound_files() {
  return false;
}

std::unique_ptr<FrameSource> open_sound_file(std::FILE*) {
  return nullptr;
}

std::unique_ptr<FrameSource> open_sound_bytes(const std::uint8_t*, std::size_t) {
  return nullptr;
}

#endif
