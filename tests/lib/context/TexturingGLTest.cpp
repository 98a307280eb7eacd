// The texture formats on a real GPU (Mesa's llvmpipe): every row of the
// format table gives an internal format, a transfer format and a data type
// that together make a texture.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "lib/context/Korvane.Context.Extension.h"
#include "lib/context/Korvane.Context.Texturing.OpenGL.h"
#include "lib/context/Korvane.Context.h"
#include "platform/graphics/OpenGL.h"
#include "platform/objects/Threads.h"

using namespace Korvane;

namespace {

// Exercises the texture classes against a live GL context and judges them mostly by bytes read
// back from the GPU. Settings and pixels are first held on the CPU side, Initialize then makes the
// GL object, and only after that can RequestTextureData succeed. The helpers build textures
// holding counting bytes, so a misplaced layer, row or face shows up as a mismatch. The later
// tests cover texture bitmaps, which manage a pixel buffer of their own and upload through a
// framework texture. GL error flags belong to the shared context, which is why many tests end by
// checking that none is pending.
TEST(TexturingGLTest, EveryPixelFormatRowMakesATexture) {
  ASSERT_TRUE(TKorvaneContext::IsContextAvailable());
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // glGetError hands back one recorded flag at a time, so the loop drains whatever is pending;
  // otherwise an old error would be charged to the first format.
  while (glGetError() != GL_NO_ERROR) {
  }
  for (int i = 1; i < PixelFormatExCount; ++i) {
    const auto comp = static_cast<TPixelFormatEx>(i);
    SCOPED_TRACE(TPixelFormatExHelper::ToString(comp));
    // The corresponding format is passed through CompatibleFormat, and the result serves both as
    // the transfer format and as input to the data type lookup, so that the two agree with each
    // other.
    const TPixelFormatEx transfer =
        TPixelFormatExHelper::CompatibleFormat(comp, TPixelFormatExHelper::GetCorrespondingFormat(comp));
    const auto internal = static_cast<GLint>(TPixelFormatExHelper::ToInternalValue(comp));
    const auto format = static_cast<GLenum>(TPixelFormatExHelper::ToValue(transfer));
    const auto type = static_cast<GLenum>(
        TKorvaneTextureDataTypeHelper::ToValue(TPixelFormatExHelper::GetCorrespondingDataType(comp), transfer));
    // The null pointer allocates storage without uploading pixels, so only the combination of
    // formats is under test. Each pass respecifies level 0 of the same texture object.
    glTexImage2D(GL_TEXTURE_2D, 0, internal, 4, 4, 0, format, type, nullptr);
    EXPECT_EQ(GL_NO_ERROR, glGetError());
    GLint width = 0;
    // A second proof besides the error flag: the level must really have the requested width.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(4, width);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(1, &texture);
}

// ---- framework textures ----

TBytes Sequence(size_t ASize, uint8_t AStart = 1) {
  TBytes bytes(ASize);
  // The counter is a byte and wraps: with the default start, index 254 holds 255, index 255 holds
  // 0 and index 256 holds 1 again.
  std::iota(bytes.begin(), bytes.end(), AStart);
  return bytes;
}

TObjectPtr<TKorvaneTexture> MakeTexture(TKorvaneTextureKind AKind, Integer ASize, Integer ADepth,
                                        std::shared_ptr<const TBytes> AContents = nullptr) {
  // Only prepares the texture: the caller must still call Initialize to get a GL object. ASize
  // serves as both width and height, and a null AContents leaves the texture without CPU pixels.
  TObjectPtr<TKorvaneTexture> texture(CreateKorvaneTexture());
  texture->Kind = AKind;
  texture->Depth = ADepth;
  texture->SetSize(ASize, ASize);
  texture->SetBuffer(std::move(AContents));
  return texture;
}

TEST(TexturingGLTest, TexturesOfEveryKindAreMadeFilledAndReadBack) {
  ASSERT_TRUE(TKorvaneContext::IsContextAvailable());
  EXPECT_EQ(TOpenGLKorvaneTexture::ClassInfo(), TObjectPtr<TKorvaneTexture>(CreateKorvaneTexture())->ClassType());
  struct TCase {
    TKorvaneTextureKind Kind;
    Integer Depth;
    GLenum Binding;
    size_t Images;  // images read back: layers, or six faces
  };
  const TCase cases[] = {{TKorvaneTextureKind::Texture2D, 0, GL_TEXTURE_BINDING_2D, 1},
                         {TKorvaneTextureKind::Texture3D, 3, GL_TEXTURE_BINDING_3D, 3},
                         {TKorvaneTextureKind::Array2D, 2, GL_TEXTURE_BINDING_2D_ARRAY, 2},
                         {TKorvaneTextureKind::CubeMap, 0, GL_TEXTURE_BINDING_CUBE_MAP, 6}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Kind));
    // Bytes in one image: 4x4 pixels of 4 bytes, 64 in all. The two-layer array therefore reads
    // back as 128 bytes and the cube map as 384.
    const size_t image = 4 * 4 * 4;
    auto contents = std::make_shared<const TBytes>(Sequence(image * c.Images));
    TObjectPtr<TKorvaneTexture> texture =
        MakeTexture(c.Kind, 4, c.Depth, c.Kind == TKorvaneTextureKind::CubeMap ? nullptr : contents);
    // Both outputs start with junk values, so the checks below prove that a refused read resets
    // them rather than leaving them alone.
    TBytes bytes{1};
    Int64 size = 7;
    EXPECT_FALSE(texture->RequestTextureData(bytes, size, 0)) << "no GPU texture yet";
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(0, size);
    texture->Initialize();
    ASSERT_NE(0u, texture->Handle());
    Cardinal binding = 0, target = 0;
    // Two different enums come back: the first is the glGetIntegerv query for the current binding,
    // the second is the target passed to glBindTexture.
    texture->GetBindingAndKind(binding, target);
    EXPECT_EQ(c.Binding, binding);
    // Fills the texture with the contents by hand (each cube face its own
    // image); a cube map is filled only this way.
    auto fill = [&] {
      // The current binding is saved here and restored at the end, so filling by hand leaves the
      // context's binding for this target as it was.
      GLint previous = 0;
      glGetIntegerv(c.Binding, &previous);
      glBindTexture(target, static_cast<GLuint>(texture->Handle()));
      if (c.Kind == TKorvaneTextureKind::CubeMap) {
        // The six face targets are consecutive enum values starting at POSITIVE_X, so adding the
        // index selects the face; face 2 takes its pixels from byte 128 on.
        for (GLenum face = 0; face < 6; ++face)
          glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, 0, 0, 4, 4, GL_BGRA, GL_UNSIGNED_BYTE,
                          contents->data() + image * face);
      } else if (c.Depth > 0) {
        GL.glTexSubImage3D(target, 0, 0, 0, 0, 4, 4, c.Depth, GL_BGRA, GL_UNSIGNED_BYTE, contents->data());
      } else {
        glTexSubImage2D(target, 0, 0, 0, 4, 4, GL_BGRA, GL_UNSIGNED_BYTE, contents->data());
      }
      glBindTexture(target, static_cast<GLuint>(previous));
    };
    if (c.Kind == TKorvaneTextureKind::CubeMap) fill();
    ASSERT_TRUE(texture->RequestTextureData(bytes, size, 0));
    EXPECT_EQ(static_cast<Int64>(image * c.Images), size);
    EXPECT_EQ(*contents, bytes);
    // Clearing zeroes it, with glClearTexImage and without it.
    for (bool withClearTexImage : {true, false}) {
      // The function pointer is shared by the whole process, so it is restored right after Clear,
      // before an ASSERT can leave the test early.
      auto saved = GL.glClearTexImage;
      if (!withClearTexImage) {
        // The first pass has already zeroed the texture. Without this refill the second pass would
        // succeed even if Clear did nothing.
        fill();
        GL.glClearTexImage = nullptr;
      }
      texture->Clear();
      GL.glClearTexImage = saved;
      ASSERT_TRUE(texture->RequestTextureData(bytes, size, 0));
      EXPECT_EQ(TBytes(image * c.Images, 0), bytes) << withClearTexImage;
    }
    EXPECT_EQ(GL_NO_ERROR, glGetError());
  }
}

