/*
 * Loads the node tree of a binary FBX file into a model definition and keeps the table of
 * connections between its objects. The load methods share the state in FCache: reading the
 * structure comes first, LoadConnections then resolves object ids against the cache's node table,
 * and LoadObjects runs last, when both are in place. An animation-only file goes through a shorter
 * path that adds to a cache already in use. Both entry points catch every failure and pass it to
 * RaiseFrom with a file name.
 */
#include "lib/formats/fbx/Korvane.FBX.Model.h"

#include <algorithm>
#include <array>

#include "platform/rtl/FileErrors.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Log.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TFBXCache, "Korvane.FBX.Model")
KORVANE_IMPLEMENT_CLASS(TFBXModel, "Korvane.FBX.Model")

// ===========================================================================
// Connections

void TFBXConnections::Enter(const TKey& AKey, PFBXConnection ARecord, bool AReplace) {
  // Files the record under one direction of the pair. FMap holds one record per key and the list
  // of AKey.A holds the same records in order, so both must change together.
  auto it = FMap.find(AKey);
  std::vector<PFBXConnection>& list = FByNode[AKey.A];
  if (it != FMap.end()) {
    if (!AReplace) {
      // The ids already match through the key, so this compares node pointers: "modified" means
      // that another node object now carries one of the ids.
      const PFBXConnection old = it->second;
      const bool same = old->Node1 == ARecord->Node1 && old->Node2 == ARecord->Node2;
      Log::d(same ? "connection \"%s\" already exists in sub-sub-map"
                  : "connection \"%s\" already exists in sub-sub-map - but modified",
             {AKey.Key});
      // The first record stays in force. The new one remains in FBuffer, still counted by Count(),
      // but no look-up reaches it through this key.
      return;
    }
    // A record in FMap under this key is also in this list, so find succeeds; erasing end() would
    // be undefined. The replacement is appended below, so it moves to the end of the order instead
    // of taking the old place.
    list.erase(std::find(list.begin(), list.end(), it->second));
    it->second = ARecord;
  } else {
    FMap.emplace(AKey, ARecord);
  }
  list.push_back(ARecord);
}

// Creates the record and enters it twice, as (1, 2) and (2, 1), so that either object finds it. A
// node connected to itself gives the same key both times: the second Enter then logs a duplicate,
// or with AReplace swaps the record for itself, and the list holds it once either way.
PFBXConnection TFBXConnections::Add(TFBXConnectionKind AKind, TFBXNode* ANode1, TFBXNode* ANode2,
                                    const std::string& AData, bool AReplace) {
  auto rec = std::make_unique<TFBXConnection>();
  // Must be taken before the push: the first record gets 0, the next 1.
  rec->Index = static_cast<Int64>(FBuffer.size());
  rec->Data = AData;
  rec->Kind = AKind;
  rec->Node1 = ANode1;
  rec->Node2 = ANode2;
  // The record lives on the heap, so this pointer survives the move and later growth of FBuffer.
  PFBXConnection r = rec.get();
  FBuffer.push_back(std::move(rec));
  // Records without a property name are keyed by their index, so two plain links between the same
  // pair, say records 4 and 9, get keys "4" and "9" and both stay. For the same reason AReplace
  // doesn't make one of them replace the other.
  const std::string key = AData.empty() ? std::to_string(r->Index) : AData;
  Enter(TKey{ANode1->Id, ANode2->Id, key}, r, AReplace);
  Enter(TKey{ANode2->Id, ANode1->Id, key}, r, AReplace);
  return r;
}

PFBXConnection TFBXConnections::AddConnection(TFBXConnectionKind AKind, TFBXNode* ANode1, TFBXNode* ANode2,
                                              const std::string& AData) {
  return Add(AKind, ANode1, ANode2, AData, false);
}

PFBXConnection TFBXConnections::AddOrReplaceConnection(TFBXConnectionKind AKind, TFBXNode* ANode1, TFBXNode* ANode2,
                                                       const std::string& AData) {
  return Add(AKind, ANode1, ANode2, AData, true);
}

