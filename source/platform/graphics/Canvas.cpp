/*
 * Draws rectangles, lines, bitmaps and text in software into a BGRA pixel buffer, which is either
 * a caller's bitmap or a back buffer that is copied to a window. Coordinates pass through the
 * state's matrix and the bitmap's scale into device pixels, are cut to the clip, and end in
 * per-pixel blending or whole-row copies. Drawing belongs between BeginScene and EndScene: the
 * outermost BeginScene checks the target and resets the clip, and the outermost EndScene flushes
 * the result. All canvases share one recursive lock, while text goes through a process-wide cache
 * of faces and glyphs with a lock of its own.
 */
#include "platform/graphics/Canvas.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

#include "platform/graphics/Window.h"
#include "platform/native/Library.h"
#include "platform/rtl/Unicode.h"

// FreeType and fontconfig, opened when text is first drawn (Debian 12's
// sonames). Below the tables each function's name stands for its entry.
#define KORVANE_FREETYPE_FUNCTIONS(X) \
  X(FT_Init_FreeType) \
  X(FT_Load_Char) \
  X(FT_New_Face) \
  X(FT_Set_Pixel_Sizes)
#define KORVANE_FONTCONFIG_FUNCTIONS(X) \
  X(FcConfigSubstitute) \
  X(FcDefaultSubstitute) \
  X(FcFontMatch) \
  X(FcInit) \
  X(FcNameParse) \
  X(FcPatternDestroy) \
  X(FcPatternGetString)
namespace {
// The tables have to be expanded before the defines below. The lists hold the bare function names,
// and once those are macros the names would be replaced inside the tables as well.
KORVANE_LIBRARY_TABLE(TFreeTypeLibrary, "libfreetype.so.6", KORVANE_FREETYPE_FUNCTIONS)
KORVANE_LIBRARY_TABLE(TFontconfigLibrary, "libfontconfig.so.1", KORVANE_FONTCONFIG_FUNCTIONS)
}  // namespace
// clang-format off
#define FT_Init_FreeType (TFreeTypeLibrary::Get().FT_Init_FreeType)
// The name inside the replacement is the table's member: the preprocessor does not expand a macro
// again within its own expansion, so this does not recurse.
#define FT_Load_Char (TFreeTypeLibrary::Get().FT_Load_Char)
#define FT_New_Face (TFreeTypeLibrary::Get().FT_New_Face)
#define FT_Set_Pixel_Sizes (TFreeTypeLibrary::Get().FT_Set_Pixel_Sizes)
#define FcConfigSubstitute (TFontconfigLibrary::Get().FcConfigSubstitute)
#define FcDefaultSubstitute (TFontconfigLibrary::Get().FcDefaultSubstitute)
#define FcFontMatch (TFontconfigLibrary::Get().FcFontMatch)
#define FcInit (TFontconfigLibrary::Get().FcInit)
#define FcNameParse (TFontconfigLibrary::Get().FcNameParse)
#define FcPatternDestroy (TFontconfigLibrary::Get().FcPatternDestroy)
#define FcPatternGetString (TFontconfigLibrary::Get().FcPatternGetString)
// clang-format on

namespace Korvane::Platform {

KORVANE_IMPLEMENT_CLASS(TCanvas, "Korvane.Platform.Canvas")

namespace {

// One mutex for all canvases, so a scene on one thread holds up scenes on every other thread. It
// is recursive because nested scenes on the same thread lock it again; each lock needs its own
// unlock, from the thread that took it.
std::recursive_mutex& CanvasLock() {
  static std::recursive_mutex lock;
  return lock;
}

// ---- pixels ----

inline uint8_t ToByte(Double AValue) {
  // Clamping comes first, then adding 0.5 and truncating rounds to the nearest value: 127.5 gives
  // 128, and 255 becomes 255.5, which still truncates to 255.
  return static_cast<uint8_t>(std::clamp(AValue, 0.0, 255.0) + 0.5);
}

// Straight-alpha "source over": AColor (B, G, R, A bytes of a TAlphaColor)
// at AAlpha (0..1, the colour's own alpha already included) over APixel.
inline void Blend(uint8_t* APixel, uint8_t AB, uint8_t AG, uint8_t AR, Double AAlpha) {
  if (AAlpha <= 0) return;
  // Full coverage replaces the pixel outright. The early return for zero above also matters to the
  // division below, since it leaves outA greater than 0.
  if (AAlpha >= 1) {
    APixel[0] = AB, APixel[1] = AG, APixel[2] = AR, APixel[3] = 255;
    return;
  }
  const Double dstA = APixel[3] / 255.0;
  // What remains visible of the old pixel. Over an opaque pixel at alpha 0.5, keep is 0.5 and outA
  // is 1, so 200 over 100 gives 150. Over a fully transparent pixel keep is 0, and the new colour
  // is stored undimmed with its own alpha.
  const Double keep = dstA * (1 - AAlpha);
  const Double outA = AAlpha + keep;
  APixel[0] = ToByte((AB * AAlpha + APixel[0] * keep) / outA);
  APixel[1] = ToByte((AG * AAlpha + APixel[1] * keep) / outA);
  APixel[2] = ToByte((AR * AAlpha + APixel[2] * keep) / outA);
  APixel[3] = ToByte(outA * 255.0);
}

// Splits the colour from its lowest byte up into blue, green, red and alpha, and folds its alpha
// into AAlpha, as Blend expects. A colour alpha of 128 at coverage 0.5 blends at about 0.25.
inline void BlendColor(uint8_t* APixel, TAlphaColor AColor, Double AAlpha) {
  Blend(APixel, static_cast<uint8_t>(AColor), static_cast<uint8_t>(AColor >> 8), static_cast<uint8_t>(AColor >> 16),
        AAlpha * ((AColor >> 24) / 255.0));
}

// On and off lengths of a dash pattern, in multiples of the thickness.
std::vector<Double> DashPattern(TStrokeDash ADash) {
  switch (ADash) {
    case TStrokeDash::Solid: return {};
    case TStrokeDash::Dash: return {3, 1};
    case TStrokeDash::Dot: return {1, 1};
    case TStrokeDash::DashDot: return {3, 1, 1, 1};
    case TStrokeDash::DashDotDot: return {3, 1, 1, 1, 1, 1};
  }
  return {};
}

// ---- text ----

struct TGlyph {
  int Left = 0, Top = 0, Width = 0, Rows = 0;
  Double Advance = 0;
  std::vector<uint8_t> Bits;
};

// Faces by family and rendered glyphs by face, pixel size and character.
// FreeType's library object is not thread-safe: everything goes through
// one lock.
class TFontCache {
 public:
  static TFontCache& Get() {
    static TFontCache* const cache = new TFontCache();  // lives for the process
    return *cache;
  }
  // The methods do not take this lock themselves: callers hold it for as long as they use the
  // cache. It is not recursive, so code that holds it must not call the canvas's text methods,
  // which lock it again.
  std::mutex Lock;

