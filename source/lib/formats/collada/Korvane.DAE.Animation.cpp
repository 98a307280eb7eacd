// The COLLADA model: controllers, skins, skeletons and animations.
#include "lib/formats/collada/Korvane.DAE.Internal.h"
#include "lib/formats/collada/Korvane.DAE.Model.h"
#include "platform/rtl/FileErrors.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

// Turns COLLADA controller and animation elements into skins, joint references and animation
// stages of the model. LoadControllerInstances walks the node tree, has LoadController and
// LoadSkinController parse a controller when it is first met, then ties it to skeletons and
// armatures; the joints must be in the model by then, since they are looked up and not created
// here. A skin's joint ids and weight lists run in parallel, so one index serves both. Animation
// channels become interpolators on a stage that first holds only a target node;
// ResolveStageTargets turns that node into a joint or definition once the channels are read.
KORVANE_IMPLEMENT_CLASS(TDAEJoint, "Korvane.DAE.Model")
KORVANE_IMPLEMENT_CLASS(TDAEJointRef, "Korvane.DAE.Model")
KORVANE_IMPLEMENT_CLASS(TDAESkin, "Korvane.DAE.Model")
KORVANE_IMPLEMENT_CLASS(TDAEController, "Korvane.DAE.Model")
KORVANE_IMPLEMENT_CLASS(TDAEAnimationStage, "Korvane.DAE.Model")

using namespace DAEDetail;

namespace {

// The <source> among ASources whose id is AUrl without its "#".
TDAEElement FindSource(const TDAEElementList& ASources, std::string_view AUrl) {
  // "#weights" looks for the id "weights". The comparison is exact, the first match wins, and
  // without a match the result is an element whose Exists() is false, which callers test for.
  const std::string id = WithoutHash(AUrl);
  for (const TDAEElement s : ASources)
    if (s.Attribute("id") == id) return s;
  return {};
}

TInterpolationType InterpolationOf(const std::string& AName) {
  // Names are matched exactly, including case, so "linear" is not found here and reaches the
  // fallback, which gives the same type.
  static const std::pair<const char*, TInterpolationType> table[] = {
      {"LINEAR", TInterpolationType::Linear},           {"QUADRATIC", TInterpolationType::Quadratic},
      {"CUBIC", TInterpolationType::Cubic},             {"QUARTIC", TInterpolationType::Quartic},
      {"QUINTIC", TInterpolationType::Quintic},         {"SINUSOIDAL", TInterpolationType::Sinusoidal},
      {"EXPONENTIAL", TInterpolationType::Exponential}, {"CIRCULAR", TInterpolationType::Circular},
      {"ELASTIC", TInterpolationType::Elastic},         {"BACK", TInterpolationType::Back},
      {"BOUNCE", TInterpolationType::Bounce},
  };
  for (const auto& [name, type] : table)
    if (AName == name) return type;
  return TInterpolationType::Linear;  // BEZIER, HERMITE, STEP and unknown names
}

}  // namespace

// ===========================================================================
// Skins and controllers

void TDAESkin::Cleanup() {
  // Both lists go together, because an index into one is used on the other.
  FWeights.clear();
  FJointIds.clear();
}

void TDAESkin::LinkJoints(TDAEModel* AModel) {
  // The cast gives null when the owner is another kind of controller; the joints are then linked
  // without their bind pose and weights being taken over.
  auto* controller = dynamic_cast<TDAEController*>(Controller());
  Integer misses = 0;
  // k moves on only after a hit. After a miss the erase pulls the next id into slot k: with ids A,
  // X, B and X unknown, X goes at k = 1 and B is then looked up at k = 1.
  for (size_t k = 0; k < FJointIds.size();) {
    if (TJointDef* joint = AModel->FindJointById(FJointIds[k])) {
      if (auto* ref = dynamic_cast<TDAEJointRef*>(LinkJoint(joint, &TDAEJointRef::Make)); ref && controller)
        ref->LinkSubJoints(controller);
      ++k;
      continue;
    }
    // Built before the erase below, which would leave FJointIds[k] naming the following joint or
    // lying past the end.
    const std::string message =
        Format("DAE file import: skin %s failed to find joint with id %s", {FId, FJointIds[k]});
    // One unknown joint per call is tolerated: it is logged and dropped. A second one raises, and
    // the first is already gone from the lists by then.
    if (++misses >= 2) throw Exception(message);
    Log::d(message);
    // The weights go with their name, so the later joints keep theirs.
    FJointIds.erase(FJointIds.begin() + static_cast<std::ptrdiff_t>(k));
    if (k < FWeights.size()) FWeights.erase(FWeights.begin() + static_cast<std::ptrdiff_t>(k));
  }
}

