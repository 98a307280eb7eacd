// The table of a bitmap's event (TBitmap.OnChange), run on every class of
// bitmap: a handler (a member function and a lambda) frees the bitmap being
// changed, frees the canvas drawing on it (the scene ends then) or raises
// (the call ends all the same, and the next change is reported again), on
// each road to the event: the bitmap's own changes, a canvas's scene and
// the class's own setters. A program lists the classes it runs with
// TTabledClasses("TBitmap", ...) and instantiates the cases (SubjectRoadCases, Run).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "EventHandlers.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Canvas.h"

namespace BitmapTable {

using namespace Korvane::Platform;

// One road to OnChange: a change of the bitmap, or a scene of a canvas
// drawing on it (ThroughCanvas), which may be taken again after a raise.
struct TRoad {
  std::string Name;
  bool ThroughCanvas;
  std::function<void(TBitmap* ABitmap, TCanvas* ACanvas)> Run;
};

// One class of bitmap: an 8 x 8 bitmap of the class, and its roads.
struct TSubject {
  std::string ClassName;
  std::function<TBitmap*()> Make;
  std::vector<TRoad> Roads;
};

// The roads of every bitmap.
inline std::vector<TRoad> BitmapRoads() {
  return {{"clear", false, [](TBitmap* B, TCanvas*) { B->Clear(claRed); }},
          {"flip", false, [](TBitmap* B, TCanvas*) { B->FlipVertical(); }},
          {"resize", false, [](TBitmap* B, TCanvas*) { B->Resize(B->Width() + 1, B->Height()); }},
          {"assign", false,
           [](TBitmap* B, TCanvas*) {
             TObjectPtr<TBitmap> other(TBitmap::Create(4, 4));
             B->Assign(other.get());
           }},
          {"pixels written", false,
           [](TBitmap* B, TCanvas*) {
             TBitmapData data;
             ASSERT_TRUE(B->Map(TMapAccess::Write, data));
             B->Unmap(data);
           }},
          {"canvas", true, [](TBitmap*, TCanvas* C) {
             ASSERT_TRUE(C->BeginScene());
             C->Fill().Color = claRed;
             C->FillRect(TRectF::Create(0, 0, 4, 4), 0, 0, AllCorners, 1);
             C->EndScene();
           }}};
}

enum class TAnswer { FreeBitmap, FreeCanvas, Raise };

// Runs ARoad on ASubject for a handler of each kind that frees what the
// road draws with (the bitmap, or the canvas) or raises.
inline void Run(const TSubject& ASubject, const TRoad& ARoad) {
  for (TAnswer answer : {ARoad.ThroughCanvas ? TAnswer::FreeCanvas : TAnswer::FreeBitmap, TAnswer::Raise})
    for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
      static const char* const answers[] = {"frees the bitmap, ", "frees the canvas, ", "raises, "};
      SCOPED_TRACE(ASubject.ClassName + ", " + ARoad.Name + ", " + answers[static_cast<int>(answer)] +
                   HandlerKindName(kind));
      TBitmap* bitmap = ASubject.Make();
      ASSERT_EQ(ASubject.ClassName, bitmap->ClassName());
      TCanvas* canvas = TCanvas::Create(bitmap);
      THandlerHost<TEvent<void(TObject*)>> host;
      bitmap->OnChange = host.Event(kind);
      switch (answer) {
        case TAnswer::FreeBitmap: host.Arm([&] { FreeAndNil(bitmap); }); break;
        case TAnswer::FreeCanvas: host.Arm([&] { FreeAndNil(canvas); }); break;
        case TAnswer::Raise: host.Arm(RaiseHandler()); break;
      }
      if (answer == TAnswer::Raise) {
        EXPECT_THROW(ARoad.Run(bitmap, canvas), EHandlerRaised);
        EXPECT_EQ(0, canvas->BeginSceneCount());
        const int calls = host.Calls();
        ARoad.Run(bitmap, canvas);
        EXPECT_EQ(calls + 1, host.Calls()) << "the change after the raise is not told";
      } else {
        ARoad.Run(bitmap, canvas);
      }
      EXPECT_TRUE(host.Ran());
      if (canvas) canvas->Free();
      if (bitmap) bitmap->Free();
    }
}

}  // namespace BitmapTable
