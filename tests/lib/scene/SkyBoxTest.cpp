// The sky record, its JSON form and the clamps of the sky material.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <cstring>
#include <limits>
#include <string>

#include "lib/scene/Korvane.SkyBox.h"
#include "lib/scene/Korvane.Utils.Duplication.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Shaders.h"
#include "platform/objects/Filer.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/Exceptions.h"
#include "platform/TempFolder.h"

using namespace Korvane;

namespace {

// Ownership moves from the parsed value to the returned pointer: the cast only looks at the
// object, and release() then stops the value from freeing it. A text that parses to something
// other than an object records a failure that quotes it and gives a null pointer, and the calling
// test runs on because EXPECT does not stop it.
std::unique_ptr<TJSONObject> Parse(const std::string& AText) {
  std::unique_ptr<TJSONValue> value = TJSONObject::ParseJSONValue(AText);
  auto* object = dynamic_cast<TJSONObject*>(value.get());
  EXPECT_NE(nullptr, object) << AText;
  value.release();
  return std::unique_ptr<TJSONObject>(object);
}

// Starts from style 1 on purpose. Its sun measures 0.05 where style 0 has 0.1, so a FromJSON that
// failed to reset the record to style 0 would show up in the comparisons with the defaults. The
// parsed object is a temporary that lives until the end of the call, so the raw pointer stays
// valid while it is read.
TSkyBoxShaderData Read(const std::string& AText) {
  TSkyBoxShaderData data = TSkyBoxShaderData::Create(1);
  data.FromJSON(Parse(AText).get());
  return data;
}

// Compares the raw memory, so the per-frame fields, the reserves and any padding count as well as
// the configured values. It is stricter than comparing floats: 0.0 and -0.0 differ here, while two
// NaNs with the same bits are equal.
bool SameBytes(const TSkyBoxShaderData& A, const TSkyBoxShaderData& B) {
  return std::memcmp(&A, &B, sizeof(A)) == 0;
}

// The default configuration as it is saved.
const char* const DefaultConfiguration =
    R"({"Diffuse":[1,1,1,1],"Emissive":[0.200000002980232,0.200000002980232,1,0],)"
    R"("CrescentMoon":0.0299999993294477,"MoonSurface":0.5,"CrescentOfs":[-0.5,0],)"
    R"("DepolarizationFactor":0.00999999977648258,"Luminance":1.17349994182587,)"
    R"("MieCoefficient":0.0190999992191792,"MieDirectionalG":0.792999982833862,)"
    R"("MieV":4.04199981689453,"MieZenithLength":1600,)"
    R"("MieKCoefficient":[0.685999989509583,0.677999973297119,0.666000008583069,1],)"
    R"("Primaries":[4.49999987495175E-7,5.49999981558358E-7,6.80000027841743E-7],)"
    R"("NumMolecules":2.54200007151973E25,"Rayleigh":6.76999998092651,"RayleighZenithLength":1425,)"
    R"("RefractiveIndex":1.00063300132751,"SunAngularDiameterDegrees":0.100000001490116,)"
    R"("SunIntensityFactor":2069,"SunIntensityFalloffSteepness":2.25999999046326,"TonemapWeighting":10,)"
    R"("Turbidity":4.75,"Inclination":0.400000005960464,"Azimuth":0.219999998807907,"StarDensity":100,)"
    R"("StarProbe":0.899999976158142,"StarSize":3,"StarSpark":0.200000002980232,"StarBrightness":3,)"
    R"("StarColor":[1,1,1,1],"CloudColor":[1,1,1,1],"CloudIterations":4,"CloudFrequency":0.0199999995529652,)"
    R"("CloudAmplitude":4})";

TEST(SkyBoxDataTest, DefaultsAndStyles) {
  const TSkyBoxShaderData d = TSkyBoxShaderData::Create(0);
  EXPECT_FLOAT_EQ(0.1f, d.SunAngularDiameterDegrees);
  EXPECT_EQ(4, d.CloudIterations);
  EXPECT_FLOAT_EQ(2.542e25f, d.NumMolecules);
  EXPECT_EQ((TAlphaColorF{0.2f, 0.2f, 1, 0}), d.Emissive);
  // Per-frame fields and reserves start at zero.
  EXPECT_EQ(0, d.FogMode);
  EXPECT_EQ(0.0f, d.ModelViewProjMatrix.m11);
  // Style 1 differs only in the size of the sun.
  TSkyBoxShaderData one = TSkyBoxShaderData::Create(1);
  EXPECT_FLOAT_EQ(0.05f, one.SunAngularDiameterDegrees);
  // Evens out the one known difference, so that the byte comparison proves there is no other. A
  // new field whose default depends on the style fails here until it is evened out too.
  one.SunAngularDiameterDegrees = d.SunAngularDiameterDegrees;
  EXPECT_TRUE(SameBytes(d, one));
}

TEST(SkyBoxDataTest, TheDefaultConfigurationText) {
  std::unique_ptr<TJSONObject> json = TSkyBoxShaderData::Create(0).ToJSON();
  // Stops the test on a wrong count, because the loop below indexes the pairs up to 33 and must
  // not run past the end.
  ASSERT_EQ(34, json->Count());
  const char* const order[] = {"Diffuse", "Emissive", "CrescentMoon", "MoonSurface", "CrescentOfs",
                               "DepolarizationFactor", "Luminance", "MieCoefficient", "MieDirectionalG", "MieV",
                               "MieZenithLength", "MieKCoefficient", "Primaries", "NumMolecules", "Rayleigh",
                               "RayleighZenithLength", "RefractiveIndex", "SunAngularDiameterDegrees",
                               "SunIntensityFactor", "SunIntensityFalloffSteepness", "TonemapWeighting",
                               "Turbidity", "Inclination", "Azimuth", "StarDensity", "StarProbe", "StarSize",
                               "StarSpark", "StarBrightness", "StarColor", "CloudColor", "CloudIterations",
                               "CloudFrequency", "CloudAmplitude"};
  for (int i = 0; i < 34; ++i) EXPECT_EQ(order[i], json->Pairs(i)->JsonString()->Value()) << i;
  // Pins the number format as well as the names and their order. Singles are written as doubles
  // with 15 significant digits, so 0.2 becomes 0.200000002980232, while whole values such as 1600
  // carry no decimal point.
  EXPECT_EQ(DefaultConfiguration, json->ToJSON());
}

TEST(SkyBoxDataTest, ReadingStartsFromTheDefaultsAndTakesWhatFits) {
  const TSkyBoxShaderData defaults = TSkyBoxShaderData::Create(0);
  // The empty object, unknown members and members of the wrong JSON type
  // give the defaults (style 0), whatever the record held before.
  for (const char* text : {"{}", R"({"Other":1,"diffuse":[0,0,0,0]})", R"({"Diffuse":3,"Luminance":"7"})",
                           R"({"Primaries":{"X":1},"CloudIterations":"5","CrescentOfs":null})"}) {
    SCOPED_TRACE(text);
    // Names are case-sensitive, so "diffuse" counts as unknown and its zeros are ignored. The
    // string "5" is not converted to a number, and an object or null in place of an array is
    // passed over without an error.
    EXPECT_TRUE(SameBytes(defaults, Read(text)));
  }
  // Array elements are matched by position, and each one that is missing or not a number keeps its
  // default. [0.5,"x",0.25,1,9] gives 0.5, the default 1, 0.25 and 1, and the fifth element is
  // dropped.
  struct TColorCase {
    const char* Text;
    TAlphaColorF Diffuse;
  } colors[] = {{R"({"Diffuse":[0.5]})", {0.5f, 1, 1, 1}},
                {R"({"Diffuse":[0.5,"x",0.25,1,9]})", {0.5f, 1, 0.25f, 1}},
                {R"({"Diffuse":[]})", {1, 1, 1, 1}}};
  for (const TColorCase& c : colors) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(c.Diffuse, Read(c.Text).Diffuse);
  }
  // Nothing is clamped here; the first of repeated names counts.
  TSkyBoxShaderData d = Read(
      R"({"CloudIterations":40,"CrescentMoon":-0.25,"Luminance":50,"Luminance":2,"Primaries":[0,1e-3],)"
      R"("NumMolecules":0,"CrescentOfs":[1,2,3]})");
  EXPECT_EQ(40, d.CloudIterations);
  EXPECT_FLOAT_EQ(-0.25f, d.CrescentMoon);
  // The value 50 is above the 10 at which the sky's setter stops, and the later 2 under the same
  // name has no effect.
  EXPECT_FLOAT_EQ(50, d.Luminance);
  // The text gives two elements, so Z keeps its default of 6.8e-7, and the 0 for X is stored as it
  // is.
  EXPECT_EQ((TPoint3D{0, 1e-3f, 6.8e-7f}), d.Primaries);
  EXPECT_EQ(0.0f, d.NumMolecules);
  EXPECT_EQ((TPointF{1, 2}), d.CrescentOfs);
  // Doubles beyond single precision become infinities, not undefined
  // conversions.
  EXPECT_EQ(std::numeric_limits<Single>::infinity(), Read(R"({"Rayleigh":1e300})").Rayleigh);
  EXPECT_EQ(-std::numeric_limits<Single>::infinity(), Read(R"({"Turbidity":-1e39})").Turbidity);
  // The largest single's 15-digit text lies above it and reads as it.
  EXPECT_EQ(std::numeric_limits<Single>::max(), Read(R"({"NumMolecules":3.40282346638529E38})").NumMolecules);
  EXPECT_EQ(-std::numeric_limits<Single>::max(), Read(R"({"Azimuth":-3.40282346638529E38})").Azimuth);
}

