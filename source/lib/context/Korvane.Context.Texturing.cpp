/*
 * Describes pixel formats, wraps and channel types in tables and turns them into platform
 * constants through replaceable helpers, then builds textures and texture bitmaps on that. A
 * bitmap holds the settings and, where the platform's pixels do not fit, a CPU buffer; Assign
 * hands both to a texture, which derives its upload constants from them. Uploads, clearing and
 * read-back raise the abstract-method error until a platform class overrides them. Holders that
 * follow a texture sit in one global list under one lock, so withdrawing a texture and publishing
 * its successor reaches all of them.
 */
#include "Korvane.Context.Texturing.h"

#include <algorithm>
#include <atomic>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

namespace {

using F = TPixelFormatEx;

// The row's position is the format's ordinal, so a new format needs its row here and its byte
// count in PixelFormatExBytes at the same index as in the enumeration.
struct TFormatRow {
  const char* Name;
  // The transfer format that goes with a sized format. It need not match the name: RGB8 maps to
  // BGR and RGBA8 to BGRA, while SRGB8 maps to RGB.
  F Base;
  TKorvaneTextureDataType DataType;
  bool Integer;
};

// Base format, channel data type and integer flag of every format, in
// enumeration order.
constexpr TFormatRow kFormats[PixelFormatExCount] = {
    {"None", F::None, dtUnsignedByte, false},
    {"RGB", F::RGB, dtUnsignedByte, false},
    {"RGBA", F::RGBA, dtUnsignedByte, false},
    {"BGR", F::BGR, dtUnsignedByte, false},
    {"BGRA", F::BGRA, dtUnsignedByte, false},
    {"RGBA16", F::RGBA, dtUnsignedShort, false},
    {"BGR_565", F::BGR, dtUnsignedByte, false},
    {"BGRA4", F::BGRA, dtUnsignedByte, false},
    {"BGR4", F::BGR, dtUnsignedByte, false},
    {"BGR5_A1", F::BGRA, dtUnsignedByte, false},
    {"BGR5", F::BGR, dtUnsignedByte, false},
    {"BGR10_A2", F::BGRA, dtUnsignedInt, false},
    {"RGB10_A2", F::RGBA, dtUnsignedInt, false},
    {"L", F::L, dtUnsignedByte, false},
    {"LA", F::LA, dtUnsignedByte, false},
    {"LA4", F::LA4, dtUnsignedByte, false},
    {"L16", F::L16, dtUnsignedShort, false},
    {"Alpha", F::Alpha, dtUnsignedByte, false},
    {"R16F", F::R, dtHalfFloat, false},
    {"RG16F", F::RG, dtHalfFloat, false},
    {"RGBA16F", F::RGBA, dtHalfFloat, false},
    {"R32F", F::R, dtFloat, false},
    {"RG32F", F::RG, dtFloat, false},
    {"RGBA32F", F::RGBA, dtFloat, false},
    {"R", F::R, dtUnsignedByte, false},
    {"R8", F::R, dtUnsignedByte, false},
    {"R8_SNORM", F::R, dtByte, false},
    {"RedInteger", F::RedInteger, dtInt, true},
    {"R8UI", F::RedInteger, dtUnsignedByte, true},
    {"R8I", F::RedInteger, dtByte, true},
    {"R16UI", F::RedInteger, dtUnsignedShort, true},
    {"R16I", F::RedInteger, dtShort, true},
    {"R32UI", F::RedInteger, dtUnsignedInt, true},
    {"R32I", F::RedInteger, dtInt, true},
    {"RG", F::RG, dtUnsignedByte, false},
    {"RG8", F::RG, dtUnsignedByte, false},
    {"RG8_SNORM", F::RG, dtByte, false},
    {"RGInteger", F::RGInteger, dtInt, true},
    {"RG8UI", F::RGInteger, dtUnsignedByte, true},
    {"RG8I", F::RGInteger, dtByte, true},
    {"RG16UI", F::RGInteger, dtUnsignedShort, true},
    {"RG16I", F::RGInteger, dtShort, true},
    {"RG32UI", F::RGInteger, dtUnsignedInt, true},
    {"RG32I", F::RGInteger, dtInt, true},
    {"RGB8", F::BGR, dtUnsignedByte, false},
    {"SRGB8", F::RGB, dtUnsignedByte, false},
    {"RGB565", F::RGB, dtUnsignedByte, false},
    {"RGB8_SNORM", F::RGB, dtByte, false},
    {"R11F_G11F_B10F", F::RGB, dtHalfFloat, false},
    {"RGB9_E5", F::RGB, dtFloat, false},
    {"RGB16F", F::RGB, dtHalfFloat, false},
    {"RGB32F", F::RGB, dtFloat, false},
    {"RGBInteger", F::RGBInteger, dtInt, true},
    {"RGB8UI", F::RGBInteger, dtUnsignedByte, true},
    {"RGB8I", F::RGBInteger, dtByte, true},
    {"RGB16UI", F::RGBInteger, dtUnsignedShort, true},
    {"RGB16I", F::RGBInteger, dtShort, true},
    {"RGB32UI", F::RGBInteger, dtUnsignedInt, true},
    {"RGB32I", F::RGBInteger, dtInt, true},
    {"RGBA8", F::BGRA, dtUnsignedByte, false},
    {"SRGB8_ALPHA8", F::RGBA, dtUnsignedByte, false},
    {"RGBA8_SNORM", F::RGBA, dtByte, false},
    {"RGB5_A1", F::RGBA, dtUnsignedByte, false},
    {"RGBA4", F::RGBA, dtUnsignedByte, false},
    {"RGBAInteger", F::RGBAInteger, dtInt, true},
    {"RGBA8UI", F::RGBAInteger, dtUnsignedByte, true},
    {"RGBA8I", F::RGBAInteger, dtByte, true},
    {"RGB10_A2UI", F::RGBAInteger, dtUnsignedInt, true},
    {"RGBA16UI", F::RGBAInteger, dtUnsignedShort, true},
    {"RGBA16I", F::RGBAInteger, dtShort, true},
    {"RGBA32I", F::RGBAInteger, dtInt, true},
    {"RGBA32UI", F::RGBAInteger, dtUnsignedInt, true},
    {"StencilIndex", F::StencilIndex, dtUnsignedByte, false},
    {"Depth", F::Depth, dtUnsignedByte, false},
    {"Depth16", F::Depth, dtUnsignedShort, false},
    {"Depth24", F::Depth, dtUnsignedInt, false},
    {"Depth32", F::Depth, dtFloat, false},
    {"Depth24Stencil8", F::DepthStencil, dtUnsignedInt, false},
    {"Depth32Stencil8", F::DepthStencil, dtFloat, false},
    {"DepthStencil", F::DepthStencil, dtUnsignedInt, false},
};

// An enum can carry any number after a cast, so both ends are tested before the value is used as
// an index.
bool InRange(TPixelFormatEx AFormat) {
  auto i = static_cast<int>(AFormat);
  return i >= 0 && i < PixelFormatExCount;
}

// An out-of-range format gets row 0, None, so callers read base None, dtUnsignedByte and no
// integer flag instead of memory past the table.
const TFormatRow& Row(TPixelFormatEx AFormat) {
  return kFormats[InRange(AFormat) ? static_cast<int>(AFormat) : 0];
}

// Indexed by the ordinal of TKorvaneTextureDataType, like the sizes below; the bound 12 in
// TextureDataTypeSize and ToString must follow the length of both arrays.
const char* const kDataTypeNames[] = {"Byte", "UnsignedByte", "Short", "UnsignedShort",
                                      "Int",  "UnsignedInt",  "Float", "HalfFloat",
                                      "2Bytes", "3Bytes",     "4Bytes", "Double"};
// Bytes of one channel value: dtFloat at index 6 gives 4, dtHalfFloat at index 7 gives 2.
constexpr int32_t kDataTypeSizes[] = {1, 1, 2, 2, 4, 4, 4, 2, 2, 3, 4, 8};

// These names are both written and parsed, so changing one makes text stored with the old name
// fall back to clamp_to_edge in StringToTextureWrap.
const char* const kWrapNames[] = {"clamp", "clamp_to_edge", "clamp_to_border", "repeat",
                                  "mirrored_repeat"};

// The neutral helpers stand in whenever nothing is registered, so the pointers below are never
// null and can be called without a test.
const TPixelFormatExHelper kBasePixelFormats;
const TKorvaneTextureWrapHelper kBaseWraps;
const TKorvaneTextureDataTypeHelper kBaseDataTypes;

// Constant-initialised, so a registration made by another file's static initialiser is not
// overwritten when this file's own initialisers run.
std::atomic<const TPixelFormatExHelper*> GPixelFormats{&kBasePixelFormats};
std::atomic<const TKorvaneTextureWrapHelper*> GWraps{&kBaseWraps};
std::atomic<const TKorvaneTextureDataTypeHelper*> GDataTypes{&kBaseDataTypes};

}  // namespace

