// The model loader's triangle stream as rdot_stereogram reads it from the child: any bytes, in
// pieces of any size, either give triangles that are all finite and as many as the stream said,
// or an Error.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "fuzz_check.h"
#include "platform/model_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets the size of the pieces the rest arrives in, as reads of a pipe may.
  const std::size_t piece = std::size_t{data[0]} + 1;
  const std::span<const std::uint8_t> stream(data + 1, size - 1);
  rdot::MeshStreamReader reader;
  try {
    for (std::size_t at = 0; at < stream.size(); at += piece)
      reader.feed(stream.subspan(at, std::min(piece, stream.size() - at)));
    const std::vector<rdot::Triangle> triangles = reader.finish();
    FUZZ_CHECK(stream.size() == 16 + triangles.size() * 36);
    for (const rdot::Triangle& t : triangles)
      for (const rdot::Vertex& v : {t.a, t.b, t.c})
        FUZZ_CHECK(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
  } catch (const rdot::Error&) {
  }
  return 0;
}