void TDAEJointRef::LinkSubJoints(TDAEController* ACtrl) {
  // Both calls go through the controller's skin, so the skin has to be set on the controller
  // before its joints are linked.
  ApplyBindPose(ACtrl->Skin());
  ACtrl->GetAffectedJointVerticesAndWeights(this, FIndices, FWeights);
}

Integer TDAEController::GetJointIndexById(const std::string& AId) {
  // -1 stands for "no such joint" when the id is empty or no skin is set;
  // GetAffectedJointVerticesAndWeights turns a negative index into an exception.
  if (AId.empty() || !Skin()) return -1;
  return Skin()->GetJointIndex(AId);
}

void TDAEController::GetAffectedJointVerticesAndWeights(TJointRefDef* AJoint, std::vector<Integer>& AVertices,
                                                        std::vector<Single>& AWeights) {
  // Cleared before the checks, so a caller that catches one of the exceptions below holds empty
  // lists and not those of an earlier joint.
  AVertices.clear();
  AWeights.clear();
  if (!AJoint) throw Exception("failed to get affected vertices and weights - joint not assigned");
  auto* skin = dynamic_cast<TDAESkin*>(Skin());
  if (!skin) throw Exception("failed to get affected vertices and weights - armature not assigned");
  const Integer index = GetJointIndexById(AJoint->Id());
  if (index < 0) throw Exception(Format("joint index for %s not found", {AJoint->Id()}));
  // Guards the weight lists against an index that comes from the joint ids, should the two lists
  // differ in length.
  if (static_cast<size_t>(index) >= skin->Weights().size()) throw Exception("invalid weights array joint index");
  // The two results are filled in step: entry i of AWeights is the influence of the joint on the
  // vertex AVertices[i].
  for (const TDAEVertexWeight& w : skin->Weights()[static_cast<size_t>(index)]) {
    AVertices.push_back(w.vertex_index);
    AWeights.push_back(w.weight);
  }
}

void TDAEController::LoadJoints(TDAEModel* AModel, TDAEVisualNode* AArmatureNode) {
  // The armature node is stored even when the next check returns early; the joint nodes then stay
  // as they were.
  FArmatureNode = AArmatureNode;
  auto* skin = dynamic_cast<TDAESkin*>(Skin());
  if (!AArmatureNode || !skin) return;
  FJointNodes.clear();
  Integer position = 0;
  for (const std::string& name : skin->JointIds()) {
    TDAEVisualNode* node = AModel->FindVisualNode(name);
    // A joint name equal to the skin's own id has no node of its own and stands for the armature
    // node.
    if (!node && skin->Id() == name) node = AArmatureNode;
    if (!node) throw Exception(Format("joint #%d with id=%s not found", {position, name}));
    // A node that is not a joint node is kept as null, so that FJointNodes stays aligned with the
    // skin's joint ids.
    FJointNodes.push_back(dynamic_cast<TDAEJointNode*>(node));
    // The joint is sought by the skin's name for it first, then by the id of the node found, as
    // the two may differ.
    if (TJointDef* joint = AModel->FindJointById(name)) {
      skin->LinkJoint(joint);
    } else if (TJointDef* byNode = AModel->FindJointById(node->Id())) {
      skin->LinkJoint(byNode, &TDAEJointRef::Make);
    } else {
      throw Exception(Format("joint %s|%s not found in model", {name, node->Id()}));
    }
    ++position;
  }
}

