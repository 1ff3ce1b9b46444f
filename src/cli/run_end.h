// How a run ends early: the stage that finds the fault prints its message
// and calls end_run, which unwinds to the entry point. The entry returns the
// status, so the process ends exactly as an exit would (streams flushed and
// closed), while a harness that calls the entry in-process survives it.
#pragma once

struct RunEnd {
  int status;
};

[[noreturn]] inline void end_run(int status) {
  throw RunEnd{status};
}
