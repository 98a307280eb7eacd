/*
 * Implements a mesh node that is filled from a shared definition, keeps sub-meshes in a list
 * beside its child objects, and draws itself with its instances. LoadFromDefinition takes the
 * geometry, transform, children and material; a static definition keeps the geometry to itself and
 * the mesh's own buffers stay empty. Property changes are passed down through FMeshes, which
 * adding, removing, loading and duplicating keep in step with the tree. Standalone definitions are
 * counted across meshes under a lock, and the last holder frees them. Vertex groups can borrow the
 * parent mesh's vertex buffer and must hand it back before either side's data is freed.
 */
#include "lib/scene/Korvane.Mesh.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include "lib/animation/Korvane.Animation.h"
#include "lib/context/Korvane.Context.Buffers.h"
#include "lib/context/Korvane.Context.h"
#include "lib/defs/Korvane.DefTypes.Utils.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/materials/Korvane.Material.Source.h"
#include "lib/rendering/Korvane.Controller.h"
#include "platform/objects/Threads.h"
#include "lib/scene/Korvane.Model.h"
#include "lib/scene/Korvane.Segment.h"
#include "lib/scene/Korvane.Utils.Duplication.h"
#include "lib/utils/Korvane.Utils.Math.h"
#include "lib/utils/Korvane.Utils.Quaternions.h"

