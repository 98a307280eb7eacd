// The COLLADA model: document order, asset, nodes, scenes and references.
#include "lib/formats/collada/Korvane.DAE.Model.h"

#include <filesystem>

#include "lib/formats/collada/Korvane.DAE.Internal.h"
#include "platform/rtl/FileErrors.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/Math.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

// Reads a COLLADA document into the model and joins its nodes into a graph. ReadDocument sets the
// order: libraries, node tree, references between nodes, then animations, because later stages
// look up what earlier ones stored. LoadVisualNode builds the tree and notes the urls of instanced
// nodes; ResolveReferencesAndPlaceMeshes turns these into child links, loading other documents
// where a url names one, and gives meshes their place in the scene. FAllNodes owns the nodes,
// while child lists and scenes hold plain pointers. Depth and visit limits bound the walks, since
// references can form cycles.
KORVANE_IMPLEMENT_CLASS(TDAEModel, "Korvane.DAE.Model")
KORVANE_IMPLEMENT_CLASS(TDAEMesh, "Korvane.DAE.Model")
KORVANE_IMPLEMENT_CLASS(TDAEVertexGroup, "Korvane.DAE.Model")

using namespace DAEDetail;

namespace {

// The model writes these children under their own names.
[[maybe_unused]] const bool GChildClassesRegistered = [] {
  for (TClass c : {TDAEVertexGroup::ClassInfo(), TDAEJoint::ClassInfo(), TDAESkin::ClassInfo()})
    TTransformDef::RegisterReaderChildClass(c);
  return true;
}();

// Documents that reference further documents, nested deeper than this, are
// refused.
constexpr size_t MaxExternalDocumentNesting = 32;
// Mesh placement visits each place a node is instanced at; references that
// multiply the places beyond this are refused.
constexpr size_t MaxPlacedNodes = size_t{1} << 20;

std::string MeshNotFound(const std::string& AUrl) {
  return Format("Mesh-ID %s nicht gefunden. Datei ist beschädigt.", {AUrl});
}

}  // namespace