void TDAEModel::LoadControllerInstances(const TDAEElement& ANode, int ADepth) {
  // Bounds the recursion, so a deeply nested document ends in an error and not in an exhausted
  // stack.
  if (ADepth >= MaxDAENodeDepth)
    throw EDAEError(Format("<node> elements nest deeper than %d levels", {MaxDAENodeDepth}));
  // Child nodes are handled first, so controllers instanced deeper in the tree are read before
  // those of this node.
  for (const TDAEElement child : ANode.Children("node")) LoadControllerInstances(child, ADepth + 1);
  for (const TDAEElement instance : ANode.Children("instance_controller")) {
    const std::string url(instance.Attribute("url"));
    TDAEElement element;
    // The url may give the controller's id or its name, compared without regard to case; the first
    // controller that matches either is used.
    for (const TDAEElement c : FControllerLibrary.Children("controller"))
      if (SameText("#" + std::string(c.Attribute("id")), url) || SameText("#" + std::string(c.Attribute("name")), url)) {
        element = c;
        break;
      }
    if (!element.Exists())
      throw Exception(Format("failed to load controller instance - controller template %s not found", {url}));
    // A controller instanced several times is read, and its bind shape
    // applied to its target, once.
    TDAEController* controller;
    // The key is the XML node of the controller element, so two urls that lead to the same
    // element, one by id and one by name, share one controller.
    const bool first = !FReadControllers.contains(element.Node().internal_object());
    if (first) {
      controller = LoadController(element);
      // Entered only after LoadController has returned, so a controller whose reading raised is
      // not remembered.
      FReadControllers.emplace(element.Node().internal_object(), controller);
    } else {
      controller = FReadControllers[element.Node().internal_object()];
    }
    auto* target = dynamic_cast<TDAEMesh*>(controller->Target());
    // Runs for each instance and not only the first, because the material bindings belong to the
    // instance element.
    if (target) ChangeMaterialNames(target, instance.Child("bind_material").Child("technique_common"));
    auto* skin = dynamic_cast<TDAESkin*>(controller->Skin());
    if (first && skin) {
      // The product replaces the target's transform, so a second pass would apply the bind shape
      // matrix twice.
      if (target) target->SetTransform(target->Transform() * skin->BindShapeMatrix());
      skin->LinkJoints(this);
    }
    for (const TDAEElement skeleton : instance.Children("skeleton")) {
      // The url leads to a node, but joints are looked up by that node's sid.
      TDAEVisualNode* node = FindNodeByUrl(Trim(skeleton.Text()), true);
      const std::string& sid = node->FSid;
      TJointDef* joint;
      // A reference the skin already has for this joint is reused, and listed as a skeleton only
      // if it is not there yet. Otherwise the joint must exist in the model, and a new reference
      // to it is made when there is a skin.
      if (TJointRefDef* ref = skin ? skin->GetJointRef(sid) : nullptr) {
        if (skin->Skeletons().IndexOf(ref) < 0) skin->Skeletons().Add(ref);
        joint = ref->Joint();
      } else {
        joint = FindJointById(sid);
        if (!joint) throw Exception(Format("failed to find skeleton joint: %s", {sid}));
        if (skin) skin->Skeletons().Add(TDAEJointRef::Create(joint, controller, true));
      }
      // The controller is attached to the armature found through the skeleton's joint, so an
      // instance without skeleton elements is attached to none here.
      TArmatureDef* armature = GetArmatureBySkeleton(joint);
      if (!armature) throw Exception("failed to link controller instance with armature - armature not found");
      armature->AddController(controller);
    }
  }
}

TDAEController* TDAEModel::LoadController(const TDAEElement& AController) {
  const TDAEElement skinElement = AController.Child("skin");
  // The skin's source names the geometry that the controller deforms; LoadControllerInstances
  // later treats this target as a mesh if it is one.
  TTransformDef* target = FindChildById(std::string(skinElement.Attribute("source")), true);
  TDAEController* controller = TDAEController::Create(target);
  controller->SetId(std::string(AController.Attribute("id")));
  AddController(controller);
  controller->FArmature = AController.Attribute("name");
  // Controllers without a name go by their id as armature name.
  if (controller->FArmature.empty()) controller->FArmature = AController.Attribute("id");
  controller->SetSkin(LoadSkinController(controller, skinElement));
  // Has to follow SetSkin: linking a joint asks the controller for its skin to get the bind pose
  // and weights. The cast holds because LoadSkinController returns a TDAESkin.
  static_cast<TDAESkin*>(controller->Skin())->LinkJoints(this);
  return controller;
}