namespace Korvane {

// Whether the definition is the mesh's own is decided again by DoDuplicate.
void TKorvaneMesh::KorvaneDescribeFields(TClassBuilder<TKorvaneMesh>& B) {
  using M = TKorvaneMesh;
  // The model and material source are written through their setters, so the free notifications
  // that let Notification clear these pointers are registered as well.
  B.Field("FModel", &M::FModel, &M::SetModel)
      .Field("FData", &M::FData)
      .Field("FInstances", &M::FInstances)
      .Field("FWrapMode", &M::FWrapMode)
      .Field("FShowNormals", &M::ShowNormals)
      .Field("FNormalsColor", &M::NormalsColor)
      .Field("FMaterialSource", &M::FMaterialSource, &M::SetMaterialSource)
      .Field("FReferencedName", &M::ReferencedName)
      .Field("FVertexJoints", &M::FVertexJoints)
      .Container("FMeshes")
      .Field("FFlatShading", &M::FFlatShading);
}

KORVANE_IMPLEMENT_CLASS(TKorvaneMesh, "Korvane.Mesh", [](TClassBuilder<TKorvaneMesh>& B) {
  B.Property("FrustumCullingCheck", &TKorvaneMesh::FrustumCullingCheck, &TKorvaneMesh::SetFrustumCullingCheck);
  B.Property("WrapMode", &TKorvaneMesh::WrapMode, &TKorvaneMesh::SetWrapMode);
  B.Property("Instances", &TKorvaneMesh::Instances, &TKorvaneMesh::SetInstances);
  B.Property(
      "MaterialSource", [](const TKorvaneMesh* M) { return const_cast<TKorvaneMesh*>(M)->GetMaterialSource(); },
      [](TKorvaneMesh* M, TMaterialSource* V) { M->SetMaterialSource(V); });
  // Written only through SetVertices; published so that the key animation
  // group of a model's animation resolves its path on the model. Reading
  // gives nothing.
  B.ReadOnly("Vertices", [](const TKorvaneMesh*) { return std::vector<TPoint3D>{}; });
  // The vertex positions (what point-array key animations write); not
  // stored with forms.
  B.Property(
       "Coordinates", [](const TKorvaneMesh* M) { return const_cast<TKorvaneMesh*>(M)->GetCoordinates(); },
       [](TKorvaneMesh* M, std::vector<TPoint3D> V) { M->SetCoordinates(V); })
      .Stored(false);
})
KORVANE_IMPLEMENT_CLASS(TKorvaneVertexGroup, "Korvane.Mesh")

namespace {
// A function-local static is built on first use, so a factory can be registered during static
// initialisation in another source file.
TMeshMaterialFactory& MeshMaterialFactory() {
  static TMeshMaterialFactory factory;
  return factory;
}
}  // namespace

// Returns the factory that was set before, so a caller can put it back later.
TMeshMaterialFactory SetMeshMaterialFactory(TMeshMaterialFactory AFactory) {
  return std::exchange(MeshMaterialFactory(), std::move(AFactory));
}

namespace {
const TVertexFormats MeshVertexFormat{TVertexFormat::Vertex,    TVertexFormat::Normal,   TVertexFormat::ColorF0,
                                      TVertexFormat::TexCoord0, TVertexFormat::BiNormal, TVertexFormat::Tangent};

std::string Prefixed(const char* AFormat, const std::exception& E) {
  return Format(AFormat, {std::string(E.what())});
}

// Standalone definitions held by meshes, with the number of meshes holding
// each (meshes load on the loading threads too).
std::mutex GPrivateDefUsersLock;
std::unordered_map<const TCustomDef*, int> GPrivateDefUsers;

// Each hold needs one ReleasePrivateDef. With two meshes on one definition the count is 2; the
// first release leaves 1 and returns false, the second removes the entry and returns true.
void HoldPrivateDef(const TCustomDef* ADef) {
  std::lock_guard lock(GPrivateDefUsersLock);
  ++GPrivateDefUsers[ADef];
}

// True when no other mesh holds ADef any more.
bool ReleasePrivateDef(const TCustomDef* ADef) {
  std::lock_guard lock(GPrivateDefUsersLock);
  auto it = GPrivateDefUsers.find(ADef);
  // A definition that was not counted has no other holder, so the caller is treated as the last
  // one.
  if (it == GPrivateDefUsers.end()) return true;
  if (--it->second > 0) return false;
  GPrivateDefUsers.erase(it);
  return true;
}
}  // namespace

// ---------------------------------------------------------------------------
// Construction and destruction

TKorvaneMesh::TKorvaneMesh(TComponent* AOwner) : TKorvaneTransform(AOwner) {}

void TKorvaneMesh::Construct() {
  inherited::Construct();
  try {
    // The data must exist before anything loads or draws. The instance list gets this mesh as its
    // owner, which is how it later finds the sub-meshes to update.
    FData = TMeshData::Create(MeshVertexFormat);
    FInstances = TKorvaneMeshInstances::Create(this);
    OnRender = TRenderEvent(this, &TKorvaneMesh::DoOnRender);
  } catch (const std::exception& E) {
    throw Exception(Prefixed("TKorvaneMesh.Create(): %s", E));
  }
}

bool TKorvaneMesh::DefIsPrivate() const {
  // Judges the current Def against the current parents, so Def has to be assigned before asking,
  // as LoadFromDefinition does.
  auto* def = dynamic_cast<TMeshDef*>(Def);
  // Only a standalone definition: one under an owner definition is freed
  // with that owner.
  if (!def || dynamic_cast<TModelDef*>(def) || def->GetModel() != nullptr || def->Owner() != nullptr) return false;
  // Nor one listed as a child of an ancestor's definition (children added
  // without an owner are freed with that list).
  for (TFmxObject* p = Parent(); p; p = p->Parent()) {
    // The search goes through all ancestors, not just the direct parent; those that are no
    // controls or have no transform definition are passed over.
    auto* control = dynamic_cast<TKorvaneControl*>(p);
    auto* parentDef = control ? dynamic_cast<TTransformDef*>(control->Def) : nullptr;
    if (parentDef && parentDef->Children() && parentDef->Children()->IndexOf(def) >= 0) return false;
  }
  return true;
}

TKorvaneMesh::~TKorvaneMesh() {
  // Vertex groups drawing from this mesh's buffer go back to their own.
  for (TFmxObject* child : Children())
    if (auto* group = dynamic_cast<TKorvaneVertexGroup*>(child); group && group->SharedFrom() == this)
      group->StopSharing(false);
  // Only after the loop above, since a sharing group's data points at this mesh's vertex buffer
  // until it stops sharing.
  FreeAndNil(FData);
  FreeAndNil(FInstances);
  ClearVertexJoints();
  // Def was replaced after the hold was taken: the old definition is only released, not freed.
  if (FOwnedDef && !OwnsDef()) SetOwnsDef(false);
  // The release happens inside this condition, so the branch below is reached with the hold
  // already dropped and no other holder left.
  if (OwnsDef() && !ReleasePrivateDef(FOwnedDef)) {
    // Another mesh still draws from it.
    FOwnedDef = nullptr;
    Def = nullptr;
  } else if (OwnsDef()) {
    // A definition of no model is this mesh's own: the controls below that
    // were built from it or its children forget theirs before it goes
    // (others keep definitions of their own).
    TCustomDef* def = Def;
    // Collects the definition and everything below it before any of it is freed. The set also
    // stops a definition reached twice from being walked again.
    std::set<TCustomDef*> freed;
    std::vector<TTransformDef*> defs{MeshDef()};
    while (!defs.empty()) {
      TTransformDef* d = defs.back();
      defs.pop_back();
      if (!freed.insert(d).second || !d->Children()) continue;
      for (int i = 0; i < d->Children()->Count(); ++i) defs.push_back(d->Children()->Items(i));
    }
    std::vector<TFmxObject*> stack(Children().begin(), Children().end());
    while (!stack.empty()) {
      TFmxObject* o = stack.back();
      stack.pop_back();
      // Compares pointers only, and must run before def->Free(), because a control below would
      // otherwise keep the address of a freed definition.
      if (auto* c = dynamic_cast<TKorvaneControl*>(o); c && freed.count(c->Def)) c->Def = nullptr;
      stack.insert(stack.end(), o->Children().begin(), o->Children().end());
    }
    Def = nullptr;
    FOwnedDef = nullptr;
    def->Free();
  }
  // Sub-meshes freed before their parent forget it.
  if (auto* parent = dynamic_cast<TKorvaneMesh*>(Parent())) std::erase(parent->FMeshes, this);
}

// Takes or drops this mesh's hold on Def. Asking again for a definition already owned returns
// early, so it is counted once per mesh; with no Def, asking for ownership leaves nothing held.
void TKorvaneMesh::SetOwnsDef(bool AValue) {
  if (AValue && OwnsDef()) return;
  // Letting go never frees: a definition replaced by a later load stays
  // with whoever made it.
  if (FOwnedDef) ReleasePrivateDef(FOwnedDef);
  FOwnedDef = nullptr;
  if (AValue && Def) {
    HoldPrivateDef(Def);
    FOwnedDef = Def;
  }
}

void TKorvaneMesh::Loaded() {
  inherited::Loaded();
  RegisterWithParentMesh();
  // Rebuilds the instance cache from the loaded items and passes it to the sub-meshes.
  FInstances->Changed();
}

void TKorvaneMesh::BeforeDestruction() {
  // Also when the parent is being destroyed and is left without its hooks.
  UnregisterFromParentMesh();
  inherited::BeforeDestruction();
}

// Clears the plain pointers to other components when those go. The fields are set directly instead
// of through the setters, which would first call back into the component being removed.
void TKorvaneMesh::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  if (AOperation != opRemove) return;
  if (AComponent == FModel) FModel = nullptr;
  if (AComponent == FMaterialSource) FMaterialSource = nullptr;
  if (auto* mesh = dynamic_cast<TKorvaneMesh*>(AComponent)) std::erase(FMeshes, mesh);
}

