// Colour reduction by median cut. All working state belongs to one call, so
// reductions may run on several threads at once.
#include <algorithm>
#include <memory>
#include <vector>

#include "lib/formats/Korvane.Imaging.Formats.h"
#include "platform/rtl/Exceptions.h"

namespace Korvane {

namespace {

struct TColorEntry {
  Byte B, G, R, A;
  // Counts the pixels that share this colour after masking; it weights both the averaged box
  // colour and the final palette order.
  Cardinal Count;
};

struct TColorBox {
  Integer AMin = 0, AMax = 0, RMin = 0, RMax = 0, GMin = 0, GMax = 0, BMin = 0, BMax = 0;
  Cardinal Total = 0;
  std::vector<TColorEntry> Entries;
  TColor32Rec Color{};

  // Tightens the inclusive bounds around Entries. The minima start at 255 and the maxima at 0, so
  // the first entry sets both; an empty box keeps that inverted state and gives negative ranges,
  // which the search for a box to split ignores.
  void Recompute() {
    AMin = RMin = GMin = BMin = 255;
    AMax = RMax = GMax = BMax = 0;
    Total = 0;
    for (const TColorEntry& e : Entries) {
      AMin = std::min<Integer>(AMin, e.A);
      AMax = std::max<Integer>(AMax, e.A);
      RMin = std::min<Integer>(RMin, e.R);
      RMax = std::max<Integer>(RMax, e.R);
      GMin = std::min<Integer>(GMin, e.G);
      GMax = std::max<Integer>(GMax, e.G);
      BMin = std::min<Integer>(BMin, e.B);
      BMax = std::max<Integer>(BMax, e.B);
      Total += e.Count;
    }
  }
  // The weighted ranges of A, R, G, B.
  void Ranges(int64_t AOut[4]) const {
    // The weights decide which channel counts as widest: a green spread of 10 scores 12020 and
    // beats a red spread of 19, which scores 11628.
    AOut[0] = int64_t(AMax - AMin) * 1024;
    AOut[1] = int64_t(RMax - RMin) * 612;
    AOut[2] = int64_t(GMax - GMin) * 1202;
    AOut[3] = int64_t(BMax - BMin) * 234;
  }
  bool Contains(const TColor32Rec& c) const {
    return c.A >= AMin && c.A <= AMax && c.R >= RMin && c.R <= RMax && c.G >= GMin && c.G <= GMax &&
           c.B >= BMin && c.B <= BMax;
  }
};

// Must stay one more than the 0x7FFF mask applied to the hash, since the masked value indexes the
// table directly.
constexpr Integer HashSize = 32768;

}  // namespace

// Runs up to three stages chosen by AStages: count colours, split them into boxes, map pixels to
// boxes. The table and the boxes live only for this call, so a stage left out hands nothing to the
// next; mapping without the colour map stage writes index 0 for every pixel.
void ReduceColors(Integer APixelCount, const Byte* ASrc, Byte* ADst, const TImageFormatInfo* ASrcInfo,
                  const TImageFormatInfo* ADstInfo, Integer AColors, Byte AChannelMask, TColor32Rec* ADstPal,
                  Integer AStages) {
  AColors = std::clamp(AColors, 2, 4096);
  if (AStages & (raUpdateHistogram | raMapImage))
    Assert(!ASrcInfo->IsIndexed && !ASrcInfo->IsBlockCompressed, "Colour reduction needs a direct-colour source");
  // The hash table: chains of colour entries, a new entry at the front.
  std::vector<std::vector<TColorEntry>> table(HashSize);
  std::vector<TColorBox> boxes;
  const Integer bpp = ASrcInfo->BytesPerPixel;

  if (AStages & raUpdateHistogram) {
    const Byte* p = ASrc;
    for (Integer i = 0; i < APixelCount; ++i, p += bpp) {
      TColor32Rec c = ASrcInfo->GetPixel32(p, ASrcInfo, nullptr);
      // Clearing bits merges near colours into one entry, which keeps the histogram small. The
      // mapping stage reads unmasked pixels, so the box bounds are widened later to match.
      for (Byte& ch : c.Channels) ch &= AChannelMask;
      auto& chain = table[size_t((c.B * 11 + c.A + c.R * 59 + c.G * 119) & 0x7FFF)];
      auto it = std::find_if(chain.begin(), chain.end(), [&](const TColorEntry& e) {
        return e.B == c.B && e.G == c.G && e.R == c.R && e.A == c.A;
      });
      if (it != chain.end())
        ++it->Count;
      else
        chain.insert(chain.begin(), TColorEntry{c.B, c.G, c.R, c.A, 1});
    }
  }

  if (AStages & raMakeColorMap) {
    boxes.emplace_back();
    for (auto& chain : table)
      for (const TColorEntry& e : chain) boxes[0].Entries.push_back(e);
    boxes[0].Recompute();
    // Each pass splits the box with the largest weighted range, so the number of boxes grows by
    // one until AColors is reached or no box has a range left.
    while (Integer(boxes.size()) < AColors) {
      int64_t largest = 0;
      size_t which = 0;
      for (size_t b = 0; b < boxes.size(); ++b) {
        int64_t r[4];
        boxes[b].Ranges(r);
        const int64_t m = std::max({r[0], r[1], r[2], r[3]});
        if (m > largest) {
          largest = m;
          which = b;
        }
      }
      if (largest == 0) break;
      int64_t r[4];
      boxes[which].Ranges(r);
      // Ends at 3 at the latest, because largest is one of these four values. On a tie the order
      // A, R, G, B decides.
      int channel = 0;
      while (r[channel] != largest) ++channel;
      auto value = [channel](const TColorEntry& e) -> Integer {
        return channel == 0 ? e.A : channel == 1 ? e.R : channel == 2 ? e.G : e.B;
      };
      const TColorBox& box = boxes[which];
      const Integer lo = channel == 0 ? box.AMin : channel == 1 ? box.RMin : channel == 2 ? box.GMin : box.BMin;
      const Integer hi = channel == 0 ? box.AMax : channel == 1 ? box.RMax : channel == 2 ? box.GMax : box.BMax;
      // The cut is at the midpoint of the range, not at the median pixel. As lo is below hi, both
      // halves get an entry: 10 and 11 give a split of 10, so 10 stays and 11 moves.
      const Integer split = (lo + hi) / 2;
      TColorBox moved;
      std::vector<TColorEntry> kept;
      for (const TColorEntry& e : box.Entries) (value(e) <= split ? kept : moved.Entries).push_back(e);
      boxes[which].Entries = std::move(kept);
      boxes[which].Recompute();
      moved.Recompute();
      // Comes last because growing the vector may move the boxes and leave the reference box
      // dangling.
      boxes.push_back(std::move(moved));
    }
    for (TColorBox& box : boxes) {
      uint64_t a = 0, r = 0, g = 0, b = 0, total = 0;
      for (const TColorEntry& e : box.Entries) {
        a += uint64_t(e.A) * e.Count;
        r += uint64_t(e.R) * e.Count;
        g += uint64_t(e.G) * e.Count;
        b += uint64_t(e.B) * e.Count;
        total += e.Count;
      }
      if (total) {
        box.Color.A = Byte(a / total);
        box.Color.R = Byte(r / total);
        box.Color.G = Byte(g / total);
        box.Color.B = Byte(b / total);
      }
      box.Entries.clear();
      // Widens the bounds by the bits the mask removed. With mask 0xF0 a box holding only 0x30
      // covers 48 to 63, so an unmasked source value of 58 still falls inside.
      const Integer m = AChannelMask, extra = 255 - AChannelMask;
      box.AMin &= m;
      box.RMin &= m;
      box.GMin &= m;
      box.BMin &= m;
      box.AMax = (box.AMax & m) + extra;
      box.RMax = (box.RMax & m) + extra;
      box.GMax = (box.GMax & m) + extra;
      box.BMax = (box.BMax & m) + extra;
    }
    // Largest total first; the first of equal boxes stays first.
    for (size_t i = 0; i + 1 < boxes.size(); ++i) {
      size_t best = i;
      for (size_t j = i + 1; j < boxes.size(); ++j)
        if (boxes[j].Total > boxes[best].Total) best = j;
      if (best != i) std::swap(boxes[i], boxes[best]);
    }
    // ADstPal needs room for AColors entries, counted after the clamp to 2..4096. Entries without
    // a box become opaque black.
    if (ADstPal)
      for (Integer i = 0; i < AColors; ++i) {
        if (size_t(i) < boxes.size())
          ADstPal[i] = boxes[size_t(i)].Color;
        else
          ADstPal[i].Color = 0xFF000000u;
      }
  }

  if (AStages & raMapImage) {
    const Byte* p = ASrc;
    Byte* d = ADst;
    for (Integer i = 0; i < APixelCount; ++i, p += bpp, d += ADstInfo->BytesPerPixel) {
      const TColor32Rec c = ASrcInfo->GetPixel32(p, ASrcInfo, nullptr);
      Cardinal index = 0;
      for (size_t b = 0; b < boxes.size(); ++b)
        if (boxes[b].Contains(c)) {
          index = Cardinal(b);
          break;
        }
      IndexSetDstPixel(d, ADstInfo, index);
    }
  }
}

}  // namespace Korvane