TEST(SkyBoxDataTest, TheConfigurationRoundTrips) {
  TSkyBoxShaderData d = TSkyBoxShaderData::Create(0);
  d.CrescentMoon = -0.125f;
  d.Diffuse = {0.1f, 0.2f, 0.3f, 0.4f};
  d.Primaries = {1e-9f, 0.5f, 3e-7f};
  d.CloudIterations = -7;
  d.NumMolecules = 3.4028235e38f;
  d.MieKCoefficient = {0.1f, 0.2f, 0.3f, 0.7f};
  // The target begins as style 1, so its different sun has to be replaced during the read. An
  // exact match is possible because 15 digits are more than the nine that identify a single, even
  // for values such as 0.1 that have no exact binary form.
  TSkyBoxShaderData back = TSkyBoxShaderData::Create(1);
  back.FromJSON(Parse(d.ToJSON()->ToJSON()).get());
  EXPECT_TRUE(SameBytes(d, back));
}

TEST(SkyBoxDataTest, CloudIterationsMustBeIntegerText) {
  // The spelling decides, not the value: 4.0 and 4e0 are whole numbers but are refused for their
  // point or exponent. 99999999999 is spelled as an integer but is too large for the field. The
  // plain -0 further down is accepted and reads as 0.
  for (const char* value : {"4.0", "4e0", "4.5", "4E+0", "1e10", "99999999999", "-0.0"}) {
    SCOPED_TRACE(value);
    TSkyBoxShaderData d = TSkyBoxShaderData::Create(0);
    // Luminance comes before the bad member in the text. A reader that wrote straight into the
    // record would have stored 2 by the time it failed, so finding 7 afterwards shows that nothing
    // is taken over until the whole text has been read.
    d.Luminance = 7;
    EXPECT_THROW(d.FromJSON(Parse(std::string(R"({"Luminance":2,"CloudIterations":)") + value + "}").get()),
                 EConvertError);
    // A failed read leaves the record as it was.
    EXPECT_FLOAT_EQ(7, d.Luminance);
  }
  EXPECT_EQ(-3, Read(R"({"CloudIterations":-3})").CloudIterations);
  EXPECT_EQ(0, Read(R"({"CloudIterations":-0})").CloudIterations);
}