// ---------------------------------------------------------------------------
// Sub-meshes

void TKorvaneMesh::RegisterWithParentMesh() {
  // Loading, adding and duplicating can each reach this for the same mesh, so it is looked up
  // first; a double entry would apply every propagated setting twice.
  auto* parent = dynamic_cast<TKorvaneMesh*>(Parent());
  if (parent && std::find(parent->FMeshes.begin(), parent->FMeshes.end(), this) == parent->FMeshes.end())
    parent->FMeshes.push_back(this);
}

void TKorvaneMesh::UnregisterFromParentMesh() {
  if (auto* parent = dynamic_cast<TKorvaneMesh*>(Parent())) std::erase(parent->FMeshes, this);
}

// AStep is a format with one %s, filled with the message of the failure. Without a viewport there
// is nothing to recalculate or repaint.
void TKorvaneMesh::ChildrenChanged(const char* AStep) {
  try {
    if (Viewport()) {
      RecalcAbsolute();
      Repaint();
    }
  } catch (const std::exception& E) {
    throw Exception(Prefixed(AStep, E));
  }
}

void TKorvaneMesh::DoAddObject(TFmxObject* AObject) {
  inherited::DoAddObject(AObject);
  ChildrenChanged("TKorvaneMesh.DoAddObject(): %s");
  RegisterWithParentMesh();
  // A mesh joining this one joins its sub-mesh list (as leaving takes it
  // out), so boxes and propagated settings cover every mesh child.
  if (auto* mesh = dynamic_cast<TKorvaneMesh*>(AObject)) mesh->RegisterWithParentMesh();
}

void TKorvaneMesh::DoInsertObject(int AIndex, TFmxObject* AObject) {
  inherited::DoInsertObject(AIndex, AObject);
  ChildrenChanged("TKorvaneMesh.DoInsertObject(): %s");
  RegisterWithParentMesh();
  if (auto* mesh = dynamic_cast<TKorvaneMesh*>(AObject)) mesh->RegisterWithParentMesh();
}

void TKorvaneMesh::DoRemoveObject(TFmxObject* AObject) {
  // A sub-mesh leaving this mesh leaves its list as well, so the list never
  // holds a mesh that is not a child here.
  if (auto* mesh = dynamic_cast<TKorvaneMesh*>(AObject)) std::erase(FMeshes, mesh);
  inherited::DoRemoveObject(AObject);
  ChildrenChanged("TKorvaneMesh.DoRemoveObject(): %s");
  UnregisterFromParentMesh();
}

// ---------------------------------------------------------------------------
// Properties and propagation

TMeshDef* TKorvaneMesh::MeshDef() const { return dynamic_cast<TMeshDef*>(Def); }

// Finds the model root through the parent meshes and remembers it, filling in each mesh on the
// way. In root R with child A and grandchild B, B asks A, A finds R, and both keep R. A null
// result is not kept, so a mesh outside a model searches again on the next call.
TKorvaneControl* TKorvaneMesh::GetModel() {
  if (FModel) return FModel;
  if (auto* parent = dynamic_cast<TKorvaneMesh*>(Parent())) {
    FModel = parent->IsModelRoot() ? parent : parent->GetModel();
    // This path skips SetModel, so it registers for the notification itself; otherwise FModel
    // would outlive the model.
    if (FModel) FModel->FreeNotification(this);
  }
  return FModel;
}

void TKorvaneMesh::SetModel(TKorvaneControl* AValue) {
  if (FModel == AValue) return;
  if (FModel) FModel->RemoveFreeNotification(this);
  FModel = AValue;
  if (FModel) FModel->FreeNotification(this);
}

void TKorvaneMesh::SetMaterialSource(TMaterialSource* AValue) {
  if (FMaterialSource == AValue) return;
  if (FMaterialSource) FMaterialSource->RemoveFreeNotification(this);
  FMaterialSource = AValue;
  // Sources of other owners are cleared here when they go.
  if (FMaterialSource) FMaterialSource->FreeNotification(this);
  // Only this mesh is changed here; ApplyMaterialSource and ApplyMaterialToAll also carry the
  // source down to the sub-meshes.
  Repaint();
}

