// Segments, lights, cameras, meta data, shaders, the bitmap cache and the
// load options.
#include <cmath>
#include <cstdint>

#include "lib/defs/Korvane.DefTypes.h"
#include "lib/defs/Korvane.DefTypes.JsonAccess.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

// Implements the smaller definitions and helpers around a model: segments, lights, cameras, meta
// tags, cached bitmaps and load options. The node types extend the base ToJSON and FromJSON with
// their own keys. References are stored as ids and become pointers either while reading or in
// LateResolveFromJSON, once the whole model is there. A light or camera created with the model as
// its owner lists itself in the model. Cache entries either own their bitmap or only refer to one,
// and a single flag decides who frees it.
KORVANE_IMPLEMENT_CLASS(TSegmentDef, "Korvane.DefTypes")
KORVANE_IMPLEMENT_CLASS(TLightDef, "Korvane.DefTypes")
KORVANE_IMPLEMENT_CLASS(TCameraDef, "Korvane.DefTypes")
KORVANE_IMPLEMENT_CLASS(TMetaDef, "Korvane.DefTypes")
KORVANE_IMPLEMENT_CLASS(TModelMetaDef, "Korvane.DefTypes")
KORVANE_IMPLEMENT_CLASS(TShaderDef, "Korvane.DefTypes")
KORVANE_IMPLEMENT_CLASS(TKorvaneBitmapCacheEntry, "Korvane.DefTypes", [](TClassBuilder<TKorvaneBitmapCacheEntry>& B) {
  B.Property("Filename", &TKorvaneBitmapCacheEntry::Filename, &TKorvaneBitmapCacheEntry::SetFilename).Default("");
  B.Property("Bitmap", &TKorvaneBitmapCacheEntry::Bitmap, &TKorvaneBitmapCacheEntry::SetBitmap);
})
KORVANE_IMPLEMENT_CLASS(TKorvaneBitmapCache, "Korvane.DefTypes")

namespace {

using DefJson::IsStringValue;
using DefJson::Member;

// The owner (Part of the node) as the JSON "Owner" text: its id or "".
std::string OwnerIdText(TCustomDef* AOwner) { return AOwner ? AOwner->Id() : std::string(); }

// Lights and cameras: without an owner object, the owner becomes the
// model's definition of the owner id.
void ResolveOwner(TTransformDef* ANode, TModelDef* AModel) {
  // An owner that is already set is kept, so only nodes without one are looked up by id.
  if (ANode->OwnerId().empty() || ANode->GetOwnerRef() || !AModel) return;
  TCustomDef* owner = AModel->FindDefById(ANode->OwnerId());
  // The look-up covers the whole model and may return the node itself. Such a node stays without
  // an owner, as it would otherwise become its own parent. An id that is not found is not an
  // error.
  if (owner && owner != ANode) ANode->SetOwnerRef(owner);
}

// Reads a Single member, refusing non-finite values.
Single ReadSingle(const TCustomDef* ADef, const TJSONObject* AValue, std::string_view AName, Single ACurrent) {
  // A missing member, or one that is not a number, keeps the current value.
  auto* n = dynamic_cast<const TJSONNumber*>(Member(AValue, AName));
  if (!n) return ACurrent;
  // Narrowed before the check on purpose: 1e300 is finite as a double but becomes infinite as a
  // Single, and only the narrowed value is stored.
  const auto v = static_cast<Single>(n->AsDouble());
  if (!std::isfinite(v))
    throw EDefinitionReadError::CreateFmt("non-finite number in \"%s\" of %s \"%s\"",
                                          {AName, ADef->ClassName(), ADef->Id()});
  return v;
}

// The address is written in decimal, so an object at 0x1000 with the prefix "Light_" gets
// "Light_4096". The name is unique among live objects but can differ from run to run, so it must
// not be saved as an id.
std::string AddressName(const char* APrefix, const void* AObject) {
  return APrefix + IntToStr(static_cast<Int64>(reinterpret_cast<std::uintptr_t>(AObject)));
}

}  // namespace

// ===========================================================================
// TSegmentDef

std::unique_ptr<TJSONObject> TSegmentDef::ToJSON() {
  std::unique_ptr<TJSONObject> o = TTransformDef::ToJSON();
  // The id is written, not the pointer, so a reference that could not be resolved still survives a
  // save.
  o->AddPair("Reference", FReferenceId);
  return o;
}

void TSegmentDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TTransformDef::FromJSON(AModel, AValue);
  FReferenceId = GetJSONString(AValue, "Reference", "");
  if (FReferenceId.empty() || !AModel) return;
  // This finds only nodes that have already been read.
  FReference = AModel->FindChildById(FReferenceId, false);
  // A node that comes later in the file is found once the whole model is read.
  if (!FReference) AModel->AddLateResolution(this, AValue);
}

bool TSegmentDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  bool result = TTransformDef::LateResolveFromJSON(AModel, AValue);
  // Fills only a reference that is still open. If the id is unknown even now, it stays null
  // without an error.
  if (!FReference && !FReferenceId.empty() && AModel) FReference = AModel->FindChildById(FReferenceId, false);
  return result;
}

// ===========================================================================
// TLightDef

TLightDef::TLightDef(TCustomDef* AOwner) : TTransformDef(AOwner) {
  // Only a light whose owner is the model itself is listed (and owned) by
  // the model; a light in the node tree is owned by its parent node.
  if (auto* model = dynamic_cast<TModelDef*>(AOwner)) model->AddLight(this);
}

std::string TLightDef::GetQualifiedComponentName() {
  std::string name = SanitizeComponentName(FId);
  // The address is used only when nothing of the id is left after sanitizing, for instance when
  // there is no id.
  return name.empty() ? AddressName("Light_", this) : name;
}

std::unique_ptr<TJSONObject> TLightDef::ToJSON() {
  const Single numbers[] = {FIntensity,          FConstantAttenuation, FLinearAttenuation, FQuadraticAttenuation,
                            FScatteringIntensity, FScatteringExposure,  FScatteringDecay,   FScatteringDensity,
                            FSpotCutOff,          FSpotExponent};
  // JSON has no notation for NaN or infinity, so all the numbers are checked before the object is
  // built.
  CheckFiniteWrite(numbers, "Intensity");
  std::unique_ptr<TJSONObject> o = TTransformDef::ToJSON();
  o->AddPair("Owner", OwnerIdText(FOwner));
  // These texts are the ones FromJSON compares with, case included. Anything else is treated as a
  // point light on both sides.
  const char* type = FLightType == TLightType::Directional ? "Directional"
                     : FLightType == TLightType::Spot      ? "Spot"
                                                           : "Point";
  o->AddPair("LightType", type);
  o->AddPair("Direction", Point3DToStr(FDirection));
  o->AddPair("Diffuse", ColorFToStr(FDiffuse));
  o->AddPair("Ambient", ColorFToStr(FAmbient));
  o->AddPair("Specular", ColorFToStr(FSpecular));
  o->AddPair("Intensity", static_cast<double>(FIntensity));
  o->AddPair("ConstantAttenuation", static_cast<double>(FConstantAttenuation));
  o->AddPair("LinearAttenuation", static_cast<double>(FLinearAttenuation));
  o->AddPair("QuadraticAttenuation", static_cast<double>(FQuadraticAttenuation));
  o->AddPair("ScatteringIntensity", static_cast<double>(FScatteringIntensity));
  o->AddPair("ScatteringExposure", static_cast<double>(FScatteringExposure));
  o->AddPair("ScatteringDecay", static_cast<double>(FScatteringDecay));
  o->AddPair("ScatteringDensity", static_cast<double>(FScatteringDensity));
  o->AddPair("SpotCutOff", static_cast<double>(FSpotCutOff));
  o->AddPair("SpotExponent", static_cast<double>(FSpotExponent));
  return o;
}

void TLightDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TTransformDef::FromJSON(AModel, AValue);
  const std::string type = GetJSONString(AValue, "LightType", "");
  FLightType = type == "Directional" ? TLightType::Directional
               : type == "Spot"      ? TLightType::Spot
                                     : TLightType::Point;
  // The current value is passed as the fallback, so a missing key leaves the field as it was.
  FDirection = GetJSONPoint3D(AValue, "Direction", FDirection);
  FDiffuse = GetJSONColor(AValue, "Diffuse", FDiffuse);
  FAmbient = GetJSONColor(AValue, "Ambient", FAmbient);
  FSpecular = GetJSONColor(AValue, "Specular", FSpecular);
  // X, Y and Z are checked as one run of three Singles starting at X, which needs them to lie next
  // to each other in the type.
  CheckFiniteRead({&FDirection.X, 3}, "Direction");
  FIntensity = ReadSingle(this, AValue, "Intensity", FIntensity);
  FConstantAttenuation = ReadSingle(this, AValue, "ConstantAttenuation", FConstantAttenuation);
  FLinearAttenuation = ReadSingle(this, AValue, "LinearAttenuation", FLinearAttenuation);
  FQuadraticAttenuation = ReadSingle(this, AValue, "QuadraticAttenuation", FQuadraticAttenuation);
  FScatteringIntensity = ReadSingle(this, AValue, "ScatteringIntensity", FScatteringIntensity);
  FScatteringExposure = ReadSingle(this, AValue, "ScatteringExposure", FScatteringExposure);
  FScatteringDecay = ReadSingle(this, AValue, "ScatteringDecay", FScatteringDecay);
  FScatteringDensity = ReadSingle(this, AValue, "ScatteringDensity", FScatteringDensity);
  FSpotCutOff = ReadSingle(this, AValue, "SpotCutOff", FSpotCutOff);
  FSpotExponent = ReadSingle(this, AValue, "SpotExponent", FSpotExponent);
}

bool TLightDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  bool result = TTransformDef::LateResolveFromJSON(AModel, AValue);
  // Left until the end because the owner may be any definition in the model, even one read after
  // this light.
  ResolveOwner(this, AModel);
  return result;
}

// ===========================================================================
// TCameraDef

TCameraDef::TCameraDef(TCustomDef* AOwner) : TTransformDef(AOwner) {
  // As with lights, only a camera created directly under the model is listed there; one inside the
  // node tree belongs to its parent node.
  if (auto* model = dynamic_cast<TModelDef*>(AOwner)) model->AddCamera(this);
}

std::string TCameraDef::GetQualifiedComponentName() {
  std::string name = SanitizeComponentName(FId);
  return name.empty() ? AddressName("Camera_", this) : name;
}

std::unique_ptr<TJSONObject> TCameraDef::ToJSON() {
  const Single numbers[] = {FFOV, FAspectRatio, FNearPlane, FFarPlane};
  CheckFiniteWrite(numbers, "FOV");
  std::unique_ptr<TJSONObject> o = TTransformDef::ToJSON();
  o->AddPair("Owner", OwnerIdText(FOwner));
  // The base object already carries a "Type" member with another meaning, so this pair must be
  // added after it: FromJSON takes the last one.
  o->AddPair("Type", FType == TCameraType::OrthographicCamera ? "Orthographic" : "Perspective");
  o->AddPair("Target", FTarget);
  o->AddPair("FOV", static_cast<double>(FFOV));
  o->AddPair("AspectRatio", static_cast<double>(FAspectRatio));
  o->AddPair("NearPlane", static_cast<double>(FNearPlane));
  o->AddPair("FarPlane", static_cast<double>(FFarPlane));
  return o;
}

void TCameraDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  // A camera of the model's list takes its owner from the first "Owner" at
  // late resolution; one in the node tree keeps its parent.
  auto* model = dynamic_cast<TModelDef*>(FOwner);
  // Worked out before the base reads its members and before FOwner is cleared below. A camera
  // without any owner is treated as listed too.
  const bool listed = !FOwner || (model && model->Cameras() && model->Cameras()->IndexOf(this) >= 0);
  TTransformDef::FromJSON(AModel, AValue);
  if (listed) {
    // The model was the owner only so that the camera could be listed. ResolveOwner skips nodes
    // that already have an owner, so without this line the "Owner" id would have no effect.
    FOwner = nullptr;
    FOwnerId = GetJSONString(AValue, "Owner", "");
  }
  const TJSONValue* type = nullptr;
  // There is no break on purpose: the last "Type" wins, which is the camera's own and not the one
  // the base wrote before it.
  if (AValue)
    for (const TJSONPair* pair : *AValue)
      if (pair->JsonString()->Value() == "Type") type = pair->JsonValue();
  // Only the exact text "Orthographic" selects that type; a missing or different value means
  // perspective.
  FType = IsStringValue(type) && type->Value() == "Orthographic" ? TCameraType::OrthographicCamera
                                                                 : TCameraType::PerspectiveCamera;
  FTarget = GetJSONString(AValue, "Target", FTarget);
  FFOV = ReadSingle(this, AValue, "FOV", FFOV);
  FAspectRatio = ReadSingle(this, AValue, "AspectRatio", FAspectRatio);
  FNearPlane = ReadSingle(this, AValue, "NearPlane", FNearPlane);
  FFarPlane = ReadSingle(this, AValue, "FarPlane", FFarPlane);
}

