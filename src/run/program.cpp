/*
 * Makes the programs' shared texts and keeps the state of one run: its options, its rate and the
 * names of its two files. The shell feeds options in first, then a derived run calls start(),
 * which judges the rate and stores the names that the later read and write messages use. All
 * messages leave through the one print function, in the order they are said.
 */
#include "run/program.h"

#include <cstring>
#include <utility>

const char* program_version() {
  return ZELK_VERSION;
}

std::string usage_text(const ProgramText& text) {
  return std::string("usage:\n") + text.name + " <source> <destination> [-f=<freq>]\n" +
         "   <freq> : " + text.rate_of + " data frequency(default:" + std::to_string(default_rate) +
         ")\nExample:\n" + text.name + " " + text.example + "\n";
}

std::string help_text(const ProgramText& text) {
  return std::string(text.banner) + "\n" + usage_text(text) + text.help;
}

std::string version_text(const ProgramText& text) {
  return std::string(text.name) + " " + program_version() + "\n";
}

Request request_of(const char* arg) {
  for (const char* help : {"--help", "-h", "-?", "/?"}) {
    if (std::strcmp(arg, help) == 0) return Request::help;
  }
  for (const char* version : {"--version", "-V"}) {
    if (std::strcmp(arg, version) == 0) return Request::version;
  }
  // Anything but an exact match means a run, so an unknown option is left for take_option() to
  // turn down.
  return Request::run;
}

ProgramRun::ProgramRun(Print print, const ProgramText& text, bool takes_quality)
    : print_(std::move(print)),
      usage_(usage_text(text)),
      name_(text.name),
      takes_quality_(takes_quality) {
  // The banner goes out on construction, ahead of any other message, so the print function must be
  // callable by then.
  say(std::string(text.banner) + "\n");
}

bool ProgramRun::take_option(const char* option) {
  if (takes_quality_ && is_quality_option(option)) {
    quality_ = true;
    return true;
  }
  if (takes_quality_ && is_prepare_option(option)) {
    prepare_ = true;
    return true;
  }
  return read_rate_option(option, rate_);
}

bool ProgramRun::is_uncounted_option(const char* option) const {
  return takes_quality_ && (is_quality_option(option) || is_prepare_option(option));
}

void ProgramRun::choose(std::uint32_t rate, bool quality) {
  rate_ = rate;
  // A program without -q ignores the request, as take_option() does. An earlier -p stays as it
  // was.
  quality_ = takes_quality_ && quality;
}

void ProgramRun::refuse_usage() const {
  say(usage_);
}

void ProgramRun::cannot_open(const char* source_name) const {
  say(std::string("Can't open ") + source_name + "\n");
}

void ProgramRun::cannot_create(const char* dest_name) const {
  say(std::string("Can't create ") + dest_name + "\n");
}

bool ProgramRun::start(const char* source_name, const char* dest_name) {
  // Only the pointers are kept, so both names must last until the run's final message.
  source_name_ = source_name;
  dest_name_ = dest_name;
  if (is_taken_rate(rate_)) return true;
  refuse_usage();
  return false;
}

void ProgramRun::cannot_read() const {
  say(std::string("Can't read ") + source_name_ + "\n");
}

void ProgramRun::cannot_write() const {
  say(std::string("Can't write ") + dest_name_ + "\n");
}

bool ProgramRun::clear_destination(const std::function<bool()>& hook) const {
  // No hook counts as success, and a hook is called just once.
  if (!hook || hook()) return true;
  cannot_write();
  return false;
}

Progress ProgramRun::ended(RunOutcome outcome) const {
  switch (outcome) {
    case RunOutcome::done:
      say("End\n");
      return Progress::done;
    case RunOutcome::read_failed:
      cannot_read();
      break;
    case RunOutcome::write_failed:
      cannot_write();
      break;
  }
  // Both failures end here once their message is said; Progress::going is never returned.
  return Progress::failed;
}