void TKorvaneMesh::ApplyMaterialSource(TMaterialSource* ASource) {
  SetMaterialSource(ASource);
  for (TKorvaneMesh* m : FMeshes) m->ApplyMaterialSource(ASource);
}

void TKorvaneMesh::ApplyMaterialToAll(TMaterialSource* AMaterial) {
  SetMaterialSource(AMaterial);
  for (TKorvaneMesh* m : FMeshes) m->ApplyMaterialToAll(AMaterial);
}

void TKorvaneMesh::SetEnvironmentMapping(TComponent* ARenderPass, Single AReflections, Single ARefractions) {
  auto* pass = dynamic_cast<TKorvaneRenderPassController*>(ARenderPass);
  // Anything that is not a render pass ends the call before the sub-meshes are reached. A mesh
  // whose material source is of another type is skipped itself but still passes the values on.
  if (!pass) return;
  if (auto* source = dynamic_cast<TKorvaneDefaultMaterialSource*>(GetMaterialSource())) {
    source->SetEnvironmentPass(pass);
    source->SetEnvironment(true);
    source->SetReflectionPower(AReflections);
    source->SetReflections(false);
    source->SetRefractionPower(ARefractions);
    source->SetRefractions(false);
  }
  for (TKorvaneMesh* m : FMeshes) m->SetEnvironmentMapping(ARenderPass, AReflections, ARefractions);
}

void TKorvaneMesh::SetPBRProperties(Single AReflections, Single ARefractions, Single AAOBias, Single ARoughness,
                                    Single AMetalness) {
  if (auto* source = dynamic_cast<TKorvaneDefaultMaterialSource*>(GetMaterialSource())) {
    source->SetReflectionPower(AReflections);
    source->SetReflections(false);
    source->SetRefractionPower(ARefractions);
    source->SetRefractions(false);
    source->SetAOBias(AAOBias);
    source->SetRoughnessBias(ARoughness);
    source->SetMetallicBias(AMetalness);
  }
  for (TKorvaneMesh* m : FMeshes) m->SetPBRProperties(AReflections, ARefractions, AAOBias, ARoughness, AMetalness);
}

void TKorvaneMesh::SetWrapMode(TMeshWrapMode AValue) {
  FWrapMode = AValue;
  for (TKorvaneMesh* m : FMeshes) m->SetWrapMode(AValue);
  Repaint();
}

void TKorvaneMesh::SetFrustumCullingCheck(bool AValue) {
  inherited::SetFrustumCullingCheck(AValue);
  for (TKorvaneMesh* m : FMeshes) m->SetFrustumCullingCheck(AValue);
}

void TKorvaneMesh::SetTwoSideValue(bool AValue) {
  SetTwoSide(AValue);
  for (TKorvaneMesh* m : FMeshes) m->SetTwoSideValue(AValue);
}

// Above 1 means opaque; 1 and below mean blended with that opacity. So 1.5 gives an opaque mesh,
// while exactly 1 gives a non-opaque one at full opacity.
void TKorvaneMesh::SetOpacityValue(Single AValue) {
  if (AValue > 1) {
    SetOpaque(true);
    SetOpacity(1);
  } else {
    SetOpaque(false);
    SetOpacity(AValue);
  }
  // The sub-meshes get the value as passed in, not the 1 stored above, since 1 would make them
  // non-opaque.
  for (TKorvaneMesh* m : FMeshes) m->SetOpacityValue(AValue);
}

void TKorvaneMesh::SetVisibility(bool AValue) {
  SetVisible(AValue);
  for (TKorvaneMesh* m : FMeshes) m->SetVisibility(AValue);
}

void TKorvaneMesh::SetHitTestValue(bool AValue) {
  SetHitTest(AValue);
  for (TKorvaneMesh* m : FMeshes) m->SetHitTestValue(AValue);
}

void TKorvaneMesh::SetWidth(Single AValue) {
  // The new size is stored before the parent is told, so whatever it works out from its children
  // sees the new value.
  inherited::SetWidth(AValue);
  NotifyParent(Parent());
}
void TKorvaneMesh::SetHeight(Single AValue) {
  inherited::SetHeight(AValue);
  NotifyParent(Parent());
}
void TKorvaneMesh::SetDepth(Single AValue) {
  inherited::SetDepth(AValue);
  NotifyParent(Parent());
}

// The flag lives in the definition, so meshes drawn from the same definition share it.
bool TKorvaneMesh::GetIsStatic() {
  auto* def = MeshDef();
  return def && def->IsStatic();
}

void TKorvaneMesh::SetIsStatic(bool AValue) {
  auto* def = MeshDef();
  if (!def) return;
  // Read before the flag changes. Without it, switching off a mesh that was not static would
  // reload the definition over vertices edited since.
  const bool was = def->IsStatic();
  def->SetIsStatic(AValue);
  if (AValue) {
    FData->BoundingBoxNeedsUpdate();
    NotifyParent(Parent());
    // A static mesh is drawn from its definition, so its own copy of the geometry is dropped. The
    // box is marked again afterwards because the vertices it came from are gone.
    FData->VertexBuffer()->SetLength(0);
    FData->IndexBuffer()->SetLength(0);
    FData->BoundingBoxNeedsUpdate();
  } else if (was) {
    LoadMeshDataFromDefinition(def, GetMeshData());
  }
  for (TKorvaneMesh* m : FMeshes) m->SetIsStatic(AValue);
}