// The driver turns the rows over (GL_MESA_pack_invert, which llvmpipe has):
// they land at the caller's pitch, the texture's last row first, the bytes
// between rows untouched; what cannot be read that way is left unwritten.
TEST(TexturingGLTest, RowsReadTopDownComeTurnedOverAtTheirPitch) {
  ASSERT_TRUE(TKorvaneContext::IsContextAvailable());
  ASSERT_TRUE(TKorvaneContext::GetExtensions()->GetExtension("GL_MESA_pack_invert"));
  // A row holds 16 bytes and the pitch is 24, leaving 8 bytes of padding after each row for the
  // untouched check. Being constexpr also lets these size_t values initialise the Integer fields
  // of the table below without a narrowing error.
  constexpr size_t Row = 4 * 4, Pitch = Row + 8;
  auto contents = std::make_shared<const TBytes>(Sequence(4 * Row));
  TObjectPtr<TKorvaneTexture> texture = MakeTexture(TKorvaneTextureKind::Texture2D, 4, 0, contents);
  // 0xEE marks bytes nobody wrote. The contents run from 1 to 64, so a pixel byte can't be
  // mistaken for the marker.
  TBytes rows(4 * Pitch, 0xEE);
  EXPECT_FALSE(texture->RequestRowsTopDown(rows.data(), Pitch, 4)) << "no GPU texture yet";
  EXPECT_EQ(TBytes(4 * Pitch, 0xEE), rows);
  texture->Initialize();
  TBytes bytes;
  Int64 size = 0;
  ASSERT_TRUE(texture->RequestTextureData(bytes, size, 0));
  ASSERT_EQ(*contents, bytes);
  ASSERT_TRUE(texture->RequestRowsTopDown(rows.data(), Pitch, 4));
  for (size_t r = 0; r < 4; ++r) {
    SCOPED_TRACE(r);
    // Output row r must equal texture row 3 - r: row 0 at offset 0 is compared with the bytes from
    // 48 on.
    EXPECT_EQ(0, std::memcmp(rows.data() + r * Pitch, bytes.data() + (3 - r) * Row, Row));
    EXPECT_EQ(TBytes(8, 0xEE), TBytes(rows.begin() + r * Pitch + Row, rows.begin() + (r + 1) * Pitch));
  }
  // Rows of another count, a pitch short of a row or not of whole pixels,
  // a texture of another kind.
  TObjectPtr<TKorvaneTexture> volume = MakeTexture(TKorvaneTextureKind::Texture3D, 4, 2);
  volume->Initialize();
  // Each entry breaks one condition and keeps the others valid. The rows are 16 bytes, so a pitch
  // of 12 is too short, while 18 is long enough but not a multiple of the 4-byte pixel.
  const struct {
    const char* Name;
    TKorvaneTexture* Texture;
    Integer Pitch, Height;
  } refused[] = {{"height", texture.get(), Pitch, 3},
                 {"short pitch", texture.get(), Row - 4, 4},
                 {"pitch of part pixels", texture.get(), Row + 2, 4},
                 {"3D", volume.get(), Pitch, 4}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.Name);
    TBytes untouched(4 * Pitch, 0xEE);
    EXPECT_FALSE(c.Texture->RequestRowsTopDown(untouched.data(), c.Pitch, c.Height));
    EXPECT_EQ(TBytes(4 * Pitch, 0xEE), untouched);
  }
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST(TexturingGLTest, MipLevelsHaveTheirOwnSizes) {
  ASSERT_TRUE(TKorvaneContext::IsContextAvailable());
  // A 2D texture with generated mip-maps reads back each level at its size.
  auto contents = std::make_shared<const TBytes>(TBytes(8 * 8 * 4, 0x40));
  TObjectPtr<TKorvaneTexture> texture = MakeTexture(TKorvaneTextureKind::Texture2D, 8, 0, contents);
  // The style is set before Initialize, which is the step that makes the GL texture.
  texture->SetStyle({TTextureStyle::MipMaps});
  texture->Initialize();
  TBytes bytes;
  Int64 size = 0;
  // Level 2 of an 8x8 image is 2x2, or 16 bytes. The source is one uniform value, so averaging it
  // down leaves 0x40 in every byte and the expected result doesn't depend on the filter.
  ASSERT_TRUE(texture->RequestTextureData(bytes, size, 2));
  EXPECT_EQ(2 * 2 * 4, size);
  EXPECT_EQ(TBytes(16, 0x40), bytes);
  // An image 3D texture with levels: every level specified at its size.
  TObjectPtr<TKorvaneTexture> volume = MakeTexture(TKorvaneTextureKind::ImageTexture3D, 8, 4);
  volume->MipMapLevels = 3;
  volume->Initialize();
  // The level queries below act on the bound texture, so the volume has to be bound first.
  glBindTexture(GL_TEXTURE_3D, static_cast<GLuint>(volume->Handle()));
  for (GLint level = 0; level < 3; ++level) {
    GLint w = 0, d = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_3D, level, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_3D, level, GL_TEXTURE_DEPTH, &d);
    // Widths go 8, 4, 2 and depths 4, 2, 1. Depth halves along with the width in a 3D texture, and
    // never drops below 1.
    EXPECT_EQ(8 >> level, w);
    EXPECT_EQ(std::max(1, 4 >> level), d);
  }
  glBindTexture(GL_TEXTURE_3D, 0);
  ASSERT_TRUE(volume->RequestTextureData(bytes, size, 1));
  // Level 1 is 4x4 with 2 slices of 4-byte pixels, 128 bytes.
  EXPECT_EQ(4 * 4 * 2 * 4, size);
  // Clearing every level of it (glClearTexImage).
  volume->Clear();
  ASSERT_TRUE(volume->RequestTextureData(bytes, size, 2));
  EXPECT_EQ(TBytes(2 * 2 * 1 * 4, 0), bytes);
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST(TexturingGLTest, BitmapsBecomeFrameworkTexturesAndSettingsAreAssigned) {
  ASSERT_TRUE(TKorvaneContext::IsContextAvailable());
  TObjectPtr<TTextureBitmap> bitmap(TTextureBitmap::Create(2, 2));
  bitmap->Clear(0xFF102030);
  auto* texture = dynamic_cast<TKorvaneTexture*>(bitmap->Texture());
  ASSERT_NE(nullptr, texture);
  TBytes bytes;
  Int64 size = 0;
  ASSERT_TRUE(texture->RequestTextureData(bytes, size, 0));
  // The colour is written as ARGB but read back in BGRA byte order, so 0xFF102030 gives 30 20 10
  // FF.
  EXPECT_EQ((TBytes{0x30, 0x20, 0x10, 0xFF}), TBytes(bytes.begin(), bytes.begin() + 4));

  // Assigning copies the settings and shares the CPU copy.
  TObjectPtr<TKorvaneTexture> source = MakeTexture(TKorvaneTextureKind::Array2D, 4, 3,
                                                   std::make_shared<const TBytes>(Sequence(4 * 4 * 4 * 3)));
  source->Components = TPixelFormatEx::RGBA32F;
  source->WrapR = TKorvaneTextureWrap::MirroredRepeat;
  source->MipMapLevels = 2;
  TObjectPtr<TKorvaneTexture> copy(CreateKorvaneTexture());
  copy->Assign(source.get());
  EXPECT_EQ(TKorvaneTextureKind::Array2D, copy->Kind);
  EXPECT_EQ(TPixelFormatEx::RGBA32F, copy->Components);
  EXPECT_EQ(TKorvaneTextureWrap::MirroredRepeat, copy->WrapR);
  EXPECT_EQ(3, copy->Depth);
  EXPECT_EQ(2, copy->MipMapLevels);
  // Equal pointers show that the pixels are shared, not duplicated.
  EXPECT_EQ(source->Buffer(), copy->Buffer());
  EXPECT_EQ(4, copy->Width());
  // Dropping the source leaves the copy as the remaining holder of the pixels, and the first byte,
  // 1, must still be readable through it.
  source.reset();
  ASSERT_NE(nullptr, copy->Buffer()) << "the copy keeps the shared pixels alive";
  EXPECT_EQ(1, static_cast<const uint8_t*>(copy->Buffer())[0]);
}

