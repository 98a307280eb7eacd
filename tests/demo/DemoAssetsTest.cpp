// The demo's asset maker: the reef's shapes face the way their normals
// point, and the committed assets are exactly what the maker writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "tools/demoassets/DemoAssets.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& APath) {
  std::ifstream f(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

// A triangle (a, b, c) faces along (b - a) x (c - a); its corners' normals
// must point to the same side, else the part renders inside out.
TEST(DemoAssetsTest, EveryReefTriangleIsWoundTheWayItsNormalsPoint) {
  for (const DemoAssets::ReefPart& part : DemoAssets::ReefParts()) {
    const DemoAssets::Mesh& m = part.Shape;
    ASSERT_EQ(0u, m.Triangles.size() % 3) << part.Name;
    ASSERT_EQ(m.Points.size(), m.Normals.size()) << part.Name;
    size_t against = 0;
    for (size_t t = 0; t < m.Triangles.size(); t += 3) {
      const double* p[3];
      double n[3] = {0, 0, 0};
      for (int k = 0; k < 3; ++k) {
        const size_t i = 3 * size_t(m.Triangles[t + k]);
        ASSERT_LT(i + 2, m.Points.size()) << part.Name;
        p[k] = &m.Points[i];
        for (int c = 0; c < 3; ++c) n[c] += m.Normals[i + c];
      }
      const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
      const double v[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
      const double face[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
      against += face[0] * n[0] + face[1] * n[1] + face[2] * n[2] <= 0;
    }
    EXPECT_EQ(0u, against) << part.Name << ": " << against << " of " << m.Triangles.size() / 3
                           << " triangles wound against their normals";
  }
}

TEST(DemoAssetsTest, TheCommittedAssetsAreWhatTheMakerWrites) {
  const fs::path out = fs::temp_directory_path() / ("demoassets-" + std::to_string(::getpid()));
  fs::remove_all(out);
  DemoAssets::WriteAll(out);
  const fs::path demo = KORVANE_DEMO_DIR;
  for (const char* file : {"assets/reef/reef-mod.dae", "assets/fish/fish.fbx", "resources/particle.png"}) {
    const std::string made = ReadAll(out / file), committed = ReadAll(demo / file);
    EXPECT_FALSE(made.empty()) << file;
    EXPECT_TRUE(made == committed) << file << " differs from what the maker writes (" << made.size() << " bytes made, "
                                   << committed.size() << " committed): run DemoAssets demo and commit the result";
  }
  fs::remove_all(out);
}