// ---------------------------------------------------------------------------
// Instances

Integer TKorvaneMesh::AddInstance(const TMatrix3D& ATransform) { return FInstances->AddInstance(ATransform, false, ""); }

Integer TKorvaneMesh::AddInstanceItem(const std::string& AName, const TMatrix3D& ATransform) {
  // Returns the item's index in the collection, the one DeleteInstance takes; its matrix sits one
  // slot further in the cache.
  return FInstances->AddInstance(ATransform, true, AName);
}

TKorvaneMeshInstance* TKorvaneMesh::AddInstanceItem(const std::string& AName) {
  auto* item = static_cast<TKorvaneMeshInstance*>(FInstances->Add());
  item->SetDisplayName(AName);
  return item;
}

bool TKorvaneMesh::DeleteInstance(Integer AIndex) {
  // Checks against the number of items, so matrices added through AddInstance, which have no item,
  // are not counted here.
  if (AIndex < 0 || AIndex >= FInstances->Count()) return false;
  FInstances->Delete(AIndex);
  return true;
}

void TKorvaneMesh::ClearInstances() { FInstances->ClearInstances(); }

// Gives the whole subtree the same list, passing base and matrices down unchanged. A sub-mesh is
// thus repeated wherever its parent is, whatever items it has of its own.
void TKorvaneMesh::UpdateSubMeshInstanceCaches(const TMatrix3D& ABaseTransform,
                                               const std::vector<TMatrix3D>& AInstances) {
  for (TKorvaneMesh* m : FMeshes) {
    m->FInstances->UpdateInstanceCache(ABaseTransform, AInstances);
    m->UpdateSubMeshInstanceCaches(ABaseTransform, AInstances);
  }
}

// ---------------------------------------------------------------------------
// Loading

void TKorvaneMesh::LoadMeshDataFromDefinition(TMeshDef* ADef, TMeshData* AData) {
  if (ADef && AData) {
    ADef->ApplyToMeshData(AData);
    AData->BoundingBoxNeedsUpdate();
  }
}

void TKorvaneVertexGroup::LoadMeshDataFromDefinition(TMeshDef* ADef, TMeshData* AData) {
  if (!ADef || !AData) return;
  auto* parent = dynamic_cast<TKorvaneMesh*>(Parent());
  if (!parent) throw EInvalidCast("Invalid class typecast");
  // Loading must fill the group's own buffer. While sharing, FData points at the parent's
  // vertices, and applying the definition would overwrite them.
  StopSharing(false);
  inherited::LoadMeshDataFromDefinition(ADef, AData);
  // Sharing resumes only if the group's own data was loaded; any other AData leaves the group on
  // its own buffer.
  if (AData == FData) ShareWith(parent);
}

// Runs before the base destructor frees FData, so the group goes down with its own buffer and not
// with the parent's.
TKorvaneVertexGroup::~TKorvaneVertexGroup() { StopSharing(false); }

// Puts the parent's vertex buffer into the group's data and keeps the group's own one in
// FStoredVertexBuffer for StopSharing. Does nothing if already sharing or if either side has no
// data.
void TKorvaneVertexGroup::ShareWith(TKorvaneMesh* AParent) {
  if (FSharedFrom || !AParent || !FData || !AParent->GetMeshData()) return;
  FStoredVertexBuffer = FData->ExchangeVertexBuffer(AParent->GetMeshData()->VertexBuffer(), true);
  FSharedFrom = AParent;
}

void TKorvaneVertexGroup::StopSharing(bool ACopyVertices) {
  if (!FSharedFrom) return;
  // The exchange hands back the borrowed buffer and makes the stored one current again.
  TVertexBuffer* borrowed = FData->ExchangeVertexBuffer(FStoredVertexBuffer, false);
  FStoredVertexBuffer = nullptr;
  FSharedFrom = nullptr;
  // FData holds its own buffer by now, so this copies the parent's vertices into it. It is wanted
  // only where the group lives on; the destructors pass false.
  if (ACopyVertices) FData->VertexBuffer()->Assign(*borrowed);
}

void TKorvaneVertexGroup::ParentChanged() {
  // Leaving the mesh it borrows from: the vertices become the group's own.
  if (FSharedFrom && Parent() != FSharedFrom && !ComponentState().Contains(csDestroying)) StopSharing(true);
  inherited::ParentChanged();
}

void TKorvaneVertexGroup::DoDuplicate(TComponent* ASource, TKorvaneDuplicator* ADuplicator) {
  // The inherited step assigns the mesh data. It has to write into the copy's own buffer, so
  // sharing starts only after it.
  inherited::DoDuplicate(ASource, ADuplicator);
  // The copy of a sharing group shares its own parent's buffer.
  auto* source = dynamic_cast<TKorvaneVertexGroup*>(ASource);
  if (source && source->FSharedFrom) ShareWith(dynamic_cast<TKorvaneMesh*>(Parent()));
}