TEST(SkyBoxDataTest, SanitizingBoundsLoopsAndDivisors) {
  const Single nan = std::numeric_limits<Single>::quiet_NaN();
  // The first three fields are the input, the Want fields what Sanitize must leave. Iterations are
  // held to 0..16, molecules to 100000 up to the largest finite single, and each primary to
  // 1e-9..1. NaN goes to the lower bound, which a clamp built from ordinary comparisons can miss
  // because any ordering test against NaN is false.
  struct TCase {
    Integer Iterations;
    Single Molecules;
    TPoint3D Primaries;
    Integer WantIterations;
    Single WantMolecules;
    TPoint3D WantPrimaries;
  } cases[] = {
      {40, 0, {0, 0, 2}, 16, 100000, {1e-9f, 1e-9f, 1}},
      {-5, -1, {nan, -1, 0.5f}, 0, 100000, {1e-9f, 1e-9f, 0.5f}},
      {16, nan, {1e-9f, 1, 4.5e-7f}, 16, 100000, {1e-9f, 1, 4.5e-7f}},
      {3, std::numeric_limits<Single>::infinity(), {1, 1, 1}, 3, std::numeric_limits<Single>::max(), {1, 1, 1}},
  };
  for (const TCase& c : cases) {
    TSkyBoxShaderData d = TSkyBoxShaderData::Create(0);
    d.CloudIterations = c.Iterations;
    d.NumMolecules = c.Molecules;
    d.Primaries = c.Primaries;
    d.Luminance = 50;  // beyond the setter's clamp: not the sanitiser's business
    d.Sanitize();
    EXPECT_EQ(c.WantIterations, d.CloudIterations);
    EXPECT_EQ(c.WantMolecules, d.NumMolecules);
    // The coordinates are compared as plain singles, so the 1e-9 floor has to match exactly,
    // however the point type defines its own equality.
    EXPECT_EQ(c.WantPrimaries.X, d.Primaries.X);
    EXPECT_EQ(c.WantPrimaries.Y, d.Primaries.Y);
    EXPECT_EQ(c.WantPrimaries.Z, d.Primaries.Z);
    EXPECT_EQ(50, d.Luminance);
  }
}

TEST(SkyBoxMaterialTest, SettersClamp) {
  // Created without an owner, so the smart pointer is what frees the source. The material belongs
  // to the source, and m is valid only as long as the source lives.
  TObjectPtr<TKorvaneSkyBoxMaterialSource> source(TKorvaneSkyBoxMaterialSource::Create(nullptr));
  TKorvaneSkyBoxMaterial* m = source->SkyMaterial();
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(TKorvaneSkyBoxMode::ProceduralSkyBox, m->Mode());
  EXPECT_TRUE(m->AllowFog());
  EXPECT_TRUE(m->Crescent());

  // The switch is kept in the sign of the moon's size: turning the crescent off makes 0.03 into
  // -0.03, and a size above zero means on.
  m->SetCrescent(false);
  EXPECT_FLOAT_EQ(-0.03f, m->CrescentMoon());
  EXPECT_FALSE(m->Crescent());
  // A caller cannot use the size to turn the crescent off by its sign: a negative size is raised
  // to 0, which also counts as off. Zero has no sign to flip, so switching the crescent on
  // afterwards leaves the size at 0.
  m->SetCrescentMoon(-0.5f);
  EXPECT_EQ(0.0f, m->CrescentMoon());
  EXPECT_FALSE(m->Crescent());
  m->SetCrescent(true);
  EXPECT_EQ(0.0f, m->CrescentMoon());

  m->SetCloudIterations(20);
  EXPECT_EQ(16, m->CloudIterations());
  m->SetCloudIterations(-3);
  EXPECT_EQ(0, m->CloudIterations());
  m->SetNumMolecules(0);
  EXPECT_EQ(100000.0f, m->NumMolecules());
  m->SetPrimaries({0, 0, 2});
  EXPECT_EQ((TPoint3D{1e-9f, 1e-9f, 1}), m->Primaries());
  EXPECT_EQ(1e-9f, m->Primaries().X);
  // The components are clamped one by one to 0..1: 2 becomes 1, -1 becomes 0, 0.5 stays and 7
  // becomes 1.
  m->SetMieKCoefficient({2, -1, 0.5f, 7});
  EXPECT_EQ((TVector3D{1, 0, 0.5f, 1}), m->MieKCoefficient());
  m->SetInclination(-3);
  EXPECT_EQ(-1.0f, m->Inclination());
  // NaN ends at the lower bound of the amplitude's range, so it does not reach the shader through
  // this setter.
  m->SetCloudAmplitude(std::numeric_limits<Single>::quiet_NaN());
  EXPECT_EQ(-10.0f, m->CloudAmplitude());
  // A value above 1 is kept here, unlike the components of MieKCoefficient.
  m->SetMieDirectionalG(1.5f);
  EXPECT_EQ(1.5f, m->MieDirectionalG());

  // The whole record is taken unclamped, except what would hang or break
  // the shader.
  TSkyBoxShaderData d = TSkyBoxShaderData::Create(0);
  d.Luminance = 50;
  d.CloudIterations = 40;
  d.NumMolecules = 0;
  d.CrescentMoon = -2;
  // Handing over the record bypasses the setters, so a luminance of 50 and a moon of -2 survive
  // although the setters would change both. Iterations and molecules are still bounded, 40 to 16
  // and 0 to 100000.
  m->SetShaderData(d);
  EXPECT_EQ(50.0f, m->Luminance());
  EXPECT_EQ(-2.0f, m->CrescentMoon());
  EXPECT_EQ(16, m->CloudIterations());
  EXPECT_EQ(100000.0f, m->NumMolecules());
}

