#include "Korvane.Context.Texturing.h"

#include <atomic>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

namespace {

using F = TPixelFormatEx;

struct TFormatRow {
  const char* Name;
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

bool InRange(TPixelFormatEx AFormat) {
  auto i = static_cast<int>(AFormat);
  return i >= 0 && i < PixelFormatExCount;
}

const TFormatRow& Row(TPixelFormatEx AFormat) {
  return kFormats[InRange(AFormat) ? static_cast<int>(AFormat) : 0];
}

const char* const kDataTypeNames[] = {"Byte", "UnsignedByte", "Short", "UnsignedShort",
                                      "Int",  "UnsignedInt",  "Float", "HalfFloat",
                                      "2Bytes", "3Bytes",     "4Bytes", "Double"};
constexpr int32_t kDataTypeSizes[] = {1, 1, 2, 2, 4, 4, 4, 2, 2, 3, 4, 8};

const char* const kWrapNames[] = {"clamp", "clamp_to_edge", "clamp_to_border", "repeat",
                                  "mirrored_repeat"};

const TPixelFormatExHelper kBasePixelFormats;
const TKorvaneTextureWrapHelper kBaseWraps;
const TKorvaneTextureDataTypeHelper kBaseDataTypes;

std::atomic<const TPixelFormatExHelper*> GPixelFormats{&kBasePixelFormats};
std::atomic<const TKorvaneTextureWrapHelper*> GWraps{&kBaseWraps};
std::atomic<const TKorvaneTextureDataTypeHelper*> GDataTypes{&kBaseDataTypes};

}  // namespace

const int32_t PixelFormatExBytes[PixelFormatExCount] = {
    0, 3, 4, 3, 4, 8, 2, 2, 2, 2, 2, 4, 4, 1, 2, 1, 2, 1, 2, 4,    // None .. RG16F
    8, 4, 8, 16, 1, 1, 1, 1, 1, 1, 2, 2, 4, 4,                     // RGBA16F .. R32I
    2, 2, 2, 2, 2, 2, 4, 4, 8, 8,                                  // RG .. RG32I
    3, 3, 2, 3, 4, 4, 6, 12, 3, 3, 3, 6, 6, 12, 12,                // RGB8 .. RGB32I
    4, 4, 4, 2, 2, 4, 4, 4, 4, 8, 8, 16, 16,                       // RGBA8 .. RGBA32UI
    4, 1, 2, 3, 4, 4, 5, 1,                                        // StencilIndex .. DepthStencil
};

int32_t TextureDataTypeSize(TKorvaneTextureDataType AType) {
  auto i = static_cast<int>(AType);
  return i >= 0 && i < 12 ? kDataTypeSizes[i] : 0;
}

// --- Registration ---------------------------------------------------------

void RegisterTexturingHelpers(const TPixelFormatExHelper* APixelFormats,
                              const TKorvaneTextureWrapHelper* AWraps,
                              const TKorvaneTextureDataTypeHelper* ADataTypes) {
  GPixelFormats = APixelFormats ? APixelFormats : &kBasePixelFormats;
  GWraps = AWraps ? AWraps : &kBaseWraps;
  GDataTypes = ADataTypes ? ADataTypes : &kBaseDataTypes;
}

void RestoreTexturingHelpers() { RegisterTexturingHelpers(nullptr, nullptr, nullptr); }

// --- TPixelFormatExHelper -------------------------------------------------

NativeInt TPixelFormatExHelper::DoToValue(TPixelFormatEx) const {
  AbstractError("TPixelFormatExHelper", "ToValue");
}

bool TPixelFormatExHelper::DoIsIntegerTexture(NativeInt) const {
  AbstractError("TPixelFormatExHelper", "IsIntegerTexture");
}

NativeInt TPixelFormatExHelper::DoToInternalValue(TPixelFormatEx) const {
  AbstractError("TPixelFormatExHelper", "ToInternalValue");
}

NativeInt TPixelFormatExHelper::ToInternalValue(TPixelFormatEx AComp) {
  return GPixelFormats.load()->DoToInternalValue(AComp);
}

NativeInt TPixelFormatExHelper::ToValue(TPixelFormatEx AFormat) {
  return GPixelFormats.load()->DoToValue(AFormat);
}

NativeInt TPixelFormatExHelper::ToValue(TPixelFormat APlatformPixelFormat) {
  return ToValue(static_cast<TPixelFormatEx>(APlatformPixelFormat));
}

TPixelFormat TPixelFormatExHelper::ToPixelFormat(TPixelFormatEx AFormat) {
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

TPixelFormatEx TPixelFormatExHelper::CompatibleFormat(TPixelFormatEx AComp, TPixelFormatEx AFormat) {
  if (AFormat != F::BGR && AFormat != F::BGRA) return AFormat;
  const bool takesBase = AComp == F::RGB || AComp == F::RGBA || AComp == F::RGBA16 ||
                         AComp == F::RGB10_A2 || AComp == F::RGBA16F || AComp == F::RGBA32F ||
                         (AComp >= F::RGB8 && AComp <= F::RGB32I) ||
                         (AComp >= F::RGBA8 && AComp <= F::RGBA32UI);
  TPixelFormatEx base = GetCorrespondingFormat(AComp);
  if (takesBase) return base;
  if (base != AFormat)
    Log::d(Format("TPixelFormatExHelper.CompatibleFormat failed, but ignored:\r\n%s (given) <> %s "
                  "(expected) (expected basis formats is different)",
                  {ToString(AFormat), ToString(base)}));
  return AFormat;
}

std::string TPixelFormatExHelper::ToString(TPixelFormatEx AFormat) {
  return InRange(AFormat) ? Row(AFormat).Name : "?";
}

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

NativeInt TKorvaneTextureDataTypeHelper::ToValue(TKorvaneTextureDataType AType, TPixelFormatEx AFormat) {
  return GDataTypes.load()->DoToTransferValue(AType, AFormat);
}

std::string TKorvaneTextureDataTypeHelper::ToString(TKorvaneTextureDataType AType) {
  auto i = static_cast<int>(AType);
  return i >= 0 && i < 12 ? kDataTypeNames[i] : "?";
}

std::string TextureWrapToString(TKorvaneTextureWrap AWrap) {
  auto i = static_cast<int>(AWrap);
  return i >= 0 && i < 5 ? kWrapNames[i] : "clamp";
}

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

TKorvaneTexture* CreateKorvaneTexture() { return KorvaneTextureClass(); }

void TKorvaneTexture::GetBindingAndKind(Cardinal&, Cardinal&) const {
  AbstractError("TKorvaneTexture", "GetBindingAndKind");
}

void TKorvaneTexture::GetFormatAndType(Cardinal& AComps, Cardinal& AFormat, Cardinal& ADataType) const {
  const TPixelFormatEx transfer = TPixelFormatExHelper::CompatibleFormat(Components, Format);
  AComps = static_cast<Cardinal>(TPixelFormatExHelper::ToInternalValue(Components));
  AFormat = static_cast<Cardinal>(TPixelFormatExHelper::ToValue(transfer));
  ADataType = static_cast<Cardinal>(TKorvaneTextureDataTypeHelper::ToValue(DataType, transfer));
}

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

void TKorvaneTexture::Assign(TPersistent* ASource) {
  if (ASource == this) return;
  if (auto* source = dynamic_cast<TKorvaneTexture*>(ASource)) {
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
    FBuffer = source->FBuffer;
  }
  inherited::Assign(ASource);
}

}  // namespace Korvane
