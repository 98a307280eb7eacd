// Particles drawn as point sprites with the particle material on llvmpipe:
// a 2 x 1 atlas of a red and a green frame shows a young particle red and an
// old one green; a stopped emitter draws nothing.
#include <gtest/gtest.h>

#include <vector>

#include "../context/DrawGLFixtures.h"
#include "lib/animation/Korvane.Material.Particle.h"
#include "lib/animation/Korvane.Particle.Emitter.h"

using namespace Korvane;
using namespace Korvane::DrawFixtures;

namespace {

constexpr Integer Size = 32;

bool Reddish(TAlphaColor C) { return ((C >> 16) & 0xFF) > 128 && ((C >> 8) & 0xFF) < 64; }
bool Greenish(TAlphaColor C) { return ((C >> 8) & 0xFF) > 128 && ((C >> 16) & 0xFF) < 64; }

// How many pixels of the left and right halves satisfy APredicate.
std::pair<int, int> Count(const std::vector<TAlphaColor>& APixels, bool (*APredicate)(TAlphaColor)) {
  std::pair<int, int> n{0, 0};
  for (Integer y = 0; y < Size; ++y)
    for (Integer x = 0; x < Size; ++x)
      if (APredicate(APixels[static_cast<size_t>(y * Size + x)])) (x < Size / 2 ? n.first : n.second)++;
  return n;
}

TEST(ParticleDrawGLTest, TheAtlasFrameFollowsTheParticlesAge) {
  TTextureContext T{Size, Size};
  ASSERT_NE(T.Context, nullptr);
  TObjectPtr<TDrawHost> host(FinishConstruction(new TDrawHost(nullptr, T.Context)));
  auto* emitter = TKorvaneParticleEmitter::Create(host.get());
  emitter->SetParent(host.get());
  emitter->SetAutoEmit(false);
  auto* source = TKorvaneParticleMaterialSource::Create(emitter);
  source->SetUseLighting(false);
  source->SetUseTexture(true);
  TObjectPtr<TBitmap> atlas(TBitmap::Create(2, 1));
  {
    TBitmapData data;
    ASSERT_TRUE(atlas->Map(TMapAccess::Write, data));
    data.SetPixel(0, 0, 0xFFFF0000);
    data.SetPixel(1, 0, 0xFF00FF00);
    atlas->Unmap(data);
  }
  source->SetTexture(atlas.get());
  source->SetIsTextureAtlas(true);
  source->SetAtlasColCount(2);
  source->SetAtlasRowCount(1);
  source->SetFrameWidth(1);
  source->SetFrameHeight(1);
  emitter->SetMaterialSource(source);

  // Two units in front of the camera, one on each side.
  PKorvaneParticle young = emitter->EmitParticle({-0.4f, 0, -2});
  PKorvaneParticle old = emitter->EmitParticle({0.4f, 0, -2});
  for (PKorvaneParticle p : {young, old}) {
    p->Size = 8;
    p->Life = 10;
  }
  young->Age = 1;
  old->Age = 9;
  emitter->RebuildParticleBuffer();
  emitter->Start();

  auto draw = [&] {
    EXPECT_TRUE(T.Context->BeginSceneRendering());
    T.Context->SetContextStates({TContextState::csZTestOff, TContextState::csAllFace, TContextState::csAlphaBlendOff});
    T.Context->Clear(0xFF000000);
    emitter->RenderInternal();
    std::vector<TAlphaColor> pixels = Pixels(T.Context);
    T.Context->EndSceneRendering();
    return pixels;
  };
  std::vector<TAlphaColor> pixels = draw();
  const auto red = Count(pixels, Reddish);
  const auto green = Count(pixels, Greenish);
  EXPECT_GT(red.first, 0);
  EXPECT_EQ(red.second, 0);
  EXPECT_GT(green.second, 0);
  EXPECT_EQ(green.first, 0);

  emitter->Stop();
  pixels = draw();
  for (TAlphaColor c : pixels) ASSERT_EQ(c, 0xFF000000u);
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

}  // namespace
