/*
 * Builds a model's scene objects from its definition, takes them down again, and keeps
 * package-less definitions alive while a model still points into them. The file and stream entry
 * points hand over to TKorvaneLoader; a definition enters through LoadFromDefinition, which
 * changes to the main thread when needed, and DoLoadFromDefinition then builds nodes first and
 * animations last. Each model lists the definitions it holds in FHeldDefs, while GDefUsers counts
 * the holders across models under a mutex. On teardown the objects that point into a definition go
 * first and ReleaseDefinition drops the holds afterwards. Armature work goes through the static
 * ArmatureHooks and is skipped while the hook it needs is unset.
 */
#include "lib/scene/Korvane.Model.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "lib/animation/Korvane.Animation.h"
#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/assets/Korvane.Loader.h"
#include "lib/defs/Korvane.DefTypes.Utils.h"
#include "lib/scene/Korvane.Camera.h"
#include "lib/scene/Korvane.Light.h"
#include "lib/scene/Korvane.Segment.h"
#include "lib/scene/Korvane.Utils.Duplication.h"
#include "platform/objects/Threads.h"
#include "platform/rtl/Log.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneModel, "Korvane.Model", [](TClassBuilder<TKorvaneModel>& B) {
  // The accessors get a const model but the virtual getters are not const, hence the const_cast
  // here and in the two properties below.
  B.Property(
      "AssetsManager", [](const TKorvaneModel* M) { return const_cast<TKorvaneModel*>(M)->GetAssetsManager(); },
      [](TKorvaneModel* M, TKorvaneAssetsManager* V) { M->SetAssetsManager(V); });
  B.Property(
       "PackageName", [](const TKorvaneModel* M) { return const_cast<TKorvaneModel*>(M)->GetPackageName(); },
       [](TKorvaneModel* M, std::string V) { M->SetPackageName(V); })
      .Default("");
  B.Property(
       "Source", [](const TKorvaneModel* M) { return const_cast<TKorvaneModel*>(M)->GetSource(); },
       [](TKorvaneModel* M, std::string V) { M->SetSource(V); })
      .Default("");
})

TKorvaneModel::TArmatureHooks TKorvaneModel::ArmatureHooks;

namespace {

// Works through its one static instance: the class is registered during static initialization and
// unregistered when statics are destroyed.
struct TModelRegistration {
  TModelRegistration() { RegisterClasses({TKorvaneModel::ClassInfo()}); }
  ~TModelRegistration() { UnRegisterClasses({TKorvaneModel::ClassInfo()}); }
} ModelRegistration;

// Every framework control below AStart (depth first through the children).
template <class F>
void ForEachDescendantControl(TFmxObject* AStart, F&& AProc) {
  // An explicit stack replaces recursion, so a deep tree costs heap and not call stack. The last
  // child is visited first: with children A and B, B and its subtree come before A.
  std::vector<TFmxObject*> stack(AStart->Children().begin(), AStart->Children().end());
  while (!stack.empty()) {
    TFmxObject* o = stack.back();
    stack.pop_back();
    // AProc runs before the children of o are read, so it must not free o. Objects that are not
    // framework controls are still descended into, since controls may sit below them.
    if (auto* c = dynamic_cast<TKorvaneControl*>(o)) AProc(c);
    stack.insert(stack.end(), o->Children().begin(), o->Children().end());
  }
}

// How many models hold each package-less definition: built twice from one
// definition, or duplicated, models share it, and the last one frees it.
std::mutex GDefUsersLock;
// An entry is erased when its count reaches zero, so a later definition allocated at the same
// address starts counting afresh.
std::unordered_map<TModelDef*, int> GDefUsers;

}  // namespace

// ---------------------------------------------------------------------------
// Construction and destruction

TKorvaneModel::TKorvaneModel(TComponent* AOwner) : TKorvaneMesh(AOwner) {}

void TKorvaneModel::Construct() {
  inherited::Construct();
  FWireframe = false;
  CreateDefaultObjects();
  SetHitTest(false);
}

