// Resampling: nearest neighbour and separable filtering with ten kernels.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/formats/Korvane.Imaging.Formats.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

namespace Korvane {

namespace {

constexpr Single Pi = 3.14159265358979f;

// The interval is open on one side so that a point midway between two pixels takes just one: for
// centre 2.5, pixel 2 is at distance 0.5 and counts, while pixel 3 is at -0.5 and does not.
Single FilterBox(Single x) { return (x > -0.5f && x <= 0.5f) ? 1.0f : 0.0f; }
Single FilterTriangle(Single x) {
  x = std::fabs(x);
  return x < 1 ? 1 - x : 0;
}
Single FilterCosine(Single x) { return std::fabs(x) < 1 ? (std::cos(Pi * x) + 1) / 2 : 0; }
Single FilterHermite(Single x) {
  const Single a = std::fabs(x);
  return a < 1 ? (2 * a - 3) * x * x + 1 : 0;
}
// The two pieces meet at 0.5, where both give 0.5, and the curve reaches zero at 1.5, the radius
// in the kernel table.
Single FilterQuadratic(Single x) {
  const Single a = std::fabs(x);
  if (a < 0.5f) return 0.75f - x * x;
  if (a < 1.5f) return 0.5f * (a - 1.5f) * (a - 1.5f);
  return 0;
}
// Never cuts itself off to zero as the other kernels do; the loop bounds in BuildMappingTable,
// derived from the radius, limit how many pixels it takes in.
Single FilterGaussian(Single x) { return std::exp(-2 * x * x) * std::sqrt(2 / Pi); }
Single FilterSpline(Single x) {
  const Single a = std::fabs(x);
  if (a < 1) return 0.5f * a * a * a - x * x + 2.0f / 3.0f;
  if (a < 2) return (2 - a) * (2 - a) * (2 - a) / 6;
  return 0;
}
Single Sinc(Single x) {
  // The limit at zero is 1; computing it would divide zero by zero.
  if (x == 0) return 1;
  x *= Pi;
  return std::sin(x) / x;
}
Single FilterLanczos(Single x) { return std::fabs(x) < 3 ? Sinc(x) * Sinc(x / 3) : 0; }
Single FilterMitchell(Single x) {
  const Single a = std::fabs(x);
  if (a < 1) return (7 * a * a * a - 12 * x * x + 16.0f / 3.0f) / 6;
  if (a < 2) return (-7.0f / 3.0f * a * a * a + 12 * x * x - 20 * a + 32.0f / 3.0f) / 6;
  return 0;
}
// Gives 1 at zero and 0 at distances 1 and 2, so a point lying on a source pixel reproduces that
// pixel. Between 1 and 2 it is negative, -0.0625 at 1.5, so results can overshoot the source
// range.
Single FilterCatmullRom(Single x) {
  const Single a = std::fabs(x);
  if (a < 1) return 0.5f * (x * x * (3 * a - 5) + 2);
  if (a < 2) return 0.5f * (a * (a * (5 - a) - 8) + 4);
  return 0;
}

// Rounds down for negative values too, which a plain cast would not: near the left edge -0.5 must
// give -1.
Integer FloorI(Single x) { return Integer(std::floor(x)); }
Integer CeilI(Single x) { return Integer(std::ceil(x)); }

}  // namespace

// StretchResample indexes this table with AKernel, so the order of the rows is the kernel
// numbering. Each radius must cover the nonzero part of its function, or the outer weights are
// lost.
const TFilterKernel FilterKernels[FilterKernelCount] = {
    {FilterBox, 1.0f},      {FilterTriangle, 1.0f}, {FilterCosine, 1.0f},  {FilterHermite, 1.0f},
    {FilterQuadratic, 1.5f}, {FilterGaussian, 1.25f}, {FilterSpline, 2.0f}, {FilterLanczos, 3.0f},
    {FilterMitchell, 2.0f}, {FilterCatmullRom, 2.0f}};

// Builds, for each destination pixel along one axis, the list of source positions and weights that
// make it up. Positions are absolute and lie within ASrcLow to ASrcHigh - 1. A size of zero or
// less gives an empty table, which the caller must check.
TMappingTable BuildMappingTable(Integer ADstLow, Integer ADstHigh, Integer ASrcLow, Integer ASrcHigh,
                                TFilterFunction AFilter, Single ARadius) {
  const Integer tw = ADstHigh - ADstLow, sw = ASrcHigh - ASrcLow;
  TMappingTable table;
  if (tw <= 0 || sw <= 0) return table;
  table.resize(size_t(tw));
  if (sw == 1) {
    for (TCluster& c : table) c.push_back({ASrcLow, 1.0f});
    return table;
  }
  const Single scale = Single(tw) / Single(sw);
  const Integer last = ASrcHigh - 1;
  for (Integer i = 0; i < tw; ++i) {
    TCluster& list = table[size_t(i)];
    // Aligns pixel centres rather than edges. Going from 2 to 4 pixels, scale is 2 and the centres
    // are -0.25, 0.25, 0.75 and 1.25; the triangle kernel then gives the second pixel 0.75 of
    // source 0 and 0.25 of source 1.
    const Single centre = Single(ASrcLow) - 0.5f + (Single(i) + 0.5f) / scale;
    if (scale < 1) {
      // When shrinking, the kernel is stretched so that every source pixel is covered. From 4 to 2
      // pixels the triangle reaches 2 pixels each way, and the first result takes 0.125, 0.375,
      // 0.375 and 0.125 from positions -1 to 2.
      const Single width = ARadius / scale;
      for (Integer j = FloorI(centre - width); j <= CeilI(centre + width); ++j) {
        const Single weight = AFilter((centre - Single(j)) * scale) * scale;
        // Positions beyond the edge are clamped, which repeats the edge pixel; one position may
        // therefore occur several times in a list.
        if (weight != 0) list.push_back({std::clamp(j, ASrcLow, last), weight});
      }
      if (list.empty()) list.push_back({std::clamp(FloorI(centre), ASrcLow, last), 1.0f});
    } else {
      for (Integer j = FloorI(centre - ARadius); j <= CeilI(centre + ARadius); ++j) {
        const Single weight = AFilter(centre - Single(j));
        if (weight != 0) list.push_back({std::clamp(j, ASrcLow, last), weight});
      }
    }
    if (!list.empty()) {
      Single sum = 0;
      for (const TPointRec& p : list) sum += p.Weight;
      // Puts the whole deviation of the sum on the middle entry, so the weights add up to one
      // within float precision and flat areas keep their brightness.
      if (sum != 1) list[(list.size() - 1) / 2].Weight -= sum - 1;
    }
  }
  return table;
}

// Copies whole pixels without blending, which is why indexed formats are allowed here. Nothing is
// clipped, so both rectangles must lie inside their images.
void StretchNearest(const TImageData& ASrc, Integer ASrcX, Integer ASrcY, Integer ASrcWidth, Integer ASrcHeight,
                    TImageData& ADst, Integer ADstX, Integer ADstY, Integer ADstWidth, Integer ADstHeight) {
  const TImageFormatInfo* info = FindImageFormatInfo(ASrc.Format);
  Assert(info && ASrc.Format == ADst.Format && !info->IsBlockCompressed, "Stretch needs equal ordinary formats");
  if (ADstWidth <= 0 || ADstHeight <= 0) return;
  const Integer bpp = info->BytesPerPixel;
  // Steps are 16.16 fixed point. From 3 to 5 columns the step is 39321 and the source columns are
  // 0, 0, 1, 1, 2. Truncating the division keeps the last position below the source width.
  const Cardinal xstep = Cardinal((int64_t(ASrcWidth) << 16) / ADstWidth);
  const Cardinal ystep = Cardinal((int64_t(ASrcHeight) << 16) / ADstHeight);
  const Byte* src = static_cast<const Byte*>(ASrc.Bits);
  Byte* dst = static_cast<Byte*>(ADst.Bits);
  uint64_t yacc = 0;
  for (Integer r = 0; r < ADstHeight; ++r, yacc += ystep) {
    const Integer sy = ASrcY + Integer(yacc >> 16);
    const Byte* srow = src + (size_t(sy) * size_t(ASrc.Width) + size_t(ASrcX)) * size_t(bpp);
    Byte* drow = dst + (size_t(ADstY + r) * size_t(ADst.Width) + size_t(ADstX)) * size_t(bpp);
    uint64_t xacc = 0;
    for (Integer c = 0; c < ADstWidth; ++c, xacc += xstep)
      std::memcpy(drow + size_t(c) * size_t(bpp), srow + size_t(xacc >> 16) * size_t(bpp), size_t(bpp));
  }
}

// Filters in two passes per destination row: first down the source rows into a one-row buffer,
// then across that buffer. Indexed formats are refused because blending palette indices has no
// meaning.
void StretchResample(const TImageData& ASrc, Integer ASrcX, Integer ASrcY, Integer ASrcWidth,
                     Integer ASrcHeight, TImageData& ADst, Integer ADstX, Integer ADstY, Integer ADstWidth,
                     Integer ADstHeight, Integer AKernel) {
  const TImageFormatInfo* info = FindImageFormatInfo(ASrc.Format);
  Assert(info && ASrc.Format == ADst.Format && !info->IsBlockCompressed && !info->IsIndexed,
         "Resample needs equal ordinary formats");
  Assert(AKernel >= 0 && AKernel < FilterKernelCount, "Unknown kernel");
  const TFilterKernel& k = FilterKernels[AKernel];
  const TMappingTable cols = BuildMappingTable(ADstX, ADstX + ADstWidth, ASrcX, ASrcX + ASrcWidth, k.Filter, k.Radius);
  const TMappingTable rows =
      BuildMappingTable(ADstY, ADstY + ADstHeight, ASrcY, ASrcY + ASrcHeight, k.Filter, k.Radius);
  if (cols.empty() || rows.empty()) return;
  Integer lo = INT32_MAX, hi = INT32_MIN;
  for (const TCluster& c : cols)
    for (const TPointRec& p : c) {
      lo = std::min(lo, p.Pos);
      hi = std::max(hi, p.Pos);
    }
  // The buffer covers just the source columns that some weight refers to, and is indexed by
  // position minus lo.
  const Integer span = hi - lo + 1;
  const Integer bpp = info->BytesPerPixel;
  const Byte* src = static_cast<const Byte*>(ASrc.Bits);
  Byte* dst = static_cast<Byte*>(ADst.Bits);
  auto srcPixel = [&](Integer x, Integer y) {
    return src + (size_t(y) * size_t(ASrc.Width) + size_t(x)) * size_t(bpp);
  };
  auto dstPixel = [&](Integer x, Integer y) {
    return dst + (size_t(y) * size_t(ADst.Width) + size_t(x)) * size_t(bpp);
  };
  // True for formats with one byte per channel. X8R8G8B8 qualifies as well, since 4 / 3 is 1, and
  // its fourth byte is filtered like the others because the loops run over bpp.
  const bool integer = !info->IsPacked && info->ChannelCount > 0 && bpp / info->ChannelCount == 1 && bpp <= 4;
  if (integer) {
    // Weights as integers (Round(weight x 256)), computed once per table.
    struct TIntPoint {
      Integer Pos, Weight;
    };
    auto toInt = [](const TMappingTable& ATable) {
      std::vector<std::vector<TIntPoint>> result(ATable.size());
      for (size_t i = 0; i < ATable.size(); ++i)
        for (const TPointRec& p : ATable[i]) result[i].push_back({p.Pos, Integer(Round(p.Weight * 256))});
      return result;
    };
    const auto intRows = toInt(rows), intCols = toInt(cols);
    std::vector<Integer> buffer(static_cast<size_t>(span) * size_t(bpp));
    for (Integer kRow = 0; kRow < ADstHeight; ++kRow) {
      const auto& rc = intRows[size_t(kRow)];
      for (Integer c = 0; c < span; ++c)
        for (Integer ch = 0; ch < bpp; ++ch) {
          Integer sum = 0;
          // The sum stays scaled by 256 and unclamped, so overshoot from negative weights can
          // still cancel out in the second pass.
          for (const TIntPoint& p : rc) sum += srcPixel(lo + c, p.Pos)[ch] * p.Weight;
          buffer[size_t(c) * size_t(bpp) + size_t(ch)] = sum;
        }
      for (Integer col = 0; col < ADstWidth; ++col) {
        Byte* out = dstPixel(ADstX + col, ADstY + kRow);
        for (Integer ch = 0; ch < bpp; ++ch) {
          Integer sum = 0;
          for (const TIntPoint& p : intCols[size_t(col)])
            sum += buffer[size_t(p.Pos - lo) * size_t(bpp) + size_t(ch)] * p.Weight;
          // Both passes together scale by 65536, hence the limit of 255 shifted left by 16. A flat
          // 200 with weights adding to 256 becomes 51200, then 13107200, and the shift gives 200
          // again.
          out[ch] = Byte(std::clamp(sum, 0, 0xFF0000) >> 16);
        }
      }
    }
  } else {
    std::vector<TColorFPRec> buffer{size_t(span)};
    for (Integer kRow = 0; kRow < ADstHeight; ++kRow) {
      const TCluster& rc = rows[size_t(kRow)];
      for (Integer c = 0; c < span; ++c) {
        TColorFPRec sum{};
        for (const TPointRec& p : rc) {
          const TColorFPRec v = info->GetPixelFP(srcPixel(lo + c, p.Pos), info, ASrc.Palette);
          for (int ch = 0; ch < 4; ++ch) sum.Channels[ch] += v.Channels[ch] * p.Weight;
        }
        buffer[size_t(c)] = sum;
      }
      for (Integer col = 0; col < ADstWidth; ++col) {
        TColorFPRec sum{};
        for (const TPointRec& p : cols[size_t(col)])
          for (int ch = 0; ch < 4; ++ch) sum.Channels[ch] += buffer[size_t(p.Pos - lo)].Channels[ch] * p.Weight;
        // Values are passed on unclamped; limiting them to what the format can hold is left to its
        // SetPixelFP function, so float formats keep results outside 0 to 1.
        info->SetPixelFP(dstPixel(ADstX + col, ADstY + kRow), info, ADst.Palette, sum);
      }
    }
  }
}

}  // namespace Korvane