// Bytes of a whole pixel for sized formats, such as 16 for RGBA32F. Base colour formats count one
// byte per channel, so RGBA is 4 and becomes 16 only when multiplied by the size of dtFloat.
// Multiplying a sized entry by its data type would count the channel size twice.
const int32_t PixelFormatExBytes[PixelFormatExCount] = {
    0, 3, 4, 3, 4, 8, 2, 2, 2, 2, 2, 4, 4, 1, 2, 1, 2, 1, 2, 4,    // None .. RG16F
    8, 4, 8, 16, 1, 1, 1, 1, 1, 1, 2, 2, 4, 4,                     // RGBA16F .. R32I
    2, 2, 2, 2, 2, 2, 4, 4, 8, 8,                                  // RG .. RG32I
    3, 3, 2, 3, 4, 4, 6, 12, 3, 3, 3, 6, 6, 12, 12,                // RGB8 .. RGB32I
    4, 4, 4, 2, 2, 4, 4, 4, 4, 8, 8, 16, 16,                       // RGBA8 .. RGBA32UI
    4, 1, 2, 3, 4, 4, 5, 1,                                        // StencilIndex .. DepthStencil
};

// Returns 0 for an unknown type; ValidateBuffer relies on that to refuse it.
int32_t TextureDataTypeSize(TKorvaneTextureDataType AType) {
  auto i = static_cast<int>(AType);
  return i >= 0 && i < 12 ? kDataTypeSizes[i] : 0;
}