bool TCameraDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  bool result = TTransformDef::LateResolveFromJSON(AModel, AValue);
  ResolveOwner(this, AModel);
  return result;
}

// ===========================================================================
// TMetaDef

namespace {

bool IsAllowedTag(const TValue& AValue) {
  switch (AValue.Kind()) {
    case tkInteger:
    case tkInt64:
    case tkChar:
    case tkUString:
    case tkFloat:
      return true;
    case tkEnumeration:
      // bool is an enumeration in the type system, so it is told apart from other enumerations by
      // its C++ type.
      return AValue.TypeInfo()->CppType == typeid(bool);
    default:
      return false;
  }
}

// Trimmed, one pair of surrounding double quotes removed (inner doubled quotes
// undoubled), then trimmed of characters up to U+0020.
std::string DequoteTrim(std::string_view AText) {
  std::string s = Trim(std::string(AText));
  // For example, the text "a ""b""" with its outer quotes becomes a "b". The length test stops a
  // single quote character from counting as both the opening and the closing one.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
    s = StringReplace(s.substr(1, s.size() - 2), "\"\"", "\"", {rfReplaceAll});
  return Trim(s);
}

// "Type" and "Id" are the definition's own members, written once by the
// base: a tag of either name would write the member a second time.
bool IsBaseMemberName(std::string_view AName) { return AName == "Type" || AName == "Id"; }

}  // namespace

// An unknown name gives an empty value, not an error; the typed getters below turn that into "", 0
// or false.
TValue TMetaDef::GetTag(const std::string& AIndex) const {
  TValue v;
  FTags.TryGetValue(AIndex, v);
  return v;
}

void TMetaDef::SetTag(const std::string& AIndex, const TValue& AValue) {
  // ToJSON relies on this check: the kinds let in here are the ones it can write.
  if (!IsAllowedTag(AValue))
    throw Exception("TMetaDef.SetTag(): invalid meta tag type - only string, int, float and bool allowed");
  FTags.AddOrSetValue(AIndex, AValue);
}

// Only a missing tag gives the default. A tag of another kind is left to the conversion in TValue.
std::string TMetaDef::GetTagAsString(const std::string& AIndex) const {
  TValue v = GetTag(AIndex);
  return v.IsEmpty() ? std::string() : v.AsString();
}

Integer TMetaDef::GetTagAsInt(const std::string& AIndex) const {
  TValue v = GetTag(AIndex);
  return v.IsEmpty() ? 0 : v.AsInteger();
}

// Whole numbers read from JSON are stored as Int64, so this getter returns them without narrowing.
Int64 TMetaDef::GetTagAsInt64(const std::string& AIndex) const {
  TValue v = GetTag(AIndex);
  return v.IsEmpty() ? 0 : v.AsInt64();
}

Double TMetaDef::GetTagAsFloat(const std::string& AIndex) const {
  TValue v = GetTag(AIndex);
  return v.IsEmpty() ? 0 : v.AsExtended();
}

bool TMetaDef::GetTagAsBool(const std::string& AIndex) const {
  TValue v = GetTag(AIndex);
  return v.IsEmpty() ? false : v.AsBoolean();
}

std::unique_ptr<TJSONObject> TMetaDef::ToJSON() {
  std::unique_ptr<TJSONObject> o = TCustomDef::ToJSON();
  for (const auto& pair : FTags) {
    if (IsBaseMemberName(pair.Key)) continue;
    const TValue& v = pair.Value;
    switch (v.Kind()) {
      case tkInteger:
      case tkInt64:
        o->AddPair(pair.Key, static_cast<Int64>(v.AsInt64()));
        break;
      case tkChar:
      case tkUString:
        o->AddPair(pair.Key, v.AsString());
        break;
      case tkEnumeration:
        // SetTag lets in no enumeration but bool, so the value can be read as one.
        o->AddPair(pair.Key, v.AsBoolean());
        break;
      case tkFloat: {
        const Single f[] = {static_cast<Single>(v.AsExtended())};
        // The check takes Singles, but the tag is a double. Testing the double first lets a value
        // such as 1e300 through, which would look infinite once narrowed.
        if (!std::isfinite(v.AsExtended())) CheckFiniteWrite(f, pair.Key);
        o->AddPair(pair.Key, v.AsExtended());
        break;
      }
      default:
        break;
    }
  }
  return o;
}

void TMetaDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  // Reading replaces the tags and does not merge them, so tags from before are gone even when
  // AValue is null.
  FTags.Clear();
  TCustomDef::FromJSON(AModel, AValue);
  if (!AValue) return;
  for (const TJSONPair* pair : *AValue) {
    const std::string name = DequoteTrim(pair->JsonString()->Value());
    // The base reads these two itself. Taken as tags as well, they would show up among the user's
    // own entries.
    if (IsBaseMemberName(name)) continue;
    const TJSONValue* value = pair->JsonValue();
    if (auto* b = dynamic_cast<const TJSONBool*>(value)) {
      SetTag(name, TValue::From(b->AsBoolean()));
    } else if (dynamic_cast<const TJSONNumber*>(value)) {
      const std::string text = DequoteTrim(value->Value());
      // The spelling decides the kind: 2 becomes an integer tag, while 2.0 and 2e3 become floats,
      // so a float written with a point keeps its kind.
      const bool isFloat = text.find_first_of(".,eE") != std::string::npos;
      Int64 i = 0;
      double d = 0;
      // A whole number too large for Int64, such as 9223372036854775808, fails here and is tried
      // as a float next, which keeps its size but not every digit.
      if (!isFloat && TryStrToInt64(text, i)) {
        SetTag(name, TValue::From(i));
      } else if (TryStrToFloat(StringReplace(text, ",", ".", {rfReplaceAll}), d, DefTypesFormatSettings()) &&
                 std::isfinite(d)) {
        SetTag(name, TValue::From(d));
      }
      // A number that is neither (beyond both ranges) is skipped: a
      // malformed tag does not make the model unreadable.
    } else if (IsStringValue(value)) {
      SetTag(name, TValue::From(value->Value()));
    }
  }
}

// ===========================================================================
// Bitmap cache

TKorvaneBitmapCacheEntry::TKorvaneBitmapCacheEntry(TCollection* ACollection)
    : TCollectionItem(ACollection), FBitmap(TBitmap::Create()) {}

TKorvaneBitmapCacheEntry::~TKorvaneBitmapCacheEntry() {
  // A bitmap that is only referred to belongs to someone else, such as a texture asset, and must
  // not be freed here.
  if (!FIsOnlyRef && FBitmap) FBitmap->Free();
  FBitmap = nullptr;
}

void TKorvaneBitmapCacheEntry::SetBitmap(TBitmap* AValue) {
  // Assigning would overwrite the pixels of a bitmap the entry does not own, so an entry that only
  // refers to one ignores the call.
  if (FIsOnlyRef) return;
  // Copies the content into the entry's own bitmap; AValue stays with the caller.
  FBitmap->Assign(AValue);
}

void TKorvaneBitmapCacheEntry::SetBitmapReference(const std::string& AFilename, TBitmap* AReference) {
  // The entry's own bitmap is freed before its pointer is replaced, or it would be lost.
  // AReference must therefore be another object's bitmap, and it has to live as long as the entry
  // uses it.
  if (!FIsOnlyRef && FBitmap) FBitmap->Free();
  FBitmap = AReference;
  FIsOnlyRef = true;
  FFilename = AFilename;
}

void TKorvaneBitmapCacheEntry::AssignTo(TPersistent* ADest) {
  if (auto* entry = dynamic_cast<TKorvaneBitmapCacheEntry*>(ADest)) {
    // Goes through SetBitmap, so the target gets a copy of the pixels and the two entries never
    // share one owned bitmap.
    entry->SetBitmap(FBitmap);
    return;
  }
  TCollectionItem::AssignTo(ADest);
}

TKorvaneBitmapCache::TKorvaneBitmapCache(TPersistent* AOwner)
    : TOwnedCollection(AOwner, TKorvaneBitmapCacheEntry::ClassInfo()) {}

TKorvaneBitmapCacheEntry* TKorvaneBitmapCache::Items(int AIndex) const {
  // The cast holds because the collection is constructed with the entry class as its item type.
  return static_cast<TKorvaneBitmapCacheEntry*>(TOwnedCollection::Items(AIndex));
}

TKorvaneBitmapCacheEntry* TKorvaneBitmapCache::AddEntry() { return static_cast<TKorvaneBitmapCacheEntry*>(Add()); }

