// Armatures, joints, skin controllers, skins, joint references and the
// vertex joints of skinned meshes.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "lib/defs/Korvane.DefTypes.h"
#include "lib/defs/Korvane.DefTypes.JsonAccess.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/Math.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

// Holds the skinning data of a model: a tree of joints owned by an armature, and controllers whose
// skins link joints to mesh vertices. Joints must be findable in the model before a skin is read,
// because the skin resolves them by id; its controller then registers with the armatures of the
// skeleton joints. A reference's position in a skin's linked list is also the index of its bind
// pose, so list and poses must stay in step. Weights are stored per joint as parallel index and
// weight arrays, which the normalizing, checking and spreading code regroups by vertex.
KORVANE_IMPLEMENT_CLASS(TArmatureDef, "Korvane.DefTypes")
KORVANE_IMPLEMENT_CLASS(TJointDef, "Korvane.DefTypes")
KORVANE_IMPLEMENT_CLASS(TJointRefDef, "Korvane.DefTypes")
KORVANE_IMPLEMENT_CLASS(TControllerDef, "Korvane.DefTypes")
KORVANE_IMPLEMENT_CLASS(TSkinDef, "Korvane.DefTypes")
KORVANE_IMPLEMENT_CLASS(TVertexJointsList, "Korvane.DefTypes")

namespace {

using DefJson::AsArray;
using DefJson::AsObject;
using DefJson::IsStringValue;
using DefJson::Member;

// Depth of the joint trees being read or written on this thread.
thread_local int GJointDepth = 0;

// Counts one level of recursion for as long as it lives, so a runaway joint tree ends in an
// exception instead of a stack overflow. Searching and counting joints use the same counter as
// reading and writing, so nested calls of different methods add up.
class TJointDepthGuard {
 public:
  TJointDepthGuard() {
    // Test before incrementing: when a constructor throws, the destructor does not run, so a level
    // counted here would never be given back.
    if (GJointDepth >= MaxDefinitionNesting)
      throw EDefinitionReadError::CreateFmt("joint nesting deeper than %d levels", {MaxDefinitionNesting});
    ++GJointDepth;
  }
  ~TJointDepthGuard() { --GJointDepth; }
  TJointDepthGuard(const TJointDepthGuard&) = delete;
  TJointDepthGuard& operator=(const TJointDepthGuard&) = delete;
};

// |A - B| <= ATolerance in double precision; a tolerance of 0 stands for
// 1e-12 times the larger magnitude, at least 1e-12.
bool SameWithin(double A, double B, double ATolerance) {
  // Comparing 1000 with 1000.5 gives a default tolerance of about 1e-9, comparing 0 with 0 gives
  // 1e-12. Next to 1 a Single moves in steps of about 6e-8 or more, so for a Single sum tested
  // against 1 a tolerance of 0 accepts only exactly 1.
  if (ATolerance == 0) ATolerance = std::max(std::max(std::fabs(A), std::fabs(B)) * 1e-12, 1e-12);
  return std::fabs(A - B) <= ATolerance;
}

}  // namespace

// ===========================================================================
// TArmatureDef

TArmatureDef::TArmatureDef(TCustomDef* AModel) : TTransformDef(nullptr) {
  SetOwnerDef(AModel);
  FId = "default";
}

// The armature owns its root; freeing it also frees the joints below, since each joint's
// dictionary owns its children.
TArmatureDef::~TArmatureDef() { SetRoot(nullptr); }

void TArmatureDef::SetModel(TModelDef* AModel) { SetOwnerDef(AModel); }

// Takes ownership of AValue and frees the former root. Setting the same joint again must do
// nothing, or the joint would be freed while still in use.
void TArmatureDef::SetRoot(TJointDef* AValue) {
  if (FRoot == AValue) return;
  TJointDef* old = FRoot;
  // Stored before the old root is freed, so FRoot does not point at a joint that is being
  // destroyed.
  FRoot = AValue;
  if (old) old->Free();
}

TModelDef* TArmatureDef::GetModel() { return dynamic_cast<TModelDef*>(FOwner); }

// The root is compared here because TJointDef::FindJointById searches only the joints below the
// one it is called on.
TJointDef* TArmatureDef::FindJointById(const std::string& AId) {
  if (!FRoot) return nullptr;
  if (FRoot->Id() == AId) return FRoot;
  return FRoot->FindJointById(AId);
}

// Null and repeated controllers are ignored, which lets both TControllerDef::FromJSON and
// LateResolveFromJSON register the same controller.
void TArmatureDef::AddController(TControllerDef* ACtrl) {
  if (ACtrl && FControllers.IndexOf(ACtrl) < 0) FControllers.Add(ACtrl);
}

// Returns the first match in list order; a null ATransform matches a controller that has no
// target.
TControllerDef* TArmatureDef::FindControllerByTransform(TTransformDef* ATransform) {
  for (TControllerDef* c : FControllers)
    if (c->Target() == ATransform) return c;
  return nullptr;
}

// The joint tree is written in full, but controllers only by id. That is why reading them back is
// left to LateResolveFromJSON, when the model can look the ids up.
std::unique_ptr<TJSONObject> TArmatureDef::ToJSON() {
  std::unique_ptr<TJSONObject> o = TTransformDef::ToJSON();
  if (FRoot)
    o->AddPair("Root", FRoot->ToJSON());
  else
    o->AddPair("Root", new TJSONNull());
  auto controllers = std::make_unique<TJSONArray>();
  for (TControllerDef* c : FControllers) controllers->Add(c->Id());
  o->AddPair("Controllers", std::move(controllers));
  return o;
}

void TArmatureDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TTransformDef::FromJSON(AModel, AValue);
  if (auto* root = dynamic_cast<const TJSONObject*>(Member(AValue, "Root"))) {
    TJointDef* joint = TJointDef::Create(this);
    // Made the root before its content is read, so the armature already owns the joint if
    // ReadJoint throws, and a previous root is released.
    SetRoot(joint);
    joint->ReadJoint(AModel, root);
  }
}

// Second pass of loading, for references to controllers that could not be resolved while the
// armature itself was read. Without a model or a controller array there is nothing to resolve,
// which still counts as success.
bool TArmatureDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TTransformDef::LateResolveFromJSON(AModel, AValue);
  auto* controllers = dynamic_cast<const TJSONArray*>(Member(AValue, "Controllers"));
  if (!controllers || !AModel) return true;
  for (const TJSONValue* v : *controllers)
    if (IsStringValue(v)) AddController(AModel->FindControllerById(v->Value(), true));
  return true;
}