void TKorvaneMesh::LoadFromDefinition(TCustomDef* ADef) {
  if (!ADef) return;
  try {
    auto* def = dynamic_cast<TMeshDef*>(ADef);
    if (!def) throw EInvalidCast("Invalid class typecast");
    // Drops the hold on an earlier definition while the old Def is still in place; DefIsPrivate
    // then judges the new one.
    SetOwnsDef(false);
    Def = def;
    if (DefIsPrivate()) SetOwnsDef(true);
    // An existing qualified name wins over the definition's id, while the component name is set on
    // each load.
    if (QualifiedName().empty()) SetQualifiedName(def->Id());
    SetName(def->GetQualifiedComponentName());
    def->IncCopyCount();
    // A static definition keeps the geometry, and the mesh's own buffers are left empty.
    if (!def->IsStatic()) LoadMeshDataFromDefinition(def, GetMeshData());
    TControl3DHelper::ApplyLocalMatrix(this, def->Transform(), true, true, true, false);
    LoadChildrenFromDefinition(def);
    if (TMaterialRefDef* ref = def->Material()) {
      if (const TMeshMaterialFactory& factory = MeshMaterialFactory()) {
        // Material sources are components of the main thread.
        TMaterialSource* source = nullptr;
        // Synchronize returns only after the main thread has run the call, so the lambda may write
        // to the local source by reference. A null result leaves the current material source as it
        // was.
        TThread::Synchronize(nullptr, this, [&] { source = factory(this, def->GetModel(), ref); });
        if (source) SetMaterialSource(source);
      }
      if (TMaterialDef* material = ref->Reference()) {
        // A material that uses opacity makes the mesh non-opaque with that opacity; otherwise the
        // mesh is switched back to opaque if it was not.
        if (material->UseOpacity) {
          SetOpaque(false);
          SetOpacity(material->Opacity);
        } else if (!Opaque()) {
          SetOpaque(true);
        }
        if (material->DoubleSided) {
          def->SetFaceOrientation(TFaceOrientation::TwoFace);
          SetTwoSideValue(true);
        }
      }
    }
  } catch (const std::exception& E) {
    throw Exception(Prefixed("TKorvaneMesh.LoadFromDefinition(): %s", E));
  }
}

void TKorvaneMesh::LoadChildrenFromDefinition(TTransformDef* ADef) { LoadTransformChildren(this, ADef, &FMeshes); }

void TKorvaneMesh::DoDuplicate(TComponent* ASource, TKorvaneDuplicator* ADuplicator) {
  inherited::DoDuplicate(ASource, ADuplicator);
  TKorvaneMesh* parentMesh = dynamic_cast<TKorvaneMesh*>(Parent());
  // A copy that has no parent yet is listed with the mesh that owns it.
  if (!Parent()) parentMesh = dynamic_cast<TKorvaneMesh*>(Owner());
  if (parentMesh && std::find(parentMesh->FMeshes.begin(), parentMesh->FMeshes.end(), this) == parentMesh->FMeshes.end())
    parentMesh->FMeshes.push_back(this);
  auto* source = dynamic_cast<TKorvaneMesh*>(ASource);
  if (!source) return;
  GetMeshData()->Assign(*source->GetMeshData());
  // The vertex joints of a skinned mesh are its own: the copy skins from a
  // copy of them.
  if (source->FVertexJoints && (!FVertexJoints || FVertexJoints == source->FVertexJoints)) {
    // Cleared before the new list is created, so a failure while building it cannot leave both
    // meshes with the source's list.
    FVertexJoints = nullptr;
    auto* joints = TVertexJointsList::Create(source->FVertexJoints->Controller(), source->FVertexJoints->Count());
    for (Integer i = 0; i < joints->Count(); ++i) joints->SetItem(i, source->FVertexJoints->GetItem(i));
    FVertexJoints = joints;
  }
  // A definition the source frees with itself is never shared: the copy
  // gets its own copy, and the copies below it the matching definitions.
  if (source->OwnsDef() && Def == source->Def) {
    auto* from = source->MeshDef();
    // The JSON round trip copies the definition with its children, and creating it from the class
    // type keeps a derived definition class.
    auto json = from->ToJSON();
    TMeshDef* clone = static_cast<TMeshDef*>(from->ClassType()->CreateInstance(nullptr));
    try {
      clone->FromJSON(nullptr, json.get());
    } catch (...) {
      clone->Free();
      throw;
    }
    // Walks the two trees in step and maps source definitions to their counterparts by child
    // index. The smaller child count bounds the loop, so a child without a counterpart is left out
    // of the map.
    std::vector<std::pair<TTransformDef*, TTransformDef*>> pairs{{from, clone}};
    TDictionary<TCustomDef*, TCustomDef*> map;
    while (!pairs.empty()) {
      auto [a, b] = pairs.back();
      pairs.pop_back();
      map.AddOrSetValue(a, b);
      if (a->Children() && b->Children())
        for (int i = 0; i < std::min(a->Children()->Count(), b->Children()->Count()); ++i)
          pairs.emplace_back(a->Children()->Items(i), b->Children()->Items(i));
    }
    Def = clone;
    // Cleared without a release, so the hold the source counted stays; SetOwnsDef then counts one
    // for the clone.
    FOwnedDef = nullptr;
    SetOwnsDef(true);
    std::vector<TFmxObject*> stack(Children().begin(), Children().end());
    while (!stack.empty()) {
      TFmxObject* o = stack.back();
      stack.pop_back();
      TCustomDef* replacement = nullptr;
      // Controls that still name one of the source's definitions get the matching clone; others
      // keep theirs.
      if (auto* c = dynamic_cast<TKorvaneControl*>(o); c && map.TryGetValue(c->Def, replacement)) c->Def = replacement;
      stack.insert(stack.end(), o->Children().begin(), o->Children().end());
    }
  }
}

