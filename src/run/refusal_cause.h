// What a refused source holds that zelk does not read, in words: the
// phrase that follows the file's name on the command line's hint ("has a
// LIST chunk before its data"), and in the page's notes.
#pragma once

#include <string>

#include "run/source.h"

// Several causes are joined with "; ".
std::string refusal_cause(const SourceCause& cause);