// ===========================================================================
// TJointDef

TJointDef::TJointDef(TCustomDef* AArmature) : TTransformDef(AArmature) {
  // The counter is raised first, so a joint's number equals the count including itself. The
  // destructor does not give the number back: a duplicate that ReadJoint discards leaves a gap in
  // the numbering.
  if (auto* armature = dynamic_cast<TArmatureDef*>(AArmature)) FArmatureIndex = ++armature->FJointsCount;
}

// The parent is only borrowed and is merely forgotten; resetting the dictionary frees the
// children, and through them the whole subtree.
TJointDef::~TJointDef() {
  FParent = nullptr;
  FJoints.reset();
}

// Joints at every depth that ReadJoint creates have the armature as owner, not their parent joint,
// so no walk up the tree is needed.
TArmatureDef* TJointDef::Armature() { return dynamic_cast<TArmatureDef*>(FOwner); }

TModelDef* TJointDef::GetModel() {
  TArmatureDef* armature = Armature();
  return armature ? armature->GetModel() : nullptr;
}

// Ownership passes to this joint only when the result is true; on false the caller still has to
// free AJoint. Ids are compared among direct children only, and the parent pointer is not set
// here, so the caller must call SetParent.
bool TJointDef::AddJoint(TJointDef* AJoint) {
  if (!AJoint) return false;
  if (!FJoints) FJoints = std::make_unique<TJointDictionary>(TDictionaryOwnerships{doOwnsValues});
  if (FJoints->ContainsKey(AJoint->Id())) return false;
  FJoints->Add(AJoint->Id(), AJoint);
  return true;
}

// Depth-first search through the descendants, not including this joint. If two branches hold the
// same id, the first one met in dictionary order wins.
TJointDef* TJointDef::FindJointById(const std::string& AId) {
  if (!FJoints) return nullptr;
  TJointDepthGuard depth;
  for (const auto& pair : *FJoints) {
    if (pair.Value->Id() == AId) return pair.Value;
    if (TJointDef* found = pair.Value->FindJointById(AId)) return found;
  }
  return nullptr;
}

// Counts descendants without the joint itself: a joint with two children, one of which has a child
// of its own, gives (1 + 1) + (1 + 0) = 3.
Integer TJointDef::JointsCount() {
  if (!FJoints) return 0;
  TJointDepthGuard depth;
  Integer count = 0;
  for (const auto& pair : *FJoints) count += 1 + pair.Value->JointsCount();
  return count;
}

// For joint C under B under A the result is C * B * A, and the order of the factors matters. The
// chain holds joints only, so the armature's own transform is not included.
TMatrix3D TJointDef::EvaluateGlobalTransformation() {
  // Local first, then each parent's; the chain is at most as deep as a tree
  // may be, which also ends a chain that loops.
  TMatrix3D result = FTransform;
  int depth = 0;
  for (TJointDef* p = FParent; p; p = p->FParent) {
    if (++depth > MaxDefinitionNesting)
      throw EDefinitionReadError::CreateFmt("joint nesting deeper than %d levels", {MaxDefinitionNesting});
    result = result * p->FTransform;
  }
  return result;
}

// Shallow estimate: the dictionary and 8 bytes per direct child are counted, not the sizes of the
// children themselves.
Int64 TJointDef::GetSize() {
  Int64 size = TCustomDef::GetSize();
  if (FJoints) size += static_cast<Int64>(sizeof(TJointDictionary)) + 8 * static_cast<Int64>(FJoints->Count());
  return size;
}

// Children are nested whole inside "Joints", and that nesting is what ReadJoint rebuilds the
// parent links from. The key is left out when the joint has no dictionary, which ReadJoint takes
// as no children.
std::unique_ptr<TJSONObject> TJointDef::ToJSON() {
  TJointDepthGuard depth;
  std::unique_ptr<TJSONObject> o = TTransformDef::ToJSON();
  if (FParent)
    o->AddPair("Parent", FParent->Id());
  else
    o->AddPair("Parent", new TJSONNull());
  if (FJoints) {
    auto joints = std::make_unique<TJSONArray>();
    for (const auto& pair : *FJoints) joints->Add(pair.Value->ToJSON());
    o->AddPair("Joints", std::move(joints));
  }
  return o;
}

// Reads this joint and then, recursively, its children. The guard lives for the whole call, so the
// depth it sees is the nesting of the data.
void TJointDef::ReadJoint(TModelDef* AModel, const TJSONObject* AValue) {
  TJointDepthGuard depth;
  TTransformDef::FromJSON(AModel, AValue);
  const TJSONValue* joints = Member(AValue, "Joints");
  if (!joints) return;
  for (const TJSONValue* element : *AsArray(joints)) {
    const TJSONObject* o = AsObject(element);
    TJointDef* child = TJointDef::Create(Armature());
    child->SetParent(this);
    // The child is not in the dictionary yet, so nothing else would free it, with the subtree it
    // has read so far, if reading fails.
    try {
      child->ReadJoint(AModel, o);
    } catch (...) {
      child->Free();
      throw;
    }
    // Adding has to wait until the child is read, because the dictionary is keyed by its id. Of
    // siblings with equal ids the first stays, and a later one is dropped together with its
    // subtree.
    if (!AddJoint(child)) {
      Log::d("joint \"%s\" of \"%s\" is present already - skipped", {child->Id(), FId});
      child->Free();
    }
  }
}

// ===========================================================================
// TJointRefDef

TJointRefDef::TJointRefDef(TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone)
    : FIsStandalone(AIsStandalone), FJoint(AJoint), FController(AController) {
  // The reference takes over the joint's id; GetJointIndex and ApplyBindPose match on this id
  // rather than on the joint pointer.
  if (AJoint) FId = AJoint->Id();
}

// Taken from the controller on each call, so changing the controller's target changes it for all
// references of that controller at once.
TTransformDef* TJointRefDef::Target() const { return FController ? FController->Target() : nullptr; }