TDAESkin* TDAEModel::LoadSkinController(TDAEController* AController, const TDAEElement& ASkin) {
  // The pointer owns the skin until the release at the end, so an exception raised while parsing
  // does not leak it.
  TObjectPtr<TDAESkin> skin(TDAESkin::Create(AController));
  skin->FSource = ASkin.Attribute("source");
  skin->SetId(skin->FSource + "_skin");
  skin->SetBindShapeMatrix(StrToMatrix3D(NormalizeText(ASkin.Child("bind_shape_matrix").Text())).Transpose());
  const TDAEElementList sources = ASkin.Children("source");
  for (const TDAEElement input : ASkin.Child("joints").Children("input")) {
    const std::string semantic = UpperCase(input.Attribute("semantic"));
    const TDAEElement source = FindSource(sources, input.Attribute("source"));
    // An input whose source is missing is passed over; for the joint names this surfaces below as
    // "joints not defined".
    if (!source.Exists()) continue;
    if (semantic == "JOINT") {
      // Joint names may come in any of these array kinds; the first one that carries a count
      // attribute is taken.
      for (const char* kind : {"Name_array", "IDREF_array", "SIDREF_array", "token_array"}) {
        const TDAEElement array = source.Child(kind);
        if (!array.HasAttribute("count")) continue;
        skin->FJointIds = SplitAtSpaces(NormalizeText(array.Text()));
        // Gives each joint an empty influence list, so the weights read below can be filed by
        // joint index and a joint without influences still has its slot.
        skin->FWeights.assign(skin->FJointIds.size(), {});
        break;
      }
    } else if (semantic == "INV_BIND_MATRIX") {
      skin->BindPoses() = StrToMatrix3DArray(NormalizeText(source.Child("float_array").Text()));
    }
  }

  const TDAEElement vertexWeights = ASkin.Child("vertex_weights");
  if (skin->FWeights.empty()) throw Exception("failed to read joint-vertex-weight list - joints not defined");
  // The number of indices in <v> that one influence takes up, which is the step through <v> below.
  Int64 n = 0;
  std::vector<Single> weights;
  for (const TDAEElement input : vertexWeights.Children("input")) {
    const std::string_view semantic = input.Attribute("semantic");
    if (semantic == "JOINT" || semantic == "WEIGHT") ++n;
    if (semantic != "WEIGHT") continue;
    const TDAEElement array = FindSource(sources, input.Attribute("source")).Child("float_array");
    weights = StrToFloatArray(NormalizeText(array.Text()));
    // A list shorter or longer than its declared count is refused, since the indices in <v> refer
    // to positions in it.
    if (static_cast<Int64>(weights.size()) != array.Count())
      throw Exception(Format("float_array value of \"%s\" contains not the correct number of elements (%d found, "
                             "but %d expected)",
                             {std::string(input.Attribute("source")), static_cast<Int64>(weights.size()),
                              array.Count()}));
  }
  const std::vector<Integer> vcount = StrToIntArray(NormalizeText(vertexWeights.Child("vcount").Text()));
  const std::vector<Integer> v = StrToIntArray(NormalizeText(vertexWeights.Child("v").Text()));
  Int64 influences = 0;
  // Negative counts are refused before summing; otherwise they could lower the total and let the
  // size check below pass for a <v> that is too short.
  for (Integer c : vcount) {
    if (c < 0) throw Exception(Format("negative influence count %d in <vcount>", {c}));
    influences += c;
  }
  // With n of at least 2, reading v[p] and v[p + 1] stays inside one influence's group. Without
  // influences the loop body below does not run, so missing inputs do no harm.
  if (influences > 0 && n < 2) throw Exception("<vertex_weights> needs a JOINT and a WEIGHT input");
  // Example: <vcount> "2 1" with two inputs makes 3 influences and needs 6 indices. This check up
  // front is what lets the loop read <v> without testing p; surplus indices are ignored.
  const Int64 needed = TimesCapped(influences, n);
  if (needed > static_cast<Int64>(v.size()))
    throw Exception(Format("<vertex_weights> needs %d indices in <v>, which holds %d",
                           {needed, static_cast<Int64>(v.size())}));
  size_t p = 0;
  const auto jointCount = static_cast<Int64>(skin->FWeights.size());
  // i is the vertex, and the result is regrouped by joint. With <vcount> "2 1" and <v> "0 0 1 1 0
  // 2", vertex 0 gets joint 0 with weight 0 and joint 1 with weight 1, and vertex 1 gets joint 0
  // with weight 2; joint 0 thus lists vertices 0 and 1.
  for (size_t i = 0; i < vcount.size(); ++i) {
    // p advances in the loop header, so an influence skipped with continue still uses up its
    // indices and the next one is read from the right place.
    for (Integer k = 0; k < vcount[i]; ++k, p += static_cast<size_t>(n)) {
      const Integer j = v[p];
      const Integer w = v[p + 1];
      // -1 binds to the bind shape itself; other joints outside the list and
      // weights outside the array name nothing.
      if (j < 0 || j >= jointCount) continue;
      // The weight index is checked only when there are weights; with an empty array the influence
      // is kept with a weight of 0.
      if (!weights.empty() && (w < 0 || static_cast<size_t>(w) >= weights.size())) continue;
      skin->FWeights[static_cast<size_t>(j)].push_back(
          {static_cast<Integer>(i), w, weights.empty() ? 0.0f : weights[static_cast<size_t>(w)]});
    }
  }
  return skin.release();
}

