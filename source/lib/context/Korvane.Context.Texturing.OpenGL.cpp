/*
 * Translates the library's texture kinds, formats, wraps and data types into OpenGL constants and
 * moves pixels between memory and GL textures. Uploads and read-backs follow one pattern: work out
 * format and size, drain old GL errors, save the target's binding and the pixel-store state in
 * scope objects, bind, transfer, then raise if GL reports an error. The bitmap class uploads into
 * the texture returned by KorvaneTexture(), which it initializes first when there is no handle
 * yet. A static module object registers the helpers and factories, so the rest of the program
 * reaches these classes without naming them.
 */
#include "Korvane.Context.Texturing.OpenGL.h"

#include <algorithm>
#include <vector>

#include "lib/context/Korvane.Context.Extension.h"
#include "lib/context/Korvane.Context.GLES.h"
#include "lib/context/Korvane.Context.Types.OpenGL.h"
#include "lib/context/Korvane.Context.h"
#include "platform/graphics/OpenGL.h"
#include "platform/rtl/Format.h"

namespace Korvane {

namespace {

// The OpenGL constant of every pixel format, in enumeration order.
constexpr GLenum kFormatConstants[PixelFormatExCount] = {
    0, GL_RGB, GL_RGBA, GL_BGR, GL_BGRA, GL_RGBA16F, GL_BGR, GL_BGRA, GL_BGR, GL_BGRA, GL_BGR,
    GL_BGRA, GL_RGBA, GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, GL_LUMINANCE,
    GL_ALPHA, GL_R16F, GL_RG16F, GL_RGBA16F, GL_R32F, GL_RG32F, GL_RGBA32F,
    GL_RED, GL_R8, GL_R8_SNORM, GL_RED_INTEGER, GL_R8UI, GL_R8I, GL_R16UI, GL_R16I, GL_R32UI,
    GL_R32I,
    GL_RG, GL_RG8, GL_RG8_SNORM, GL_RG_INTEGER, GL_RG8UI, GL_RG8I, GL_RG16UI, GL_RG16I,
    GL_RG32UI, GL_RG32I,
    GL_RGB8, GL_SRGB8, GL_RGB565, GL_RGB8_SNORM, GL_R11F_G11F_B10F, GL_RGB9_E5, GL_RGB16F,
    GL_RGB32F, GL_RGB_INTEGER, GL_RGB8UI, GL_RGB8I, GL_RGB16UI, GL_RGB16I, GL_RGB32UI, GL_RGB32I,
    GL_RGBA8, GL_SRGB8_ALPHA8, GL_RGBA8_SNORM, GL_RGB5_A1, GL_RGBA4,
    GL_RGBA_INTEGER, GL_RGBA8UI, GL_RGBA8I, GL_RGB10_A2UI, GL_RGBA16UI, GL_RGBA16I, GL_RGBA32I,
    GL_RGBA32UI,
    GL_STENCIL_INDEX, GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT24,
    GL_DEPTH_COMPONENT32, GL_DEPTH24_STENCIL8, GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL,
};

// Indexed by the ordinal of TKorvaneTextureWrap, so the order must follow that enumeration. The
// bound in DoToValue is a literal 5 and has to change together with this table.
constexpr GLenum kWrapConstants[] = {GL_CLAMP, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER, GL_REPEAT,
                                     GL_MIRRORED_REPEAT};

// Indexed by the ordinal of TKorvaneTextureDataType in the same way; its bound in DoToValue is the
// literal 12.
constexpr GLenum kDataTypeConstants[] = {GL_BYTE,  GL_UNSIGNED_BYTE, GL_SHORT,   GL_UNSIGNED_SHORT,
                                         GL_INT,   GL_UNSIGNED_INT,  GL_FLOAT,   GL_HALF_FLOAT,
                                         GL_2_BYTES, GL_3_BYTES,     GL_4_BYTES, GL_DOUBLE};

// The three helpers stand before ContextTexturingOpenGLModule on purpose of order: statics of one
// source file are constructed top down and destroyed in reverse, so the registered pointers stay
// valid until the module has unregistered them.
const TOpenGLPixelFormatExHelper kPixelFormats;
const TOpenGLKorvaneTextureWrapHelper kWraps;
const TOpenGLKorvaneTextureDataTypeHelper kDataTypes;

// The module registers its helpers and classes when the program starts and
// puts the neutral ones back when it ends.
struct TContextTexturingOpenGLModule {
  TContextTexturingOpenGLModule() { RegisterOpenGLTexturing(); }
  ~TContextTexturingOpenGLModule() { UnregisterOpenGLTexturing(); }
} ContextTexturingOpenGLModule;

// Keeps the binding of a texture target for a scope.
class TBindingScope {
 public:
  TBindingScope(GLenum ABinding, GLenum ATarget) : FTarget(ATarget) {
    TGLStateCache::ForgetTextures();  // bindings (and maybe the active unit) change here
    glGetIntegerv(ABinding, &FPrevious);
  }
  // Also runs when an exception leaves the scope, as when Update3DSlice raises after a failed
  // upload.
  ~TBindingScope() { glBindTexture(FTarget, static_cast<GLuint>(FPrevious)); }
  TBindingScope(const TBindingScope&) = delete;
  TBindingScope& operator=(const TBindingScope&) = delete;