// Compares joints, not references: the skeleton list of a loaded skin holds references of its own,
// so a linked reference to the same joint would not be found by pointer.
bool TJointRefDef::IsSkeletonRoot(TSkinDef* ASkin) const {
  if (!ASkin) throw Exception("armature parameter expected - parameter is empty");
  for (TJointRefDef* r : ASkin->Skeletons())
    if (r->Joint() == FJoint) return true;
  return false;
}

TMatrix3D TJointRefDef::EvaluateGlobalTransformation() {
  return FJoint ? FJoint->EvaluateGlobalTransformation() : TMatrix3D::Identity();
}

// Leaves ALength entries of zero in both arrays and drops the limits; a negative length counts as
// 0.
void TJointRefDef::ClearWeightsAndIndices(Integer ALength) {
  const auto n = static_cast<size_t>(std::max(ALength, 0));
  FWeights.assign(n, 0);
  FIndices.assign(n, 0);
  FLowerLimit.clear();
  FUpperLimit.clear();
}

// Keeps existing entries and pads with index 0 and weight 0. Padding adds nothing to the sum of
// vertex 0, but still counts as an entry of that vertex when NormalizeJointVertexWeights checks
// its limit.
void TJointRefDef::AdjustLengthOfWeightsAndIndices(Integer ALength) {
  const auto n = static_cast<size_t>(std::max(ALength, 0));
  FWeights.resize(n, 0);
  FIndices.resize(n, 0);
}

// Takes the pose stored at this reference's position in the skin's linked list. A null skin resets
// the matrix to identity and marks it unavailable; an id that is not linked is logged and leaves
// the matrix as it was.
void TJointRefDef::ApplyBindPose(TSkinDef* ASkin) {
  if (!ASkin) {
    FInvBindMatrix = TMatrix3D::Identity();
    FInvBindMatAvail = false;
    return;
  }
  const Integer i = ASkin->GetJointIndex(FId);
  if (i < 0) {
    Log::d("failed to apply bind pose - joint %s in linked list not found", {FId});
    return;
  }
  // The pose array can be shorter than the linked list, for example when a skin was read with an
  // empty pose list.
  if (static_cast<size_t>(i) >= ASkin->BindPoses().size())
    throw EArgumentOutOfRangeException::CreateFmt("no bind pose for linked joint %d (%s)", {i, FId});
  SetInvBindMatrix(ASkin->BindPoses()[static_cast<size_t>(i)]);
}

Int64 TJointRefDef::GetSize() {
  return TCustomDef::GetSize() +
         4 * static_cast<Int64>(FWeights.size() + FIndices.size() + FLowerLimit.size() + FUpperLimit.size());
}

std::unique_ptr<TJSONObject> TJointRefDef::ToJSON() {
  // The checks come before any output is built, since FromJSON applies the same finite-number
  // checks when the text is read back.
  CheckFiniteWrite(FWeights, "Weights");
  CheckFiniteWrite(FLowerLimit, "LowerLimit");
  CheckFiniteWrite(FUpperLimit, "UpperLimit");
  CheckFiniteWrite(FInvBindMatrix, "InvBindMatrix");
  std::unique_ptr<TJSONObject> o = TCustomDef::ToJSON();
  o->AddPair("Joint", FJoint ? FJoint->Id() : std::string());
  o->AddPair("Controller", FController ? FController->Id() : std::string());
  o->AddPair("Weights", FloatArrayToStr(FWeights, ' '));
  o->AddPair("Indices", IntArrayToStr(FIndices, ' '));
  o->AddPair("LowerLimit", FloatArrayToStr(FLowerLimit, ' '));
  o->AddPair("UpperLimit", FloatArrayToStr(FUpperLimit, ' '));
  o->AddPair("InvBindMatrix", Matrix3DToStr(FInvBindMatrix, ' '));
  o->AddPair("InvBindMatAvail", FInvBindMatAvail);
  return o;
}

// Arrays and matrix keep their current value when the key is absent, while the availability flag
// falls back to false. Checks run after the assignments, so a failed read leaves the new values in
// the object.
void TJointRefDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  if (HasJSONValue(AValue, "Weights")) FWeights = StrToFloatArray(GetJSONValueText(AValue, "Weights", ""));
  if (HasJSONValue(AValue, "Indices")) FIndices = StrToIntArray(GetJSONValueText(AValue, "Indices", ""));
  if (HasJSONValue(AValue, "LowerLimit")) FLowerLimit = StrToFloatArray(GetJSONValueText(AValue, "LowerLimit", ""));
  if (HasJSONValue(AValue, "UpperLimit")) FUpperLimit = StrToFloatArray(GetJSONValueText(AValue, "UpperLimit", ""));
  FInvBindMatrix = GetJSONMatrix3D(AValue, "InvBindMatrix", FInvBindMatrix);
  FInvBindMatAvail = GetJSONBoolean(AValue, "InvBindMatAvail", false);
  // Weight k belongs to vertex index k, so the arrays are only meaningful at equal length.
  if (FWeights.size() != FIndices.size())
    throw EDefinitionReadError::CreateFmt("joint reference \"%s\" holds %d weights for %d indices",
                                          {FId, static_cast<Int64>(FWeights.size()),
                                           static_cast<Int64>(FIndices.size())});
  // Only the lower bound can be checked here; the upper bound depends on the mesh and is checked
  // at the end of TSkinDef::ReadSkin.
  for (Integer v : FIndices)
    if (v < 0) throw EDefinitionReadError::CreateFmt("negative vertex index %d in joint reference \"%s\"", {v, FId});
  CheckFiniteRead(FWeights, "Weights");
  CheckFiniteRead(FLowerLimit, "LowerLimit");
  CheckFiniteRead(FUpperLimit, "UpperLimit");
  CheckFiniteRead(FInvBindMatrix, "InvBindMatrix");
}

// ===========================================================================
// TControllerDef

TControllerDef::~TControllerDef() {
  // The target is borrowed and only forgotten, whereas the skin is owned and freed.
  FTarget = nullptr;
  SetSkin(nullptr);
}

// Takes ownership of the skin, with the same rules as TArmatureDef::SetRoot: an equal value is
// ignored, and the new skin is stored before the old one is freed.
void TControllerDef::SetSkin(TSkinDef* AValue) {
  if (FSkin == AValue) return;
  TSkinDef* old = FSkin;
  FSkin = AValue;
  if (old) old->Free();
}

TJointRefDef* TControllerDef::GetJointRef(const std::string& AId) { return FSkin ? FSkin->GetJointRef(AId) : nullptr; }

