#include "lib/context/Korvane.Context.Types.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Korvane;

namespace {

TEST(ContextTypesTest, DefaultShaderMaterial) {
  TKorvaneShaderMaterial M = DefaultShaderMaterial();
  EXPECT_EQ((TAlphaColorF{0, 0, 0, 1}), M.Emissive);
  EXPECT_EQ((TAlphaColorF{0.5f, 0.5f, 0.5f, 1}), M.Ambient);
  EXPECT_EQ((TAlphaColorF{1, 1, 1, 1}), M.Diffuse);
  EXPECT_EQ((TAlphaColorF{0.75f, 0.75f, 0.75f, 1}), M.Specular);
  EXPECT_EQ((TAlphaColorF{0, 0, 0, 0}), M.Clipping);
  EXPECT_EQ(1.0f, M.Features.X);
  EXPECT_EQ(32.0f, M.Shininess);
  EXPECT_EQ(0.1f, M.Displacement.X);
  EXPECT_EQ(1.0f, M.Displacement.W);
  EXPECT_EQ(1, M.Textures);
  EXPECT_EQ(0, M.PoolTextures);
  // Every byte not named above is zero, padding included.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&M);
  for (size_t i = 80; i < 96; ++i) EXPECT_EQ(0, bytes[i]) << i;
  for (const auto& t : M.Texture) {
    EXPECT_EQ(1.0f, t.Tiling.X);
    EXPECT_EQ(1.0f, t.Tiling.Y);
    EXPECT_EQ(0.0f, t.Feature.W);
    for (uint8_t b : t.Padding) EXPECT_EQ(0, b);
  }
}

}  // namespace