 private:
  GLenum FTarget;
  GLint FPrevious = 0;
};

// Tightly packed rows (alignment 1, no row length) for a scope.
class TPackedPixelsScope {
 public:
  TPackedPixelsScope() {
    // Saves the whole pixel-store state, so the pop also undoes settings that callers change
    // inside the scope, such as a row length.
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    for (GLenum name : {GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS, GL_UNPACK_IMAGE_HEIGHT,
                        GL_UNPACK_SKIP_IMAGES, GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS,
                        GL_PACK_IMAGE_HEIGHT, GL_PACK_SKIP_IMAGES})
      glPixelStorei(name, 0);
    // GL's default alignment of 4 pads rows: five pixels of 3 bytes take 15 bytes, but GL would
    // step 16 to the next row and shear the image.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
  }
  ~TPackedPixelsScope() { glPopClientAttrib(); }
  TPackedPixelsScope(const TPackedPixelsScope&) = delete;
  TPackedPixelsScope& operator=(const TPackedPixelsScope&) = delete;
};

// The kinds whose pixels go through the 3D calls. A 2D array belongs here because GL addresses its
// layers by the z offset.
bool Layered(TKorvaneTextureKind AKind) {
  return AKind == TKorvaneTextureKind::Texture3D || AKind == TKorvaneTextureKind::ImageTexture3D ||
         AKind == TKorvaneTextureKind::Array2D;
}

}  // namespace

NativeInt TOpenGLPixelFormatExHelper::DoToValue(TPixelFormatEx AFormat) const {
  auto i = static_cast<int>(AFormat);
  // A value outside the enumeration gives 0, the same as the first entry of the table.
  return i >= 0 && i < PixelFormatExCount ? kFormatConstants[i] : 0;
}

bool TOpenGLPixelFormatExHelper::DoIsIntegerTexture(NativeInt AConstant) const {
  // Several formats share a constant, so the first match decides: GL_BGRA is found at index 4
  // although it stands in the table again later.
  for (int i = 0; i < PixelFormatExCount; ++i)
    if (static_cast<NativeInt>(kFormatConstants[i]) == AConstant)
      return IsIntegerTexture(static_cast<TPixelFormatEx>(i));
  return false;
}

NativeInt TOpenGLPixelFormatExHelper::DoToInternalValue(TPixelFormatEx AComp) const {
  // GL takes BGR order only for transferred pixels, not for storage, so these formats are stored
  // in RGB order. The unsized integer formats name no storage either and get signed 32-bit
  // channels. The remaining formats use the table value for both purposes.
  switch (AComp) {
    case TPixelFormatEx::BGR: return GL_RGB;
    case TPixelFormatEx::BGRA: return GL_RGBA;
    case TPixelFormatEx::BGR_565: return GL_RGB565;
    case TPixelFormatEx::BGRA4: return GL_RGBA4;
    case TPixelFormatEx::BGR4: return GL_RGB4;
    case TPixelFormatEx::BGR5_A1: return GL_RGB5_A1;
    case TPixelFormatEx::BGR5: return GL_RGB5;
    case TPixelFormatEx::BGR10_A2: return GL_RGB10_A2;
    case TPixelFormatEx::RedInteger: return GL_R32I;
    case TPixelFormatEx::RGInteger: return GL_RG32I;
    case TPixelFormatEx::RGBInteger: return GL_RGB32I;
    case TPixelFormatEx::RGBAInteger: return GL_RGBA32I;
    default: return DoToValue(AComp);
  }
}

NativeInt TOpenGLKorvaneTextureWrapHelper::DoToValue(TKorvaneTextureWrap AType) const {
  auto i = static_cast<int>(AType);
  // Values outside the enumeration fall back to clamping at the edge instead of reading past the
  // table.
  return i >= 0 && i < 5 ? kWrapConstants[i] : GL_CLAMP_TO_EDGE;
}

NativeInt TOpenGLKorvaneTextureDataTypeHelper::DoToValue(TKorvaneTextureDataType AType) const {
  auto i = static_cast<int>(AType);
  return i >= 0 && i < 12 ? kDataTypeConstants[i] : GL_UNSIGNED_BYTE;
}

NativeInt TOpenGLKorvaneTextureDataTypeHelper::DoToTransferValue(TKorvaneTextureDataType AType,
                                                                TPixelFormatEx AFormat) const {
  // GL accepts GL_DEPTH_STENCIL only with a packed type that holds both parts in one pixel.
  // dtFloat selects the 64-bit layout with a float depth; any other type selects 24 bits of depth
  // and 8 of stencil in 32 bits.
  if (AFormat == TPixelFormatEx::DepthStencil)
    return AType == dtFloat ? GL_FLOAT_32_UNSIGNED_INT_24_8_REV : GL_UNSIGNED_INT_24_8;
  return DoToValue(AType);
}

uint32_t TextureKindTarget(TKorvaneTextureKind AKind) {
  // A kind without a case of its own is treated as a plain 2D texture.
  switch (AKind) {
    case TKorvaneTextureKind::Texture3D:
    case TKorvaneTextureKind::ImageTexture3D: return GL_TEXTURE_3D;
    case TKorvaneTextureKind::CubeMap: return GL_TEXTURE_CUBE_MAP;
    case TKorvaneTextureKind::Array2D: return GL_TEXTURE_2D_ARRAY;
    default: return GL_TEXTURE_2D;
  }
}

uint32_t TextureKindBinding(TKorvaneTextureKind AKind) {
  // Must match TextureKindTarget case by case: TBindingScope reads the old texture with this
  // constant and binds it back with the target.
  switch (AKind) {
    case TKorvaneTextureKind::Texture3D:
    case TKorvaneTextureKind::ImageTexture3D: return GL_TEXTURE_BINDING_3D;
    case TKorvaneTextureKind::CubeMap: return GL_TEXTURE_BINDING_CUBE_MAP;
    case TKorvaneTextureKind::Array2D: return GL_TEXTURE_BINDING_2D_ARRAY;
    default: return GL_TEXTURE_BINDING_2D;
  }
}

uint32_t CubeMapFaceTarget(TKorvaneCubeMapFace AFace) {
  // GL numbers the six face targets consecutively as +X, -X, +Y, -Y, +Z, -Z, so the ordinals of
  // TKorvaneCubeMapFace must follow that order; ordinal 2 gives +Y.
  return GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<uint32_t>(AFace);
}

void TextureLevelSize(const TKorvaneTexture* ATexture, Integer ALevel, Integer& AWidth, Integer& AHeight,
                      Integer& ADepth) {
  // The clamp keeps the shifts below defined, as shifting a 32-bit value by 32 or more is not.
  // Each level halves the size but stays at least 1: 256 x 64 is 32 x 8 at level 3 and 2 x 1 at
  // level 7.
  const Integer level = std::clamp(ALevel, 0, 31);
  AWidth = std::max(1, ATexture->Width() >> level);
  AHeight = std::max(1, ATexture->Height() >> level);
  switch (ATexture->Kind) {
    case TKorvaneTextureKind::Texture3D:
    case TKorvaneTextureKind::ImageTexture3D: ADepth = std::max(1, ATexture->Depth >> level); break;
    // Layers are not halved from level to level: an array of 10 layers has 10 at level 2, whereas
    // a volume of depth 10 has 2 there.
    case TKorvaneTextureKind::Array2D: ADepth = std::max(1, ATexture->Depth); break;
    default: ADepth = 1; break;
  }
}

// ---- TOpenGLKorvaneTexture ----

KORVANE_IMPLEMENT_CLASS(TOpenGLKorvaneTexture, "Korvane.Context.Texturing.OpenGL")

void TOpenGLKorvaneTexture::GetBindingAndKind(Cardinal& ABinding, Cardinal& AKind) const {
  ABinding = TextureKindBinding(Kind);
  AKind = TextureKindTarget(Kind);
}

void TOpenGLKorvaneTexture::Clear() {
  if (Handle() == 0) return;
  Cardinal comps = 0, format = 0, type = 0;
  GetFormatAndType(comps, format, type);
  const auto handle = static_cast<GLuint>(Handle());
  // A texture that reports no mipmap levels still has its base level to clear.
  const Integer levels = std::max(1, MipMapLevels);
  if (GL.glClearTexImage) {
    // Null data means zeros. The call names the texture by handle, so no binding has to be saved
    // or changed.
    for (Integer level = 0; level < levels; ++level) GL.glClearTexImage(handle, level, format, type, nullptr);
    return;
  }
  // Without glClearTexImage: zeros of the level's own size, tightly packed.
  Cardinal binding = 0, target = 0;
  GetBindingAndKind(binding, target);
  TBindingScope keep(binding, target);
  TPackedPixelsScope packed;
  glBindTexture(target, handle);
  // One level is written on this path: level 0 for a cube map, otherwise the current level, with a
  // negative one taken as 0.
  const Integer level = Kind == TKorvaneTextureKind::CubeMap ? 0 : std::max(0, CurrentMipMapLevel);
  Integer w = 0, h = 0, d = 0;
  TextureLevelSize(this, level, w, h, d);
  // For a cube map d is 1, so the buffer holds one face and serves all six uploads. At 4 bytes per
  // pixel, a level of 64 x 32 needs 8192 bytes.
  const std::vector<uint8_t> zeros(static_cast<size_t>(TransferBytesPerPixel()) * static_cast<size_t>(w) *
                                   static_cast<size_t>(h) * static_cast<size_t>(d));
  if (Kind == TKorvaneTextureKind::CubeMap) {
    for (int face = 0; face < 6; ++face)
      glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face), 0, 0, 0, w, h, format, type,
                      zeros.data());
  } else if (Layered(Kind)) {
    GL.glTexSubImage3D(target, level, 0, 0, 0, w, h, d, format, type, zeros.data());
  } else {
    glTexSubImage2D(target, level, 0, 0, w, h, format, type, zeros.data());
  }
}

