/*
 * Draws small scenes into in-memory bitmaps and compares the resulting pixels with values worked
 * out by hand. Drawing runs between BeginScene and EndScene on a bitmap's canvas, and the pixels
 * are read back through Map and Unmap once the scene has ended, because a mapped bitmap refuses a
 * scene. Exact colours are compared where the geometry fixes them, and small ranges where glyph
 * shapes or filtering decide.
 */
#include "platform/graphics/Canvas.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Korvane::Platform;

namespace {

// Maps the bitmap anew for each pixel, so no scene may be relied on to start while it runs. The
// check is an EXPECT because the ASSERT macros need a function that returns void.
TAlphaColor Pixel(TBitmap& ABitmap, Integer AX, Integer AY) {
  TBitmapData data;
  EXPECT_TRUE(ABitmap.Map(TMapAccess::Read, data));
  const TAlphaColor c = data.GetPixel(AX, AY);
  ABitmap.Unmap(data);
  return c;
}

// The columns (or rows) that hold a pixel other than ABackground.
struct TInk {
  // -1 stands for no ink at all; since pixel positions start at 0, testing Left alone is enough.
  Integer Left = -1, Top = -1, Right = -1, Bottom = -1;  // inclusive
  bool Any() const { return Left >= 0; }
};
// Looks at each pixel and grows a bounding box around those that differ. Ink at (3, 1) and (1, 2)
// gives Left 1, Top 1, Right 3, Bottom 2.
TInk InkOf(TBitmap& ABitmap, TAlphaColor ABackground) {
  TInk ink;
  TBitmapData data;
  EXPECT_TRUE(ABitmap.Map(TMapAccess::Read, data));
  for (Integer y = 0; y < data.Height; ++y)
    for (Integer x = 0; x < data.Width; ++x)
      if (data.GetPixel(x, y) != ABackground) {
        // The first hit sets all four edges; otherwise the minimum with -1 would hold Left and Top
        // at -1.
        if (!ink.Any()) ink = {x, y, x, y};
        ink.Left = std::min(ink.Left, x), ink.Right = std::max(ink.Right, x);
        ink.Top = std::min(ink.Top, y), ink.Bottom = std::max(ink.Bottom, y);
      }
  ABitmap.Unmap(data);
  return ink;
}

TEST(CanvasTest, ScenesNestPublishOnceAndRefuseWhatCannotBeDrawn) {
  TObjectPtr<TBitmap> bitmap(TBitmap::Create(4, 4));
  int changes = 0;
  bitmap->OnChange = [&](TObject*) { ++changes; };
  TCanvas* canvas = bitmap->Canvas();
  EXPECT_EQ(canvas, bitmap->Canvas()) << "one canvas per bitmap";
  ASSERT_TRUE(canvas->BeginScene());
  // The depth is now 2, so the first EndScene only lowers it to 1 and the second one publishes the
  // change.
  ASSERT_TRUE(canvas->BeginScene());
  EXPECT_EQ(2, canvas->BeginSceneCount());
  canvas->Clear(claRed);
  canvas->EndScene();
  EXPECT_EQ(0, changes) << "an inner scene's end publishes nothing";
  canvas->EndScene();
  EXPECT_EQ(1, changes);
  EXPECT_EQ(0, canvas->BeginSceneCount());
  canvas->EndScene();  // without a scene: nothing
  EXPECT_EQ(0, canvas->BeginSceneCount());
  EXPECT_EQ(claRed, Pixel(*bitmap, 3, 3));

  TObjectPtr<TBitmap> empty(TBitmap::Create());
  EXPECT_FALSE(empty->Canvas()->BeginScene());
  TBitmapData data;
  // The mapping is held open across the BeginScene call on purpose, and released before the bitmap
  // goes on.
  ASSERT_TRUE(bitmap->Map(TMapAccess::Read, data));
  EXPECT_FALSE(canvas->BeginScene()) << "a mapped bitmap";
  bitmap->Unmap(data);
  TObjectPtr<TBitmap> gray(TBitmap::Create(4, 4));
  gray->SetPixelFormat(TPixelFormat::L);
  EXPECT_FALSE(gray->Canvas()->BeginScene());
  // A refused BeginScene must leave the count alone, or a later scene would never come back to
  // zero.
  EXPECT_EQ(0, gray->Canvas()->BeginSceneCount());
}

TEST(CanvasTest, RectanglesCoverThePixelsTheyCoverUnderMatrixScaleAndClip) {
  TObjectPtr<TBitmap> bitmap(TBitmap::Create(8, 8));
  TCanvas* canvas = bitmap->Canvas();
  ASSERT_TRUE(canvas->BeginScene());
  canvas->Clear(claBlack);
  canvas->Fill().Color = claWhite;
  // Pixel x spans x to x + 1, so edges at 1 and 3 cover pixels 1 and 2 fully and leave 0 and 3
  // untouched.
  canvas->FillRect(TRectF::Create(1, 1, 3, 3), 0, 0, AllCorners, 1);
  // Half a pixel wide: half the colour.
  canvas->FillRect(TRectF::Create(5, 0, 5.5f, 1), 0, 0, AllCorners, 1);
  // Opacity halves as well.
  canvas->FillRect(TRectF::Create(6, 0, 7, 1), 0, 0, AllCorners, 0.5f);
  // Translated by (4, 4) and clipped to one pixel.
  const TCanvasSaveState saved = canvas->SaveState();
  canvas->SetMatrix(TMatrix::CreateTranslation(4, 4));
  // The clip is taken through the current matrix, so 0 to 1 becomes 4 to 5. Set before the
  // translation, it would lie at (0, 0) and cut the whole fill away.
  canvas->IntersectClipRect(TRectF::Create(0, 0, 1, 1));
  canvas->FillRect(TRectF::Create(0, 0, 4, 4), 0, 0, AllCorners, 1);
  canvas->RestoreState(saved);
  canvas->EndScene();

  EXPECT_EQ(claWhite, Pixel(*bitmap, 1, 1));
  EXPECT_EQ(claWhite, Pixel(*bitmap, 2, 2));
  EXPECT_EQ(claBlack, Pixel(*bitmap, 3, 3));
  EXPECT_EQ(claBlack, Pixel(*bitmap, 0, 1));
  // White at half strength over opaque black is 127.5 per channel, rounded up to 128, or 0x80,
  // with alpha still full.
  EXPECT_EQ(0xFF808080u, Pixel(*bitmap, 5, 0));
  EXPECT_EQ(0xFF808080u, Pixel(*bitmap, 6, 0));
  EXPECT_EQ(claWhite, Pixel(*bitmap, 4, 4));
  EXPECT_EQ(claBlack, Pixel(*bitmap, 5, 5)) << "outside the clip";
  EXPECT_EQ(claBlack, Pixel(*bitmap, 4, 5));
  EXPECT_EQ(TMatrix::Identity(), canvas->Matrix()) << "the state came back";

  // A bitmap scale of 2 draws logical units as two pixels.
  TObjectPtr<TBitmap> hi(TBitmap::Create(4, 4));
  hi->SetBitmapScale(2);
  ASSERT_TRUE(hi->Canvas()->BeginScene());
  hi->Canvas()->Fill().Color = claWhite;
  hi->Canvas()->FillRect(TRectF::Create(0, 0, 1, 1), 0, 0, AllCorners, 1);
  hi->Canvas()->EndScene();
  EXPECT_EQ(claWhite, Pixel(*hi, 1, 1));
  // This bitmap was not cleared, so an untouched pixel still reads as transparent zero.
  EXPECT_EQ(0u, Pixel(*hi, 2, 2));
}

TEST(CanvasTest, DashedRectangleOutlinesFollowThePatternAroundTheEdges) {
  struct TCase {
    TStrokeDash Dash;
    // The patterns repeat after 4, 2 and 6 pixels for Dash, Dot and DashDot, and 12 is a multiple
    // of each, so the row holds whole repeats.
    const char* TopRow;  // '#' stroked, '.' not, for x = 0..11
  } cases[] = {
      {TStrokeDash::Solid, "############"},
      {TStrokeDash::Dash, "###.###.###."},
      {TStrokeDash::Dot, "#.#.#.#.#.#."},
      {TStrokeDash::DashDot, "###.#.###.#."},
  };
  for (const TCase& c : cases) {
    TObjectPtr<TBitmap> bitmap(TBitmap::Create(12, 6));
    TCanvas* canvas = bitmap->Canvas();
    ASSERT_TRUE(canvas->BeginScene());
    canvas->Stroke().Color = claWhite;
    canvas->Stroke().Dash = c.Dash;
    // The rectangle inset by half a pixel: a one-unit line on the outer pixels.
    canvas->DrawRect(TRectF::Create(0.5f, 0.5f, 11.5f, 5.5f), 0, 0, AllCorners, 1);
    canvas->EndScene();
    std::string row;
    // Only full white counts as stroked; a partly covered pixel shows as a gap, so a dash that is
    // shifted by a fraction fails too.
    for (Integer x = 0; x < 12; ++x) row += Pixel(*bitmap, x, 0) == claWhite ? '#' : '.';
    EXPECT_EQ(c.TopRow, row) << static_cast<int>(c.Dash);
    EXPECT_EQ(0u, Pixel(*bitmap, 5, 2)) << "the inside stays empty";
    // The other edges are compared only for the solid line, as a dashed one has gaps there that
    // depend on where the pattern stands after each corner.
    if (c.Dash == TStrokeDash::Solid) {
      for (Integer y = 0; y < 6; ++y) {
        EXPECT_EQ(claWhite, Pixel(*bitmap, 0, y));
        EXPECT_EQ(claWhite, Pixel(*bitmap, 11, y));
      }
      for (Integer x = 0; x < 12; ++x) EXPECT_EQ(claWhite, Pixel(*bitmap, x, 5));
    }
  }
}

TEST(CanvasTest, BitmapsAreCopiedScaledAndBlended) {
  TObjectPtr<TBitmap> source(TBitmap::Create(2, 2));
  {
    TBitmapData data;
    ASSERT_TRUE(source->Map(TMapAccess::Write, data));
    data.SetPixel(0, 0, claRed);
    data.SetPixel(1, 0, claLime);
    data.SetPixel(0, 1, claBlue);
    data.SetPixel(1, 1, 0x00000000);  // transparent
    source->Unmap(data);
  }
  TObjectPtr<TBitmap> target(TBitmap::Create(8, 4));
  TCanvas* canvas = target->Canvas();
  ASSERT_TRUE(canvas->BeginScene());
  canvas->Clear(claWhite);
  // Same size at (0, 0): an exact copy; the transparent pixel leaves white.
  canvas->DrawBitmap(source.get(), TRectF::Create(0, 0, 2, 2), TRectF::Create(0, 0, 2, 2), 1);
  // Doubled, nearest pixel, at (2, 0).
  canvas->DrawBitmap(source.get(), TRectF::Create(0, 0, 2, 2), TRectF::Create(2, 0, 6, 4), 1, true);
  // The red pixel at half opacity over white at (6, 0).
  canvas->DrawBitmap(source.get(), TRectF::Create(0, 0, 1, 1), TRectF::Create(6, 0, 7, 1), 0.5f);
  // The right column of the source, pixel for pixel, at (7, 1); the part
  // below the target is cut.
  canvas->DrawBitmap(source.get(), TRectF::Create(1, 0, 2, 2), TRectF::Create(7, 3, 8, 5), 1);
  // Fills rows 1 and 2 of column 7: lime, then the transparent pixel. The draw before it started
  // at row 3, where only its lime pixel fits.
  canvas->DrawBitmap(source.get(), TRectF::Create(1, 0, 2, 2), TRectF::Create(7, 1, 8, 3), 1);
  canvas->EndScene();
  EXPECT_EQ(claLime, Pixel(*target, 7, 1));
  EXPECT_EQ(claWhite, Pixel(*target, 7, 2)) << "the transparent pixel";
  EXPECT_EQ(claLime, Pixel(*target, 7, 3));
  EXPECT_EQ(claRed, Pixel(*target, 0, 0));
  EXPECT_EQ(claLime, Pixel(*target, 1, 0));
  EXPECT_EQ(claBlue, Pixel(*target, 0, 1));
  EXPECT_EQ(claWhite, Pixel(*target, 1, 1));
  // Each source pixel becomes a two by two block: target (x, y) reads source ((x - 2) / 2, y / 2).
  // So (5, 1) reads lime at (1, 0), and (5, 3) the transparent pixel at (1, 1).
  for (Integer y = 0; y < 2; ++y)
    for (Integer x = 2; x < 4; ++x) EXPECT_EQ(claRed, Pixel(*target, x, y));
  EXPECT_EQ(claLime, Pixel(*target, 5, 1));
  EXPECT_EQ(claBlue, Pixel(*target, 3, 3));
  EXPECT_EQ(claWhite, Pixel(*target, 5, 3));
  // Red stays at 255 in both colours, while green and blue fall to half of white's 255, rounded to
  // 0x80.
  EXPECT_EQ(0xFFFF8080u, Pixel(*target, 6, 0));

  // Bilinear: halfway between red and lime, with no colour from a
  // transparent neighbour.
  TObjectPtr<TBitmap> wide(TBitmap::Create(4, 1));
  ASSERT_TRUE(wide->Canvas()->BeginScene());
  wide->Canvas()->DrawBitmap(source.get(), TRectF::Create(0, 0, 2, 1), TRectF::Create(0, 0, 4, 1), 1);
  wide->Canvas()->EndScene();
  EXPECT_EQ(claRed, Pixel(*wide, 0, 0));
  const TAlphaColor mid = Pixel(*wide, 1, 0);
  EXPECT_EQ(0xFFu, mid >> 24);
  // The centre of target pixel 1 is 1.5, which is 0.75 in the source, a quarter of the way from
  // red's centre at 0.5 to lime's at 1.5. That gives 191.25 red and 63.75 green.
  EXPECT_NEAR(191, (mid >> 16) & 0xFF, 1);
  EXPECT_NEAR(64, (mid >> 8) & 0xFF, 1);
  EXPECT_EQ(claLime, Pixel(*wide, 3, 0));
}

TEST(CanvasTest, TextIsAlignedWrappedAndClippedToItsRectangle) {
  // Renders on a fresh bitmap with a margin around the text rectangle, so text that spills out
  // shows up as ink beyond columns 20 to 179 or rows 10 to 89.
  auto draw = [](const std::string& AText, bool AWrap, TTextAlign AHorz, TTextAlign AVert) {
    TObjectPtr<TBitmap> bitmap(TBitmap::Create(200, 100));
    TCanvas* canvas = bitmap->Canvas();
    EXPECT_TRUE(canvas->BeginScene());
    canvas->Clear(claBlack);
    canvas->Fill().Color = claWhite;
    canvas->Font().Size = 12;
    canvas->FillText(TRectF::Create(20, 10, 180, 90), AText, AWrap, 1, {}, AHorz, AVert);
    canvas->EndScene();
    return InkOf(*bitmap, claBlack);
  };
  const TInk leading = draw("Korvane", false, TTextAlign::Leading, TTextAlign::Leading);
  // Stops here when nothing was drawn, since edges of -1 would satisfy some of the upper bounds
  // below.
  ASSERT_TRUE(leading.Any()) << "no font to draw with";
  EXPECT_GE(leading.Left, 20);
  EXPECT_LE(leading.Left, 23);
  EXPECT_GE(leading.Top, 10);
  EXPECT_LE(leading.Bottom, 30);
  const TInk trailing = draw("Korvane", false, TTextAlign::Trailing, TTextAlign::Trailing);
  EXPECT_LE(trailing.Right, 179);
  EXPECT_GE(trailing.Right, 174);
  EXPECT_GE(trailing.Bottom, 80);
  EXPECT_LE(trailing.Bottom, 89);
  const TInk centred = draw("Korvane", false, TTextAlign::Center, TTextAlign::Center);
  // The rectangle's middle is (100, 50). The vertical tolerance is wider because the word has no
  // descenders, so its ink need not be centred within the line.
  EXPECT_NEAR((centred.Left + centred.Right) / 2.0, 100, 2);
  EXPECT_NEAR((centred.Top + centred.Bottom) / 2.0, 50, 4);

  // Too wide for one line: wrapping makes it taller and keeps it inside;
  // without wrapping it is cut at the rectangle.
  const std::string longText = "Pos=(1.5, 2.5, 3.5), Rotation=(10, 20, 30) and more words to wrap";
  const TInk wrapped = draw(longText, true, TTextAlign::Leading, TTextAlign::Leading);
  const TInk single = draw(longText, false, TTextAlign::Leading, TTextAlign::Leading);
  EXPECT_GT(wrapped.Bottom - wrapped.Top, 2 * (single.Bottom - single.Top));
  EXPECT_LE(wrapped.Right, 179);
  // Equality needs a glyph with ink in the very last column, so a change to the text, font size or
  // rectangle can upset it.
  EXPECT_EQ(179, single.Right) << "cut at the right edge";

  TObjectPtr<TBitmap> any(TBitmap::Create(1, 1));
  // Measuring needs neither an open scene nor room for the text, so one pixel is enough.
  TCanvas* canvas = any->Canvas();
  EXPECT_GT(canvas->TextWidth("WW"), canvas->TextWidth("W"));
  EXPECT_NEAR(2 * canvas->TextHeight("W"), canvas->TextHeight("W\nW"), 0.01);
}

}  // namespace