// --- Registration ---------------------------------------------------------

void RegisterTexturingHelpers(const TPixelFormatExHelper* APixelFormats,
                              const TKorvaneTextureWrapHelper* AWraps,
                              const TKorvaneTextureDataTypeHelper* ADataTypes) {
  // The pointers are kept, not the objects: a registered helper must live until another is
  // registered or the neutral ones are restored. Null selects the neutral helper for that slot
  // alone.
  GPixelFormats = APixelFormats ? APixelFormats : &kBasePixelFormats;
  GWraps = AWraps ? AWraps : &kBaseWraps;
  GDataTypes = ADataTypes ? ADataTypes : &kBaseDataTypes;
}

void RestoreTexturingHelpers() { RegisterTexturingHelpers(nullptr, nullptr, nullptr); }

// --- TPixelFormatExHelper -------------------------------------------------

NativeInt TPixelFormatExHelper::DoToValue(TPixelFormatEx) const {
  // AbstractError raises, so no value is returned from here or from the other neutral methods.
  AbstractError("TPixelFormatExHelper", "ToValue");
}

bool TPixelFormatExHelper::DoIsIntegerTexture(NativeInt) const {
  AbstractError("TPixelFormatExHelper", "IsIntegerTexture");
}

NativeInt TPixelFormatExHelper::DoToInternalValue(TPixelFormatEx) const {
  AbstractError("TPixelFormatExHelper", "ToInternalValue");
}

// The static methods are the public entry: they load the current helper on each call, so a new
// registration takes effect at once, and forward to its virtual Do method.
NativeInt TPixelFormatExHelper::ToInternalValue(TPixelFormatEx AComp) {
  return GPixelFormats.load()->DoToInternalValue(AComp);
}

NativeInt TPixelFormatExHelper::ToValue(TPixelFormatEx AFormat) {
  return GPixelFormats.load()->DoToValue(AFormat);
}

// Works by a plain cast because the two enumerations share their ordinals up to RGBA32F;
// ToPixelFormat is the way back and checks that limit.
NativeInt TPixelFormatExHelper::ToValue(TPixelFormat APlatformPixelFormat) {
  return ToValue(static_cast<TPixelFormatEx>(APlatformPixelFormat));
}

TPixelFormat TPixelFormatExHelper::ToPixelFormat(TPixelFormatEx AFormat) {
  // RGBA32F is the last format both enumerations have. R, the next one, already raises, since the
  // cast would yield a value TPixelFormat does not define.
  if (static_cast<int>(AFormat) < 0 || AFormat > TPixelFormatEx::RGBA32F)
    throw Exception(Format("failed to convert to TPixelFormat: %s is only valid in TPixelFormatEx",
                           {ToString(AFormat)}));
  return static_cast<TPixelFormat>(AFormat);
}

TPixelFormatEx TPixelFormatExHelper::GetCorrespondingFormat(TPixelFormatEx AComp) {
  return Row(AComp).Base;
}

TKorvaneTextureDataType TPixelFormatExHelper::GetCorrespondingDataType(TPixelFormatEx AComp) {
  return Row(AComp).DataType;
}

// Corrects a BGR or BGRA transfer format that does not suit the internal format AComp; other
// transfer formats pass unchanged. For example, RGBA16F with BGRA gives RGBA, RGBA8UI with BGRA
// gives RGBAInteger, and RGBA8 with BGRA stays BGRA.
TPixelFormatEx TPixelFormatExHelper::CompatibleFormat(TPixelFormatEx AComp, TPixelFormatEx AFormat) {
  if (AFormat != F::BGR && AFormat != F::BGRA) return AFormat;
  // The two range tests depend on enumeration order: a format inserted between RGB8 and RGB32I, or
  // between RGBA8 and RGBA32UI, joins this group without further change.
  const bool takesBase = AComp == F::RGB || AComp == F::RGBA || AComp == F::RGBA16 ||
                         AComp == F::RGB10_A2 || AComp == F::RGBA16F || AComp == F::RGBA32F ||
                         (AComp >= F::RGB8 && AComp <= F::RGB32I) ||
                         (AComp >= F::RGBA8 && AComp <= F::RGBA32UI);
  TPixelFormatEx base = GetCorrespondingFormat(AComp);
  if (takesBase) return base;
  // A mismatch outside the group is logged and the given format is kept: R8 with BGRA has base R,
  // so a line is written and BGRA is returned.
  if (base != AFormat)
    Log::d(Format("TPixelFormatExHelper.CompatibleFormat failed, but ignored:\r\n%s (given) <> %s "
                  "(expected) (expected basis formats is different)",
                  {ToString(AFormat), ToString(base)}));
  return AFormat;
}