void TOpenGLKorvaneTexture::GenerateMipMap() {
  if (Handle() == 0) return;
  Cardinal binding = 0, target = 0;
  GetBindingAndKind(binding, target);
  GetOpenGLErrors();  // not ours to report
  {
    TBindingScope keep(binding, target);
    glBindTexture(target, static_cast<GLuint>(Handle()));
    GL.glGenerateMipmap(target);
  }
  // Checked after the inner block has ended, so the previous binding is back in place before
  // anything raises.
  if (const Integer code = GetOpenGLErrors(); code != 0)
    throw Exception(Platform::Format("failed to generate mipmaps (error = %d)", {code}));
}

bool TOpenGLKorvaneTexture::RequestTextureData(TBytes& ABytes, Int64& ASize, Integer ALevel) {
  // Stays 0 until the read has succeeded. The failures detected here also empty ABytes, so a
  // caller cannot take old contents for a result.
  ASize = 0;
  if (Handle() == 0) {
    ABytes.clear();
    return false;
  }
  // TextureKindTarget would turn an unknown kind into a 2D target, so it has to be refused before
  // the lookup.
  if (static_cast<int>(Kind) < 0 || static_cast<int>(Kind) > static_cast<int>(TKorvaneTextureKind::Array2D)) {
    ABytes.clear();
    throw Exception("failed to request texture data - unsupported texture kind");
  }
  Cardinal comps = 0, format = 0, type = 0, binding = 0, target = 0;
  GetFormatAndType(comps, format, type);
  GetBindingAndKind(binding, target);
  const Integer level = std::max(0, ALevel);
  Integer w = 0, h = 0, d = 0;
  TextureLevelSize(this, level, w, h, d);
  // The buffer is sized from the transfer format and type actually read,
  // and from the level's own size, with rows packed tightly.
  const size_t image = static_cast<size_t>(TransferBytesPerPixel()) * static_cast<size_t>(w) * static_cast<size_t>(h);
  const bool cube = Kind == TKorvaneTextureKind::CubeMap;
  // Faces or layers lie one after another. A cube map of side 64 at 4 bytes per pixel has an image
  // of 16384 bytes and a size of 98304, with face 1 starting at byte 16384.
  const size_t size = image * (cube ? 6 : static_cast<size_t>(d));
  // The read writes every byte: a buffer of the size already (a frame's
  // read-back into the one of the frame before) is not filled first.
  if (ABytes.size() != size) {
    ABytes.clear();
    ABytes.resize(size);
  }
  GetOpenGLErrors();  // not ours to report
  {
    TBindingScope keep(binding, target);
    TPackedPixelsScope packed;
    glBindTexture(target, static_cast<GLuint>(Handle()));
    if (cube) {
      for (int face = 0; face < 6; ++face)
        glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face), level, format, type,
                      ABytes.data() + image * static_cast<size_t>(face));
    } else {
      glGetTexImage(target, level, format, type, ABytes.data());
    }
  }
  if (const Integer code = GetOpenGLErrors(); code != 0) {
    ABytes.clear();
    throw Exception(Platform::Format("failed to request texture data [error = %d]", {code}));
  }
  ASize = static_cast<Int64>(size);
  return true;
}