// The order of the nodes doesn't matter, as both directions are filed. A record added without a
// property name is found by its decimal index; an empty AData matches nothing, because Add files
// no record under an empty key.
PFBXConnection TFBXConnections::GetConnection(TFBXNode* ANode1, TFBXNode* ANode2, const std::string& AData) const {
  auto it = FMap.find(TKey{ANode1->Id, ANode2->Id, AData});
  return it == FMap.end() ? nullptr : it->second;
}

const std::vector<PFBXConnection>* TFBXConnections::GetConnections(const TFBXNode* ANode) const {
  if (!ANode) return nullptr;
  auto it = FByNode.find(ANode->Id);
  // The pointer leads to the live list: adding connections while walking it can invalidate the
  // iterators.
  return it == FByNode.end() || it->second.empty() ? nullptr : &it->second;
}

// Finds the limb node above this limb node. The list also holds records in which this node is the
// parent, hence the test on Node1; without it a child could be taken for the parent. The first
// match in the list wins.
TFBXNode* TFBXNode::GetParent(const TFBXCache* ACache) const {
  if (!ACache || NodeType() != ntLimbNode) return nullptr;
  const std::vector<PFBXConnection>* list = ACache->Connections.GetConnections(this);
  if (!list) return nullptr;
  for (PFBXConnection c : *list)
    if (c->Kind == fbxOO && c->Node1 == this && c->Node2->Name == "Model" && c->Node2->NodeType() == ntLimbNode)
      return c->Node2;
  return nullptr;
}

void TFBXMaterialMap::Sort() {
  std::stable_sort(Materials.begin(), Materials.end(),
                   [](const TFBXMaterialNode& A, const TFBXMaterialNode& B) { return A.Index < B.Index; });
}

// ===========================================================================
// The cache

TFBXCache::TFBXCache() { SetUseBuffersAsArray(true); }

TFBXCache::~TFBXCache() = default;

TMaterialRefDef* TFBXCache::DoOnCreateMaterialRef(TMeshDef* AMesh, TMaterialDef* AMaterial) {
  if (!AMesh || !AMaterial) return nullptr;
  auto* ref = TMaterialRefDef::Create();
  AMesh->SetMaterial(ref);
  ref->SetId(AMaterial->Id());
  ref->SetReference(AMaterial);
  return ref;
}

// ===========================================================================
// The model

TFBXModel::TFBXModel(TMeshDef* AOwner, TObject* APackage) : TModelDef(AOwner, APackage) {}

TFBXModel::~TFBXModel() { delete FCache; }

// Gives callers a list they can loop over without a null check; nodes without connections share
// one empty list. The reference is good only as long as the cache is.
const std::vector<PFBXConnection>& TFBXModel::ConnectionsOf(const TFBXNode* ANode) const {
  static const std::vector<PFBXConnection> none;
  const std::vector<PFBXConnection>* list = FCache ? FCache->Connections.GetConnections(ANode) : nullptr;
  return list ? *list : none;
}

TTransformDef* TFBXModel::FindChildById(const std::string& AId, bool AThrowException) {
  // The first search is told not to throw, so a miss can go on to the suffixed name: "Arm" is
  // tried first, then "Arm_Seg". Only the second search follows AThrowException.
  if (TTransformDef* d = TModelDef::FindChildById(AId, false)) return d;
  return TModelDef::FindChildById(AId + "_Seg", AThrowException);
}

