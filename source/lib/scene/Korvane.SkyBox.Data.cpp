// The sky record: defaults, sanitising for the GPU, and the JSON form of the
// sky configuration.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "lib/scene/Korvane.SkyBox.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

// Forces a value into AMin to AMax. The NaN test must come first: both comparisons are false for
// NaN, so without it NaN would be returned unchanged. NaN counts as too small, so SkyClamp(NaN,
// 0.01, 1000) gives 0.01, and an infinity ends at the bound on its side.
Single SkyClamp(Single AValue, Single AMin, Single AMax) {
  if (std::isnan(AValue) || AValue < AMin) return AMin;
  if (AValue > AMax) return AMax;
  return AValue;
}

// The local record is uninitialised until Reset has run, so no field may be read or set before
// that call.
TSkyBoxShaderData TSkyBoxShaderData::Create(Integer AStyle) {
  TSkyBoxShaderData data;
  data.Reset(AStyle);
  return data;
}

void TSkyBoxShaderData::Reset(Integer AStyle) {
  // Must stay the first step, since it would wipe the defaults set below. It also zeroes what
  // Reset doesn't assign, such as the matrices and fog fields, and the padding bytes, because the
  // record goes to the GPU as one raw block of sizeof bytes.
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  Diffuse = {1, 1, 1, 1};
  Emissive = {0.2f, 0.2f, 1, 0};
  CrescentOfs = {-0.5f, 0};
  // The sign is a switch and the magnitude a strength: a positive value cuts the shadow disc out
  // of the sun disc, a negative one keeps only the overlap of the two. SetCrescent on the material
  // flips the sign.
  CrescentMoon = 0.03f;
  MoonSurface = 0.5f;
  DepolarizationFactor = 0.01f;
  Luminance = 1.1735f;
  MieCoefficient = 0.0191f;
  MieDirectionalG = 0.793f;
  MieV = 4.042f;
  MieZenithLength = 1600;
  MieKCoefficient = {0.686f, 0.678f, 0.666f, 1};
  Primaries = {4.5e-7f, 5.5e-7f, 6.8e-7f};
  NumMolecules = 2.542e25f;
  Rayleigh = 6.77f;
  RayleighZenithLength = 1425;
  RefractiveIndex = 1.000633f;
  // The only default that depends on AStyle: style 0 gets the larger disc, every other value the
  // smaller one.
  SunAngularDiameterDegrees = AStyle == 0 ? 0.1f : 0.05f;
  SunIntensityFactor = 2069;
  SunIntensityFalloffSteepness = 2.26f;
  TonemapWeighting = 10;
  Turbidity = 4.75f;
  Inclination = 0.4f;
  Azimuth = 0.22f;
  StarDensity = 100;
  StarProbe = 0.9f;
  StarSize = 3;
  StarSpark = 0.2f;
  StarBrightness = 3;
  StarColor = {1, 1, 1, 1};
  CloudColor = {1, 1, 1, 1};
  // These three work together in the shader's cloud sum, where each octave doubles the frequency
  // and halves the amplitude. Four octaves from 0.02 and 4 give frequencies 0.02, 0.04, 0.08, 0.16
  // with amplitudes 4, 2, 1, 0.5.
  CloudIterations = 4;
  CloudFrequency = 0.02f;
  CloudAmplitude = 4;
}

// Limits only the fields that drive a shader loop or stand in a shader divisor; the others pass
// through unchanged. Running it again changes nothing, so both SetShaderData and DoApply can call
// it.
void TSkyBoxShaderData::Sanitize() {
  CloudIterations = std::clamp<Integer>(CloudIterations, 0, SkyMaxCloudIterations);
  // The Rayleigh term divides by this count. The upper bound is the largest finite single, so an
  // infinity becomes finite and NaN becomes the minimum.
  NumMolecules = SkyClamp(NumMolecules, SkyMinNumMolecules, std::numeric_limits<Single>::max());
  // The shader divides by the fourth power of each component, so none may reach zero.
  Primaries.X = SkyClamp(Primaries.X, SkyMinPrimary, 1);
  Primaries.Y = SkyClamp(Primaries.Y, SkyMinPrimary, 1);
  Primaries.Z = SkyClamp(Primaries.Z, SkyMinPrimary, 1);
}