bool TOpenGLKorvaneTexture::RequestRowsTopDown(void* ADest, Integer APitch, Integer AHeight) {
  // Each return of false comes before the read, so ADest is then untouched and the caller can
  // fetch the pixels another way. A failure in GL itself raises instead.
  if (Handle() == 0 || !ADest || Kind != TKorvaneTextureKind::Texture2D) return false;
  TExtensions* extensions = TKorvaneContext::GetExtensions();
  // GL delivers the bottom row first. This extension lets the driver write the rows in reverse
  // order, so that no flip in memory is needed.
  if (!extensions || !extensions->GetExtension("GL_MESA_pack_invert")) return false;
  Integer w = 0, h = 0, d = 0;
  TextureLevelSize(this, 0, w, h, d);
  const Integer bytes = TransferBytesPerPixel();
  // GL counts the row length in pixels, so the pitch must be a whole number of them. For 256
  // pixels of 4 bytes, a pitch of 1040 gives a row length of 260, while 1042 is refused. ADest
  // must have room for AHeight rows at that pitch, which cannot be checked here.
  if (w <= 0 || h <= 0 || h != AHeight || bytes <= 0 || APitch % bytes != 0 || APitch / bytes < w) return false;
  Cardinal comps = 0, format = 0, type = 0, binding = 0, target = 0;
  GetFormatAndType(comps, format, type);
  GetBindingAndKind(binding, target);
  GetOpenGLErrors();  // not ours to report
  {
    TBindingScope keep(binding, target);
    TPackedPixelsScope packed;  // restores the inversion too
    glPixelStorei(GL_PACK_ROW_LENGTH, APitch / bytes);
    glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
    glBindTexture(target, static_cast<GLuint>(Handle()));
    glGetTexImage(target, 0, format, type, ADest);
  }
  if (const Integer code = GetOpenGLErrors(); code != 0)
    throw Exception(Platform::Format("failed to request texture data [error = %d]", {code}));
  return true;
}