void TFBXModel::LoadFromStream(TStream* AStream, TFBXCache* ACache) {
  // Failures that are not the system's own (out of memory, say) leave
  // as its error; a refusal names the file.
  try {
    // Ownership passes before anything is read, so the caller must not delete ACache even when the
    // load fails. Passing the cache already held keeps it. ACache must not be null, since the
    // guard below writes to it at once.
    if (FCache != ACache) {
      delete FCache;
      FCache = ACache;
    }
    TFBXNode* connections = nullptr;
    TFBXNode* objects = nullptr;
    // The largest arrays arrive while the model is built (the polygon walk
    // reads per-corner layers as they come); they are all settled before
    // the load ends.
    struct TDefer {
      TFBXCache* Cache;
      explicit TDefer(TFBXCache* ACache) : Cache(ACache) { Cache->DeferLargeArrays = true; }
      // Also runs when the load throws, and before the handlers below, so they settle the arrays
      // with deferral already off.
      ~TDefer() { Cache->DeferLargeArrays = false; }
    } defer(FCache);
    ReadFBXFileStructure(AStream, *FCache, false, connections, objects);
    LoadGlobalSettings();
    // The reader may leave either node unset; the tree is then searched by name.
    if (!connections) connections = FindFirstNode("Connections");
    if (!connections) throw Exception("failed to find \"Connections\" node in file structure");
    // Connections must be in before the objects are built, because parent look-ups such as
    // GetParent read them.
    LoadConnections(connections, false);
    if (TFBXNode* defs = FindFirstNode("Definitions")) LoadDefinitions(defs);
    if (!objects) objects = FindFirstNode("Objects");
    if (!objects) throw Exception("failed to find \"Objects\" node in file structure (1)");
    LoadObjects(objects);
    FCache->SettleArrays();
  } catch (...) {
    // An array that failed to inflate raises instead of what followed it.
    try {
      // FCache is checked because the failure may have come before a cache was set.
      if (FCache) FCache->SettleArrays();
    } catch (...) {
      RaiseFrom(std::current_exception(), Filename());
    }
    // With the inner handler left, the current exception is again the one that stopped the load.
    RaiseFrom(std::current_exception(), Filename());
  }
}

TAnimationDef* TFBXModel::AddAnimationFromStream(TStream* AStream, const std::string& AFileName, TFBXCache* ACache) {
  // Failures that are not the system's own (out of memory, say) leave
  // as its error; a refusal names the file.
  try {
    // A null ACache means the cache of the earlier load. A different one replaces it, and the old
    // node tree goes with it.
    if (ACache && FCache != ACache) {
      delete FCache;
      FCache = ACache;
    }
    if (!FCache) throw Exception("failed to post-load animation - model cache not assigned");
    struct TReset {
      TFBXCache* C;
      // Clears the name on every way out, so a later load with this cache doesn't take itself for
      // an animation file.
      ~TReset() { C->SeparatedAnimationFile.clear(); }
    } reset{FCache};
    FCache->SeparatedAnimationFile = AFileName;
    TFBXNode* connections = nullptr;
    TFBXNode* objects = nullptr;
    ReadFBXFileStructure(AStream, *FCache, true, connections, objects);
    // Unlike LoadFromStream there is no search by name here: the cache may already hold a tree,
    // and the search could return that file's node.
    if (!connections) throw Exception("failed to find \"Connections\" node in file structure");
    // Replacing lets this file's property links win over those the cache holds for the same pair
    // and property name.
    LoadConnections(connections, true);
    if (!objects) throw Exception("failed to find \"Objects\" node in file structure");
    // Stops at the first stack that yields an animation; later stacks are not read.
    if (const TFBXNodeList* stacks = objects->FindNodes("AnimationStack"))
      for (const auto& s : stacks->Items)
        if (TAnimationDef* a = LoadAnimationStackFromNode(s.get())) return a;
    return nullptr;
  } catch (...) {
    RaiseFrom(std::current_exception(), AFileName);
  }
}

