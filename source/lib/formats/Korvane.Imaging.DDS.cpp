/*
 * Loads and saves DDS textures, from a single image up to a mipmap chain, cube map or volume.
 * Loading reads the 128-byte header, maps its pixel-format block to an image format, plans the
 * byte size of the images against the input that is left, and then allocates and reads them.
 * Saving builds the header from the first image, writes that image, and brings the following ones
 * to its format and their level's size. Both directions walk the images through ForEachImage, so
 * the order on disk is defined in one place. The FLoaded fields describe the last file read, while
 * the FSave fields steer writing.
 */
#include "lib/formats/Korvane.Imaging.DDS.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "lib/formats/Korvane.Imaging.Utility.h"

namespace Korvane {

namespace {

constexpr Cardinal DDSMagic = 0x20534444;  // "DDS "
constexpr Cardinal DDSD_PITCH = 0x8, DDSD_LINEARSIZE = 0x80000, DDSD_DEPTH = 0x800000;
constexpr Cardinal DDPF_ALPHAPIXELS = 0x1, DDPF_FOURCC = 0x4, DDPF_RGB = 0x40, DDPF_LUMINANCE = 0x20000,
                   DDPF_BUMPLUMINANCE = 0x40000, DDPF_BUMPDUDV = 0x80000;
constexpr Cardinal DDSCAPS_TEXTURE = 0x1000;
constexpr Cardinal DDSCAPS2_CUBEMAP = 0x200, DDSCAPS2_VOLUME = 0x200000;
// ReadImages just counts how many of these bits are set, so the order of the entries has no effect
// there.
constexpr Cardinal CubeFaceBits[6] = {0x400, 0x1000, 0x4000, 0x800, 0x2000, 0x8000};

// The first letter lands in the lowest byte, so 'D','X','T','1' gives 0x31545844. The casts to
// Byte stop a negative char from spreading its sign into the higher bytes.
constexpr Cardinal FourCC(char a, char b, char c, char d) {
  return Cardinal(Byte(a)) | (Cardinal(Byte(b)) << 8) | (Cardinal(Byte(c)) << 16) | (Cardinal(Byte(d)) << 24);
}

// Read and written as one raw block, so the order and width of the fields are the file layout
// itself. Nothing may be inserted or reordered.
struct TDDSHeader {
  Cardinal Magic, Size, Flags, Height, Width, PitchOrLinearSize, Depth, MipMapCount;
  Cardinal Reserved[11];
  Cardinal PFSize, PFFlags, PFFourCC, PFBitCount, RMask, GMask, BMask, AMask;
  Cardinal Caps, Caps2, Caps3, Caps4, Reserved2;
};
// 32 fields of 4 bytes. The magic is part of the struct, which is why WriteImages stores 124 in
// Size and not 128.
static_assert(sizeof(TDDSHeader) == 128);

bool MasksEqual(const TDDSHeader& h, TImageFormat AFormat) {
  // The layout is dereferenced unchecked, so AFormat must be a known format that has a packed
  // layout.
  const TPackedPixelLayout& l = *FindImageFormatInfo(AFormat)->PackedLayout;
  return h.RMask == l.RMask && h.GMask == l.GMask && h.BMask == l.BMask && h.AMask == l.AMask;
}

// The format of the pixel-format block (ifUnknown when not recognised) and
// whether red and blue must be exchanged after reading.
TImageFormat ChooseFormat(const TDDSHeader& h, bool& ASwap) {
  // Set before the first return, because the caller passes an uninitialised variable.
  ASwap = false;
  const Cardinal f = h.PFFlags;
  const bool alpha = f & DDPF_ALPHAPIXELS;
  // The kinds are tested in order and the first flag found decides. A header with both the FourCC
  // and the RGB flag is judged by its FourCC alone.
  if (f & DDPF_FOURCC) {
    switch (h.PFFourCC) {
      case FourCC('D', 'X', 'T', '1'): return ifDXT1;
      case FourCC('D', 'X', 'T', '3'): return ifDXT3;
      case FourCC('D', 'X', 'T', '5'): return ifDXT5;
      case FourCC('A', 'T', 'I', '1'): return ifATI1N;
      case FourCC('A', 'T', 'I', '2'): return ifATI2N;
      // Here the field holds a plain number instead of four letters. WriteImages emits the same
      // numbers for the same formats, so both switches must change together.
      case 36: return ifA16B16G16R16;
      case 111: return ifR16F;
      case 113: return ifA16B16G16R16F;
      case 114: return ifR32F;
      case 116: return ifA32B32G32R32F;
      default: return ifUnknown;
    }
  }
  if (f & DDPF_RGB) {
    if (alpha) {
      if (h.PFBitCount == 16) {
        TImageFormat result = ifUnknown;
        // The bit count does not tell the 16-bit layouts apart, so the masks decide. If none
        // matches, the result stays ifUnknown and ReadImages returns false.
        if (MasksEqual(h, ifA4R4G4B4)) result = ifA4R4G4B4;
        if (MasksEqual(h, ifA1R5G5B5)) result = ifA1R5G5B5;
        return result;
      }
      if (h.PFBitCount == 32) {
        // A blue mask in the third byte means that red is stored in the lowest one, the reverse of
        // the in-memory order. The pixels are read as they are and exchanged afterwards.
        ASwap = h.BMask == 0xFF0000;
        return ifA8R8G8B8;
      }
      return ifUnknown;
    }
    switch (h.PFBitCount) {
      case 8:
        return MasksEqual(h, ifR3G3B2) ? ifR3G3B2 : ifUnknown;
      case 16: {
        TImageFormat result = ifUnknown;
        if (MasksEqual(h, ifX4R4G4B4)) result = ifX4R4G4B4;
        if (MasksEqual(h, ifX1R5G5B5)) result = ifX1R5G5B5;
        if (MasksEqual(h, ifR5G6B5)) result = ifR5G6B5;
        return result;
      }
      case 24:
        return ifR8G8B8;
      case 32:
        ASwap = h.BMask == 0xFF0000;
        return ifX8R8G8B8;
      default:
        return ifUnknown;
    }
  }
  if (f & DDPF_LUMINANCE) {
    if (!alpha) return h.PFBitCount == 8 ? ifGray8 : h.PFBitCount == 16 ? ifGray16 : ifUnknown;
    return h.PFBitCount == 16 ? ifA8Gray8 : ifUnknown;
  }
  if (f & DDPF_BUMPLUMINANCE) {
    if (h.PFBitCount == 32 && h.BMask == 0xFF0000) {
      ASwap = true;
      return ifX8R8G8B8;
    }
    return ifUnknown;
  }
  if (f & DDPF_BUMPDUDV) {
    // The two bytes of a pixel are carried over unchanged in a format of the same size. No values
    // are converted.
    if (h.PFBitCount == 16) return ifA8Gray8;
    if (h.PFBitCount == 32 && h.AMask == 0xFF000000) {
      ASwap = true;
      return ifA8R8G8B8;
    }
    if (h.PFBitCount == 64) return ifA16B16G16R16;
  }
  return ifUnknown;
}

struct TDims {
  Integer Width, Height;
};

// Halves both sides per level, rounding down but not below 1: 10 x 3 at level 2 goes 5 x 1, then 2
// x 1. The loop ends once both sides are 1, so a very large level costs no extra time.
TDims LevelDims(Integer AWidth, Integer AHeight, int64_t ALevel) {
  for (int64_t l = 0; l < ALevel && (AWidth > 1 || AHeight > 1); ++l) {
    AWidth = std::max(1, AWidth / 2);
    AHeight = std::max(1, AHeight / 2);
  }
  return {AWidth, AHeight};
}

// Calls AVisit(width, height) for the images of a file in their order, ACount
// of them or until AVisit returns false.
template <class F>
void ForEachImage(Integer AWidth, Integer AHeight, int64_t AMipMaps, int64_t ADepth, bool AVolume, bool ACube,
                  int64_t ACount, F AVisit) {
  // Counts the images over all loops below, so that ACount limits the total and not the images of
  // one level or face.
  int64_t done = 0;
  auto visit = [&](int64_t level) {
    const TDims d = LevelDims(AWidth, AHeight, level);
    ++done;
    return AVisit(d.Width, d.Height);
  };
  // Without mipmaps the images all have full size, whether they are faces, slices or a single
  // picture.
  if (AMipMaps <= 1) {
    while (done < ACount)
      if (!visit(0)) return;
  } else if (AVolume) {
    // A volume is stored level by level, with all slices of a level together. The depth halves
    // too: depth 4 with 3 levels gives 4 + 2 + 1 = 7 images.
    for (int64_t level = 0; done < ACount; ++level) {
      // Shifting a 64-bit value by 64 or more is undefined, so high levels are cut off to one
      // slice before the shift.
      const int64_t slices = level >= 63 ? 1 : std::max<int64_t>(1, ADepth >> level);
      for (int64_t s = 0; s < slices && done < ACount; ++s)
        if (!visit(level)) return;
    }
  } else if (ACube) {
    // A cube map is stored face by face, with the whole mipmap chain of one face before the next.
    // Two levels give face 0 level 0, face 0 level 1, face 1 level 0 and so on.
    while (done < ACount)
      for (int64_t level = 0; level < AMipMaps && done < ACount; ++level)
        if (!visit(level)) return;
  } else {
    for (int64_t level = 0; done < ACount; ++level)
      if (!visit(level)) return;
  }
}

[[noreturn]] void Truncated() { throw EImagingError("DDS file is truncated"); }

// A short read becomes an exception, so callers need not check for a partly filled buffer.
void ReadExactly(TImagingHandle AHandle, void* ABuffer, int64_t ACount) {
  if (IORead(AHandle, ABuffer, ACount) != ACount) Truncated();
}

void Skip(TImagingHandle AHandle, int64_t ACount) {
  if (ACount > 0) IOSeek(AHandle, ACount, smFromCurrent);
}

}  // namespace

TDDSFileFormat::TDDSFileFormat() {
  FName = "DirectDraw Surface";
  FCanLoad = true;
  FCanSave = true;
  FIsMultiImageFormat = true;
  AddMasks("*.dds");
  // The same set of formats that ChooseFormat can return. WriteImages must be able to describe
  // each entry in the header, so a new format needs a change in all three places.
  FSupportedFormats = {ifGray8,   ifA8Gray8,  ifGray16,   ifR3G3B2,       ifR5G6B5,       ifA1R5G5B5,
                       ifA4R4G4B4, ifX1R5G5B5, ifX4R4G4B4, ifR8G8B8,       ifA8R8G8B8,     ifX8R8G8B8,
                       ifA16B16G16R16, ifR32F, ifA32B32G32R32F, ifR16F, ifA16B16G16R16F, ifDXT1,
                       ifDXT3,    ifDXT5,     ifATI1N,    ifATI2N};
}

void TDDSFileFormat::RegisterOptions() {
  // The registry is given the addresses of the fields, so the setters are not involved.
  // CheckOptionsValidity is what brings the save values into range.
  RegisterOption(ImagingDDSLoadedCubeMap, &FLoadedCubeMap);
  RegisterOption(ImagingDDSLoadedVolume, &FLoadedVolume);
  RegisterOption(ImagingDDSLoadedMipMapCount, &FLoadedMipMapCount);
  RegisterOption(ImagingDDSLoadedDepth, &FLoadedDepth);
  RegisterOption(ImagingDDSSaveCubeMap, &FSaveCubeMap);
  RegisterOption(ImagingDDSSaveVolume, &FSaveVolume);
  RegisterOption(ImagingDDSSaveMipMapCount, &FSaveMipMapCount);
  RegisterOption(ImagingDDSSaveDepth, &FSaveDepth);
}

void TDDSFileFormat::CheckOptionsValidity() {
  // When both are set the cube map wins, since this line clears the volume flag before the next
  // one looks at it.
  if (FSaveCubeMap) FSaveVolume = 0;
  if (FSaveVolume) FSaveCubeMap = 0;
  // Depth and level count are used as factors when the images are counted, so neither may drop
  // below 1.
  if (FSaveDepth < 1) FSaveDepth = 1;
  if (FSaveMipMapCount < 1) FSaveMipMapCount = 1;
}

bool TDDSFileFormat::TestFormat(TImagingHandle AHandle) {
  if (!AHandle) return false;
  TDDSHeader h;
  const int64_t read = IORead(AHandle, &h, sizeof(h));
  // Goes back by the number of bytes really read, not by the header size, so a shorter input is
  // also left at its starting position.
  IOSeek(AHandle, -read, smFromCurrent);
  // The length is tested first, so the fields of a partly filled header are not looked at.
  return read == int64_t(sizeof(h)) && h.Magic == DDSMagic && (h.Caps & DDSCAPS_TEXTURE);
}

bool TDDSFileFormat::ReadImages(TImagingHandle AHandle, TDynImageDataArray& AImages, bool AOnlyFirstLevel) {
  // Reset before anything can fail, so a failed load does not leave the values of the previous
  // file behind.
  FLoadedMipMapCount = 1;
  FLoadedDepth = 1;
  FLoadedVolume = 0;
  FLoadedCubeMap = 0;
  TDDSHeader h;
  ReadExactly(AHandle, &h, sizeof(h));
  bool swap;
  const TImageFormat format = ChooseFormat(h, swap);
  // An unrecognised pixel format is reported by returning false, whereas damaged headers and short
  // data throw.
  if (format == ifUnknown) return false;
  const TImageFormatInfo* info = FindImageFormatInfo(format);

  // Compared while still unsigned. After the cast to Integer a value such as 0xFFFFFFFF would be
  // negative and slip past an upper limit.
  if (h.Width < 1 || h.Height < 1 || h.Width > Cardinal(MaxImageSide) || h.Height > Cardinal(MaxImageSide))
    throw EImagingError(Format("Invalid DDS dimensions %u x %u", {h.Width, h.Height}));
  const Integer width = Integer(h.Width), height = Integer(h.Height);

  int64_t count = 1;
  const int64_t mipMaps = h.MipMapCount;
  // Both the capability and the depth flag are required, as Depth is not meaningful otherwise. A
  // file marked as volume and cube map is treated as a volume.
  const bool volume = (h.Caps2 & DDSCAPS2_VOLUME) && (h.Flags & DDSD_DEPTH);
  const bool cube = !volume && (h.Caps2 & DDSCAPS2_CUBEMAP);
  if (volume && h.Depth < 1) throw EImagingError("Invalid DDS volume depth 0");
  if (mipMaps > 1) {
    // Each level halves the largest side down to 1.
    const uint64_t largest = std::max<uint64_t>({h.Width, h.Height, volume ? h.Depth : 1u});
    // The bit width is the number of halvings down to 1, counting the full size: 256 and 300 both
    // need 9 bits and have 9 levels. This bound also keeps the image count derived from the header
    // small.
    const auto levels = static_cast<int64_t>(std::bit_width(largest));
    if (mipMaps > levels)
      throw EImagingError(Format("Damaged DDS file: %d mipmap levels declared for %u x %u x %u (at most %d)",
                                 {mipMaps, h.Width, h.Height, volume ? h.Depth : 1u, levels}));
    FLoadedMipMapCount = Integer(mipMaps);
    count = mipMaps;
  }
  if (volume) {
    FLoadedVolume = 1;
    FLoadedDepth = Integer(std::min<int64_t>(h.Depth, INT32_MAX));
    // Replaces the level count instead of multiplying it, because the number of slices shrinks
    // from level to level.
    count = GetVolumeLevelCount(h.Depth, count);
  } else if (cube) {
    // A file may hold fewer than six faces, so the flagged ones are counted: 2 faces with 3 levels
    // make 6 images.
    Integer faces = 0;
    for (Cardinal bit : CubeFaceBits)
      if (h.Caps2 & bit) ++faces;
    FLoadedCubeMap = 1;
    FLoadedDepth = faces;
    count *= faces;
  }

  // Data size mode: block formats always take the linear size of each image.
  const bool pitchMode = !info->IsBlockCompressed && (h.Flags & DDSD_PITCH);
  // For block formats the field is not taken as a size when the header marks it as a pitch and not
  // as a linear size. The size is then computed from the dimensions.
  const bool headerSize = h.PitchOrLinearSize != 0 && (!info->IsBlockCompressed || (h.Flags & DDSD_LINEARSIZE) ||
                                                       !(h.Flags & DDSD_PITCH));

  // Every image's bytes must be in the input before anything is allocated.
  struct TPlan {
    Integer Width, Height;
    int64_t Bytes, Pitch;
  };
  std::vector<TPlan> plans;
  // Taken after the header has been read, so it covers pixel data alone and can be compared with
  // the planned total.
  const int64_t available = IOBytesLeft(AHandle);
  int64_t total = 0;
  // The header's pitch or linear size of the first image may exceed what
  // its size and format take (the rest is skipped), never fall short.
  ForEachImage(width, height, mipMaps, h.Depth, volume, cube, count, [&](Integer w, Integer hgt) {
    TPlan p{w, hgt, 0, 0};
    // The header's value describes the first image alone. Later images get a computed size.
    const bool first = plans.empty();
    if (pitchMode) {
      const int64_t rowBytes = int64_t(w) * info->BytesPerPixel;
      // Computed rows are padded to a multiple of 4 bytes: 5 pixels of 3 bytes take 15 bytes and
      // occupy 16.
      p.Pitch = first && headerSize ? int64_t(h.PitchOrLinearSize) : (rowBytes + 3) / 4 * 4;
      if (p.Pitch < rowBytes)
        throw EImagingError(Format("Damaged DDS file: pitch %d is less than a row of %d x %d bytes",
                                   {p.Pitch, w, info->BytesPerPixel}));
      p.Bytes = p.Pitch * hgt;
    } else {
      const int64_t needed = GetPixelsSize64(format, w, hgt);
      p.Bytes = first && headerSize ? int64_t(h.PitchOrLinearSize) : needed;
      if (p.Bytes < needed)
        throw EImagingError(Format("Damaged DDS file: linear size %d is less than the %d bytes of a %d x %d image",
                                   {p.Bytes, needed, w, hgt}));
    }
    total += p.Bytes;
    // Checked after each image and not at the end, so a huge declared count stops as soon as the
    // input is exceeded and the plan list stays short.
    if (total > available) Truncated();
    plans.push_back(p);
    // A caller that takes only the first image reads nothing more.
    return !AOnlyFirstLevel;
  });

  AImages.resize(plans.size());
  for (size_t i = 0; i < plans.size(); ++i) {
    const TPlan& p = plans[i];
    TImageData& image = AImages[i];
    NewImage(p.Width, p.Height, format, image);
    Byte* bits = static_cast<Byte*>(image.Bits);
    // Without row padding the image can be read in one piece. The row loop below is needed when
    // the file's rows are longer than those in memory.
    if (!pitchMode || p.Bytes == image.Size) {
      // A size that disagrees with the image is clipped to it.
      const int64_t take = std::min<int64_t>(p.Bytes, image.Size);
      ReadExactly(AHandle, bits, take);
      // Moves past the surplus bytes, since the next image starts after the declared size and not
      // after the part that was used.
      Skip(AHandle, p.Bytes - take);
    } else {
      const int64_t rowBytes = int64_t(image.Width) * info->BytesPerPixel;
      // Takes a full row with its padding, so the input advances by the pitch while just the pixel
      // bytes are copied to the tightly packed image.
      std::vector<Byte> row(static_cast<size_t>(p.Pitch));
      for (Integer y = 0; y < image.Height; ++y) {
        ReadExactly(AHandle, row.data(), p.Pitch);
        std::memcpy(bits + y * rowBytes, row.data(), size_t(std::min(p.Pitch, rowBytes)));
      }
    }
    if (swap) SwapChannels(image, 2, 0);
  }
  return true;
}

void TDDSFileFormat::ConvertForSaving(TImageData& AImage, const TImageFormatInfo& AInfo) {
  // The order of the tests matters: indexed and block formats are sorted out first, and floating
  // point comes before gray, so a floating-point gray image keeps its range instead of becoming an
  // integer one. Each target is in FSupportedFormats.
  TImageFormat target;
  if (AInfo.IsIndexed || AInfo.IsBlockCompressed)
    target = ifA8R8G8B8;
  else if (AInfo.IsFloatingPoint)
    target = AInfo.Format == ifA16R16G16B16F ? ifA16B16G16R16F : ifA32B32G32R32F;
  else if (AInfo.HasGrayChannel)
    target = AInfo.HasAlphaChannel ? ifA8Gray8 : AInfo.BytesPerPixel == 1 ? ifGray8 : ifGray16;
  else if (AInfo.BytesPerPixel > 4)
    target = ifA16B16G16R16;
  else
    target = AInfo.HasAlphaChannel ? ifA8R8G8B8 : ifX8R8G8B8;
  ConvertImage(AImage, target);
}

bool TDDSFileFormat::WriteImages(TImagingHandle AHandle, const TDynImageDataArray& AImages, Integer) {
  // Both indices are inclusive.
  const Integer count = FLastIdx - FFirstIdx + 1;
  bool cube = FSaveCubeMap, volume = FSaveVolume;
  Integer levels = FSaveMipMapCount;
  // FSaveDepth is the face count here and the slice count for a volume. With too few images the
  // file is written as a plain texture: 6 faces with 3 levels need 18 images, so 12 are not
  // enough.
  if (cube && count < int64_t(levels) * FSaveDepth) cube = false;
  if (volume && count < GetVolumeLevelCount(FSaveDepth, levels)) volume = false;
  const TImageData& first = AImages[size_t(FFirstIdx)];
  // For a plain texture the level count follows from the images in range, limited to a full chain
  // for the first image's size. FSaveMipMapCount is not used.
  if (!cube && !volume) levels = std::min(count, GetNumMipMapLevels(first.Width, first.Height));

  TImageData compatible;
  bool mustBeFreed = false;
  // The result may be a separate image, and mustBeFreed tells whether it has to be released here.
  // That is why each way out below checks it.
  if (!MakeCompatible(first, compatible, mustBeFreed)) {
    if (mustBeFreed) FreeImage(compatible);
    return false;
  }
  try {
    const TImageFormatInfo* info = FindImageFormatInfo(compatible.Format);
    TDDSHeader h{};
    h.Magic = DDSMagic;
    h.Size = 124;
    // Contains DDSD_LINEARSIZE but not DDSD_PITCH, so PitchOrLinearSize is the byte size of the
    // whole first image and ReadImages does not enter its pitch mode.
    h.Flags = 0x81007;
    h.Width = Cardinal(compatible.Width);
    h.Height = Cardinal(compatible.Height);
    h.Caps = DDSCAPS_TEXTURE;
    h.PFSize = 32;
    h.PitchOrLinearSize = Cardinal(compatible.Size);
    if (levels > 1) {
      h.MipMapCount = Cardinal(levels);
      h.Flags = 0xA1007;
      // Replaces the earlier value but still contains DDSCAPS_TEXTURE, without which TestFormat
      // would reject the file.
      h.Caps = 0x401008;
    }
    int64_t toWrite = levels;
    if (cube) {
      h.Caps |= 0x8;
      h.Caps2 |= DDSCAPS2_CUBEMAP;
      // Shifting 0x400 by 0 to 5 yields the six CubeFaceBits values. Three faces give 0x400, 0x800
      // and 0x1000, which the reader counts as three again.
      for (Integer f = 0; f < FSaveDepth && f < 6; ++f) h.Caps2 |= 0x400u << f;
      toWrite = int64_t(FSaveDepth) * FSaveMipMapCount;
    } else if (volume) {
      h.Flags |= DDSD_DEPTH;
      h.Caps |= 0x8;
      h.Caps2 |= DDSCAPS2_VOLUME;
      h.Depth = Cardinal(FSaveDepth);
      toWrite = GetVolumeLevelCount(FSaveDepth, FSaveMipMapCount);
    }
    const TImageFormat fmt = compatible.Format;
    // Colour masks are 32 bits wide and cannot describe these formats, so they are identified by a
    // code instead.
    if (info->IsBlockCompressed || info->IsFloatingPoint || info->BytesPerPixel > 4) {
      h.PFFlags = DDPF_FOURCC;
      switch (fmt) {
        case ifA16B16G16R16: h.PFFourCC = 36; break;
        case ifR32F: h.PFFourCC = 114; break;
        case ifA32B32G32R32F: h.PFFourCC = 116; break;
        case ifR16F: h.PFFourCC = 111; break;
        case ifA16B16G16R16F: h.PFFourCC = 113; break;
        case ifDXT1: h.PFFourCC = FourCC('D', 'X', 'T', '1'); break;
        case ifDXT3: h.PFFourCC = FourCC('D', 'X', 'T', '3'); break;
        case ifDXT5: h.PFFourCC = FourCC('D', 'X', 'T', '5'); break;
        case ifATI1N: h.PFFourCC = FourCC('A', 'T', 'I', '1'); break;
        case ifATI2N: h.PFFourCC = FourCC('A', 'T', 'I', '2'); break;
        default: break;
      }
    } else if (info->HasGrayChannel) {
      h.PFFlags = DDPF_LUMINANCE;
      h.PFBitCount = Cardinal(info->BytesPerPixel * 8);
      h.RMask = fmt == ifGray16 ? 0xFFFF : 0xFF;
      if (fmt == ifA8Gray8) {
        h.PFFlags |= DDPF_ALPHAPIXELS;
        h.AMask = 0xFF00;
      }
    } else {
      h.PFFlags = info->HasAlphaChannel ? DDPF_RGB | DDPF_ALPHAPIXELS : DDPF_RGB;
      h.PFBitCount = Cardinal(info->BytesPerPixel * 8);
      if (info->IsPacked) {
        // MasksEqual compares all four masks on reading, so the layout must be written exactly as
        // it is.
        h.RMask = info->PackedLayout->RMask;
        h.GMask = info->PackedLayout->GMask;
        h.BMask = info->PackedLayout->BMask;
        h.AMask = info->PackedLayout->AMask;
      } else {
        // Red in the third byte and blue in the first is the in-memory order, so ChooseFormat asks
        // for no exchange when the file is read back.
        h.RMask = 0xFF0000;
        h.GMask = 0xFF00;
        h.BMask = 0xFF;
        if (info->HasAlphaChannel) h.AMask = 0xFF000000;
      }
    }
    IOWrite(AHandle, &h, sizeof(h));
    IOWrite(AHandle, compatible.Bits, compatible.Size);
    int64_t index = 0;
    ForEachImage(compatible.Width, compatible.Height, levels, FSaveDepth, volume, cube, toWrite,
                 [&](Integer w, Integer hgt) {
                   // The first image has already been written from the compatible version, so its
                   // visit just advances the index. The second visit leaves index at 2 and
                   // therefore picks FFirstIdx + 1.
                   if (index++ == 0) return true;
                   const size_t i = size_t(FFirstIdx + index - 1);
                   if (i > size_t(FLastIdx)) return false;
                   const TImageData& image = AImages[i];
                   Integer ew = w, eh = hgt;
                   // Adjusts the expected size to what the format permits, so an image already
                   // stored at that adjusted size can be written without conversion.
                   info->CheckDimensions(fmt, ew, eh);
                   if (image.Width == ew && image.Height == eh && image.Format == fmt) {
                     IOWrite(AHandle, image.Bits, image.Size);
                   } else {
                     TImageData copy;
                     // The caller's images are const and must stay as they are, so conversion and
                     // resizing work on a copy. It is freed on the exception path too.
                     CloneImage(image, copy);
                     try {
                       ConvertImage(copy, fmt);
                       if (copy.Width != w || copy.Height != hgt) ResizeImage(copy, w, hgt, rfBilinear);
                       IOWrite(AHandle, copy.Bits, copy.Size);
                     } catch (...) {
                       FreeImage(copy);
                       throw;
                     }
                     FreeImage(copy);
                   }
                   return true;
                 });
  } catch (...) {
    if (mustBeFreed) FreeImage(compatible);
    throw;
  }
  if (mustBeFreed) FreeImage(compatible);
  return true;
}

namespace {
// The initialiser exists for its side effect: it registers the format during static
// initialisation, and the comma operator supplies the value true.
const bool DDSRegistered = (RegisterImageFileFormat<TDDSFileFormat>(), true);
}

}  // namespace Korvane