// The virtual Destroy methods called here resolve to this class's versions, because a derived part
// is already gone; a subclass that overrides them must clean up in its own destructor.
TKorvaneModel::~TKorvaneModel() {
  ClearBinaryData();
  DestroyAnimationManager();
  DestroyInterpolators();
  DestroyWireframeMaterial();
  // What was built from the definition goes before the definition, so no
  // child outlives what it points into.
  DeleteChildren();
  DestroyComponents();
  ReleaseDefinition();
}

void TKorvaneModel::ClearBinaryData() {
  FBinaryData.reset();
  if (FTextureCache) FreeAndNil(FTextureCache);
}

// A model counts once per definition however often it loads it: the search in FHeldDefs stops a
// second increment, which the single decrement in ReleaseDefinition could not balance.
void TKorvaneModel::HoldDefinition(TModelDef* ADef) {
  if (!ADef || ADef->Package()) return;
  if (std::find(FHeldDefs.begin(), FHeldDefs.end(), ADef) != FHeldDefs.end()) return;
  FHeldDefs.push_back(ADef);
  // Only the map is shared between models, so the lock starts here; FHeldDefs belongs to this
  // model alone.
  std::lock_guard lock(GDefUsersLock);
  ++GDefUsers[ADef];
}

// Lowers the counts as a normal release does, but passes false so that a definition whose count
// reaches zero is not freed here.
void TKorvaneModel::DetachDefinition() { ReleaseDefinition(false); }

// Drops this model's holds and frees what nobody else uses. Example: a model and its duplicate
// share one definition, count 2; the first release leaves 1 and goes on to the next definition,
// the second reaches 0, erases the entry and frees the definition if AFree is set.
void TKorvaneModel::ReleaseDefinition(bool AFree) {
  Def = nullptr;
  ForEachDescendantControl(this, [](TKorvaneControl* C) { C->Def = nullptr; });
  // The list is taken out of the member first, so a call that comes back here while a definition
  // is being freed finds nothing left to release.
  std::vector<TModelDef*> held = std::move(FHeldDefs);
  // A moved-from vector is valid but its content is unspecified, so it is emptied explicitly.
  FHeldDefs.clear();
  for (TModelDef* def : held) {
    {
      // The lock covers only the count and ends with this block. Free runs outside it, because
      // std::mutex is not recursive and a destructor that reached HoldDefinition or
      // ReleaseDefinition would otherwise block on it.
      std::lock_guard lock(GDefUsersLock);
      auto it = GDefUsers.find(def);
      if (it != GDefUsers.end() && --it->second > 0) continue;
      if (it != GDefUsers.end()) GDefUsers.erase(it);
    }
    // A definition that joined a package meanwhile stays with the package;
    // a standalone one with whoever marked it.
    if (AFree && !def->Package() && !def->IsStandalone()) def->Free();
  }
}

// ---------------------------------------------------------------------------
// Default objects

void TKorvaneModel::DetachWireframeMaterial() {
  // Only a source assigned through SetWireframeMaterial was registered for free notification; the
  // model's own was not, so there is nothing to undo for it.
  if (FWireframeMat && !FOwnsWireframeMat) FWireframeMat->RemoveFreeNotification(this);
  FWireframeMat = nullptr;
  FOwnsWireframeMat = false;
}

void TKorvaneModel::DestroyAnimationManager() {
  // The field is emptied before Free, so a removal notice arriving during destruction no longer
  // matches FAnimationManager in Notification, and no other method can reach a half-destroyed
  // manager.
  if (!FAnimationManager) return;
  TKorvaneAnimationManager* manager = FAnimationManager;
  FAnimationManager = nullptr;
  manager->Free();
}

// Deletes the registry alone; the animations listed in it stay with their owners.
void TKorvaneModel::DestroyInterpolators() {
  delete FInterpolators;
  FInterpolators = nullptr;
}

void TKorvaneModel::DestroyWireframeMaterial() {
  // Both fields are copied first because DetachWireframeMaterial resets them, and the ownership
  // flag decides below whether the source is freed.
  TMaterialSource* source = FWireframeMat;
  const bool owned = FOwnsWireframeMat;
  DetachWireframeMaterial();
  // A source assigned from outside belongs to whoever made it.
  if (source && owned) source->Free();
}