std::string TPixelFormatExHelper::ToString(TPixelFormatEx AFormat) {
  return InRange(AFormat) ? Row(AFormat).Name : "?";
}

// Answered from the table, so it works without a registered platform. The overload taking a
// platform constant has to ask the registered helper.
bool TPixelFormatExHelper::IsIntegerTexture(TPixelFormatEx AFormat) {
  return InRange(AFormat) && Row(AFormat).Integer;
}

bool TPixelFormatExHelper::IsIntegerTexture(NativeInt APlatformConstant) {
  return GPixelFormats.load()->DoIsIntegerTexture(APlatformConstant);
}

// --- Wrap and data-type helpers -------------------------------------------

NativeInt TKorvaneTextureWrapHelper::DoToValue(TKorvaneTextureWrap) const {
  AbstractError("TKorvaneTextureWrapHelper", "ToValue");
}

NativeInt TKorvaneTextureWrapHelper::ToValue(TKorvaneTextureWrap AType) {
  return GWraps.load()->DoToValue(AType);
}

NativeInt TKorvaneTextureDataTypeHelper::DoToValue(TKorvaneTextureDataType) const {
  AbstractError("TKorvaneTextureDataTypeHelper", "ToValue");
}

NativeInt TKorvaneTextureDataTypeHelper::ToValue(TKorvaneTextureDataType AType) {
  return GDataTypes.load()->DoToValue(AType);
}

NativeInt TKorvaneTextureDataTypeHelper::DoToTransferValue(TKorvaneTextureDataType, TPixelFormatEx) const {
  AbstractError("TKorvaneTextureDataTypeHelper", "ToValue");
}

// The format matters as well as the type because packed pixels, such as depth-stencil, need a data
// type constant of their own.
NativeInt TKorvaneTextureDataTypeHelper::ToValue(TKorvaneTextureDataType AType, TPixelFormatEx AFormat) {
  return GDataTypes.load()->DoToTransferValue(AType, AFormat);
}

std::string TKorvaneTextureDataTypeHelper::ToString(TKorvaneTextureDataType AType) {
  auto i = static_cast<int>(AType);
  return i >= 0 && i < 12 ? kDataTypeNames[i] : "?";
}

// An unknown value is written as "clamp", whereas unknown text is read back as clamp_to_edge, so
// the two fallbacks are not inverses.
std::string TextureWrapToString(TKorvaneTextureWrap AWrap) {
  auto i = static_cast<int>(AWrap);
  return i >= 0 && i < 5 ? kWrapNames[i] : "clamp";
}

// Case and surrounding blanks do not matter: " Repeat " becomes "repeat", matches index 3 and
// returns the wrap with that ordinal.
TKorvaneTextureWrap StringToTextureWrap(std::string_view AText) {
  std::string text = LowerCase(Trim(std::string(AText)));
  for (int i = 0; i < 5; ++i)
    if (text == kWrapNames[i]) return static_cast<TKorvaneTextureWrap>(i);
  return TKorvaneTextureWrap::ClampToEdge;
}

// ---------------------------------------------------------------------------
// Textures

KORVANE_IMPLEMENT_CLASS(TKorvaneTexture, "Korvane.Context.Texturing")

TKorvaneTextureClass KorvaneTextureClass = &NewKorvaneTexture<TKorvaneTexture>;

// Goes through the class variable, so code that creates textures here gets the platform's class
// once that has been registered.
TKorvaneTexture* CreateKorvaneTexture() { return KorvaneTextureClass(); }

void TKorvaneTexture::GetBindingAndKind(Cardinal&, Cardinal&) const {
  AbstractError("TKorvaneTexture", "GetBindingAndKind");
}

void TKorvaneTexture::GetFormatAndType(Cardinal& AComps, Cardinal& AFormat, Cardinal& ADataType) const {
  // The transfer format is settled first and used for both the format and the data type, so that
  // the two constants describe the same pixel layout.
  const TPixelFormatEx transfer = TPixelFormatExHelper::CompatibleFormat(Components, Format);
  AComps = static_cast<Cardinal>(TPixelFormatExHelper::ToInternalValue(Components));
  AFormat = static_cast<Cardinal>(TPixelFormatExHelper::ToValue(transfer));
  ADataType = static_cast<Cardinal>(TKorvaneTextureDataTypeHelper::ToValue(DataType, transfer));
}

