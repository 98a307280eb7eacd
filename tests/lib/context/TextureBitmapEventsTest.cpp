// The bitmap table (BitmapTable.h) on the framework's texture bitmaps: the
// neutral one and the OpenGL one, through every road of a bitmap and their
// own setters that change the image (the format, the 3D size, the
// assignment of another texture bitmap's settings).
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "EventHandlers.h"
#include "lib/context/Korvane.Context.Texturing.OpenGL.h"
#include "lib/context/Korvane.Context.Texturing.h"
#include "platform/forms/BitmapTable.h"

using namespace Korvane;

namespace {

// Runs BitmapTable::Run once for each pairing of a texture bitmap class with a road, a named
// callback that changes the bitmap. TextureBitmapRoads appends three roads to the shared list, and
// Subjects joins that list to a factory for each class. The test parameters are index pairs into
// Subjects, so generator, test body and name printer must all read the same table in the same
// order.
const TTabledClasses kBitmapClasses{"TBitmap", {"TKorvaneTextureBitmap", "TOpenGLKorvaneTextureBitmap"}};

std::vector<BitmapTable::TRoad> TextureBitmapRoads() {
  std::vector<BitmapTable::TRoad> roads = BitmapTable::BitmapRoads();
  roads.push_back({"format", false, [](TBitmap* B, TCanvas*) {
                     auto* b = dynamic_cast<TKorvaneTextureBitmap*>(B);
                     // Toggles between two formats, so the setter receives a value that differs
                     // from the current one whichever format the bitmap starts with.
                     b->SetFormat(b->Format() == TPixelFormatEx::RGBA ? TPixelFormatEx::BGRA : TPixelFormatEx::RGBA);
                   }});
  roads.push_back({"3D size", false, [](TBitmap* B, TCanvas*) {
                     // An 8x8 bitmap is asked for 9x8 with depth 2, so the width changes as well
                     // as the depth.
                     dynamic_cast<TKorvaneTextureBitmap*>(B)->Set3DSize(B->Width() + 1, B->Height(), 2);
                   }});
  roads.push_back({"texture bitmap assigned", false, [](TBitmap* B, TCanvas*) {
                     TObjectPtr<TKorvaneTextureBitmap> other(TKorvaneTextureBitmap::Create(4, 4));
                     other->WrapS = TKorvaneTextureWrap::Repeated;
                     B->Assign(other.get());
                   }});
  return roads;
}

const std::vector<BitmapTable::TSubject>& Subjects() {
  // Built on the first call and kept until exit, so the references taken by the test body stay
  // valid.
  static const std::vector<BitmapTable::TSubject> subjects = {
      {"TKorvaneTextureBitmap", [] { return static_cast<TBitmap*>(TKorvaneTextureBitmap::Create(8, 8)); },
       TextureBitmapRoads()},
      {"TOpenGLKorvaneTextureBitmap", [] { return static_cast<TBitmap*>(TOpenGLKorvaneTextureBitmap::Create(8, 8)); },
       TextureBitmapRoads()},
  };
  return subjects;
}

class TextureBitmapEventsTest : public ::testing::TestWithParam<std::pair<size_t, size_t>> {};

TEST_P(TextureBitmapEventsTest, AHandlerThatFreesTheBitmapOrItsCanvasOrRaisesEndsTheCallSoundly) {
  // The pair (1, 0) means the OpenGL class with the first road.
  const BitmapTable::TSubject& subject = Subjects()[GetParam().first];
  BitmapTable::Run(subject, subject.Roads[GetParam().second]);
}

INSTANTIATE_TEST_SUITE_P(EveryClass, TextureBitmapEventsTest, ::testing::ValuesIn(SubjectRoadCases(Subjects())),
                         [](const ::testing::TestParamInfo<std::pair<size_t, size_t>>& AInfo) {
                           return SubjectRoadName(Subjects()[AInfo.param.first].ClassName,
                                                  Subjects()[AInfo.param.first].Roads[AInfo.param.second].Name);
                         });

}  // namespace