void TKorvaneModel::CreateAnimationManager() {
  // An existing manager is emptied and kept, so pointers handed out by AnimationManager() stay
  // valid across Clear.
  if (FAnimationManager) {
    FAnimationManager->Clear();
    return;
  }
  FAnimationManager = TKorvaneAnimationManager::Create(this);
  // Marks the manager as a built-in part of the model, as opposed to a separate component placed
  // on the form.
  FAnimationManager->SetSubComponent(true);
}

void TKorvaneModel::CreateInterpolators() {
  if (FInterpolators)
    FInterpolators->Clear();
  else
    FInterpolators = new TKorvaneInterpolators();
}

void TKorvaneModel::CreateWireframeMaterial() {
  // A material already present, own or assigned, is left alone; this is how the wireframe material
  // survives Clear.
  if (FWireframeMat) return;
  // Created without an owner, so no component sweep frees it; FOwnsWireframeMat is what makes
  // DestroyWireframeMaterial do so.
  TColorMaterialSource* source = TColorMaterialSource::Create(nullptr);
  source->SetStored(false);
  source->SetColor(0xFFFFFF00);
  FWireframeMat = source;
  FOwnsWireframeMat = true;
}

// Can run again on a live model, as Clear does: the registry and the manager are emptied if they
// exist and created if not, and the material is made only when there is none.
void TKorvaneModel::CreateDefaultObjects() {
  CreateInterpolators();
  CreateAnimationManager();
  CreateWireframeMaterial();
}

void TKorvaneModel::SetWireframe(bool AValue) {
  FWireframe = AValue;
  Repaint();
}

void TKorvaneModel::SetWireframeMaterial(TMaterialSource* AValue) {
  // Needed for more than speed: going on with the model's own material would free it below and
  // then store the dangling pointer. Assigning nullptr is allowed and leaves no material until
  // CreateDefaultObjects makes a new one, for example in Clear.
  if (AValue == FWireframeMat) return;
  DestroyWireframeMaterial();
  FWireframeMat = AValue;
  FOwnsWireframeMat = false;
  // Asks to be told when the source is destroyed; Notification then forgets the pointer.
  if (AValue) AValue->FreeNotification(this);
  Repaint();
}

TModelMetaDef* TKorvaneModel::MetaData() const {
  // ModelDef() is a dynamic_cast of Def, so the result is nullptr both without a definition and
  // with one that is not a model definition.
  auto* def = ModelDef();
  return def ? def->MetaData() : nullptr;
}

// ---------------------------------------------------------------------------
// Armatures

std::vector<TComponent*> TKorvaneModel::OwnedArmatures() {
  std::vector<TComponent*> result;
  // Without this hook no component counts as an armature, so the joint getters fall back to false
  // and 0 and the setters touch nothing.
  if (!ArmatureHooks.IsArmature) return result;
  for (int i = 0; i < ComponentCount(); ++i)
    if (ArmatureHooks.IsArmature(Components(i))) result.push_back(Components(i));
  return result;
}

TComponent* TKorvaneModel::GetFirstArmature() {
  std::vector<TComponent*> armatures = OwnedArmatures();
  return armatures.empty() ? nullptr : armatures.front();
}

// Reports the first armature only, while SetShowJoints writes to all of them; an armature added
// after the last set may therefore differ from the answer. The joint color works the same way.
bool TKorvaneModel::GetShowJoints() {
  TComponent* first = GetFirstArmature();
  // The conditional operator binds more weakly than &&, so the whole "first and hook" test picks
  // the branch and the hook is never called without an armature.
  return first && ArmatureHooks.GetShowJoints ? ArmatureHooks.GetShowJoints(first) : false;
}

void TKorvaneModel::SetShowJoints(bool AValue) {
  if (!ArmatureHooks.SetShowJoints) return;
  for (TComponent* a : OwnedArmatures()) ArmatureHooks.SetShowJoints(a, AValue);
}

TAlphaColor TKorvaneModel::GetJointsColor() {
  TComponent* first = GetFirstArmature();
  return first && ArmatureHooks.GetJointsColor ? ArmatureHooks.GetJointsColor(first) : 0;
}

void TKorvaneModel::SetJointsColor(TAlphaColor AValue) {
  if (!ArmatureHooks.SetJointsColor) return;
  for (TComponent* a : OwnedArmatures()) ArmatureHooks.SetJointsColor(a, AValue);
}

