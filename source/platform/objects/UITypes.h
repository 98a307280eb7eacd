// Input and pointer types shared by 2D and 3D controls: mouse buttons, the
// shift state, cursors, drag modes and the drag object.
#pragma once

#include <string>
#include <vector>

#include "platform/rtl/Types.h"
#include "platform/objects/Value.h"

namespace Korvane::Platform {

class TObject;

enum class TMouseButton { mbLeft, mbRight, mbMiddle };
KORVANE_ENUM(TMouseButton, "mbLeft", "mbRight", "mbMiddle")

// Modifier keys and mouse buttons held during an input event (unscoped, so
// ssShift and TShiftStateItem::ssShift both read).
enum TShiftStateItem { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble, ssTouch, ssPen, ssCommand, ssHorizontal };
using TShiftState = TSet<TShiftStateItem>;

// Cursor identities; crDefault is 0 and the predefined ones are negative.
using TCursor = Integer;
inline constexpr TCursor crDefault = 0;
inline constexpr TCursor crArrow = -2;
inline constexpr TCursor crCross = -3;
inline constexpr TCursor crHandPoint = -21;

enum class TDragMode { dmManual, dmAutomatic };
KORVANE_ENUM(TDragMode, "dmManual", "dmAutomatic")

enum class TDragOperation { None, Move, Copy, Link };

// What is dragged: the source object, file names or a value.
struct TDragObject {
  TObject* Source = nullptr;
  std::vector<std::string> Files;
  TValue Data;
};

}  // namespace Korvane::Platform
