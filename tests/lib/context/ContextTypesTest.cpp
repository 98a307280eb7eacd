/*
 * Checks the context layer's value types and helper functions without a window or live OpenGL
 * context: null stands in for the context, and a lambda over a queue plays the part of the GL
 * error source. Records are built through their factory functions and then compared field by
 * field. The failure helpers are watched from three sides at once: the exception, the error hook
 * and the captured log lines. The hook and the switch for raising on shader failures are globals,
 * so a test that changes one puts it back before it ends. The last test covers ownership, using
 * passes that set a flag when destroyed.
 */
#include "lib/context/Korvane.Context.Types.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>

#include "lib/context/Korvane.Context.Rendering.h"
#include "lib/context/Korvane.Context.Types.OpenGL.h"
#include "lib/context/Korvane.Context.h"
#include "platform/rtl/Log.h"

using namespace Korvane;

namespace {

// Installs a hook that records what it is told, and removes it again.
struct THookRecorder {
  // One hook call, with the arguments copied so they can be checked after the failing function has
  // thrown.
  struct TCall {
    TContext3D* Context;
    Byte Kind;
    std::string Text;
  };
  std::vector<TCall> Calls;
  // The lambda holds this object's address, so a recorder must stay where it was built while the
  // hook is set.
  THookRecorder() {
    ContextErrorHook = [this](TContext3D* AContext, Byte AKind, const std::string& AText) {
      Calls.push_back({AContext, AKind, AText});
    };
  }
  // Clears the hook instead of restoring an earlier one, so recorders must not be nested: the
  // inner one would leave the outer without a hook.
  ~THookRecorder() { ContextErrorHook = nullptr; }
};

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
  // Reads raw bytes because padding has no field to compare. The offsets are fixed numbers, so
  // moving or resizing fields in the material changes which bytes are looked at.
  for (size_t i = 80; i < 96; ++i) EXPECT_EQ(0, bytes[i]) << i;
  for (const auto& t : M.Texture) {
    EXPECT_EQ(1.0f, t.Tiling.X);
    EXPECT_EQ(1.0f, t.Tiling.Y);
    EXPECT_EQ(0.0f, t.Feature.W);
    for (uint8_t b : t.Padding) EXPECT_EQ(0, b);
  }
}

TEST(ContextTypesTest, ErrorDrainReadsAtMostSixteenAndOrsTheCodes) {
  std::deque<uint32_t> queue;
  // Sixteen codes of one kind, then four of another: a seventeenth read would mix the second code
  // into the first result.
  for (int i = 0; i < 20; ++i) queue.push_back(i < 16 ? GL_INVALID_ENUM : GL_INVALID_VALUE);
  auto fake = [&queue]() -> uint32_t {
    // GL_NO_ERROR is the signal to stop, just as glGetError gives it once nothing is pending.
    if (queue.empty()) return GL_NO_ERROR;
    uint32_t code = queue.front();
    queue.pop_front();
    return code;
  };
  EXPECT_EQ(static_cast<Integer>(GL_INVALID_ENUM), GetOpenGLErrors(fake));
  EXPECT_EQ(4u, queue.size());
  // The second call finds only the four left over and ends on GL_NO_ERROR, well before the limit
  // of sixteen.
  EXPECT_EQ(static_cast<Integer>(GL_INVALID_VALUE), GetOpenGLErrors(fake));
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(0, GetOpenGLErrors(fake));
  // Different codes are or-ed.
  queue = {GL_INVALID_ENUM, GL_INVALID_OPERATION};
  // GL_INVALID_ENUM is 0x500 and GL_INVALID_OPERATION 0x502, so the or-ed value is 0x502. A caller
  // can test the result for zero but cannot split it back into single codes.
  EXPECT_EQ(static_cast<Integer>(GL_INVALID_ENUM | GL_INVALID_OPERATION), GetOpenGLErrors(fake));
}