void TKorvaneModel::LoadArmaturesFromDefinition(TModelDef* ADef) {
  // ADef must not be null here; LoadFromDefinition has filtered that out. A definition without an
  // armature list is fine.
  if (!ADef->Armatures() || !ArmatureHooks.Build) return;
  const int count = ADef->Armatures()->Count();
  // The built component is not remembered: OwnedArmatures finds an armature again only if it is
  // among this model's components.
  for (int i = 0; i < count; ++i) ArmatureHooks.Build(this, ADef->Armatures()->Items(i));
}

// ---------------------------------------------------------------------------
// Clear

void TKorvaneModel::Clear() {
  // Everything that points into the definition is freed or detached before
  // the definition itself goes.
  Def = nullptr;
  ForEachDescendantControl(this, [](TKorvaneControl* C) { C->Def = nullptr; });
  if (FAnimationManager) FAnimationManager->Clear();
  if (FInterpolators) FInterpolators->Clear();
  ClearMeshList();
  // The names are copied first because RemoveControl changes the dictionary that the loop reads.
  std::vector<std::string> names;
  for (const auto& entry : Controls()) names.push_back(entry.Key);
  for (const std::string& name : names) RemoveControl(name);
  DeleteChildren();
  // The animation manager has to survive this sweep, since FAnimationManager still points to it
  // and CreateDefaultObjects below reuses it.
  DestroyComponentsButIgnoreClass({TKorvaneAnimationManager::ClassInfo(), TKorvaneAnimation::ClassInfo()});
  // A standalone definition is spared, as destruction spares it.
  ReleaseDefinition();
  // Restores whatever is missing, so a cleared model can be loaded again at once.
  CreateDefaultObjects();
}

// ---------------------------------------------------------------------------
// Building from a definition

void TKorvaneModel::LoadFromDefinition(TCustomDef* ADef) {
  // The cast yields a TModelDef pointer, so the call below picks the other overload and does not
  // recurse. Other definitions, and null, go to the mesh.
  if (auto* model = dynamic_cast<TModelDef*>(ADef)) {
    LoadFromDefinition(model);
    return;
  }
  inherited::LoadFromDefinition(ADef);
}

void TKorvaneModel::LoadFromDefinition(TModelDef* ADef) {
  if (!ADef) return;
  // A model in a scene is drawn on the main thread; a loader thread must
  // not change its tree meanwhile.
  if (!IsMainThread() && Parent()) {
    // Synchronize waits until the main thread has run the call, so the model is complete on return
    // and ADef must live only that long. The main thread must not itself be waiting for this
    // thread, or both stop. A model without a parent is built on the calling thread.
    TThread::Synchronize(nullptr, this, [this, ADef] { DoLoadFromDefinition(ADef); });
    return;
  }
  DoLoadFromDefinition(ADef);
}

void TKorvaneModel::DoLoadFromDefinition(TModelDef* ADef) {
  // A second load replaces Def, but the earlier definition stays in FHeldDefs because objects
  // built from it are still in the tree.
  Def = ADef;
  HoldDefinition(ADef);
  // The id and name are taken over only when empty, so names set by the caller or by an earlier
  // load are kept.
  if (QualifiedName().empty()) SetQualifiedName(ADef->Id());
  if (Name().empty()) SetName(ADef->GetQualifiedComponentName());
  ADef->IncCopyCount();

  // Remembers each camera and light with its definition, because the control it belongs under may
  // not exist until the children and armatures are built.
  std::vector<TPlacedNode> placed;
  LoadCamerasAndLights(ADef, placed);
  LoadChildrenFromDefinition(ADef);
  LoadArmaturesFromDefinition(ADef);

  // Cameras and lights hang under the 3D control their owner definition
  // names, when there is one.
  for (const TPlacedNode& node : placed) {
    TTransformDef* owner = node.Def ? node.Def->Owner() : nullptr;
    if (!owner) continue;
    // If nothing has this id, or what has it is not a 3D control, the node stays directly under
    // the model where LoadCamerasAndLights put it.
    auto* target = dynamic_cast<TControl3D*>(FindGlobalComponent(owner->Id()));
    // The second test keeps a node from becoming its own parent.
    if (target && target != node.Node) node.Node->SetParent(target);
  }

  // Last, so that the joints and meshes the animations drive already exist.
  LoadAnimationsFromDefinition(ADef);
}

