// Texture assets of DDS and TGA files decode through the image library.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/formats/Korvane.Imaging.h"
#include "lib/formats/ImagingTestHelpers.h"
#include "platform/graphics/Bitmap.h"
#include "platform/rtl/Streams.h"

using namespace Korvane;
using namespace Korvane::Test;
namespace fs = std::filesystem;

namespace {

class TTextureFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvane-textures-XXXXXX").string();
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    Folder = pattern;
  }
  void TearDown() override { fs::remove_all(Folder); }

  std::string Write(const std::string& AName, const Bytes& AData) {
    const std::string path = (Folder / AName).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(AData.data()), AData.size());
    return path;
  }

  // The asset of a file, read at first use of its bitmap (the file import) or
  // at once from a stream (the cached import).
  TKorvaneTextureAsset* FromFile(const std::string& APath) {
    TKorvaneTextureAsset* asset = TKorvaneTextureAsset::Create(nullptr);
    asset->ImportFromStream(APath, nullptr, {});
    return asset;
  }

  fs::path Folder;
};

Cardinal Pixel(TBitmap* ABitmap, Integer AX, Integer AY) {
  TBitmapData data;
  if (!ABitmap->Map(TMapAccess::Read, data)) return 0;
  Cardinal c = data.GetPixel(AX, AY);
  ABitmap->Unmap(data);
  return c;
}

// A 24-bit TGA of 2 x 1 pixels, top row first.
Bytes SmallTga() {
  Bytes tga = TGAHeader(2, 2, 1, 24, 0x20);
  Append(tga, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60});
  return tga;
}

// A DDS of the given size and fourCC with two mip levels of DXT1 blocks: the
// largest level black, the smaller one white.
Bytes Dxt1WithMips(uint32_t ASide) {
  DDSHeader h;
  h.Width = ASide;
  h.Height = ASide;
  h.MipMaps = 2;
  h.PFFlags = 0x4;
  h.FourCC = Cc("DXT1");
  Bytes dds = h.Build();
  const size_t blocks = ((ASide + 3) / 4) * ((ASide + 3) / 4);
  Append(dds, Bytes(blocks * 8, 0));
  const uint32_t next = std::max<uint32_t>(1, ASide / 2);
  Append(dds, Bytes(((next + 3) / 4) * ((next + 3) / 4) * 8, 0xFF));
  return dds;
}

TEST_F(TTextureFiles, DdsAndTgaDecodeThroughTheImageLibrary) {
  // An upper-case extension decodes as TGA, with the file's colours, opaque.
  TKorvaneTextureAsset* tga = FromFile(Write("small.TGA", SmallTga()));
  TBitmap* b = tga->Bitmap();
  ASSERT_EQ(2, b->Width());
  ASSERT_EQ(1, b->Height());
  EXPECT_EQ(0xFF302010u, Pixel(b, 0, 0));
  EXPECT_EQ(0xFF605040u, Pixel(b, 1, 0));
  // A 6 x 6 DXT1 gives the 8 x 8 bitmap of its largest level.
  TKorvaneTextureAsset* dds = FromFile(Write("blocks.dds", Dxt1WithMips(6)));
  b = dds->Bitmap();
  EXPECT_EQ(8, b->Width());
  EXPECT_EQ(8, b->Height());
  EXPECT_EQ(0xFF000000u, Pixel(b, 7, 7));
  tga->Free();
  dds->Free();
}

TEST_F(TTextureFiles, CachedStreamImportRoutesByExtension) {
  TBytesStream stream(SmallTga());
  TKorvaneTextureAsset* asset = TKorvaneTextureAsset::Create(nullptr);
  asset->ImportFromStream((Folder / "cached.tga").string(), &stream, {TAssetImportFlag::Cached});
  EXPECT_TRUE(asset->Cached());
  EXPECT_EQ(0xFF605040u, Pixel(asset->Bitmap(), 1, 0));
  asset->Free();
}

TEST_F(TTextureFiles, UnreadableFilesRaise) {
  // A pixel format the library does not know holds no image: refused, not an
  // empty texture. A truncated file raises the library's error.
  DDSHeader h;
  h.Width = 4;
  h.Height = 4;
  h.PFFlags = 0x4;
  h.FourCC = Cc("DXT2");
  const Bytes whole = Dxt1WithMips(8);
  const Bytes truncated(whole.begin(), whole.begin() + 150);  // header and a little
  struct TCase {
    const char* Name;
    Bytes Data;
  } cases[] = {{"unknown.dds", h.Build()}, {"short.dds", truncated}, {"short.tga", Bytes(10, 0)}};
  for (const TCase& c : cases) {
    TKorvaneTextureAsset* asset = FromFile(Write(c.Name, c.Data));
    EXPECT_THROW(asset->GetBitmap(), Exception) << c.Name;
    asset->Free();
  }
}

}  // namespace
