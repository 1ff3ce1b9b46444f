// Reading the source's header on the command line: the report of both
// formats, and the refusal of a source zelk cannot convert.
#pragma once

#include <cstdint>
#include <cstdio>

#include "format/wav_header.h"

void print_report(const SourceFormat& format, std::uint32_t dest_rate);

// Reads and checks the header of `source`, prints the report and returns the
// format, with the stream just after the header. Ends the run on a header it
// cannot convert, a multi-channel source or a read error.
SourceFormat read_source_header(std::FILE* source, const char* source_name,
                                std::uint32_t dest_rate);
