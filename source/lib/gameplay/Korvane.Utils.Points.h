// The text form of editor positions in the gameplay files: "x;y" in the
// "en-US" number format, whatever the process's settings.
#pragma once

#include <string>

#include "lib/KorvaneBase.h"
#include "platform/graphics/Types3D.h"
#include "platform/rtl/Format.h"

namespace Korvane {

// The "en-US" settings the gameplay files use for numbers.
const TFormatSettings& GameplayFileFormat();

// A double as a finite single: NaN gives 0, the rest is clamped to the
// single range (so whatever is read writes back as a number).
Single FiniteSingle(double AValue);

std::string PointToText(const TPointF& APoint);
// Exactly two pieces separated by ";", each 0 when it is no number; any other
// text gives (0, 0).
TPointF PointFromText(const std::string& AText);

}  // namespace Korvane