TJointRefDef* TControllerDef::GetJointRef(TJointDef* AJoint) {
  return FSkin ? FSkin->GetJointRef(AJoint) : nullptr;
}

Int64 TControllerDef::GetSize() { return TCustomDef::GetSize() + (FSkin ? FSkin->GetSize() : 0); }

std::unique_ptr<TJSONObject> TControllerDef::ToJSON() {
  std::unique_ptr<TJSONObject> o = TCustomDef::ToJSON();
  o->AddPair("Target", FTarget ? FTarget->Id() : std::string());
  if (FSkin)
    o->AddPair("Skin", FSkin->ToJSON());
  else
    o->AddPair("Skin", new TJSONNull());
  return o;
}

void TControllerDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  if (auto* skin = dynamic_cast<const TJSONObject*>(Member(AValue, "Skin"))) {
    TSkinDef* s = TSkinDef::Create(this);
    // Attached before it is read, so the controller owns the skin if reading throws.
    SetSkin(s);
    s->FromJSON(AModel, skin);
  }
  if (!FSkin) return;
  // Makes the controller known to the armature of each skeleton joint. Several skeleton joints in
  // one armature still give a single entry, because AddController skips repeats.
  for (TJointRefDef* r : FSkin->Skeletons())
    if (r->Joint())
      if (TArmatureDef* armature = r->Joint()->Armature()) armature->AddController(this);
}

// ===========================================================================
// TSkinDef

TSkinDef::TSkinDef(TCustomDef* AController) : TTransformDef(AController) {}

TSkinDef::~TSkinDef() {
  // Standalone references, such as those ReadSkin creates for skeletons, are freed by hand; others
  // in this list are left alone. The loop must run before Clear, while the pointers can still be
  // reached.
  for (TJointRefDef* r : FSkeletons)
    if (r->IsStandalone()) r->Free();
  FSkeletons.Clear();
  FLinkedJoints.Clear();
  FOwner = nullptr;
}

TControllerDef* TSkinDef::Controller() const { return dynamic_cast<TControllerDef*>(FOwner); }

TTransformDef* TSkinDef::Target() const {
  TControllerDef* c = Controller();
  return c ? c->Target() : nullptr;
}

void TSkinDef::SetTarget(TTransformDef* AValue) {
  if (TControllerDef* c = Controller()) c->SetTarget(AValue);
}

// Appends without looking for duplicates and stores the list position in the reference.
TJointRefDef* TSkinDef::LinkJoint(TJointRefDef* AJointRef) {
  if (!AJointRef) return nullptr;
  AJointRef->SetLinkIndex(FLinkedJoints.Add(AJointRef));
  return AJointRef;
}

// Links a joint at most once: an existing reference is returned as it is, even if its class
// differs from ARefClass. A null ARefClass creates a plain TJointRefDef.
TJointRefDef* TSkinDef::LinkJoint(TJointDef* AJoint, TJointRefDefClass ARefClass) {
  if (TJointRefDef* existing = GetJointRef(AJoint)) return existing;
  TJointRefDef* r = ARefClass ? ARefClass(AJoint, Controller(), false) : TJointRefDef::Create(AJoint, Controller(), false);
  return LinkJoint(r);
}

// Matches the id of the joint behind the reference and skips references without a joint, whereas
// GetJointIndex by id matches the reference's own id.
TJointRefDef* TSkinDef::GetJointRef(const std::string& AId) {
  for (TJointRefDef* r : FLinkedJoints)
    if (r->Joint() && r->Joint()->Id() == AId) return r;
  return nullptr;
}

TJointRefDef* TSkinDef::GetJointRef(TJointDef* AJoint) {
  for (TJointRefDef* r : FLinkedJoints)
    if (r->Joint() == AJoint) return r;
  return nullptr;
}

// Returns the first match, or -1. The result is also the index into FBindPoses.
Integer TSkinDef::GetJointIndex(const std::string& AId) {
  for (Integer i = 0; i < FLinkedJoints.Count(); ++i)
    if (FLinkedJoints[i]->Id() == AId) return i;
  return -1;
}

Integer TSkinDef::GetJointIndex(TJointDef* AJoint) {
  for (Integer i = 0; i < FLinkedJoints.Count(); ++i)
    if (FLinkedJoints[i]->Joint() == AJoint) return i;
  return -1;
}

// Makes AIndex a valid position and never shrinks the array: with 3 poses, index 5 grows it to 6,
// while index 1 or a negative index changes nothing.
void TSkinDef::AdjustBindPosesArrayLength(Integer AIndex) {
  if (AIndex >= 0 && FBindPoses.size() < static_cast<size_t>(AIndex) + 1)
    FBindPoses.resize(static_cast<size_t>(AIndex) + 1, TMatrix3D{});
}

// Sets the exact length, so unlike AdjustBindPosesArrayLength it can cut poses off.
void TSkinDef::SetBindPosesArrayLength(Integer ACount) {
  FBindPoses.resize(static_cast<size_t>(std::max(ACount, 0)), TMatrix3D{});
}

// The tolerance is far below the spacing of floating-point numbers near 1, so the diagonal has to
// be exactly 1; only the zero entries may be off by a trace.
bool TSkinDef::BindShapeMatrixIsIdentity() const {
  const TMatrix3D id = TMatrix3D::Identity();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (std::fabs(FBindShapeMatrix.M[r][c] - id.M[r][c]) > 1e-40) return false;
  return true;
}

void TSkinDef::GetSkeletonJointTransformations(std::vector<TMatrix3D>& AJointTransfArr, const TMatrix3D& ATransform) {
  const auto n = static_cast<size_t>(FLinkedJoints.Count());
  // Checked before the output array is touched, since the loop reads one pose for each linked
  // joint.
  if (FBindPoses.size() < n)
    throw EArgumentOutOfRangeException::CreateFmt("%d bind poses for %d linked joints",
                                                  {static_cast<Int64>(FBindPoses.size()), static_cast<Int64>(n)});
  // The array only grows, so a caller can reuse it between calls; entries past the number of
  // linked joints keep their old content.
  if (AJointTransfArr.size() < n) AJointTransfArr.resize(n);
  for (size_t i = 0; i < n; ++i) {
    TJointDef* joint = FLinkedJoints[static_cast<int>(i)]->Joint();
    // A reference without a joint counts as identity instead of being skipped, so entry i of the
    // result always belongs to linked joint i.
    const TMatrix3D local = joint ? joint->Transform() : TMatrix3D::Identity();
    AJointTransfArr[i] = ATransform * (local * FBindPoses[i].Inverse());
  }
}

