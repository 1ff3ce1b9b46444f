// make_resample_prototype > src/convert/resample_prototype_table.cpp: writes
// the resampler's prototype table from bench/resample_prototype_design.h. Run once;
// a test checks that the table still matches.

#include <cstdio>

#include "resample_prototype_design.h"

int main() {
  std::printf(
      "// The resampler's prototype, written by bench/make_resample_prototype\n"
      "// (see bench/resample_prototype_design.h): do not edit.\n\n"
      "#include \"convert/resample_prototype.h\"\n\n"
      "// clang-format off\n"
      "namespace resample_prototype {\n");
  const char* names[] = {"values", "slopes"};
  for (int table = 0; table < 2; ++table) {
    std::printf("\nconst std::int32_t %s[points] = {", names[table]);
    for (int m = 0; m < resample_prototype::points; ++m) {
      const long entry =
          table == 0 ? prototype_design::table_value(m) : prototype_design::table_slope(m);
      std::printf("%s%ld,", m % 8 == 0 ? "\n  " : " ", entry);
    }
    std::printf("\n};\n");
  }
  std::int32_t halfband[resample_prototype::halfband_taps];
  prototype_design::halfband(halfband);
  std::printf("\nconst std::int32_t halfband[halfband_taps] = {");
  for (int k = 0; k < resample_prototype::halfband_taps; ++k) {
    std::printf("%s%ld,", k % 8 == 0 ? "\n  " : " ", static_cast<long>(halfband[k]));
  }
  std::printf("\n};\n");
  std::printf("\n}  // namespace resample_prototype\n// clang-format on\n");
  return 0;
}