// ---------------------------------------------------------------------------
// JSON

namespace {

// Widening a single to double is exact, so nothing is lost before the number is turned into text.
void AddNumber(TJSONObject* AObject, const char* AName, Single AValue) {
  AObject->AddPair(AName, static_cast<double>(AValue));
}

void AddArray(TJSONObject* AObject, const char* AName, std::initializer_list<Single> AValues) {
  // The unique_ptr frees the array if an Add throws; after AddPair the JSON object owns it.
  auto array = std::make_unique<TJSONArray>();
  for (Single v : AValues) array->Add(static_cast<double>(v));
  AObject->AddPair(AName, std::move(array));
}

// A double narrowed to single precision as rounding to nearest does it,
// without the undefined conversion beyond the range: up to half a unit in
// the last place above the largest single (where 15-digit text of the
// largest single lies) gives the largest single, further out an infinity.
Single Narrow(double AValue) {
  constexpr double max = std::numeric_limits<Single>::max();
  // Singles just below 2^128 are 2^104 apart, so half a step is 2^103. The sum max + halfUlp is
  // exact in double precision.
  constexpr double halfUlp = 0x1p103;
  // NaN fails this comparison and takes the plain cast at the end, which keeps it NaN.
  if (std::abs(AValue) > max) {
    // 3.40282346638529e38 lies slightly above the largest single but within half a step, so it
    // gives that single, while 1e39 gives infinity. The strict comparison sends an exact tie to
    // infinity, as round-half-to-even does.
    const Single big = std::abs(AValue) < max + halfUlp ? std::numeric_limits<Single>::max()
                                                        : std::numeric_limits<Single>::infinity();
    return AValue < 0 ? -big : big;
  }
  return static_cast<Single>(AValue);
}

// A member of another JSON type gives null, which callers take as a sign to keep the value they
// already have.
const TJSONNumber* NumberMember(const TJSONObject* AJSON, const char* AName) {
  return dynamic_cast<const TJSONNumber*>(AJSON->GetValue(AName));
}

void ReadNumber(const TJSONObject* AJSON, const char* AName, Single& AField) {
  if (const TJSONNumber* n = NumberMember(AJSON, AName)) AField = Narrow(n->AsDouble());
}

// Elements by position into the first ACount components at AFields; an
// element that is no number leaves its component.
void ReadArray(const TJSONObject* AJSON, const char* AName, Single* AFields, int ACount) {
  const auto* array = dynamic_cast<const TJSONArray*>(AJSON->GetValue(AName));
  if (!array) return;
  // The smaller count protects both sides: a longer JSON array can't write past AFields, and a
  // shorter one leaves the remaining components as they were.
  const int n = std::min(array->Count(), ACount);
  for (int i = 0; i < n; ++i)
    if (const auto* number = dynamic_cast<const TJSONNumber*>(array->Items(i)))
      AFields[i] = Narrow(number->AsDouble());
}

void ReadColor(const TJSONObject* AJSON, const char* AName, TAlphaColorF& AColor) {
  // Loading the present colour first lets a partial array work: [0.5] read over (0.2, 0.2, 1, 0)
  // gives (0.5, 0.2, 1, 0). Going through a local array also avoids relying on how the colour type
  // lays out its components.
  Single c[4] = {AColor.R, AColor.G, AColor.B, AColor.A};
  ReadArray(AJSON, AName, c, 4);
  AColor = {c[0], c[1], c[2], c[3]};
}

}  // namespace