  FT_Face Face(const std::string& AFamily) {
    auto it = FFaces.find(AFamily);
    if (it != FFaces.end()) return it->second;
    FT_Face face = nullptr;
    const std::string file = FindFile(AFamily);
    if (FLibrary && !file.empty() && FT_New_Face(FLibrary, file.c_str(), 0, &face) != 0) face = nullptr;
    // A failed lookup is stored too, as a null face, so a family without a usable file is searched
    // for once and not at each drawing of text.
    FFaces.emplace(AFamily, face);
    return face;
  }

  // AFace must not be null; callers check for that. The returned reference stays valid while other
  // glyphs are added, because a std::map does not move its elements and nothing here removes them.
  const TGlyph& Glyph(FT_Face AFace, int APixelSize, char32_t AChar) {
    auto key = std::make_tuple(AFace, APixelSize, AChar);
    auto it = FGlyphs.find(key);
    if (it != FGlyphs.end()) return it->second;
    TGlyph glyph;
    // If the size or the character cannot be loaded, the glyph stays empty with an advance of 0
    // and is cached like that, so it takes no room and is not tried again.
    if (SetSize(AFace, APixelSize) && FT_Load_Char(AFace, AChar, FT_LOAD_RENDER) == 0) {
      const FT_GlyphSlot slot = AFace->glyph;
      glyph.Left = slot->bitmap_left;
      glyph.Top = slot->bitmap_top;
      glyph.Width = static_cast<int>(slot->bitmap.width);
      glyph.Rows = static_cast<int>(slot->bitmap.rows);
      // FreeType gives the advance in 64ths of a pixel: 416 is 6.5 pixels.
      glyph.Advance = slot->advance.x / 64.0;
      if (slot->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
        glyph.Bits.resize(static_cast<size_t>(glyph.Width) * glyph.Rows);
        // Copied row by row because FreeType's pitch can differ from the width through padding,
        // and can be negative for bitmaps stored bottom up; hence the signed offset.
        for (int y = 0; y < glyph.Rows; ++y)
          std::memcpy(glyph.Bits.data() + static_cast<size_t>(y) * glyph.Width,
                      slot->bitmap.buffer + static_cast<ptrdiff_t>(y) * slot->bitmap.pitch,
                      static_cast<size_t>(glyph.Width));
      } else {
        // Other pixel formats are not one byte per pixel, so no bits are kept. With zero rows
        // nothing is drawn, yet the advance still moves the pen.
        glyph.Width = glyph.Rows = 0;
      }
    }
    return FGlyphs.emplace(key, std::move(glyph)).first->second;
  }

  // Ascender and line height in pixels.
  void Metrics(FT_Face AFace, int APixelSize, Double& AAscender, Double& ALineHeight) {
    // The face's metrics depend on its current size, so SetSize has to come before they are read.
    if (AFace && SetSize(AFace, APixelSize)) {
      AAscender = AFace->size->metrics.ascender / 64.0;
      ALineHeight = AFace->size->metrics.height / 64.0;
    } else {
      // Estimates that let text be measured without a face: at size 10 the ascender is 8 and the
      // line height 12.
      AAscender = APixelSize * 0.8;
      ALineHeight = APixelSize * 1.2;
    }
  }

 private:
  TFontCache() {
    // Without the library no face is found and text is not drawn.
    if (!TFreeTypeLibrary::Get().Loaded || FT_Init_FreeType(&FLibrary) != 0) FLibrary = nullptr;
  }
  // The size is state of the face, so it has to be set before loading glyphs or reading metrics.
  // Only the last face and size are remembered, which spares the call during a run of text in one
  // font. The pair is updated only after success.
  bool SetSize(FT_Face AFace, int APixelSize) {
    if (FSizedFace == AFace && FSize == APixelSize) return true;
    if (FT_Set_Pixel_Sizes(AFace, 0, static_cast<FT_UInt>(APixelSize)) != 0) return false;
    FSizedFace = AFace;
    FSize = APixelSize;
    return true;
  }
  static std::string FindFile(const std::string& AFamily) {
    std::string result;
    if (!TFontconfigLibrary::Get().Loaded || !FcInit()) return result;
    // The name is read as a fontconfig pattern and not as plain text, so characters such as a
    // colon or a hyphen in it have a meaning of their own.
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(AFamily.empty() ? "sans-serif" : AFamily.c_str()));
    if (!pattern) return result;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult found = FcResultNoMatch;
    // The two substitutions above must come before this match, as fontconfig requires. The match
    // is the nearest installed font, so an unknown family normally yields a substitute and not a
    // failure.
    FcPattern* match = FcFontMatch(nullptr, pattern, &found);
    if (match) {
      FcChar8* file = nullptr;
      if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
        result = reinterpret_cast<const char*>(file);
      // The file string belongs to match, so it has to be copied into result before this call. The
      // search pattern is a separate object and is destroyed on its own below.
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return result;
  }