TEST(SkyBoxMaterialTest, ShaderNamesAreUniquePerMaterial) {
  TObjectPtr<TKorvaneSkyBoxMaterialSource> a(TKorvaneSkyBoxMaterialSource::Create(nullptr));
  TObjectPtr<TKorvaneSkyBoxMaterialSource> b(TKorvaneSkyBoxMaterialSource::Create(nullptr));
  TKorvaneSkyBoxMaterial* ma = a->SkyMaterial();
  TKorvaneSkyBoxMaterial* mb = b->SkyMaterial();
  EXPECT_NE(ma->InstanceId(), mb->InstanceId());
  // Taken as a string now, because the lookups after a.reset() still need the id and ma no longer
  // points to a live material by then. The id is part of each shader name because the manager
  // finds shaders by name, and two materials with equal names could not be told apart.
  const std::string id = std::to_string(ma->InstanceId());
  EXPECT_EQ("SkyBox-" + id + ".fvs", ma->CubeMapVertexShader()->Name());
  EXPECT_EQ("SkyBoxProc-" + id + ".fvs", ma->ProcVertexShader()->Name());
  EXPECT_EQ("SkyBox-" + id + ".fps", ma->CubeMapPixelShader()->Name());
  EXPECT_EQ("SkyBoxProc-" + id + ".fps", ma->ProcPixelShader()->Name());
  EXPECT_EQ("SkyBoxBlank-" + id + ".fps", ma->BlankPixelShader()->Name());
  EXPECT_EQ(ma->CubeMapPixelShader(), TShaderManager::GetShader("SkyBox-" + id + ".fps"));
  // The cube-map sampler is the one declared variable.
  const TContextShaderVariables& vars = ma->CubeMapPixelShader()->GetSourceByArch(TContextShaderArch::GLSL).Variables;
  // Has to stop the test when it fails, since the next lines read the first element.
  ASSERT_EQ(1u, vars.size());
  EXPECT_EQ("CubeMap", vars[0].Name);
  EXPECT_EQ(TContextShaderVariableKind::Texture, vars[0].Kind);
  // Freed with their material.
  a.reset();
  EXPECT_EQ(nullptr, TShaderManager::GetShader("SkyBox-" + id + ".fps"));
  EXPECT_EQ(nullptr, TShaderManager::GetShader("SkyBoxProc-" + id + ".fvs"));
}

// ---------------------------------------------------------------------------
// The sky box control

TObjectPtr<TBitmap> Filled(Integer AWidth, Integer AHeight, TAlphaColor AColor) {
  TObjectPtr<TBitmap> bitmap(TBitmap::Create(AWidth, AHeight));
  bitmap->Clear(AColor);
  return bitmap;
}

// Reads the top left pixel alone, which is enough to recognise the single-colour bitmaps used
// here. The colour is copied out before Unmap, because the mapped data must not be used after it.
TAlphaColor FirstPixel(TBitmap* ABitmap) {
  TBitmapData data;
  EXPECT_TRUE(ABitmap->Map(TMapAccess::Read, data));
  TAlphaColor c = data.GetPixel(0, 0);
  ABitmap->Unmap(data);
  return c;
}

// One folder for the whole run, removed when the tests end.
std::string TempPath(const std::string& AName) {
  // Created on the first call and destroyed at program exit. The tests share the folder, so their
  // file names must not collide: one uses sky.json, another names that begin with sky_.
  static TestFiles::TTempFolder folder("korvane-sky");
  return folder / AName;
}

TEST(SkyBoxTest, ANewSkyBox) {
  TObjectPtr<TKorvaneSkyBox> sky(TKorvaneSkyBox::Create(nullptr));
  EXPECT_EQ(TKorvaneSkyBoxMode::ProceduralSkyBox, sky->Mode());
  EXPECT_TRUE(sky->AllowFog());
  EXPECT_EQ((TPoint3D{500, 500, 500}), sky->Size());
  EXPECT_EQ((TPoint3D{1, -1, 1}), sky->Scale()->Point());
  EXPECT_FALSE(sky->HitTest());
  EXPECT_FALSE(sky->FrustumCullingCheck());
  EXPECT_TRUE(sky->Opaque());
  EXPECT_FALSE(sky->TwoSide());
  EXPECT_EQ(claWhite, sky->Diffuse());
  // This is the record's default of 0.2, 0.2, 1, 0 as bytes with alpha first: 0.2 * 255 is 51, or
  // 0x33, the blue 1 becomes 0xFF, and the alpha of 0 leaves the leading 00.
  EXPECT_EQ(TAlphaColor{0x003333FF}, sky->Emissive());
  TKorvaneSkyBoxMaterialSource* source = sky->SkyMaterialSource();
  ASSERT_NE(nullptr, source);
  EXPECT_EQ(sky.get(), source->Owner());
  EXPECT_EQ(sky.get(), source->Parent());
  // The sky creates and owns this source itself, so it is marked as not stored and stays out of
  // saved forms. Otherwise reading a form would add a second source beside the one the new sky
  // already made.
  EXPECT_FALSE(source->Stored());
  EXPECT_EQ(source, sky->MaterialSource());
  EXPECT_FALSE(sky->CubeMapUpdatePending());
  for (TBitmap* face : {sky->RightSide(), sky->LeftSide(), sky->TopSide(), sky->BottomSide(), sky->BackSide(),
                        sky->FrontSide()})
    EXPECT_TRUE(face->IsEmpty());
}