void TKorvaneModel::LoadCamerasAndLights(TModelDef* ADef, std::vector<TPlacedNode>& APlaced) {
  // The counts are taken first: only the definitions listed now are built.
  if (TObjectList<TCameraDef>* cameras = ADef->Cameras()) {
    const int count = cameras->Count();
    for (int i = 0; i < count; ++i) {
      TCameraDef* def = cameras->Items(i);
      TKorvaneCamera* camera = TKorvaneCamera::Create(this, def);
      // Not saved with the form, since a load builds it again from the definition. Lights are
      // treated alike.
      camera->SetStored(false);
      // A provisional parent; DoLoadFromDefinition may move the node under the control its owner
      // definition names.
      camera->SetParent(this);
      camera->LoadFromDefinition(def);
      APlaced.push_back({camera, def});
    }
  }
  if (TObjectList<TLightDef>* lights = ADef->Lights()) {
    const int count = lights->Count();
    for (int i = 0; i < count; ++i) {
      TLightDef* def = lights->Items(i);
      TKorvaneLight* light = TKorvaneLight::Create(this, def);
      light->SetStored(false);
      light->SetParent(this);
      light->LoadFromDefinition(def);
      APlaced.push_back({light, def});
    }
  }
}

void TKorvaneModel::LoadAnimationsFromDefinition(TModelDef* ADef) {
  if (!ADef->Animations() || !FAnimationManager) return;
  const int count = ADef->Animations()->Count();
  for (int i = 0; i < count; ++i) AddAnimationFromDef(ADef->Animations()->Items(i));
}

TKorvaneAnimation* TKorvaneModel::AddAnimationFromDef(TAnimationDef* ADef) {
  // A null definition is accepted so that the file and stream variants can pass on a loader result
  // unchecked and return nullptr in turn.
  if (!ADef || !FAnimationManager) return nullptr;
  // Owned by the manager but parented to the model, so the animation sits in the model's tree
  // while the manager controls its lifetime.
  TKorvaneAnimation* animation = TKorvaneAnimation::CreateEx(FAnimationManager);
  animation->SetParent(this);
  // An id registered already keeps its animation.
  FAnimationManager->AddAnimation(ADef->Id(), animation);
  // Happens whether or not the id was free, so with a duplicate id the caller still gets a loaded
  // animation, while the manager keeps the earlier one under that id.
  animation->LoadFromAnimationDef(ADef);
  return animation;
}

TKorvaneAnimation* TKorvaneModel::AddAnimationFromFile(const std::string& AFilename,
                                                       TAnimationCachingFlags ACaching) {
  TModelDef* model = ModelDef();
  TAnimationDef* def = TKorvaneLoader::LoadUndefinedAnimationDefFromFile(model, AFilename);
  TKorvaneAnimation* animation = AddAnimationFromDef(def);
  // Caching needs a model definition to store into, and is skipped for a definition that is cached
  // already or when no flag is set.
  if (def && model && !def->IsCached() && !ACaching.IsEmpty()) model->CacheAnimations({def->Id()}, ACaching, this);
  return animation;
}

TKorvaneAnimation* TKorvaneModel::AddAnimationFromStream(TStream* AStream, const std::string& AFileName,
                                                         TAnimationCachingFlags ACaching) {
  TModelDef* model = ModelDef();
  TAnimationDef* def = TKorvaneLoader::LoadUndefinedAnimationDefFromStream(model, AStream, AFileName);
  TKorvaneAnimation* animation = AddAnimationFromDef(def);
  if (def && model && !def->IsCached() && !ACaching.IsEmpty()) model->CacheAnimations({def->Id()}, ACaching, this);
  return animation;
}

// ---------------------------------------------------------------------------
// Load entry points

void TKorvaneModel::LoadFromFile(TObject* APackage, const std::string& AFilename, TAnimationCachingFlags ACaching) {
  // The loader receives this model as the target to fill; the static LoadNew variants pass an
  // owner instead and return the model the loader made.
  TKorvaneLoader::LoadUndefinedExistingModelFromFile(this, APackage, AFilename, ACaching);
}