// ===========================================================================
// Animations

TAnimationDef* TDAEModel::AddAnimationFromStream(TStream* AStream, const std::string& AFileName) {
  // Failures that are not the system's own (out of memory, say) leave
  // as its error; a refusal names the file.
  try {
    TDAEDocument document;
    document.LoadFromStream(AStream);
    TAnimationDef* animation = nullptr;
    ReadUnchanged(document.View(), [&] {
      const TDAEElement root = document.Root();
      LoadAsset(root);
      // The new animation has to be current before the channels are read, because
      // LoadAnimationChannels adds its stages to the current one and returns without reading when
      // there is none.
      animation = AddEmptyAnimation(AnimationNameFor(AFileName));
      SetCurrentAnimation(animation);
      if (root.HasChild("library_animations")) LoadAnimations(root.Child("library_animations"));
      // Runs last, since it goes through the stages that the channels have created.
      ResolveStageTargets(animation);
    });
    return animation;
  } catch (...) {
    RaiseFrom(std::current_exception(), AFileName);
  }
}

void TDAEModel::LoadAnimations(const TDAEElement& ALibrary) {
  for (const TDAEElement animation : ALibrary.Children("animation")) {
    const TDAEElementList nested = animation.Children("animation");
    // An element without nested animations is read itself; one with them is taken as a group, and
    // its direct children are read.
    if (nested.IsEmpty()) {
      LoadAnimationChannels(animation);
    } else {
      for (const TDAEElement inner : nested) LoadAnimationChannels(inner);
    }
  }
}