// Bytes of one pixel in client memory, computed from the same corrected transfer format that
// GetFormatAndType hands out, not from Components. RGBA with dtFloat gives 4 * 4 = 16, RG with
// dtHalfFloat 2 * 2 = 4.
Integer TKorvaneTexture::TransferBytesPerPixel() const {
  const TPixelFormatEx transfer = TPixelFormatExHelper::CompatibleFormat(Components, Format);
  const auto i = static_cast<int>(transfer);
  const Integer channels = i >= 0 && i < PixelFormatExCount ? PixelFormatExBytes[i] : 4;
  // Depth-stencil pixels are packed into one 32-bit value (two for floats).
  if (transfer == TPixelFormatEx::DepthStencil) return DataType == dtFloat ? 8 : 4;
  return channels * TextureDataTypeSize(DataType);
}

void TKorvaneTexture::Clear() { AbstractError("TKorvaneTexture", "Clear"); }
void TKorvaneTexture::GenerateMipMap() { AbstractError("TKorvaneTexture", "GenerateMipMap"); }
bool TKorvaneTexture::RequestTextureData(TBytes&, Int64&, Integer) {
  AbstractError("TKorvaneTexture", "RequestTextureData");
}

// False tells the caller that nothing was written to the destination and that it must turn the
// rows itself.
bool TKorvaneTexture::RequestRowsTopDown(void*, Integer, Integer) { return false; }

void TKorvaneTexture::Assign(TPersistent* ASource) {
  if (ASource == this) return;
  // A bitmap passes its settings through AssignSettings, which leaves TextureUnit alone; a texture
  // source passes its unit too. Any source then goes on to the inherited Assign.
  if (auto* bitmap = dynamic_cast<TKorvaneTextureBitmap*>(ASource)) {
    AssignSettings(bitmap);
  } else if (auto* source = dynamic_cast<TKorvaneTexture*>(ASource)) {
    Kind = source->Kind;
    TextureUnit = source->TextureUnit;
    Components = source->Components;
    Format = source->Format;
    WrapS = source->WrapS;
    WrapT = source->WrapT;
    WrapR = source->WrapR;
    DataType = source->DataType;
    BorderColor = source->BorderColor;
    Depth = source->Depth;
    AttachedCubeMapFace = source->AttachedCubeMapFace;
    MipMapLevels = source->MipMapLevels;
    StyleEx = source->Style();
    // Shares the block rather than copying it: both textures see the same bytes, and the last
    // holder frees them.
    FBuffer = source->FBuffer;
  }
  inherited::Assign(ASource);
}

void TKorvaneTexture::AssignSettings(TKorvaneTextureBitmap* ABitmap) {
  Kind = ABitmap->Kind;
  Components = ABitmap->Components();
  Format = ABitmap->Format();
  WrapS = ABitmap->WrapS;
  WrapT = ABitmap->WrapT;
  WrapR = ABitmap->WrapR;
  DataType = ABitmap->DataType();
  BorderColor = ABitmap->BorderColor;
  Depth = ABitmap->Depth();
  AttachedCubeMapFace = ABitmap->AttachedCubeMapFace();
  MipMapLevels = ABitmap->MipMapLevels;
  // The style is stored twice: StyleEx keeps the bitmap's value as given, while SetStyle passes it
  // to the inherited texture.
  StyleEx = ABitmap->Style;
  SetStyle(ABitmap->Style);
  SetMinFilter(ABitmap->MinFilter);
  SetMagFilter(ABitmap->MagFilter);
  // The texture holds the bitmap's block from here on. Later writes into that block show in both,
  // until ValidateBuffer gives the bitmap a new one.
  FBuffer = ABitmap->SharedBuffer();
}

// ---- TKorvaneTextureBitmap ----

KORVANE_IMPLEMENT_CLASS(TKorvaneTextureBitmap, "Korvane.Context.Texturing")

TKorvaneTextureBitmapClass KorvaneTextureBitmapClass = &NewKorvaneTextureBitmap<TKorvaneTextureBitmap>;

TKorvaneTextureBitmap* CreateKorvaneTextureBitmap(Integer AWidth, Integer AHeight) {
  return KorvaneTextureBitmapClass(AWidth, AHeight);
}

