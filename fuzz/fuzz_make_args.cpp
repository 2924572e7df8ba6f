// Fuzzes the argument parser of "rdot_stereogram make" on arbitrary argument vectors.
//
// The input splits at each NUL byte into arguments, each in a heap block of exactly its size so
// that ASan sees any read past one. Every outcome is either options or an Error whose line, as
// rdot_stereogram prints it, is one line; accepted
// options hold together (one depth source, an output, values in their stated ranges, the size
// within the pixel limit); and the recorded picture arguments parse back into options that
// record the same arguments again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "argument_vector.h"
#include "base/error.h"
#include "command_edge.h"
#include "fuzz_check.h"
#include "make_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const rdot::fuzz::ArgumentVector argv(data, size);
  const std::vector<std::string_view>& args = argv.args();
  rdot::MakeOptions o;
  try {
    o = rdot::parse_make_options(args);
  } catch (const rdot::Error& error) {
    const std::string_view refusal = error.what();
    FUZZ_CHECK(!refusal.empty());
    FUZZ_CHECK(rdot::printable(refusal, rdot::Escapes::hex).find('\n') == std::string::npos);
    return 0;
  }
  if (o.help) return 0;
  FUZZ_CHECK((o.depth_path ? 1 : 0) + (o.text ? 1 : 0) + (o.builtin ? 1 : 0) == 1);
  FUZZ_CHECK(!o.output_path.empty());
  FUZZ_CHECK(o.dpi >= 1 && o.dpi <= 10000);
  // --planes sets the eye separation from pixels: up to 2 x 8192 pixels at any dpi.
  FUZZ_CHECK(o.eye_separation_inches > 0 && (o.planes || o.eye_separation_inches <= 20));
  if (o.planes) {
    FUZZ_CHECK(o.planes->first >= 0 && o.planes->first < o.planes->second);
    FUZZ_CHECK(o.planes->second >= 2 && o.planes->second <= 8192);
  }
  FUZZ_CHECK(o.depth_fraction > 0 && o.depth_fraction <= 1);
  FUZZ_CHECK(o.oversample >= 1 && o.oversample <= 16);
  FUZZ_CHECK(o.threads >= 0 && o.threads <= 1024);
  FUZZ_CHECK(!(o.pattern_path && o.colours != rdot::DotColours::program));
  FUZZ_CHECK(!(o.texture_path && (o.pattern_path || o.mask)));
  FUZZ_CHECK(!o.background || o.texture_path);
  FUZZ_CHECK(o.fill_shift == 0 || o.pattern_path);
  FUZZ_CHECK(o.guide_size >= 0 && o.guide_size <= 1024);
  FUZZ_CHECK(o.width.has_value() == o.height.has_value());
  if (o.width) {
    FUZZ_CHECK(*o.width >= 1 && *o.height >= 1);
    FUZZ_CHECK(std::int64_t{*o.width} * *o.height <= rdot::max_depth_pixels);
  }

  // Empty paths and words are not recorded as words of their own: skip those.
  const std::string recorded = rdot::picture_arguments(o, 1);
  for (const auto* text :
       {o.depth_path ? &*o.depth_path : nullptr, o.text ? &*o.text : nullptr,
        o.pattern_path ? &*o.pattern_path : nullptr, o.texture_path ? &*o.texture_path : nullptr}) {
    if (text && text->empty()) return 0;
  }
  std::vector<std::string> words = rdot::split_picture_arguments(recorded);
  FUZZ_CHECK(!words.empty() && words[0] == "make");
  // The output goes first: the recording may end with "-- DEPTH".
  std::vector<std::string_view> again = {"-o", "x.png"};
  again.insert(again.end(), words.begin() + 1, words.end());
  // The recorded arguments are accepted again (an Error here ends the fuzzer).
  FUZZ_CHECK(rdot::picture_arguments(rdot::parse_make_options(again), 1) == recorded);
  return 0;
}
