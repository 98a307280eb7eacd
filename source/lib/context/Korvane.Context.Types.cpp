/*
 * Supplies the default shader material, converts light descriptions to and from the record for
 * shaders, and reports context failures. The three Raise functions share one path: the message is
 * formatted, Report logs it and passes it to the hook, and only then is an exception thrown.
 * Shader compile failures first have their log annotated with the source lines it names, and their
 * throw can be switched off.
 */
#include "lib/context/Korvane.Context.Types.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "platform/rtl/Log.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

TContextErrorHook ContextErrorHook;
Byte DesigningFlag = 0;
// Zero stops RaiseShaderCompileException from throwing, whatever its ARaise says; the failure is
// still logged and passed to the hook.
Byte ShaderCompileRaiseSwitch = 1;

TKorvaneShaderMaterial DefaultShaderMaterial() {
  TKorvaneShaderMaterial M{};  // every field and padding byte zero
  M.Emissive = TAlphaColorF::Create(0, 0, 0, 1);
  M.Ambient = TAlphaColorF::Create(0.5f, 0.5f, 0.5f, 1);
  M.Diffuse = TAlphaColorF::Create(1, 1, 1, 1);
  M.Specular = TAlphaColorF::Create(0.75f, 0.75f, 0.75f, 1);
  M.Clipping = TAlphaColorF::Create(0, 0, 0, 0);
  M.Features = TVector3D::Create(1, 0, 0, 0);
  M.Shininess = 32.0f;
  M.Displacement = TVector3D::Create(0.1f, 0.1f, 0.1f, 1);
  M.Textures = 1;
  // The zeroed record would leave a tiling of 0, which scales texture coordinates down to a single
  // point; 1 leaves them unchanged.
  for (auto& t : M.Texture) t.Tiling = TPointF::Create(1, 1);
  return M;
}

// ---- TKorvaneShaderLight ----

TKorvaneShaderLight TKorvaneShaderLight::Create(const TLightDescription& ALight) {
  TKorvaneShaderLight L{};  // the record has no padding: every byte is zero
  L.LightType = static_cast<Integer>(ALight.LightType);
  L.Position = TVector3D::Create(ALight.Position, 1);
  L.Direction = TVector3D::Create(ALight.Direction, 1);
  L.Diffuse = TAlphaColorF::Create(ALight.Color);
  L.Ambient = TAlphaColorF::Create(0, 0, 0, 1);
  L.Specular = TAlphaColorF::Create(1, 1, 1, 1);
  L.Scattering = TVector3D::Create(0.1f, 0.0034f, 1.0f, 0.84f);
  L.SpotCutoff = ALight.SpotCutOff;
  // The cutoff is in degrees and std::cos takes radians: a cutoff of 60 gives 0.5. Both forms are
  // stored, so they must be changed together.
  L.SpotCosCutoff = static_cast<Single>(std::cos(ALight.SpotCutOff * std::numbers::pi / 180));
  L.SpotExponent = ALight.SpotExponent;
  L.ConstantAttenuation = 1;
  L.LinearAttenuation = 0;
  L.QuadraticAttenuation = 0;
  L.Intensity = 1;
  L.Enabled = ALight.Enabled ? 1 : 0;
  return L;
}

// Reads back only what a description holds; ambient, specular, scattering, attenuation and
// intensity are dropped, so a round trip through Create resets them to its defaults. The cutoff
// comes from the stored angle, not from its cosine.
TLightDescription TKorvaneShaderLight::ToLightDescription() const {
  TLightDescription result;
  result.Enabled = IsEnabled();
  result.LightType = static_cast<TLightType>(LightType);
  result.Color = Diffuse.ToAlphaColor();
  result.SpotCutOff = SpotCutoff;
  result.SpotExponent = SpotExponent;
  result.Position = {Position.X, Position.Y, Position.Z};
  result.Direction = {Direction.X, Direction.Y, Direction.Z};
  return result;
}

// ---- failure reporting ----

namespace {

void Report(TContext3D* AContext, Byte AKind, const std::string& ALine) {
  // Logged before the hook runs, so the line is recorded even if the hook throws.
  Log::w(ALine);
  if (ContextErrorHook) ContextErrorHook(AContext, AKind, ALine);
}

// The lines of a text split at line feeds; with AStripCR a carriage return
// ending a line is dropped.
std::vector<std::string> SplitLines(const std::string& AText, bool AStripCR) {
  std::vector<std::string> lines;
  size_t start = 0;
  // With <= an empty piece after the last line feed is still collected, then removed below:
  // "a\nb\n" gives a, b and an empty piece, so two lines remain. Empty lines in between stay,
  // which keeps indexes equal to line numbers minus one.
  while (start <= AText.size()) {
    size_t end = AText.find('\n', start);
    if (end == std::string::npos) end = AText.size();
    std::string line = AText.substr(start, end - start);
    if (AStripCR && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  // A text ending in a line break has no further line.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace

void RaiseInitializationException(TContext3D* AContext, std::string_view AMessage,
                                  std::initializer_list<TVarRec> AArgs) {
  const std::string text = Format(AMessage, AArgs);
  Report(AContext, ContextErrorKindInitialization, "[Initialization Exception]: " + text);
  // Thrown as Exception, whereas the context and shader compile failures use EContext3DException,
  // so handlers must tell them apart.
  throw Exception(text);
}

void RaiseContextException(TContext3D* AContext, std::string_view AMessage, std::initializer_list<TVarRec> AArgs) {
  const std::string text = Format(AMessage, AArgs);
  Report(AContext, ContextErrorKindContext, "[Context Exception]: " + text);
  throw EContext3DException(text);
}

std::string AnnotateShaderCompileLog(const std::string& ALog, const std::string& ASource) {
  const std::vector<std::string> source = SplitLines(ASource, true);
  std::string result;
  for (const std::string& line : SplitLines(ALog, false)) {
    if (line.empty()) continue;
    result += sLineBreak + line + sLineBreak + sLineBreak;
    // The third colon-separated field is tried as the line number: "ERROR: 0:12: message" yields
    // 12, and source[11] is added below the message. A line with fewer fields or no number there
    // is kept without a source line.
    const std::vector<std::string> parts = SplitString(line, ":");
    Integer number = 0;
    // Compilers count source lines from 1; other numbers name no line.
    if (parts.size() > 2 && TryStrToInt(Trim(parts[2]), number) && number >= 1 &&
        number <= static_cast<Integer>(source.size()))
      result += "\t" + source[static_cast<size_t>(number - 1)] + sLineBreak + sLineBreak;
  }
  return result;
}

void RaiseShaderCompileException(TContext3D* AContext, bool ARaise, std::string_view AMessage,
                                 const std::string& AName, const std::string& ALog, const std::string& ASource) {
  const std::string text = Format(AMessage, {AName, AnnotateShaderCompileLog(ALog, ASource)});
  Report(AContext, ContextErrorKindShaderCompile, "[Shader Compile Exception]: " + text);
  // Both the caller and the global switch must agree to throw; otherwise this returns normally and
  // the caller has to cope with the failed shader.
  if (ARaise && ShaderCompileRaiseSwitch != 0) throw EContext3DException(text);
}

}  // namespace Korvane
