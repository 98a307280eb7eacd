// Assets in packages: the class table, descriptors, archive steps,
// sub-groups, model assets and stream assets.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

#include "lib/assets/Korvane.AssetsManager.Detail.h"
#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/assets/Korvane.Loader.h"
#include "lib/formats/kvn/Korvane.KVN.Exporter.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/NetEncoding.h"
#include "platform/rtl/StreamRest.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/Unicode.h"

namespace Korvane {

namespace AssetsDetail {

// Turns assets into package entries and back, and imports them from files and streams. An asset
// lives in a folder named by its id below its group's path, with a JSON descriptor and, for model
// and stream assets, a data entry beside it. Importing creates or finds the asset, fills it, puts
// it in its group and writes it to the archive; loading reads the descriptor, creates the class it
// names, adds the asset to the group, loads its data and descends into its sub-groups. One class
// table decides which class, group and extensions belong together. Saves run inside archive
// batches, so nested ones share one closing pass.
std::string BareFileName(const std::string& AName) {
  const size_t p = AName.find_last_of("/\\");
  return p == std::string::npos ? AName : AName.substr(p + 1);
}

// Cuts the folder off first, so a dot in a folder name does not count: "a.b/readme" gives an empty
// string and "x/Car.OBJ" gives ".OBJ". The dot is included and the case is kept, so callers lower
// it before comparing.
std::string FileExtension(const std::string& AName) {
  const std::string bare = BareFileName(AName);
  const size_t dot = bare.rfind('.');
  return dot == std::string::npos ? std::string() : bare.substr(dot);
}

// Accepts both slashes and keeps empty parts: "/a//b" gives "", "a", "", "b", and an empty path
// gives one empty part. LoadFromArchive counts parts to tell how deep an entry lies.
std::vector<std::string> SplitArchivePath(const std::string& APath) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t p = APath.find_first_of("/\\", start);
    if (p == std::string::npos) {
      parts.push_back(APath.substr(start));
      return parts;
    }
    parts.push_back(APath.substr(start, p - start));
    start = p + 1;
  }
}