// ---- TOpenGLKorvaneTextureBitmap ----

KORVANE_IMPLEMENT_CLASS(TOpenGLKorvaneTextureBitmap, "Korvane.Context.Texturing.OpenGL")

namespace {

[[noreturn]] void RaiseUpload(const TObject* ABitmap) {
  RaiseContextException(nullptr, "Cannot upload texture for %s", {ABitmap->ClassName()});
}

}  // namespace

void TOpenGLKorvaneTextureBitmap::UpdateCubeMapFace(TKorvaneCubeMapFace ASide, TTexture* ATexture, const void* ABits,
                                                    Integer APitch) {
  if (Kind != TKorvaneTextureKind::CubeMap || !ATexture) return;
  const Integer side = ATexture->Width();
  // A power of two shares no bit with the number below it: 64 & 63 is 0 and passes, 96 & 95 is 64
  // and raises.
  if (side <= 0 || side != ATexture->Height() || (side & (side - 1)) != 0)
    throw Exception(
        "Invalid cube map face texture size! Cubemap texture needs to be even and dimension must be a power of 2 "
        "(2^x).");
  // The six faces have one common size, so a source of another size resizes the whole cube map
  // before its face is uploaded.
  if (Width() != side || Height() != side) SetSize(side, side);
  TKorvaneTexture* texture = KorvaneTexture();
  if (!texture) return;
  if (texture->Handle() == 0) {
    texture->SetTextureScale(ATexture->TextureScale());
    texture->Initialize();
  }
  Cardinal comps = 0, format = 0, type = 0;
  // Asked for the source texture and not the cube map, because format and type must describe the
  // pixels handed over; GL converts them to the stored format.
  GetFormatAndType(ATexture, comps, format, type);
  // Used when the source is no TKorvaneTexture and so cannot report its own pixel size.
  Integer bytes = 4;
  if (auto* source = dynamic_cast<TKorvaneTexture*>(ATexture)) bytes = source->TransferBytesPerPixel();
  const size_t line = static_cast<size_t>(side) * static_cast<size_t>(bytes);
  const size_t image = line * static_cast<size_t>(side);
  // The source texture's own copy when it holds the whole face, else the
  // caller's rows (APitch apart, at least a row long).
  const auto* own = dynamic_cast<TKorvaneTexture*>(ATexture);
  // The texture's own copy is tightly packed, so rowLength stays 0. A copy smaller than the face
  // is passed over, since GL would read beyond its end.
  const void* pixels = own && own->Buffer() && static_cast<size_t>(own->BufferSize()) >= image ? own->Buffer() : nullptr;
  Integer rowLength = 0;
  if (!pixels) {
    if (!ABits) return;
    // A pitch of 0 means rows without gaps. For a side of 128 at 4 bytes a row has 512 bytes: a
    // pitch of 640 becomes a row length of 160, while 500 is too short and 642 is no whole number
    // of pixels. A negative pitch is refused as too short.
    if (APitch != 0 && (APitch < static_cast<Integer>(line) || APitch % bytes != 0))
      throw Exception(Platform::Format("failed to upload cube map face - rows of %d bytes hold no %d pixels",
                                       {APitch, side}));
    pixels = ABits;
    rowLength = APitch == 0 ? 0 : APitch / bytes;
  }
  GetOpenGLErrors();  // not ours to report
  {
    TBindingScope keep(GL_TEXTURE_BINDING_CUBE_MAP, GL_TEXTURE_CUBE_MAP);
    TPackedPixelsScope packed;
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    glBindTexture(GL_TEXTURE_CUBE_MAP, static_cast<GLuint>(texture->Handle()));
    glTexSubImage2D(CubeMapFaceTarget(ASide), 0, 0, 0, side, side, format, type, pixels);
  }
  if (HasOpenGLErrors()) RaiseUpload(this);
}

