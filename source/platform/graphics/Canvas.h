// The 2D canvas: drawing into a bitmap or into a window's client area.
//
// Coordinates are logical units; the canvas's Scale (a bitmap's
// BitmapScale, 1 for a window) turns them into pixels, after the canvas's
// Matrix (translation and scaling; a control sets it to its absolute
// position). Drawing blends straight-alpha BGRA colours over what is there
// ("source over"), with edges antialiased by the exact area a shape covers
// of each pixel. Rounded corners are drawn square.
//
// A window canvas draws into a back buffer of the window's client size and
// shows it when its outermost scene ends (or at Flush). A bitmap canvas
// draws into the bitmap's pixels, which must be BGRA, and tells the bitmap
// of the change at the end of the outermost scene and at Flush.
//
// Text comes from FreeType with a font that fontconfig finds for the
// family (any sans-serif font when the family is missing); without any font
// text is measured with a fixed advance and not drawn.
//
// The static Lock / Unlock / TryLock are the process-wide canvas lock,
// recursive: 2D scenes hold it from BeginScene to EndScene, and 3D scene
// rendering holds it for the whole scene.
#pragma once

#include <string>
#include <vector>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Colors.h"
#include "platform/graphics/Types3D.h"
#include "platform/objects/Object.h"
#include "platform/rtl/Types.h"

namespace Korvane::Platform {

class TWindowHandle;

enum class TTextAlign { Center, Leading, Trailing };
KORVANE_ENUM(TTextAlign, "Center", "Leading", "Trailing")
enum class TFillTextFlag { RightToLeft };
using TFillTextFlags = TSet<TFillTextFlag>;
enum class TBrushKind { None, Solid };
// Dash patterns, in multiples of the stroke's thickness: Dash 3 on 1 off,
// Dot 1 on 1 off, DashDot 3-1-1-1, DashDotDot 3-1-1-1-1-1.
enum class TStrokeDash { Solid, Dash, Dot, DashDot, DashDotDot };
enum class TCorner { TopLeft, TopRight, BottomLeft, BottomRight };
using TCorners = TSet<TCorner>;
inline const TCorners AllCorners{TCorner::TopLeft, TCorner::TopRight, TCorner::BottomLeft, TCorner::BottomRight};
enum class TCornerType { Round, Bevel, InnerRound, InnerLine };

struct TBrush {
  TBrushKind Kind = TBrushKind::Solid;
  TAlphaColor Color = 0xFF000000;
};
struct TStrokeBrush : TBrush {
  Single Thickness = 1;
  TStrokeDash Dash = TStrokeDash::Solid;
};
struct TFont {
  std::string Family = "DejaVu Sans";
  // Height of the em square in logical units.
  Single Size = 12;
};

// What SaveState keeps and RestoreState puts back.
struct TCanvasSaveState {
  TMatrix Matrix;
  TRect Clip;
  TBrush Fill;
  TStrokeBrush Stroke;
  TFont Font;
};

class TCanvas : public TObject {
  KORVANE_CLASS(TCanvas, TObject)
 public:
  // A canvas over ABitmap (not owned; TBitmap::Canvas makes and owns one).
  explicit TCanvas(TBitmap* ABitmap);
  // A canvas over the client area of AWindow (not owned).
  explicit TCanvas(TWindowHandle* AWindow);
  ~TCanvas() override;

  static void Lock();
  static void Unlock();
  static bool TryLock();
  // The largest bitmap side the default canvas draws.
  static Integer MaxAllowedBitmapSize() { return MaxBitmapSize; }

  // Opens a scene (nested calls count). False, with nothing opened, when
  // there is nothing to draw into: an empty, mapped or non-BGRA bitmap, a
  // closed window.
  bool BeginScene();
  // Closes one level; the outermost shows (window) or publishes (bitmap)
  // what was drawn. Without an open scene it does nothing.
  void EndScene();
  Integer BeginSceneCount() const { return FBeginSceneCount; }
  // Shows or publishes what was drawn so far.
  void Flush();
  // Something was drawn since the last flush (or the scene's start).
  bool HasPendingDrawing() const { return FDirty; }

  TBitmap* Bitmap() const { return FBitmap; }
  TWindowHandle* Window() const { return FWindow; }
  // The pixels drawn into: the bitmap, or the window's back buffer.
  TBitmap* Target() const;
  // Size in pixels and pixels per logical unit.
  Integer Width() const;
  Integer Height() const;
  Single Scale() const;

  TBrush& Fill() { return FState.Fill; }
  TStrokeBrush& Stroke() { return FState.Stroke; }
  TFont& Font() { return FState.Font; }
  const TMatrix& Matrix() const { return FState.Matrix; }
  void SetMatrix(const TMatrix& AMatrix) { FState.Matrix = AMatrix; }
  // Drawing is clipped to the intersection of the rectangles given (in
  // logical units under the current matrix) since the last RestoreState.
  void IntersectClipRect(const TRectF& ARect);
  TCanvasSaveState SaveState() const { return FState; }
  void RestoreState(const TCanvasSaveState& AState) { FState = AState; }

  // Every pixel (within the clip) set to AColor, no blending.
  void Clear(TAlphaColor AColor);
  void ClearRect(const TRectF& ARect, TAlphaColor AColor);
  void FillRect(const TRectF& ARect, Single AXRadius, Single AYRadius, const TCorners& ACorners, Single AOpacity,
                TCornerType ACornerType = TCornerType::Round);
  // The outline with the stroke brush, centred on the rectangle's edges.
  void DrawRect(const TRectF& ARect, Single AXRadius, Single AYRadius, const TCorners& ACorners, Single AOpacity,
                TCornerType ACornerType = TCornerType::Round);
  void DrawLine(const TPointF& APt1, const TPointF& APt2, Single AOpacity);
  // ASrcRect of ABitmap (in its pixels) stretched over ADstRect; AHighSpeed
  // samples the nearest pixel, otherwise bilinear. A BGRA bitmap only.
  void DrawBitmap(TBitmap* ABitmap, const TRectF& ASrcRect, const TRectF& ADstRect, Single AOpacity,
                  bool AHighSpeed = false);
  // AText (UTF-8) in ARect with the fill brush: lines broken at blanks when
  // AWordWrap (a word longer than the width stays whole) and at line
  // breaks; each line aligned by ATextAlign, the block by AVTextAlign.
  // Clipped to ARect.
  void FillText(const TRectF& ARect, const std::string& AText, bool AWordWrap, Single AOpacity,
                const TFillTextFlags& AFlags, TTextAlign ATextAlign, TTextAlign AVTextAlign = TTextAlign::Center);
  Single TextWidth(const std::string& AText);
  Single TextHeight(const std::string& AText);

 private:
  struct TDevRect {
    Double Left, Top, Right, Bottom;
  };
  TPointF ToDevice(const TPointF& APoint) const;
  TDevRect ToDevice(const TRectF& ARect) const;
  // Blends AColor over the pixels an axis-aligned device rectangle covers.
  void FillDeviceRect(const TDevRect& ARect, TAlphaColor AColor, Single AOpacity);
  void StrokeSegment(Double AX1, Double AY1, Double AX2, Double AY2, Double AThickness, TAlphaColor AColor,
                     Single AOpacity, Double& ADashPhase);
  void Changed();
  void Present();
  TRect FullClip() const;

  TBitmap* FBitmap = nullptr;
  TWindowHandle* FWindow = nullptr;
  TBitmap* FBackBuffer = nullptr;  // owned, window canvases only
  Integer FBeginSceneCount = 0;
  bool FDirty = false;
  TCanvasSaveState FState;
};

}  // namespace Korvane::Platform
