// 3D models read in a child process: the loader program (rdot_model_loader, installed beside
// rdot_stereogram) parses the file with Assimp and sends its triangles back through a pipe, so
// that a fault in a parser that sees hostile files ends the child, never the command.
//
// The stream on the pipe: the 8 bytes "RDOTMSH1", the triangle count as 8 bytes little-endian,
// then for each triangle its three vertices' x, y and z as IEEE floats, little-endian. The loader
// writes its reason for a failure as one line on standard error and exits 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/depth_render.h"

namespace rdot {

// At most this many triangles a model (36 bytes each here, about 200 in all with the rasteriser's
// own arrays): 20 million.
inline constexpr std::uint64_t max_model_triangles = 20'000'000;
// Model files are refused over this size: 2 GiB.
inline constexpr std::uint64_t max_model_file_bytes = std::uint64_t{1} << 31;

inline constexpr std::string_view mesh_stream_magic = "RDOTMSH1";

// The stream's reader, fed as bytes arrive. Throws Error (without the file's name) for a
// stream that breaks its form: a wrong start, a count over the limit, a vertex that is not
// finite, bytes after the end.
class MeshStreamReader {
 public:
  void feed(std::span<const std::uint8_t> bytes);
  // The triangles, once the stream has ended. Throws Error when it ended early.
  std::vector<Triangle> finish();

 private:
  std::uint8_t header_[16] = {};
  std::size_t header_bytes_ = 0;
  std::uint64_t count_ = 0;
  std::vector<Triangle> triangles_;
  std::uint8_t partial_[36] = {};
  std::size_t partial_bytes_ = 0;
};

// The stream's writer, for the loader: the bytes of the header, and of one triangle.
std::string mesh_stream_header(std::uint64_t count);
void append_triangle(std::string& out, const Triangle& triangle);

// Loads the model at path in the loader program. Throws Error with one line that names the
// file: it cannot be read, the loader refused it (Assimp's reason), it has no triangles, or the
// loader crashed.
std::vector<Triangle> load_model(const std::string& path);

// True when the path's extension names a model format (STL, OBJ, PLY, glTF, GLB, OFF, 3MF, FBX,
// COLLADA, 3DS and the others Assimp reads), case-insensitive.
bool is_model_path(std::string_view path);

}  // namespace rdot
