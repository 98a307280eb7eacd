/*
 * Turns the nodes of a shader tree into GLSL text and makes the defines that describe the graphics
 * context. Nodes append their text to the string they are given; declarations go through
 * WriteGLSLDeclaration, which takes the type from WriteTypeName and the initial value from
 * WriteConstant. A type or value without a GLSL form raises an exception, and the composite
 * writers then leave the caller's string as it was, either by building in a local string or by
 * cutting it back. DoInitDefines must read the context before it shares the defines, and the last
 * description read is kept behind a mutex for later builders.
 */
#include "lib/materials/Korvane.Material.GLSL.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>

#include "lib/context/Korvane.Context.h"
#include "platform/graphics/Colors.h"
#include "platform/graphics/Types3D.h"
#include "platform/rtl/Format.h"

namespace Korvane {

using enum TKorvaneShaderNodeVariableType;

namespace {

// GLSL has no literal for infinity or NaN, so both number writers stop here instead of writing
// text such as "inf" into the shader.
[[noreturn]] void RaiseNonFinite() { throw Exception("invalid constant value: not a finite number"); }

// A double rounded to 15 significant digits, trailing zeros dropped, ".0"
// appended to whole numbers; fixed notation from a magnitude of 0.00001 up
// to 15 integer digits. Magnitudes outside keep the exponent form, which is
// a valid GLSL literal as it is.
void WriteFloat(std::string& AOut, double AValue) {
  if (!std::isfinite(AValue)) RaiseNonFinite();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", AValue);
  if (std::strchr(buf, 'e') && std::fabs(AValue) >= 1e-5 && std::fabs(AValue) < 1e-4) {
    // "%g" writes these with an exponent: as many decimals as keep 15
    // significant digits, then the trailing zeros go.
    char exponent[32];
    // The decimal exponent is read back from a second print. For 0.000025 this gives
    // "2.50000000000000e-05", so power is -5, 14 + 5 = 19 decimals are printed, and cutting the
    // zeros leaves "0.000025".
    std::snprintf(exponent, sizeof exponent, "%.14e", AValue);
    const int power = std::atoi(std::strchr(exponent, 'e') + 1);
    std::snprintf(buf, sizeof buf, "%.*f", 14 - power, AValue);
    char* end = buf + std::strlen(buf);
    while (end > buf && end[-1] == '0') --end;
    if (end > buf && end[-1] == '.') --end;
    *end = '\0';
  }
  AOut += buf;
  // Without a point or an exponent GLSL reads the literal as an int, so 2 becomes "2.0", while
  // "1e+15" is already a float and stays.
  if (!std::strchr(buf, '.') && !std::strchr(buf, 'e')) AOut += ".0";
}

// Record components: exactly two decimals, no digit grouping.
void WriteComponents(std::string& AOut, const char* AName, const float* AValues, size_t ACount) {
  // The name and bracket go out before the values are checked, so a non-finite component leaves a
  // partial text in AOut. Callers must write to a local string or cut AOut back.
  AOut += AName;
  AOut += '(';
  char buf[64];
  for (size_t i = 0; i < ACount; ++i) {
    if (!std::isfinite(AValues[i])) RaiseNonFinite();
    if (i) AOut += ", ";
    // The fixed format keeps a decimal point in each component: 1 becomes "1.00" and 0.256 becomes
    // "0.26".
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(AValues[i]));
    AOut += buf;
  }
  AOut += ')';
}

// Writes AValue as the GLSL constructor AName when it holds a T. Otherwise it returns false with
// AOut untouched, so calls for several types can be chained with ||. T must consist of floats
// alone, because its bytes are copied into a float array and written in memory order; for a
// matrix, the first components therefore fill GLSL's first column.
template <class T>
bool WriteRecord(std::string& AOut, const TValue& AValue, const char* AName) {
  T rec;
  if (!AValue.TryAsType(rec)) return false;
  float f[sizeof(T) / sizeof(float)];
  std::memcpy(f, &rec, sizeof(T));
  WriteComponents(AOut, AName, f, sizeof(T) / sizeof(float));
  return true;
}

// Picks the literal's form by the value's kind and raises for a kind or record type without one.
// AOut may hold a partial text after a failure.
void WriteConstant(std::string& AOut, const TValue& AValue) {
  try {
    switch (AValue.Kind()) {
      case tkInteger:
      case tkInt64:
        AOut += std::to_string(AValue.AsInt64());
        return;
      case tkFloat:
        WriteFloat(AOut, AValue.AsExtended());
        return;
      case tkEnumeration:
        // Boolean values arrive as an enumeration kind; other enumerations have no GLSL literal
        // here and are refused.
        if (!AValue.IsType<bool>()) throw Exception("invalid constant value type");
        AOut += AValue.AsBoolean() ? "true" : "false";
        return;
      case tkRecord: {
        // Integer points are tried on their own because WriteRecord would read their bytes as
        // floats. The point (3, 4) becomes "ivec2(3, 4)".
        TPoint p;
        if (AValue.TryAsType(p)) {
          AOut += "ivec2(" + std::to_string(p.X) + ", " + std::to_string(p.Y) + ")";
          return;
        }
        if (WriteRecord<TPointF>(AOut, AValue, "vec2") || WriteRecord<TPoint3D>(AOut, AValue, "vec3") ||
            WriteRecord<TVector3D>(AOut, AValue, "vec4") || WriteRecord<TAlphaColorF>(AOut, AValue, "vec4") ||
            WriteRecord<TMatrix>(AOut, AValue, "mat3") || WriteRecord<TMatrix3D>(AOut, AValue, "mat4"))
          return;
        throw Exception("invalid constant value type");
      }
      default: {
        const TTypeInfo* t = AValue.TypeInfo();
        throw Exception(Format("invalid constant value type \"%s\" [%d]",
                               {t ? t->Name : std::string(), static_cast<int>(AValue.Kind())}));
      }
    }
  } catch (const Exception& E) {
    // The inner message is kept behind a common prefix, so a NaN reports "failed to serialize
    // constant value: invalid constant value: not a finite number".
    throw Exception::CreateFmt("failed to serialize constant value: %s", {E.Message()});
  }
}

// The table is indexed by the enum's value, so its order must follow the enum. The assertion
// catches a changed length but not two swapped entries.
void WriteTypeName(std::string& AOut, const TKorvaneShaderNodeVariable& AVariable) {
  static const char* const names[] = {nullptr, "int",   "float",     "bool",        "bvec2",     "bvec3",
                                      "bvec4", "ivec2", "ivec3",     "ivec4",       "uvec2",     "uvec3",
                                      "uvec4", "vec2",  "vec3",      "vec4",        "mat3",      "mat4",
                                      "sampler2D", "samplerCube", "sampler3D", "struct"};
  static_assert(std::size(names) == static_cast<size_t>(stStruct) + 1);
  const auto i = static_cast<size_t>(AVariable._Type);
  // Custom types are tested before the table is used, since their name comes from the variable
  // itself.
  if (AVariable._Type == stCustom)
    AOut += AVariable.TypeName;
  else if (i < std::size(names))
    AOut += names[i];
  else
    throw Exception("failed to serialize variable type - invalid variable type");
}

const TKorvaneVariableNode& AsVariable(const TKorvaneNodeEntity* ANode) {
  auto* v = dynamic_cast<const TKorvaneVariableNode*>(ANode);
  if (!v) throw EInvalidCast("Invalid class typecast");
  return *v;
}

// Writes each enabled member as prefix + declaration + ";\r\n".
template <class F>
void ForEachEnabled(const TKorvaneCompositeNode& ANode, F AFunc) {
  for (int32_t i = 0; i < ANode.Count(); ++i) {
    const TKorvaneNodeEntity* n = ANode.Node(i);
    // Null and disabled members are skipped before the cast, so only an enabled member that is not
    // a variable node raises EInvalidCast.
    if (n && n->Enabled()) AFunc(AsVariable(n));
  }
}

// Changes only a to z, whatever the locale; other bytes, digits and underscores pass through as
// they are.
std::string UpperCase(std::string S) {
  for (char& c : S)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return S;
}

}  // namespace

