// The 4 x 4 block codecs: DXT1, DXT3, DXT5, ATI1N, ATI2N and BTC.
#include <cstring>

#include "lib/formats/Korvane.Imaging.Formats.h"
#include "lib/formats/Korvane.Imaging.h"
#include "platform/rtl/Exceptions.h"

namespace Korvane {

namespace {

// Assembles the value from bytes, so the result does not depend on the alignment of the pointer or
// the byte order of the machine.
inline Word LoadWord(const Byte* p) { return Word(p[0] | (p[1] << 8)); }
inline void StoreWord(Byte* p, Word w) {
  p[0] = Byte(w);
  p[1] = Byte(w >> 8);
}

// 5:6:5 to a BGRA value with opaque alpha.
inline Cardinal Expand565(Word c) {
  // Scaling by 255 / 31 reaches both ends of the range exactly: 0 stays 0, 31 becomes 255, and 16
  // becomes 131.
  const Cardinal r = ((c >> 11) & 0x1F) * 255 / 31;
  const Cardinal g = ((c >> 5) & 0x3F) * 255 / 63;
  const Cardinal b = (c & 0x1F) * 255 / 31;
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

inline Cardinal Channel(Cardinal c, int shift) { return (c >> shift) & 0xFF; }

// The colour table of a colour block; three-colour mode only when allowed.
inline void ColorTable(const Byte* ABlock, bool AAllowThreeColor, Cardinal ATable[4]) {
  const Word c0 = LoadWord(ABlock), c1 = LoadWord(ABlock + 2);
  const Cardinal a = Expand565(c0), b = Expand565(c1);
  ATable[0] = a;
  ATable[1] = b;
  // The order of the two stored colours selects the mode, so an encoder must arrange them on
  // purpose. Where three-colour mode is not allowed, their order has no effect.
  if (!AAllowThreeColor || c0 > c1) {
    Cardinal t2 = 0xFF000000u, t3 = 0xFF000000u;
    for (int s = 0; s <= 16; s += 8) {
      const Cardinal x = Channel(a, s), y = Channel(b, s);
      // Thirds, rounded by the added 1: for 255 and 0 the two middle values are 170 and 85.
      t2 |= ((2 * x + y + 1) / 3) << s;
      t3 |= ((x + 2 * y + 1) / 3) << s;
    }
    ATable[2] = t2;
    ATable[3] = t3;
  } else {
    Cardinal t2 = 0xFF000000u;
    for (int s = 0; s <= 16; s += 8) t2 |= ((Channel(a, s) + Channel(b, s)) / 2) << s;
    ATable[2] = t2;
    // In three-colour mode index 3 stands for a fully transparent black pixel.
    ATable[3] = 0;
  }
}

// The value table of an alpha block (DXT5 alpha, ATI1N, each ATI2N half).
inline void ValueTable(Cardinal a0, Cardinal a1, Byte ATable[8]) {
  ATable[0] = Byte(a0);
  ATable[1] = Byte(a1);
  // As with colours, the order of the end values selects the mode. With a0 above a1 there are six
  // values in between: 255 and 0 give (6 * 255 + 3) / 7 = 219 for k = 1.
  if (a0 > a1) {
    for (Cardinal k = 1; k <= 6; ++k) ATable[k + 1] = Byte(((7 - k) * a0 + k * a1 + 3) / 7);
  } else {
    // Four values in between, with 0 and 255 added as fixed entries: for 0 and 255 the first one
    // is (255 + 2) / 5 = 51.
    for (Cardinal k = 1; k <= 4; ++k) ATable[k + 1] = Byte(((5 - k) * a0 + k * a1 + 2) / 5);
    ATable[6] = 0;
    ATable[7] = 255;
  }
}

// The 16 3-bit indices of an alpha block as one 48-bit value, pixel 0 lowest.
inline uint64_t AlphaIndices(const Byte* ABlock) {
  uint64_t v = 0;
  // Skips the two end values in bytes 0 and 1 and starts from the last byte, so that byte 2 ends
  // up lowest.
  for (int i = 7; i >= 2; --i) v = (v << 8) | ABlock[i];
  return v;
}

// Copying with memcpy lets the destination have any alignment.
inline void Store32(Byte* p, Cardinal v) { std::memcpy(p, &v, 4); }

void DecodeColorBlock(const Byte* ABlock, bool AThree, Byte* ADst, ptrdiff_t APitch) {
  Cardinal table[4];
  ColorTable(ABlock, AThree, table);
  Cardinal bits;
  std::memcpy(&bits, ABlock + 4, 4);
  // One byte of indices belongs to one row, and its lowest two bits to the leftmost pixel.
  for (int y = 0; y < 4; ++y, bits >>= 8) {
    Byte* row = ADst + y * APitch;
    Store32(row, table[bits & 3]);
    Store32(row + 4, table[(bits >> 2) & 3]);
    Store32(row + 8, table[(bits >> 4) & 3]);
    Store32(row + 12, table[(bits >> 6) & 3]);
  }
}

}  // namespace

void DecodeBlocksToRows(const Byte* ABlocks, Integer AWidth, Integer AHeight, TImageFormat AFormat, Byte* ADst,
                        ptrdiff_t APitch) {
  // Whole blocks alone are counted, so sides should be multiples of 4: a width of 10 gives 2
  // blocks and leaves the last 2 columns unwritten. The blocks are expected without gaps, row by
  // row, while APitch is the distance in bytes between output rows.
  const Integer bw = AWidth / 4, bh = AHeight / 4;
  const Byte* b = ABlocks;
  for (Integer by = 0; by < bh; ++by) {
    Byte* rowBase = ADst + ptrdiff_t(by) * 4 * APitch;
    for (Integer bx = 0; bx < bw; ++bx) {
      switch (AFormat) {
        case ifDXT1:
          DecodeColorBlock(b, true, rowBase + bx * 16, APitch);
          b += 8;
          break;
        case ifDXT3: {
          // Colour and alpha are combined before one store per pixel.
          Byte* d = rowBase + bx * 16;
          Cardinal table[4];
          // The colour half follows 8 bytes of alpha. Three-colour mode is off because
          // transparency comes from the alpha half.
          ColorTable(b + 8, false, table);
          Cardinal bits;
          std::memcpy(&bits, b + 12, 4);
          for (int y = 0; y < 4; ++y, bits >>= 8) {
            // One word holds the alpha of a row, 4 bits per pixel. Multiplying by 17 spreads them
            // over the full range: 15 becomes 255 and 8 becomes 136.
            const Word w = LoadWord(b + 2 * y);
            Byte* row = d + y * APitch;
            for (int x = 0; x < 4; ++x)
              Store32(row + x * 4, (table[(bits >> (2 * x)) & 3] & 0x00FFFFFFu) |
                                       (Cardinal(((w >> (4 * x)) & 0xF) * 17) << 24));
          }
          b += 16;
          break;
        }
        case ifDXT5: {
          Byte* d = rowBase + bx * 16;
          Cardinal table[4];
          ColorTable(b + 8, false, table);
          // Removes the opaque alpha set by ColorTable, since the real alpha is merged by OR below
          // and could not clear those bits.
          for (Cardinal& t : table) t &= 0x00FFFFFFu;
          Byte values[8];
          ValueTable(b[0], b[1], values);
          Cardinal alpha[8];
          for (int k = 0; k < 8; ++k) alpha[k] = Cardinal(values[k]) << 24;
          uint64_t idx = AlphaIndices(b);
          Cardinal bits;
          std::memcpy(&bits, b + 12, 4);
          for (int y = 0; y < 4; ++y) {
            Byte* row = d + y * APitch;
            // Both index streams run on from row to row, so they are shifted once per pixel and
            // not reset: 3 bits for alpha and 2 for colour.
            for (int x = 0; x < 4; ++x, idx >>= 3, bits >>= 2) Store32(row + x * 4, table[bits & 3] | alpha[idx & 7]);
          }
          b += 16;
          break;
        }
        case ifATI1N: {
          // The decoded pixel is a single byte, so a block is 4 bytes wide here and not 16.
          Byte* d = rowBase + bx * 4;
          Byte values[8];
          ValueTable(b[0], b[1], values);
          uint64_t idx = AlphaIndices(b);
          for (int y = 0; y < 4; ++y) {
            Byte* row = d + y * APitch;
            for (int x = 0; x < 4; ++x, idx >>= 3) row[x] = values[idx & 7];
          }
          b += 8;
          break;
        }
        case ifATI2N: {
          Byte* d = rowBase + bx * 16;
          // Two independent value blocks, the first for red and the second for green. Blue is left
          // at 0 and alpha is opaque.
          Byte red[8], green[8];
          ValueTable(b[0], b[1], red);
          ValueTable(b[8], b[9], green);
          uint64_t ri = AlphaIndices(b), gi = AlphaIndices(b + 8);
          for (int y = 0; y < 4; ++y) {
            Byte* row = d + y * APitch;
            for (int x = 0; x < 4; ++x, ri >>= 3, gi >>= 3)
              Store32(row + x * 4, 0xFF000000u | (Cardinal(red[ri & 7]) << 16) | (Cardinal(green[gi & 7]) << 8));
          }
          b += 16;
          break;
        }
        case ifBTC: {
          Byte* d = rowBase + bx * 4;
          // A block has 4 bytes: a low value, a high value and a 16-bit mask in which bit i
          // chooses the value for pixel i, counted row by row.
          const Byte lo = b[0], hi = b[1];
          const Word mask = LoadWord(b + 2);
          for (int i = 0; i < 16; ++i) d[(i / 4) * APitch + i % 4] = (mask >> i) & 1 ? hi : lo;
          b += 4;
          break;
        }
        default:
          return;
      }
    }
  }
}

void DecodeBlocks(const TImageData& ABlocks, Byte* ADst, TImageFormat AFormat) {
  // ADst must have room for the whole image in the decoded format, with rows packed without
  // padding. An unknown or uncompressed format leaves it untouched.
  const TImageFormatInfo* info = FindImageFormatInfo(AFormat);
  if (!info || !info->IsBlockCompressed) return;
  const Integer bpp = FindImageFormatInfo(info->DecodedFormat)->BytesPerPixel;
  DecodeBlocksToRows(static_cast<const Byte*>(ABlocks.Bits), ABlocks.Width, ABlocks.Height, AFormat, ADst,
                     ptrdiff_t(ABlocks.Width) * bpp);
}

namespace {

// Drops the low bits without rounding, so 255 becomes 31 in a 5-bit channel and 7 becomes 0.
inline Word Reduce565(Cardinal c) {
  return Word(((Channel(c, 16) >> 3) << 11) | ((Channel(c, 8) >> 2) << 5) | (Channel(c, 0) >> 3));
}

// Sums the squared differences of the three colour channels and ignores alpha. The largest result,
// 3 * 255 * 255 = 195075, fits an int easily.
inline int Dist2(Cardinal a, Cardinal b) {
  int d = 0;
  for (int s = 0; s <= 16; s += 8) {
    const int x = int(Channel(a, s)) - int(Channel(b, s));
    d += x * x;
  }
  return d;
}

// Encodes the colour block of 16 BGRA pixels; AAllowTransparent for DXT1.
void EncodeColorBlock(const Cardinal APixels[16], bool AAllowTransparent, Byte* AOut) {
  bool transparent = false;
  // One pixel with alpha below 128 is enough to put the whole block into three-colour mode.
  if (AAllowTransparent)
    for (int i = 0; i < 16; ++i)
      if ((APixels[i] >> 24) < 128) transparent = true;
  // Searches the 120 pairs for the two colours farthest apart and uses them as end colours.
  // Starting at -1 lets the first pair win even if all pixels are equal.
  int best = -1, bi = 0, bj = 1;
  for (int i = 0; i < 16; ++i)
    for (int j = i + 1; j < 16; ++j) {
      const int d = Dist2(APixels[i], APixels[j]);
      if (d > best) {
        best = d;
        bi = i;
        bj = j;
      }
    }
  Word c0 = Reduce565(APixels[bi]), c1 = Reduce565(APixels[bj]);
  // Puts the colours in the order by which ColorTable recognises the mode: c0 not above c1 for a
  // block with transparency, c0 not below c1 otherwise.
  if (transparent ? c0 > c1 : c0 < c1) std::swap(c0, c1);
  StoreWord(AOut, c0);
  StoreWord(AOut + 2, c1);
  Cardinal table[4];
  // Built from the bytes just stored, so the pixels are matched against the very colours that
  // decoding will produce, including the loss from 5:6:5.
  ColorTable(AOut, AAllowTransparent, table);
  // When DXT1 ends up in three-colour mode, entry 3 is transparent and must not be offered to
  // opaque pixels. This also happens in an opaque block whose end colours are equal after
  // reduction.
  const int entries = (AAllowTransparent && c0 <= c1) ? 3 : 4;
  Cardinal bits = 0;
  for (int i = 0; i < 16; ++i) {
    Cardinal index = 0;
    if (transparent && (APixels[i] >> 24) < 128) {
      index = 3;
    } else {
      int bestD = Dist2(APixels[i], table[0]);
      for (int k = 1; k < entries; ++k) {
        const int d = Dist2(APixels[i], table[k]);
        if (d < bestD) {
          bestD = d;
          index = Cardinal(k);
        }
      }
    }
    bits |= index << (2 * i);
  }
  std::memcpy(AOut + 4, &bits, 4);
}

// Encodes 16 byte values as an alpha block (8 bytes).
void EncodeAlphaBlock(const Byte AValues[16], Byte* AOut) {
  // Each starts at the opposite end of the range, so the first value replaces both. Afterwards a0
  // is the maximum and a1 the minimum.
  Byte a0 = 0, a1 = 255;
  for (int i = 0; i < 16; ++i) {
    a0 = std::max(a0, AValues[i]);
    a1 = std::min(a1, AValues[i]);
  }
  Byte table[8];
  table[0] = a0;
  table[1] = a1;
  // Since a0 is not below a1, the six-step table fits. If both are equal, decoding uses the other
  // table, but every pixel then matches entry 0, which is the same in both.
  for (Cardinal k = 1; k <= 6; ++k) table[k + 1] = Byte(((7 - k) * a0 + k * a1 + 3) / 7);
  uint64_t idx = 0;
  for (int i = 0; i < 16; ++i) {
    int best = 256;
    uint64_t index = 0;
    for (int k = 0; k < 8; ++k) {
      const int d = std::abs(int(AValues[i]) - int(table[k]));
      // The strict comparison keeps the lowest index on a tie, which the case of equal end values
      // relies on.
      if (d < best) {
        best = d;
        index = uint64_t(k);
      }
    }
    idx |= index << (3 * i);
  }
  AOut[0] = a0;
  AOut[1] = a1;
  // Writes the 48 index bits lowest byte first, the order in which AlphaIndices puts them together
  // again.
  for (int i = 0; i < 6; ++i) AOut[2 + i] = Byte(idx >> (8 * i));
}

}  // namespace

void EncodeBlocks(const Byte* ASrc, TImageData& ATarget, TImageFormat AFormat) {
  const TImageFormatInfo* info = FindImageFormatInfo(AFormat);
  if (!info || !info->IsBlockCompressed) return;
  // The target's size is also used to address the source, so ASrc must have the same width and
  // height, be in the decoded format and have no row padding. ATarget must already be allocated.
  const Integer w = ATarget.Width, h = ATarget.Height;
  const Integer bpp = FindImageFormatInfo(info->DecodedFormat)->BytesPerPixel;
  Byte* out = static_cast<Byte*>(ATarget.Bits);
  for (Integer by = 0; by < h / 4; ++by)
    for (Integer bx = 0; bx < w / 4; ++bx) {
      Cardinal px[16];
      Byte gray[16];
      for (int i = 0; i < 16; ++i) {
        // Pixel i sits in row i / 4 and column i % 4 of the block, so i = 6 is row 1, column 2.
        const Byte* p = ASrc + (size_t(by * 4 + i / 4) * size_t(w) + size_t(bx * 4 + i % 4)) * size_t(bpp);
        // Just one of the two arrays is filled, depending on the pixel size of the decoded format.
        // The cases below must use the matching one.
        if (bpp == 4)
          std::memcpy(&px[i], p, 4);
        else
          gray[i] = p[0];
      }
      switch (AFormat) {
        case ifDXT1:
          EncodeColorBlock(px, true, out);
          out += 8;
          break;
        case ifDXT3:
          // Keeps the upper 4 bits of each alpha and packs two pixels into a byte, the first in
          // the low half: 200 is 0xC8 and is stored as 0xC.
          for (int k = 0; k < 8; ++k)
            out[k] = Byte(((px[2 * k] >> 24) >> 4) | ((px[2 * k + 1] >> 24) & 0xF0));
          EncodeColorBlock(px, false, out + 8);
          out += 16;
          break;
        case ifDXT5: {
          Byte alpha[16];
          for (int i = 0; i < 16; ++i) alpha[i] = Byte(px[i] >> 24);
          EncodeAlphaBlock(alpha, out);
          EncodeColorBlock(px, false, out + 8);
          out += 16;
          break;
        }
        case ifATI1N:
          EncodeAlphaBlock(gray, out);
          out += 8;
          break;
        case ifATI2N: {
          Byte red[16], green[16];
          for (int i = 0; i < 16; ++i) {
            red[i] = Byte(px[i] >> 16);
            green[i] = Byte(px[i] >> 8);
          }
          EncodeAlphaBlock(red, out);
          EncodeAlphaBlock(green, out + 8);
          out += 16;
          break;
        }
        case ifBTC: {
          Cardinal sum = 0;
          for (int i = 0; i < 16; ++i) sum += gray[i];
          // The mean splits the block into two groups, each replaced by its own average. Eight
          // pixels of 10 and eight of 20 have the mean 15 and are stored as 10 and 20.
          const Cardinal mean = sum / 16;
          Cardinal hiSum = 0, hiCount = 0, loSum = 0, loCount = 0;
          Word mask = 0;
          for (int i = 0; i < 16; ++i) {
            if (gray[i] > mean) {
              mask = Word(mask | (1u << i));
              hiSum += gray[i];
              ++hiCount;
            } else {
              loSum += gray[i];
              ++loCount;
            }
          }
          out[0] = Byte(loCount ? loSum / loCount : 0);
          // In a uniform block no pixel lies above the mean, so the high group is empty and must
          // not be divided by.
          out[1] = Byte(hiCount ? hiSum / hiCount : 0);
          StoreWord(out + 2, mask);
          out += 4;
          break;
        }
        default:
          return;
      }
    }
}

void ConvertSpecial(TImageData& AImage, const TImageFormatInfo* ASrcInfo, const TImageFormatInfo* ADstInfo) {
  // Handles three cases: block to block, block to plain and plain to block. The last branch
  // assumes a block-compressed target, so the caller must not pass two plain formats.
  if (ASrcInfo->IsBlockCompressed && ADstInfo->IsBlockCompressed) {
    TImageData decoded;
    NewImage(AImage.Width, AImage.Height, ASrcInfo->DecodedFormat, decoded);
    DecodeBlocks(AImage, static_cast<Byte*>(decoded.Bits), ASrcInfo->Format);
    FreeImage(AImage);
    // Blocks are not translated directly but go through pixels. The pixel conversion is needed
    // when the two block formats decode to different formats, such as gray and colour.
    if (ADstInfo->DecodedFormat != ASrcInfo->DecodedFormat) ConvertImage(decoded, ADstInfo->DecodedFormat);
    Integer w = decoded.Width, h = decoded.Height;
    // The size must suit the target format before encoding, because EncodeBlocks handles whole 4 x
    // 4 blocks alone.
    ADstInfo->CheckDimensions(ADstInfo->Format, w, h);
    if (w != decoded.Width || h != decoded.Height) ResizeImage(decoded, w, h, rfNearest);
    NewImage(decoded.Width, decoded.Height, ADstInfo->Format, AImage);
    EncodeBlocks(static_cast<const Byte*>(decoded.Bits), AImage, ADstInfo->Format);
    FreeImage(decoded);
  } else if (ASrcInfo->IsBlockCompressed) {
    TImageData decoded;
    NewImage(AImage.Width, AImage.Height, ASrcInfo->DecodedFormat, decoded);
    DecodeBlocks(AImage, static_cast<Byte*>(decoded.Bits), ASrcInfo->Format);
    FreeImage(AImage);
    ConvertImage(decoded, ADstInfo->Format);
    // Hands the decoded pixels over to AImage, so decoded must not be freed here.
    AImage = decoded;
  } else {
    // From here on work stands for the source pixels, and conversion or resizing may replace them.
    // AImage is therefore initialised anew before it gets its own buffer, and the pixels are
    // released once, through work.
    TImageData work = AImage;
    ConvertImage(work, ADstInfo->DecodedFormat);
    Integer w = work.Width, h = work.Height;
    ADstInfo->CheckDimensions(ADstInfo->Format, w, h);
    if (w != work.Width || h != work.Height) ResizeImage(work, w, h, rfNearest);
    InitImage(AImage);
    NewImage(w, h, ADstInfo->Format, AImage);
    EncodeBlocks(static_cast<const Byte*>(work.Bits), AImage, ADstInfo->Format);
    FreeImage(work);
  }
}

}  // namespace Korvane