void TFBXModel::LoadGlobalSettings() {
  // Resets to the same defaults as the member initialisers in the class, so a second load keeps
  // nothing of the first and a file without settings still gets defined values. Change the two
  // places together.
  FUpAxis = TFBXAxis::axisY;
  FUpAxisSign = -1;
  FFrontAxis = TFBXAxis::axisZ;
  FFrontAxisSign = -1;
  FCoordAxis = TFBXAxis::axisX;
  FCoordAxisSign = -1;
  FOriginalUpAxis = TFBXAxis::axisY;
  FOriginalUpAxisSign = -1;
  FUnitScaleFactor = 1;
  FOriginalUnitScaleFactor = 1;
  FAmbientColor = TAlphaColorF{0, 0, 0, 1};
  FDefaultCamera.clear();
  FTimeMode = FTimeProtocol = FSnapOnFrameMode = 0;
  FTimeSpanStart = FTimeSpanStop = 0;
  FCustomFrameRate = -1;
  FTimeMarker.clear();
  FCurrentTimeMarker = -1;
  TFBXNode* settings = FindFirstNode("GlobalSettings");
  if (!settings) return;
  const TFBXNodeList* groups = settings->FindNodes("Properties70");
  if (!groups) return;
  auto axis = [](const TFBXValue& V, TFBXAxis& AAxis) {
    const Int64 a = V.AsInt64();
    // Only the three axes: other values keep the default.
    if (a >= 0 && a <= 2) AAxis = static_cast<TFBXAxis>(a);
  };
  for (const auto& group : groups->Items) {
    const TFBXNodeList* ps = group->FindNodes("P");
    if (!ps) continue;
    for (const auto& p : ps->Items) {
      const TFBXProperty* first = p->Prop(0);
      if (!first) continue;
      const std::string name = ExtractFBXObjectName(first->AsText());
      const TFBXValue v = p->GetPropertyValue();
      // Each match simply assigns, so a repeated name ends with its last value, and unknown names
      // are ignored.
      if (name == "UpAxis") axis(v, FUpAxis);
      else if (name == "FrontAxis") axis(v, FFrontAxis);
      else if (name == "CoordAxis") axis(v, FCoordAxis);
      else if (name == "OriginalUpAxis") axis(v, FOriginalUpAxis);
      else if (name == "UpAxisSign") FUpAxisSign = static_cast<int8_t>(v.AsInt64());
      else if (name == "FrontAxisSign") FFrontAxisSign = static_cast<int8_t>(v.AsInt64());
      else if (name == "CoordAxisSign") FCoordAxisSign = static_cast<int8_t>(v.AsInt64());
      else if (name == "OriginalUpAxisSign") FOriginalUpAxisSign = static_cast<int8_t>(v.AsInt64());
      else if (name == "UnitScaleFactor") FUnitScaleFactor = v.AsFloat();
      else if (name == "OriginalUnitScaleFactor") FOriginalUnitScaleFactor = v.AsFloat();
      else if (name == "CustomFrameRate") FCustomFrameRate = v.AsFloat();
      else if (name == "AmbientColor") FAmbientColor = v.AsColor();
      else if (name == "DefaultCamera") FDefaultCamera = v.AsString();
      else if (name == "TimeMarker") FTimeMarker = v.AsString();
      else if (name == "TimeMode") FTimeMode = static_cast<Integer>(v.AsInt64());
      else if (name == "TimeProtocol") FTimeProtocol = static_cast<Integer>(v.AsInt64());
      else if (name == "SnapOnFrameMode") FSnapOnFrameMode = static_cast<Integer>(v.AsInt64());
      else if (name == "CurrentTimeMarker") FCurrentTimeMarker = static_cast<Integer>(v.AsInt64());
      else if (name == "TimeSpanStart") FTimeSpanStart = v.AsInt64();
      else if (name == "TimeSpanStop") FTimeSpanStop = v.AsInt64();
    }
  }
}

void TFBXModel::LoadConnections(TFBXNode* AConnections, bool AReplace) {
  // Goes through every child list whatever its name, and takes each child with at least three
  // properties as a connection: kind, first id, second id.
  for (const TFBXNodeList& list : AConnections->Nodes) {
    for (const auto& c : list.Items) {
      const auto& p = c->Properties;
      if (p.size() <= 2) continue;
      if (p[0].TypeCode() != 'S') throw Exception("invalid datatype for connection-property \"kind\"");
      const std::string kind = p[0].AsText();
      TFBXConnectionKind k;
      if (kind == "OO") k = fbxOO;
      else if (kind == "OP") k = fbxOP;
      else if (kind == "PP") k = fbxPP;
      else throw Exception(Format("unknown connection type: %s", {kind}));
      // Object ids must be stored as 64-bit integers; another type refuses the load.
      if (p[1].TypeCode() != 'L') throw Exception("invalid datatype for connection-property \"node.1\"");
      if (p[2].TypeCode() != 'L') throw Exception("invalid datatype for connection-property \"node.2\"");
      std::string data;
      // OO links carry no property name. OP and PP links need a fourth property, so one with only
      // three raises the list error for index 3.
      if (k != fbxOO) {
        if (p.size() < 4) throw EListError(Format("List index out of bounds (%d)", {3}));
        if (p[3].TypeCode() != 'S') throw Exception("invalid datatype for connection-property \"propertyname\"");
        data = p[3].AsText();
      }
      auto n1 = FCache->NodeByHash.find(p[1].AsInt64());
      auto n2 = FCache->NodeByHash.find(p[2].AsInt64());
      // A link to an id without a node is dropped silently and the load goes on.
      if (n1 == FCache->NodeByHash.end() || n2 == FCache->NodeByHash.end()) continue;
      if (AReplace)
        FCache->Connections.AddOrReplaceConnection(k, n1->second, n2->second, data);
      else
        FCache->Connections.AddConnection(k, n1->second, n2->second, data);
    }
  }
}