void TOpenGLKorvaneTextureBitmap::UpdateBuffer(const void* ABuffer, Int64 ASize) {
  // Cube maps are left out because they are uploaded face by face through UpdateCubeMapFace.
  if (Kind == TKorvaneTextureKind::CubeMap || !ABuffer) return;
  TKorvaneTexture* texture = KorvaneTexture();
  if (!texture) return;
  if (texture->Handle() == 0) texture->Initialize();
  Cardinal binding = 0, target = 0, comps = 0, format = 0, type = 0;
  texture->GetBindingAndKind(binding, target);
  texture->GetFormatAndType(comps, format, type);
  const bool layered = Layered(texture->Kind);
  const Integer depth = layered ? std::max(1, texture->Depth) : 0;
  // Widened to 64 bits before the first multiplication: 32768 x 32768 pixels of 4 bytes make
  // 4294967296, more than an Integer holds. GL is given no buffer length, so this check is what
  // stops it from reading past the end; surplus bytes are ignored.
  const Int64 needed = Int64{texture->TransferBytesPerPixel()} * texture->Width() * texture->Height() *
                       (layered ? depth : 1);
  if (ASize < needed)
    throw Exception(Platform::Format("failed to upload texture - %d bytes given, %d needed", {ASize, needed}));
  GetOpenGLErrors();  // not ours to report
  {
    TBindingScope keep(binding, target);
    TPackedPixelsScope packed;
    GL.glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(std::max(0, texture->TextureUnit)));
    glBindTexture(target, static_cast<GLuint>(texture->Handle()));
    // The 3D call specifies level 0 anew, storage included, with comps as the internal format. The
    // 2D call only overwrites pixels, so it depends on storage that already exists.
    if (layered)
      GL.glTexImage3D(target, 0, static_cast<GLint>(comps), texture->Width(), texture->Height(), depth, 0, format,
                      type, ABuffer);
    else
      glTexSubImage2D(target, 0, 0, 0, texture->Width(), texture->Height(), format, type, ABuffer);
    // Checked before the filtering and mipmap calls, so that a failed upload is reported as such
    // and not as a mipmap error.
    if (HasOpenGLErrors()) RaiseUpload(this);
    const TTextureStyles styles = texture->Style() + texture->StyleEx;
    // Kept inside the scope because texture parameters and glGenerateMipmap act on whatever is
    // bound to the target.
    TKorvaneContext::DoSetTextureFiltering(texture, styles, target, comps);
    // The upload changed level 0 alone; without this the smaller levels would still show the old
    // image.
    if (styles.Contains(TTextureStyle::MipMaps)) {
      GL.glGenerateMipmap(target);
      if (const Integer code = GetOpenGLErrors(); code != 0)
        throw Exception(Platform::Format("failed to generate mipmaps by UpdateBuffer (Error = %d)", {code}));
    }
  }
}