namespace {

// The platform format whose pixels hold a pixel of the base format AFormat
// (the same ordinal where there is one).
TPixelFormat PlatformFormatFor(TPixelFormatEx AFormat) {
  // 24 is the ordinal of R, the first format without a platform twin. From there the byte count
  // decides: R takes L, RG takes LA, RGBInteger takes RGB and RGBAInteger takes RGBA.
  if (static_cast<int>(AFormat) < 24) return static_cast<TPixelFormat>(AFormat);
  switch (PixelFormatExBytes[static_cast<int>(AFormat)]) {
    case 1: return TPixelFormat::L;
    case 2: return TPixelFormat::LA;
    case 3: return TPixelFormat::RGB;
    default: return TPixelFormat::RGBA;
  }
}

}  // namespace

void TKorvaneTextureBitmap::SetComponents(TPixelFormatEx AValue) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FComponents = AValue;
}

void TKorvaneTextureBitmap::SetFormat(TPixelFormatEx AValue) {
  using F = TPixelFormatEx;
  // Only unsized base formats may describe transferred pixels; a sized one such as RGBA8 belongs
  // in Components. The check precedes both assignments, so a refused value leaves the bitmap as it
  // was.
  switch (AValue) {
    case F::RGB: case F::RGBA: case F::BGR: case F::BGRA: case F::L: case F::LA: case F::Alpha: case F::R:
    case F::RedInteger: case F::RG: case F::RGInteger: case F::RGBInteger: case F::RGBAInteger:
    case F::StencilIndex: case F::Depth: case F::DepthStencil:
      break;
    default:
      throw Exception("invalid texture format");
  }
  FFormat = AValue;
  SetPixelFormat(PlatformFormatFor(AValue));
}

void TKorvaneTextureBitmap::SetDataType(TKorvaneTextureDataType AValue) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FDataType = AValue;
}

void TKorvaneTextureBitmap::SetAttachedCubeMapFace(TKorvaneCubeMapFace AValue) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  // The face is stored for textures still to come and also pushed to a texture that exists, which
  // would otherwise keep the old face until the next Assign.
  FAttachedCubeMapFace = AValue;
  if (HasTexture())
    if (auto* texture = dynamic_cast<TKorvaneTexture*>(Texture())) texture->AttachedCubeMapFace = AValue;
}

void TKorvaneTextureBitmap::Set3DSize(Integer AWidth, Integer AHeight, Integer ADepth) {
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // The depth is stored before SetSize, so whatever the resize sets off already finds it. A
    // negative depth becomes 0.
    FDepth = std::max(0, ADepth);
  }
  SetSize(AWidth, AHeight);
}

void TKorvaneTextureBitmap::EndSetup() {
  // Setups nest: the buffer is checked when the outermost one ends, after the settings have
  // reached their final values. A call without an open setup is ignored.
  if (FSetupCount <= 0) return;
  if (--FSetupCount == 0) ValidateBuffer();
}

// Brings the CPU buffer in line with size, format and data type. It is dropped where none is
// needed, kept with its contents when the byte count is unchanged, and replaced otherwise.
void TKorvaneTextureBitmap::ValidateBuffer() {
  const Int64 channel = TextureDataTypeSize(FDataType);
  if (channel <= 0) throw Exception("failed to retrieve datatype size - unknown datatype");
  // A render target's pixels are drawn by the GPU: no CPU copy to upload.
  if (Kind == TKorvaneTextureKind::Texture3D || Kind == TKorvaneTextureKind::Array2D ||
      Style.Contains(TTextureStyle::RenderTarget)) {
    ReleaseBuffer();
    return;
  }
  // Widened before multiplying, because the byte count of a large image can exceed 32 bits: 16384
  // * 16384 pixels of 16 bytes are 4 GiB.
  const Int64 pixels = Int64{Width()} * Height();
  // RGBA with dtFloat at 100 * 50 needs 4 * 4 * 5000 = 80000 bytes; with dtUnsignedByte it needs
  // 20000, which a platform image of four bytes a pixel already holds.
  const Int64 size = channel * PixelFormatExBytes[static_cast<int>(FFormat)] * pixels;
  // The platform bitmap's own pixels serve (BGRA bytes: its four bytes a
  // pixel; other formats: the pixel size of their image): a buffer is no
  // longer needed.
  if (size == pixels * BytesPerPixel()) {
    ReleaseBuffer();
    return;
  }
  if (size == BufferSize()) return;
  // A new block: a texture still sharing the old one keeps it alive.
  FBuffer = std::make_shared<TBytes>(static_cast<size_t>(size));
}

void TKorvaneTextureBitmap::GetFormatAndType(const TTexture* ATexture, Cardinal& AComps, Cardinal& AFormat,
                                             Cardinal& ADataType) {
  // The cast also fails for a null texture, so null and plain platform textures both get the
  // default below: RGBA8 inside, BGRA bytes for the transfer.
  if (auto* own = dynamic_cast<const TKorvaneTexture*>(ATexture)) {
    own->GetFormatAndType(AComps, AFormat, ADataType);
    return;
  }
  AComps = static_cast<Cardinal>(TPixelFormatExHelper::ToInternalValue(TPixelFormatEx::RGBA8));
  AFormat = static_cast<Cardinal>(TPixelFormatExHelper::ToValue(TPixelFormatEx::BGRA));
  ADataType = static_cast<Cardinal>(TKorvaneTextureDataTypeHelper::ToValue(dtUnsignedByte, TPixelFormatEx::BGRA));
}

