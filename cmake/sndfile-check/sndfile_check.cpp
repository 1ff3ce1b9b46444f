// sndfile_check OUTDIR FILE...: opens each FILE with libsndfile, reads every
// frame as 32-bit integers, prints its format, channels, rate, frame count
// and a hash of the samples, and writes the samples to OUTDIR/<name>.s32
// (little-endian), for a comparison with another build's.
// sndfile_check --diff A.s32 B.s32: how many samples differ, and by how much
// at most.
#include <sndfile.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<int32_t> read_samples(const char* path) {
  std::vector<int32_t> samples;
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "cannot open %s\n", path);
    std::exit(1);
  }
  unsigned char bytes[4];
  while (std::fread(bytes, 1, 4, file) == 4) {
    samples.push_back(static_cast<int32_t>(
        static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
        static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24));
  }
  std::fclose(file);
  return samples;
}

int diff(const char* a_path, const char* b_path) {
  const std::vector<int32_t> a = read_samples(a_path);
  const std::vector<int32_t> b = read_samples(b_path);
  if (a.size() != b.size()) {
    std::printf("%zu samples against %zu\n", a.size(), b.size());
    return 1;
  }
  size_t differing = 0;
  int64_t largest = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const int64_t d = std::llabs(static_cast<int64_t>(a[i]) - b[i]);
    differing += d != 0;
    largest = d > largest ? d : largest;
  }
  // 32-bit samples: a difference of 65536 is one 16-bit LSB.
  std::printf("%zu of %zu samples differ, by at most %" PRId64 " (%.3f 16-bit LSB)\n", differing,
              a.size(), largest, static_cast<double>(largest) / 65536.0);
  return 0;
}

int check(const std::string& out_dir, const char* path) {
  SF_INFO info{};
  SNDFILE* sound = sf_open(path, SFM_READ, &info);
  if (sound == nullptr) {
    std::printf("%s: not opened: %s\n", path, sf_strerror(nullptr));
    return 1;
  }
  std::string name = path;
  name = name.substr(name.find_last_of("/\\") + 1);
  FILE* out = std::fopen((out_dir + "/" + name + ".s32").c_str(), "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "cannot write in %s\n", out_dir.c_str());
    return 1;
  }
  std::vector<int> block(4096 * static_cast<size_t>(info.channels));
  uint64_t hash = 14695981039346656037u;  // FNV-1a, over the samples' bytes
  int64_t frames = 0;
  for (;;) {
    const sf_count_t got = sf_readf_int(sound, block.data(), 4096);
    if (got <= 0) break;
    frames += got;
    for (sf_count_t i = 0; i < got * info.channels; ++i) {
      const auto sample = static_cast<uint32_t>(block[static_cast<size_t>(i)]);
      const unsigned char bytes[4] = {
          static_cast<unsigned char>(sample), static_cast<unsigned char>(sample >> 8),
          static_cast<unsigned char>(sample >> 16), static_cast<unsigned char>(sample >> 24)};
      std::fwrite(bytes, 1, 4, out);
      for (unsigned char byte : bytes) hash = (hash ^ byte) * 1099511628211u;
    }
  }
  std::fclose(out);
  const int error = sf_error(sound);
  std::printf("%s: format 0x%06x, %d channels, %d Hz, %" PRId64 " frames (header %" PRId64
              "), hash %016" PRIx64 "%s\n",
              name.c_str(), static_cast<unsigned>(info.format), info.channels, info.samplerate,
              frames, static_cast<int64_t>(info.frames), hash, error != 0 ? ", read error" : "");
  sf_close(sound);
  return error != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--diff") return diff(argv[2], argv[3]);
  if (argc < 3) {
    std::fprintf(stderr, "usage: sndfile_check OUTDIR FILE... | --diff A.s32 B.s32\n");
    return 2;
  }
  int status = 0;
  for (int i = 2; i < argc; ++i) status |= check(argv[1], argv[i]);
  return status;
}
