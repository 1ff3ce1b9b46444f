#include "cli/command_line.h"

#include <cstdio>

#include "cli/run_end.h"

namespace {

bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::uint32_t parse_rate(const char* text) {
  while (is_white_space(*text)) ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  std::uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + static_cast<std::uint32_t>(*text - '0');
  }
  return negative ? 0 - value : value;
}

bool read_rate_option(const char* arg, std::uint32_t& rate) {
  if ((arg[1] != 'F' && arg[1] != 'f') || arg[2] == '\0') return false;
  rate = parse_rate(arg + 3);
  return true;
}

bool is_quality_option(const char* arg) {
  return (arg[1] == 'q' || arg[1] == 'Q') && arg[2] == '\0';
}

void end_with_usage(const char* usage) {
  std::printf("%s", usage);
  end_run(1);
}

CommandLine read_command_line(int argc, char** argv, std::uint32_t default_rate, const char* usage,
                              QualityOption quality) {
  if (argc < 3 || argc > 5) end_with_usage(usage);
  CommandLine command;
  command.rate = default_rate;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (is_option(arg)) {
      if (quality == QualityOption::accepted && is_quality_option(arg)) {
        command.quality = true;
      } else if (!read_rate_option(arg, command.rate)) {
        end_with_usage(usage);
      }
    } else if (!command.source) {
      command.source = open_source(arg);
      command.source_name = arg;
    } else if (!command.dest.stream) {
      command.dest = open_destination(arg, command.source);
      command.dest_name = arg;
    } else {
      end_with_usage(usage);
    }
  }
  if (!command.source || !command.dest.stream) end_with_usage(usage);
  // The last rate option counts, so the rate is judged only now.
  if (command.rate < min_rate || command.rate > max_rate) end_with_usage(usage);
  return command;
}

void end_on_failure(RunOutcome outcome, const CommandLine& command) {
  switch (outcome) {
    case RunOutcome::done:
      return;
    case RunOutcome::read_failed:
      std::printf("Can't read %s\n", command.source_name);
      break;
    case RunOutcome::write_failed:
      std::printf("Can't write %s\n", command.dest_name);
      break;
  }
  end_run(1);
}

int close_files(CommandLine& command) {
  static_cast<void>(std::fclose(command.source.release()));
  return std::fclose(command.dest.stream.release()) == 0 ? 0 : 255;
}