TEST(ContextTypesTest, CompileLogNamesOnlySourceLinesThatExist) {
  std::string source;
  for (int i = 0; i < 20; ++i) source += "line " + std::to_string(i) + "\r\n";
  const struct {
    const char* Log;
    const char* Expected;
  } cases[] = {
      // The third part is line 12: source line 11 (counted from 0) follows.
      {"ERROR: 0:12: 'x' : undeclared", "\r\nERROR: 0:12: 'x' : undeclared\r\n\r\n\tline 11\r\n\r\n"},
      {"ERROR: 0:1: first", "\r\nERROR: 0:1: first\r\n\r\n\tline 0\r\n\r\n"},
      {"ERROR: 0:20: last", "\r\nERROR: 0:20: last\r\n\r\n\tline 19\r\n\r\n"},
      // Numbers that name no line, and parts that are no number.
      {"ERROR: 0:0: none", "\r\nERROR: 0:0: none\r\n\r\n"},
      {"ERROR: 0:21: beyond", "\r\nERROR: 0:21: beyond\r\n\r\n"},
      {"ERROR: 0:-3: negative", "\r\nERROR: 0:-3: negative\r\n\r\n"},
      {"0:12(5): error: Mesa's form", "\r\n0:12(5): error: Mesa's form\r\n\r\n"},
      {"two: parts", "\r\ntwo: parts\r\n\r\n"},
      // Empty lines are skipped; lines end only at line feeds.
      {"a:b:2\n\nc", "\r\na:b:2\r\n\r\n\tline 1\r\n\r\n\r\nc\r\n\r\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Log);
    EXPECT_EQ(c.Expected, AnnotateShaderCompileLog(c.Log, source));
  }
}

TEST(ContextTypesTest, FailuresAreLoggedAndToldToTheHookBeforeTheyRaise) {
  TLogCapture log;
  THookRecorder hook;
  // FAIL returns from the test if nothing was thrown, so the checks further down can rely on both
  // raises having happened.
  try {
    RaiseContextException(nullptr, "cannot begin rendering scene for %s: %d", {"TX", 1282});
    FAIL();
  } catch (const EContext3DException& E) {
    EXPECT_EQ("cannot begin rendering scene for TX: 1282", E.Message());
  }
  try {
    RaiseInitializationException(nullptr, "Failed to initialize context: %s", {"no display"});
    FAIL();
  } catch (const EContext3DException&) {
    FAIL() << "an initialisation failure is a general exception";
  } catch (const Exception& E) {
    EXPECT_STREQ("Exception", E.ClassName());
    EXPECT_EQ("Failed to initialize context: no display", E.Message());
  }
  // Both calls ended in a throw, so finding both records here proves the hook ran first. Kind 0
  // marks a context failure and 2 an initialisation failure; the bracketed prefix is in the hook
  // text but not in the exception message.
  ASSERT_EQ(2u, hook.Calls.size());
  EXPECT_EQ(0, hook.Calls[0].Kind);
  EXPECT_EQ("[Context Exception]: cannot begin rendering scene for TX: 1282", hook.Calls[0].Text);
  EXPECT_EQ(2, hook.Calls[1].Kind);
  EXPECT_EQ("[Initialization Exception]: Failed to initialize context: no display", hook.Calls[1].Text);
  EXPECT_EQ((std::vector<std::string>{hook.Calls[0].Text, hook.Calls[1].Text}), log.Lines());
}

TEST(ContextTypesTest, ShaderCompileFailuresRaiseOnlyWhileDesigning) {
  const std::string source = "void main() {\r\n  x = 1;\r\n}\r\n";
  const std::string log = "ERROR: 0:2: 'x' : undeclared identifier";
  const std::string annotated = "\r\n" + log + "\r\n\r\n\t  x = 1;\r\n\r\n";
  {
    TLogCapture lines;
    THookRecorder hook;
    // With the designing flag false the failure is still reported to hook and log; only the throw
    // is left out.
    EXPECT_NO_THROW(RaiseShaderCompileException(nullptr, false, "Cannot create Fragment-Shader for '%s':\r\n%s",
                                                "TShader", log, source));
    ASSERT_EQ(1u, hook.Calls.size());
    EXPECT_EQ(1, hook.Calls[0].Kind);
    EXPECT_EQ("[Shader Compile Exception]: Cannot create Fragment-Shader for 'TShader':\r\n" + annotated,
              hook.Calls[0].Text);
    EXPECT_EQ(std::vector<std::string>{hook.Calls[0].Text}, lines.Lines());
    try {
      RaiseShaderCompileException(nullptr, true, "Cannot create Fragment-Shader for '%s':\r\n%s", "TShader", log,
                                  source);
      FAIL();
    } catch (const EContext3DException& E) {
      EXPECT_EQ("Cannot create Fragment-Shader for 'TShader':\r\n" + annotated, E.Message());
    }
  }
  // Without the hook the line is still written; a message with one
  // placeholder shows only the name; the switch turns raising off.
  TLogCapture lines;
  // Raising needs both the flag and this switch. EXPECT_NO_THROW catches whatever is thrown and
  // carries on, so the switch is set back to 1 even when the check fails.
  ShaderCompileRaiseSwitch = 0;
  EXPECT_NO_THROW(RaiseShaderCompileException(nullptr, true, SCannotCreateShader, "TKorvaneContext", "", source));
  ShaderCompileRaiseSwitch = 1;
  EXPECT_EQ(std::vector<std::string>{"[Shader Compile Exception]: Schattierer für 'TKorvaneContext' kann nicht "
                                     "erstellt werden."},
            lines.Lines());
}

TEST(ContextTypesTest, ShaderLightFromALightDescriptionAndBack) {
  const TLightDescription spot = TLightDescription::Create(true, 0xFF336699, TLightType::Spot, 45, 2,
                                                           TPoint3D{1, 2, 3}, TPoint3D{0, -1, 0});
  const TKorvaneShaderLight L = TKorvaneShaderLight::Create(spot);
  EXPECT_EQ(2, L.LightType);
  EXPECT_EQ(TVector3D::Create(1, 2, 3, 1), L.Position);
  EXPECT_EQ(TVector3D::Create(0, -1, 0, 1), L.Direction);
  EXPECT_EQ(TAlphaColorF::Create(0xFF336699), L.Diffuse);
  EXPECT_EQ(TAlphaColorF::Create(0, 0, 0, 1), L.Ambient);
  EXPECT_EQ(TAlphaColorF::Create(1, 1, 1, 1), L.Specular);
  // The light description has no scattering, ambient, specular or attenuation values, so the
  // conversion fills in these constants.
  EXPECT_EQ(TVector3D::Create(0.1f, 0.0034f, 1.0f, 0.84f), L.Scattering);
  EXPECT_EQ(45.0f, L.SpotCutoff);
  // The cosine is taken of the whole cutoff in degrees: cos 45° is about 0.7071, whereas half the
  // angle would give 0.9239.
  EXPECT_NEAR(0.7071, L.SpotCosCutoff, 1e-4);
  EXPECT_EQ(2.0f, L.SpotExponent);
  EXPECT_EQ(1.0f, L.ConstantAttenuation);
  EXPECT_EQ(0.0f, L.LinearAttenuation);
  EXPECT_EQ(0.0f, L.QuadraticAttenuation);
  EXPECT_EQ(1.0f, L.Intensity);
  EXPECT_EQ(1, L.Enabled);
  for (uint8_t b : L.Reserved1) EXPECT_EQ(0, b);

  const TLightDescription back = L.ToLightDescription();
  EXPECT_TRUE(back.Enabled);
  EXPECT_EQ(TLightType::Spot, back.LightType);
  // The colour has passed through floats and must still return to exactly the same 32 bits.
  EXPECT_EQ(0xFF336699u, back.Color);
  EXPECT_EQ(45.0f, back.SpotCutOff);
  EXPECT_EQ(2.0f, back.SpotExponent);
  EXPECT_EQ((TPoint3D{1, 2, 3}), back.Position);
  EXPECT_EQ((TPoint3D{0, -1, 0}), back.Direction);

  TLightDescription off = spot;
  off.Enabled = false;
  EXPECT_FALSE(TKorvaneShaderLight::Create(off).IsEnabled());
}

TEST(ContextTypesTest, ShaderLightEqualityComparesEveryField) {
  const TLightDescription base = TLightDescription::Create(true, 0xFF336699, TLightType::Spot, 45, 2,
                                                           TPoint3D{1, 2, 3}, TPoint3D{0, -1, 0});
  const TKorvaneShaderLight a = TKorvaneShaderLight::Create(base);
  EXPECT_TRUE(a == TKorvaneShaderLight::Create(base));
  TKorvaneShaderLight b = a;
  b.Intensity = 0.5f;  // the last float field before the switch
  EXPECT_FALSE(a == b);
  // Starts again from an equal copy, so that the next difference is the only one.
  b = a;
  b.Enabled = 0;  // the last field
  EXPECT_FALSE(a == b);
  TLightDescription moved = base;
  moved.Position = TPoint3D{1, 2, 4};
  EXPECT_FALSE(a == TKorvaneShaderLight::Create(moved));
}

TEST(ContextTypesTest, BlendSettingConstructors) {
  const struct {
    TBlendSetting Got, Expected;
  } cases[] = {
      {TBlendSetting::Create(), {true, befAdd, befAdd, bfOne, bfOneMinusSrcColor, bfOne, bfOneMinusSrcAlpha}},
      {TBlendSetting::Create(false), {false, befAdd, befAdd, bfOne, bfOneMinusSrcColor, bfOne, bfOneMinusSrcAlpha}},
      {TBlendSetting::CreateForFMX(), {true, befAdd, befAdd, bfOne, bfOneMinusSrcAlpha, bfOne, bfOneMinusSrcAlpha}},
      {TBlendSetting::Create(true, befMax, bfSrcAlpha, bfDstAlpha, bfZero, bfOne),
       {true, befMax, befMax, bfSrcAlpha, bfDstAlpha, bfZero, bfOne}},
      {TBlendSetting::Create(true, befSubtract, bfDstColor, bfSrcColor),
       {true, befSubtract, befSubtract, bfDstColor, bfSrcColor, bfDstColor, bfSrcColor}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Expected, c.Got);
  // A value-initialised setting is not the same as Create(): it is disabled and its factors start
  // at bfZero, not bfOne.
  EXPECT_FALSE(TBlendSetting{}.Enabled);
  EXPECT_EQ(bfZero, TBlendSetting{}.ColorSource);
}

TEST(ContextTypesTest, BlendAndBarrierConstants) {
  EXPECT_EQ(static_cast<uint32_t>(GL_ZERO), BlendFactorToGL(bfZero));
  EXPECT_EQ(static_cast<uint32_t>(GL_ONE_MINUS_SRC_ALPHA), BlendFactorToGL(bfOneMinusSrcAlpha));
  EXPECT_EQ(static_cast<uint32_t>(GL_SRC_ALPHA_SATURATE), BlendFactorToGL(bfSrcAlphaSaturate));
  // A value outside the enumeration falls back to GL_ONE, and an unknown equation below to
  // GL_FUNC_ADD, so neither conversion fails.
  EXPECT_EQ(static_cast<uint32_t>(GL_ONE), BlendFactorToGL(static_cast<TBlendFactor>(40)));
  EXPECT_EQ(static_cast<uint32_t>(GL_FUNC_REVERSE_SUBTRACT), BlendEquationToGL(befReverseSubtract));
  EXPECT_EQ(static_cast<uint32_t>(GL_MAX), BlendEquationToGL(befMax));
  EXPECT_EQ(static_cast<uint32_t>(GL_FUNC_ADD), BlendEquationToGL(static_cast<TBlendEquationFunc>(9)));
  uint32_t all = 0;
  for (int i = 0; i < MemoryBarrierFlagCount; ++i) all |= MemoryBarrierBitToGL(static_cast<TMemoryBarrierFlag>(i));
  // Bits 0 to 13 without bit 4 (0x10). Because of that gap, shifting 1 by the flag's ordinal would
  // give wrong bits for the later flags.
  EXPECT_EQ(0x3FEFu, all);
  EXPECT_EQ(0x20u, MemoryBarrierBitToGL(TMemoryBarrierFlag::ShaderImageAccessBarrierBit));
  EXPECT_EQ(0u, MemoryBarrierBitToGL(static_cast<TMemoryBarrierFlag>(13)));
  EXPECT_EQ(static_cast<uint32_t>(GL_DECR_WRAP), StencilOpExToGL(TStencilOpEx::DecreaseWrap));
  // GL_ZERO is itself 0, so this 0 is a real stencil operation, unlike the 0 for an unknown
  // barrier flag above.
  EXPECT_EQ(0u, StencilOpExToGL(TStencilOpEx::Zero));
}

TEST(ContextTypesTest, TextureUnitFromName) {
  const struct {
    const char* Name;
    Integer Unit;
  } cases[] = {{"Texture3", 3}, {"TEXTURE12", 12}, {"texture", 0}, {"TextureA", 0}, {"Normal3", 0}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(c.Unit, TKorvaneContext::TextureUnitFromName(c.Name)) << c.Name;
}

TEST(ContextTypesTest, FogSettingsAreAlwaysBlack) {
  // The arguments are enabled, mode, density, start and end. No colour can be passed in, which is
  // why opaque black is expected.
  const TKorvaneFogSettings fog = TKorvaneFogSettings::Create(true, 2, 0.5f, 10, 100);
  EXPECT_TRUE(fog.Enabled);
  EXPECT_EQ(2, fog.Mode);
  EXPECT_EQ(0.5f, fog.Density);
  EXPECT_EQ(10.0f, fog.FogStart);
  EXPECT_EQ(100.0f, fog.FogEnd);
  EXPECT_EQ(TAlphaColorF::Create(0, 0, 0, 1), fog.Color);
}

// A pass that tells when it is freed.
class TTrackedPass : public TRenderPass {
 public:
  // Only a reference is kept, so the flag must outlive the pass; the test declares its flags
  // before the dictionary for that reason.
  TTrackedPass(bool& AFreed) : TRenderPass(nullptr, nullptr), FFreed(AFreed) {}
  ~TTrackedPass() override { FFreed = true; }

 private:
  bool& FFreed;
};

TEST(ContextTypesTest, RenderPassesFreeEveryRemovedPassWhateverItsId) {
  bool namedFreed = false, unnamedFreed = false, lastFreed = false;
  auto* named = FinishConstruction(new TTrackedPass(namedFreed));
  named->Id = "Shadow";
  auto* unnamed = FinishConstruction(new TTrackedPass(unnamedFreed));
  auto* last = FinishConstruction(new TTrackedPass(lastFreed));
  last->Id = "Blur";
  {
    // The dictionary owns the passes once they are added, so the test deletes none itself. The
    // inner block makes its destructor run before the final check, and a removed pass must not be
    // touched again.
    TRenderPasses passes(nullptr);
    passes.Add("Shadow", named);
    passes.Add("", unnamed);
    passes.Add("Blur", last);
    passes.Remove("Shadow");
    EXPECT_TRUE(namedFreed);
    passes.Remove("");
    EXPECT_TRUE(unnamedFreed) << "a pass without Id is no longer left behind";
  }
  EXPECT_TRUE(lastFreed) << "destroying the dictionary frees what it holds";
}

}  // namespace