// ---------------------------------------------------------------------------
// Wrap modes

TMatrix3D TKorvaneMesh::GetMeshMatrix() {
  // Builds the matrix that fits the geometry into the control's size, applied as shift t1, scale
  // s, shift t2. Resize skips the box and gives identity; a box that is still inverted, as without
  // vertices, gives identity too, and so does any exception.
  try {
    TBoundingBox b;
    auto* def = MeshDef();
    if (FWrapMode != TMeshWrapMode::Resize) {
      // A static mesh keeps no vertices: its definition's box is the same
      // geometry's, so switching IsStatic leaves the mesh where it is.
      if (def && def->IsStatic()) {
        b = def->GetBoundingBox();
      } else {
        b = GetMeshData()->BoundingBox();
      }
      if (b.Left > b.Right || b.Top > b.Bottom || b.Near > b.Far) return TMatrix3D::Identity();
    }
    TPoint3D s{1, 1, 1}, t1{0, 0, 0}, t2{0, 0, 0};
    const TPoint3D size{Width(), Height(), Depth()};
    switch (FWrapMode) {
      case TMeshWrapMode::Original:
        s = size;
        break;
      case TMeshWrapMode::Fit: {
        // Below a parent mesh the parent's whole box is fitted, so its sub-meshes all get one
        // scale and keep their places relative to each other.
        if (auto* parent = dynamic_cast<TKorvaneMesh*>(Parent())) b = parent->GetUnwrappedBoundingBox();
        const TBoundingBox target =
            TBoundingBox::Create(-size.X / 2, -size.Y / 2, -size.Z / 2, size.X / 2, size.Y / 2, size.Z / 2);
        Single ratio = 1;
        const TBoundingBox fitted = b.FitInto(target, ratio);
        // The ratio says how much larger the box is than the target: a ratio of 2 halves the
        // geometry, the same on all axes so that it is not distorted.
        s = {1 / ratio, 1 / ratio, 1 / ratio};
        t1 = {-b.Left, -b.Top, -b.Near};
        t2 = {fitted.Left, fitted.Top, fitted.Near};
        break;
      }
      case TMeshWrapMode::Stretch:
        // Each axis is scaled on its own. X from 2 to 6 in a width of 2 gives s = 0.5, t1 = -2 and
        // t2 = -1, so 2 goes to -1 and 6 to 1. A nearly flat axis keeps scale 1, which avoids
        // dividing by a size close to zero.
        if (b.Width() > 0.0001f) s.X = size.X / b.Width();
        if (b.Height() > 0.0001f) s.Y = size.Y / b.Height();
        if (b.Depth() > 0.0001f) s.Z = size.Z / b.Depth();
        t1 = {-b.Left, -b.Top, -b.Near};
        t2 = {-size.X / 2, -size.Y / 2, -size.Z / 2};
        break;
      case TMeshWrapMode::Resize:
        break;
    }
    return TMatrix3D::CreateTranslation(t1) * TMatrix3D::CreateScaling(s) * TMatrix3D::CreateTranslation(t2);
  } catch (...) {
    return TMatrix3D::Identity();
  }
}

// ---------------------------------------------------------------------------
// Rendering

