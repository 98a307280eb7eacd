/*
 * The arithmetic and text matching that the image code relies on, with no shared state. The
 * clipping pairs are layered: a public function handles the two axes of a rectangle by calling a
 * one-axis helper twice, once for x and once for y, and changes its reference arguments in place.
 * A clip never reports failure, so a length of zero or less afterwards means that nothing is left,
 * and the caller has to test for it.
 */
#include "lib/formats/Korvane.Imaging.Utility.h"

#include <algorithm>

#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

std::string GetFileExt(std::string_view AFileName) {
  std::string ext = ExtractFileExt(AFileName);
  if (ext.size() > 1) ext.erase(0, 1);
  return ext;
}

// Where a later character fails, the match returns to the last "*" and lets it take one more
// character. Name "aab" with mask "*ab": the star first takes nothing, "b" fails against the
// second "a", the star then takes one "a" and "ab" fits.
bool StrMaskMatch(std::string_view AName, std::string_view AMask, bool ACaseSensitive) {
  if (AMask.empty()) return true;
  std::string name(AName), mask(AMask);
  if (!ACaseSensitive) {
    name = AnsiUpperCase(name);
    mask = AnsiUpperCase(mask);
  }
  // Iterative wildcard match with one back-tracking point for the last "*".
  size_t n = 0, m = 0, starM = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || mask[m] == name[n])) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == '*') {
      starM = m++;
      starN = n;
    } else if (starM != std::string::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  // A trailing run of "*" and "?" matches the end of the name.
  while (m < mask.size() && (mask[m] == '*' || mask[m] == '?')) ++m;
  return m == mask.size();
}

// Halving rounds down but stops at 1, so the longer side decides: 5 x 3 goes to 2 x 1 and 1 x 1,
// which is 3 levels.
Integer GetNumMipMapLevels(Integer AWidth, Integer AHeight) {
  if (AWidth <= 0 || AHeight <= 0) return 0;
  Integer result = 1;
  while (AWidth > 1 || AHeight > 1) {
    AWidth = std::max(1, AWidth / 2);
    AHeight = std::max(1, AHeight / 2);
    ++result;
  }
  return result;
}

// Each level halves the slice count but keeps at least one: depth 8 with 4 levels gives 8 + 4 + 2
// + 1 = 15. The early return also keeps the shift below the width of the type and bounds the loop
// for a huge level count.
int64_t GetVolumeLevelCount(int64_t ADepth, int64_t ALevels) {
  int64_t result = ADepth;
  for (int64_t level = 1; level < ALevels; ++level) {
    // Past 63 halvings every level holds one slice.
    if (level >= 63) return result + (ALevels - level);
    result += std::max<int64_t>(1, ADepth >> level);
  }
  return result;
}

namespace {

// Both shifts only move the start forward, so the second cannot undo the first, and the end is cut
// last. With s=0, t=-3, n=10, S=8 and a clip of 0 to 20, the start moves to s=3, t=0 with n=7,
// then n becomes 5 because the source ends at 8.
void ClipCopyAxis(Integer& s, Integer& t, Integer& n, Integer S, Integer c0, Integer c1) {
  if (t < c0) {
    const Integer d = c0 - t;
    s += d;
    t += d;
    n -= d;
  }
  if (s < 0) {
    const Integer d = -s;
    s += d;
    t += d;
    n -= d;
  }
  if (s + n > S) n = S - s;
  if (t + n > c1) n = c1 - t;
}

Integer RoundF(Single AValue) { return static_cast<Integer>(Round(AValue)); }

// A cut on one side is scaled by f before it is applied to the other. With s=0, sn=10, t=-4, tn=20
// and c0=0, f is 2, so 4 target pixels cost 2 source pixels: s=2, sn=8, t=0, tn=16.
void ClipStretchAxis(Integer& s, Integer& sn, Integer& t, Integer& tn, Integer S, Integer c0, Integer c1) {
  // An empty side has no scale, and the division below needs sn to be non-zero.
  if (sn == 0 || tn == 0) return;
  const Single f = Single(tn) / Single(sn);
  if (t < c0) {
    const Integer g = RoundF(Single(c0 - t) / f);
    s += g;
    sn -= g;
    tn -= c0 - t;
    t = c0;
  }
  if (s < 0) {
    const Integer g = RoundF(Single(s) * f);
    t -= g;
    tn += g;
    sn += s;
    s = 0;
  }
  if (s + sn > S && sn != 0) {
    // tn must be computed while sn still holds the old length; the block below has the same order
    // the other way round.
    tn = RoundF(Single(tn) * Single(S - s) / Single(sn));
    sn = S - s;
  }
  if (t + tn > c1 && tn != 0) {
    sn = RoundF(Single(sn) * Single(c1 - t) / Single(tn));
    tn = c1 - t;
  }
}

}  // namespace

void ClipCopyBounds(Integer& ASrcX, Integer& ASrcY, Integer& AWidth, Integer& AHeight, Integer& ADstX,
                    Integer& ADstY, Integer ASrcWidth, Integer ASrcHeight, Integer ADstClipX0,
                    Integer ADstClipY0, Integer ADstClipX1, Integer ADstClipY1) {
  ClipCopyAxis(ASrcX, ADstX, AWidth, ASrcWidth, ADstClipX0, ADstClipX1);
  ClipCopyAxis(ASrcY, ADstY, AHeight, ASrcHeight, ADstClipY0, ADstClipY1);
}

void ClipStretchBounds(Integer& ASrcX, Integer& ASrcY, Integer& ASrcWidth, Integer& ASrcHeight,
                       Integer& ADstX, Integer& ADstY, Integer& ADstWidth, Integer& ADstHeight,
                       Integer ASrcImageWidth, Integer ASrcImageHeight, Integer ADstClipX0, Integer ADstClipY0,
                       Integer ADstClipX1, Integer ADstClipY1) {
  ClipStretchAxis(ASrcX, ASrcWidth, ADstX, ADstWidth, ASrcImageWidth, ADstClipX0, ADstClipX1);
  ClipStretchAxis(ASrcY, ASrcHeight, ADstY, ADstHeight, ASrcImageHeight, ADstClipY0, ADstClipY1);
}

}  // namespace Korvane
