// Text forms shared by the gameplay systems: editor positions in their
// files ("x;y" in the "en-US" number format, whatever the process's
// settings) and the JSON text of their maps stored with forms.
#pragma once

#include <functional>
#include <string>

#include "lib/KorvaneBase.h"
#include "platform/graphics/Types3D.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Json.h"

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

// Parses the JSON text of a map stored with a form and hands its object to
// AApply; nil when the text does not parse or is no object (the map then
// reads as empty).
void ReadMapJson(const std::string& AText, const std::function<void(const TJSONObject*)>& AApply);

}  // namespace Korvane