void TSkinDef::CalculateInverseBindTransformMatrix(const TMatrix3D& ABindShapeMatrix) {
  throw Exception("TODO: not working yet!");
}

void TSkinDef::ApplyBindPoses() {
  for (TJointRefDef* r : FLinkedJoints) r->ApplyBindPose(this);
}

std::string TSkinDef::LinkedJointsToString() {
  std::string s;
  for (TJointRefDef* r : FLinkedJoints) {
    if (!s.empty()) s += ", ";
    s += r->Id();
  }
  return s;
}

Int64 TSkinDef::GetSize() {
  return TCustomDef::GetSize() + static_cast<Int64>(sizeof(FLinkedJoints)) + 8 * FLinkedJoints.Count() +
         64 * static_cast<Int64>(FBindPoses.size());
}

// Linked references are written whole, skeletons only as ids from which ReadSkin builds new
// references. Poses are written in array order, which has to match the order of the linked joints.
std::unique_ptr<TJSONObject> TSkinDef::ToJSON() {
  CheckFiniteWrite(FBindShapeMatrix, "BindShapeMatrix");
  for (const TMatrix3D& m : FBindPoses) CheckFiniteWrite(m, "BindPoses");
  std::unique_ptr<TJSONObject> o = TTransformDef::ToJSON();
  TControllerDef* controller = Controller();
  o->AddPair("Controller", controller ? controller->Id() : std::string());
  auto linked = std::make_unique<TJSONArray>();
  for (TJointRefDef* r : FLinkedJoints) linked->Add(r->ToJSON());
  o->AddPair("LinkedJoints", std::move(linked));
  auto skeletons = std::make_unique<TJSONArray>();
  for (TJointRefDef* r : FSkeletons) skeletons->Add(r->Id());
  o->AddPair("Skeletons", std::move(skeletons));
  o->AddPair("BindShapeMatrix", Matrix3DToStr(FBindShapeMatrix, ' '));
  auto poses = std::make_unique<TJSONArray>();
  for (const TMatrix3D& m : FBindPoses) poses->Add(Matrix3DToStr(m, ' '));
  o->AddPair("BindPoses", std::move(poses));
  return o;
}

// Errors from ReadSkin are raised again with the skin's id in front, as a plain Exception whatever
// their class was. The base part is read outside the try block, so its errors pass through
// unchanged.
void TSkinDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TTransformDef::FromJSON(AModel, AValue);
  try {
    ReadSkin(AModel, AValue);
  } catch (const Exception& E) {
    throw Exception::CreateFmt("failed to load skin definition %s - %s", {FId, E.Message()});
  }
}

// The order of steps matters: the number of poses and the vertex indices are checked against the
// linked joints read first. Joints and skeletons are appended to the lists, so the skin is
// expected to be empty beforehand.
void TSkinDef::ReadSkin(TModelDef* AModel, const TJSONObject* AValue) {
  if (const TJSONValue* linked = Member(AValue, "LinkedJoints")) {
    for (const TJSONValue* element : *AsArray(linked)) {
      auto* o = dynamic_cast<const TJSONObject*>(element);
      if (!o) throw Exception("invalid json value");
      if (!AModel) throw Exception("model not assigned in controller-mesh");
      const TJSONValue* jointId = o->GetValue("Joint");
      if (!IsStringValue(jointId)) throw Exception("invalid json value for \"Joint\"");
      TJointDef* joint = AModel->FindJointById(jointId->Value());
      if (!joint) throw Exception::CreateFmt("joint %s not found in model", {jointId->Value()});
      // Uses the overload that does not merge duplicates, so each array element gets its own list
      // position and the poses that follow line up with it.
      TJointRefDef* r = LinkJoint(TJointRefDef::Create(joint, Controller(), false));
      r->FromJSON(AModel, o);
    }
  }
  // Creates a standalone reference, which the destructor then frees; an id the model does not know
  // stops the load.
  auto addSkeleton = [&](const std::string& AId) {
    TJointDef* joint = AModel ? AModel->FindJointById(AId) : nullptr;
    if (!joint) throw Exception::CreateFmt("skeleton joint %s not found in model", {AId});
    FSkeletons.Add(TJointRefDef::Create(joint, Controller(), true));
  };
  // A single "Skeleton" id and a "Skeletons" array are both accepted, and if both are present
  // their entries are added together. ToJSON writes only the array.
  if (const TJSONValue* s = Member(AValue, "Skeleton"); IsStringValue(s)) addSkeleton(s->Value());
  if (auto* skeletons = dynamic_cast<const TJSONArray*>(Member(AValue, "Skeletons")))
    for (const TJSONValue* v : *skeletons)
      if (IsStringValue(v)) addSkeleton(v->Value());
  FBindShapeMatrix = GetJSONMatrix3D(AValue, "BindShapeMatrix", FBindShapeMatrix);
  CheckFiniteRead(FBindShapeMatrix, "BindShapeMatrix");
  if (const TJSONValue* poses = Member(AValue, "BindPoses")) {
    const TJSONArray* a = AsArray(poses);
    // One bind pose per linked joint: the poses are looked up by a joint's
    // position in the linked list.
    if (a->Count() != 0 && a->Count() != FLinkedJoints.Count())
      throw EDefinitionReadError::CreateFmt("%d bind poses for %d linked joints", {a->Count(), FLinkedJoints.Count()});
    // An empty array is accepted and leaves the skin without poses.
    FBindPoses.assign(static_cast<size_t>(a->Count()), TMatrix3D{});
    for (int i = 0; i < a->Count(); ++i) {
      FBindPoses[static_cast<size_t>(i)] = StrToMatrix3D(a->Items(i)->Value());
      CheckFiniteRead(FBindPoses[static_cast<size_t>(i)], "BindPoses");
    }
  }
  // Direct vertex indices must lie within the target mesh.
  auto* mesh = dynamic_cast<TCustomMeshDef*>(Target());
  // With a filled index map the indices are keys of that map, not buffer positions, so the range
  // test applies only without one. A mesh without a vertex source counts as 0 vertices, which
  // rejects every index. If no target is set yet, the test is skipped.
  if (mesh && (!mesh->VertexIndexMap() || mesh->VertexIndexMap()->Count() == 0)) {
    const Integer vertices = mesh->VertexSource() ? mesh->VertexSource()->Length() : 0;
    for (TJointRefDef* r : FLinkedJoints)
      for (Integer v : r->Indices())
        if (v >= vertices)
          throw EDefinitionReadError::CreateFmt("vertex index %d of joint reference \"%s\" outside the %d vertices",
                                                {v, r->Id(), vertices});
  }
}