// Writes the settings only. Matrices, eye position, resolution, time and fog are left out because
// the material's DoApply fills them for each draw. The member names must match those in FromJSON,
// or a saved value is silently replaced by its default on loading.
std::unique_ptr<TJSONObject> TSkyBoxShaderData::ToJSON() const {
  auto json = std::make_unique<TJSONObject>();
  TJSONObject* o = json.get();
  AddArray(o, "Diffuse", {Diffuse.R, Diffuse.G, Diffuse.B, Diffuse.A});
  AddArray(o, "Emissive", {Emissive.R, Emissive.G, Emissive.B, Emissive.A});
  AddNumber(o, "CrescentMoon", CrescentMoon);
  AddNumber(o, "MoonSurface", MoonSurface);
  AddArray(o, "CrescentOfs", {CrescentOfs.X, CrescentOfs.Y});
  AddNumber(o, "DepolarizationFactor", DepolarizationFactor);
  AddNumber(o, "Luminance", Luminance);
  AddNumber(o, "MieCoefficient", MieCoefficient);
  AddNumber(o, "MieDirectionalG", MieDirectionalG);
  AddNumber(o, "MieV", MieV);
  AddNumber(o, "MieZenithLength", MieZenithLength);
  AddArray(o, "MieKCoefficient", {MieKCoefficient.X, MieKCoefficient.Y, MieKCoefficient.Z, MieKCoefficient.W});
  AddArray(o, "Primaries", {Primaries.X, Primaries.Y, Primaries.Z});
  AddNumber(o, "NumMolecules", NumMolecules);
  AddNumber(o, "Rayleigh", Rayleigh);
  AddNumber(o, "RayleighZenithLength", RayleighZenithLength);
  AddNumber(o, "RefractiveIndex", RefractiveIndex);
  AddNumber(o, "SunAngularDiameterDegrees", SunAngularDiameterDegrees);
  AddNumber(o, "SunIntensityFactor", SunIntensityFactor);
  AddNumber(o, "SunIntensityFalloffSteepness", SunIntensityFalloffSteepness);
  AddNumber(o, "TonemapWeighting", TonemapWeighting);
  AddNumber(o, "Turbidity", Turbidity);
  AddNumber(o, "Inclination", Inclination);
  AddNumber(o, "Azimuth", Azimuth);
  AddNumber(o, "StarDensity", StarDensity);
  AddNumber(o, "StarProbe", StarProbe);
  AddNumber(o, "StarSize", StarSize);
  AddNumber(o, "StarSpark", StarSpark);
  AddNumber(o, "StarBrightness", StarBrightness);
  AddArray(o, "StarColor", {StarColor.R, StarColor.G, StarColor.B, StarColor.A});
  AddArray(o, "CloudColor", {CloudColor.R, CloudColor.G, CloudColor.B, CloudColor.A});
  // Written as an integer because FromJSON parses this member with StrToInt.
  o->AddPair("CloudIterations", static_cast<int32_t>(CloudIterations));
  AddNumber(o, "CloudFrequency", CloudFrequency);
  AddNumber(o, "CloudAmplitude", CloudAmplitude);
  return json;
}