std::string GLSLTypeName(const TKorvaneShaderNodeVariable& AVariable) {
  std::string s;
  WriteTypeName(s, AVariable);
  return s;
}

std::string GLSLConstantText(const TValue& AValue) {
  std::string s;
  WriteConstant(s, AValue);
  return s;
}

// Writes one declaration without its semicolon, which the caller adds together with any qualifier.
// AWithType off leaves "name = value", the form LOCALS assignments need; AWithValue off suits
// struct members, which cannot have initial values in GLSL. An array of 8 mat4 named M gives "mat4
// M[8]".
void WriteGLSLDeclaration(std::string& AOut, const TKorvaneVariableNode& ANode, bool AWithType, bool AWithValue) {
  const TKorvaneShaderNodeVariable& d = ANode.Definition();
  if (AWithType) {
    WriteTypeName(AOut, d);
    AOut += ' ';
  }
  AOut += d.Name;
  if (d.IsArray)
    AOut.append("[").append(std::to_string(d.ArrayCount)).append("]");
  else if (d._Type == stStruct)
    AOut += "{}";
  if (AWithValue) {
    // A conditional value wins over the definition's own value. When no conditional value applies,
    // the definition's is used, and when that is empty too, no " = " is written.
    if (!ANode.ConditionalValues().empty()) {
      TValue v = ANode.GetConditionalValue();
      if (!v.IsEmpty()) {
        AOut += " = ";
        WriteConstant(AOut, v);
        return;
      }
    }
    if (!d.Value.IsEmpty()) {
      AOut += " = ";
      WriteConstant(AOut, d.Value);
    }
  }
}