TEST(SkyBoxTest, FacesMustBeSquareWithAPowerOfTwoSide) {
  TObjectPtr<TKorvaneSkyBox> sky(TKorvaneSkyBox::Create(nullptr));
  TObjectPtr<TBitmap> good = Filled(2, 2, claRed);
  // Gives the top face a known size and colour. The refused bitmaps below are offered to this same
  // face, so an overwrite would be noticed, while accepted ones go to the left face and leave it
  // alone.
  sky->SetTopSide(good.get());
  EXPECT_TRUE(sky->CubeMapUpdatePending());
  EXPECT_EQ(2, sky->TopSide()->Width());
  struct TCase {
    Integer Width, Height;
    // The refused sizes break the rule in different ways: 256x128 has two powers of two but is not
    // square, 300x300 is square and even but not a power of two, and 0x0 is empty. A side of 1 is
    // allowed, being 2 to the power 0.
    bool Accepted;
  } cases[] = {{1, 1, true}, {64, 64, true}, {0, 0, false}, {256, 128, false}, {300, 300, false}, {3, 3, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height));
    TObjectPtr<TBitmap> bitmap(TBitmap::Create(c.Width, c.Height));
    if (c.Accepted) {
      EXPECT_NO_THROW(sky->SetLeftSide(bitmap.get()));
      EXPECT_EQ(c.Width, sky->LeftSide()->Width());
      continue;
    }
    try {
      sky->SetTopSide(bitmap.get());
      ADD_FAILURE() << "accepted";
    } catch (const Exception& E) {
      EXPECT_STREQ("Invalid skybox texture size! Skybox texture needs to be even and dimension must be a power of 2 "
                   "(2^x).",
                   E.what());
    }
    // The face keeps what it had.
    EXPECT_EQ(2, sky->TopSide()->Width());
    EXPECT_EQ(claRed, FirstPixel(sky->TopSide()));
  }
  // Null is an error here and not a way to clear a face.
  EXPECT_THROW(sky->SetTopSide(nullptr), Exception);
}

TEST(SkyBoxTest, ParametersForwardToTheMaterialWithItsClamps) {
  TObjectPtr<TKorvaneSkyBox> sky(TKorvaneSkyBox::Create(nullptr));
  TKorvaneSkyBoxMaterial* m = sky->SkyMaterialSource()->SkyMaterial();
  sky->SetLuminance(50);
  EXPECT_EQ(10.0f, m->Luminance());
  sky->SetPrimariesB(0);
  // Setting one component reads the whole point, changes Y and writes it back through the
  // material's clamp. The 0 becomes 1e-9, while X and Z keep their defaults.
  EXPECT_EQ((TPoint3D{4.5e-7f, 1e-9f, 6.8e-7f}), sky->Primaries());
  EXPECT_EQ(1e-9f, sky->PrimariesB());
  sky->SetMieKCoefficientW(5);
  sky->SetMieKCoefficientX(-1);
  // The fourth component goes from 5 to 1 and the first from -1 to 0. The two in the middle still
  // hold their defaults, so neither component setter disturbs its neighbours.
  EXPECT_EQ((TVector3D{0, 0.678f, 0.666f, 1}), m->MieKCoefficient());
  sky->SetCrescentOfsY(0.25f);
  EXPECT_EQ((TPointF{-0.5f, 0.25f}), m->CrescentOfs());
  sky->SetCloudIterations(40);
  EXPECT_EQ(16, sky->CloudIterations());
  sky->SetEmissive(0xFF00FF00);
  // The control takes colours as bytes in the order alpha, red, green, blue, and the material
  // holds them as floats with alpha last: 0xFF00FF00 becomes 0, 1, 0, 1.
  EXPECT_EQ((TAlphaColorF{0, 1, 0, 1}), m->Emissive());
  sky->SetStarColor(0x80FF0000);
  EXPECT_EQ(TAlphaColor{0x80FF0000}, sky->StarColor());
  // Every mode draws the same cube.
  for (TKorvaneSkyBoxMode mode : {TKorvaneSkyBoxMode::Blank, TKorvaneSkyBoxMode::CubeMapSkyBox,
                                  TKorvaneSkyBoxMode::ProceduralSkyBox}) {
    sky->SetMode(mode);
    EXPECT_EQ(mode, m->Mode());
    // The definition is fetched again after each change of mode. Its 24 vertices are four for each
    // of the six sides, so the sides share no corners.
    auto* def = dynamic_cast<TMeshDef*>(sky->Def);
    ASSERT_NE(nullptr, def);
    ASSERT_NE(nullptr, def->VertexSource());
    EXPECT_EQ(24, def->VertexSource()->Length());
  }
}