void TOpenGLKorvaneTextureBitmap::Update3DSlice(Integer ASlice, const void* ABuffer, Int64 ASize) {
  if (!Layered(Kind) || !ABuffer) return;
  TKorvaneTexture* texture = KorvaneTexture();
  if (!texture) return;
  if (texture->Handle() == 0) texture->Initialize();
  // Valid slices run from 0 to the depth less one, and a depth below 1 counts as one slice. The
  // check comes before the upload so that a bad index is reported with its number and not as a
  // general GL error.
  if (ASlice < 0 || ASlice >= std::max(1, texture->Depth))
    throw Exception(Platform::Format("failed to upload texture slice %d - the texture has %d",
                                     {ASlice, std::max(1, texture->Depth)}));
  Cardinal binding = 0, target = 0, comps = 0, format = 0, type = 0;
  texture->GetBindingAndKind(binding, target);
  texture->GetFormatAndType(comps, format, type);
  // The size of one layer, not of the whole texture: 16384 bytes for 64 x 64 pixels of 4 bytes.
  const Int64 needed = Int64{texture->TransferBytesPerPixel()} * texture->Width() * texture->Height();
  if (ASize < needed)
    throw Exception(Platform::Format("failed to upload texture - %d bytes given, %d needed", {ASize, needed}));
  GetOpenGLErrors();  // not ours to report
  {
    TBindingScope keep(binding, target);
    TPackedPixelsScope packed;
    glBindTexture(target, static_cast<GLuint>(texture->Handle()));
    // One layer, at z = ASlice.
    GL.glTexSubImage3D(target, 0, 0, 0, ASlice, texture->Width(), texture->Height(), 1, format, type, ABuffer);
    if (HasOpenGLErrors()) RaiseUpload(this);
    // The chain is rebuilt for the whole texture after each slice, so filling 32 slices one by one
    // generates it 32 times.
    if ((texture->Style() + texture->StyleEx).Contains(TTextureStyle::MipMaps)) {
      GL.glGenerateMipmap(target);
      if (const Integer code = GetOpenGLErrors(); code != 0)
        throw Exception(Platform::Format("failed to generate mipmaps by Update3DSlice (Error = %d)", {code}));
    }
  }
}

void RegisterOpenGLTexturing() {
  // The helpers are passed by address, so they must live as long as they are registered.
  RegisterTexturingHelpers(&kPixelFormats, &kWraps, &kDataTypes);
  KorvaneTextureClass = &NewKorvaneTexture<TOpenGLKorvaneTexture>;
  KorvaneTextureBitmapClass = &NewKorvaneTextureBitmap<TOpenGLKorvaneTextureBitmap>;
}

void UnregisterOpenGLTexturing() {
  RestoreTexturingHelpers();
  // Only the factories change back; textures and bitmaps made before keep their OpenGL class.
  KorvaneTextureClass = &NewKorvaneTexture<TKorvaneTexture>;
  KorvaneTextureBitmapClass = &NewKorvaneTextureBitmap<TKorvaneTextureBitmap>;
}

}  // namespace Korvane