// ===========================================================================
// Vertex joints

bool TVertexJoints::JointExists(const TJointDef* AJoint) const {
  return std::find(JointsArray.begin(), JointsArray.end(), AJoint) != JointsArray.end();
}

// A joint that is already present keeps its first weight; the new one is neither added to it nor
// put in its place. This test comes before the limit test, so repeating a joint on a full vertex
// is not an error.
void TVertexJoints::Add(TJointDef* AJoint, Single AWeight) {
  if (std::find(JointsArray.begin(), JointsArray.begin() + JointsCount, AJoint) != JointsArray.begin() + JointsCount)
    return;
  if (JointsCount >= MaxJoints)
    throw Exception(
        "TVertexJoints.Add(): failed to add joint for vertex - range exceeded - too many joints on a single vertex");
  JointsArray[JointsCount] = AJoint;
  WeightsArray[JointsCount] = AWeight;
  ++JointsCount;
}

// All entries exist from the start, so GetItemPtr works for each vertex straight after
// construction. A negative capacity gives an empty list.
TVertexJointsList::TVertexJointsList(TControllerDef* AController, Integer ACapacity)
    : FController(AController), FItems(static_cast<size_t>(std::max(ACapacity, 0))) {}

void TVertexJointsList::CheckIndex(Integer AIndex) const {
  if (AIndex < 0 || AIndex >= Count())
    throw EArgumentOutOfRangeException::CreateFmt("vertex joints index %d outside 0..%d", {AIndex, Count() - 1});
}

// Points into the list itself, so changes made through it take effect directly, and it must not be
// used after the list is gone. GetItem returns a copy instead.
PVertexJoints TVertexJointsList::GetItemPtr(Integer AIndex) {
  CheckIndex(AIndex);
  return &FItems[static_cast<size_t>(AIndex)];
}

TVertexJoints TVertexJointsList::GetItem(Integer AIndex) const {
  CheckIndex(AIndex);
  return FItems[static_cast<size_t>(AIndex)];
}

void TVertexJointsList::SetItem(Integer AIndex, const TVertexJoints& AValue) {
  CheckIndex(AIndex);
  FItems[static_cast<size_t>(AIndex)] = AValue;
}

// Creates one entry per vertex and fills in only the position; joints and weights come from a
// later ApplyVertexJointsRelation. A missing target throws, but a target of another kind or a mesh
// without vertices or indices gives null, so callers must test the result. The skin keeps no
// pointer to the list.
TVertexJointsList* TSkinDef::GenerateVertexJoints(const TMatrix3D& ABindShapeMatrix, TMeshDef* AMeshDef) {
  TMeshDef* mesh = AMeshDef;
  if (!mesh) {
    TTransformDef* target = Target();
    if (!target) throw Exception::CreateFmt("missing target definition in skin `%s`", {FId});
    mesh = dynamic_cast<TMeshDef*>(target);
    if (!mesh) return nullptr;
  }
  TVertexBuffer* vertices = mesh->VertexSource();
  if (!vertices || !mesh->IndexSource()) return nullptr;
  auto* list = TVertexJointsList::Create(Controller(), vertices->Length());
  for (Integer i = 0; i < vertices->Length(); ++i) list->GetItemPtr(i)->Position = vertices->Vertices(i);
  return list;
}

// Turns the weights stored per joint into joints per vertex. AVertices should be freshly
// generated, since Add ignores a joint the vertex already has, and a vertex with more than
// MaxJoints joints makes it throw.
void TSkinDef::ApplyVertexJointsRelation(TVertexJointsList* AVertices) {
  if (!Controller() || !AVertices) return;
  const Integer count = AVertices->Count();
  for (TJointRefDef* r : FLinkedJoints) {
    TTransformDef* target = r->Target();
    if (!target) {
      Log::d("TSkinDef.ApplyVertexJointsRelation - target not set for reference-joint %s",
             {r->Joint() ? r->Joint()->Id() : r->Id()});
      return;
    }
    auto* mesh = dynamic_cast<TMeshDef*>(target);
    if (!mesh) continue;
    TVertexIndexMap* map = mesh->VertexIndexMap();
    const bool mapped = map && map->Count() > 0;
    const auto& indices = r->Indices();
    const auto& weights = r->Weights();
    // The lengths are only enforced when a reference is read from JSON, so the shorter array
    // decides here.
    const size_t n = std::min(indices.size(), weights.size());
    for (size_t k = 0; k < n; ++k) {
      const Integer v = indices[k];
      const Single w = weights[k];
      if (mapped) {
        // A mapped index stands for a group of buffer vertices: if the map holds 7 -> {12, 30},
        // index 7 with weight 0.5 gives 0.5 to both 12 and 30. Unknown keys and vertices past the
        // end of the list are skipped, while an unmapped index out of range throws.
        if (v >= 0 && map->ContainsKey(static_cast<UInt32>(v)))
          for (UInt32 c : map->Items(static_cast<UInt32>(v)))
            if (c < static_cast<UInt32>(count)) AVertices->GetItemPtr(static_cast<Integer>(c))->Add(r->Joint(), w);
      } else if (v >= 0 && v < count) {
        AVertices->GetItemPtr(v)->Add(r->Joint(), w);
      } else {
        throw Exception::CreateFmt("TSkinDef.ApplyVertexJointsRelation - invalid index on TVertexJointsList (%d / %d",
                                   {static_cast<Int64>(k), count});
      }
    }
  }
}