void TKorvaneModel::LoadFromFile(const TKorvaneLoadOptions& AOptions) {
  TKorvaneLoader::LoadUndefinedExistingModelFromFile(this, AOptions);
}

void TKorvaneModel::LoadFromStream(TObject* APackage, TStream* AStream, const std::string& APath,
                                   TAnimationCachingFlags ACaching) {
  TKorvaneLoader::LoadUndefinedExistingModelFromStream(this, APackage, AStream, APath, ACaching);
}

void TKorvaneModel::LoadFromStream(TStream* AStream, const TKorvaneLoadOptions& AOptions) {
  TKorvaneLoader::LoadUndefinedExistingModelFromStream(this, AStream, AOptions);
}

TKorvaneModel* TKorvaneModel::LoadNewModelFromFile(TComponent* AOwner, TObject* APackage,
                                                   const std::string& AFilename, TAnimationCachingFlags ACaching) {
  return TKorvaneLoader::LoadUndefinedModelFromFile(AOwner, APackage, AFilename, ACaching);
}

TKorvaneModel* TKorvaneModel::LoadNewModelFromFile(TComponent* AOwner, const TKorvaneLoadOptions& AOptions) {
  return TKorvaneLoader::LoadUndefinedModelFromFile(AOwner, AOptions);
}

TKorvaneModel* TKorvaneModel::LoadNewModelFromStream(TComponent* AOwner, TObject* APackage, TStream* AStream,
                                                     const std::string& APath, TAnimationCachingFlags ACaching) {
  return TKorvaneLoader::LoadUndefinedModelFromStream(AOwner, APackage, AStream, APath, ACaching);
}

TKorvaneModel* TKorvaneModel::LoadNewModelFromStream(TComponent* AOwner, TStream* AStream,
                                                     const TKorvaneLoadOptions& AOptions) {
  return TKorvaneLoader::LoadUndefinedModelFromStream(AOwner, AStream, AOptions);
}

TKorvaneModel* TKorvaneModel::LoadNewModelFromDef(TComponent* AOwner, TModelDef* ADef,
                                                  TAnimationCachingFlags ACaching) {
  return TKorvaneLoader::LoadModelFromDef(AOwner, ADef, ACaching);
}

TKorvaneModel* TKorvaneModel::LoadNewModelFromDef(TComponent* AOwner, TModelDef* ADef,
                                                  const TKorvaneLoadOptions& AOptions) {
  return TKorvaneLoader::LoadModelFromDef(AOwner, ADef, AOptions);
}

// ---------------------------------------------------------------------------
// Interpolators and searches

void TKorvaneModel::AddInterpolator(const std::string& AName, TPropertyKeyAnimation* AInterpolator) {
  // Needs the registry to exist, so it must not be called between DetachInterpolators or
  // DestroyInterpolators and the next CreateInterpolators. A name whose animation was freed still
  // counts as taken, although FindInterpolator returns nullptr for it.
  if (FInterpolators->ContainsKey(AName))
    throw Exception(Format("interpolator %s already exists in %s", {AName, QualifiedName()}));
  FInterpolators->Add(AName, AInterpolator);
}

TPropertyKeyAnimation* TKorvaneModel::FindInterpolator(const std::string& AName) const {
  // Stays empty when the name is unknown, and also reads as nullptr when the entry's animation is
  // gone, so callers cannot tell the two apart.
  TKept<TPropertyKeyAnimation> result;
  if (FInterpolators) FInterpolators->TryGetValue(AName, result);
  return result;
}

TPropertyKeyAnimation* TKorvaneModel::FindInterpolatorByDef(const TCustomDef* ADef) const {
  if (!FInterpolators) return nullptr;
  // A linear walk, as the registry is keyed by name; entries whose animation was freed are passed
  // over.
  for (const auto& entry : *FInterpolators)
    if (TPropertyKeyAnimation* animation = entry.Value; animation && animation->Def() == ADef) return animation;
  return nullptr;
}

TComponent* TKorvaneModel::FindControlByDeepSearch(const std::string& AName) const {
  // Interpolators win: when a control has the same name, the interpolator is returned and the
  // control is not looked for.
  if (TPropertyKeyAnimation* found = FindInterpolator(AName)) return found;
  return inherited::FindControlByDeepSearch(AName);
}