// Members that are absent or of the wrong type get the style 0 defaults, not the values the record
// held before. No range limits are applied here; the material's SetShaderData does that when it
// takes the record.
void TSkyBoxShaderData::FromJSON(const TJSONObject* AJSON) {
  if (!AJSON) throw EArgumentNilException("TSkyBoxShaderData.FromJSON: no JSON object");
  // Read into a copy, so that a failure leaves the record as it was.
  TSkyBoxShaderData d = Create(0);
  ReadColor(AJSON, "Diffuse", d.Diffuse);
  ReadColor(AJSON, "Emissive", d.Emissive);
  ReadNumber(AJSON, "CrescentMoon", d.CrescentMoon);
  ReadNumber(AJSON, "MoonSurface", d.MoonSurface);
  // Preloaded with the defaults, so a short array or an element that is no number leaves the
  // default in that component. The same pattern serves MieKCoefficient and Primaries below.
  Single ofs[2] = {d.CrescentOfs.X, d.CrescentOfs.Y};
  ReadArray(AJSON, "CrescentOfs", ofs, 2);
  d.CrescentOfs = {ofs[0], ofs[1]};
  ReadNumber(AJSON, "DepolarizationFactor", d.DepolarizationFactor);
  ReadNumber(AJSON, "Luminance", d.Luminance);
  ReadNumber(AJSON, "MieCoefficient", d.MieCoefficient);
  ReadNumber(AJSON, "MieDirectionalG", d.MieDirectionalG);
  ReadNumber(AJSON, "MieV", d.MieV);
  ReadNumber(AJSON, "MieZenithLength", d.MieZenithLength);
  Single k[4] = {d.MieKCoefficient.X, d.MieKCoefficient.Y, d.MieKCoefficient.Z, d.MieKCoefficient.W};
  ReadArray(AJSON, "MieKCoefficient", k, 4);
  d.MieKCoefficient = {k[0], k[1], k[2], k[3]};
  Single p[3] = {d.Primaries.X, d.Primaries.Y, d.Primaries.Z};
  ReadArray(AJSON, "Primaries", p, 3);
  d.Primaries = {p[0], p[1], p[2]};
  ReadNumber(AJSON, "NumMolecules", d.NumMolecules);
  ReadNumber(AJSON, "Rayleigh", d.Rayleigh);
  ReadNumber(AJSON, "RayleighZenithLength", d.RayleighZenithLength);
  ReadNumber(AJSON, "RefractiveIndex", d.RefractiveIndex);
  ReadNumber(AJSON, "SunAngularDiameterDegrees", d.SunAngularDiameterDegrees);
  ReadNumber(AJSON, "SunIntensityFactor", d.SunIntensityFactor);
  ReadNumber(AJSON, "SunIntensityFalloffSteepness", d.SunIntensityFalloffSteepness);
  ReadNumber(AJSON, "TonemapWeighting", d.TonemapWeighting);
  ReadNumber(AJSON, "Turbidity", d.Turbidity);
  ReadNumber(AJSON, "Inclination", d.Inclination);
  ReadNumber(AJSON, "Azimuth", d.Azimuth);
  ReadNumber(AJSON, "StarDensity", d.StarDensity);
  ReadNumber(AJSON, "StarProbe", d.StarProbe);
  ReadNumber(AJSON, "StarSize", d.StarSize);
  ReadNumber(AJSON, "StarSpark", d.StarSpark);
  ReadNumber(AJSON, "StarBrightness", d.StarBrightness);
  ReadColor(AJSON, "StarColor", d.StarColor);
  ReadColor(AJSON, "CloudColor", d.CloudColor);
  // Integer text only: "4.0" and "4e0" are refused like "4.5".
  if (const TJSONNumber* n = NumberMember(AJSON, "CloudIterations")) d.CloudIterations = StrToInt(n->Value());
  ReadNumber(AJSON, "CloudFrequency", d.CloudFrequency);
  ReadNumber(AJSON, "CloudAmplitude", d.CloudAmplitude);
  *this = d;
}

// Reads from the stream's current position to its end and leaves the stream to the caller.
// Oversized input and invalid JSON raise EReadError, and valid JSON that is no object raises
// EInvalidCast.
TSkyBoxShaderData ReadSkyConfiguration(TStream* AStream) {
  if (!AStream) throw EArgumentNilException("ReadSkyConfiguration: no stream");
  // Read until the stream ends, however short its reads are; the buffer
  // grows only by what arrived.
  TBytes text;
  Byte chunk[4096];
  for (;;) {
    const Int64 n = AStream->Read(chunk, sizeof(chunk));
    if (n <= 0) break;
    // Checked before the append, so the buffer never grows beyond the limit. Input of exactly
    // MaxSkyConfigurationSize bytes is accepted; one more byte raises.
    if (static_cast<Int64>(text.size()) + n > MaxSkyConfigurationSize)
      throw EReadError("Sky configuration too large");
    text.insert(text.end(), chunk, chunk + n);
  }
  std::unique_ptr<TJSONValue> value = TJSONObject::ParseJSONValue(text, false);
  if (!value) throw EReadError("Sky configuration is no valid JSON text");
  // Text such as [1, 2] parses but is no object, so it is refused separately. The pointer is
  // borrowed from value, which must outlive the FromJSON call.
  const auto* object = dynamic_cast<const TJSONObject*>(value.get());
  if (!object) throw EInvalidCast("Invalid class typecast");
  TSkyBoxShaderData data = TSkyBoxShaderData::Create(0);
  data.FromJSON(object);
  return data;
}

}  // namespace Korvane