namespace {

// The weights of the linked references by the source vertex they name,
// each vertex's weights in reference order and, within a reference, array
// order: a compressed row per vertex of AVertices.
struct TWeightIndex {
  // With 2, 0 and 1 weights in three slots this is {0, 2, 2, 3}: slot s covers Start[s] up to but
  // not including Start[s + 1], and an empty slot has equal bounds.
  std::vector<Integer> Start;   // per vertex slot, into Weights; one more than the slots
  // Pointers into the references' own arrays: writing through them changes the references, and
  // those arrays must not be resized while the index is in use.
  std::vector<Single*> Weights;
};

// Counts the weights of each slot, turns the counts into offsets and then fills the rows, so the
// work grows with the number of weights rather than with vertices times joints. With ADense,
// AVertices must be 0, 1, 2 and so on, because the vertex number itself is then the slot.
TWeightIndex BuildWeightIndex(TObjectList<TJointRefDef>& ARefs, const std::vector<Integer>& AVertices,
                              Integer AVertexCount, bool ADense) {
  // Slot of a source vertex: its position in AVertices.
  std::unordered_map<Integer, Integer> slotOf;
  if (!ADense) {
    slotOf.reserve(AVertices.size());
    for (size_t i = 0; i < AVertices.size(); ++i) slotOf.emplace(AVertices[i], static_cast<Integer>(i));
  }
  auto slot = [&](Integer v) -> Integer {
    if (ADense) return v >= 0 && v < AVertexCount ? v : -1;
    // Indices that name no listed vertex get -1 and are left out. Counting and filling both rely
    // on this same test; if they differed, the rows would run into each other.
    auto it = slotOf.find(v);
    return it == slotOf.end() ? -1 : it->second;
  };
  TWeightIndex index;
  // Each slot is counted one place further on, so that the running sum below turns the counts into
  // start offsets in place: {0, 2, 0, 1} becomes {0, 2, 2, 3}.
  index.Start.assign(AVertices.size() + 1, 0);
  for (TJointRefDef* r : ARefs) {
    const size_t n = std::min(r->Indices().size(), r->Weights().size());
    for (size_t k = 0; k < n; ++k)
      if (Integer s = slot(r->Indices()[k]); s >= 0) ++index.Start[static_cast<size_t>(s) + 1];
  }
  for (size_t i = 1; i < index.Start.size(); ++i) index.Start[i] += index.Start[i - 1];
  index.Weights.resize(static_cast<size_t>(index.Start.back()));
  // Next free position of each slot; a copy, because Start has to keep the row bounds.
  std::vector<Integer> fill(index.Start.begin(), index.Start.end() - 1);
  for (TJointRefDef* r : ARefs) {
    const size_t n = std::min(r->Indices().size(), r->Weights().size());
    for (size_t k = 0; k < n; ++k)
      if (Integer s = slot(r->Indices()[k]); s >= 0)
        index.Weights[static_cast<size_t>(fill[static_cast<size_t>(s)]++)] = &r->Weights()[k];
  }
  return index;
}

}  // namespace

// Scales the weights of each vertex in place so that the absolute value of their sum is 1: 0.5,
// 0.25 and 0.5 add up to 1.25 and become 0.4, 0.2 and 0.4. Without a mesh, skeleton or linked
// joint nothing changes. When it throws, vertices handled earlier keep their new weights.
void TSkinDef::NormalizeJointVertexWeights(Single AWeightTolerance) {
  auto* mesh = dynamic_cast<TMeshDef*>(Target());
  if (!mesh || !mesh->VertexSource() || mesh->VertexSource()->Length() < 1) return;
  if (FSkeletons.Count() < 1 || FLinkedJoints.Count() < 1) return;
  const Integer vertexCount = mesh->VertexSource()->Length();
  TVertexIndexMap* map = mesh->VertexIndexMap();
  const bool mapped = map && map->Count() > 0;
  std::vector<Integer> vertices;
  // With a map, weights refer to its keys, so each key is normalized once rather than each buffer
  // vertex.
  if (mapped) {
    vertices.reserve(static_cast<size_t>(map->Count()));
    for (const auto& pair : *map) vertices.push_back(static_cast<Integer>(pair.Key));
  } else {
    vertices.resize(static_cast<size_t>(vertexCount));
    for (Integer i = 0; i < vertexCount; ++i) vertices[static_cast<size_t>(i)] = i;
  }
  const TWeightIndex index = BuildWeightIndex(FLinkedJoints, vertices, vertexCount, !mapped);
  auto sumOf = [&](size_t ASlot) {
    Single s = 0;
    for (Integer i = index.Start[ASlot]; i < index.Start[ASlot + 1]; ++i) s += *index.Weights[static_cast<size_t>(i)];
    return s;
  };
  for (size_t slot = 0; slot < vertices.size(); ++slot) {
    const Integer v = vertices[slot];
    // Counts entries, not distinct joints, so a joint that names the vertex twice counts twice.
    if (index.Start[slot + 1] - index.Start[slot] > TVertexJoints::MaxJoints)
      throw Exception::CreateFmt("TSkinDef.NormalizeJointVertexWeights: more than %d weights for vertex %d",
                                 {TVertexJoints::MaxJoints, v});
    const Single s = sumOf(slot);
    if (SameWithin(std::fabs(s), 1.0, AWeightTolerance)) continue;
    // Dividing by the absolute value keeps the signs: -1.5 and -0.5 become -0.75 and -0.25, whose
    // sum of -1 is accepted.
    const Single divisor = std::fabs(s);
    for (Integer i = index.Start[slot]; i < index.Start[slot + 1]; ++i) *index.Weights[static_cast<size_t>(i)] /= divisor;
    // Summed again because Single rounding can leave the result slightly off 1, which a very small
    // tolerance rejects. A vertex without weights also ends here, as its sum stays 0.
    if (!SameWithin(std::fabs(sumOf(slot)), 1.0, AWeightTolerance))
      throw Exception::CreateFmt("TSkinDef.NormalizeJointVertexWeights: failed to normalize weights for vertex %d", {v});
  }
}

