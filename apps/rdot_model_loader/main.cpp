// rdot_model_loader FILE: reads a 3D model with Assimp and writes its triangles to standard output
// in the mesh stream that rdot_stereogram reads (platform/model_loader.h). It runs as a child of
// rdot_stereogram, so that a parser's fault on a hostile file ends only this process. Files the
// model refers to (OBJ materials, glTF buffers) are opened only inside the model's own folder.

#include <sys/resource.h>
#include <unistd.h>

#include <assimp/DefaultIOSystem.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <assimp/Importer.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/model_loader.h"

namespace {

// Opens files only at or below one folder; everything else is as if it did not exist.
class FolderIOSystem : public Assimp::DefaultIOSystem {
 public:
  explicit FolderIOSystem(std::filesystem::path folder) : folder_(std::move(folder)) {}

  bool Exists(const char* file) const override {
    return inside(file) && Assimp::DefaultIOSystem::Exists(file);
  }
  Assimp::IOStream* Open(const char* file, const char* mode) override {
    if (std::string(mode).find_first_of("wa+") != std::string::npos) return nullptr;
    if (!inside(file)) return nullptr;
    return Assimp::DefaultIOSystem::Open(file, mode);
  }

 private:
  bool inside(const char* file) const {
    std::error_code error;
    const std::filesystem::path real = std::filesystem::weakly_canonical(file, error);
    if (error) return false;
    const auto [end, _] = std::mismatch(folder_.begin(), folder_.end(), real.begin(), real.end());
    return end == folder_.end();
  }

  std::filesystem::path folder_;
};

bool write_whole(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(1, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

bool finite(const aiVector3D& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

int fail(const std::string& reason) {
  std::fprintf(stderr, "%s\n", reason.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A crash leaves no core file behind in the user's folder.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  if (argc != 2) return fail("usage: rdot_model_loader FILE");
  std::error_code error;
  const std::filesystem::path model = std::filesystem::canonical(argv[1], error);
  if (error) return fail("cannot read the model: " + error.message());

  Assimp::Importer importer;
  importer.SetIOHandler(new FolderIOSystem(model.parent_path()));
  // Polygons become triangles (points and lines are left out below); no other work is asked for.
  const aiScene* scene = importer.ReadFile(model.string(), aiProcess_Triangulate);
  if (!scene || !scene->mRootNode) {
    std::string reason = importer.GetErrorString();
    if (reason.empty()) reason = "not a model Assimp can read";
    return fail("not a readable model: " + reason.substr(0, 200));
  }

  // Every mesh of every node, moved by the node's transform and its parents'.
  std::string out;
  std::uint64_t count = 0;
  bool not_finite = false;
  const auto visit = [&](auto&& self, const aiNode* node, aiMatrix4x4 transform) -> void {
    transform = transform * node->mTransformation;
    for (unsigned m = 0; m < node->mNumMeshes; ++m) {
      const aiMesh* mesh = scene->mMeshes[node->mMeshes[m]];
      for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
        const aiFace& face = mesh->mFaces[f];
        if (face.mNumIndices != 3 || face.mIndices[0] >= mesh->mNumVertices ||
            face.mIndices[1] >= mesh->mNumVertices || face.mIndices[2] >= mesh->mNumVertices)
          continue;
        rdot::Vertex v[3];
        for (int i = 0; i < 3; ++i) {
          const aiVector3D p = transform * mesh->mVertices[face.mIndices[i]];
          if (!finite(p)) not_finite = true;
          v[i] = {p.x, p.y, p.z};
        }
        if (count == rdot::max_model_triangles) {
          ++count;
          return;
        }
        rdot::append_triangle(out, {v[0], v[1], v[2]});
        ++count;
      }
    }
    for (unsigned c = 0; c < node->mNumChildren && count <= rdot::max_model_triangles; ++c)
      self(self, node->mChildren[c], transform);
  };
  visit(visit, scene->mRootNode, aiMatrix4x4());
  if (not_finite) return fail("a model with a vertex that is not a finite number");
  if (count > rdot::max_model_triangles) {
    return fail("a model of over " + std::to_string(rdot::max_model_triangles) +
                " triangles, the most it may have");
  }
  if (count == 0) return fail("a model with no triangles");
  if (!write_whole(rdot::mesh_stream_header(count)) || !write_whole(out)) return 1;
  return 0;
}