// Null means there is no texture yet; a texture of another class raises instead, so callers can
// tell the two cases apart.
TKorvaneTexture* TKorvaneTextureBitmap::KorvaneTexture() {
  TTexture* texture = Texture();
  if (!texture) return nullptr;
  auto* own = dynamic_cast<TKorvaneTexture*>(texture);
  if (!own) throw EInvalidCast("Invalid class typecast");
  return own;
}

void TKorvaneTextureBitmap::Assign(TPersistent* ASource) {
  if (ASource == this) return;
  if (auto* source = dynamic_cast<TKorvaneTextureBitmap*>(ASource)) {
    Kind = source->Kind;
    // With ProtectFormatSettings set, the bitmap keeps its own components, format and data type
    // and takes over the remaining settings.
    if (!ProtectFormatSettings) {
      SetComponents(source->Components());
      // Written to the field directly, so neither the check in SetFormat nor its change of the
      // platform pixel format runs here.
      FFormat = source->Format();
      SetDataType(source->DataType());
    }
    MinFilter = source->MinFilter;
    MagFilter = source->MagFilter;
    WrapS = source->WrapS;
    WrapT = source->WrapT;
    WrapR = source->WrapR;
    BorderColor = source->BorderColor;
    FDepth = source->Depth();
    FAttachedCubeMapFace = source->AttachedCubeMapFace();
    Style = source->Style;
    MipMapLevels = source->MipMapLevels;
  } else if (auto* texture = dynamic_cast<TKorvaneTexture*>(ASource)) {
    Kind = texture->Kind;
    if (!ProtectFormatSettings) {
      SetComponents(texture->Components);
      FFormat = texture->Format;
      SetDataType(texture->DataType);
    }
    MinFilter = texture->MinFilter();
    MagFilter = texture->MagFilter();
    WrapS = texture->WrapS;
    WrapT = texture->WrapT;
    WrapR = texture->WrapR;
    BorderColor = texture->BorderColor;
    FDepth = texture->Depth;
    FAttachedCubeMapFace = texture->AttachedCubeMapFace;
    Style = texture->Style();
    MipMapLevels = texture->MipMapLevels;
  } else if (auto* platformTexture = dynamic_cast<TTexture*>(ASource)) {
    // A plain platform texture has none of the extended settings, so just its style is taken and
    // the others stay as they are.
    Style = platformTexture->Style();
  }
  inherited::Assign(ASource);
}

// A texture object whose handle is 0 has nothing on the GPU yet and is reported as null.
TTexture* TKorvaneTextureBitmap::TextureReference() const {
  return FTexture && FTexture->Handle() != 0 ? FTexture : nullptr;
}

void TKorvaneTextureBitmap::SetTextureReference(TTexture* AValue) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  // Without this test, setting the current texture again would release it and then store the
  // released one.
  if (AValue == FTexture) return;
  ReleaseTexture();
  FTexture = AValue;
}

void TKorvaneTextureBitmap::UnsetTextureReference() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  ReleaseTexture();
}

void TKorvaneTextureBitmap::UpdateCubeMapFace(TKorvaneCubeMapFace ASide, TBitmap* ABitmap) {
  if (Kind != TKorvaneTextureKind::CubeMap) return;
  // A bitmap with a CPU buffer keeps its real pixels there, for instance float data, so null bits
  // are passed and the override reads the texture's buffer. Other bitmaps are mapped below and
  // pass their pixels and pitch.
  if (auto* framework = dynamic_cast<TKorvaneTextureBitmap*>(ABitmap); framework && framework->Buffer()) {
    UpdateCubeMapFace(ASide, framework->KorvaneTexture(), nullptr, 0);
    return;
  }
  auto* textureBitmap = dynamic_cast<TTextureBitmap*>(ABitmap);
  if (!textureBitmap) return;
  TTexture* texture = textureBitmap->Texture();
  TBitmapData data;
  // A source without a texture, or one that cannot be mapped, leaves the face unchanged and raises
  // nothing.
  if (!texture || !textureBitmap->Map(TMapAccess::Read, data)) return;
  try {
    UpdateCubeMapFace(ASide, texture, data.Data, data.Pitch);
  } catch (...) {
    textureBitmap->Unmap(data);
    throw;
  }
  textureBitmap->Unmap(data);
}