// Tests the same condition as NormalizeJointVertexWeights without changing any weight. Returns the
// highest code met: 0 all good, 1 vertex not attached, 2 weights not adding up to 1, 4 no usable
// mesh, 5 no skeleton, 6 no linked joints, and -1 if an exception occurred.
Integer TSkinDef::CheckMeshVerticesToBeAttachedCorrectly(Single AWeightTolerance) {
  TTransformDef* target = Target();
  // Without a target nothing can be attached: reported as no usable mesh.
  if (!target) return 4;
  auto* mesh = dynamic_cast<TMeshDef*>(target);
  if (!mesh || !mesh->VertexSource() || mesh->VertexSource()->Length() < 1) return 4;
  if (FSkeletons.Count() < 1) return 5;
  if (FLinkedJoints.Count() < 1) return 6;
  Integer worst = 0;
  auto report = [&](Integer AVertex, Integer ACode, Single ASum) {
    switch (ACode) {
      case 0:
        break;
      case 1:
        Log::d("vertex #%d - not attached to any joint (error = %d)", {AVertex, ACode});
        break;
      case 2:
        Log::d("vertex #%d - invalid weight = %n (error = %d)", {AVertex, static_cast<double>(ASum), ACode});
        break;
      default:
        Log::d("vertex #%d - unknown error (error = %d)", {AVertex, ACode});
        break;
    }
    worst = std::max(worst, ACode);
  };
  try {
    const Integer vertexCount = mesh->VertexSource()->Length();
    TVertexIndexMap* map = mesh->VertexIndexMap();
    const bool mapped = map && map->Count() > 0;
    std::vector<Integer> vertices;
    if (mapped) {
      for (const auto& pair : *map) vertices.push_back(static_cast<Integer>(pair.Key));
    } else {
      vertices.resize(static_cast<size_t>(vertexCount));
      for (Integer i = 0; i < vertexCount; ++i) vertices[static_cast<size_t>(i)] = i;
    }
    const TWeightIndex index = BuildWeightIndex(FLinkedJoints, vertices, vertexCount, !mapped);
    // Used only with a map: marks the buffer vertices that some map entry covers.
    std::vector<bool> attached(static_cast<size_t>(vertexCount), false);
    // Advances once per check call, so the calls must follow the order in which the vertices were
    // collected. For a map this means iterating it the same way both times without changing it in
    // between.
    size_t slot = 0;
    auto check = [&](Integer AVertex) {
      Single s = 0;
      for (Integer i = index.Start[slot]; i < index.Start[slot + 1]; ++i) s += *index.Weights[static_cast<size_t>(i)];
      ++slot;
      report(AVertex, SameWithin(std::fabs(s), 1.0, AWeightTolerance) ? 0 : 2, s);
    };
    if (mapped) {
      for (const auto& pair : *map) {
        for (UInt32 c : pair.Value)
          if (c < static_cast<UInt32>(vertexCount)) attached[c] = true;
        check(static_cast<Integer>(pair.Key));
      }
      // Vertices in no map entry cannot receive a weight and are reported as code 1. Without a
      // map, a vertex that has no weights shows up as code 2 with a sum of 0.
      for (Integer i = 0; i < vertexCount; ++i)
        if (!attached[static_cast<size_t>(i)]) report(i, 1, 0);
    } else {
      for (Integer i = 0; i < vertexCount; ++i) check(i);
    }
  } catch (const Exception& E) {
    Log::d("TSkinDef.CheckMeshVerticesToBeAttachedCorrectly(): unexpected exception for vertex - %s", {E.Message()});
    // Replaces whatever code had been found so far, so a negative result says nothing about the
    // vertices already checked.
    return -1;
  }
  return worst;
}

// Plots each weight as a single pixel at the vertex's texture coordinate; the areas between
// vertices are not filled.
void TSkinDef::DrawJointWeights(TJointRefDef* AJointRef, TBitmap* ABitmap) {
  if (!AJointRef || !ABitmap) return;
  auto* mesh = dynamic_cast<TMeshDef*>(AJointRef->Target() ? AJointRef->Target() : Target());
  if (!mesh || !mesh->VertexSource()) return;
  TVertexBuffer* vb = mesh->VertexSource();
  // SaveJointWeightMaps draws all joints into one bitmap, and since weights are added to the
  // pixels, the previous joint's picture has to be wiped first.
  ABitmap->Clear(0xFF000000u);
  TBitmapData data;
  if (!ABitmap->Map(TMapAccess::Write, data)) return;
  const Integer w = data.Width, h = data.Height;
  const size_t n = std::min(AJointRef->Indices().size(), AJointRef->Weights().size());
  for (size_t k = 0; k < n; ++k) {
    const Integer v = AJointRef->Indices()[k];
    if (v < 0 || v >= vb->Length()) continue;  // not a vertex of the mesh
    const TPointF uv = vb->TexCoord0(v);
    // At a width of 256, 0.5 lands on pixel 128, while 1.0 gives 256 and is pulled back to 255.
    // Coordinates outside 0..1 end up on the border.
    const Integer x = std::clamp<Integer>(static_cast<Integer>(Round(uv.X * w)), 0, w - 1);
    const Integer y = std::clamp<Integer>(static_cast<Integer>(Round(uv.Y * h)), 0, h - 1);
    auto* pixel = static_cast<Byte*>(data.GetScanline(y)) + static_cast<size_t>(x) * 4;
    // A weight of 0.5 adds floor(127.5) = 127, so two such vertices on one pixel give 254 and a
    // third saturates it. Non-finite weights add nothing.
    const double add = std::floor(static_cast<double>(AJointRef->Weights()[k]) * 255);
    // The red channel (BGRA byte 2) adds up and saturates at 255.
    const double red = std::clamp(static_cast<double>(pixel[2]) + (std::isfinite(add) ? add : 0.0), 0.0, 255.0);
    pixel[2] = static_cast<Byte>(red);
  }
  ABitmap->Unmap(data);
}

void TSkinDef::SaveJointWeightMaps(const std::string& APath, Integer ASize) {
  static constexpr Integer Sizes[] = {16, 32, 128, 256, 512, 1024, 2048, 4096};
  // A size that is not in the list, such as 300, falls back to 256.
  const Integer size = std::find(std::begin(Sizes), std::end(Sizes), ASize) != std::end(Sizes) ? ASize : 256;
  // The bitmap is released through Free, hence the custom deleter, which also runs if drawing or
  // saving throws.
  std::unique_ptr<TBitmap, void (*)(TBitmap*)> bitmap(TBitmap::Create(size, size), [](TBitmap* B) { B->Free(); });
  const std::string folder = IncludeTrailingPathDelimiter(APath);
  for (TJointRefDef* r : FLinkedJoints) {
    DrawJointWeights(r, bitmap.get());
    // Files are named after the reference id, so linked references with equal ids write to the
    // same file and the last one remains.
    bitmap->SaveToFile(folder + r->Id() + ".jpg");
  }
}

}  // namespace Korvane
