/*
 * Registers four options with a parser, each with a handler that turns the option's text into
 * numbers, checks their range, writes them into the caller's DepthView and then reports the option
 * to an optional listener. Nothing is parsed at registration: the handlers hold a reference to the
 * view, so it must outlive every use of the parser. The defaults quoted in the usage text are not
 * set here, so they have to be kept in step with DepthView by hand.
 */
#include "model_options.h"

#include <cmath>
#include <vector>

namespace rdot {
namespace {

// Comma-separated numbers, exactly count of them.
std::optional<std::vector<double>> parse_numbers(std::string_view text, std::size_t count) {
  // The count is compared only after every piece has parsed, so too few and too many numbers both
  // give nullopt. For "-90,0,0" the loop runs three times; on the last pass find returns npos,
  // substr takes all that remains and the loop ends.
  std::vector<double> numbers;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::optional<double> number = parse_number<double>(text.substr(0, comma));
    if (!number) return std::nullopt;
    numbers.push_back(*number);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (numbers.size() != count) return std::nullopt;
  return numbers;
}

}  // namespace

const std::string_view model_view_usage =
    "  --rotate X,Y,Z        turn the model by these degrees about the fixed axes X, then Y,\n"
    "                        then Z, each counter-clockwise seen from the axis' positive end\n"
    "                        (X right, Y up, Z toward you; a Z-up STL stands up with -90,0,0)\n"
    "  --perspective DEG     a camera on +Z with this vertical field of view (under 180),\n"
    "                        far enough to see the whole model (default: orthographic)\n"
    "  --margin F            the space left on each side, a fraction of it below 0.5\n"
    "                        (default 0.05)\n"
    "  --depth-range LO,HI   the grey of the model's farthest and nearest points, fractions\n"
    "                        of white with 0 <= LO <= HI <= 1 (default 0.25,1); black is left\n"
    "                        where there is no surface\n";

void add_model_view_options(OptionParser& parser, DepthView& view,
                            std::function<void(std::string_view, std::string_view)> given) {
  // Each handler ends by telling given.
  const auto told = [given](const OptionValue& value) {
    // An empty std::function throws when called, so the default listener has to be skipped.
    if (given) given(value.name, value.text);
  };
  parser
      .option("--rotate",
              [&view, told](const OptionValue& value) {
                const auto angles = parse_numbers(value.text, 3);
                // The refusal has to leave the handler, here and in the others, because the parsed
                // value is dereferenced straight afterwards. Exactly 1e6 degrees either way is
                // still accepted.
                if (!angles || std::abs((*angles)[0]) > 1e6 || std::abs((*angles)[1]) > 1e6 ||
                    std::abs((*angles)[2]) > 1e6)
                  value.refuse("three angles in degrees, such as -90,0,0");
                for (int i = 0; i < 3; ++i)
                  view.rotate_degrees[i] = (*angles)[i];
                told(value);
              })
      .option("--perspective",
              [&view, told](const OptionValue& value) {
                const std::optional<double> degrees = parse_number<double>(value.text);
                // Written as a negated range so that NaN, which fails every comparison, is refused
                // too; 0 and 180 themselves are also refused.
                if (!degrees || !(*degrees > 0 && *degrees < 180))
                  value.refuse("an angle over 0 and under 180");
                view.perspective_degrees = *degrees;
                told(value);
              })
      .option("--margin",
              [&view, told](const OptionValue& value) {
                const std::optional<double> margin = parse_number<double>(value.text);
                if (!margin || !(*margin >= 0 && *margin < 0.5))
                  value.refuse("a fraction from 0 to under 0.5");
                view.margin = *margin;
                told(value);
              })
      .option("--depth-range", [&view, told](const OptionValue& value) {
        const auto range = parse_numbers(value.text, 2);
        // Equal ends are allowed, so "0.5,0.5" passes, while "0.6,0.4" is refused because LO
        // exceeds HI.
        if (!range || !((*range)[0] >= 0 && (*range)[0] <= (*range)[1] && (*range)[1] <= 1))
          value.refuse("LO,HI with 0 <= LO <= HI <= 1");
        view.depth_low = (*range)[0];
        view.depth_high = (*range)[1];
        told(value);
      });
}

}  // namespace rdot