void TFBXModel::LoadDefinitions(TFBXNode* ADefinitions) {
  const TFBXNodeList* types = ADefinitions->FindNodes("ObjectType");
  if (!types) return;
  for (const auto& t : types->Items) {
    auto def = std::make_unique<TFBXDefinition>();
    TFBXDefinition* d = def.get();
    // Stored before it is filled, so a type without a template still leaves an entry with its Id.
    // The object stays at its address, so d remains valid.
    Definitions.push_back(std::move(def));
    if (const TFBXProperty* id = t->Prop(0)) d->Id = id->AsText();
    TFBXNode* tpl = t->FindFirstNode("PropertyTemplate");
    if (!tpl) continue;
    if (const TFBXProperty* code = tpl->Prop(0)) d->TypeCode = code->AsText();
    const TFBXNodeList* groups = tpl->FindNodes("Properties70");
    if (!groups) continue;
    for (const auto& g : groups->Items)
      if (const TFBXNodeList* ps = g->FindNodes("P"))
        for (const auto& p : ps->Items)
          if (const TFBXProperty* name = p->Prop(0)) d->AddProperty(name->AsText(), p->GetPropertyValue());
  }
}

void TFBXModel::LoadObjects(TFBXNode* AObjects) {
  if (const TFBXNodeList* materials = AObjects->FindNodes("Material"))
    for (const auto& m : materials->Items) LoadMaterialFromNode(m.get());
  if (const TFBXNodeList* models = AObjects->FindNodes("Model")) {
    FCache->SegmentIds.clear();
    // This loop must finish before any model is loaded: a mesh may come earlier in the file than a
    // segment of the same name, and its geometry has to know by then whether to keep its arrays.
    for (const auto& m : models->Items) {
      const TFBXNodeType type = m->NodeType();
      if (type != ntNull && type != ntLimbNode && type != ntLine && type != ntNurbsCurve) continue;
      const std::string name = m->ObjectName();
      FCache->SegmentIds.insert(name);
      // Matches the two names FindChildById tries: a model "Arm" enters "Arm" and "Arm_Seg".
      FCache->SegmentIds.insert(name + "_Seg");
    }
    std::vector<TFBXNode*> chain;
    for (const auto& m : models->Items) LoadModelFromNode(m.get(), chain);
  }
  BuildSkeletons(AObjects);
  // The size is read again on each pass, so the loop stays valid if the list grows meanwhile.
  for (size_t i = 0; i < FCache->Skeletons.size(); ++i) BuildArmature(FCache->Skeletons[i].get());
  // Joint links of a skin refer to joint definitions, so the armatures must be built before this.
  if (const TFBXNodeList* deformers = AObjects->FindNodes("Deformer"))
    for (const auto& d : deformers->Items) LoadDeformerFromNode(d.get());
  // Every stack is loaded here, whereas AddAnimationFromStream stops at the first usable one.
  if (const TFBXNodeList* stacks = AObjects->FindNodes("AnimationStack"))
    for (const auto& s : stacks->Items) LoadAnimationStackFromNode(s.get());
}

}  // namespace Korvane
