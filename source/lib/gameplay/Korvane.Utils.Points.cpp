/*
 * Turns editor positions into "x;y" text and back in one fixed number format, and narrows doubles
 * to finite singles.
 */
#include "lib/gameplay/Korvane.Utils.Points.h"

#include <cmath>
#include <limits>

#include "platform/rtl/Strings.h"

namespace Korvane {

const TFormatSettings& GameplayFileFormat() {
  // Built on the first call and shared afterwards.
  static const TFormatSettings settings = TFormatSettings::Create("en-US");
  return settings;
}

Single FiniteSingle(double AValue) {
  constexpr double kMax = std::numeric_limits<Single>::max();
  if (std::isnan(AValue)) return 0;
  // Infinity is caught by these comparisons too.
  if (AValue > kMax) return std::numeric_limits<Single>::max();
  if (AValue < -kMax) return -std::numeric_limits<Single>::max();
  return static_cast<Single>(AValue);
}

std::string PointToText(const TPointF& APoint) {
  return FloatToStr(APoint.X, GameplayFileFormat()) + ";" + FloatToStr(APoint.Y, GameplayFileFormat());
}

static Single PointCoordinate(const std::string& AText) {
  double d;
  // Out of range gives 0 here, not the nearest limit as in FiniteSingle: "1e39" reads as 0.
  if (!TryStrToFloat(AText, d, GameplayFileFormat()) || !std::isfinite(d) ||
      std::fabs(d) > std::numeric_limits<Single>::max())
    return 0;
  return static_cast<Single>(d);
}

TPointF PointFromText(const std::string& AText) {
  const size_t sep = AText.find(';');
  // "1;2;3" gives (0, 0), while "1.5;abc" gives (1.5, 0).
  if (sep == std::string::npos || AText.find(';', sep + 1) != std::string::npos) return TPointF{0, 0};
  return TPointF{PointCoordinate(AText.substr(0, sep)), PointCoordinate(AText.substr(sep + 1))};
}

}  // namespace Korvane