TEST(SkyBoxTest, TheConfigurationTravelsThroughStreamsAndFiles) {
  TObjectPtr<TKorvaneSkyBox> a(TKorvaneSkyBox::Create(nullptr));
  a->SetCrescent(false);
  a->SetTurbidity(12.5f);
  a->SetDiffuse(0xFF102030);
  TStringStream saved;
  a->SaveToStream(&saved);
  const std::string text = saved.DataString();
  EXPECT_EQ(0u, text.find(R"({"Diffuse":[)"));
  // In the configuration text the crescent switch has no member of its own. It travels as the sign
  // of CrescentMoon, and that is how the loaded sky comes to report it as off.
  EXPECT_NE(std::string::npos, text.find(R"("CrescentMoon":-0.0299999993294477)"));

  TObjectPtr<TKorvaneSkyBox> b(TKorvaneSkyBox::Create(nullptr));
  // From the position to the end, however short the stream's reads are.
  TStringStream prefixed("garbage" + text);
  // The word "garbage" has seven characters, so position 7 is the opening brace. A loader that
  // rewound the stream first would meet the word and fail to parse.
  prefixed.SetPosition(7);
  b->LoadFromStream(&prefixed);
  EXPECT_TRUE(SameBytes(a->GetConfiguration(), b->GetConfiguration()));
  EXPECT_FALSE(b->Crescent());

  TObjectPtr<TKorvaneSkyBox> c(TKorvaneSkyBox::Create(nullptr));
  const std::string file = TempPath("sky.json");
  a->SaveToFile(file);
  c->LoadFromFile(file);
  EXPECT_TRUE(SameBytes(a->GetConfiguration(), c->GetConfiguration()));
  // Saving again truncates.
  TObjectPtr<TKorvaneSkyBox> plain(TKorvaneSkyBox::Create(nullptr));
  // The default text is shorter than the one already in the file, since a diffuse of [1,1,1,1]
  // replaces the long fractions of 0x10, 0x20 and 0x30. Without truncation the old tail would
  // follow the closing brace and spoil the next load.
  plain->SaveToFile(file);
  c->LoadFromFile(file);
  EXPECT_TRUE(SameBytes(plain->GetConfiguration(), c->GetConfiguration()));
  EXPECT_THROW(c->LoadFromFile(TempPath("missing.json")), EFOpenError);
}

TEST(SkyBoxTest, ABadConfigurationLeavesTheSkyAsItWas) {
  TObjectPtr<TKorvaneSkyBox> sky(TKorvaneSkyBox::Create(nullptr));
  // The value 3 is neither the default nor the 2 in the bad texts, so a load that stopped halfway
  // and one that reset the sky first would both be caught.
  sky->SetLuminance(3);
  // The exception class tells how far a load came: EReadError when the text does not parse,
  // EInvalidCast when it parses to something other than an object, EConvertError when the
  // iterations are not integer text. An empty stream and a leading byte order mark belong to the
  // first group.
  enum TError { NotJson, NotObject, NotInteger };
  struct TCase {
    const char* Text;
    TError Error;
  } cases[] = {{"not json", NotJson},
               {"", NotJson},
               {"[1,2]", NotObject},
               {"\"text\"", NotObject},
               {R"({"Luminance":2,"CloudIterations":4.0})", NotInteger},
               {R"({"Luminance":2,"CloudIterations":4e0})", NotInteger},
               {"\xEF\xBB\xBF{}", NotJson}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TStringStream stream(c.Text);
    try {
      sky->LoadFromStream(&stream);
      ADD_FAILURE() << "loaded";
    } catch (const Exception& E) {
      const bool expected = c.Error == NotJson     ? dynamic_cast<const EReadError*>(&E) != nullptr
                            : c.Error == NotObject ? dynamic_cast<const EInvalidCast*>(&E) != nullptr
                                                   : dynamic_cast<const EConvertError*>(&E) != nullptr;
      EXPECT_TRUE(expected) << E.what();
    }
    EXPECT_EQ(3.0f, sky->Luminance());
  }
  // Too long to be a configuration.
  TStringStream huge("{\"Other\":\"" + std::string(MaxSkyConfigurationSize, 'x') + "\"}");
  // The text is well-formed JSON with an unknown member, which would otherwise load as the
  // defaults. Its wrapping adds 12 characters to the maximum size, so the length alone causes the
  // refusal.
  EXPECT_THROW(sky->LoadFromStream(&huge), EReadError);
  // Loaded values that would hang or break the shader are bounded.
  TStringStream bounded(R"({"CloudIterations":40,"NumMolecules":0,"Primaries":[0,2,-1]})");
  // Loading takes the same bounds as handing over a record: 40 iterations become 16, no molecules
  // become 100000, and the primaries 0, 2 and -1 become 1e-9, 1 and 1e-9.
  sky->LoadFromStream(&bounded);
  EXPECT_EQ(16, sky->CloudIterations());
  EXPECT_EQ(100000.0f, sky->NumMolecules());
  EXPECT_EQ((TPoint3D{1e-9f, 1, 1e-9f}), sky->Primaries());
  // The empty object gives the defaults (style 0) again.
  TStringStream empty("{}");
  sky->LoadFromStream(&empty);
  EXPECT_FLOAT_EQ(1.1735f, sky->Luminance());
  EXPECT_FLOAT_EQ(0.1f, sky->SunAngularDiameterDegrees());
}

TEST(SkyBoxTest, FacesLoadFromFilesInTheirOrder) {
  // Six different colours, so that two swapped faces cannot pass unnoticed. The tags, the colours
  // and the array of faces below share one order, and an entry moved in one has to move in the
  // others.
  const TAlphaColor colors[6] = {0xFF010101, 0xFF020202, 0xFF030303, 0xFF040404, 0xFF050505, 0xFF060606};
  const char* const tags[6] = {"posx", "negx", "posy", "negy", "posz", "negz"};
  const std::string prefix = TempPath("sky_");
  for (int i = 0; i < 6; ++i) Filled(4, 4, colors[i])->SaveToFile(prefix + tags[i] + ".png");
  TObjectPtr<TKorvaneSkyBox> sky(TKorvaneSkyBox::Create(nullptr));
  sky->LoadCubeMapFacesFromPath(prefix, ".png");
  TBitmap* faces[6] = {sky->RightSide(), sky->LeftSide(), sky->TopSide(), sky->BottomSide(), sky->BackSide(),
                       sky->FrontSide()};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(colors[i], FirstPixel(faces[i])) << tags[i];

  // The names are plain concatenations; the first missing file stops the
  // load after the faces before it (negz, posz, posy come first).
  std::filesystem::remove(prefix + "negy.png");
  // A fresh sky, because its empty faces show how far the load came. The files written above are
  // still in the folder, apart from the one just removed.
  TObjectPtr<TKorvaneSkyBox> partial(TKorvaneSkyBox::Create(nullptr));
  EXPECT_THROW(partial->LoadCubeMapFacesFromPath(prefix, ".png"), Exception);
  EXPECT_FALSE(partial->FrontSide()->IsEmpty());
  EXPECT_FALSE(partial->BackSide()->IsEmpty());
  EXPECT_FALSE(partial->TopSide()->IsEmpty());
  // The bottom face is the one that failed, and the right face was not reached. The load is not
  // undone on failure, so a caller can be left with a mixture of new and old faces.
  EXPECT_TRUE(partial->BottomSide()->IsEmpty());
  EXPECT_TRUE(partial->RightSide()->IsEmpty());
}