void TKorvaneMesh::Render() {
  TContext3D* context = Context();
  if (!context) return;
  auto* korvane = dynamic_cast<TKorvaneContext*>(context);
  if (!korvane) return;
  if (ComponentState().Contains(csDesigning)) {
    const TBoundingBox box = GetBoundingBox();
    TKorvaneControl* model = GetModel();
    // Focus on the model also highlights its meshes, so selecting the model shows all their boxes
    // in the focus colour.
    const bool focused = IsFocused() || (model && model->IsFocused());
    // A pass's OnApplyMaterial, told at the draw, may free this mesh or the
    // context: the drawing ends there.
    const TLives drawing(this, context);
    context->DrawCube(box.CenterPoint(), {box.Width(), box.Height(), box.Depth()}, 1,
                      focused ? 0xFFFFFF00 : 0xFF6495ED);
    if (!drawing.Alive()) return;
  }
  auto* def = MeshDef();
  // When the definition is drawn by its vertex groups, the mesh itself must not draw the same
  // triangles again.
  if (!def || def->RenderByVertexGroups()) return;
  try {
    if (IsModelRoot()) {
      inherited::Render();
      return;
    }
    TMeshBufferObject* frame = nullptr;
    // A running animation takes precedence over the static buffers, since its frame holds the
    // moved vertices.
    if (GetAnimatedFrame(def, frame))
      korvane->CurrentCache = frame;
    else if (def->IsStatic())
      korvane->CurrentCache = def->BufferObject();
    inherited::Render();
    switch (def->FaceOrientation()) {
      case TFaceOrientation::FrontFace:
        context->SetContextState(TContextState::csFrontFace);
        break;
      case TFaceOrientation::BackFace:
        context->SetContextState(TContextState::csBackFace);
        break;
      case TFaceOrientation::TwoFace:
        context->SetContextState(TContextState::csAllFace);
        break;
    }
    if (FFlatShading) korvane->SetFlatShading();
    // The draw's handlers may free the context (a pass's own).
    const TLifeWatch flat = FFlatShading ? korvane->Life() : TLifeWatch();
    const TFinally smooth([&] {
      if (flat.Alive()) korvane->SetSmoothShading();
    });
    // The wrap matrix comes first, so the geometry is fitted in the mesh's own space before it is
    // placed in the scene.
    context->SetMatrix(GetMeshMatrix() * AbsoluteMatrix());
    TMaterial* material = TMaterialSource::ValidMaterial(GetMaterialSource());
    try {
      // Slot 0 stands for the mesh itself and needs the matrix just set on the context, so this
      // must follow SetMatrix. It also ensures that at least one instance is handed over below.
      FInstances->SetInstance(0, context->CurrentMatrix());
      korvane->SetInstances(FInstances->CachedInstancesCount(), FInstances->CachedInstancesPtr());
      // A draw from a cache (a static definition's buffers, an animation
      // frame) takes the layout and counts of the definition's sources: a
      // static mesh's own data is empty.
      if (korvane->CurrentCache && def->VertexSource() && def->IndexSource())
        context->DrawTriangles(def->VertexSource(), def->IndexSource(), material, AbsoluteOpacity());
      else
        GetMeshData()->Render(context, material, AbsoluteOpacity());
    } catch (const std::exception& E) {
      throw Exception(Format("failed to render object \"%s\" : %s", {Name(), std::string(E.what())}));
    }
  } catch (const std::exception& E) {
    throw Exception(Prefixed("TKorvaneMesh.Render(): %s", E));
  }
}

// The result tells whether an animation is current, not whether a frame was found: AFrame can be
// null with true. With false it is left untouched.
bool TKorvaneMesh::GetAnimatedFrame(TMeshDef* ADef, TMeshBufferObject*& AFrame) {
  auto* model = dynamic_cast<TKorvaneModel*>(GetModel());
  TKorvaneAnimationManager* manager = model ? model->AnimationManager() : nullptr;
  TKorvaneAnimation* current = manager ? manager->Current() : nullptr;
  if (!current) return false;
  AFrame = current->GetCurrentCachedFrame(ADef);
  return true;
}

// Must follow the same switches as DoOnRender, or lines would be lost. A handler other than the
// mesh's own may draw anything, so it counts as drawing. The const is cast away because GetModel
// remembers what it finds.
bool TKorvaneMesh::OnRenderDrawsNothing() const {
  if (!OnRender) return true;
  auto* self = const_cast<TKorvaneMesh*>(this);
  if (!(OnRender == TRenderEvent(self, &TKorvaneMesh::DoOnRender))) return false;
  if (auto* model = dynamic_cast<TKorvaneModel*>(self->GetModel())) return !model->Wireframe() && !model->ShowNormals;
  return !ShowNormals;
}

void TKorvaneMesh::DoOnRender(TObject* ASender, TContext3D* AContext) {
  if (!AContext || IsModelRoot()) return;
  auto* def = MeshDef();
  // A static mesh's own buffers are empty, so the lines are taken from the definition's sources.
  TVertexBuffer* vb = (def && def->IsStatic()) ? def->VertexSource() : GetMeshData()->VertexBuffer();
  TIndexBuffer* ib = (def && def->IsStatic()) ? def->IndexSource() : GetMeshData()->IndexBuffer();
  if (!vb || !ib) return;
  // Inside a model the model's switches count, outside only the mesh's own
  // normals (there is no wireframe).
  bool normals = ShowNormals;
  TAlphaColor color = NormalsColor;
  // Each draw may tell a pass's OnApplyMaterial, which may free this mesh
  // (with the viewport) or the context drawn in: the drawing ends there.
  const TLives drawing(this, AContext);
  if (auto* model = dynamic_cast<TKorvaneModel*>(GetModel())) {
    // The model is read again after the wireframe draw, so its life is watched apart from the
    // mesh's and the context's.
    const TLifeWatch modelLife = model->Life();
    if (model->Wireframe() && ib->Length() > 0) {
      AContext->DrawLines(vb, ib, TMaterialSource::ValidMaterial(model->WireframeMaterial()), 1);
      if (!drawing.Alive() || !modelLife.Alive()) return;
    }
    normals = model->ShowNormals;
    color = model->NormalsColor;
  }
  if (!normals) return;
  // Alive is tested before vb is touched, because the previous line's handlers may have freed the
  // buffer along with the mesh.
  for (Integer i = 0; drawing.Alive() && i < vb->Length(); ++i) {
    const TPoint3D p = vb->Vertices(i);
    // The line is a quarter of the normal's length: at the origin, a normal of (0, 1, 0) draws up
    // to (0, 0.25, 0).
    AContext->DrawLine(p, p + vb->Normals(i) * 0.25f, 1, color);
  }
}

}  // namespace Korvane