TComponent* TKorvaneModel::FindControlByDefDeepSearch(TCustomDef* ADef) {
  if (TPropertyKeyAnimation* found = FindInterpolatorByDef(ADef)) return found;
  return inherited::FindControlByDefDeepSearch(ADef);
}

void TKorvaneModel::FindControlsByDeepSearch(const std::string& AName,
                                             TDictionary<TComponent*, bool>* AResult) const {
  // Tested before the result list, so an empty name returns quietly even without a list.
  if (AName.empty()) return;
  if (!AResult) throw Exception("result list not assigned");
  // Overwrites an existing entry where a plain Add would raise, so a list filled by an earlier
  // search can be passed again.
  if (TPropertyKeyAnimation* found = FindInterpolator(AName)) AResult->AddOrSetValue(found, false);
  inherited::FindControlsByDeepSearch(AName, AResult);
}

void TKorvaneModel::ResolvingSegment(const std::string& AId, TKorvaneTransform* AObj) {
  auto* segment = dynamic_cast<TKorvaneSegment*>(FindControlByDeepSearch(Format("%s_Seg", {AId})));
  if (!segment || !AObj) return;
  // Runs backwards because each move takes components out of the segment and shifts those behind
  // them.
  for (int i = segment->ComponentCount() - 1; i >= 0; --i) {
    // One move can take out more than one component. With five, if the move at index 4 removes
    // three, two remain: indexes 3 and 2 are skipped and work resumes at 1.
    if (i >= segment->ComponentCount()) continue;
    TComponent* c = segment->Components(i);
    if (auto* control = dynamic_cast<TKorvaneControl*>(c)) {
      segment->MoveControlTo(control, AObj);
    } else {
      // Ownership and parentage are separate: the component leaves its old owner before it joins
      // the new one, and only a visual object also gets a new parent.
      segment->RemoveComponent(c);
      AObj->InsertComponent(c);
      if (auto* fmx = dynamic_cast<TFmxObject*>(c)) fmx->SetParent(AObj);
    }
  }
  // Unregistered from the parent first, so no search by name can return the freed segment. Its
  // components have been moved by now and do not go down with it.
  if (auto* parent = dynamic_cast<TKorvaneControl*>(segment->Parent())) parent->RemoveControl(segment);
  segment->Free();
}

void TKorvaneModel::DebugOut(bool ACompHierarchy) {
  struct TItem {
    TObject* Object;
    std::string Indent;
  };
  auto line = [](TObject* AObject, const std::string& AIndent) {
    auto* component = dynamic_cast<TComponent*>(AObject);
    const std::string name = component ? component->Name() : std::string();
    const auto address = static_cast<Int64>(reinterpret_cast<uintptr_t>(AObject));
    if (auto* control = dynamic_cast<TControl3D*>(AObject); control && !false)
      return Format("%s[%d]%s (%s) [%s]",
                    {AIndent, address, name, AObject->ClassName(), Matrix3DToStr(control->AbsoluteMatrix(), ' ')});
    return Format("%s[%d]%s (%s)", {AIndent, address, name, AObject->ClassName()});
  };
  std::vector<TItem> stack{{this, ""}};
  while (!stack.empty()) {
    TItem item = stack.back();
    stack.pop_back();
    std::vector<TItem> next;
    if (ACompHierarchy) {
      // The static_cast holds because in this mode the stack contains only this model and entries
      // of Components().
      auto* component = static_cast<TComponent*>(item.Object);
      const auto address = static_cast<Int64>(reinterpret_cast<uintptr_t>(component));
      Log::d(Format("%s[%d]%s (%s)", {item.Indent, address, component->Name(), component->ClassName()}));
      for (int i = 0; i < component->ComponentCount(); ++i)
        next.push_back({component->Components(i), item.Indent + "    "});
    } else {
      Log::d(line(item.Object, item.Indent));
      if (auto* fmx = dynamic_cast<TFmxObject*>(item.Object))
        for (TFmxObject* child : fmx->Children()) next.push_back({child, item.Indent + "    "});
    }
    // Pushed in reverse so that the first child is popped first: for children A and B the log
    // shows A, A's whole subtree, then B.
    stack.insert(stack.end(), next.rbegin(), next.rend());
  }
}

