// Definition JSON on arbitrary bytes: the text is parsed and read as a model
// root (the mesh reader with its children, vertex groups and the late
// resolution of material references), with the model's materials, lights,
// cameras, armatures, skins, animations and meta data, and as a vertex
// record. Reading may
// fail with the system's exceptions but must never crash, read out of bounds
// or allocate from an unchecked count; whatever reads must survive the
// operations that walk its vertices and indices, and write back.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "lib/defs/Korvane.DefTypes.h"
#include "platform/rtl/Json.h"

using namespace Korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<TJSONValue> v = TJSONObject::ParseJSONValue(data, size, true);
  auto* o = dynamic_cast<TJSONObject*>(v.get());
  if (!o) return 0;

  try {
    TVertexData vertex = TVertexData::Create();
    vertex.FromJSON(o);
    (void)vertex.GetHash();
    (void)vertex.ToJSON();
  } catch (const Exception&) {
  }

  TModelDef* model = TModelDef::Create();
  try {
    TMaterialDef::Create(model, "material");
    model->FromJSON(o);
  } catch (const Exception&) {
  }
  try {
    (void)model->GetSize();
    (void)model->GetCombinedBoundingBox();
    model->CalcSmoothNormals(cnmFastest, 0.001f, true);
    model->CalcSmoothNormals(cnmSlowest, 0.001f, true);
    model->CalcSmoothNormals(cnmDefault, 0.001f, true);
    model->CalcTangentBinormals(true);
    TPoint3D hit, normal;
    (void)model->RayCastIntersect({0, 0, 10}, {0, 0, -1}, TMatrix3D::Identity(), hit, normal);
    model->AcquireBVH();
    (void)model->RayCastIntersect({0, 0, 10}, {0, 0, -1}, TMatrix3D::Identity(), hit, normal);
    TMeshData* meshData = TMeshData::Create();
    model->ApplyToMeshData(meshData);
    meshData->Free();
    model->SetIsStatic(true);
    // Skins, animations and the frame cache over what was read.
    if (model->Controllers())
      for (TControllerDef* c : *model->Controllers())
        if (TSkinDef* skin = c->Skin()) {
          (void)skin->CheckMeshVerticesToBeAttachedCorrectly(0.01f);
          skin->NormalizeJointVertexWeights(0.01f);
          if (TVertexJointsList* joints = skin->GenerateVertexJoints(TMatrix3D::Identity(), nullptr)) {
            try {
              skin->ApplyVertexJointsRelation(joints);  // may refuse bad data
            } catch (...) {
              joints->Free();
              throw;
            }
            joints->Free();
          }
        }
    if (model->Animations())
      for (TAnimationDef* a : *model->Animations()) {
        a->PrepareAnimationData();
        a->UnifyInterpolators({}, nullptr);
      }
  } catch (const Exception&) {
  }
  // What was read writes out and reads back. The operations above may make
  // a value non-finite in memory (huge but finite input): the writer then
  // refuses with its own error, naming the member.
  try {
    std::string text = model->ToJSON()->ToJSON();
    std::unique_ptr<TJSONValue> again = TJSONObject::ParseJSONValue(text);
    if (!dynamic_cast<TJSONObject*>(again.get())) std::abort();
  } catch (const EDefinitionWriteError&) {
  }
  model->Free();
  return 0;
}
