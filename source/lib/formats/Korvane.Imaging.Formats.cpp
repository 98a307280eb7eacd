// The format table, pixel access and the conversions between format classes.
#include "lib/formats/Korvane.Imaging.Formats.h"

#include <array>
#include <cmath>
#include <cstring>

#include "lib/formats/Korvane.Imaging.h"
#include "platform/rtl/Exceptions.h"

namespace Korvane {

namespace {

// ---------------------------------------------------------------------------
// Arithmetic shared by the conversions.

inline Word LoadWord(const Byte* p) {
  // Copies bytes because pixel data need not be aligned for a 16-bit read; the other load and
  // store helpers do the same.
  Word w;
  std::memcpy(&w, p, 2);
  return w;
}
inline void StoreWord(Byte* p, Word w) { std::memcpy(p, &w, 2); }
inline Single LoadSingle(const Byte* p) {
  Single f;
  std::memcpy(&f, p, 4);
  return f;
}
inline void StoreSingle(Byte* p, Single f) { std::memcpy(p, &f, 4); }

// Round half to even; NaN and values beyond the 32-bit range give the
// smallest integer, as the processor's conversion does.
inline Integer RoundI(Single AValue) {
  // The test is written as a negation so that NaN, for which every comparison is false, also takes
  // this exit. It must precede the cast, which is undefined for values an Integer cannot hold.
  if (!(AValue > -2147483648.0f && AValue < 2147483648.0f)) return INT32_MIN;
  return static_cast<Integer>(std::nearbyint(AValue));
}
// Takes a wide signed value, so the INT32_MIN that RoundI returns for NaN ends up as 0.
inline Byte Clamp8(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : Byte(v); }
inline Word Clamp16(int64_t v) { return v < 0 ? 0 : v > 65535 ? 65535 : Word(v); }
// 65535 / 255 is exactly 257, so 128 becomes 32896. N16To8 truncates, yet brings each such value
// back unchanged: 32896 gives 128.
inline Word W8To16(Cardinal v) { return Word(v * 65535 / 255); }
inline Byte N16To8(Cardinal v) { return Byte(v * 255 / 65535); }
// The weights add up to one, so the result has the scale of the input, whether 0 to 1, 0 to 255 or
// 0 to 65535.
inline Single GrayLevel(Single R, Single G, Single B) { return 0.299f * R + 0.587f * G + 0.114f * B; }
constexpr Single OneBy255 = 1.0f / 255.0f;
constexpr Single OneBy65535 = 1.0f / 65535.0f;

enum class TFormatClass { Indexed, Gray, Float, Channel };

// Chooses the intermediate form a pixel passes through. The order of the tests matters for block
// formats: they carry no class of their own and come out as Gray or Channel by their flags, so
// they must be decoded before the class routines are used.
inline TFormatClass ClassOf(const TImageFormatInfo* AInfo) {
  if (AInfo->IsIndexed) return TFormatClass::Indexed;
  if (AInfo->HasGrayChannel) return TFormatClass::Gray;
  if (AInfo->IsFloatingPoint) return TFormatClass::Float;
  return TFormatClass::Channel;
}

// A gray level is kept in the A word of a 64-bit colour, the most significant one for wider grays.
// Actual alpha travels separately, so A here is never opacity.
inline Word GrayLevelOf(const TColor64Rec& AGray) { return AGray.A; }
inline TColor64Rec GrayOfLevel(Word ALevel) {
  TColor64Rec g{};
  g.A = ALevel;
  return g;
}

const TColor32Rec& PaletteEntry(const TColor32Rec* APalette, Cardinal AIndex, const TImageFormatInfo* AInfo) {
  Assert(APalette != nullptr, "Palette required");
  // An index beyond the palette reads its last entry rather than memory past it.
  const Cardinal entries = AInfo->PaletteEntries > 0 ? Cardinal(AInfo->PaletteEntries) : 1;
  return APalette[AIndex < entries ? AIndex : entries - 1];
}

// ---------------------------------------------------------------------------
// Pixel-access functions of the table.

TColor32Rec GetPixel32Generic(const Byte* ABits, const TImageFormatInfo* AInfo, const TColor32Rec* APalette);
void SetPixel32Generic(Byte* ABits, const TImageFormatInfo* AInfo, const TColor32Rec* APalette,
                       const TColor32Rec& AColor);
TColorFPRec GetPixelFPGeneric(const Byte* ABits, const TImageFormatInfo* AInfo, const TColor32Rec* APalette);
void SetPixelFPGeneric(Byte* ABits, const TImageFormatInfo* AInfo, const TColor32Rec* APalette,
                       const TColorFPRec& AColor);

// Relies on the record having the same byte layout as the pixel, blue first and alpha last, as the
// float version below spells out.
TColor32Rec GetPixel32ARGB(const Byte* ABits, const TImageFormatInfo*, const TColor32Rec*) {
  TColor32Rec c;
  std::memcpy(&c, ABits, 4);
  return c;
}
void SetPixel32ARGB(Byte* ABits, const TImageFormatInfo*, const TColor32Rec*, const TColor32Rec& AColor) {
  std::memcpy(ABits, &AColor, 4);
}
TColorFPRec GetPixelFPARGB(const Byte* ABits, const TImageFormatInfo*, const TColor32Rec*) {
  TColorFPRec c;
  c.B = ABits[0] * OneBy255;
  c.G = ABits[1] * OneBy255;
  c.R = ABits[2] * OneBy255;
  c.A = ABits[3] * OneBy255;
  return c;
}
void SetPixelFPARGB(Byte* ABits, const TImageFormatInfo*, const TColor32Rec*, const TColorFPRec& AColor) {
  // Works by index because Channels runs in the same order as the bytes: B, G, R, A.
  for (int i = 0; i < 4; ++i) ABits[i] = Clamp8(RoundI(AColor.Channels[i] * 255));
}

// Serves the formats with one byte per channel other than A8R8G8B8: plain gray, gray with alpha,
// and three colour bytes. For X8R8G8B8 the fourth byte is not read and alpha is reported as 255.
TColor32Rec GetPixel32Channel8Bit(const Byte* ABits, const TImageFormatInfo* AInfo, const TColor32Rec*) {
  TColor32Rec c;
  if (AInfo->HasGrayChannel) {
    c.B = c.G = c.R = ABits[0];
    c.A = AInfo->HasAlphaChannel ? ABits[1] : 255;
  } else {
    c.B = ABits[0];
    c.G = ABits[1];
    c.R = ABits[2];
    c.A = 255;
  }
  return c;
}
// Alpha is dropped where the format has none, and the fourth byte of X8R8G8B8 is left as it was.
void SetPixel32Channel8Bit(Byte* ABits, const TImageFormatInfo* AInfo, const TColor32Rec*,
                           const TColor32Rec& AColor) {
  if (AInfo->HasGrayChannel) {
    if (AInfo->HasAlphaChannel) ABits[1] = AColor.A;
    ABits[0] = Clamp8(RoundI(GrayLevel(AColor.R, AColor.G, AColor.B)));
  } else {
    ABits[0] = AColor.B;
    ABits[1] = AColor.G;
    ABits[2] = AColor.R;
  }
}
TColorFPRec GetPixelFPChannel8Bit(const Byte* ABits, const TImageFormatInfo* AInfo, const TColor32Rec*) {
  TColorFPRec c;
  if (AInfo->HasGrayChannel) {
    c.B = c.G = c.R = ABits[0] * OneBy255;
    c.A = AInfo->HasAlphaChannel ? ABits[1] * OneBy255 : 1.0f;
  } else {
    c.B = ABits[0] * OneBy255;
    c.G = ABits[1] * OneBy255;
    c.R = ABits[2] * OneBy255;
    c.A = 1.0f;
  }
  return c;
}
void SetPixelFPChannel8Bit(Byte* ABits, const TImageFormatInfo* AInfo, const TColor32Rec*,
                           const TColorFPRec& AColor) {
  if (AInfo->HasGrayChannel) {
    if (AInfo->HasAlphaChannel) ABits[1] = Clamp8(RoundI(AColor.A * 255));
    // The level is computed from the unrounded floats and rounded once, so the channels add no
    // rounding error of their own.
    ABits[0] = Clamp8(RoundI(GrayLevel(AColor.R, AColor.G, AColor.B) * 255));
  } else {
    ABits[0] = Clamp8(RoundI(AColor.B * 255));
    ABits[1] = Clamp8(RoundI(AColor.G * 255));
    ABits[2] = Clamp8(RoundI(AColor.R * 255));
  }
}

TColorFPRec GetPixelFPFloat32(const Byte* ABits, const TImageFormatInfo* AInfo, const TColor32Rec*) {
  TColorFPRec c;
  if (AInfo->Format == ifR32F) {
    // A single-channel float is exposed as red, with green and blue zero and alpha opaque. Only
    // red is written back by SetPixelFPFloat32.
    c.R = LoadSingle(ABits);
    c.G = c.B = 0;
    c.A = 1.0f;
  } else {
    std::memcpy(&c, ABits, 16);
    if (AInfo->IsRBSwapped) std::swap(c.R, c.B);
  }
  return c;
}
void SetPixelFPFloat32(Byte* ABits, const TImageFormatInfo* AInfo, const TColor32Rec*, const TColorFPRec& AColor) {
  if (AInfo->Format == ifR32F) {
    StoreSingle(ABits, AColor.R);
  } else {
    // Swaps in a copy, since the caller's colour is a const reference and must stay in R, G, B
    // order.
    TColorFPRec c = AColor;
    if (AInfo->IsRBSwapped) std::swap(c.R, c.B);
    std::memcpy(ABits, &c, 16);
  }
}

// Handles the two commonest layouts directly; everything else is read by its class routine into a
// float, 16-bit or index form and then narrowed to 8 bits. An indexed format needs APalette and
// asserts when it is null.
TColor32Rec GetPixel32Generic(const Byte* ABits, const TImageFormatInfo* AInfo, const TColor32Rec* APalette) {
  if (AInfo->Format == ifA8R8G8B8) return GetPixel32ARGB(ABits, AInfo, APalette);
  if (AInfo->Format == ifR8G8B8) return GetPixel32Channel8Bit(ABits, AInfo, APalette);
  TColor32Rec c;
  switch (ClassOf(AInfo)) {
    case TFormatClass::Float: {
      TColorFPRec f;
      FloatGetSrcPixel(ABits, AInfo, f);
      // Values below 0 become 0 and values moderately above 1 become 255; a 32-bit colour cannot
      // carry the wider range of the float formats.
      for (int i = 0; i < 4; ++i) c.Channels[i] = Clamp8(RoundI(f.Channels[i] * 255));
      break;
    }
    case TFormatClass::Gray: {
      TColor64Rec g;
      Word alpha;
      GrayGetSrcPixel(ABits, AInfo, g, alpha);
      c.A = N16To8(alpha);
      // Only the top 16 bits of a gray level are used, so the lower words of Gray32 and Gray64 do
      // not affect the result.
      c.R = c.G = c.B = N16To8(GrayLevelOf(g));
      break;
    }
    case TFormatClass::Indexed: {
      Cardinal index;
      IndexGetSrcPixel(ABits, AInfo, index);
      c = PaletteEntry(APalette, index, AInfo);
      break;
    }
    case TFormatClass::Channel: {
      TColor64Rec w;
      ChannelGetSrcPixel(ABits, AInfo, w);
      for (int i = 0; i < 4; ++i) c.Channels[i] = N16To8(w.Channels[i]);
      break;
    }
  }
  return c;
}

void SetPixel32Generic(Byte* ABits, const TImageFormatInfo* AInfo, const TColor32Rec* APalette,
                       const TColor32Rec& AColor) {
  if (AInfo->Format == ifA8R8G8B8) return SetPixel32ARGB(ABits, AInfo, APalette, AColor);
  if (AInfo->Format == ifR8G8B8) return SetPixel32Channel8Bit(ABits, AInfo, APalette, AColor);
  switch (ClassOf(AInfo)) {
    case TFormatClass::Float: {
      TColorFPRec f;
      for (int i = 0; i < 4; ++i) f.Channels[i] = AColor.Channels[i] * OneBy255;
      FloatSetDstPixel(ABits, AInfo, f);
      break;
    }
    case TFormatClass::Gray: {
      // The level is rounded at 8 bits first and then spread over 16, so 128 is stored as 32896 in
      // a 16-bit gray.
      const int64_t level = int64_t(RoundI(GrayLevel(AColor.R, AColor.G, AColor.B))) * 65535 / 255;
      GraySetDstPixel(ABits, AInfo, GrayOfLevel(Clamp16(level)), W8To16(AColor.A));
      break;
    }
    case TFormatClass::Indexed: {
      // The palette is read, never extended: the pixel receives the index FindColor picks among
      // the existing entries.
      Assert(APalette != nullptr, "Palette required");
      IndexSetDstPixel(ABits, AInfo, Cardinal(FindColor(APalette, AInfo->PaletteEntries, AColor)));
      break;
    }
    case TFormatClass::Channel: {
      TColor64Rec w;
      for (int i = 0; i < 4; ++i) w.Channels[i] = W8To16(AColor.Channels[i]);
      ChannelSetDstPixel(ABits, AInfo, w);
      break;
    }
  }
}

// Reads through the class routines and scales to 0 to 1, where 65535 or a palette byte of 255
// stands for 1. Float formats are returned as stored, without clamping.
TColorFPRec GetPixelFPGeneric(const Byte* ABits, const TImageFormatInfo* AInfo, const TColor32Rec* APalette) {
  TColorFPRec c;
  switch (ClassOf(AInfo)) {
    case TFormatClass::Float:
      FloatGetSrcPixel(ABits, AInfo, c);
      break;
    case TFormatClass::Gray: {
      TColor64Rec g;
      Word alpha;
      GrayGetSrcPixel(ABits, AInfo, g, alpha);
      c.R = c.G = c.B = GrayLevelOf(g) * OneBy65535;
      c.A = alpha * OneBy65535;
      break;
    }
    case TFormatClass::Indexed: {
      Cardinal index;
      IndexGetSrcPixel(ABits, AInfo, index);
      const TColor32Rec& e = PaletteEntry(APalette, index, AInfo);
      for (int i = 0; i < 4; ++i) c.Channels[i] = e.Channels[i] * OneBy255;
      break;
    }
    case TFormatClass::Channel: {
      TColor64Rec w;
      ChannelGetSrcPixel(ABits, AInfo, w);
      for (int i = 0; i < 4; ++i) c.Channels[i] = w.Channels[i] * OneBy65535;
      break;
    }
  }
  return c;
}

// The counterpart of GetPixelFPGeneric. Integer formats clamp after scaling, float formats store
// the value as given, and indexed ones need a palette to search.
void SetPixelFPGeneric(Byte* ABits, const TImageFormatInfo* AInfo, const TColor32Rec* APalette,
                       const TColorFPRec& AColor) {
  switch (ClassOf(AInfo)) {
    case TFormatClass::Float:
      FloatSetDstPixel(ABits, AInfo, AColor);
      break;
    case TFormatClass::Gray:
      // Produces a 16-bit level; GrayOfLevel leaves the other words zero, so wider grays get zeros
      // in their low words.
      GraySetDstPixel(ABits, AInfo, GrayOfLevel(Clamp16(RoundI(GrayLevel(AColor.R, AColor.G, AColor.B) * 65535))),
                      Clamp16(RoundI(AColor.A * 65535)));
      break;
    case TFormatClass::Indexed: {
      Assert(APalette != nullptr, "Palette required");
      TColor32Rec c;
      // Palette entries have 8 bits per channel, so the colour is brought to that precision before
      // it is looked up.
      for (int i = 0; i < 4; ++i) c.Channels[i] = Clamp8(RoundI(AColor.Channels[i] * 255));
      IndexSetDstPixel(ABits, AInfo, Cardinal(FindColor(APalette, AInfo->PaletteEntries, c)));
      break;
    }
    case TFormatClass::Channel: {
      TColor64Rec w;
      for (int i = 0; i < 4; ++i) w.Channels[i] = Clamp16(RoundI(AColor.Channels[i] * 65535));
      ChannelSetDstPixel(ABits, AInfo, w);
      break;
    }
  }
}

// ---------------------------------------------------------------------------
// The table.

Integer RoundUp4(Integer v) { return (v + 3) & ~3; }

// Declared ahead because of a cycle: the table rows point to GetStdPixelsSize, which calls this
// function, which in turn needs the lookup built from those rows.
int64_t PixelsSize64(TImageFormat AFormat, Integer AWidth, Integer AHeight);

// Narrows the size to an Integer. A result of -1 means too large for 32 bits, while 0 means an
// unknown format or a dimension below 1; callers must tell the two apart.
Integer GetStdPixelsSize(TImageFormat AFormat, Integer AWidth, Integer AHeight) {
  const int64_t size = PixelsSize64(AFormat, AWidth, AHeight);
  return size > INT32_MAX ? -1 : Integer(size);
}

// Formats stored pixel by pixel accept any dimensions, so nothing is changed; the function lets
// each table row have a valid pointer.
void CheckStdDimensions(TImageFormat, Integer&, Integer&) {}
void CheckBlockDimensions(TImageFormat, Integer& AWidth, Integer& AHeight) {
  // Rounds up in place to whole 4x4 blocks, so 5 becomes 8. Zero, negative values and those above
  // INT32_MAX - 3 are left alone, the last because adding 3 would overflow.
  if (AWidth > 0 && AWidth <= INT32_MAX - 3) AWidth = RoundUp4(AWidth);
  if (AHeight > 0 && AHeight <= INT32_MAX - 3) AHeight = RoundUp4(AHeight);
}

// Derives shifts, masks and maxima from the bit counts, with blue lowest, then green, red and
// alpha. For 5, 6 and 5 bits green starts at bit 5 and red at bit 11, giving a red mask of 0xF800.
constexpr TPackedPixelLayout MakeLayout(Byte A, Byte R, Byte G, Byte B) {
  TPackedPixelLayout l;
  l.ABits = A;
  l.RBits = R;
  l.GBits = G;
  l.BBits = B;
  l.BShift = 0;
  l.GShift = B;
  l.RShift = Byte(G + B);
  l.AShift = Byte(R + G + B);
  l.AMask = ((1u << A) - 1) << l.AShift;
  l.RMask = ((1u << R) - 1) << l.RShift;
  l.GMask = ((1u << G) - 1) << l.GShift;
  l.BMask = ((1u << B) - 1) << l.BShift;
  // A channel without bits gets a maximum of 1 instead of 0, because ChannelGetSrcPixel divides by
  // it; its mask is zero, so the quotient is zero too.
  l.AMax = A ? Byte((1u << A) - 1) : 1;
  l.RMax = R ? Byte((1u << R) - 1) : 1;
  l.GMax = G ? Byte((1u << G) - 1) : 1;
  l.BMax = B ? Byte((1u << B) - 1) : 1;
  return l;
}

constexpr TPackedPixelLayout LayoutR3G3B2 = MakeLayout(0, 3, 3, 2);
constexpr TPackedPixelLayout LayoutX5R1G1B1 = MakeLayout(0, 1, 1, 1);
constexpr TPackedPixelLayout LayoutR5G6B5 = MakeLayout(0, 5, 6, 5);
constexpr TPackedPixelLayout LayoutA1R5G5B5 = MakeLayout(1, 5, 5, 5);
constexpr TPackedPixelLayout LayoutA4R4G4B4 = MakeLayout(4, 4, 4, 4);
constexpr TPackedPixelLayout LayoutX1R5G5B5 = MakeLayout(0, 5, 5, 5);
constexpr TPackedPixelLayout LayoutX4R4G4B4 = MakeLayout(0, 4, 4, 4);

// Selects the set of pixel functions a row receives in MakeRow. famNone is for block formats,
// whose pixels cannot be addressed one at a time.
enum TFamily { famGeneric, fam8Bit, famARGB, famFloat32, famNone };

// The table fills this by position, so the order of the fields must match the columns there.
// Exchanging two of the adjacent bool fields would still compile.
struct TRowSpec {
  TImageFormat Format;
  const char* Name;
  Integer Bytes, Channels, Palette;
  bool Gray, Alpha, Float, Swapped, Indexed, Block;
  const TPackedPixelLayout* Layout;
  TImageFormat Partner, Decoded;
  TFamily Family;
};

// Turns a compact row into the full record at compile time. IsPacked is not given in the table but
// follows from the presence of a layout, so the two cannot disagree.
constexpr TImageFormatInfo MakeRow(const TRowSpec& s) {
  TImageFormatInfo r;
  r.Format = s.Format;
  // Stops at the end of the name or after 15 characters; a longer name would be cut short.
  for (int i = 0; i < 15 && s.Name[i]; ++i) r.Name[i] = s.Name[i];
  r.BytesPerPixel = s.Bytes;
  r.ChannelCount = s.Channels;
  r.PaletteEntries = s.Palette;
  r.HasGrayChannel = s.Gray;
  r.HasAlphaChannel = s.Alpha;
  r.IsFloatingPoint = s.Float;
  r.IsPacked = s.Layout != nullptr;
  r.IsRBSwapped = s.Swapped;
  r.RBSwapFormat = s.Partner;
  r.IsIndexed = s.Indexed;
  r.IsBlockCompressed = s.Block;
  r.PackedLayout = s.Layout;
  r.GetPixelsSize = GetStdPixelsSize;
  r.CheckDimensions = s.Block ? CheckBlockDimensions : CheckStdDimensions;
  switch (s.Family) {
    case famGeneric:
      r.GetPixel32 = GetPixel32Generic;
      r.SetPixel32 = SetPixel32Generic;
      r.GetPixelFP = GetPixelFPGeneric;
      r.SetPixelFP = SetPixelFPGeneric;
      break;
    case fam8Bit:
      r.GetPixel32 = GetPixel32Channel8Bit;
      r.SetPixel32 = SetPixel32Channel8Bit;
      r.GetPixelFP = GetPixelFPChannel8Bit;
      r.SetPixelFP = SetPixelFPChannel8Bit;
      break;
    case famARGB:
      r.GetPixel32 = GetPixel32ARGB;
      r.SetPixel32 = SetPixel32ARGB;
      r.GetPixelFP = GetPixelFPARGB;
      r.SetPixelFP = SetPixelFPARGB;
      break;
    case famFloat32:
      // The 32-bit colour access goes through the generic functions; just the float access has a
      // direct version, as it needs no conversion.
      r.GetPixel32 = GetPixel32Generic;
      r.SetPixel32 = SetPixel32Generic;
      r.GetPixelFP = GetPixelFPFloat32;
      r.SetPixelFP = SetPixelFPFloat32;
      break;
    case famNone:
      break;
  }
  r.DecodedFormat = s.Decoded;
  return r;
}

// clang-format off
constexpr TImageFormatInfo FormatTable[] = {
  //        id                name             B  Ch Pal  gray   alpha  float  swap   index  block  layout           partner            decoded   family
  MakeRow({ifIndex8,         "Index8",         1, 1, 256, false, true,  false, false, true,  false, nullptr,         0,                 0,        famGeneric}),
  MakeRow({ifGray8,          "Gray8",          1, 1, 0,   true,  false, false, false, false, false, nullptr,         0,                 0,        fam8Bit}),
  MakeRow({ifA8Gray8,        "A8Gray8",        2, 2, 0,   true,  true,  false, false, false, false, nullptr,         0,                 0,        fam8Bit}),
  MakeRow({ifGray16,         "Gray16",         2, 1, 0,   true,  false, false, false, false, false, nullptr,         0,                 0,        famGeneric}),
  MakeRow({ifGray32,         "Gray32",         4, 1, 0,   true,  false, false, false, false, false, nullptr,         0,                 0,        famGeneric}),
  MakeRow({ifGray64,         "Gray64",         8, 1, 0,   true,  false, false, false, false, false, nullptr,         0,                 0,        famGeneric}),
  MakeRow({ifA16Gray16,      "A16Gray16",      4, 2, 0,   true,  true,  false, false, false, false, nullptr,         0,                 0,        famGeneric}),
  MakeRow({ifX5R1G1B1,       "X5R1G1B1",       1, 3, 0,   false, false, false, false, false, false, &LayoutX5R1G1B1, 0,                 0,        famGeneric}),
  MakeRow({ifR3G3B2,         "R3G3B2",         1, 3, 0,   false, false, false, false, false, false, &LayoutR3G3B2,   0,                 0,        famGeneric}),
  MakeRow({ifR5G6B5,         "R5G6B5",         2, 3, 0,   false, false, false, false, false, false, &LayoutR5G6B5,   0,                 0,        famGeneric}),
  MakeRow({ifA1R5G5B5,       "A1R5G5B5",       2, 4, 0,   false, true,  false, false, false, false, &LayoutA1R5G5B5, 0,                 0,        famGeneric}),
  MakeRow({ifA4R4G4B4,       "A4R4G4B4",       2, 4, 0,   false, true,  false, false, false, false, &LayoutA4R4G4B4, 0,                 0,        famGeneric}),
  MakeRow({ifX1R5G5B5,       "X1R5G5B5",       2, 3, 0,   false, false, false, false, false, false, &LayoutX1R5G5B5, 0,                 0,        famGeneric}),
  MakeRow({ifX4R4G4B4,       "X4R4G4B4",       2, 3, 0,   false, false, false, false, false, false, &LayoutX4R4G4B4, 0,                 0,        famGeneric}),
  MakeRow({ifR8G8B8,         "R8G8B8",         3, 3, 0,   false, false, false, false, false, false, nullptr,         0,                 0,        fam8Bit}),
  MakeRow({ifA8R8G8B8,       "A8R8G8B8",       4, 4, 0,   false, true,  false, false, false, false, nullptr,         0,                 0,        famARGB}),
  MakeRow({ifX8R8G8B8,       "X8R8G8B8",       4, 3, 0,   false, false, false, false, false, false, nullptr,         0,                 0,        fam8Bit}),
  MakeRow({ifR16G16B16,      "R16G16B16",      6, 3, 0,   false, false, false, false, false, false, nullptr,         ifB16G16R16,       0,        famGeneric}),
  MakeRow({ifA16R16G16B16,   "A16R16G16B16",   8, 4, 0,   false, true,  false, false, false, false, nullptr,         ifA16B16G16R16,    0,        famGeneric}),
  MakeRow({ifB16G16R16,      "B16G16R16",      6, 3, 0,   false, false, false, true,  false, false, nullptr,         ifR16G16B16,       0,        famGeneric}),
  MakeRow({ifA16B16G16R16,   "A16B16G16R16",   8, 4, 0,   false, true,  false, true,  false, false, nullptr,         ifA16R16G16B16,    0,        famGeneric}),
  MakeRow({ifR32F,           "R32F",           4, 1, 0,   false, false, true,  false, false, false, nullptr,         0,                 0,        famFloat32}),
  MakeRow({ifA32R32G32B32F,  "A32R32G32B32F", 16, 4, 0,   false, true,  true,  false, false, false, nullptr,         ifA32B32G32R32F,   0,        famFloat32}),
  MakeRow({ifA32B32G32R32F,  "A32B32G32R32F", 16, 4, 0,   false, true,  true,  true,  false, false, nullptr,         ifA32R32G32B32F,   0,        famFloat32}),
  MakeRow({ifR16F,           "R16F",           2, 1, 0,   false, false, true,  false, false, false, nullptr,         0,                 0,        famGeneric}),
  MakeRow({ifA16R16G16B16F,  "A16R16G16B16F",  8, 4, 0,   false, true,  true,  false, false, false, nullptr,         ifA16B16G16R16F,   0,        famGeneric}),
  MakeRow({ifA16B16G16R16F,  "A16B16G16R16F",  8, 4, 0,   false, true,  true,  true,  false, false, nullptr,         ifA16R16G16B16F,   0,        famGeneric}),
  MakeRow({ifDXT1,           "DXT1",           0, 4, 0,   false, true,  false, false, false, true,  nullptr,         0,                 ifA8R8G8B8, famNone}),
  MakeRow({ifDXT3,           "DXT3",           0, 4, 0,   false, true,  false, false, false, true,  nullptr,         0,                 ifA8R8G8B8, famNone}),
  MakeRow({ifDXT5,           "DXT5",           0, 4, 0,   false, true,  false, false, false, true,  nullptr,         0,                 ifA8R8G8B8, famNone}),
  MakeRow({ifBTC,            "BTC",            0, 1, 0,   false, false, false, false, false, true,  nullptr,         0,                 ifGray8,  famNone}),
  MakeRow({ifATI1N,          "ATI1N",          0, 1, 0,   false, false, false, false, false, true,  nullptr,         0,                 ifGray8,  famNone}),
  MakeRow({ifATI2N,          "ATI2N",          0, 2, 0,   false, false, false, false, false, true,  nullptr,         0,                 ifA8R8G8B8, famNone}),
};
// clang-format on
static_assert(std::size(FormatTable) == 33);

// Spreads the rows over an array indexed by format number, so a lookup is a single read. Numbers
// without a row stay null. The size must match the bound in FindImageFormatInfo; a row with a
// number of 226 or more would fail at compile time, since the array is a constexpr value.
constexpr std::array<const TImageFormatInfo*, 226> MakeLookup() {
  std::array<const TImageFormatInfo*, 226> a{};
  for (const TImageFormatInfo& row : FormatTable) a[size_t(row.Format)] = &row;
  // Makes ifDefault an alias: it yields the A8R8G8B8 row, whose Format field says A8R8G8B8. Code
  // that needs the real format should therefore read the field rather than reuse the number it
  // passed in.
  a[ifDefault] = a[ifA8R8G8B8];
  return a;
}
constexpr std::array<const TImageFormatInfo*, 226> FormatLookup = MakeLookup();

// Works in 64 bits so that large images do not wrap before GetStdPixelsSize can compare the size
// with the 32-bit limit. Unknown formats and dimensions below 1 give 0.
int64_t PixelsSize64(TImageFormat AFormat, Integer AWidth, Integer AHeight) {
  const TImageFormatInfo* info = FindImageFormatInfo(AFormat);
  if (!info || AWidth < 1 || AHeight < 1) return 0;
  if (!info->IsBlockCompressed) return int64_t(AWidth) * AHeight * info->BytesPerPixel;
  // Partial blocks take up full space: a 5x5 DXT1 image counts as 8x8, and 64 / 2 gives 32 bytes,
  // which is four blocks of 8.
  const int64_t w = (int64_t(AWidth) + 3) & ~int64_t(3), h = (int64_t(AHeight) + 3) & ~int64_t(3);
  // Compares the row's own Format. A 4x4 block covers 16 pixels and takes 8 bytes in the first
  // group, 4 for BTC and 16 for the rest.
  switch (info->Format) {
    case ifDXT1:
    case ifATI1N:
      return w * h / 2;
    case ifBTC:
      return w * h / 4;
    default:
      return w * h;
  }
}

}  // namespace

// The range test comes first because any number may be passed in. Null means no such format,
// either out of range or without a row. The pointer refers to the static table, so it stays valid
// and must not be freed.
const TImageFormatInfo* FindImageFormatInfo(TImageFormat AFormat) {
  return AFormat >= 0 && AFormat < 226 ? FormatLookup[size_t(AFormat)] : nullptr;
}

bool GetImageFormatInfo(TImageFormat AFormat, TImageFormatInfo& AInfo) {
  const TImageFormatInfo* info = FindImageFormatInfo(AFormat);
  // On failure the record is reset, so the caller never sees data left from an earlier lookup.
  AInfo = info ? *info : TImageFormatInfo{};
  return info != nullptr;
}

int64_t GetPixelsSize64(TImageFormat AFormat, Integer AWidth, Integer AHeight) {
  return PixelsSize64(AFormat, AWidth, AHeight);
}

// Goes through the function pointer of the row and shares its results: 0 for an unknown format or
// an empty image, -1 when the size exceeds 32 bits. GetPixelsSize64 has no such upper limit.
Integer GetPixelsSize(TImageFormat AFormat, Integer AWidth, Integer AHeight) {
  const TImageFormatInfo* info = FindImageFormatInfo(AFormat);
  return info ? info->GetPixelsSize(AFormat, AWidth, AHeight) : 0;
}

bool IsImageFormatValid(TImageFormat AFormat) { return FindImageFormatInfo(AFormat) != nullptr; }

std::string GetFormatName(TImageFormat AFormat) {
  const TImageFormatInfo* info = FindImageFormatInfo(AFormat);
  return info ? std::string(info->Name) : std::string("Unknown and unsupported format");
}

// ---------------------------------------------------------------------------
// Class routines.

void ChannelGetSrcPixel(const Byte* ASrc, const TImageFormatInfo* AInfo, TColor64Rec& AColor) {
  // The byte count alone selects the layout. That holds because the one and two byte formats of
  // the Channel class in the table all have a packed layout, which this branch dereferences
  // without a test.
  switch (AInfo->BytesPerPixel) {
    case 1:
    case 2: {
      const Cardinal pix = AInfo->BytesPerPixel == 1 ? ASrc[0] : LoadWord(ASrc);
      const TPackedPixelLayout& l = *AInfo->PackedLayout;
      // Each field is stretched to 0 to 255 and placed in the high byte. A 5-bit 16 becomes 4080 /
      // 31 = 131, stored as 131 * 256; ChannelSetDstPixel packs it back as 131 * 32 / 256 = 16.
      AColor.A = Word((((pix & l.AMask) >> l.AShift) * 255 / l.AMax) << 8);
      AColor.R = Word((((pix & l.RMask) >> l.RShift) * 255 / l.RMax) << 8);
      AColor.G = Word((((pix & l.GMask) >> l.GShift) * 255 / l.GMax) << 8);
      AColor.B = Word((((pix & l.BMask) >> l.BShift) * 255 / l.BMax) << 8);
      break;
    }
    case 3:
      AColor.B = W8To16(ASrc[0]);
      AColor.G = W8To16(ASrc[1]);
      AColor.R = W8To16(ASrc[2]);
      // A placeholder, replaced by 65535 below because a three-byte format has no alpha channel.
      AColor.A = 0;
      break;
    case 4:
      AColor.B = W8To16(ASrc[0]);
      AColor.G = W8To16(ASrc[1]);
      AColor.R = W8To16(ASrc[2]);
      AColor.A = W8To16(ASrc[3]);
      break;
    case 6:
      AColor.B = LoadWord(ASrc);
      AColor.G = LoadWord(ASrc + 2);
      AColor.R = LoadWord(ASrc + 4);
      AColor.A = 0;
      break;
    case 8:
      std::memcpy(&AColor.Color, ASrc, 8);
      break;
    default:
      AColor.Color = 0;
  }
  // Formats without alpha read as opaque whatever their spare bits or bytes contain, which covers
  // X8R8G8B8 and the X layouts of packed formats.
  if (!AInfo->HasAlphaChannel) AColor.A = 65535;
  // Done after loading, so callers find red in R regardless of the storage order.
  // ChannelSetDstPixel makes the same exchange before storing.
  if (AInfo->IsRBSwapped) std::swap(AColor.R, AColor.B);
}

// Takes the colour by value, because the exchange of red and blue must not reach the caller's
// copy.
void ChannelSetDstPixel(Byte* ADst, const TImageFormatInfo* AInfo, TColor64Rec AColor) {
  if (AInfo->IsRBSwapped) std::swap(AColor.R, AColor.B);
  switch (AInfo->BytesPerPixel) {
    case 1:
    case 2: {
      const TPackedPixelLayout& l = *AInfo->PackedLayout;
      auto part = [](Word c16, Byte bits, Byte shift) -> Cardinal {
        // Keeps the top bits of the 8-bit value by truncation: 131 in 5 bits is 131 * 32 / 256 =
        // 16. A channel of zero bits contributes nothing, so alpha is dropped for layouts without
        // it.
        return bits ? ((((Cardinal(c16) >> 8) << bits) >> 8) << shift) : 0;
      };
      const Cardinal pix = part(AColor.A, l.ABits, l.AShift) + part(AColor.R, l.RBits, l.RShift) +
                           part(AColor.G, l.GBits, l.GShift) + part(AColor.B, l.BBits, l.BShift);
      if (AInfo->BytesPerPixel == 1)
        ADst[0] = Byte(pix);
      else
        StoreWord(ADst, Word(pix));
      break;
    }
    case 4:
      // Writes the fourth byte and then shares the colour bytes with the three-byte case. X8R8G8B8
      // comes here as well, so its spare byte receives the alpha value.
      ADst[3] = N16To8(AColor.A);
      [[fallthrough]];
    case 3:
      ADst[2] = N16To8(AColor.R);
      ADst[1] = N16To8(AColor.G);
      ADst[0] = N16To8(AColor.B);
      break;
    case 6:
      StoreWord(ADst, AColor.B);
      StoreWord(ADst + 2, AColor.G);
      StoreWord(ADst + 4, AColor.R);
      break;
    case 8:
      std::memcpy(ADst, &AColor.Color, 8);
      break;
    default:
      break;
  }
}

// Returns the level in AGray with its most significant word in A, and alpha apart from it. The
// same byte count can mean two layouts, so HasAlphaChannel tells level plus alpha from one wider
// level.
void GrayGetSrcPixel(const Byte* ASrc, const TImageFormatInfo* AInfo, TColor64Rec& AGray, Word& AAlpha) {
  AGray.Color = 0;
  AAlpha = 65535;
  switch (AInfo->BytesPerPixel) {
    case 1:
      AGray.A = W8To16(ASrc[0]);
      break;
    case 2:
      if (AInfo->HasAlphaChannel) {
        AAlpha = W8To16(ASrc[1]);
        AGray.A = W8To16(ASrc[0]);
      } else {
        AGray.A = LoadWord(ASrc);
      }
      break;
    case 4:
      if (AInfo->HasAlphaChannel) {
        AAlpha = LoadWord(ASrc + 2);
        AGray.A = LoadWord(ASrc);
      } else {
        // Gray32 is stored low word first: the word at offset 2 is the more significant and goes
        // to A, the other to R.
        AGray.A = LoadWord(ASrc + 2);
        AGray.R = LoadWord(ASrc);
      }
      break;
    case 8:
      std::memcpy(&AGray.Color, ASrc, 8);
      break;
  }
  if (!AInfo->HasAlphaChannel) AAlpha = 65535;
}

// Mirrors GrayGetSrcPixel. Narrow formats keep just the top of the level; a wide format filled
// from a 16-bit level gets zeros in its low words.
void GraySetDstPixel(Byte* ADst, const TImageFormatInfo* AInfo, const TColor64Rec& AGray, Word AAlpha) {
  switch (AInfo->BytesPerPixel) {
    case 1:
      ADst[0] = N16To8(AGray.A);
      break;
    case 2:
      if (AInfo->HasAlphaChannel) {
        ADst[1] = N16To8(AAlpha);
        ADst[0] = N16To8(AGray.A);
      } else {
        StoreWord(ADst, AGray.A);
      }
      break;
    case 4:
      if (AInfo->HasAlphaChannel) {
        StoreWord(ADst + 2, AAlpha);
        StoreWord(ADst, AGray.A);
      } else {
        StoreWord(ADst + 2, AGray.A);
        StoreWord(ADst, AGray.R);
      }
      break;
    case 8:
      std::memcpy(ADst, &AGray.Color, 8);
      break;
  }
}

// Fills all four channels for any float format, widening halves to Single. Single-channel formats
// deliver their value in R with green and blue zero.
void FloatGetSrcPixel(const Byte* ASrc, const TImageFormatInfo* AInfo, TColorFPRec& AColor) {
  switch (AInfo->BytesPerPixel) {
    case 4:
      AColor.R = LoadSingle(ASrc);
      AColor.B = AColor.G = 0;
      AColor.A = 0;
      break;
    case 16:
      std::memcpy(&AColor, ASrc, 16);
      break;
    case 2:
      AColor.R = HalfToFloat(LoadWord(ASrc));
      AColor.B = AColor.G = 0;
      AColor.A = 0;
      break;
    case 8:
      for (int i = 0; i < 4; ++i) AColor.Channels[i] = HalfToFloat(LoadWord(ASrc + 2 * i));
      break;
    default:
      AColor = {};
  }
  // Replaces the zero set above for formats without alpha, so that they count as opaque in later
  // conversions.
  if (!AInfo->HasAlphaChannel) AColor.A = 1.0f;
  if (AInfo->IsRBSwapped) std::swap(AColor.R, AColor.B);
}

// Stores without clamping, so values outside 0 to 1 survive within the limits of the format.
// Formats with one channel keep R and drop the rest.
void FloatSetDstPixel(Byte* ADst, const TImageFormatInfo* AInfo, TColorFPRec AColor) {
  if (AInfo->IsRBSwapped) std::swap(AColor.R, AColor.B);
  switch (AInfo->BytesPerPixel) {
    case 4:
      StoreSingle(ADst, AColor.R);
      break;
    case 16:
      std::memcpy(ADst, &AColor, 16);
      break;
    case 2:
      StoreWord(ADst, FloatToHalf(AColor.R));
      break;
    case 8:
      // The four halves follow the order of Channels, the order in which FloatGetSrcPixel reads
      // them.
      for (int i = 0; i < 4; ++i) StoreWord(ADst + 2 * i, FloatToHalf(AColor.Channels[i]));
      break;
  }
}

void IndexGetSrcPixel(const Byte* ASrc, const TImageFormatInfo*, Cardinal& AIndex) { AIndex = ASrc[0]; }

// Writes an index as wide as the destination pixel. In a one-byte format an index above 255 loses
// its upper bits, so callers have to keep to the palette size.
void IndexSetDstPixel(Byte* ADst, const TImageFormatInfo* AInfo, Cardinal AIndex) {
  switch (AInfo->BytesPerPixel) {
    case 1:
      ADst[0] = Byte(AIndex);
      break;
    case 2:
      StoreWord(ADst, Word(AIndex));
      break;
    case 4:
      std::memcpy(ADst, &AIndex, 4);
      break;
  }
}

// ---------------------------------------------------------------------------
// Half floats.

Single HalfToFloat(Word AHalf) {
  // Splits the 16 bits into sign, 5-bit exponent and 10-bit mantissa. Each branch below rebuilds a
  // 32-bit float from them, moving the mantissa up by 13 bits.
  Cardinal s = (AHalf >> 15) & 1;
  int e = (AHalf >> 10) & 0x1F;
  Cardinal m = AHalf & 0x3FF;
  Cardinal bits;
  if (e == 0) {
    if (m == 0) {
      // Zero keeps its sign.
      bits = s << 31;
    } else {
      // A subnormal half is a normal Single, so the mantissa is shifted until its leading one
      // reaches the implicit position. For input 1 that takes ten shifts, e ends at -9, and the
      // stored exponent 103 stands for 2 to the power -24.
      while (!(m & 0x400)) {
        m <<= 1;
        --e;
      }
      ++e;
      m &= ~Cardinal(0x400);
      bits = (s << 31) | (Cardinal(e + 112) << 23) | (m << 13);
    }
  } else if (e == 31) {
    // Exponent 31 marks infinity or NaN; keeping the mantissa bits preserves which of the two it
    // is.
    bits = (s << 31) | 0x7F800000u | (m << 13);
  } else {
    // The exponent biases are 127 and 15, hence the 112. The half 0x3C00 has exponent 15, which
    // becomes 127, that is 1.0.
    bits = (s << 31) | (Cardinal(e + 112) << 23) | (m << 13);
  }
  Single f;
  std::memcpy(&f, &bits, 4);
  return f;
}

Word FloatToHalf(Single AValue) {
  Cardinal bits;
  std::memcpy(&bits, &AValue, 4);
  const Cardinal s = (bits >> 16) & 0x8000;
  // Rebases the exponent to that of a half: 1 to 30 is the normal range, 0 and below is subnormal
  // or zero, and 143 comes from the 255 that marks infinity and NaN.
  int e = int((bits >> 23) & 0xFF) - 112;
  Cardinal m = bits & 0x7FFFFF;
  if (bits == 0) return 0;
  // Exponent 30 is left to the code below, where a carry out of the mantissa has to end in
  // infinity.
  if (e > 0 && e < 30) {
    // The rounded mantissa may carry into the exponent, which the addition
    // handles by itself.
    return Word(s + (Cardinal(e) << 10) + ((m + 0x1000) >> 13));
  }
  if (e <= 0) {
    // Anything smaller than half of the smallest subnormal becomes plain zero, without a sign.
    if (e < -10) return 0;
    // Restores the implicit leading one and shifts it into subnormal position. The smallest case,
    // e of -10, turns 0x800000 into 0x1000, which rounds up to a half of 1.
    m = (m | 0x800000) >> (1 - e);
    if (m & 0x1000) m += 0x2000;
    return Word(s | (m >> 13));
  }
  // Must be tested before the overflow check at the end, which would turn NaN into infinity.
  if (e == 143) return Word(s | 0x7C00 | (m >> 13));
  // Bit 12 is the highest bit dropped, so adding 0x2000 rounds up the part that is kept. For 65520
  // the mantissa 0x7FF000 carries over, e becomes 31, and the result is infinity; the largest
  // finite half is 65504.
  if (m & 0x1000) {
    m += 0x2000;
    if (m & 0x800000) {
      m = 0;
      ++e;
    }
  }
  if (e > 30) return Word(s | 0x7C00);
  return Word(s | (Cardinal(e) << 10) | (m >> 13));
}

// ---------------------------------------------------------------------------
// Conversions between classes.

namespace {

// The converters below take n tightly packed pixels and trust the caller for buffer sizes. This
// one has two direct paths for 24 and 32 bit colour and otherwise goes through a 64-bit colour,
// which also takes care of red and blue order and alpha.
void ConvertChannelToChannel(const Byte* s, const TImageFormatInfo* si, Byte* d, const TImageFormatInfo* di,
                             size_t n) {
  const Integer sb = si->BytesPerPixel, db = di->BytesPerPixel;
  if (si->Format == ifR8G8B8 && db == 4 && !di->IsPacked && !di->IsFloatingPoint) {
    const bool alpha = di->HasAlphaChannel;
    for (size_t i = 0; i < n; ++i, s += 3, d += 4) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      // The fourth byte is written just for formats with alpha; in X8R8G8B8 it keeps its former
      // content.
      if (alpha) d[3] = 255;
    }
    return;
  }
  // Reaches both A8R8G8B8 and X8R8G8B8, as the first three bytes are alike; the fourth is dropped.
  if (sb == 4 && !si->IsFloatingPoint && di->Format == ifR8G8B8) {
    for (size_t i = 0; i < n; ++i, s += 4, d += 3) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
    return;
  }
  TColor64Rec c;
  for (size_t i = 0; i < n; ++i, s += sb, d += db) {
    ChannelGetSrcPixel(s, si, c);
    ChannelSetDstPixel(d, di, c);
  }
}

void ConvertChannelToGray(const Byte* s, const TImageFormatInfo* si, Byte* d, const TImageFormatInfo* di,
                          size_t n) {
  const Integer sb = si->BytesPerPixel, db = di->BytesPerPixel;
  if ((sb == 3 || sb == 4) && !si->IsPacked && di->Format == ifGray8) {
    // Pixels are stored blue first, so s[2] is red and takes the first weight. Working on the
    // bytes directly avoids the trip through 16 bits.
    for (size_t i = 0; i < n; ++i, s += sb, ++d) d[0] = Clamp8(RoundI(GrayLevel(s[2], s[1], s[0])));
    return;
  }
  TColor64Rec c;
  for (size_t i = 0; i < n; ++i, s += sb, d += db) {
    ChannelGetSrcPixel(s, si, c);
    // Alpha is handed over separately and is stored just by gray formats that have an alpha
    // channel.
    GraySetDstPixel(d, di, GrayOfLevel(Clamp16(RoundI(GrayLevel(c.R, c.G, c.B)))), c.A);
  }
}

void ConvertChannelToFloat(const Byte* s, const TImageFormatInfo* si, Byte* d, const TImageFormatInfo* di,
                           size_t n) {
  TColor64Rec c;
  TColorFPRec f;
  for (size_t i = 0; i < n; ++i, s += si->BytesPerPixel, d += di->BytesPerPixel) {
    ChannelGetSrcPixel(s, si, c);
    // Alpha is scaled like the colours; a source without alpha arrives as 65535 and so gives 1.
    for (int k = 0; k < 4; ++k) f.Channels[k] = c.Channels[k] * OneBy65535;
    FloatSetDstPixel(d, di, f);
  }
}

void ConvertGrayToGray(const Byte* s, const TImageFormatInfo* si, Byte* d, const TImageFormatInfo* di, size_t n) {
  // The two direct paths are exact inverses: the byte goes into the high half of the word, so 200
  // becomes 51200, and the shift in the reverse path gives 200 again.
  if (si->Format == ifGray8 && di->Format == ifGray16) {
    for (size_t i = 0; i < n; ++i) StoreWord(d + 2 * i, Word(s[i] * 256));
    return;
  }
  if (si->Format == ifGray16 && di->Format == ifGray8) {
    for (size_t i = 0; i < n; ++i) d[i] = Byte(LoadWord(s + 2 * i) >> 8);
    return;
  }
  TColor64Rec g;
  Word a;
  for (size_t i = 0; i < n; ++i, s += si->BytesPerPixel, d += di->BytesPerPixel) {
    // The full 64-bit level is carried over, so converting Gray64 to Gray32 keeps the top two
    // words instead of cutting the level to 16 bits.
    GrayGetSrcPixel(s, si, g, a);
    GraySetDstPixel(d, di, g, a);
  }
}

void ConvertGrayToChannel(const Byte* s, const TImageFormatInfo* si, Byte* d, const TImageFormatInfo* di,
                          size_t n) {
  const Integer db = di->BytesPerPixel;
  if (si->Format == ifGray8 && (db == 3 || db == 4) && !di->IsPacked) {
    // Opaque alpha is written for A8R8G8B8 only; the spare byte of X8R8G8B8 stays untouched.
    const bool alpha = db == 4 && di->HasAlphaChannel;
    for (size_t i = 0; i < n; ++i, d += db) {
      d[0] = d[1] = d[2] = s[i];
      if (alpha) d[3] = 255;
    }
    return;
  }
  TColor64Rec g, c;
  Word a;
  for (size_t i = 0; i < n; ++i, s += si->BytesPerPixel, d += db) {
    GrayGetSrcPixel(s, si, g, a);
    // All three colours get the top 16 bits of the level, as a 64-bit colour has no room for more
    // per channel.
    c.B = c.G = c.R = GrayLevelOf(g);
    c.A = a;
    ChannelSetDstPixel(d, di, c);
  }
}

void ConvertGrayToFloat(const Byte* s, const TImageFormatInfo* si, Byte* d, const TImageFormatInfo* di,
                        size_t n) {
  TColor64Rec g;
  Word a;
  TColorFPRec f;
  for (size_t i = 0; i < n; ++i, s += si->BytesPerPixel, d += di->BytesPerPixel) {
    GrayGetSrcPixel(s, si, g, a);
    f.B = f.G = f.R = GrayLevelOf(g) * OneBy65535;
    f.A = a * OneBy65535;
    FloatSetDstPixel(d, di, f);
  }
}

void ConvertGrayToIndex(const Byte* s, const TImageFormatInfo* si, Byte* d, const TImageFormatInfo* di,
                        TColor32Rec* pal, size_t n) {
  // Filled first because the pixels are not matched against the palette: the level itself becomes
  // the index, which is right only if the entries form an even gray ramp.
  FillGrayscalePalette(pal, di->PaletteEntries);
  if (si->Format == ifGray8 && di->Format == ifIndex8) {
    std::memcpy(d, s, n);
    return;
  }
  // Finds the number of index bits: 256 entries give k = 8, so the 16-bit level 0xC000 is shifted
  // right by 8 and becomes index 192.
  int k = 0;
  while ((1 << k) < di->PaletteEntries) ++k;
  TColor64Rec g;
  Word a;
  for (size_t i = 0; i < n; ++i, s += si->BytesPerPixel, d += di->BytesPerPixel) {
    GrayGetSrcPixel(s, si, g, a);
    IndexSetDstPixel(d, di, Cardinal(GrayLevelOf(g)) >> (16 - k));
  }
}

void ConvertFloatToFloat(const Byte* s, const TImageFormatInfo* si, Byte* d, const TImageFormatInfo* di,
                         size_t n) {
  TColorFPRec f;
  for (size_t i = 0; i < n; ++i, s += si->BytesPerPixel, d += di->BytesPerPixel) {
    // No clamping takes place, so values below 0 or above 1 pass from one float format to another,
    // limited only by the range of halves.
    FloatGetSrcPixel(s, si, f);
    FloatSetDstPixel(d, di, f);
  }
}

// NaN passes through, since both comparisons are false; the RoundI and Clamp16 that follow turn it
// into 0.
inline Single Clamp01(Single v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

void ConvertFloatToChannel(const Byte* s, const TImageFormatInfo* si, Byte* d, const TImageFormatInfo* di,
                           size_t n) {
  TColorFPRec f;
  TColor64Rec c;
  for (size_t i = 0; i < n; ++i, s += si->BytesPerPixel, d += di->BytesPerPixel) {
    FloatGetSrcPixel(s, si, f);
    // Clamping before RoundI is essential: a huge value would leave the 32-bit range there, come
    // back as INT32_MIN and end up black instead of full intensity.
    for (int k = 0; k < 4; ++k) c.Channels[k] = Clamp16(RoundI(Clamp01(f.Channels[k]) * 65535));
    ChannelSetDstPixel(d, di, c);
  }
}

void ConvertFloatToGray(const Byte* s, const TImageFormatInfo* si, Byte* d, const TImageFormatInfo* di,
                        size_t n) {
  TColorFPRec f;
  for (size_t i = 0; i < n; ++i, s += si->BytesPerPixel, d += di->BytesPerPixel) {
    FloatGetSrcPixel(s, si, f);
    // Each channel is limited before weighting, so a very bright channel adds no more than its own
    // share to the gray level.
    for (int k = 0; k < 4; ++k) f.Channels[k] = Clamp01(f.Channels[k]);
    GraySetDstPixel(d, di, GrayOfLevel(Clamp16(RoundI(GrayLevel(f.R, f.G, f.B) * 65535))),
                    Clamp16(RoundI(f.A * 65535)));
  }
}

void ConvertIndexToChannel(const Byte* s, const TImageFormatInfo* si, const TColor32Rec* pal, Byte* d,
                           const TImageFormatInfo* di, size_t n) {
  const Integer db = di->BytesPerPixel;
  // Copies palette bytes straight to the two usual targets. PaletteEntry still checks every index,
  // so a pixel beyond the palette takes the last entry.
  if (si->Format == ifIndex8 && (di->Format == ifR8G8B8 || di->Format == ifA8R8G8B8)) {
    for (size_t i = 0; i < n; ++i, d += db) {
      const TColor32Rec& e = PaletteEntry(pal, s[i], si);
      d[0] = e.B;
      d[1] = e.G;
      d[2] = e.R;
      if (db == 4) d[3] = e.A;
    }
    return;
  }
  Cardinal index;
  TColor64Rec c;
  for (size_t i = 0; i < n; ++i, s += si->BytesPerPixel, d += db) {
    IndexGetSrcPixel(s, si, index);
    const TColor32Rec& e = PaletteEntry(pal, index, si);
    // Places each byte in the high half of the word. Packed targets shift it down by 8 again and
    // so work from the exact palette value.
    for (int k = 0; k < 4; ++k) c.Channels[k] = Word(e.Channels[k] * 256);
    ChannelSetDstPixel(d, di, c);
  }
}

void ConvertIndexToGray(const Byte* s, const TImageFormatInfo* si, const TColor32Rec* pal, Byte* d,
                        const TImageFormatInfo* di, size_t n) {
  Cardinal index;
  for (size_t i = 0; i < n; ++i, s += si->BytesPerPixel, d += di->BytesPerPixel) {
    IndexGetSrcPixel(s, si, index);
    const TColor32Rec& e = PaletteEntry(pal, index, si);
    // The level is rounded once at 8 bits and serves both branches, so Gray8 gets it directly and
    // wider grays get the same level scaled to 16 bits.
    const Integer level = RoundI(GrayLevel(e.R, e.G, e.B));
    if (si->Format == ifIndex8 && di->Format == ifGray8)
      d[0] = Clamp8(level);
    else
      GraySetDstPixel(d, di, GrayOfLevel(Clamp16(int64_t(level) * 65535 / 255)), Word(e.A * 256));
  }
}

void ConvertIndexToFloat(const Byte* s, const TImageFormatInfo* si, const TColor32Rec* pal, Byte* d,
                         const TImageFormatInfo* di, size_t n) {
  Cardinal index;
  TColorFPRec f;
  for (size_t i = 0; i < n; ++i, s += si->BytesPerPixel, d += di->BytesPerPixel) {
    IndexGetSrcPixel(s, si, index);
    const TColor32Rec& e = PaletteEntry(pal, index, si);
    // Palette alpha is converted with the colours and is kept when the destination has four
    // channels.
    for (int k = 0; k < 4; ++k) f.Channels[k] = e.Channels[k] * OneBy255;
    FloatSetDstPixel(d, di, f);
  }
}

}  // namespace

// Picks the converter for a pair of format classes. Neither format may be block compressed: such
// rows have zero bytes per pixel, so the pointers would never advance. The destination must hold
// as many pixels as the source, and indexed targets need ADstPalette for the resulting colours.
void ConvertPixels(const TImageData& ASrc, const TImageFormatInfo* si, Byte* d, const TImageFormatInfo* di,
                   TColor32Rec* ADstPalette) {
  // Widened before multiplying, so the product is not limited to 32 bits where size_t is larger.
  const size_t n = size_t(ASrc.Width) * size_t(ASrc.Height);
  const Byte* s = static_cast<const Byte*>(ASrc.Bits);
  const TFormatClass from = ClassOf(si), to = ClassOf(di);
  switch (from) {
    case TFormatClass::Indexed:
      switch (to) {
        case TFormatClass::Indexed: {
          Cardinal index;
          for (size_t i = 0; i < n; ++i) {
            IndexGetSrcPixel(s + i * si->BytesPerPixel, si, index);
            IndexSetDstPixel(d + i * di->BytesPerPixel, di, index);
          }
          // Indices are copied unchanged, so they mean the same colours only if the palette comes
          // along. The smaller entry count bounds the copy on both sides.
          if (ASrc.Palette && ADstPalette)
            std::memcpy(ADstPalette, ASrc.Palette,
                        size_t(std::min(si->PaletteEntries, di->PaletteEntries)) * sizeof(TColor32Rec));
          break;
        }
        case TFormatClass::Gray:
          ConvertIndexToGray(s, si, ASrc.Palette, d, di, n);
          break;
        case TFormatClass::Float:
          ConvertIndexToFloat(s, si, ASrc.Palette, d, di, n);
          break;
        case TFormatClass::Channel:
          ConvertIndexToChannel(s, si, ASrc.Palette, d, di, n);
          break;
      }
      break;
    case TFormatClass::Gray:
      switch (to) {
        case TFormatClass::Indexed:
          // Needs no colour reduction, because the palette is replaced by a gray ramp and the
          // levels become indices.
          ConvertGrayToIndex(s, si, d, di, ADstPalette, n);
          break;
        case TFormatClass::Gray:
          ConvertGrayToGray(s, si, d, di, n);
          break;
        case TFormatClass::Float:
          ConvertGrayToFloat(s, si, d, di, n);
          break;
        case TFormatClass::Channel:
          ConvertGrayToChannel(s, si, d, di, n);
          break;
      }
      break;
    case TFormatClass::Float:
      switch (to) {
        case TFormatClass::Indexed:
          // One call both fills ADstPalette and writes the indices, and its stages are left at the
          // declared default. The mask comes from a global option read at this moment, so changing
          // the option affects later conversions.
          ReduceColors(Integer(n), s, d, si, di, di->PaletteEntries, Byte(GetOption(ImagingColorReductionMask)),
                       ADstPalette);
          break;
        case TFormatClass::Gray:
          ConvertFloatToGray(s, si, d, di, n);
          break;
        case TFormatClass::Float:
          ConvertFloatToFloat(s, si, d, di, n);
          break;
        case TFormatClass::Channel:
          ConvertFloatToChannel(s, si, d, di, n);
          break;
      }
      break;
    case TFormatClass::Channel:
      switch (to) {
        case TFormatClass::Indexed:
          // Same reduction as for float sources: ReduceColors reads pixels through the format's
          // GetPixel32, so one routine serves both classes.
          ReduceColors(Integer(n), s, d, si, di, di->PaletteEntries, Byte(GetOption(ImagingColorReductionMask)),
                       ADstPalette);
          break;
        case TFormatClass::Gray:
          ConvertChannelToGray(s, si, d, di, n);
          break;
        case TFormatClass::Float:
          ConvertChannelToFloat(s, si, d, di, n);
          break;
        case TFormatClass::Channel:
          ConvertChannelToChannel(s, si, d, di, n);
          break;
      }
      break;
  }
}

}  // namespace Korvane
