// The microbenchmarks' main: Google Benchmark's own, with a line added under
// one of its warnings. Debian's libbenchmark is compiled optimised but
// without NDEBUG, and so prints "***WARNING*** Library was built as DEBUG"
// before every run. What is timed is this build's code: the encoders and the
// conversion, and the loop that times them, which is in the library's header.
#include <benchmark/benchmark.h>

#include <iostream>
#include <streambuf>
#include <string>

namespace {

constexpr const char* debug_warning = "***WARNING*** Library was built as DEBUG";
constexpr const char* explanation =
    "  (That is Debian's libbenchmark, optimised but built without NDEBUG. zelk's\n"
    "  code and the loop that times it are compiled by this build, with its flags.)\n";

// Standard error as it is, each character passed on at once, with the
// explanation after the line that holds the warning.
class ExplainingBuffer final : public std::streambuf {
 public:
  explicit ExplainingBuffer(std::streambuf* out) : out_(out) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
      return traits_type::not_eof(c);
    }
    const char ch = traits_type::to_char_type(c);
    if (traits_type::eq_int_type(out_->sputc(ch), traits_type::eof())) {
      return traits_type::eof();
    }
    line_ += ch;
    if (ch == '\n') {
      if (line_.find(debug_warning) != std::string::npos) {
        out_->sputn(explanation,
                    static_cast<std::streamsize>(std::char_traits<char>::length(explanation)));
      }
      line_.clear();
    }
    return c;
  }
  int sync() override { return out_->pubsync(); }

 private:
  std::streambuf* out_;
  std::string line_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  ExplainingBuffer explaining(std::cerr.rdbuf());
  std::streambuf* const plain = std::cerr.rdbuf(&explaining);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::cerr.rdbuf(plain);
  return 0;
}