// Exact names are tried over the whole cache first, so a match on the bare file name cannot win
// over a full one further down.
TKorvaneBitmapCacheEntry* TKorvaneBitmapCache::FindBitmap(const std::string& AFilename) const {
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->Filename() == AFilename) return Items(i);
  // Names from other systems may separate folders with "\".
  auto bare = [](const std::string& AName) {
    const size_t p = AName.find_last_of("/\\");
    return p == std::string::npos ? AName : AName.substr(p + 1);
  };
  // From here folders are ignored: "maps\wood.png" finds an entry named "C:/art/wood.png". If
  // several folders hold a file of that name, the first entry wins.
  const std::string name = bare(AFilename);
  for (int i = 0; i < Count(); ++i)
    if (bare(Items(i)->Filename()) == name) return Items(i);
  return nullptr;
}

// ===========================================================================
// TKorvaneLoadOptions

TKorvaneLoadOptions TKorvaneLoadOptions::Create(const std::string& APathOrUID, TObject* APackage, TObject* AAsset) {
  // The other overloads all end up here, so the default of importing lights, cameras and
  // animations is set in one place.
  TKorvaneLoadOptions o;
  o.FileInfo.PathOrUID = APathOrUID;
  o.Package = APackage;
  o.Asset = AAsset;
  o.ImportLights = true;
  o.ImportCameras = true;
  o.ImportAnimations = true;
  return o;
}

TKorvaneLoadOptions TKorvaneLoadOptions::Create(const std::string& APathOrUID, const std::string& AExt,
                                                TObject* APackage, TObject* AAsset) {
  TKorvaneLoadOptions o = Create(APathOrUID, APackage, AAsset);
  o.FileInfo.Ext = AExt;
  return o;
}

TKorvaneLoadOptions TKorvaneLoadOptions::Create(const std::string& APathOrUID, TAnimationCachingFlags ACaching,
                                                TObject* APackage, TObject* AAsset) {
  TKorvaneLoadOptions o = Create(APathOrUID, APackage, AAsset);
  o.Caching = ACaching;
  return o;
}

TKorvaneLoadOptions TKorvaneLoadOptions::Create(const std::string& APathOrUID, TAnimationCachingFlags ACaching,
                                                const TKorvaneLoadingStatus& AOnStatus, TObject* APackage,
                                                TObject* AAsset) {
  TKorvaneLoadOptions o = Create(APathOrUID, ACaching, APackage, AAsset);
  o.OnStatus = AOnStatus;
  return o;
}

std::string TKorvaneLoadOptions::GetExtension() const {
  // An explicit extension wins and is returned exactly as given, with or without a dot.
  if (!FileInfo.Ext.empty()) return FileInfo.Ext;
  const std::string& path = FileInfo.PathOrUID;
  const size_t sep = path.find_last_of("/\\:");
  const size_t dot = path.rfind('.');
  // A dot before the last separator belongs to a folder: "set.v2/robot" has no extension, while
  // "set.v2/robot.fbx" gives ".fbx", dot included.
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return {};
  return path.substr(dot);
}

// Returns the position of the file in the list, or -1 for a file that does not exist, in which
// case the options stay unchanged.
Integer TKorvaneLoadOptions::AddAnimation(const std::string& AFilename) {
  if (!FileExists(AFilename)) return -1;
  // Adding a file switches animation import on again, even if the caller had turned it off.
  ImportAnimations = true;
  AdditionalAnimations.push_back(AFilename);
  return static_cast<Integer>(AdditionalAnimations.size()) - 1;
}

// Nothing here copies or frees the stream, so the caller must keep it alive while the options are
// in use. A null stream is refused with -1, which lets a null from GetStorage mean that the name
// is unknown.
Integer TKorvaneLoadOptions::AddStorage(const std::string& AName, TStream* AStream) {
  if (!AStream) return -1;
  Storage.push_back({AName, AStream});
  return static_cast<Integer>(Storage.size()) - 1;
}

TStream* TKorvaneLoadOptions::GetStorage(const std::string& AName) const {
  // Names are compared exactly. AddStorage does not check for duplicates, so the stream added
  // first under a name is the one returned.
  for (const TKorvaneLoadStorage& s : Storage)
    if (s.Name == AName) return s.Stream;
  return nullptr;
}

}  // namespace Korvane
