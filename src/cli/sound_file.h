// Sound files of every form libsndfile reads (WAV of any layout, FLAC, Ogg
// Vorbis and Opus, MP3, AIFF, CAF...), as the frames zelk -p prepares. A
// build without libsndfile reads none: open_sound_file then gives null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "run/frame_source.h"

// Whether this build has libsndfile.
bool reads_sound_files();

// Opens the file `file`, at its start, as a sound file; null when libsndfile
// cannot (a format it does not read, an empty file) or the build has none.
// The file stays open, and is read only through the source.
std::unique_ptr<FrameSource> open_sound_file(std::FILE* file);

// The same over bytes in memory, which must outlive the source.
std::unique_ptr<FrameSource> open_sound_bytes(const std::uint8_t* bytes, std::size_t size);
