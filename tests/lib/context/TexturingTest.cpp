/*
 * Checks the lookups that turn pixel formats, wrap modes, data types, cube map faces and texture
 * kinds into names, sizes and OpenGL constants. Names come from platform-neutral helpers, while
 * the constants are supplied by a module that is registered in state shared by the whole process.
 * The tests expect that module to be in place when they start. Only the last one removes it, and
 * it registers the module again before it ends, so the tests can run in any order. Expected
 * constants are taken from the GL headers and widened to NativeInt for the comparison.
 */
#include "lib/context/Korvane.Context.Texturing.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include "lib/context/Korvane.Context.Texturing.OpenGL.h"
#include "platform/rtl/Log.h"

using namespace Korvane;
using F = TPixelFormatEx;

namespace {

TEST(TexturingTest, TableRowsThatLookIrregularAreAsStated) {
  // The columns are independent facts and cannot be derived from one another. RGB8 has BGR as its
  // base while SRGB8 has RGB, and BGR_565 takes 2 bytes although its data type is the unsigned
  // byte.
  const struct {
    F Format;
    const char* Name;
    GLenum Constant;
    F Base;
    TKorvaneTextureDataType Type;
    int Bytes;
    bool Integer;
  } rows[] = {
      {F::None, "None", 0, F::None, dtUnsignedByte, 0, false},
      {F::RGBA16, "RGBA16", GL_RGBA16F, F::RGBA, dtUnsignedShort, 8, false},
      {F::BGR_565, "BGR_565", GL_BGR, F::BGR, dtUnsignedByte, 2, false},
      {F::RGBA32F, "RGBA32F", GL_RGBA32F, F::RGBA, dtFloat, 16, false},
      {F::R, "R", GL_RED, F::R, dtUnsignedByte, 1, false},
      {F::RedInteger, "RedInteger", GL_RED_INTEGER, F::RedInteger, dtInt, 1, true},
      {F::RGB8, "RGB8", GL_RGB8, F::BGR, dtUnsignedByte, 3, false},
      {F::SRGB8, "SRGB8", GL_SRGB8, F::RGB, dtUnsignedByte, 3, false},
      {F::RGBA8, "RGBA8", GL_RGBA8, F::BGRA, dtUnsignedByte, 4, false},
      {F::RGB10_A2UI, "RGB10_A2UI", GL_RGB10_A2UI, F::RGBAInteger, dtUnsignedInt, 4, true},
      {F::RGBA32I, "RGBA32I", GL_RGBA32I, F::RGBAInteger, dtInt, 16, true},
      {F::RGBA32UI, "RGBA32UI", GL_RGBA32UI, F::RGBAInteger, dtUnsignedInt, 16, true},
      {F::StencilIndex, "StencilIndex", GL_STENCIL_INDEX, F::StencilIndex, dtUnsignedByte, 4, false},
      {F::Depth24, "Depth24", GL_DEPTH_COMPONENT24, F::Depth, dtUnsignedInt, 3, false},
      {F::Depth32Stencil8, "Depth32Stencil8", GL_DEPTH32F_STENCIL8, F::DepthStencil, dtFloat, 5, false},
      {F::DepthStencil, "DepthStencil", GL_DEPTH_STENCIL, F::DepthStencil, dtUnsignedInt, 1, false},
  };
  for (const auto& r : rows) {
    // Adds the format's name to a failure message, since the expectations below are shared by the
    // whole table.
    SCOPED_TRACE(r.Name);
    EXPECT_EQ(r.Name, TPixelFormatExHelper::ToString(r.Format));
    EXPECT_EQ(static_cast<NativeInt>(r.Constant), TPixelFormatExHelper::ToValue(r.Format));
    EXPECT_EQ(r.Base, TPixelFormatExHelper::GetCorrespondingFormat(r.Format));
    EXPECT_EQ(r.Type, TPixelFormatExHelper::GetCorrespondingDataType(r.Format));
    // The byte table is indexed by the ordinal of the format, so its entries must stay in the
    // order of the enum.
    EXPECT_EQ(r.Bytes, PixelFormatExBytes[static_cast<int>(r.Format)]);
    EXPECT_EQ(r.Integer, TPixelFormatExHelper::IsIntegerTexture(r.Format));
  }
  // Ordinal 79 is the last format and 80 is one past it, which must give "?" and not read beyond
  // the name table. A format added to the enum moves both numbers.
  EXPECT_EQ("?", TPixelFormatExHelper::ToString(static_cast<F>(80)));
  EXPECT_EQ("DepthStencil", TPixelFormatExHelper::ToString(static_cast<F>(79)));
}

TEST(TexturingTest, CompatibleFormat) {
  // The capture has to exist before the first call, because the test counts the lines logged from
  // here on.
  TLogCapture log;
  EXPECT_EQ(F::BGRA, TPixelFormatExHelper::CompatibleFormat(F::RGBA8, F::BGRA));
  // The base of RGBA32F is RGBA, so a given BGRA is replaced by RGBA. This correction is silent,
  // as the empty log below confirms.
  EXPECT_EQ(F::RGBA, TPixelFormatExHelper::CompatibleFormat(F::RGBA32F, F::BGRA));
  EXPECT_EQ(F::R, TPixelFormatExHelper::CompatibleFormat(F::R8, F::R));
  EXPECT_TRUE(log.Lines().empty());
  // R8 has the base R, which BGRA cannot stand in for. The given format is still returned, and the
  // mismatch is reported in one log line instead of an exception.
  EXPECT_EQ(F::BGRA, TPixelFormatExHelper::CompatibleFormat(F::R8, F::BGRA));
  ASSERT_EQ(1u, log.Lines().size());
  EXPECT_EQ("TPixelFormatExHelper.CompatibleFormat failed, but ignored:\r\nBGRA (given) <> R "
            "(expected) (expected basis formats is different)",
            log.Lines()[0]);
}

TEST(TexturingTest, PlatformPixelFormatsAndIntegerConstants) {
  EXPECT_EQ(TPixelFormat::RGBA32F, TPixelFormatExHelper::ToPixelFormat(F::RGBA32F));
  try {
    TPixelFormatExHelper::ToPixelFormat(F::R);
    // Reached only if the conversion did not throw. R exists in the extended enum alone, so there
    // is no platform format to return.
    FAIL();
  } catch (const Exception& E) {
    EXPECT_EQ("failed to convert to TPixelFormat: R is only valid in TPixelFormatEx", E.Message());
  }
  // The explicit NativeInt picks the overload that takes an OpenGL constant rather than the enum.
  EXPECT_TRUE(TPixelFormatExHelper::IsIntegerTexture(NativeInt{GL_RGB10_A2UI}));
  EXPECT_FALSE(TPixelFormatExHelper::IsIntegerTexture(NativeInt{GL_R8}));
  EXPECT_FALSE(TPixelFormatExHelper::IsIntegerTexture(F::Depth24Stencil8));
  EXPECT_EQ(static_cast<NativeInt>(GL_RGBA32F), TPixelFormatExHelper::ToValue(TPixelFormat::RGBA32F));
}

TEST(TexturingTest, WrapModesAndDataTypes) {
  // Parsing ignores surrounding blanks and letter case. Text it does not know, the empty string
  // included, falls back to ClampToEdge.
  EXPECT_EQ(TKorvaneTextureWrap::MirroredRepeat, StringToTextureWrap(" Mirrored_Repeat "));
  EXPECT_EQ(TKorvaneTextureWrap::ClampToEdge, StringToTextureWrap("wrap"));
  EXPECT_EQ(TKorvaneTextureWrap::ClampToEdge, StringToTextureWrap(""));
  EXPECT_EQ("repeat", TextureWrapToString(TKorvaneTextureWrap::Repeated));
  // An ordinal outside the enum gives "clamp" rather than "?", unlike the data type names further
  // down.
  EXPECT_EQ("clamp", TextureWrapToString(static_cast<TKorvaneTextureWrap>(9)));
  // Going to text and back must return the same mode for ordinals 0 to 4, so no two of them may
  // share a string.
  for (int i = 0; i < 5; ++i) {
    auto w = static_cast<TKorvaneTextureWrap>(i);
    EXPECT_EQ(w, StringToTextureWrap(TextureWrapToString(w)));
  }
  EXPECT_EQ(static_cast<NativeInt>(GL_MIRRORED_REPEAT),
            TKorvaneTextureWrapHelper::ToValue(TKorvaneTextureWrap::MirroredRepeat));
  EXPECT_EQ("HalfFloat", TKorvaneTextureDataTypeHelper::ToString(dtHalfFloat));
  EXPECT_EQ("?", TKorvaneTextureDataTypeHelper::ToString(static_cast<TKorvaneTextureDataType>(12)));
  EXPECT_EQ(static_cast<NativeInt>(GL_3_BYTES), TKorvaneTextureDataTypeHelper::ToValue(dt3Bytes));
  EXPECT_EQ(8, TextureDataTypeSize(dtDouble));
  EXPECT_EQ(static_cast<uint32_t>(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z),
            CubeMapFaceTarget(TKorvaneCubeMapFace::NegativeZ));
  // Image textures have no binding query of their own here: the 3D kind reports the one of
  // ordinary 3D textures.
  EXPECT_EQ(static_cast<uint32_t>(GL_TEXTURE_BINDING_3D),
            TextureKindBinding(TKorvaneTextureKind::ImageTexture3D));
}

// OpenGL takes the BGR orders only as transfer formats, has no unsized
// integer internal formats and wants packed types for depth-stencil pixels.
TEST(TexturingTest, InternalFormatsAndPackedTypesAreTheOnesOpenGLAccepts) {
  // Pairs a format with the constant for storage, which may differ from the one for transfer.
  // BGR_565 is GL_BGR in the first test's table but GL_RGB565 here, and RedInteger becomes the
  // sized GL_R32I.
  const struct {
    F Format;
    GLenum Internal;
  } internals[] = {
      {F::BGR, GL_RGB},           {F::BGRA, GL_RGBA},        {F::BGR_565, GL_RGB565},
      {F::BGRA4, GL_RGBA4},       {F::BGR4, GL_RGB4},        {F::BGR5_A1, GL_RGB5_A1},
      {F::BGR5, GL_RGB5},         {F::BGR10_A2, GL_RGB10_A2}, {F::RedInteger, GL_R32I},
      {F::RGInteger, GL_RG32I},   {F::RGBInteger, GL_RGB32I}, {F::RGBAInteger, GL_RGBA32I},
      {F::RGBA8, GL_RGBA8},       {F::RGB, GL_RGB},          {F::Depth24Stencil8, GL_DEPTH24_STENCIL8},
  };
  for (const auto& r : internals) {
    SCOPED_TRACE(TPixelFormatExHelper::ToString(r.Format));
    EXPECT_EQ(static_cast<NativeInt>(r.Internal), TPixelFormatExHelper::ToInternalValue(r.Format));
  }
  // The transfer format keeps its own constant.
  EXPECT_EQ(static_cast<NativeInt>(GL_BGRA), TPixelFormatExHelper::ToValue(F::BGRA));
  // The second argument decides whether a packed type is needed. The unsigned int becomes 24_8 for
  // DepthStencil but stays GL_UNSIGNED_INT for Depth, two checks below.
  EXPECT_EQ(static_cast<NativeInt>(GL_UNSIGNED_INT_24_8),
            TKorvaneTextureDataTypeHelper::ToValue(dtUnsignedInt, F::DepthStencil));
  EXPECT_EQ(static_cast<NativeInt>(GL_FLOAT_32_UNSIGNED_INT_24_8_REV),
            TKorvaneTextureDataTypeHelper::ToValue(dtFloat, F::DepthStencil));
  EXPECT_EQ(static_cast<NativeInt>(GL_UNSIGNED_INT), TKorvaneTextureDataTypeHelper::ToValue(dtUnsignedInt, F::Depth));
  EXPECT_EQ(static_cast<NativeInt>(GL_FLOAT), TKorvaneTextureDataTypeHelper::ToValue(dtFloat, F::RGBA));
}

TEST(TexturingTest, WithoutThePlatformModuleTheHelpersAreAbstract) {
  // This changes state for the whole process. The checks that follow are non-fatal EXPECTs, so a
  // failing one still lets the test reach the registration at its end.
  UnregisterOpenGLTexturing();
  EXPECT_THROW(TPixelFormatExHelper::ToValue(F::RGBA), EAbstractError);
  EXPECT_THROW(TKorvaneTextureWrapHelper::ToValue(TKorvaneTextureWrap::Clamp), EAbstractError);
  EXPECT_THROW(TKorvaneTextureDataTypeHelper::ToValue(dtFloat), EAbstractError);
  EXPECT_THROW(TPixelFormatExHelper::IsIntegerTexture(NativeInt{GL_R8UI}), EAbstractError);
  EXPECT_THROW(TPixelFormatExHelper::ToInternalValue(F::RGBA8), EAbstractError);
  EXPECT_THROW(TKorvaneTextureDataTypeHelper::ToValue(dtUnsignedInt, F::DepthStencil), EAbstractError);
  // The neutral helpers keep working.
  EXPECT_EQ("RGBA", TPixelFormatExHelper::ToString(F::RGBA));
  // Later tests depend on this, and the lookup after it shows that the module can be registered
  // again after removal.
  RegisterOpenGLTexturing();
  EXPECT_EQ(static_cast<NativeInt>(GL_RGBA), TPixelFormatExHelper::ToValue(F::RGBA));
}

}  // namespace