void TKorvaneTextureBitmap::UpdateCubeMapFace(TKorvaneCubeMapFace, TTexture*, const void*, Integer) {
  AbstractError("TKorvaneTextureBitmap", "UpdateCubeMapFace");
}
void TKorvaneTextureBitmap::UpdateBuffer(const void*, Int64) { AbstractError("TKorvaneTextureBitmap", "UpdateBuffer"); }
void TKorvaneTextureBitmap::Update3DSlice(Integer, const void*, Int64) {
  AbstractError("TKorvaneTextureBitmap", "Update3DSlice");
}

// ---------------------------------------------------------------------------
// TFollowedTexture

namespace {

// Every holder, in a list of their own links.
std::mutex GFollowedLock;
// The head of the list. It and the lock are constant-initialised, so holders with static storage
// in other files can link themselves before this file's initialisers run.
TFollowedTexture* GFollowed = nullptr;

}  // namespace

// Puts the holder at the head. FPrior must be null on entry, because Unlink takes a null FPrior to
// mean the head of the list.
void TFollowedTexture::Link() {
  std::lock_guard<std::mutex> lock(GFollowedLock);
  FNext = GFollowed;
  if (FNext) FNext->FPrior = this;
  GFollowed = this;
}

void TFollowedTexture::Unlink() {
  std::lock_guard<std::mutex> lock(GFollowedLock);
  if (FPrior)
    FPrior->FNext = FNext;
  else
    GFollowed = FNext;
  if (FNext) FNext->FPrior = FPrior;
  FPrior = FNext = nullptr;
}

TFollowedTexture::TFollowedTexture(const TFollowedTexture& AOther) {
  // Linked before copying: if a texture is withdrawn between the two steps, AOther is updated
  // first and the copy takes the new state. Copying first would leave a moment in which the new
  // holder is missed. Link has released the lock by then, which matters because the lock is not
  // recursive.
  Link();
  *this = AOther;
}

TFollowedTexture& TFollowedTexture::operator=(const TFollowedTexture& AOther) {
  if (&AOther == this) return *this;
  std::lock_guard<std::mutex> lock(GFollowedLock);
  FTexture = AOther.FTexture;
  FLife = AOther.FLife;
  // The key is copied too, so the copy of a holder that waits for a texture waits for the same
  // one.
  FKeyOwner = AOther.FKeyOwner;
  FKeyPart = AOther.FKeyPart;
  return *this;
}

TTexture* TFollowedTexture::Get() const {
  std::lock_guard<std::mutex> lock(GFollowedLock);
  // The stored address may outlive the texture, so the life watch decides. The lock ends with the
  // call and does not keep the returned texture alive.
  return FLife.Alive() ? FTexture : nullptr;
}

bool TFollowedTexture::Empty() const {
  std::lock_guard<std::mutex> lock(GFollowedLock);
  // A holder waiting for a key is not empty, although Get returns null for it.
  return !FLife.Alive() && !FKeyOwner;
}

void TFollowedTexture::Set(TTexture* ATexture) {
  std::lock_guard<std::mutex> lock(GFollowedLock);
  FTexture = ATexture;
  FLife = ATexture ? ATexture->Life() : TLifeWatch();
  // An explicit choice cancels any waiting, so a later Publish does not replace the texture set
  // here.
  FKeyOwner = nullptr;
  FKeyPart = 0;
}

// Takes a texture away from every holder that follows it. With a key they wait for a successor;
// without one they become empty. If two holders follow T, Withdraw(T, K, 2) clears both, and
// Publish(K, 2, N) later gives both N, while a holder waiting for (K, 1) stays as it is.
void TFollowedTexture::Withdraw(const TTexture* ATexture, const void* AKeyOwner, Integer AKeyPart) {
  if (!ATexture) return;
  std::lock_guard<std::mutex> lock(GFollowedLock);
  for (TFollowedTexture* link = GFollowed; link; link = link->FNext) {
    // A freed texture's address may be taken by another.
    if (link->FTexture != ATexture || !link->FLife.Alive()) continue;
    link->FTexture = nullptr;
    link->FLife = TLifeWatch();
    link->FKeyOwner = AKeyOwner;
    link->FKeyPart = AKeyOwner ? AKeyPart : 0;
  }
}

// Hands a new texture to the holders waiting for exactly this owner and part. The owner is only
// compared as an address and never read through.
void TFollowedTexture::Publish(const void* AKeyOwner, Integer AKeyPart, TTexture* ATexture) {
  if (!AKeyOwner || !ATexture) return;
  std::lock_guard<std::mutex> lock(GFollowedLock);
  for (TFollowedTexture* link = GFollowed; link; link = link->FNext) {
    if (link->FKeyOwner != AKeyOwner || link->FKeyPart != AKeyPart) continue;
    link->FTexture = ATexture;
    link->FLife = ATexture->Life();
    // The wait ends here, so a second Publish with the same key leaves these holders alone unless
    // Withdraw has set the key again.
    link->FKeyOwner = nullptr;
    link->FKeyPart = 0;
  }
}

}  // namespace Korvane