namespace {

// Writes AText as a quoted JSON string in ASCII only. It walks UTF-16 units, so a character beyond
// the basic plane comes out as the two escapes of its surrogate pair, as JSON asks for.
void AppendEscaped(std::string& AOut, const std::string& AText) {
  static const char* const Hex = "0123456789ABCDEF";
  AOut += '"';
  for (char16_t c : UTF8ToUTF16(AText)) {
    switch (c) {
      case u'"': AOut += "\\\""; break;
      case u'/': AOut += "\\/"; break;
      case u'\\': AOut += "\\\\"; break;
      case u'\b': AOut += "\\b"; break;
      case u'\t': AOut += "\\t"; break;
      case u'\n': AOut += "\\n"; break;
      case u'\f': AOut += "\\f"; break;
      case u'\r': AOut += "\\r"; break;
      default:
        if (c < 32 || c > 127) {
          AOut += "\\u";
          for (int shift = 12; shift >= 0; shift -= 4) AOut += Hex[(c >> shift) & 0xF];
        } else {
          AOut += static_cast<char>(c);
        }
    }
  }
  AOut += '"';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Writes the object on one line without spaces, in the order of its pairs; an empty object gives
// "{}". Only names and string values at this level use the escaping above, nested values go
// through their own ToJSON.
std::string DescriptorText(const TJSONObject& AObject) {
  std::string out = "{";
  bool first = true;
  for (const TJSONPair* pair : AObject) {
    if (!first) out += ',';
    first = false;
    AppendEscaped(out, pair->JsonString()->Value());
    out += ':';
    const TJSONValue* value = pair->JsonValue();
    // Numbers are tested before strings so that they are written without quotes, even if the
    // number class also counts as a string.
    if (dynamic_cast<const TJSONNumber*>(value) || !dynamic_cast<const TJSONString*>(value))
      out += value->ToJSON();
    else
      AppendEscaped(out, value->Value());
  }
  return out + "}";
}

std::string DescriptorEncode(const std::string& AText) { return TNetEncoding::URL.Encode(AText); }

// Undoes URL encoding: a plus becomes a space, a doubled percent sign one percent sign, and a
// percent sign with two hex digits the byte they give. So "a%20b+c%%" becomes "a b c%". Anything
// else after a percent sign throws.
std::string DescriptorDecode(const std::string& AText) {
  std::string out;
  out.reserve(AText.size());
  for (size_t i = 0; i < AText.size(); ++i) {
    const char c = AText[i];
    if (c == '+') {
      out += ' ';
    } else if (c != '%') {
      out += c;
    } else if (i + 1 < AText.size() && AText[i + 1] == '%') {
      out += '%';
      ++i;
    } else {
      // The bound covers both digits at once: for "%4" at the end of the text hi is -1, so lo is
      // -1 too and the error below is raised without reading past the end.
      const int hi = i + 2 < AText.size() ? HexValue(AText[i + 1]) : -1;
      const int lo = hi >= 0 ? HexValue(AText[i + 2]) : -1;
      if (lo < 0) throw EConvertError(Format("Invalid URL encoded character (%s) at position %d", {AText.substr(i, 3), static_cast<int>(i)}));
      out += static_cast<char>(hi * 16 + lo);
      // Skips the two digits; the loop's own step passes the percent sign.
      i += 2;
    }
  }
  return out;
}

// Returns null if there is no archive, no such entry, or text that is not a JSON object, so
// callers treat all three as no descriptor. A failure while reading the entry is thrown.
std::unique_ptr<TJSONObject> ReadDescriptor(TKorvaneArchiveReference* AArchive, const std::string& APath) {
  if (!AArchive || !AArchive->FileExists(APath)) return nullptr;
  TStringStream text;
  TZipHeader header;
  AArchive->ReadToStream(APath, &text, header, PackageDescriptorBudget);
  std::unique_ptr<TJSONValue> value = TJSONObject::ParseJSONValue(text.DataString());
  if (!dynamic_cast<TJSONObject*>(value.get())) return nullptr;
  // Ownership is released only after the type check, so a value of another kind is freed by its
  // pointer.
  return std::unique_ptr<TJSONObject>(static_cast<TJSONObject*>(value.release()));
}

void WriteDescriptor(TKorvaneArchiveReference* AArchive, const std::string& APath, const TJSONObject& AObject) {
  TStringStream text(DescriptorText(AObject));
  text.SetPosition(0);
  // Deleting first keeps a second entry of the same name out. Within a batch it also lets
  // AddFromStream take over the compressed bytes if the text has not changed.
  AArchive->DeleteFile(APath);
  AArchive->AddFromStream(&text, APath);
}

// Stores all of AData, from its start whatever its position was, in place of the entry. The
// position is not put back; a caller that needs it has to save it.
void ReplaceEntry(TKorvaneArchiveReference* AArchive, const std::string& APath, TStream* AData) {
  AData->SetPosition(0);
  AArchive->DeleteFile(APath);
  AArchive->AddFromStream(AData, APath);
}

}  // namespace AssetsDetail

using namespace AssetsDetail;

// ===========================================================================
// The class table

namespace {

// One row of the class table: what a class answers for its group and its files.
struct TAssetClassAnswers {
  TKorvaneAssetClass Class;
  int GroupId;
  const char* GroupDescr;
  std::vector<std::string> Extensions;
};

// The rows stand in the order of their group ids, 0 to 9, and AssetGroupClasses and the name
// arrays below rely on the same order. Extensions are lower case with their dot. The table is
// built on the first call, so it does not depend on the order in which modules are initialised.
const std::vector<TAssetClassAnswers>& ClassAnswers() {
  static const std::vector<TAssetClassAnswers> answers = {
      {TKorvaneModelAsset::ClassInfo(), 0, "MODEL",
       {".obj", ".kvn", ".dae", ".stl", ".x3d", ".x3dvz", ".x3dz", ".fbx", ".gltf", ".glb", ".babylon", ".ply",
        ".skp"}},
      {TKorvaneTextureAsset::ClassInfo(), 1, "TEXTURE",
       {".bmp", ".jpg", ".jpeg", ".dds", ".gif", ".png", ".tif", ".tiff", ".tga"}},
      {TKorvaneAudioAsset::ClassInfo(), 2, "AUDIO",
       {".aiff", ".asf", ".asx", ".dls", ".flac", ".fsb", ".it", ".m3u", ".midi", ".mod", ".mp2", ".mp3", ".ogg",
        ".pls", ".s3m", ".vag", ".wav", ".wax", ".wma", ".xm", ".xma"}},
      {TKorvaneVideoAsset::ClassInfo(), 3, "VIDEO", {".mp4", ".mpg", ".mpeg"}},
      {TKorvaneMiscAsset::ClassInfo(), 4, "MISC", {".txt", ".json", ".xml", ".pdf"}},
      {TKorvaneDialogueAsset::ClassInfo(), 5, "DIALOGUE", {".dlg", ".dia"}},
      {TKorvaneInventoryAsset::ClassInfo(), 6, "INVENTORY", {".iff"}},
      {TKorvaneScriptAsset::ClassInfo(), 7, "SCRIPT", {".pas"}},
      {TKorvanePrefabAsset::ClassInfo(), 8, "PREFAB", {".prefab", ".prefabz"}},
      {TKorvaneSkillsAsset::ClassInfo(), 9, "SKILLS", {".ssf"}},
  };
  return answers;
}

// Matches the exact class only: a class derived from one in the table, or the common stream asset
// base, gets null.
const TAssetClassAnswers* AnswersOf(TKorvaneAssetClass AClass) {
  for (const TAssetClassAnswers& a : ClassAnswers())
    if (a.Class == AClass) return &a;
  return nullptr;
}

// The module registers its asset classes for streaming and look-up by name.
struct TRegisterAssetClasses {
  // Runs while the program's static objects are set up, so FindAssetClass can resolve the type
  // names found in descriptors before any package is loaded.
  TRegisterAssetClasses() {
    RegisterClasses({TKorvaneAsset::ClassInfo(), TKorvaneTextureAsset::ClassInfo(), TKorvaneModelAsset::ClassInfo(),
                     TKorvaneStreamAsset::ClassInfo(), TKorvaneAudioAsset::ClassInfo(),
                     TKorvaneVideoAsset::ClassInfo(), TKorvaneMiscAsset::ClassInfo(),
                     TKorvaneDialogueAsset::ClassInfo(), TKorvaneInventoryAsset::ClassInfo(),
                     TKorvaneScriptAsset::ClassInfo(), TKorvanePrefabAsset::ClassInfo(),
                     TKorvaneSkillsAsset::ClassInfo(), TKorvaneAssetsManager::ClassInfo(),
                     TKorvaneAssetsPackage::ClassInfo(), TKorvaneAssetsGroup::ClassInfo()});
  }
} GRegisterAssetClasses;

// True for the concrete stream assets only; their common base has no row in the table and so no
// extensions to import.
bool IsStreamAssetClass(TKorvaneAssetClass AClass) {
  return AClass && AClass->InheritsFrom(TKorvaneStreamAsset::ClassInfo()) && AClass != TKorvaneStreamAsset::ClassInfo();
}

}  // namespace

// Indexed by group id and equal to the descriptions in the class table: index 1 is "TEXTURE" in
// both.
const char* const AssetGroupNames[10] = {"MODEL",    "TEXTURE",   "AUDIO",  "VIDEO",  "MISC",
                                         "DIALOGUE", "INVENTORY", "SCRIPT", "PREFAB", "SKILLS"};
// The same order under the other spelling; five of the ten names differ, such as "MODELS" for
// "MODEL".
const char* const LegacyAssetGroupNames[10] = {"MODELS",    "TEXTURES",  "AUDIO",   "VIDEO",   "MISC",
                                               "DIALOGUES", "INVENTORY", "SCRIPTS", "PREFABS", "SKILLS"};

// The classes in table order, so the index of a class is its group id.
const std::vector<TKorvaneAssetClass>& AssetGroupClasses() {
  static const std::vector<TKorvaneAssetClass> classes = [] {
    std::vector<TKorvaneAssetClass> result;
    for (const TAssetClassAnswers& a : ClassAnswers()) result.push_back(a.Class);
    return result;
  }();
  return classes;
}

// Creates an asset that knows its group but is not yet in it: the caller must add it or free it.
// Gives null for a null class, one outside the asset classes, or one that cannot be created.
TKorvaneAsset* TKorvaneAsset::CreateAsset(TKorvaneAssetClass AClass, TKorvaneAssetsGroup* AGroup) {
  if (!AClass || !AClass->InheritsFrom(TKorvaneAsset::ClassInfo()) || !AClass->CanCreate()) return nullptr;
  TObject* object = AClass->CreateInstance(nullptr);
  auto* asset = dynamic_cast<TKorvaneAsset*>(object);
  if (!asset) {
    // An object that is no asset after all has no other owner.
    if (object) object->Free();
    return nullptr;
  }
  asset->FGroup = AGroup;
  return asset;
}

// Returns -1 for a class without a row in the table.
int TKorvaneAsset::GetGroupId(TKorvaneAssetClass AClass) {
  const TAssetClassAnswers* a = AnswersOf(AClass);
  return a ? a->GroupId : -1;
}

std::string TKorvaneAsset::GetGroupDescr(TKorvaneAssetClass AClass) {
  const TAssetClassAnswers* a = AnswersOf(AClass);
  return a ? a->GroupDescr : std::string();
}

// Returns a reference in every case, to a static empty list for unknown classes, so callers need
// no check.
const std::vector<std::string>& TKorvaneAsset::GetSupportedExtensions(TKorvaneAssetClass AClass) {
  static const std::vector<std::string> none;
  const TAssetClassAnswers* a = AnswersOf(AClass);
  return a ? a->Extensions : none;
}

// Compares exactly: ".png" is found for a texture, ".PNG" is not. Callers lower the extension
// first.
bool TKorvaneAsset::IsExtensionSupported(TKorvaneAssetClass AClass, const std::string& AExt) {
  const std::vector<std::string>& list = GetSupportedExtensions(AClass);
  return std::find(list.begin(), list.end(), AExt) != list.end();
}

// Gives the first class in table order that lists the extension, or null if none does.
TKorvaneAssetClass TKorvaneAsset::GetSupportedAssetClass(const std::string& AExt) {
  for (TKorvaneAssetClass c : AssetGroupClasses())
    if (IsExtensionSupported(c, AExt)) return c;
  return nullptr;
}

// The name comes from a package's descriptor, so a registered class that is not an asset counts as
// not found.
TKorvaneAssetClass TKorvaneAsset::FindAssetClass(const std::string& AQualifiedName) {
  TClass c = GetClass(AQualifiedName);
  if (!c || !c->InheritsFrom(TKorvaneAsset::ClassInfo())) return nullptr;
  return c;
}

// ===========================================================================
// Class-level imports

TKorvaneAsset* TKorvaneAsset::ImportFromFile(TKorvaneAssetClass AClass, TKorvaneAssetsGroup* AGroup,
                                             const std::string& AFilename, TAssetImportFlags AFlags) {
  // A texture records the file and decodes it on demand.
  if (AClass && AClass->InheritsFrom(TKorvaneTextureAsset::ClassInfo()))
    return ImportFromStream(AClass, AGroup, AFilename, nullptr, AFlags);
  // The file stays open only during the import, so the asset has to take over what it needs before
  // this returns.
  TFileStream stream(AFilename, fmOpenRead | fmShareDenyNone);
  return ImportFromStream(AClass, AGroup, AFilename, &stream, AFlags);
}

TKorvaneAsset* TKorvaneAsset::ImportFromStream(TKorvaneAssetClass AClass, TKorvaneAssetsGroup* AGroup,
                                               const std::string& AFilename, TStream* AStream,
                                               TAssetImportFlags AFlags) {
  // A null result means that nothing was imported; errors in the data are thrown. The asset
  // returned belongs to the group.
  if (!AClass || !AGroup) return nullptr;
  if (AClass->InheritsFrom(TKorvaneModelAsset::ClassInfo())) {
    // The format loader registers the model asset for the file in the
    // package's model group itself, under the name the import asks for.
    TKorvaneAssetsPackage* package = AGroup->GetPackage();
    const bool strict = AFlags.Contains(TAssetImportFlag::StrictFileName);
    // The ids and entry names present before the import are noted, so that a failed one can tell
    // what it added from what was there.
    TKorvaneAssetsGroup* models = package ? package->GetGroup(0) : nullptr;
    std::vector<TGUID> assetsBefore;
    if (models && models->Assets())
      for (const auto& pair : *models->Assets()) assetsBefore.push_back(pair.Key);
    std::vector<std::string> entriesBefore;
    if (package && package->HasArchive()) entriesBefore = package->Archive()->FileNames();
    TKorvaneLoadOptions options = TKorvaneLoadOptions::Create(AFilename, std::string(), package, nullptr);
    options.FileInfo.StrictFilename = strict;
    TModelDef* def = TKorvaneLoader::LoadUndefinedModelDefFromStream(AStream, options);
    // The definition has one owner: the model asset holding it, else the
    // caller of this import.
    auto* holder = def ? dynamic_cast<TKorvaneModelAsset*>(def->Asset()) : nullptr;
    // An asset that is named by the definition but holds another one does not own it.
    if (holder && holder->Model() != def) holder = nullptr;
    // The loader has added the asset by itself, so it is looked up by name, strictly if the flags
    // ask for it.
    TKorvaneAsset* asset = AGroup->FindAssetByFilename(AFilename, strict);
    if (!asset) {
      if (!holder) {
        // No asset holds the definition, so it is freed here before the error is thrown.
        if (def) def->Free();
      } else if (holder->Group() == models &&
                 std::find(assetsBefore.begin(), assetsBefore.end(), holder->Id()) == assetsBefore.end()) {
        // The asset this import brought into the package goes again, with
        // what was written for it.
        models->Assets()->Remove(holder->Id());
        if (package->HasArchive()) {
          // Sorted for the binary search below. With A and B there before and A, B and C now, only
          // C is deleted.
          std::sort(entriesBefore.begin(), entriesBefore.end());
          TKorvaneArchiveReference* archive = package->Archive();
          for (const std::string& name : archive->FileNames())
            if (!std::binary_search(entriesBefore.begin(), entriesBefore.end(), name)) archive->DeleteFile(name);
        }
      }
      throw Exception(Format("autocreated asset not found for %s", {AFilename}));
    }
    auto* found = dynamic_cast<TKorvaneModelAsset*>(asset);
    // Freed only when neither its own asset nor the one found holds it; freeing it otherwise would
    // leave that asset with a dangling pointer.
    if (!holder && def && !(found && found->Model() == def)) def->Free();
    if (package) asset->SaveToArchive(package->Archive(), AGroup->GetArchivePath());
    return asset;
  }
  // Textures may come without a stream, as ImportFromFile passes none for them; other classes need
  // both a concrete stream class and a stream.
  if (!AClass->InheritsFrom(TKorvaneTextureAsset::ClassInfo()) && (!IsStreamAssetClass(AClass) || !AStream))
    return nullptr;
  TKorvaneAsset* asset = CreateAsset(AClass, AGroup);
  if (!asset) return nullptr;
  try {
    asset->ImportFromStream(AFilename, AStream, AFlags);
  } catch (...) {
    // The asset is not in the group yet, so this is its only owner.
    asset->Free();
    throw;
  }
  // An id already in the group is refused: the new asset is freed and the one in place stays.
  if (!AGroup->Assets() || AGroup->Assets()->ContainsKey(asset->Id())) {
    asset->Free();
    return nullptr;
  }
  AGroup->Assets()->Add(asset->Id(), asset);
  return asset;
}

// ===========================================================================
// TKorvaneAsset in packages

std::string TKorvaneAsset::GetArchivePath() {
  // Without a group the path starts with a slash and the id follows.
  return (FGroup ? FGroup->GetArchivePath() : std::string()) + "/" + GUIDToString(FId);
}

std::string TKorvaneAsset::GetDescriptorPath(const std::string& AFolder) { return AFolder + "/asset.json"; }

// Writes the descriptor and the sub-groups; model and stream assets add their data entry after it.
// AGroupPath must be the path of the asset's own group: the descriptor goes by GetArchivePath, the
// data entry by AGroupPath, and both have to end up in one folder.
void TKorvaneAsset::SaveToArchive(TKorvaneArchiveReference* AArchive, const std::string& AGroupPath) {
  if (!AArchive) return;
  TArchiveBatch batch(AArchive);
  // A group has its own descriptor, which must be in the archive for the group to be found again.
  // Saving the group may come back here for this asset.
  if (!AArchive->FileExists(AGroupPath + "/group.json") && FGroup) FGroup->SaveToArchive(AArchive);
  const std::string folder = GetArchivePath();
  std::unique_ptr<TJSONObject> descriptor = ToJSON();
  // Added here because the asset's own JSON is made without knowing where it is stored.
  descriptor->AddPair("path", GetDescriptorPath(folder));
  WriteDescriptor(AArchive, GetDescriptorPath(folder), *descriptor);
  if (FSubGroups)
    for (int i = 0; i < FSubGroups->Count(); ++i) FSubGroups->Items(i)->SaveToArchive(AArchive);
}

// The base asset has no data beside its descriptor; model and stream assets override this.
void TKorvaneAsset::LoadDataFromArchive(TKorvaneArchiveReference*, const std::string&) {}

bool TKorvaneAsset::DataEntryExists(TKorvaneArchiveReference* AArchive, const std::string& AEntry) const {
  if (AArchive->FileExists(AEntry)) return true;
  // One lost file does not cost the package: the asset stays, empty, and
  // is written back that way.
  Log::d("asset %s (\"%s\"): data entry \"%s\" missing - loaded empty", {GUIDToString(FId), FFilename, AEntry});
  return false;
}

// Loads the asset stored at AAssetPath, then those in its sub-groups by calling itself. Returns
// null when the descriptor is missing or names no usable class, or when a handler freed the asset,
// the group or the archive on the way. An asset the group already holds under the same id is used
// as it is, without loading its data again.
TKorvaneAsset* TKorvaneAsset::LoadFromArchive(TKorvaneArchiveReference* AArchive, TKorvaneAssetsGroup* AGroup,
                                              const std::string& AAssetPath) {
  if (!AArchive || !AGroup) return nullptr;
  TKorvaneAsset* asset = nullptr;
  if (std::unique_ptr<TJSONObject> descriptor = ReadDescriptor(AArchive, GetDescriptorPath(AAssetPath))) {
    const TJSONValue* type = descriptor->GetValue("Type");
    if (TKorvaneAssetClass cls = type ? FindAssetClass(type->Value()) : nullptr) {
      TKorvaneAsset* created = CreateAsset(cls, AGroup);
      if (created) {
        // The group's handlers may free the new asset or the group.
        const TLifeWatch createdLife = created->Life(), groupLife = AGroup->Life();
        bool added = false;
        try {
          created->FromJSON(descriptor.get());
          added = AGroup->AddAsset(created);
        } catch (...) {
          // A handler may have thrown after freeing the asset; the watch prevents a second free.
          if (createdLife.Alive()) created->Free();
          throw;
        }
        if (!createdLife.Alive() || !groupLife.Alive()) {
          // Freed only if it is still alive and the group has not taken it over.
          if (createdLife.Alive() && !added) created->Free();
          return nullptr;
        }
        if (added) {
          asset = created;
          // While this is above zero SetModel does not write back to the archive that is being
          // read.
          ++asset->FReadingFromArchive;
          try {
            asset->LoadDataFromArchive(AArchive, AAssetPath);
          } catch (...) {
            // Lowered on failure too, else later changes to the model would no longer be saved.
            --asset->FReadingFromArchive;
            throw;
          }
          --asset->FReadingFromArchive;
        } else {
          // The id is copied first, as the new asset is gone when the group is asked for the one
          // it holds.
          const TGUID id = created->Id();
          created->Free();
          asset = AGroup->GetAssetFromId(id);
        }
      }
    }
  }
  if (!asset) return nullptr;
  // The sub-groups' assets: descriptors exactly three parts below the asset.
  // A handler told of one may free the asset or the archive: the load ends.
  const TLifeWatch assetLife = asset->Life(), archiveLife = AArchive->Life();
  // Example: "G/{A}" has 2 parts, so "G/{A}/TEXTURE/{B}/asset.json" with 5 matches and its part at
  // index 2, "TEXTURE", names the sub-group. Assets further down have more parts and are reached
  // when the call for {B} does the same.
  const size_t depth = SplitArchivePath(AAssetPath).size();
  // The closing slash keeps out entries whose folder name merely begins with this path.
  const std::string prefix = AAssetPath + "/";
  for (const std::string& name : AArchive->FileNames(prefix)) {
    // Checked on each round, because the call at the end of the loop may have run handlers.
    if (!assetLife.Alive() || !archiveLife.Alive()) return nullptr;
    const std::vector<std::string> parts = SplitArchivePath(name);
    if (parts.size() != depth + 3 || parts.back() != "asset.json") continue;
    const std::string& subName = parts[depth];
    TKorvaneAssetsGroup* sub = asset->GetSubGroup(subName);
    // A sub-group the asset already has is filled; otherwise it is loaded from the archive and
    // tied to the asset.
    if (!sub && asset->FSubGroups) {
      sub = TKorvaneAssetsGroup::LoadFromArchive(asset->FSubGroups, AArchive, AAssetPath + "/" + subName);
      if (!assetLife.Alive() || !archiveLife.Alive()) return nullptr;
      if (sub) sub->SetOwnerAsset(asset);
    }
    if (!sub) continue;
    // The folder is the entry's name without "/asset.json". A sub-asset that gives null does not
    // stop the others.
    LoadFromArchive(AArchive, sub, name.substr(0, name.size() - std::string("/asset.json").size()));
  }
  return assetLife.Alive() ? asset : nullptr;
}

// Saves the asset again after a change. Does nothing while it has no group, package or archive, so
// it may be called at any time in an asset's life.
void TKorvaneAsset::UpdateInArchive() {
  if (!FGroup) return;
  TKorvaneAssetsPackage* package = FGroup->GetPackage();
  if (!package) return;
  TKorvaneArchiveReference* archive = package->Archive();
  if (!archive) return;
  TArchiveBatch batch(archive);
  SaveToArchive(archive, FGroup->GetArchivePath());
}

// ===========================================================================
// Sub-groups

TKorvaneAsset::~TKorvaneAsset() {
  // Freed by its user (or by a handler shown it), it leaves the group that
  // holds it; a group letting go of it took it out first.
  if (TKorvaneAssetsGroup* group = FGroup) group->ForgetAsset(this);
  // The sub-groups belong to the asset and go after it has left its own group.
  if (FSubGroups) FSubGroups->Free();
  FSubGroups = nullptr;
}

// Returns the sub-group there already is for the class, so calling it twice adds one. The result
// belongs to the asset; null means no class or no sub-groups at all.
TKorvaneAssetsGroup* TKorvaneAsset::AddSubGroup(TKorvaneAssetClass AClass) {
  if (!FSubGroups || !AClass) return nullptr;
  if (TKorvaneAssetsGroup* existing = GetSubGroup(GetGroupDescr(AClass))) return existing;
  TKorvaneAssetsGroup* group = TKorvaneAssetsGroup::CreateForAsset(FSubGroups, AClass);
  group->SetOwnerAsset(this);
  // The lookups by name compare this display name, and the archive folder is matched against it
  // when loading.
  group->SetDisplayName(GetGroupDescr(AClass));
  return group;
}

// An index out of range is ignored, as GetSubGroup gives null for it.
void TKorvaneAsset::RemoveSubGroup(int AIdx) {
  if (TKorvaneAssetsGroup* g = GetSubGroup(AIdx)) g->Free();
}

void TKorvaneAsset::RemoveSubGroup(const std::string& ADescr) {
  if (TKorvaneAssetsGroup* g = GetSubGroup(ADescr)) g->Free();
}

void TKorvaneAsset::ClearSubGroup(int AIdx) {
  if (TKorvaneAssetsGroup* g = GetSubGroup(AIdx)) g->Clear(false);
}

TKorvaneAssetsGroup* TKorvaneAsset::GetSubGroup(int AIdx) const {
  if (!FSubGroups || AIdx < 0 || AIdx >= FSubGroups->Count()) return nullptr;
  return FSubGroups->Items(AIdx);
}

TKorvaneAssetsGroup* TKorvaneAsset::GetSubGroup(const std::string& ADescr) const {
  // An unknown name gives index -1, which the lookup by index turns into null.
  return GetSubGroup(GetSubGroupIndex(ADescr));
}

// Compares exactly, including case, and returns the first match or -1.
int TKorvaneAsset::GetSubGroupIndex(const std::string& ADescr) const {
  if (!FSubGroups) return -1;
  for (int i = 0; i < FSubGroups->Count(); ++i)
    if (FSubGroups->Items(i)->DisplayName() == ADescr) return i;
  return -1;
}

int TKorvaneAsset::GetSubGroupIndex(const TKorvaneAssetsGroup* ASubGroup) const {
  if (!FSubGroups) return -1;
  for (int i = 0; i < FSubGroups->Count(); ++i)
    if (FSubGroups->Items(i) == ASubGroup) return i;
  return -1;
}

// Expects the extension with its dot, in either case, and gives the first sub-group whose class
// lists it.
TKorvaneAssetsGroup* TKorvaneAsset::GetSubGroupByExtension(const std::string& AExt) const {
  if (!FSubGroups) return nullptr;
  const std::string ext = LowerCase(AExt);
  for (int i = 0; i < FSubGroups->Count(); ++i)
    if (IsExtensionSupported(FSubGroups->Items(i)->AssetClass(), ext)) return FSubGroups->Items(i);
  return nullptr;
}

// The extension alone picks the sub-group, so a name without a known one is never found, whatever
// the sub-groups hold.
TKorvaneAsset* TKorvaneAsset::FindSubAsset(const std::string& AFilename, bool AStrictFilename) const {
  TKorvaneAssetsGroup* g = GetSubGroupByExtension(FileExtension(AFilename));
  return g ? g->FindAssetByFilename(AFilename, AStrictFilename) : nullptr;
}

// Picks the sub-group by extension and adds it when missing: "wood.PNG" becomes ".png" and goes to
// "TEXTURE". An extension no class lists throws, while an asset without sub-groups gives null.
TKorvaneAsset* TKorvaneAsset::AddSubAssetFromFile(const std::string& AFilename) {
  if (!FSubGroups) return nullptr;
  const std::string ext = LowerCase(FileExtension(AFilename));
  TKorvaneAssetsGroup* group = GetSubGroupByExtension(ext);
  if (!group) {
    TKorvaneAssetClass cls = GetSupportedAssetClass(ext);
    if (!cls)
      throw EKorvaneAssetsException(
          Format("no valid asset subgroup for this media type found: %s [\"%s\"]", {AFilename, ext}));
    group = AddSubGroup(cls);
    if (!group)
      throw EKorvaneAssetsException(
          Format("no valid asset subgroup for this media type added: %s [\"%s\"]", {AFilename, ext}));
  }
  return group->GetAssetFromFile(AFilename, false);
}

// This and the two lookups below throw for an invalid sub-group index instead of returning null.
TKorvaneAsset* TKorvaneAsset::GetSubAssetFromId(int ASubGroup, const TGUID& AId) {
  TKorvaneAssetsGroup* g = GetSubGroup(ASubGroup);
  if (!g) throw EKorvaneAssetsException(Format("invalid group name \"%d\" for asset \"%s\"", {ASubGroup, GUIDToString(AId)}));
  return g->GetAssetFromId(AId);
}

TKorvaneAsset* TKorvaneAsset::GetSubAssetFromFile(int ASubGroup, const std::string& AFilename) {
  TKorvaneAssetsGroup* g = GetSubGroup(ASubGroup);
  if (!g) throw EKorvaneAssetsException(Format("invalid group name \"%d\" for asset \"%s\"", {ASubGroup, AFilename}));
  return g->GetAssetFromFile(AFilename, false);
}

TKorvaneAsset* TKorvaneAsset::GetSubAssetFromStream(int ASubGroup, const std::string& AFilename, TStream* AStream) {
  TKorvaneAssetsGroup* g = GetSubGroup(ASubGroup);
  if (!g) throw EKorvaneAssetsException(Format("invalid group name \"%d\" for asset \"%s\"", {ASubGroup, AFilename}));
  return g->GetAssetFromStream(AFilename, AStream, false);
}

// Lists the asset and then its sub-groups, which get the indent doubled: two spaces become four.
// An empty indent stays empty at every level.
std::string TKorvaneAsset::Log(const std::string& AIndent) const {
  std::string out = Format("%s%s (%s)\r\n", {AIndent, FFilename, FExtension});
  if (FSubGroups)
    for (int i = 0; i < FSubGroups->Count(); ++i) out += FSubGroups->Items(i)->Log(AIndent + AIndent);
  return out;
}

// ===========================================================================
// TKorvaneModelAsset

TKorvaneModelAsset::TKorvaneModelAsset(TKorvaneAssetsGroup* AGroup) : TKorvaneAsset(AGroup) {
  // A model starts with one sub-group for each class of the table, in table order.
  for (TKorvaneAssetClass c : AssetGroupClasses()) AddSubGroup(c);
}

TKorvaneModelAsset::~TKorvaneModelAsset() {
  if (FModel) FModel->Free();
  FModel = nullptr;
}

// Takes ownership of AValue and frees the model held before, unless it is the same one. A new
// model is written to the archive at once; null only drops the old one and leaves the archive
// alone.
void TKorvaneModelAsset::SetModel(TModelDef* AValue) {
  if (FModel && FModel != AValue) FModel->Free();
  FModel = AValue;
  if (!AValue) return;
  AValue->SetAsset(this);
  // Writing during a load would change the archive that is being read.
  if (FReadingFromArchive <= 0) UpdateInArchive();
}

// Active user options of the package replace the asset's own as a whole; only an empty path or
// extension is then filled in from the asset.
TKorvaneLoadOptions TKorvaneModelAsset::GetModelLoadOptions() {
  TKorvaneAssetsPackage* package = FGroup ? FGroup->GetPackage() : nullptr;
  TKorvaneLoadOptions options = TKorvaneLoadOptions::Create(FFilename, FExtension, package, this);
  if (package && package->UserLoadOptionsActive()) {
    options = package->UserLoadOptions();
    if (options.FileInfo.PathOrUID.empty()) options.FileInfo.PathOrUID = FFilename;
    if (options.FileInfo.Ext.empty()) options.FileInfo.Ext = FExtension;
  }
  return options;
}

// Reads a model into this asset and saves it. Name and extension are checked before anything is
// changed, so a refused name leaves the asset as it was.
void TKorvaneModelAsset::ImportFromStream(const std::string& AFilename, TStream* AStream, TAssetImportFlags AFlags) {
  if (AFilename.empty()) throw EKorvaneAssetsException("AssetsManager.TextureAsset - filename empty");
  std::string ext = LowerCase(FileExtension(AFilename));
  // Refuses a missing extension and a lone dot.
  if (ext.size() < 2 || ext[0] != '.')
    throw EKorvaneAssetsException("AssetsManager.TextureAsset exception - invalid file extension");
  FFilename = BareFileName(AFilename);
  FExtension = ext;
  TKorvaneAssetsPackage* package = FGroup ? FGroup->GetPackage() : nullptr;
  // The options name this asset, so the loader fills it instead of adding a
  // second asset that would share the definition.
  TModelDef* def = TKorvaneLoader::LoadUndefinedModelDefFromStream(
      AStream, TKorvaneLoadOptions::Create(AFilename, std::string(), package, this));
  // The loader may have set the model on this asset already; it is then the same pointer and must
  // not be freed.
  if (FModel != def) {
    if (FModel) FModel->Free();
    FModel = def;
    if (def) def->SetAsset(this);
  }
  if (package) SaveToArchive(package->Archive(), FGroup->GetArchivePath());
}

void TKorvaneModelAsset::SaveToArchive(TKorvaneArchiveReference* AArchive, const std::string& AGroupPath) {
  if (!AArchive) return;
  TArchiveBatch batch(AArchive);
  // A save nested in this one (the group writing its assets first) stores
  // the same definition: its text is made once for both.
  ++FSaveDepth;
  // Runs on failure as well, so the exported text is dropped once the outermost save ends and the
  // next save writes the model as it is then.
  const TFinally depth([this] {
    if (--FSaveDepth == 0) FExported.reset();
  });
  // Set before the descriptor is written, because the data is stored as KVN whatever it was
  // imported from. An imported "car.obj" keeps that entry name, and GetModelLoadOptions hands the
  // loader this extension.
  FExtension = ".kvn";
  TKorvaneAsset::SaveToArchive(AArchive, AGroupPath);
  const std::string entry = Format("%s/%s/%s", {AGroupPath, GUIDToString(FId), BareFileName(FFilename)});
  // A model asset without a definition has no data: none is left either.
  if (!FModel) {
    if (AArchive->FileExists(entry)) AArchive->DeleteFile(entry);
    return;
  }
  // Made by whichever save comes first; the enclosing one stores the same stream again, which
  // works because ReplaceEntry rewinds it.
  if (!FExported) {
    auto data = std::make_unique<TMemoryStream>();
    TObjectPtr<TKorvaneKVNExporter> writer(TKorvaneKVNExporter::Create());
    writer->SetFormat(TKorvaneKVNFormat::JSONFormat);
    writer->SetOptions({});
    writer->SaveToStream(FModel, data.get());
    FExported = std::move(data);
  }
  ReplaceEntry(AArchive, entry, FExported.get());
}

// Replaces the model by the one stored in the archive. The old one is freed first, so with a
// missing entry the asset ends up without a model.
void TKorvaneModelAsset::LoadDataFromArchive(TKorvaneArchiveReference* AArchive, const std::string& AAssetPath) {
  if (FModel) FModel->Free();
  FModel = nullptr;
  const std::string entry = AAssetPath + "/" + BareFileName(FFilename);
  if (!DataEntryExists(AArchive, entry)) return;
  TZipHeader header;
  std::unique_ptr<TStream> data = AArchive->ReadEntry(entry, header, PackageDataBudget);
  // The entry is read once and freed: what the loader has read goes back
  // while it reads on.
  if (auto* bytes = dynamic_cast<TLargeBytesStream*>(data.get())) bytes->SetReadOnce(true);
  TModelDef* def = TKorvaneLoader::LoadUndefinedModelDefFromStream(data.get(), GetModelLoadOptions());
  // As in ImportFromStream: a definition the loader has already set here must not be freed.
  if (FModel != def) {
    if (FModel) FModel->Free();
    FModel = def;
    if (def) def->SetAsset(this);
  }
  if (FModel) FModel->SetPackage(FGroup ? FGroup->GetPackage() : nullptr);
}

Int64 TKorvaneModelAsset::GetSize() { return TKorvaneAsset::GetSize() + (FModel ? FModel->GetSize() : 0); }

// ===========================================================================
// TKorvaneStreamAsset

TKorvaneStreamAsset::TKorvaneStreamAsset(TKorvaneAssetsGroup* AGroup)
    : TKorvaneAsset(AGroup), FStream(new TMemoryStream()) {}

TKorvaneStreamAsset::~TKorvaneStreamAsset() {
  // The constructor made the stream with new, so the asset owns it.
  delete FStream;
  FStream = nullptr;
}

TKorvaneInventoryAsset::~TKorvaneInventoryAsset() { FreeAndNil(FInventory); }

// Reads the inventory from the stream on the first call and keeps it; the asset owns the result.
// Without data it gives null and tries again next time.
TKorvaneInventory* TKorvaneInventoryAsset::Inventory() {
  if (FInventory) return FInventory;
  if (!FStream || FStream->Size() == 0) return nullptr;
  TObjectPtr<TKorvaneInventory> inventory(TKorvaneInventory::Create(nullptr));
  FStream->SetPosition(0);
  inventory->LoadFromStream(FStream);
  // Stored only after loading went through: a failed load frees the half-read object and leaves
  // FInventory null.
  FInventory = inventory.release();
  return FInventory;
}

// Checks the name, reads the data and only then changes the asset. A null stream gives an empty
// asset.
void TKorvaneStreamAsset::ImportFromStream(const std::string& AFilename, TStream* AStream, TAssetImportFlags) {
  if (AFilename.empty()) throw EKorvaneAssetsException("AssetsManager.AudioAsset - filename empty");
  const std::string ext = FileExtension(AFilename);
  if (ext.size() < 2 || ext[0] != '.')
    throw EKorvaneAssetsException("AssetsManager.AudioAsset exception - invalid file extension");
  const std::string extension = LowerCase(ext);
  // Asks for the object's actual class, so each derived asset accepts only its own extensions
  // although the code is shared.
  if (!IsExtensionSupported(ClassType(), extension))
    throw EKorvaneAssetsException(Format("AssetsManager.AudioAsset - unsupported file format \"%s\"", {extension}));
  // The rest of the source from its position, and nothing older; the
  // source need not tell its size (a pipe, a decompression stream). It is
  // kept as a data entry of the package, and takes no more than one: a
  // larger source is refused with the asset as it was.
  TBytes data;
  // A source that tells a size over the limit is refused before any of it is read; one that cannot
  // tell is read until the limit is passed.
  if (AStream && (KnownRest(AStream) > PackageDataBudget || !ReadRest(AStream, PackageDataBudget, data)))
    throw EKorvaneAssetsException(
        Format("AssetsManager.StreamAsset - \"%s\" larger than %d bytes", {AFilename, PackageDataBudget}));
  FFilename = BareFileName(AFilename);
  FExtension = extension;
  FStream->SetSize(0);
  if (!data.empty()) FStream->WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  FStream->SetPosition(0);
  FCached = true;
  TKorvaneAssetsPackage* package = FGroup ? FGroup->GetPackage() : nullptr;
  if (package) SaveToArchive(package->Archive(), FGroup->GetArchivePath());
}

void TKorvaneStreamAsset::SaveToArchive(TKorvaneArchiveReference* AArchive, const std::string& AGroupPath) {
  if (!AArchive) return;
  TArchiveBatch batch(AArchive);
  TKorvaneAsset::SaveToArchive(AArchive, AGroupPath);
  // ReplaceEntry rewinds the asset's own stream, so the place of whoever is reading it is kept and
  // put back.
  const int64_t position = FStream->Position();
  ReplaceEntry(AArchive, Format("%s/%s/%s", {AGroupPath, GUIDToString(FId), BareFileName(FFilename)}), FStream);
  FStream->SetPosition(position);
}

void TKorvaneStreamAsset::LoadDataFromArchive(TKorvaneArchiveReference* AArchive, const std::string& AAssetPath) {
  const std::string entry = AAssetPath + "/" + BareFileName(FFilename);
  // Emptied before the check, so a missing entry leaves an empty asset and not the data from
  // before.
  FStream->SetSize(0);
  FCached = true;
  if (!DataEntryExists(AArchive, entry)) return;
  // Read into a stream of its own first: if the entry cannot be read in full, the asset stays
  // empty and never holds part of it.
  TMemoryStream data;
  TZipHeader header;
  AArchive->ReadToStream(entry, &data, header, PackageDataBudget);
  FStream->SetSize(0);
  if (data.Size() > 0) FStream->CopyFrom(&data, data.Size());
  FStream->SetPosition(0);
  FCached = true;
}

Int64 TKorvaneStreamAsset::GetSize() { return TKorvaneAsset::GetSize() + FStream->Size(); }

}  // namespace Korvane