TEST(TexturingGLTest, ATextureBitmapAssignedFromATextureTakesItsSettingsAndSize) {
  TObjectPtr<TKorvaneTexture> texture(CreateKorvaneTexture());
  texture->SetSize(4, 2);
  texture->Kind = TKorvaneTextureKind::CubeMap;
  texture->Components = TPixelFormatEx::RGBA16F;
  texture->Format = TPixelFormatEx::RGBA;
  texture->DataType = dtHalfFloat;
  texture->WrapS = TKorvaneTextureWrap::Repeated;
  TObjectPtr<TKorvaneTextureBitmap> bitmap(CreateKorvaneTextureBitmap());
  bitmap->Assign(texture.get());
  EXPECT_EQ(TKorvaneTextureKind::CubeMap, bitmap->Kind);
  EXPECT_EQ(TPixelFormatEx::RGBA16F, bitmap->Components());
  EXPECT_EQ(TKorvaneTextureWrap::Repeated, bitmap->WrapS);
  // The platform's part: the texture's size.
  EXPECT_EQ(4, bitmap->Width());
  EXPECT_EQ(2, bitmap->Height());

  // The GL formats of a framework texture are its own; any other texture
  // reads as RGBA8 pixels sent as BGRA bytes.
  Cardinal comps = 0, format = 0, type = 0;
  // The outputs must match what the texture reports about itself, with the internal format
  // following Components, here RGBA16F.
  TKorvaneTextureBitmap::GetFormatAndType(texture.get(), comps, format, type);
  Cardinal ownComps = 0, ownFormat = 0, ownType = 0;
  texture->GetFormatAndType(ownComps, ownFormat, ownType);
  EXPECT_EQ((std::vector<Cardinal>{ownComps, ownFormat, ownType}), (std::vector<Cardinal>{comps, format, type}));
  EXPECT_EQ(static_cast<Cardinal>(GL_RGBA16F), comps);
  TObjectPtr<TTexture> plain(TTexture::Create());
  TKorvaneTextureBitmap::GetFormatAndType(plain.get(), comps, format, type);
  EXPECT_EQ((std::vector<Cardinal>{GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE}), (std::vector<Cardinal>{comps, format, type}));
}