// ---------------------------------------------------------------------------
// Builder

namespace {

// The defines of a context's description: "MSWINDOWS", then the vendor, the
// renderer, the first word of the version and every extension, upper case.
std::shared_ptr<const TKorvaneNodeBuilder::TDefineMap> ContextDefines(const std::string& AVendor,
                                                                       const std::string& ARenderer,
                                                                       const std::string& AVersion,
                                                                       const std::vector<std::string>& AExtensions) {
  auto defines = std::make_shared<TKorvaneNodeBuilder::TDefineMap>();
  // Assigning instead of inserting twice means a name that occurs again, such as a repeated
  // extension, ends up as one define.
  auto add = [&](std::string AName) { defines->insert_or_assign(std::move(AName), TValue::From(true)); };
  add("MSWINDOWS");
  if (!AVendor.empty()) add(UpperCase(AVendor));
  if (!ARenderer.empty()) add(UpperCase(ARenderer));
  // Leading blanks are skipped, so " 4.6.0 Core" adds "4.6.0". An empty or all-blank version adds
  // nothing.
  if (size_t b = AVersion.find_first_not_of(' '); b != std::string::npos) {
    size_t e = AVersion.find(' ', b);
    add(UpperCase(AVersion.substr(b, e == std::string::npos ? std::string::npos : e - b)));
  }
  for (const auto& x : AExtensions) add(UpperCase(x));
  return defines;
}

// The description made of these texts: the one made last when they are the
// same (every builder of a context reads the same ones), else a new one.
std::shared_ptr<const TKorvaneGLSLNodeBuilder::TContextInfo> ContextInfo(std::string AVendor, std::string ARenderer,
                                                                         std::string AVersion,
                                                                         std::string AExtensionText) {
  using TInfo = TKorvaneGLSLNodeBuilder::TContextInfo;
  // The lock guards only the pointer. A description is not changed once it is stored in last, and
  // the shared pointer keeps it alive for builders that still hold it after a newer one takes its
  // place.
  static std::mutex lock;
  static std::shared_ptr<const TInfo> last;
  {
    std::lock_guard<std::mutex> guard(lock);
    // All four texts must match, since the defines are made from every one of them.
    if (last && last->Vendor == AVendor && last->Renderer == ARenderer && last->Version == AVersion &&
        last->ExtensionText == AExtensionText)
      return last;
  }
  // Built without holding the lock, so other builders are not held up. Two threads may both build
  // the same description; the later one simply replaces the earlier.
  auto info = std::make_shared<TInfo>();
  // The extension list splits at every blank, so empty names stay where
  // blanks meet.
  if (!AExtensionText.empty())
    for (size_t start = 0;;) {
      // "A  B", with two blanks, gives "A", "" and "B". The split has to run before the text is
      // moved into info below.
      const size_t blank = AExtensionText.find(' ', start);
      info->Extensions.push_back(
          AExtensionText.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
      if (blank == std::string::npos) break;
      start = blank + 1;
    }
  info->Vendor = std::move(AVendor);
  info->Renderer = std::move(ARenderer);
  info->Version = std::move(AVersion);
  info->ExtensionText = std::move(AExtensionText);
  // Reads the members of info, because the arguments have been moved from by now.
  info->Defines = ContextDefines(info->Vendor, info->Renderer, info->Version, info->Extensions);
  std::lock_guard<std::mutex> guard(lock);
  last = info;
  return last;
}

}  // namespace

// Built once on first use and shared by all builders without a context. Its texts are empty, so
// "MSWINDOWS" is its only define.
std::shared_ptr<const TKorvaneGLSLNodeBuilder::TContextInfo> TKorvaneGLSLNodeBuilder::NoContextInfo() {
  static const std::shared_ptr<const TContextInfo> none = [] {
    auto info = std::make_shared<TContextInfo>();
    info->Defines = ContextDefines({}, {}, {}, {});
    return info;
  }();
  return none;
}

void TKorvaneGLSLNodeBuilder::ReadContextInfo() {
  if (!TKorvaneContext::IsContextAvailable()) {
    FInfo = NoContextInfo();
    return;
  }
  FInfo = ContextInfo(TKorvaneContext::GetVendorName(), TKorvaneContext::GetRendererName(),
                      TKorvaneContext::GetVersion(), TKorvaneContext::GetExtensionString());
}

// The order matters: the shared map belongs to the description that ReadContextInfo puts into
// FInfo.
void TKorvaneGLSLNodeBuilder::DoInitDefines() {
  ReadContextInfo();
  SetSharedDefines(FInfo->Defines);
}

// ---------------------------------------------------------------------------
// Nodes

void TKorvaneGLSLPragma::WriteTo(std::string& AOut) const { AOut += "#version 430\r\n\r\n\r\n"; }

// The definition starts as an int; Build replaces it as a whole, type included.
TKorvaneGLSLVariable::TKorvaneGLSLVariable(TKorvaneNodeBuilder* ABuilder) : TKorvaneVariableNode(ABuilder) {
  TKorvaneShaderNodeVariable d;
  d._Type = stInt;
  SetDefinition(d);
}

std::unique_ptr<TKorvaneGLSLVariable> TKorvaneGLSLVariable::Build(TKorvaneNodeBuilder* ABuilder,
                                                                  std::string_view AName,
                                                                  TKorvaneShaderNodeVariableType AType) {
  auto v = std::make_unique<TKorvaneGLSLVariable>(ABuilder);
  // The name is set twice on purpose: the node carries it as its Id, while WriteGLSLDeclaration
  // writes the definition's Name.
  v->SetId(AName);
  TKorvaneShaderNodeVariable d;
  d.Name = AName;
  d._Type = AType;
  v->SetDefinition(d);
  return v;
}

void TKorvaneGLSLVariable::WriteTo(std::string& AOut) const { WriteGLSLDeclaration(AOut, *this, true, true); }

// The value is turned into text only in WriteTo, so one that GLSL cannot express raises there.
std::unique_ptr<TKorvaneGLSLConstantValue> TKorvaneGLSLConstantValue::Build(TKorvaneNodeBuilder* ABuilder,
                                                                            std::string_view AName,
                                                                            const TValue& AValue) {
  auto c = std::make_unique<TKorvaneGLSLConstantValue>(ABuilder);
  c->SetId(AName);
  c->SetValue(AValue);
  return c;
}

void TKorvaneGLSLConstantValue::WriteTo(std::string& AOut) const { WriteConstant(AOut, Value()); }

// Index 2 on an output of type vec4 named C gives "layout (location = 2) out vec4 C;". Without
// IsLayout only the direction stands in front. The text is built in a local string, so a failing
// declaration adds nothing to AOut.
void TKorvaneGLSLLayoutLocation::WriteTo(std::string& AOut) const {
  if (!Variable) throw Exception("layout location, missing variable declaration");
  const char* dir;
  switch (Kind) {
    case TKorvaneGLSLLayoutKind::LayoutInput: dir = "in "; break;
    case TKorvaneGLSLLayoutKind::LayoutOutput: dir = "out "; break;
    default: throw Exception("invalid kind of layout location");
  }
  std::string s;
  if (IsLayout) s.append("layout (location = ").append(std::to_string(Index)).append(") ");
  s += dir;
  WriteGLSLDeclaration(s, *Variable, true, true);
  s += ";\r\n\r\n";
  AOut += s;
}

void TKorvaneGLSLStructType::WriteTo(std::string& AOut) const {
  std::string s = "struct " + Id() + "{\r\n";
  ForEachEnabled(*this, [&](const TKorvaneVariableNode& V) {
    s += "  ";
    // Values are left out because GLSL does not allow initial values on struct members.
    WriteGLSLDeclaration(s, V, true, false);
    s += ";\r\n";
  });
  s += "};\r\n\r\n";
  AOut += s;
}

// The member order fixes the std140 layout inside the ShaderData block. _LightType is padded to 16
// bytes, the six vec4 start at 16, the seven floats at 112, and _Enabled at 140 fills the light up
// to 144 bytes. Code that fills the buffer must use the same offsets.
TKorvaneGLSLLightType::TKorvaneGLSLLightType(TKorvaneNodeBuilder* ABuilder) : TKorvaneGLSLStructType(ABuilder) {
  SetId("Light");
  AddDeclaration("_LightType", stInt);
  for (const char* n : {"_Position", "_Direction", "_Ambient", "_Diffuse", "_Specular", "_Scattering"})
    AddDeclaration(n, stVec4);
  for (const char* n : {"_SpotCutOff", "_SpotCosCutoff", "_SpotExponent", "_ConstantAttenuation",
                        "_LinearAttenuation", "_QuadraticAttenuation", "_Intensity"})
    AddDeclaration(n, stFloat);
  AddDeclaration("_Enabled", stInt);
}

// Under std140 the vec4 and vec2 take 24 bytes, rounded up to 32 for each array element.
TKorvaneGLSLTextureType::TKorvaneGLSLTextureType(TKorvaneNodeBuilder* ABuilder) : TKorvaneGLSLStructType(ABuilder) {
  SetId("Texture");
  AddDeclaration("_Feature", stVec4);
  AddDeclaration("_Tiling", stVec2);
}

TKorvaneGLSLMaterialType::TKorvaneGLSLMaterialType(TKorvaneNodeBuilder* ABuilder)
    : TKorvaneGLSLStructType(ABuilder) {
  SetId("Material");
  for (const char* n : {"_Emissive", "_Ambient", "_Diffuse", "_Specular", "_Clipping"}) AddDeclaration(n, stVec4);
  // This vec2 sits at offset 80 and leaves 8 bytes of padding, because the vec4 after it must
  // start at 96.
  AddDeclaration("_AlphaCutoff", stVec2);
  AddDeclaration("_Displacement", stVec4);
  AddDeclaration("_Features", stVec4);
  AddDeclaration("_Shininess", stFloat);
  AddDeclaration("_Textures", stInt);
  AddDeclaration("_PoolTexturesOffset", stInt);
  AddDeclaration("_PoolTextures", stInt);
  // Uses the struct "Texture", which must be declared earlier in the shader text. The array starts
  // at offset 144 in std140.
  AddDeclaration("_Texture", stCustom, "Texture", true, 16, TValue());
}

TKorvaneGLSLPassDataType::TKorvaneGLSLPassDataType(TKorvaneNodeBuilder* ABuilder)
    : TKorvaneGLSLStructType(ABuilder) {
  SetId("PassData");
  AddDeclaration("_ShadowMapMatrix", stMat44, "", true, 8, TValue());
  AddDeclaration("_ReflectTextureMatrix", stMat44);
  AddDeclaration("_RefractTextureMatrix", stMat44);
  for (const char* n : {"_ReflectionPower", "_RefractionPower", "_TranslucentDistance", "_NormalIntensity"})
    AddDeclaration(n, stFloat);
  // An int placed among floats: under std140 each takes 4 bytes, so it follows the four floats at
  // offset 656 without padding.
  AddDeclaration("_ParallaxLevels", stInt);
  for (const char* n : {"_PBRMetallic", "_PBRRoughness", "_PBRAO"}) AddDeclaration(n, stFloat);
}

void TKorvaneGLSLUBO::WriteTo(std::string& AOut) const {
  std::string s = "layout (binding=" + std::to_string(Binding) + ", std140) uniform " + Id() + "{\r\n";
  ForEachEnabled(*this, [&](const TKorvaneVariableNode& V) {
    s += "  ";
    WriteGLSLDeclaration(s, V, true, true);
    s += ";\r\n";
  });
  s += "};\r\n\r\n";
  AOut += s;
}

// Declares the block's members in buffer order. Adding, moving or disabling one shifts the std140
// offset of those after it, so the code that fills the buffer has to change with it. The structs
// "Material", "Light" and "PassData" must be declared before this block in the shader text.
TKorvaneGLSLUBOShaderData::TKorvaneGLSLUBOShaderData(TKorvaneNodeBuilder* ABuilder) : TKorvaneGLSLUBO(ABuilder) {
  SetId("ShaderData");
  for (const char* n :
       {"_ModelMatrix", "_ModelViewProjectionMatrix", "_ModelNormalMatrix", "_ViewMatrix", "_ProjectionMatrix"})
    AddDeclaration(n, stMat44);
  AddDeclaration("_TimeInfo", stVec4);
  AddDeclaration("_EyePos", stVec4);
  AddDeclaration("_ViewDir", stVec3);
  // Takes the 4 bytes std140 leaves free after the vec3 _ViewDir: that one starts at 352 and this
  // at 364, so _Material begins at 368.
  AddDeclaration("_ShadingModel", stInt);
  AddDeclaration("_Material", stCustom, "Material", true, 1, TValue());
  AddDeclaration("_Lights", stCustom, "Light", true, 32, TValue());
  AddDeclaration("_LightsCount", stInt);
  AddDeclaration("_Options", stInt);
  AddDeclaration("_ShadingIntensity", stFloat);
  AddDeclaration("_Brightness", stFloat);
  AddDeclaration("_FogMode", stInt);
  AddDeclaration("_FogDensity", stFloat);
  AddDeclaration("_FogStart", stFloat);
  AddDeclaration("_FogEnd", stFloat);
  for (const char* n : {"_FogColor", "_FrustumMin", "_FrustumMax", "_SceneMin", "_SceneMax", "_BoundaryMin",
                        "_BoundaryMax", "_ViewSize", "_ClippingPlane"})
    AddDeclaration(n, stVec4);
  AddDeclaration("_PassData", stCustom, "PassData", true, 1, TValue());
}

void TKorvaneGLSLUniformsNode::WriteTo(std::string& AOut) const {
  std::string s;
  ForEachEnabled(*this, [&](const TKorvaneVariableNode& V) {
    s += "uniform ";
    WriteGLSLDeclaration(s, V, true, true);
    s += ";\r\n";
  });
  AOut += s;
}

// Works in two ways. Without Struct it declares its own members as local variables; with Struct it
// assigns initial values to the fields of LOCALS, the record that TKorvaneGLSLMainNode declares at
// the top of main.
void TKorvaneGLSLLocalsNode::WriteTo(std::string& AOut) const {
  std::string s;
  if (!Struct) {
    ForEachEnabled(*this, [&](const TKorvaneVariableNode& V) {
      s += "  ";
      WriteGLSLDeclaration(s, V, true, true);
      s += ";\r\n";
    });
  } else {
    ForEachEnabled(*Struct, [&](const TKorvaneVariableNode& V) {
      // Tests the same two sources WriteGLSLDeclaration uses. A member without a value is skipped,
      // since it would otherwise leave the bare statement "LOCALS.name;".
      const bool hasValue = !V.GetConditionalValue().IsEmpty() || !V.Definition().Value.IsEmpty();
      if (!hasValue) return;
      s += "  LOCALS.";
      WriteGLSLDeclaration(s, V, false, true);
      s += ";\r\n";
    });
  }
  AOut += s;
}

void TKorvaneGLSLAttributesNode::WriteTo(std::string& AOut) const {
  const char* keyword = Builder()->Defined("INOUTVARS") ? "in " : "attribute ";
  std::string s;
  ForEachEnabled(*this, [&](const TKorvaneVariableNode& V) {
    s += keyword;
    WriteGLSLDeclaration(s, V, true, true);
    s += ";\r\n";
  });
  s += "\r\n";
  AOut += s;
}

// Mode matters only with "INOUTVARS", where the two stages need opposite qualifiers; "varying" is
// the same word in both.
void TKorvaneGLSLInOutNode::WriteTo(std::string& AOut) const {
  const char* keyword = "varying ";
  if (Builder()->Defined("INOUTVARS")) {
    switch (Mode) {
      case TKorvaneGLSLInOutMode::VaryingIn: keyword = "in "; break;
      case TKorvaneGLSLInOutMode::VaryingOut: keyword = "out "; break;
      default: throw Exception("invalid output/input indicator");
    }
  }
  std::string s;
  // With this define the values travel as one struct and are read as "vars.name"; without it each
  // is a variable of its own, read by its plain name. Both stages must use the same form for their
  // interfaces to match.
  if (Builder()->Defined("VARYING_STRUCTS")) {
    s += "struct TVaryingStruct{\r\n";
    ForEachEnabled(*this, [&](const TKorvaneVariableNode& V) {
      s += "  ";
      WriteGLSLDeclaration(s, V, true, true);
      s += ";\r\n";
    });
    s.append("};\r\n").append(keyword).append("TVaryingStruct vars;\r\n");
  } else {
    ForEachEnabled(*this, [&](const TKorvaneVariableNode& V) {
      s += keyword;
      WriteGLSLDeclaration(s, V, true, true);
      s += ";\r\n";
    });
  }
  AOut += s;
}

TKorvaneGLSLTextureUniformNode::TKorvaneGLSLTextureUniformNode(TKorvaneNodeBuilder* ABuilder)
    : TKorvaneNodeEntity(ABuilder) {
  SetId("Texture0");
}

// The uniform's name is the Id with an underscore in front, so the default Id gives "_Texture0".
// IsUnsigned affects only the two 3D kinds, and kinds without a case of their own become a
// sampler2D.
void TKorvaneGLSLTextureUniformNode::WriteTo(std::string& AOut) const {
  switch (TextureKind) {
    case TKorvaneTextureKind::Texture3D:
      AOut.append(IsUnsigned ? "uniform usampler3D _" : "uniform sampler3D _").append(Id()).append(";\r\n");
      break;
    case TKorvaneTextureKind::CubeMap: AOut.append("uniform samplerCube _").append(Id()).append(";\r\n"); break;
    case TKorvaneTextureKind::ImageTexture3D:
      // An unsigned image needs the unsigned format to compile. No line end.
      AOut.append(IsUnsigned ? "layout(rgba8ui) uniform uimage3D _" : "layout(rgba8) uniform image3D _")
          .append(Id())
          .append(";");
      break;
    case TKorvaneTextureKind::Array2D: AOut.append("uniform sampler2DArray _").append(Id()).append(";\r\n"); break;
    default: AOut.append("uniform sampler2D _").append(Id()).append(";\r\n"); break;
  }
}

// The children append straight to AOut, so its length is noted first and restored if anything
// throws. LOCALS is declared before they run because steps read and write it; the struct TLocals
// must already stand earlier in the text.
void TKorvaneGLSLMainNode::WriteTo(std::string& AOut) const {
  const size_t start = AOut.size();
  try {
    AOut += "void main(){\r\n  TLocals LOCALS;\r\n";
    TKorvaneCompositeNode::WriteTo(AOut);
    AOut += "}\r\n";
  } catch (...) {
    AOut.resize(start);
    throw;
  }
}

// Writes the loop's head from three optional nodes and the children as its body. A missing node
// leaves its place empty, which is valid GLSL: with none of them the head is "for(; ; ){".
void TKorvaneGLSLForLoopNode::WriteTo(std::string& AOut) const {
  const size_t start = AOut.size();
  try {
    AOut += "  for(";
    // The variable writes a whole declaration with its value, such as "int i = 0"; the semicolons
    // belong to the loop.
    if (LoopVariable()) LoopVariable()->WriteTo(AOut);
    AOut += "; ";
    if (Condition()) Condition()->WriteTo(AOut);
    AOut += "; ";
    if (LoopOp()) LoopOp()->WriteTo(AOut);
    AOut += "){\r\n";
    TKorvaneCompositeNode::WriteTo(AOut);
    AOut += "  }\r\n";
  } catch (...) {
    // Drops the half-written loop before passing the exception on. An enclosing loop or main then
    // cuts back further, to its own start.
    AOut.resize(start);
    throw;
  }
}

}  // namespace Korvane