TEST(SkyBoxTest, FormsStoreTheSkyAndItsFaces) {
  TObjectPtr<TKorvaneSkyBox> sky(TKorvaneSkyBox::Create(nullptr));
  sky->SetName("Sky");
  TObjectPtr<TBitmap> face = Filled(2, 2, 0xFF336699);
  sky->SetBackSide(face.get());
  sky->SetLuminance(2.5f);
  sky->SetPrimariesC(1e-6f);
  sky->SetMode(TKorvaneSkyBoxMode::Blank);
  const std::string text = WriteComponentToText(sky.get());
  EXPECT_NE(std::string::npos, text.find("Mode = Blank"));
  EXPECT_NE(std::string::npos, text.find("BackSide.PNG = {"));
  // Values equal to their defaults are left out of the form, here the empty front face and
  // AllowFog, which is still true.
  EXPECT_EQ(std::string::npos, text.find("FrontSide"));
  EXPECT_EQ(std::string::npos, text.find("AllowFog"));
  EXPECT_EQ(std::string::npos, text.find("TKorvaneSkyBoxMaterialSource"));

  TObjectPtr<TKorvaneSkyBox> copy(TKorvaneSkyBox::Create(nullptr));
  ReadComponentFromText(text, copy.get());
  EXPECT_EQ(TKorvaneSkyBoxMode::Blank, copy->Mode());
  EXPECT_FLOAT_EQ(2.5f, copy->Luminance());
  EXPECT_FLOAT_EQ(1e-6f, copy->PrimariesC());
  EXPECT_EQ(TAlphaColor{0xFF336699}, FirstPixel(copy->BackSide()));
  EXPECT_TRUE(copy->CubeMapUpdatePending());

  // A face read from a form skips SetTexture, but not its rule: nothing
  // reaches the cube map.
  TObjectPtr<TKorvaneSkyBox> odd(TKorvaneSkyBox::Create(nullptr));
  TObjectPtr<TKorvaneSkyBox> source(TKorvaneSkyBox::Create(nullptr));
  source->SetName("Sky");
  source->SetBackSide(face.get());
  std::string oddText = WriteComponentToText(source.get());
  {
    // SetBackSide would refuse a 3x3 bitmap, so the odd face is put into the form by editing its
    // text: the picture is saved as PNG and its bytes, two hex digits each, replace those of the
    // 2x2 face.
    TObjectPtr<TBitmap> three = Filled(3, 3, claRed);
    TBytesStream png;
    three->SaveToStream(&png, ".png");
    std::string hex;
    for (Byte b : png.Bytes()) hex += IntToHex(b, 2);
    const size_t start = oddText.find("BackSide.PNG = {");
    // The search begins at the property, so it finds the brace that closes this picture. The
    // replaced stretch includes that brace, hence the + 1 in its length.
    const size_t end = oddText.find('}', start);
    oddText.replace(start, end - start + 1, "BackSide.PNG = {" + hex + "}");
  }
  ReadComponentFromText(oddText, odd.get());
  EXPECT_EQ(3, odd->BackSide()->Width());
  try {
    odd->UpdateCubeMap();
    ADD_FAILURE() << "uploaded";
  } catch (const Exception& E) {
    EXPECT_NE(std::string::npos, std::string(E.what()).find("Invalid skybox texture size!"));
  }
  EXPECT_TRUE(odd->SkyMaterialSource()->CubeMap()->IsEmpty());
  // The pending mark is cleared even though the upload failed, so one bad face does not leave an
  // update waiting.
  EXPECT_FALSE(odd->CubeMapUpdatePending());
}