TEST(TexturingGLTest, TexturesOffTheMainThreadWaitForItsContext) {
  ASSERT_TRUE(TKorvaneContext::IsContextAvailable());
  auto contents = std::make_shared<const TBytes>(Sequence(2 * 2 * 4));
  TObjectPtr<TKorvaneTexture> texture;
  // Made and set up off the main thread: no GL object yet, nothing lost.
  std::thread([&] {
    // The lambda writes to a local of the test by reference; this is sound because join returns
    // before the main thread looks at the texture again.
    texture = MakeTexture(TKorvaneTextureKind::Texture2D, 2, 0, contents);
    texture->Initialize();
  }).join();
  EXPECT_EQ(0u, texture->Handle());
  // The same call that produced no handle on the other thread is repeated on the main thread,
  // where it makes the GL texture from the retained contents.
  texture->Initialize();
  ASSERT_NE(0u, texture->Handle());
  TBytes bytes;
  Int64 size = 0;
  ASSERT_TRUE(texture->RequestTextureData(bytes, size, 0));
  EXPECT_EQ(*contents, bytes);
  // Freed off the main thread: the GL name is deleted on the main thread.
  const auto name = static_cast<GLuint>(texture->Handle());
  std::thread([&] { texture.reset(); }).join();
  EXPECT_TRUE(glIsTexture(name)) << "not deleted off the main thread";
  // Runs the work queued for the main thread, including the pending deletion of the GL name.
  CheckSynchronize();
  EXPECT_FALSE(glIsTexture(name));
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

// ---- texture bitmaps ----

TEST(TexturingGLTest, TextureBitmapSetupAllocatesTheBufferOnce) {
  TObjectPtr<TKorvaneTextureBitmap> bitmap(CreateKorvaneTextureBitmap());
  EXPECT_EQ(TOpenGLKorvaneTextureBitmap::ClassInfo(), bitmap->ClassType());
  // Setups nest: two BeginSetup calls need two EndSetup calls before the settings take effect on
  // the buffer.
  bitmap->BeginSetup();
  bitmap->BeginSetup();
  bitmap->SetSize(64, 64);
  bitmap->SetFormat(TPixelFormatEx::RGBA);
  bitmap->SetDataType(dtFloat);
  bitmap->EndSetup();
  EXPECT_EQ(0, bitmap->BufferSize()) << "not before the outermost EndSetup";
  bitmap->EndSetup();
  // 64 x 64 pixels of four float channels at 16 bytes each make 65536 bytes.
  EXPECT_EQ(65536, bitmap->BufferSize());
  bitmap->EndSetup();  // without BeginSetup: nothing
  // Compression is reserved: nothing changes.
  bitmap->SetIsCompressed(true);
  bitmap->Recompress();
  bitmap->Decompress();
  bitmap->ClearAfterCompression();
  EXPECT_FALSE(bitmap->IsCompressed());
  ASSERT_NE(nullptr, bitmap->CompressedData());
  EXPECT_EQ(0, bitmap->CompressedData()->Size());
  EXPECT_EQ(0, bitmap->IsDecompressing());
  EXPECT_EQ(65536, bitmap->BufferSize());
  // BGRA bytes are the platform bitmap's own: the buffer is released.
  bitmap->BeginSetup();
  bitmap->SetFormat(TPixelFormatEx::BGRA);
  bitmap->SetDataType(dtUnsignedByte);
  bitmap->EndSetup();
  EXPECT_EQ(nullptr, bitmap->Buffer());
  EXPECT_EQ(TPixelFormat::BGRA, bitmap->PixelFormat());
  bitmap->SetFormat(TPixelFormatEx::R);
  EXPECT_EQ(1, bitmap->BytesPerPixel()) << "a platform format of the same pixel size";
  bitmap->ValidateBuffer();
  EXPECT_EQ(nullptr, bitmap->Buffer()) << "bytes of R are the image's own";
  try {
    // A sized internal format isn't accepted as a transfer format. The exception leaves the
    // previous format R in place, which the buffer size below relies on.
    bitmap->SetFormat(TPixelFormatEx::RGBA8);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_EQ("invalid texture format", E.Message());
  }
  bitmap->SetDataType(dtFloat);
  bitmap->ValidateBuffer();
  // One float channel takes 4 bytes a pixel, so 64 x 64 pixels need 16384 bytes.
  EXPECT_EQ(64 * 64 * 4, bitmap->BufferSize());
  // This extra reference keeps the old buffer observable; once the bitmap lets go of it, the use
  // count falls to 1.
  const std::shared_ptr<TBytes> old = bitmap->SharedBuffer();
  // Kind is assigned directly, and the following ValidateBuffer call brings the buffer into line
  // with it.
  bitmap->Kind = TKorvaneTextureKind::Texture3D;
  bitmap->ValidateBuffer();
  EXPECT_EQ(nullptr, bitmap->Buffer());
  EXPECT_EQ(0, bitmap->BufferSize());
  EXPECT_EQ(1, old.use_count()) << "released";

  // Assign keeps protected formats but takes wraps and filters.
  TObjectPtr<TKorvaneTextureBitmap> target(CreateKorvaneTextureBitmap());
  // The source now has format R and float data, so the defaults found on the target afterwards
  // prove the protection. Kind isn't covered by it and is still copied.
  target->ProtectFormatSettings = true;
  bitmap->WrapS = TKorvaneTextureWrap::MirroredRepeat;
  bitmap->MagFilter = TTextureFilter::Nearest;
  target->Assign(bitmap.get());
  EXPECT_EQ(TPixelFormatEx::RGBA8, target->Components());
  EXPECT_EQ(TPixelFormatEx::BGRA, target->Format());
  EXPECT_EQ(dtUnsignedByte, target->DataType());
  EXPECT_EQ(TKorvaneTextureWrap::MirroredRepeat, target->WrapS);
  EXPECT_EQ(TTextureFilter::Nearest, target->MagFilter);
  EXPECT_EQ(TKorvaneTextureKind::Texture3D, target->Kind);
}

TEST(TexturingGLTest, TextureBitmapUploadsCheckTheirBytes) {
  ASSERT_TRUE(TKorvaneContext::IsContextAvailable());
  // Layers of an array, one at a time at z = slice.
  TObjectPtr<TKorvaneTextureBitmap> layers(CreateKorvaneTextureBitmap());
  layers->Kind = TKorvaneTextureKind::Array2D;
  layers->Set3DSize(2, 2, 3);
  const TBytes layer = Sequence(16, 100);
  // A 2x2 layer is 16 bytes, so slice 2 lands at byte 32 of the 48 read back. Slices count from 0,
  // which makes 3 the first invalid index.
  layers->Update3DSlice(2, layer.data(), 16);
  EXPECT_THROW(layers->Update3DSlice(1, layer.data(), 15), Exception) << "too few bytes";
  EXPECT_THROW(layers->Update3DSlice(3, layer.data(), 16), Exception) << "no such layer";
  TBytes bytes;
  Int64 size = 0;
  ASSERT_TRUE(layers->KorvaneTexture()->RequestTextureData(bytes, size, 0));
  ASSERT_EQ(48, size);
  EXPECT_EQ(layer, TBytes(bytes.begin() + 32, bytes.end()));

  // The whole image, its size checked.
  TObjectPtr<TKorvaneTextureBitmap> flat(CreateKorvaneTextureBitmap(2, 2));
  const TBytes image = Sequence(16, 7);
  // The 2x2 image needs 16 bytes, so 12 are refused; the full upload afterwards shows that the
  // bitmap is still usable.
  EXPECT_THROW(flat->UpdateBuffer(image.data(), 12), Exception);
  flat->UpdateBuffer(image.data(), 16);
  ASSERT_TRUE(flat->KorvaneTexture()->RequestTextureData(bytes, size, 0));
  EXPECT_EQ(image, bytes);

  // Cube faces: square power-of-two sources only.
  TObjectPtr<TKorvaneTextureBitmap> cube(CreateKorvaneTextureBitmap());
  cube->Kind = TKorvaneTextureKind::CubeMap;
  // Each size breaks one rule: 100x100 is square but no power of two, 128x64 has powers of two but
  // isn't square.
  for (const TSize& wrong : {TSize::Create(100, 100), TSize::Create(128, 64)}) {
    TObjectPtr<TTexture> source(TTexture::Create());
    source->SetSize(wrong.cx, wrong.cy);
    try {
      // The pixels can be null here because the size is rejected with its own message, whatever
      // the pixel argument.
      cube->UpdateCubeMapFace(TKorvaneCubeMapFace::PositiveX, source.get(), nullptr, 0);
      FAIL();
    } catch (const Exception& E) {
      EXPECT_EQ(0u, E.Message().find("Invalid cube map face texture size!"));
    }
  }
  TObjectPtr<TTexture> face(TTexture::Create());
  face->SetSize(4, 4);
  const TBytes pixels = Sequence(64, 3);
  // The pitch of 16 is one row of four 4-byte pixels. The cube had no size set, and takes 4 from
  // this face.
  cube->UpdateCubeMapFace(TKorvaneCubeMapFace::NegativeY, face.get(), pixels.data(), 16);
  EXPECT_EQ(4, cube->Width());
  ASSERT_TRUE(cube->KorvaneTexture()->RequestTextureData(bytes, size, 0));
  ASSERT_EQ(6 * 64, size);
  // NegativeY has index 3 in GL's face order, so its 64 bytes start at 192.
  EXPECT_EQ(pixels, TBytes(bytes.begin() + 3 * 64, bytes.begin() + 4 * 64)) << "the fourth face";
  EXPECT_THROW(cube->UpdateCubeMapFace(TKorvaneCubeMapFace::PositiveX, face.get(), pixels.data(), 8), Exception)
      << "rows shorter than the face";
  // From a bitmap: its texture and pixels.
  TObjectPtr<TTextureBitmap> faceBitmap(TTextureBitmap::Create(4, 4));
  faceBitmap->Clear(0xFF0000FF);
  cube->UpdateCubeMapFace(TKorvaneCubeMapFace::PositiveZ, faceBitmap.get());
  ASSERT_TRUE(cube->KorvaneTexture()->RequestTextureData(bytes, size, 0));
  // PositiveZ is face 4, starting at byte 256. Opaque blue, 0xFF0000FF, reads back as FF 00 00 FF
  // in BGRA order.
  EXPECT_EQ((TBytes{0xFF, 0, 0, 0xFF}), TBytes(bytes.begin() + 4 * 64, bytes.begin() + 4 * 64 + 4));
  // A texture handed over is the bitmap's own from then on.
  EXPECT_EQ(cube->KorvaneTexture(), cube->TextureReference());
  // Held as a raw pointer on purpose: the bitmap takes ownership in the next call, and a second
  // owner here would free the texture twice.
  TKorvaneTexture* other = CreateKorvaneTexture();
  cube->SetTextureReference(other);
  EXPECT_EQ(nullptr, cube->TextureReference()) << "no GPU texture yet";
  other->SetSize(4, 4);
  other->Initialize();
  // The reference appears only once the texture has a GL object; the bitmap needs no further call
  // to notice it.
  EXPECT_EQ(other, cube->TextureReference());
  cube->UnsetTextureReference();
  EXPECT_FALSE(cube->HasTexture());
  // A 2D bitmap has no faces.
  flat->UpdateCubeMapFace(TKorvaneCubeMapFace::PositiveX, face.get(), pixels.data(), 16);
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

}  // namespace