TDAEAnimationStage* TDAEModel::LoadAnimationChannels(const TDAEElement& AAnimation) {
  TAnimationDef* animation = CurrentAnimation();
  if (!animation) return nullptr;
  const TDAEElementList sources = AAnimation.Children("source");
  const TDAEElementList samplers = AAnimation.Children("sampler");
  // Created at the first usable channel and shared by the later ones, so an element without matrix
  // channels adds no stage and the result is null.
  TDAEAnimationStage* stage = nullptr;
  Integer k = -1;
  for (const TDAEElement channel : AAnimation.Children("channel")) {
    // Counts skipped channels too, so an interpolator's number is the channel's position in the
    // element and the numbers may have gaps.
    ++k;
    const std::string target(channel.Attribute("target"));
    const std::string samplerId = WithoutHash(channel.Attribute("source"));
    TDAEElement sampler;
    for (const TDAEElement s : samplers)
      if (s.Attribute("id") == samplerId) {
        sampler = s;
        break;
      }
    if (!sampler.Exists()) continue;
    TDAEElement input, output, interpolation;
    for (const TDAEElement i : sampler.Children("input")) {
      const std::string_view semantic = i.Attribute("semantic");
      if (semantic == "INPUT")
        input = FindSource(sources, i.Attribute("source"));
      else if (semantic == "OUTPUT")
        output = FindSource(sources, i.Attribute("source"));
      else if (semantic == "INTERPOLATION")
        interpolation = FindSource(sources, i.Attribute("source"));
    }
    // Only whole transformations are animated: a channel of a single
    // member (a translation, an angle) has no 16-value output.
    if (!input.Exists() || !output.Exists() ||
        output.Child("technique_common").Child("accessor").Stride() != 16) {
      Log::d("COLLADA: animation channel \"%s\" is no matrix channel - skipped", {target});
      continue;
    }
    if (!stage) {
      TObjectPtr<TDAEAnimationStage> created(TDAEAnimationStage::Create(animation));
      created->SetId(std::string(AAnimation.Attribute("id")));
      // Ownership is given up only after AddStage has returned; if it or SetId raises, the pointer
      // still frees the stage.
      animation->AddStage(created.get());
      stage = created.release();
    }
    stage->FChannel = target;
    // "Hip/matrix" gives "Hip"; without a slash find returns npos and the whole target is the node
    // id. An empty id leaves the stage without a target, and ResolveStageTargets passes over it.
    const std::string node = target.substr(0, target.find('/'));
    stage->FTarget = node.empty() ? nullptr : FindNodeByUrl(node, true);

    TTransformationInterpolatorDef* interpolator = TTransformationInterpolatorDef::Create(stage);
    interpolator->SetId(Format("%s_Interpolator_%d", {stage->Id(), k}));
    stage->AddInterpolator(interpolator);

    std::vector<TMatrix3D> values;
    const TDAEElement outputArray = output.Child("float_array");
    if (outputArray.Count() > 0) values = StrToMatrix3DArray(NormalizeText(outputArray.Text()));
    // Stays empty when the sampler names no interpolation source, which, unlike input and output,
    // is optional.
    TAnimationKeyInterpolationDynArray interpolations;
    const TDAEElement names = interpolation.Child("Name_array");
    if (interpolation.Exists() && names.Count() > 0)
      for (const std::string& name : SplitAtSpaces(NormalizeText(names.Text())))
        interpolations.push_back(InterpolationOf(name));
    std::vector<Single> times;
    Single duration = 1;
    const TDAEElement inputArray = input.Child("float_array");
    if (inputArray.Count() > 0) {
      times = StrToFloatArray(NormalizeText(inputArray.Text()));
      // A last time of 0 (or below) leaves the times as they are.
      const Single last = ArrayLastValue(times);
      // The last time becomes the duration and the keys become fractions of it: times 0, 0.5 and 2
      // give a duration of 2 and keys 0, 0.25 and 1. The duration has to be taken first, as the
      // division turns the last time into 1.
      if (last > 0) {
        duration = last;
        times = DivideByLastValue(times);
      }
    }
    interpolator->AddKeys(times, values, interpolations);
    interpolator->SetDuration(duration);
  }
  return stage;
}

void TDAEModel::ResolveStageTargets(TAnimationDef* AAnimation) {
  if (!AAnimation || !AAnimation->Stages()) return;
  for (TAnimationStageDef* s : *AAnimation->Stages()) {
    auto* stage = dynamic_cast<TDAEAnimationStage*>(s);
    if (!stage || !stage->FTarget) continue;
    TDAEVisualNode* node = stage->FTarget;
    TCustomDef* reference = nullptr;
    // Sid, name and id are tried in this order and the first hit wins. Joint nodes are looked up
    // among the joints, other nodes among the definitions, so a joint node does not resolve to
    // some other definition with the same id.
    for (const std::string* ident : {&node->FSid, &node->FName, &node->FId}) {
      reference = dynamic_cast<TDAEJointNode*>(node) ? static_cast<TCustomDef*>(FindJointById(*ident))
                                                     : FindDefById(*ident);
      if (reference) break;
    }
    // A target node that matches nothing raises, unlike a stage without a target, which is skipped
    // above.
    if (!reference)
      throw Exception(Format("failed to resolve animation stage target reference for #%s", {node->FId}));
    stage->SetReference(reference);
  }
}

void TDAEModel::ResolveAllStageTargets() {
  // The list may be null, in which case there is nothing to resolve. An exception from one
  // animation leaves those after it unresolved.
  if (!Animations()) return;
  for (TAnimationDef* animation : *Animations()) ResolveStageTargets(animation);
}

}  // namespace Korvane