// The moon's size and the crescent switch both come back, through a form
// and through a duplicate, whatever the switch; forms of earlier versions,
// which held the size negative with the crescent off, read as they meant.
TEST(SkyBoxTest, TheMoonAndItsCrescentSwitchReadBack) {
  TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
  // Two ways to copy a sky, both returning a copy that the shared owner frees. The first also
  // checks that the form does not hold a negative size: there the size and the switch are separate
  // properties, unlike in the JSON text.
  const std::function<TKorvaneSkyBox*(TKorvaneSkyBox*)> roads[] = {
      [&](TKorvaneSkyBox* ASky) {
        const std::string text = WriteComponentToText(ASky);
        EXPECT_EQ(std::string::npos, text.find("CrescentMoon = -")) << text;
        TKorvaneSkyBox* copy = TKorvaneSkyBox::Create(owner.get());
        ReadComponentFromText(text, copy);
        return copy;
      },
      [&](TKorvaneSkyBox* ASky) { return dynamic_cast<TKorvaneSkyBox*>(ASky->Duplicate(owner.get(), false)); },
  };
  const struct {
    Single Size;
    bool On;
  } moons[] = {{0.03f, true}, {0.03f, false}, {0.5f, true}, {0.5f, false}, {1.0f, false}};
  for (const auto& moon : moons) {
    for (size_t road = 0; road < std::size(roads); ++road) {
      SCOPED_TRACE(testing::Message() << moon.Size << (moon.On ? " on" : " off") << ", road " << road);
      TObjectPtr<TKorvaneSkyBox> sky(TKorvaneSkyBox::Create(nullptr));
      sky->SetCrescentMoon(moon.Size);
      sky->SetCrescent(moon.On);
      TKorvaneSkyBox* copy = roads[road](sky.get());
      ASSERT_NE(nullptr, copy);
      // A size of 0.5 with the switch off has to come back as -0.5, so losing either the size or
      // the switch on the way fails here.
      EXPECT_EQ(moon.On ? moon.Size : -moon.Size, copy->CrescentMoon());
      EXPECT_EQ(moon.On, copy->Crescent());
    }
  }
  // While a form is being read, a negative size is accepted and turns the crescent off, with or
  // without a Crescent line beside it. The size is still limited, so -7 comes back as -1.
  const struct {
    const char* Lines;
    Single Moon;
  } earlier[] = {
      {"  CrescentMoon = -0.5\n  Crescent = False\n", -0.5f},
      {"  CrescentMoon = -0.0299999993294477\n  Crescent = False\n", -0.03f},
      {"  CrescentMoon = -0.5\n", -0.5f},
      {"  CrescentMoon = 0.5\n", 0.5f},
      {"  CrescentMoon = -7\n  Crescent = False\n", -1.0f},
  };
  for (const auto& e : earlier) {
    SCOPED_TRACE(e.Lines);
    TObjectPtr<TKorvaneSkyBox> copy(TKorvaneSkyBox::Create(nullptr));
    ReadComponentFromText(std::string("object Sky: TKorvaneSkyBox\n") + e.Lines + "end\n", copy.get());
    EXPECT_EQ(e.Moon, copy->CrescentMoon());
    EXPECT_EQ(e.Moon > 0, copy->Crescent());
  }
  // Outside reading, the property keeps its clamp.
  TObjectPtr<TKorvaneSkyBox> sky(TKorvaneSkyBox::Create(nullptr));
  // The same property that keeps -0.5 during a form read raises it to 0 here, so the exception
  // depends on the reading state and not on going through the property.
  TKorvaneSkyBox::ClassInfo()->FindProperty("CrescentMoon")->SetValue(sky.get(), TValue::From(-0.5f));
  EXPECT_EQ(0.0f, sky->CrescentMoon());
  EXPECT_FALSE(sky->Crescent());
}

TEST(SkyBoxTest, ADuplicateTakesTheFacesAsTheyAreEmptyOnesToo) {
  TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
  TKorvaneSkyBox* sky = TKorvaneSkyBox::Create(owner.get());
  sky->SetName("Sky");
  TObjectPtr<TBitmap> face = Filled(2, 2, 0xFF336699);
  sky->SetBackSide(face.get());
  sky->SetMode(TKorvaneSkyBoxMode::Blank);
  sky->SetLuminance(2.5f);
  // A face read from a form unchecked goes with the copy, and stays kept
  // from the cube map by the upload's check.
  TKorvaneSkyBox* odd = TKorvaneSkyBox::Create(owner.get());
  TObjectPtr<TBitmap> three = Filled(3, 3, claRed);
  // The reading state makes SetTopSide take the 3x3 bitmap without its check, as a form read does.
  // It has to be switched off again, or later writes to this sky would go unchecked as well.
  odd->SetReadingState(true);
  odd->SetTopSide(three.get());
  odd->SetReadingState(false);

  auto* copy = dynamic_cast<TKorvaneSkyBox*>(sky->Duplicate(owner.get(), false));
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(TAlphaColor{0xFF336699}, FirstPixel(copy->BackSide()));
  for (TBitmap* empty : {copy->RightSide(), copy->LeftSide(), copy->TopSide(), copy->BottomSide(), copy->FrontSide()})
    EXPECT_TRUE(empty->IsEmpty());
  EXPECT_EQ(TKorvaneSkyBoxMode::Blank, copy->Mode());
  EXPECT_FLOAT_EQ(2.5f, copy->Luminance());
  ASSERT_NE(nullptr, copy->SkyMaterialSource());
  EXPECT_NE(sky->SkyMaterialSource(), copy->SkyMaterialSource());
  EXPECT_EQ(copy->SkyMaterialSource(), copy->MaterialSource());
  Integer sources = 0;
  for (int i = 0; i < copy->ComponentCount(); ++i)
    if (dynamic_cast<TKorvaneSkyBoxMaterialSource*>(copy->Components(i))) ++sources;
  // The copy builds its own material source when it is created, so duplicating must not clone the
  // original's as another child. Exactly one may be found among its components, and it is not the
  // original's.
  EXPECT_EQ(1, sources);
  // Outside reading, a direct write is still checked.
  EXPECT_THROW(copy->SetFrontSide(nullptr), Exception);

  auto* oddCopy = dynamic_cast<TKorvaneSkyBox*>(odd->Duplicate(owner.get(), false));
  ASSERT_NE(nullptr, oddCopy);
  EXPECT_EQ(3, oddCopy->TopSide()->Width());
  // The copy took the 3x3 face without complaint, so the check made at upload is what keeps it out
  // of the cube map, which stays empty.
  EXPECT_THROW(oddCopy->UpdateCubeMap(), Exception);
  EXPECT_TRUE(oddCopy->SkyMaterialSource()->CubeMap()->IsEmpty());
}

}  // namespace