// ---------------------------------------------------------------------------
// Notifications and duplication

void TKorvaneModel::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  if (AOperation != opRemove) return;
  // The source is already being destroyed by someone else, so it is only forgotten, not freed.
  if (AComponent == FWireframeMat) {
    FWireframeMat = nullptr;
    FOwnsWireframeMat = false;
  }
  if (AComponent == FAnimationManager) DetachAnimationManager();
  // Runs for the removal of any component other than the manager. If the manager now finds a
  // different package under the stored name than the one cached, both are dropped; a name that
  // finds nothing leaves them as they are.
  if (!FPackageName.empty() && FAssetsManager && AComponent != FAssetsManager) {
    TKorvaneAssetsPackage* named = FAssetsManager->GetPackage(FPackageName);
    if (named && FPackage && named != FPackage) {
      FPackage = nullptr;
      FPackageName.clear();
    }
  }
  if (AComponent == FAssetsManager) {
    // Emptied before the unlinking, so SetAssetsManager runs without a package or name that came
    // from the departing manager.
    FPackage = nullptr;
    FPackageName.clear();
    SetAssetsManager(nullptr);
  }
}

TComponent* TKorvaneModel::ConstructedCounterpart(TComponent* ASource, TComponent* AChild) {
  auto* source = dynamic_cast<TKorvaneModel*>(ASource);
  // Every model makes its own manager in Construct, so the source's manager is matched with the
  // one this copy already has. For anything else nullptr says there is no such counterpart.
  if (source && AChild && AChild == source->FAnimationManager) return FAnimationManager;
  return nullptr;
}

void TKorvaneModel::DoDuplicate(TComponent* ASource, TKorvaneDuplicator* ADuplicator) {
  inherited::DoDuplicate(ASource, ADuplicator);
  auto* source = dynamic_cast<TKorvaneModel*>(ASource);
  if (!source) return;
  // Plain references: nothing is loaded again.
  if (FAssetsManager) FAssetsManager->RemoveFreeNotification(this);
  // The notification is removed from the old manager above and requested from the new one below,
  // so the registration always matches the field.
  FAssetsManager = source->FAssetsManager;
  if (FAssetsManager) FAssetsManager->FreeNotification(this);
  FPackage = source->FPackage;
  // Taken from the live package and not from the source's stored name: if the source has a name
  // but no package, the copy's name is empty.
  FPackageName = FPackage ? FPackage->DisplayName() : std::string();
  FSource = source->FSource;
  FWireframe = source->FWireframe;
  // The copy's controls point into the source's definitions: the copy
  // holds them too, so they live until the last of the two lets go.
  for (TModelDef* def : source->FHeldDefs) HoldDefinition(def);
  // The animations were copied before the joints and meshes they drive
  // (the manager is the model's first component): now every copy exists.
  if (source->FAnimationManager && source->FAnimationManager->Animations() && ADuplicator)
    for (const auto& entry : *source->FAnimationManager->Animations()) {
      // ObjectMap leads from a source object to its copy; an animation that was not copied has no
      // entry and is skipped.
      TObject* copy = nullptr;
      if (ADuplicator->ObjectMap().TryGetValue(entry.Value, copy))
        if (auto* animation = dynamic_cast<TKorvaneAnimation*>(copy)) animation->DuplicateTracks(entry.Value, ADuplicator);
    }
  if (source->FBinaryData) {
    // The copy gets a stream object of its own, so reading one does not move the position of the
    // other.
    FBinaryData = std::make_unique<TBytesStream>(source->FBinaryData->Bytes());
  }
  if (source->FTextureCache) {
    FTextureCache = TKorvaneBitmapCache::Create(this);
    for (int i = 0; i < source->FTextureCache->Count(); ++i) {
      TKorvaneBitmapCacheEntry* from = source->FTextureCache->Items(i);
      TKorvaneBitmapCacheEntry* entry = FTextureCache->AddEntry();
      entry->SetFilename(from->Filename());
      entry->SetBitmap(from->Bitmap());
    }
  }
}

}  // namespace Korvane
