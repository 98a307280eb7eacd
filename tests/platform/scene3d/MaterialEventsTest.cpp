// The material table (MaterialTable.h) on the platform's classes of
// material: the plain shader material and the colour material, alone and
// made by its source.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "EventHandlers.h"
#include "platform/graphics/Materials.h"
#include "platform/scene3d/MaterialTable.h"

using namespace Korvane::Platform;

namespace {

// Builds a table of material classes, each with its factories and the roads to its change event,
// and runs each class and road pair as one parameterised test. A parameter holds only two indexes
// into the table; the test body and the name generator both look them up again through Subjects(),
// so the order of entries must stay the same between calls.
const TTabledClasses kMaterialClasses{"TMaterial", {"TCustomMaterial", "TColorMaterial"}};

const std::vector<MaterialTable::TSubject>& Subjects() {
  using namespace MaterialTable;
  static const std::vector<TSubject> subjects = [] {
    std::vector<TRoad> color = MaterialRoads();
    // Run expects the handler to have fired, so the colour set here must be one that makes a fresh
    // material report a change.
    color.push_back(Setter<TColorMaterial>("colour", [](TColorMaterial* M) { M->SetColor(claRed); }));
    color.push_back(
        SourceSetter<TColorMaterialSource>("colour of the source", [](TColorMaterialSource* S) { S->SetColor(claRed); }));
    // With no source factory, Run skips the source half for TCustomMaterial: its one road gives
    // two answers by two handler kinds, four passes.
    return std::vector<TSubject>{
        {"TCustomMaterial", [] { return static_cast<TMaterial*>(TCustomMaterial::Create()); }, nullptr,
         MaterialRoads()},
        {"TColorMaterial", [] { return static_cast<TMaterial*>(TColorMaterial::Create()); },
         [](TComponent* AOwner) -> TMaterialSource* { return TColorMaterialSource::Create(AOwner); }, color},
    };
  }();
  return subjects;
}

class MaterialEventsTest : public ::testing::TestWithParam<std::pair<size_t, size_t>> {};

TEST_P(MaterialEventsTest, AHandlerThatFreesTheMaterialItsSourceOrTheOwnerOrRaisesEndsTheCallSoundly) {
  const MaterialTable::TSubject& subject = Subjects()[GetParam().first];
  // For example, {1, 2} is TColorMaterial's "colour of the source", which Run takes only on a
  // material made by its source.
  MaterialTable::Run(subject, subject.Roads[GetParam().second]);
}

INSTANTIATE_TEST_SUITE_P(EveryClass, MaterialEventsTest, ::testing::ValuesIn(SubjectRoadCases(Subjects())),
                         [](const ::testing::TestParamInfo<std::pair<size_t, size_t>>& AInfo) {
                           return SubjectRoadName(Subjects()[AInfo.param.first].ClassName,
                                                  Subjects()[AInfo.param.first].Roads[AInfo.param.second].Name);
                         });

}  // namespace
