// The line said when zelk keeps an existing WAV file from being its
// destination: one slip (zelk *.wav, or the names the wrong way round)
// would write ADPCM over it.
#pragma once

#include <string>

#include "cli/command_line.h"

// Why the destination is refused and, when the source looks like an ADPCM
// stream or the names look swapped, the command with them the other way
// round. Reads the source's first bytes.
std::string wav_destination_line(CommandLine& command);
