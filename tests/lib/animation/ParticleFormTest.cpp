// The demo form's particle and path objects written to form text and read
// back: emitter with a child obstacle, its material source and a path
// animation under a cube.
#include <gtest/gtest.h>

#include <string>

#include "lib/animation/Korvane.Material.Particle.h"
#include "lib/animation/Korvane.Particle.Emitter.h"
#include "lib/animation/Korvane.Utils.Path.h"
#include "lib/scene/Korvane.Cube.h"
#include "platform/forms/Forms.h"
#include "platform/objects/Filer.h"

using namespace Korvane;

namespace {

// Builds a form in code, writes it to text and reads that into a second, empty form. The copy is
// searched by component name, so each object that is checked there needs its SetName call.
TEST(ParticleFormTest, EmitterMaterialAndPathAnimationReadBack) {
  TObjectPtr<TCustomForm> form(TCustomForm::CreateNew<TForm>(nullptr));
  form->SetName("Form1");
  auto* emitter = TKorvaneParticleEmitter::Create(form.get());
  emitter->SetName("Emitter1");
  emitter->SetParent(form.get());
  emitter->SetBlendDest(bfOneMinusSrcColor);
  emitter->SetMaxParticles(500);
  // The form owns the obstacle; its only link to the emitter is SetParent. The influencer check on
  // the copy therefore also shows that the parent link alone brings it into the emitter's list.
  auto* obstacle = TKorvaneObstacleInfluencer::Create(form.get());
  obstacle->SetName("Obstacle1");
  obstacle->SetParent(emitter);
  obstacle->SetRadius(2);
  obstacle->SetSurface(TParticleObstacleSurface::Reflect);
  auto* source = TKorvaneParticleMaterialSource::Create(form.get());
  source->SetName("ParticleMaterial1");
  source->SetParent(form.get());
  // Source and emitter refer to each other, so whichever is read first names a component that does
  // not exist yet. Both directions are checked on the copy.
  source->SetEmitter(emitter);
  // A fresh source already reports false, yet the assignment matters: it sets USE_POINTSPRITE. The
  // text has to carry the False so that reading repeats the assignment in the copy.
  source->SetUseTexture(false);
  emitter->SetMaterialSource(source);
  auto* cube = TKorvaneCube::Create(form.get());
  cube->SetName("Cube1");
  cube->SetParent(form.get());
  auto* animation = TKorvanePath3DAnimation::Create(form.get());
  animation->SetName("PathAnimation1");
  animation->SetParent(cube);
  animation->SetDuration(30);
  animation->SetLoop(true);
  animation->SetRotate(true);
  animation->SetTriggerInverse("IsVisible=false");
  // A closed rectangle in the plane Y = -5. One M, four L and the Z make the 6 points counted on
  // the copy.
  animation->Path()->SetData("M0,-5,-3 L0,-5,5 L-5,-5,5 L-5,-5,-3 L0,-5,-3 Z ");

  const std::string text = WriteComponentToText(form.get());
  EXPECT_NE(text.find("BlendDest = bfOneMinusSrcColor"), std::string::npos) << text;
  EXPECT_NE(text.find("UseTexture = False"), std::string::npos) << text;
  EXPECT_NE(text.find("SplineType = Linear"), std::string::npos) << text;
  // The path is not written as a plain Path.Data string, but it must still travel with the form:
  // the last three checks compare it point for point.
  EXPECT_EQ(text.find("Path.Data"), std::string::npos) << text;

  TObjectPtr<TCustomForm> copy(TCustomForm::CreateNew<TForm>(nullptr));
  ReadComponentFromText(text, copy.get());
  auto* e = dynamic_cast<TKorvaneParticleEmitter*>(copy->FindComponent("Emitter1"));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->BlendDest(), bfOneMinusSrcColor);
  EXPECT_EQ(e->MaxParticles(), 500);
  // Two are the linear influencer that a new emitter makes for itself, at index 0, and the
  // obstacle read from the text, at index 1.
  ASSERT_EQ(e->Influencers()->Count(), 2);
  EXPECT_EQ(e->Influencers()->Items(1), copy->FindComponent("Obstacle1"));
  auto* s = dynamic_cast<TKorvaneParticleMaterialSource*>(copy->FindComponent("ParticleMaterial1"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Emitter(), e);
  EXPECT_EQ(e->GetMaterialSource(), s);
  EXPECT_FALSE(s->UseTexture());
  ASSERT_NE(s->ParticleMaterial(), nullptr);
  EXPECT_TRUE(s->ParticleMaterial()->VertexShaderNode()->Defined("USE_POINTSPRITE"));
  EXPECT_TRUE(s->ParticleMaterial()->FragmentShaderNode()->Defined("USE_POINTSPRITE"));
  auto* a = dynamic_cast<TKorvanePath3DAnimation*>(copy->FindComponent("PathAnimation1"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Parent(), copy->FindComponent("Cube1"));
  EXPECT_TRUE(a->Rotate());
  EXPECT_EQ(a->TriggerInverse(), "IsVisible=false");
  EXPECT_EQ(a->Path()->Count(), 6);
  // Compared with what the first path's Data returns, not with the literal above, so the test does
  // not depend on how Data formats its numbers and spaces.
  EXPECT_EQ(a->Path()->Data(), animation->Path()->Data());
  EXPECT_TRUE(a->Path()->EqualsPath(animation->Path()));
}

TEST(ParticleFormTest, AParticleMaterialSourceUpdatesItsDefinesOnAssignment) {
  TObjectPtr<TKorvaneParticleEmitter> emitter(TKorvaneParticleEmitter::Create(nullptr));
  auto* source = TKorvaneParticleMaterialSource::Create(emitter.get());
  EXPECT_EQ(source->Emitter(), emitter.get());
  TKorvaneParticleMaterial* m = source->ParticleMaterial();
  EXPECT_FALSE(m->FragmentShaderNode()->Defined("USE_POINTSPRITE"));
  EXPECT_FALSE(source->UseTexture());
  // This assigns the value the source already has. A setter that returned early on an equal value
  // would leave both point sprite defines unset.
  source->SetUseTexture(false);
  EXPECT_TRUE(m->VertexShaderNode()->Defined("USE_POINTSPRITE"));
  EXPECT_TRUE(m->FragmentShaderNode()->Defined("USE_POINTSPRITE"));
  EXPECT_TRUE(m->UseVertexColor());
  // Choosing an atlas switches the texture on as well, and vertex colour goes off with it.
  source->SetIsTextureAtlas(true);
  EXPECT_TRUE(source->UseTexture());
  EXPECT_TRUE(m->FragmentShaderNode()->Defined("USE_TEXTURE_ATLAS"));
  EXPECT_FALSE(m->UseVertexColor());
  // Without a texture the atlas define goes too and vertex colour returns. The atlas queries below
  // follow SetUseTexture(true) alone, with no second SetIsTextureAtlas.
  source->SetUseTexture(false);
  EXPECT_FALSE(m->FragmentShaderNode()->Defined("USE_TEXTURE_ATLAS"));
  EXPECT_TRUE(m->UseVertexColor());
  // The emitter's atlas queries go to its material source.
  source->SetUseTexture(true);
  source->SetAtlasColCount(4);
  source->SetAtlasRowCount(4);
  source->SetFrameWidth(128);
  source->SetFrameHeight(128);
  emitter->SetMaterialSource(source);
  // A 4 x 4 grid has 16 frames; 0.5 x 16 is frame 8, at column 0 of row 2, so the offset is 0 and
  // 2 / 4.
  EXPECT_EQ(emitter->GetAtlasOffset(0.5f), (TPointF{0, 0.5f}));
  EXPECT_EQ(emitter->GetAtlasFrameSize(), (TPointF{0.25f, 0.25f}));
  // Freeing the emitter clears the source's reference.
  TObjectPtr<TKorvaneParticleEmitter> other(TKorvaneParticleEmitter::Create(nullptr));
  TObjectPtr<TKorvaneParticleMaterialSource> held(TKorvaneParticleMaterialSource::Create(nullptr));
  held->SetEmitter(other.get());
  other.reset();
  EXPECT_EQ(held->Emitter(), nullptr);
}

TEST(ParticleFormTest, AtlasOffsetsFollowTheLifeFraction) {
  TObjectPtr<TKorvaneParticleMaterialSource> source(TKorvaneParticleMaterialSource::Create(nullptr));
  source->SetIsTextureAtlas(true);
  struct TCase {
    Word Cols, Rows;
    Single Fraction;
    TPointF Offset;
  };
  // With 4 x 2 frames, 5.5 / 8 falls in frame 5: column 1 of row 1, offset 1 / 4 and 1 / 2. A
  // fraction of 1 or NaN gives the last frame, a negative one the first. A count of 0 acts as 1: 2
  // x 0 at 0.7 is frame 1 of 2.
  for (const TCase& c : {TCase{4, 2, 0.1f, {0, 0}}, TCase{4, 2, 5.5f / 8, {0.25f, 0.5f}},
                         TCase{4, 2, 0.999f, {0.75f, 0.5f}}, TCase{4, 2, 1, {0.75f, 0.5f}},
                         TCase{4, 2, std::nanf(""), {0.75f, 0.5f}}, TCase{4, 2, -1, {0, 0}},
                         TCase{1, 1, 0.7f, {0, 0}}, TCase{0, 0, 0.7f, {0, 0}}, TCase{2, 0, 0.7f, {0.5f, 0}}}) {
    source->SetAtlasColCount(c.Cols);
    source->SetAtlasRowCount(c.Rows);
    EXPECT_EQ(source->GetTextureAtlasOffset(c.Fraction), c.Offset) << c.Cols << "x" << c.Rows << " " << c.Fraction;
  }
  source->SetAtlasColCount(1);
  source->SetAtlasRowCount(1);
  source->SetFrameWidth(128);
  source->SetFrameHeight(128);
  EXPECT_EQ(source->GetTextureAtlasFrameSize(), (TPointF{1, 1}));
  source->SetIsTextureAtlas(false);
  EXPECT_EQ(source->GetTextureAtlasOffset(0.9f), (TPointF{0, 0}));
  // The size left by one frame of 128 x 128 stays on the material after the atlas is switched off.
  EXPECT_EQ(source->ParticleMaterial()->TextureSize(), (TPointF{128, 128}));
}

}  // namespace