namespace DAEDetail {

// Characters are replaced one for one, so a "\r\n" inside the text becomes two spaces and
// SplitAtSpaces then yields an empty name between them.
std::string NormalizeText(std::string_view AText) {
  std::string result(Trim(AText));
  for (char& c : result)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  return result;
}

std::vector<std::string> SplitAtSpaces(const std::string& AText) {
  std::vector<std::string> result;
  // Without this test the loop would give one empty name for an empty text.
  if (AText.empty()) return result;
  size_t start = 0;
  for (;;) {
    const size_t space = AText.find(' ', start);
    result.push_back(AText.substr(start, space == std::string::npos ? std::string::npos : space - start));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  return result;
}

}  // namespace DAEDetail

// ===========================================================================
// Nodes

TDAEVisualNode::TDAEVisualNode(TDAEVisualNode* AParent) : FParent(AParent) {}

// Vectors are rows, so the node's own matrix stands leftmost and its ancestors follow: a node
// moved by 1 along x below a parent scaled by 2 ends up at x = 2.
TMatrix3D TDAEVisualNode::GetTransformation() {
  // Nodes nest at most MaxDAENodeDepth deep, so the walk up is bounded.
  TMatrix3D result = FTransformation;
  for (TDAEVisualNode* p = FParent; p; p = p->FParent) result = result * p->FTransformation;
  return result;
}

// Stands for one visit to a node. Its parent is the path by which the node was reached, which for
// an instanced node differs from the declared parent. FGlobal builds on the parent's finished
// product, so a visit costs one multiplication whatever the depth.
TDAEResolvedNode::TDAEResolvedNode(TDAEResolvedNode* AParent, TDAEVisualNode* AResolved)
    : TDAEVisualNode(AParent),
      FResolved(AResolved),
      FGlobal(AParent ? AResolved->Transformation() * AParent->FGlobal : AResolved->Transformation()) {}

// CreateJoint names joints by this, so a node without a sid falls back to its name, then its id.
const std::string& TDAEVisualNode::GetSID() const {
  if (!FSid.empty()) return FSid;
  if (!FName.empty()) return FName;
  return FId;
}

// Depth first, testing a child before its descendants; instanced nodes come after a node's own
// children, as they are appended later.
template <class F>
TDAEVisualNode* TDAEVisualNode::SearchChildren(const F& AMatch, int ADepth) {
  // References may make the child graph cyclic: the depth bounds the walk.
  if (ADepth > MaxDAENodeDepth) return nullptr;
  for (TDAEVisualNode* child : FChildren) {
    if (AMatch(child)) return child;
    if (TDAEVisualNode* found = child->SearchChildren(AMatch, ADepth + 1)) return found;
  }
  return nullptr;
}

// Includes the node itself, which the three searches below leave out. Letter case counts, unlike
// in FindNodeByUrl.
TDAEVisualNode* TDAEVisualNode::FindChildNode(const std::string& AIdent) {
  auto match = [&](TDAEVisualNode* N) { return N->FId == AIdent || N->FName == AIdent || N->FSid == AIdent; };
  if (match(this)) return this;
  return SearchChildren(match, 0);
}

TDAEVisualNode* TDAEVisualNode::FindChildNodeById(const std::string& AId) {
  return SearchChildren([&](TDAEVisualNode* N) { return N->FId == AId; }, 0);
}

TDAEVisualNode* TDAEVisualNode::FindChildNodeByName(const std::string& AName) {
  return SearchChildren([&](TDAEVisualNode* N) { return N->FName == AName; }, 0);
}

TDAEVisualNode* TDAEVisualNode::FindChildNodeBySid(const std::string& ASid) {
  return SearchChildren([&](TDAEVisualNode* N) { return N->FSid == ASid; }, 0);
}

TQzEffect::TQzEffect() {
  Map(TQzPhongMapMode::Ambient).Color = {0.5f, 0.5f, 0.5f, 1};
  Map(TQzPhongMapMode::Diffuse).Color = {1, 1, 1, 1};
  Map(TQzPhongMapMode::Specular).Color = {0.25f, 0.25f, 0.25f, 1};
}

// True just for the pair S and T, in either order and letter case; "S T P" gives false.
bool TDAEVertexSource::ConvertToUVCoordinates() const {
  if (Params.size() != 2) return false;
  const std::string a = UpperCase(Params[0]);
  const std::string b = UpperCase(Params[1]);
  return (a == "S" && b == "T") || (a == "T" && b == "S");
}

// ===========================================================================
// The model

TDAEModel::TDAEModel(TMeshDef* AOwner, TObject* APackage)
    : TModelDef(AOwner, APackage), FFormatSettings(TFormatSettings::Create("en-US")), FRootModel(this) {}

// FModels is cleared after this model's nodes, whose child lists may point at nodes of those
// external models.
TDAEModel::~TDAEModel() {
  FImageList.clear();
  FEffects.clear();
  FSceneList.clear();
  FAllNodes.clear();
  FModels.clear();
}

void TDAEModel::LoadFromStream(TStream* AStream, const std::string& APath, const TKorvaneLoadOptions& AOpts) {
  // Failures that are not the system's own (out of memory, say) leave
  // as its error; a refusal names the file.
  try {
    // Set before reading, because image paths and urls of other documents are resolved against
    // this file's folder.
    FFilename = APath;
    TDAEDocument document;
    document.LoadFromStream(AStream);
    ReadUnchanged(document.View(), [&] { ReadDocument(document, APath, AOpts); });
  } catch (...) {
    RaiseFrom(std::current_exception(), APath);
  }
}

void TDAEModel::LoadFromFile(const std::string& AFileName, const TKorvaneLoadOptions& AOpts) {
  // Failures that are not the system's own (out of memory, say) leave
  // as its error; a refusal names the file.
  try {
    FFilename = AFileName;
    TDAEDocument document;
    document.LoadFromFile(AFileName);
    ReadUnchanged(document.View(), [&] { ReadDocument(document, AFileName, AOpts); });
  } catch (...) {
    RaiseFrom(std::current_exception(), AFileName);
  }
}

// "clips/run.dae" gives "run.dae". Without a file name the next number is used, "Animation3" when
// two exist; without an animation list the name stays empty.
std::string TDAEModel::AnimationNameFor(const std::string& APath) {
  std::string name = ExtractFileName(APath);
  if (name.empty() && Animations()) name = Format("Animation%d", {Animations()->Count() + 1});
  return name;
}

void TDAEModel::ReadDocument(TDAEDocument& ADocument, const std::string& APath, const TKorvaneLoadOptions& AOpts) {
  if (FRootModel == this && !APath.empty()) {
    // A reference into the document itself resolves here, without a second
    // load.
    std::error_code ec;
    // ExternalModel builds its key the same way, so "./a/../b.dae" and "b.dae" meet in one entry.
    const std::string key = std::filesystem::weakly_canonical(std::filesystem::absolute(APath, ec), ec).string();
    if (!ec) FExternalByPath.emplace(key, this);
  }
  // Puts the previous document back on leaving, also by an exception: ADocument lives in the
  // caller's frame, and FDocument must not point at it afterwards.
  struct TRestore {
    const TDAEDocument*& Document;
    const TDAEDocument* Previous;
    ~TRestore() { Document = Previous; }
  } restore{FDocument, FDocument};
  FDocument = &ADocument;
  const TDAEElement root = ADocument.Root();
  LoadAsset(root);
  if (AOpts.ImportAnimations && root.HasChild("library_animations"))
    SetCurrentAnimation(AddEmptyAnimation(AnimationNameFor(APath)));
  if (AOpts.ImportLights) LoadLights(root.Child("library_lights"));
  if (AOpts.ImportCameras) LoadCameras(root.Child("library_cameras"));
  // Effects look up images and materials look up effects as they are read, and nodes bind meshes
  // to materials, so these calls cannot change places.
  LoadImages(root.Child("library_images"));
  LoadEffects(root.Child("library_effects"));
  LoadMaterials(root.Child("library_materials"));
  LoadGeometries(root.Child("library_geometries"));
  FControllerLibrary = root.Child("library_controllers");
  for (const TDAEElement node : root.Child("library_nodes").Children("node")) LoadVisualNode(node, nullptr, nullptr, 0);
  for (const TDAEElement scene : root.Child("library_visual_scenes").Children("visual_scene")) LoadVisualScene(scene);
  ResolveReferencesAndPlaceMeshes();
  if (AOpts.ImportAnimations) {
    if (root.HasChild("library_animations")) LoadAnimations(root.Child("library_animations"));
    ResolveAllStageTargets();
  }
  // The element refers into ADocument, which the caller destroys after this.
  FControllerLibrary = {};
}

void TDAEModel::LoadAsset(const TDAEElement& ARoot) {
  const TDAEElement asset = ARoot.Child("asset");
  const TDAEElementList contributors = asset.Children("contributor");
  if (contributors.IsEmpty()) return;
  const std::string tool(contributors[0].Child("authoring_tool").Text());
  if (tool.find("Maya") != std::string::npos)
    FExporter = TDAEExporter::Maya;
  else if (tool.find("Max") != std::string::npos)
    FExporter = TDAEExporter::ThreeDStudioMax;
  else
    FExporter = TDAEExporter::Unknown;
  const std::string_view axis = asset.Child("up_axis").Text();
  FUpAxis = axis == "Z_UP" ? TDAEUpAxisType::Z : axis == "X_UP" ? TDAEUpAxisType::X : TDAEUpAxisType::Y;
}

// --- nodes ---------------------------------------------------------------------------

TDAEVisualNode* TDAEModel::LoadVisualNode(const TDAEElement& ANode, TDAEVisualNode* AParent, TJointDef* AParentJoint,
                                          int ADepth) {
  if (ADepth >= MaxDAENodeDepth)
    throw EDAEError(Format("<node> elements nest deeper than %d levels", {MaxDAENodeDepth}));
  // Below a joint the whole subtree becomes joints, even where the type says otherwise, so the
  // chain of parent joints has no gap.
  const bool isJoint = UpperCase(ANode.Attribute("type")) == "JOINT" || dynamic_cast<TDAEJointNode*>(AParent);
  std::unique_ptr<TDAEVisualNode> owned =
      isJoint ? std::make_unique<TDAEJointNode>(AParent) : std::make_unique<TDAEVisualNode>(AParent);
  TDAEVisualNode* node = owned.get();
  // The model owns the node before its children are read: the raw pointer stays valid while the
  // list grows, and an exception further down does not leak it.
  FAllNodes.push_back(std::move(owned));
  node->FOwner = this;
  node->FId = ANode.Attribute("id");
  node->FName = ANode.Attribute("name");
  node->FSid = ANode.Attribute("sid");
  if (isJoint) node->FJoint = CreateJoint(node, AParentJoint);

  // A url that names something other than a TDAEMesh gives null. The null stays in the list, so
  // code that walks FMesh has to test for it.
  for (const TDAEElement instance : ANode.Children("instance_geometry")) {
    TDAEMesh* mesh = FindMeshById(std::string(instance.Attribute("url")), true);
    node->FMesh.push_back(mesh);
    if (mesh) ChangeMaterialNames(mesh, instance.Child("bind_material").Child("technique_common"));
  }
  for (const TDAEElement instance : ANode.Children("instance_light"))
    node->FLights.push_back(FindLightById(WithoutHash(instance.Attribute("url"))));
  for (const TDAEElement instance : ANode.Children("instance_camera"))
    node->FCameras.push_back(FindCameraById(WithoutHash(instance.Attribute("url"))));

  // The transformation by element kind, not in document order.
  TMatrix3D t = TMatrix3D::Identity();
  // Gives exactly ACount numbers, cutting extra ones and filling up with 0, so the indexing below
  // stays in range.
  auto numbers = [](const TDAEElement& AElement, size_t ACount) {
    TLargeVector<Single> values = ParseFloatList(AElement.Text());
    values.resize(ACount, 0);
    return values;
  };
  // Multiplying from the left makes a later <rotate> act on vertices first, as COLLADA orders its
  // transformation elements.
  for (const TDAEElement e : ANode.Children("rotate")) {
    const auto v = numbers(e, 4);
    t = TMatrix3D::CreateRotation(TPoint3D{v[0], v[1], v[2]}, DegToRad(v[3])) * t;
  }
  for (const TDAEElement e : ANode.Children("translate")) {
    const auto v = numbers(e, 3);
    t.m41 = v[0];
    t.m42 = v[1];
    t.m43 = v[2];
  }
  // Also from the left, so scaling acts before the translation: x = 1 with scale 2 and translation
  // 5 gives 1 * 2 + 5 = 7.
  for (const TDAEElement e : ANode.Children("scale")) {
    const auto v = numbers(e, 3);
    t = TMatrix3D::CreateScaling(TPoint3D{v[0], v[1], v[2]}) * t;
  }
  // A <matrix> replaces what the other elements built up.
  for (const TDAEElement e : ANode.Children("matrix")) {
    TLargeVector<Single> v = ParseFloatList(e.Text());
    if (v.size() > 16) v.resize(16);
    t = TMatrix3D::Create(std::span<const Single>(v));
  }
  node->FTransformation = t;
  // On a joint node the joint alone takes the matrix. Meshes get the local matrix here, which
  // PlaceMeshes replaces by the global one where a scene reaches them.
  if (node->FJoint) {
    node->FJoint->SetTransform(t);
  } else {
    for (TDAEMesh* mesh : node->FMesh)
      if (mesh) mesh->SetTransform(t);
    for (TLightDef* light : node->FLights)
      if (light) light->SetTransform(t);
    for (TCameraDef* camera : node->FCameras)
      if (camera) camera->SetTransform(t);
  }

  for (const TDAEElement child : ANode.Children("node"))
    node->FChildren.push_back(LoadVisualNode(child, node, node->FJoint, ADepth + 1));
  // Kept as text for now, since the target may stand later in the document.
  for (const TDAEElement instance : ANode.Children("instance_node"))
    node->FNodeUrls.emplace_back(instance.Attribute("url"));
  return node;
}

// A joint without a parent joint opens a new armature, even below a plain node; its descendants
// join that one through FCurrentArmature.
TJointDef* TDAEModel::CreateJoint(TDAEVisualNode* ANode, TJointDef* AParentJoint) {
  TArmatureDef* armature = AParentJoint ? FCurrentArmature : nullptr;
  if (!armature) {
    armature = TArmatureDef::Create(this);
    armature->SetId(Armatures() ? Format("Armature%d", {Armatures()->Count() + 1}) : std::string("Armature1"));
    AddArmature(armature);
    FCurrentArmature = armature;
  }
  TDAEJoint* joint = TDAEJoint::Create(armature);
  joint->SetId(ANode->GetSID());
  joint->SetParent(AParentJoint);
  if (!AParentJoint) {
    if (!armature->Root()) {
      armature->SetRoot(joint);
      return joint;
    }
  } else if (AParentJoint->AddJoint(joint)) {
    return joint;
  }
  // A sibling with the same id, or a second root: the joint still stands
  // for its node, and the model keeps it.
  FOrphanJoints.emplace_back(joint);
  return joint;
}

// Controller instances wait for a second pass, when the nodes of the whole scene exist.
void TDAEModel::LoadVisualScene(const TDAEElement& AScene) {
  auto scene = std::make_unique<TDAEVisualScene>();
  const TDAEElementList nodes = AScene.Children("node");
  for (const TDAEElement node : nodes) scene->FNodes.push_back(LoadVisualNode(node, nullptr, nullptr, 0));
  FSceneList.push_back(std::move(scene));
  for (const TDAEElement node : nodes) LoadControllerInstances(node, 0);
}

// --- references ----------------------------------------------------------------------

TDAEModel* TDAEModel::ExternalModel(const std::string& APath) {
  // The root model keeps the books, so documents at different nesting levels share one cache and
  // one depth count.
  TDAEModel* root = FRootModel;
  std::error_code ec;
  std::string key = std::filesystem::weakly_canonical(std::filesystem::absolute(APath, ec), ec).string();
  if (ec) key = APath;
  if (auto it = root->FExternalByPath.find(key); it != root->FExternalByPath.end()) return it->second;
  if (root->FLoadingPaths.size() >= MaxExternalDocumentNesting)
    throw EDAEError(Format("COLLADA documents reference each other deeper than %d levels",
                           {static_cast<Integer>(MaxExternalDocumentNesting)}));
  // Registered before loading: a document that refers back gets this model, still partly read, and
  // not a second load that would recurse.
  TDAEModel* model = TDAEModel::Create(this, FPackage);
  root->FModels.emplace_back(model);
  model->FRootModel = root;
  root->FExternalByPath.emplace(key, model);
  root->FLoadingPaths.insert(key);
  try {
    model->LoadFromFile(APath, TKorvaneLoadOptions::Create(APath, nullptr, nullptr));
  } catch (...) {
    root->FLoadingPaths.erase(key);
    throw;
  }
  root->FLoadingPaths.erase(key);
  return model;
}

TDAEVisualNode* TDAEModel::FindNodeByUrl(const std::string& AUrl, bool ARaise) {
  for (const auto& node : FAllNodes)
    if (SameText("#" + node->FId, AUrl) || SameText(node->FId, AUrl)) return node.get();
  const std::string lower = LowerCase(AUrl);
  // "parts/arm.dae#hand" is cut after ".dae" into the path "parts/arm.dae" and the url "#hand" for
  // the other model. That search raises on failure even when ARaise is false.
  const size_t ext = lower.find(".dae#");
  if (ext != std::string::npos) {
    std::string path = AUrl.substr(0, ext + 4);
    if (ResolveFilePath(ExtractFilePath(FFilename), path))
      return ExternalModel(path)->FindNodeByUrl(AUrl.substr(ext + 4), true);
  } else if (lower.size() >= 8 && lower.ends_with("skeleton")) {
    // "#hipskeleton" is searched again as "#hip".
    return FindNodeByUrl(AUrl.substr(0, AUrl.size() - 8), ARaise);
  }
  if (ARaise) throw EDAEError(MeshNotFound(AUrl));
  return nullptr;
}

// Each node is tried with its subtree in reading order, so a match deep below an early node wins
// over a later top node.
TDAEVisualNode* TDAEModel::FindVisualNode(const std::string& AIdent) {
  for (const auto& node : FAllNodes)
    if (TDAEVisualNode* found = node->FindChildNode(AIdent)) return found;
  return nullptr;
}

TDAEMesh* TDAEModel::FindMeshById(const std::string& AUrl, bool ARaise) {
  if (AUrl.empty()) {
    if (ARaise) throw EDAEError(MeshNotFound(AUrl));
    return nullptr;
  }
  return dynamic_cast<TDAEMesh*>(FindChildById(AUrl, ARaise));
}

void TDAEModel::ResolveReferencesAndPlaceMeshes() {
  // Must run once per model: the urls stay stored, so a second run would append the same children
  // again. Unknown urls raise, which keeps null out of the child lists.
  for (size_t i = 0; i < FAllNodes.size(); ++i) {
    TDAEVisualNode* node = FAllNodes[i].get();
    for (const std::string& url : node->FNodeUrls) node->FChildren.push_back(FindNodeByUrl(url, true));
  }
  for (const auto& scene : FSceneList) {
    size_t visits = 0;
    for (TDAEVisualNode* node : scene->FNodes) PlaceMeshes(node, nullptr, visits, 0);
  }
}

// Visits a node once for each path that leads to it. FPlacing marks just the nodes on the current
// path, so two siblings may instance the same node while a cycle is stopped.
void TDAEModel::PlaceMeshes(TDAEVisualNode* ANode, TDAEResolvedNode* AResolvedParent, size_t& AVisits,
                            int ADepth) {
  // A node that instances itself or an ancestor is placed once on that path.
  if (ANode->FPlacing) {
    Log::d("COLLADA: node \"%s\" instances itself through its references - cycle not followed", {ANode->FId});
    return;
  }
  if (ADepth >= MaxDAENodeDepth)
    throw EDAEError(Format("node references nest deeper than %d levels", {MaxDAENodeDepth}));
  // Depth alone does not bound the work: 21 levels of nodes, each instancing the next twice, would
  // take 2,097,151 visits, about double the limit.
  if (++AVisits > MaxPlacedNodes)
    throw EDAEError(Format("node references place more than %d nodes", {static_cast<Integer>(MaxPlacedNodes)}));
  // On the stack, because the calls for the children, which use it as their parent, end before it
  // does.
  TDAEResolvedNode resolvedNode(AResolvedParent, ANode);
  TDAEResolvedNode* resolved = &resolvedNode;
  bool hasMesh = false;
  for (TDAEMesh* mesh : ANode->FMesh) hasMesh = hasMesh || mesh;
  if (hasMesh) {
    const TMatrix3D t = resolved->GetTransformation();
    for (TDAEMesh* mesh : ANode->FMesh)
      if (mesh) mesh->SetTransform(t);
  }
  ANode->FPlacing = true;
  // The mark must go on an exception too, or a later walk would take the node for a cycle and skip
  // it.
  try {
    for (TDAEVisualNode* child : ANode->FChildren) PlaceMeshes(child, resolved, AVisits, ADepth + 1);
  } catch (...) {
    ANode->FPlacing = false;
    throw;
  }
  ANode->FPlacing = false;
}

}  // namespace Korvane