  FT_Library FLibrary = nullptr;
  std::map<std::string, FT_Face> FFaces;
  std::map<std::tuple<FT_Face, int, char32_t>, TGlyph> FGlyphs;
  FT_Face FSizedFace = nullptr;
  int FSize = 0;
};

// Characters are handled as whole code points from here on. DecodeUTF8 moves pos past what it has
// read, and the loop relies on that to end.
std::u32string Decode(const std::string& AText) {
  std::u32string result;
  size_t pos = 0;
  while (pos < AText.size()) result += DecodeUTF8(AText, pos);
  return result;
}

}  // namespace

// ---- the canvas ----

TCanvas::TCanvas(TBitmap* ABitmap) : FBitmap(ABitmap) {
  FState.Matrix = TMatrix::Identity();
  FState.Clip = {0, 0, MaxBitmapSize, MaxBitmapSize};
}

// The canvas owns the back buffer and frees it in the destructor, unlike a bitmap passed to the
// other constructor. Its size is set by BeginScene, and the wide clip here stands only until then.
TCanvas::TCanvas(TWindowHandle* AWindow) : FWindow(AWindow), FBackBuffer(TBitmap::Create()) {
  FState.Matrix = TMatrix::Identity();
  FState.Clip = {0, 0, MaxBitmapSize, MaxBitmapSize};
}

// Gives back one lock for each scene still open, since the shared mutex would otherwise stay held
// and block other threads' canvases. It does not flush. With scenes open, it has to run on the
// thread that began them.
TCanvas::~TCanvas() {
  while (FBeginSceneCount > 0) {
    --FBeginSceneCount;
    Unlock();
  }
  if (FBackBuffer) FBackBuffer->Free();
}

void TCanvas::Lock() { CanvasLock().lock(); }
void TCanvas::Unlock() { CanvasLock().unlock(); }
bool TCanvas::TryLock() { return CanvasLock().try_lock(); }

// A caller's bitmap comes first, then the back buffer. Drawing methods check the result for null
// and for an empty bitmap before touching pixels.
TBitmap* TCanvas::Target() const { return FBitmap ? FBitmap : FBackBuffer; }
Integer TCanvas::Width() const { return Target() ? Target()->Width() : 0; }
Integer TCanvas::Height() const { return Target() ? Target()->Height() : 0; }
Single TCanvas::Scale() const { return FBitmap ? FBitmap->BitmapScale() : 1; }

// Returns false without taking the lock or counting a scene when the target cannot be drawn on.
// Only the outermost scene runs the checks, fits the back buffer to the window and resets the
// clip; a nested one keeps the clip its caller has set.
bool TCanvas::BeginScene() {
  if (FBeginSceneCount == 0) {
    if (FBitmap) {
      if (FBitmap->IsEmpty() || FBitmap->IsMapped() || FBitmap->PixelFormat() != TPixelFormat::BGRA) return false;
    } else {
      if (!FWindow || FWindow->Closed()) return false;
      if (FBackBuffer->Width() != FWindow->ClientWidth() || FBackBuffer->Height() != FWindow->ClientHeight())
        FBackBuffer->SetSize(FWindow->ClientWidth(), FWindow->ClientHeight());
    }
    // After the resize above, because FullClip reads the target's current size.
    FState.Clip = FullClip();
  }
  Lock();
  ++FBeginSceneCount;
  return true;
}

// Inner scenes only release their own lock. The outermost flushes while its count and lock are
// still held, so a scene begun from a change handler is nested and does not flush the target again
// when it ends.
void TCanvas::EndScene() {
  if (FBeginSceneCount == 0) return;
  if (FBeginSceneCount > 1) {
    --FBeginSceneCount;
    Unlock();
    return;
  }
  // The bitmap's OnChange may free the canvas, which ends its scenes, or
  // raise: the scene ends all the same.
  const TLifeWatch life = Life();
  // Runs on return and on an exception alike. If the canvas has gone, its destructor has already
  // released the lock, and reading the count would touch freed memory; a count of 0 means that a
  // handler has ended the scene itself.
  const TFinally end([&] {
    if (!life.Alive() || FBeginSceneCount == 0) return;
    --FBeginSceneCount;
    Unlock();
  });
  Flush();
}

void TCanvas::Flush() {
  // Cleared before anyone is notified, so that drawing done by a change handler sets the flag anew
  // and is not lost. A window is presented whether or not the flag was set; a bitmap reports a
  // change only if it was.
  const bool dirty = std::exchange(FDirty, false);
  // Last: the bitmap's OnChange may free the canvas.
  if (!FBitmap)
    Present();
  else if (dirty)
    FBitmap->BitmapChanged();
}

void TCanvas::Present() {
  if (!FWindow || FWindow->Closed() || FBackBuffer->IsEmpty()) return;
  FWindow->PutPixels(std::as_const(*FBackBuffer).Bits(), FBackBuffer->Width(), FBackBuffer->Height(), FBackBuffer->BytesPerLine());
}

// Only marks the target. The notification waits for Flush, so many drawing calls in a scene lead
// to one BitmapChanged.
void TCanvas::Changed() { FDirty = true; }

TRect TCanvas::FullClip() const { return {0, 0, Width(), Height()}; }

// Applies the matrix first and the bitmap's scale afterwards, so translations are scaled too. With
// m11 = 2, m31 = 10 and a scale of 1.5, X = 5 becomes (10 + 10) * 1.5 = 30.
TPointF TCanvas::ToDevice(const TPointF& APoint) const {
  const TMatrix& m = FState.Matrix;
  const Single s = Scale();
  return {(APoint.X * m.m11 + APoint.Y * m.m21 + m.m31) * s, (APoint.X * m.m12 + APoint.Y * m.m22 + m.m32) * s};
}

// Maps two opposite corners and sorts them, so a mirroring matrix with a negative scale still
// gives Left <= Right and Top <= Bottom, which the fill loops rely on.
TCanvas::TDevRect TCanvas::ToDevice(const TRectF& ARect) const {
  const TPointF a = ToDevice(TPointF{ARect.Left, ARect.Top});
  const TPointF b = ToDevice(TPointF{ARect.Right, ARect.Bottom});
  return {std::min<Double>(a.X, b.X), std::min<Double>(a.Y, b.Y), std::max<Double>(a.X, b.X),
          std::max<Double>(a.Y, b.Y)};
}

void TCanvas::IntersectClipRect(const TRectF& ARect) {
  // The clip is kept in whole device pixels and rounded outwards, so pixels partly inside stay
  // drawable: 10.4 to 20.2 becomes 10 to 21. The clip can only shrink here; widening it again
  // takes RestoreState or a new outermost scene.
  const TDevRect r = ToDevice(ARect);
  const TRect pixels{static_cast<Integer>(std::max(std::floor(r.Left), -1.0e9)),
                     static_cast<Integer>(std::max(std::floor(r.Top), -1.0e9)),
                     static_cast<Integer>(std::min(std::ceil(r.Right), 1.0e9)),
                     static_cast<Integer>(std::min(std::ceil(r.Bottom), 1.0e9))};
  FState.Clip = TRect::Intersect(FState.Clip, pixels);
}

// Overwrites the pixels, alpha included, without blending, so clearing to a transparent colour
// really makes them transparent. The clip is cut to the target's size first, as the state's clip
// may reach beyond it.
void TCanvas::Clear(TAlphaColor AColor) {
  TBitmap* target = Target();
  if (!target || target->IsEmpty()) return;
  const TRect clip = TRect::Intersect(FState.Clip, FullClip());
  if (clip.IsEmpty()) return;
  Byte* bits = target->Bits();
  const Integer pitch = target->BytesPerLine();
  for (Integer y = clip.Top; y < clip.Bottom; ++y) {
    auto* row = reinterpret_cast<TAlphaColor*>(bits + static_cast<size_t>(y) * pitch);
    std::fill(row + clip.Left, row + clip.Right, AColor);
  }
  Changed();
}

// Narrows the clip for the one call and then restores it. Because the clip rounds outwards, pixels
// that ARect covers only in part are cleared completely.
void TCanvas::ClearRect(const TRectF& ARect, TAlphaColor AColor) {
  const TCanvasSaveState saved = SaveState();
  IntersectClipRect(ARect);
  Clear(AColor);
  RestoreState(saved);
}

// Fills a rectangle given in device pixels, with soft edges: each pixel is blended by the share of
// its area that is covered. The negated comparisons also turn away NaN, for which a plain test
// would be false.
void TCanvas::FillDeviceRect(const TDevRect& ARect, TAlphaColor AColor, Single AOpacity) {
  TBitmap* target = Target();
  if (!target || target->IsEmpty() || !(ARect.Right > ARect.Left) || !(ARect.Bottom > ARect.Top)) return;
  const TRect clip = TRect::Intersect(FState.Clip, FullClip());
  const Integer x0 = std::max<Integer>(clip.Left, static_cast<Integer>(std::max(std::floor(ARect.Left), -1.0e9)));
  const Integer y0 = std::max<Integer>(clip.Top, static_cast<Integer>(std::max(std::floor(ARect.Top), -1.0e9)));
  const Integer x1 = std::min<Integer>(clip.Right, static_cast<Integer>(std::min(std::ceil(ARect.Right), 1.0e9)));
  const Integer y1 = std::min<Integer>(clip.Bottom, static_cast<Integer>(std::min(std::ceil(ARect.Bottom), 1.0e9)));
  if (x0 >= x1 || y0 >= y1) return;
  Byte* bits = target->Bits();
  const Integer pitch = target->BytesPerLine();
  for (Integer y = y0; y < y1; ++y) {
    // Height of the overlap between the rectangle and this row; cx below is the same across, and
    // their product is the covered area. For an extent of 1.25 to 3.5, pixels 1, 2 and 3 get 0.75,
    // 1 and 0.5.
    const Double cy = std::min<Double>(ARect.Bottom, y + 1) - std::max<Double>(ARect.Top, y);
    uint8_t* row = bits + static_cast<size_t>(y) * pitch;
    for (Integer x = x0; x < x1; ++x) {
      const Double cx = std::min<Double>(ARect.Right, x + 1) - std::max<Double>(ARect.Left, x);
      BlendColor(row + static_cast<size_t>(x) * 4, AColor, AOpacity * cx * cy);
    }
  }
  Changed();
}

// The matrix is applied here, once; FillDeviceRect expects device pixels and applies only the
// clip.
void TCanvas::FillRect(const TRectF& ARect, Single, Single, const TCorners&, Single AOpacity, TCornerType) {
  if (FState.Fill.Kind == TBrushKind::None) return;
  FillDeviceRect(ToDevice(ARect), FState.Fill.Color, AOpacity);
}

void TCanvas::StrokeSegment(Double AX1, Double AY1, Double AX2, Double AY2, Double AThickness, TAlphaColor AColor,
                            Single AOpacity, Double& ADashPhase) {
  // An axis-aligned segment from (AX1, AY1) to (AX2, AY2), as rectangles of
  // the dash pattern's "on" pieces; ADashPhase carries the position in the
  // pattern on to the next segment.
  const bool horizontal = AY1 == AY2;
  const Double length = horizontal ? std::abs(AX2 - AX1) : std::abs(AY2 - AY1);
  const Double dir = horizontal ? (AX2 >= AX1 ? 1 : -1) : (AY2 >= AY1 ? 1 : -1);
  const Double half = AThickness / 2;
  // AFrom and ATo are distances along the segment from its start. A segment may run leftwards or
  // upwards, so the ends are sorted before filling; a piece of zero length is dropped by
  // FillDeviceRect.
  auto piece = [&](Double AFrom, Double ATo) {
    if (horizontal) {
      const Double a = AX1 + dir * AFrom, b = AX1 + dir * ATo;
      FillDeviceRect({std::min(a, b), AY1 - half, std::max(a, b), AY1 + half}, AColor, AOpacity);
    } else {
      const Double a = AY1 + dir * AFrom, b = AY1 + dir * ATo;
      FillDeviceRect({AX1 - half, std::min(a, b), AX1 + half, std::max(a, b)}, AColor, AOpacity);
    }
  };
  const std::vector<Double> pattern = DashPattern(FState.Stroke.Dash);
  if (pattern.empty()) {
    piece(0, length);
    return;
  }
  // The pattern's length in device pixels. At thickness 2, Dash {3, 1} is 6 on and 2 off, a period
  // of 8.
  Double period = 0;
  for (Double p : pattern) period += p * AThickness;
  if (!(period > 0)) return;
  Double pos = 0;
  while (pos < length) {
    // Where in the pattern the segment is at pos.
    Double phase = std::fmod(ADashPhase + pos, period);
    // Finds the entry that contains phase. The index wraps so that a rounding error at the very
    // end of the period cannot read past the pattern.
    size_t i = 0;
    Double start = 0;
    while (phase >= start + pattern[i] * AThickness) {
      start += pattern[i] * AThickness;
      i = (i + 1) % pattern.size();
    }
    const Double left = start + pattern[i] * AThickness - phase;
    // Up to the end of this entry or of the segment, whichever is nearer. With period 8, incoming
    // phase 5 and length 10, the drawn pieces are 0 to 1 and 3 to 9. The small minimum keeps
    // rounding from stalling the loop at a step of 0.
    const Double step = std::max(std::min(left, length - pos), 1e-6);
    if (i % 2 == 0) piece(pos, pos + step);
    pos += step;
  }
  // In that example 5 + 10 leaves 7, so the next segment begins one pixel before the end of the
  // gap.
  ADashPhase = std::fmod(ADashPhase + length, period);
}

void TCanvas::DrawRect(const TRectF& ARect, Single, Single, const TCorners&, Single AOpacity, TCornerType) {
  if (FState.Stroke.Kind == TBrushKind::None) return;
  const TDevRect r = ToDevice(ARect);
  const Double t = FState.Stroke.Thickness * Scale() * std::abs(FState.Matrix.m11);
  if (!(t > 0)) return;
  const TAlphaColor color = FState.Stroke.Color;
  // The stroke is centred on the rectangle's edge, half outside and half inside. For edges at 10
  // and 20 with thickness 2 it covers 9 to 11 and 19 to 21.
  const Double h = t / 2;
  Double phase = 0;
  // Top and bottom edges span the corners; the sides run between them.
  StrokeSegment(r.Left - h, r.Top, r.Right + h, r.Top, t, color, AOpacity, phase);
  // Starting at Top + h keeps the corners out of the sides, so a translucent colour is not blended
  // twice there. The four calls run clockwise and share phase, which carries the dashes on round
  // the corners.
  StrokeSegment(r.Right, r.Top + h, r.Right, r.Bottom - h, t, color, AOpacity, phase);
  StrokeSegment(r.Right + h, r.Bottom, r.Left - h, r.Bottom, t, color, AOpacity, phase);
  StrokeSegment(r.Left, r.Bottom - h, r.Left, r.Top + h, t, color, AOpacity, phase);
}

void TCanvas::DrawLine(const TPointF& APt1, const TPointF& APt2, Single AOpacity) {
  if (FState.Stroke.Kind == TBrushKind::None) return;
  const TPointF a = ToDevice(APt1), b = ToDevice(APt2);
  const Double t = FState.Stroke.Thickness * Scale() * std::abs(FState.Matrix.m11);
  if (!(t > 0)) return;
  Double phase = 0;
  // Horizontal and vertical lines go through the rectangle code, which also handles dashes. A line
  // of zero length ends up here too and draws nothing. Past this point both dx and dy differ from
  // 0, which the division by len2 needs.
  if (a.X == b.X || a.Y == b.Y) {
    StrokeSegment(a.X, a.Y, b.X, b.Y, t, FState.Stroke.Color, AOpacity, phase);
    return;
  }
  // Any other direction: coverage from the distance of each pixel's centre
  // to the segment (solid only).
  TBitmap* target = Target();
  if (!target || target->IsEmpty()) return;
  const TRect clip = TRect::Intersect(FState.Clip, FullClip());
  // Coverage reaches half a pixel beyond half the thickness, so a margin of one whole pixel takes
  // in every pixel that could be touched.
  const Double h = t / 2 + 1;
  const Integer x0 = std::max<Integer>(clip.Left, static_cast<Integer>(std::floor(std::min(a.X, b.X) - h)));
  const Integer x1 = std::min<Integer>(clip.Right, static_cast<Integer>(std::ceil(std::max(a.X, b.X) + h)));
  const Integer y0 = std::max<Integer>(clip.Top, static_cast<Integer>(std::floor(std::min(a.Y, b.Y) - h)));
  const Integer y1 = std::min<Integer>(clip.Bottom, static_cast<Integer>(std::ceil(std::max(a.Y, b.Y) + h)));
  const Double dx = b.X - a.X, dy = b.Y - a.Y, len2 = dx * dx + dy * dy;
  Byte* bits = target->Bits();
  for (Integer y = y0; y < y1; ++y)
    for (Integer x = x0; x < x1; ++x) {
      const Double px = x + 0.5 - a.X, py = y + 0.5 - a.Y;
      // Position of the nearest point on the line, 0 at the start and 1 at the end. Clamping it
      // measures distance to the end points beyond the ends, which makes them round.
      const Double u = std::clamp((px * dx + py * dy) / len2, 0.0, 1.0);
      const Double ex = px - u * dx, ey = py - u * dy;
      // Falls from 1 to 0 over one pixel around the edge. At thickness 2, a centre 0.5 away or
      // nearer is fully covered, one 1.25 away gets 0.25, and one 1.5 away gets nothing.
      const Double coverage = std::clamp(t / 2 + 0.5 - std::sqrt(ex * ex + ey * ey), 0.0, 1.0);
      if (coverage > 0)
        BlendColor(bits + static_cast<size_t>(y) * target->BytesPerLine() + static_cast<size_t>(x) * 4,
                   FState.Stroke.Color, AOpacity * coverage);
    }
  Changed();
}

namespace {
// Whether all ACount BGRA pixels from APixels have alpha 255 (one pass the
// compiler turns into wide loads, for frames that are opaque throughout).
bool RowOpaque(const Byte* APixels, Integer ACount) {
  // ANDing the pixels keeps the alpha byte at 255 only if each alpha is 255; a single 254 clears a
  // bit for good. Copying back to bytes finds alpha at index 3 whatever the machine's byte order.
  // A count of 0 gives true, so the caller rules out empty runs.
  uint32_t all = 0xFFFFFFFFu;
  for (Integer i = 0; i < ACount; ++i) {
    uint32_t pixel;
    std::memcpy(&pixel, APixels + static_cast<size_t>(i) * 4, 4);
    all &= pixel;
  }
  Byte bytes[4];
  std::memcpy(bytes, &all, 4);
  return bytes[3] == 0xFF;
}
}  // namespace

void TCanvas::DrawBitmap(TBitmap* ABitmap, const TRectF& ASrcRect, const TRectF& ADstRect, Single AOpacity,
                         bool AHighSpeed) {
  TBitmap* target = Target();
  if (!ABitmap || ABitmap->IsEmpty() || ABitmap->PixelFormat() != TPixelFormat::BGRA || !target ||
      target->IsEmpty() || !(AOpacity > 0))
    return;
  const TDevRect dst = ToDevice(ADstRect);
  const Double sw = ASrcRect.Width(), sh = ASrcRect.Height();
  if (!(dst.Right > dst.Left) || !(dst.Bottom > dst.Top) || !(sw > 0) || !(sh > 0)) return;
  const TRect clip = TRect::Intersect(FState.Clip, FullClip());
  // Edges are rounded to whole pixels here and not blended by coverage, so bitmaps laid side by
  // side meet exactly: parts ending and starting at 10.4 both round to 10, leaving neither a seam
  // nor an overlap.
  const Integer x0 = std::max<Integer>(clip.Left, static_cast<Integer>(std::max(std::round(dst.Left), -1.0e9)));
  const Integer y0 = std::max<Integer>(clip.Top, static_cast<Integer>(std::max(std::round(dst.Top), -1.0e9)));
  const Integer x1 = std::min<Integer>(clip.Right, static_cast<Integer>(std::min(std::round(dst.Right), 1.0e9)));
  const Integer y1 = std::min<Integer>(clip.Bottom, static_cast<Integer>(std::min(std::round(dst.Bottom), 1.0e9)));
  if (x0 >= x1 || y0 >= y1) return;
  const Byte* src = std::as_const(*ABitmap).Bits();
  const Integer srcW = ABitmap->Width(), srcH = ABitmap->Height(), srcPitch = ABitmap->BytesPerLine();
  Byte* out = target->Bits();
  const Integer outPitch = target->BytesPerLine();
  // Source pixels per device pixel: above 1 shrinks the image, below 1 enlarges it.
  const Double fx = sw / (dst.Right - dst.Left), fy = sh / (dst.Bottom - dst.Top);
  // A direct copy needs a scale of 1 and whole-number origins on both sides; a fractional origin
  // would put each device pixel between source pixels.
  const bool sameSize = std::abs(fx - 1) < 1e-9 && std::abs(fy - 1) < 1e-9 &&
                        ASrcRect.Left == std::floor(ASrcRect.Left) && ASrcRect.Top == std::floor(ASrcRect.Top) &&
                        dst.Left == std::floor(dst.Left) && dst.Top == std::floor(dst.Top);
  const Double opacity = std::min<Double>(AOpacity, 1);
  // Copying is right only when nothing below shows through, that is for an opaque source pixel at
  // full opacity. Everything else is blended.
  auto put = [&](uint8_t* APixel, const uint8_t* ASource) {
    if (opacity >= 1 && ASource[3] == 255) {
      std::memcpy(APixel, ASource, 4);
    } else {
      Blend(APixel, ASource[0], ASource[1], ASource[2], opacity * (ASource[3] / 255.0));
    }
  };
  if (sameSize) {
    // Pixel for pixel: runs of opaque source pixels are copied whole.
    const Integer dx = static_cast<Integer>(ASrcRect.Left - dst.Left), dy = static_cast<Integer>(ASrcRect.Top - dst.Top);
    // Leaves only columns that exist in the source. With dx = -6 and a source 8 wide, device
    // columns 6 to 13 qualify, so the copies below need no check per pixel.
    const Integer cx0 = std::max(x0, -dx), cx1 = std::min(x1, srcW - dx);
    for (Integer y = std::max(y0, -dy); y < std::min(y1, srcH - dy); ++y) {
      const Byte* srcRow = src + static_cast<size_t>(y + dy) * srcPitch;
      uint8_t* outRow = out + static_cast<size_t>(y) * outPitch;
      if (opacity >= 1 && cx1 > cx0 && RowOpaque(srcRow + static_cast<size_t>(cx0 + dx) * 4, cx1 - cx0)) {
        std::memcpy(outRow + static_cast<size_t>(cx0) * 4, srcRow + static_cast<size_t>(cx0 + dx) * 4,
                    static_cast<size_t>(cx1 - cx0) * 4);
        continue;
      }
      // Rows of mixed alpha: opaque stretches are still copied in one go, and the pixels between
      // them are blended one at a time.
      Integer x = cx0;
      while (x < cx1) {
        if (opacity >= 1 && srcRow[static_cast<size_t>(x + dx) * 4 + 3] == 255) {
          Integer end = x + 1;
          while (end < cx1 && srcRow[static_cast<size_t>(end + dx) * 4 + 3] == 255) ++end;
          std::memcpy(outRow + static_cast<size_t>(x) * 4, srcRow + static_cast<size_t>(x + dx) * 4,
                      static_cast<size_t>(end - x) * 4);
          x = end;
        } else {
          put(outRow + static_cast<size_t>(x) * 4, srcRow + static_cast<size_t>(x + dx) * 4);
          ++x;
        }
      }
    }
  } else if (AHighSpeed) {
    // Nearest pixel.
    std::vector<Integer> columns(static_cast<size_t>(x1 - x0));
    // The source column depends only on x, so it is worked out once for all rows. Sampling is at
    // pixel centres: halving a width of 4 gives fx = 2, and columns 0 and 1 read source columns 1
    // and 3.
    for (Integer x = x0; x < x1; ++x) {
      const Double sx = ASrcRect.Left + (x + 0.5 - dst.Left) * fx;
      columns[static_cast<size_t>(x - x0)] = static_cast<Integer>(std::floor(sx));
    }
    for (Integer y = y0; y < y1; ++y) {
      const Integer sy = static_cast<Integer>(std::floor(ASrcRect.Top + (y + 0.5 - dst.Top) * fy));
      // Rows outside the source are skipped, as are columns below, which leaves the target
      // untouched there; the bilinear branch repeats the edge pixels instead.
      if (sy < 0 || sy >= srcH) continue;
      const Byte* srcRow = src + static_cast<size_t>(sy) * srcPitch;
      uint8_t* outRow = out + static_cast<size_t>(y) * outPitch;
      for (Integer x = x0; x < x1; ++x) {
        const Integer sx = columns[static_cast<size_t>(x - x0)];
        if (sx < 0 || sx >= srcW) continue;
        put(outRow + static_cast<size_t>(x) * 4, srcRow + static_cast<size_t>(sx) * 4);
      }
    }
  } else {
    // Bilinear between the four nearest source pixels (edges clamped).
    for (Integer y = y0; y < y1; ++y) {
      // The final 0.5 is taken off because source pixels have their centres at halves. Enlarging 2
      // to 4, position 1 gives 1.5 * 0.5 - 0.5 = 0.25: three quarters of source pixel 0 and one
      // quarter of pixel 1.
      const Double sy = ASrcRect.Top + (y + 0.5 - dst.Top) * fy - 0.5;
      const Integer ty = static_cast<Integer>(std::floor(sy));
      const Double wy = sy - ty;
      const Integer ya = std::clamp<Integer>(ty, 0, srcH - 1), yb = std::clamp<Integer>(ty + 1, 0, srcH - 1);
      uint8_t* outRow = out + static_cast<size_t>(y) * outPitch;
      for (Integer x = x0; x < x1; ++x) {
        const Double sx = ASrcRect.Left + (x + 0.5 - dst.Left) * fx - 0.5;
        const Integer tx = static_cast<Integer>(std::floor(sx));
        const Double wx = sx - tx;
        // At position 0 of that example the result is -0.25, so tx is -1; both neighbours clamp to
        // 0 and the edge pixel is used alone.
        const Integer xa = std::clamp<Integer>(tx, 0, srcW - 1), xb = std::clamp<Integer>(tx + 1, 0, srcW - 1);
        const Byte* p00 = src + static_cast<size_t>(ya) * srcPitch + static_cast<size_t>(xa) * 4;
        const Byte* p01 = src + static_cast<size_t>(ya) * srcPitch + static_cast<size_t>(xb) * 4;
        const Byte* p10 = src + static_cast<size_t>(yb) * srcPitch + static_cast<size_t>(xa) * 4;
        const Byte* p11 = src + static_cast<size_t>(yb) * srcPitch + static_cast<size_t>(xb) * 4;
        // Colours weighted by alpha, so transparent neighbours add no colour.
        Double acc[4] = {};
        // The weights add up to 1, so acc[3] ends as the mean alpha in 0 to 255. An opaque red and
        // a transparent pixel at equal weights give alpha 128 with red still at 255, since the
        // colour sums are divided by acc[3].
        const Double w[4] = {(1 - wx) * (1 - wy), wx * (1 - wy), (1 - wx) * wy, wx * wy};
        const Byte* p[4] = {p00, p01, p10, p11};
        for (int k = 0; k < 4; ++k) {
          const Double a = p[k][3] * w[k];
          acc[0] += p[k][0] * a, acc[1] += p[k][1] * a, acc[2] += p[k][2] * a, acc[3] += a;
        }
        // All four neighbours are transparent here: there is nothing to draw, and the divisions
        // below would be by zero.
        if (acc[3] <= 0) continue;
        const uint8_t pixel[4] = {ToByte(acc[0] / acc[3]), ToByte(acc[1] / acc[3]), ToByte(acc[2] / acc[3]),
                                  ToByte(acc[3])};
        put(outRow + static_cast<size_t>(x) * 4, pixel);
      }
    }
  }
  Changed();
}

namespace {

// The font values that breaking, measuring and drawing share. Face belongs to the cache and may be
// null, in which case the widths and heights are estimates.
struct TTextLayout {
  FT_Face Face = nullptr;
  int PixelSize = 1;
  Double Ascender = 0, LineHeight = 0;
};

Double Advance(TFontCache& ACache, const TTextLayout& ALayout, char32_t AChar) {
  // The fixed estimate without a face, 6 pixels a character at size 10, lets wrapping and
  // measuring go on.
  if (!ALayout.Face) return ALayout.PixelSize * 0.6;
  return ACache.Glyph(ALayout.Face, ALayout.PixelSize, AChar).Advance;
}

// The plain sum of the advances, without kerning. FillText moves its pen by the same advances, so
// centred and trailing lines end where this width says.
Double LineWidth(TFontCache& ACache, const TTextLayout& ALayout, std::u32string_view ALine) {
  Double width = 0;
  for (char32_t c : ALine) width += Advance(ACache, ALayout, c);
  return width;
}

// Lines of AText: broken at line breaks, and at blanks to fit AWidth when
// AWordWrap.
std::vector<std::u32string> BreakLines(TFontCache& ACache, const TTextLayout& ALayout, const std::u32string& AText,
                                       bool AWordWrap, Double AWidth) {
  // Starts with one paragraph, so empty text counts as one empty line, and text that ends in a
  // line break gets an empty last line. A carriage return followed by a line feed counts as a
  // single break.
  std::vector<std::u32string> paragraphs(1);
  for (size_t i = 0; i < AText.size(); ++i) {
    const char32_t c = AText[i];
    if (c == U'\r' || c == U'\n') {
      if (c == U'\r' && i + 1 < AText.size() && AText[i + 1] == U'\n') ++i;
      paragraphs.emplace_back();
    } else {
      paragraphs.back() += c;
    }
  }
  if (!AWordWrap) return paragraphs;
  std::vector<std::u32string> lines;
  for (const std::u32string& paragraph : paragraphs) {
    std::u32string line;
    size_t pos = 0;
    bool any = false;
    // Running to pos == size lets an empty paragraph still yield a line and keeps a trailing
    // blank, as an empty last word.
    while (pos <= paragraph.size()) {
      size_t end = paragraph.find(U' ', pos);
      if (end == std::u32string::npos) end = paragraph.size();
      const std::u32string word = paragraph.substr(pos, end - pos);
      // The flag tells a line not yet begun from one that begins with an empty word, so leading
      // blanks are kept.
      const std::u32string candidate = line.empty() && !any ? word : line + U' ' + word;
      // The blank at a break is dropped. With characters 1 wide and a width of 5, "ab cd ef"
      // becomes "ab cd" and "ef". A first word that is too wide stays whole and runs over, since
      // there is no earlier word to break after.
      if (any && LineWidth(ACache, ALayout, candidate) > AWidth) {
        lines.push_back(line);
        line = word;
      } else {
        line = candidate;
      }
      any = true;
      pos = end + 1;
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

void TCanvas::FillText(const TRectF& ARect, const std::string& AText, bool AWordWrap, Single AOpacity,
                       const TFillTextFlags&, TTextAlign ATextAlign, TTextAlign AVTextAlign) {
  TBitmap* target = Target();
  if (!target || target->IsEmpty() || FState.Fill.Kind == TBrushKind::None || AText.empty()) return;
  const TDevRect r = ToDevice(ARect);
  TFontCache& cache = TFontCache::Get();
  // Held to the end of the method, as the glyph references and FreeType's current size are used
  // throughout the drawing.
  std::lock_guard<std::mutex> lock(cache.Lock);
  TTextLayout layout;
  layout.Face = cache.Face(FState.Font.Family);
  // Glyphs are rendered at their device size and not scaled afterwards: font size 12 at scale 1.5
  // with m22 = 2 gives 36 pixels. The next test refuses sizes below 1, from 4096 up, and NaN.
  const Double pixelSize = FState.Font.Size * Scale() * std::abs(FState.Matrix.m22);
  if (!(pixelSize >= 1) || !(pixelSize < 4096)) return;
  layout.PixelSize = static_cast<int>(std::lround(pixelSize));
  cache.Metrics(layout.Face, layout.PixelSize, layout.Ascender, layout.LineHeight);
  const std::vector<std::u32string> lines =
      BreakLines(cache, layout, Decode(AText), AWordWrap, r.Right - r.Left);
  if (!layout.Face) return;  // measured, but there is nothing to draw with

  // Clipped to the rectangle as well as the canvas's clip.
  const TRect rectPixels{static_cast<Integer>(std::floor(std::max(r.Left, -1.0e9))),
                         static_cast<Integer>(std::floor(std::max(r.Top, -1.0e9))),
                         static_cast<Integer>(std::ceil(std::min(r.Right, 1.0e9))),
                         static_cast<Integer>(std::ceil(std::min(r.Bottom, 1.0e9)))};
  const TRect clip = TRect::Intersect(TRect::Intersect(FState.Clip, FullClip()), rectPixels);
  if (clip.IsEmpty()) return;
  const Double blockHeight = layout.LineHeight * static_cast<Double>(lines.size());
  Double top = r.Top;
  // A block taller than the rectangle gives a negative offset when centred, so it runs over
  // equally above and below and the clip cuts both.
  if (AVTextAlign == TTextAlign::Center) top = r.Top + (r.Bottom - r.Top - blockHeight) / 2;
  if (AVTextAlign == TTextAlign::Trailing) top = r.Bottom - blockHeight;
  const TAlphaColor color = FState.Fill.Color;
  Byte* bits = target->Bits();
  const Integer pitch = target->BytesPerLine();
  for (size_t li = 0; li < lines.size(); ++li) {
    const std::u32string& line = lines[li];
    const Double width = LineWidth(cache, layout, line);
    Double x = r.Left;
    if (ATextAlign == TTextAlign::Center) x = r.Left + (r.Right - r.Left - width) / 2;
    if (ATextAlign == TTextAlign::Trailing) x = r.Right - width;
    // Each baseline is rounded from the exact sum and not from the previous baseline, so rounding
    // errors do not add up down the block.
    const Integer baseline = static_cast<Integer>(std::lround(top + layout.Ascender + layout.LineHeight * li));
    for (char32_t c : line) {
      const TGlyph& glyph = cache.Glyph(layout.Face, layout.PixelSize, c);
      // The pen stays fractional and is rounded for each glyph. Advances of 6.4 place glyphs at 0,
      // 6, 13 and 19, where rounding the advance would drift to 18.
      const Integer gx = static_cast<Integer>(std::lround(x)) + glyph.Left;
      const Integer gy = baseline - glyph.Top;
      for (int yy = 0; yy < glyph.Rows; ++yy) {
        const Integer py = gy + yy;
        if (py < clip.Top || py >= clip.Bottom) continue;
        for (int xx = 0; xx < glyph.Width; ++xx) {
          const Integer px = gx + xx;
          if (px < clip.Left || px >= clip.Right) continue;
          const uint8_t coverage = glyph.Bits[static_cast<size_t>(yy) * glyph.Width + xx];
          if (coverage)
            BlendColor(bits + static_cast<size_t>(py) * pitch + static_cast<size_t>(px) * 4, color,
                       AOpacity * (coverage / 255.0));
        }
      }
      x += glyph.Advance;
    }
  }
  Changed();
}

// Measures in the canvas's own units: neither the matrix nor the bitmap's scale is applied, unlike
// in FillText. Returns the widest line, broken only at line breaks.
Single TCanvas::TextWidth(const std::string& AText) {
  TFontCache& cache = TFontCache::Get();
  std::lock_guard<std::mutex> lock(cache.Lock);
  TTextLayout layout;
  layout.Face = cache.Face(FState.Font.Family);
  // Measuring clamps the font size to 1 to 4096 and rounds it to whole pixels, so there is a
  // result even for sizes at which FillText draws nothing.
  layout.PixelSize = std::max(1, static_cast<int>(std::lround(std::clamp<Double>(FState.Font.Size, 1, 4096))));
  Double width = 0;
  for (const std::u32string& line : BreakLines(cache, layout, Decode(AText), false, 0))
    width = std::max(width, LineWidth(cache, layout, line));
  return static_cast<Single>(width);
}

// Number of lines times the line height, in the same unscaled units as TextWidth. Empty text still
// measures one line high, because BreakLines returns one empty line for it.
Single TCanvas::TextHeight(const std::string& AText) {
  TFontCache& cache = TFontCache::Get();
  std::lock_guard<std::mutex> lock(cache.Lock);
  TTextLayout layout;
  layout.Face = cache.Face(FState.Font.Family);
  layout.PixelSize = std::max(1, static_cast<int>(std::lround(std::clamp<Double>(FState.Font.Size, 1, 4096))));
  cache.Metrics(layout.Face, layout.PixelSize, layout.Ascender, layout.LineHeight);
  const size_t lines = BreakLines(cache, layout, Decode(AText), false, 0).size();
  return static_cast<Single>(layout.LineHeight * static_cast<Double>(lines));
}

}  // namespace Korvane::Platform

// The names stand for the libraries again in what follows (unity builds).
// clang-format off
#undef FT_Init_FreeType
#undef FT_Load_Char
#undef FT_New_Face
#undef FT_Set_Pixel_Sizes
#undef FcConfigSubstitute
#undef FcDefaultSubstitute
#undef FcFontMatch
#undef FcInit
#undef FcNameParse
#undef FcPatternDestroy
#undef FcPatternGetString
// clang-format on
