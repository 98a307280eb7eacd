// Every form in which the framework stores a model reads back as the
// definition it stored: the own format in each of its variants, a package's
// model entry and a form's stored model data, the last two through scene
// models as a program uses them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../../../bench/FbxGrid.h"
#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/assets/Korvane.Loader.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/formats/kvn/Korvane.KVN.Exporter.h"
#include "lib/scene/Korvane.Model.h"
#include "platform/TempFolder.h"
#include "platform/objects/Application.h"
#include "platform/objects/Filer.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Unicode.h"

using namespace Korvane;
namespace fs = std::filesystem;

namespace {

// Tests that need files from here skip themselves when the file is missing.
const fs::path Models = "/usr/share/assimp/models";

// A null definition becomes text that is not JSON, so a model that failed to load shows up as a
// difference instead of a crash.
std::string JsonOf(TModelDef* ADef) { return ADef ? ADef->ToJSON()->ToJSON() : std::string("<no definition>"); }

// Each entry ends with its own newline, so two lists compare equal as text only if their entries
// match one by one, and a failure prints one entry per line.
std::string Joined(const std::vector<std::string>& ALines) {
  std::string text;
  for (const std::string& line : ALines) text += line + "\n";
  return text;
}

// The stream is a temporary that closes at the end of the statement, so the file is complete on
// disk when this returns. An existing file is overwritten.
void WriteFile(const std::string& APath, const TBytes& ABytes) {
  std::ofstream(APath, std::ios::binary).write(reinterpret_cast<const char*>(ABytes.data()),
                                               static_cast<std::streamsize>(ABytes.size()));
}

// Stream buffer iterators take every byte, whitespace included. A file that can't be opened gives
// empty bytes, not an error.
TBytes ReadFile(const fs::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), {});
}

// One stored form: the JSON of the definition stored, and of the one read
// back (or what went wrong).
struct TReadBack {
  std::string Form;
  // Stays empty if the attempt ended before it had a definition to store.
  std::string Stored;
  // May also carry "error: " text or appended "message: " lines, which make it differ from Stored.
  std::string Read;
};

class StoredModels : public ::testing::Test {
 protected:
  // The clock is replaced before a test creates any model, and the replacement is dropped again in
  // TearDown.
  void SetUp() override { SetClock(std::make_shared<TManualClock>(1'000'000'000)); }
  void TearDown() override {
    // Messages still queued are handled while the test's clock is in place, so this has to come
    // before the clock is reset.
    Application->ProcessMessages();
    SetClock(nullptr);
  }

  // The model file ABytes as AName in a folder of the test's own, as a
  // user's model loads it: what every stored form must give back.
  std::string Place(const std::string& AName, const TBytes& ABytes) {
    const std::string file = Folder / AName;
    WriteFile(file, ABytes);
    return file;
  }

  // The definition of AFile, stored in every form and read back from each;
  // the file is gone when a package or form is read back.
  std::vector<TReadBack> ReadBackEveryForm(const std::string& AFile) {
    // Kept in memory because the package and form attempts delete the file; it is written back
    // after each of them.
    const TBytes bytes = ReadFile(AFile);
    std::vector<TReadBack> result;
    // Runs one form and records its outcome whatever happens. ARead fills its argument with the
    // JSON stored and returns the JSON read back; since the argument is a reference, the stored
    // side survives a later exception. An exception becomes the read text, so one broken form
    // doesn't keep the others from being tried.
    auto attempt = [&](const std::string& AForm, const std::function<std::string(std::string&)>& ARead) {
      TMessageBoxCapture messages;
      std::string stored, json;
      try {
        json = ARead(stored);
      } catch (const std::exception& E) {
        json = std::string("error: ") + E.what();
      }
      // A form that reads back correctly but shows a message box still counts as different.
      for (const std::string& m : messages.Messages()) json += "\nmessage: " + m;
      result.push_back({AForm, stored, json});
    };

    // The variants below all use def, a plain pointer obtained from this model, so the model must
    // stay in scope until they are done.
    TObjectPtr<TKorvaneModel> loaded(TKorvaneModel::Create(nullptr));
    loaded->LoadFromFile(nullptr, AFile, {});
    TModelDef* def = loaded->ModelDef();
    using O = TKorvaneKVNOption;
    struct TVariant {
      const char* Name;
      TKorvaneKVNFormat Format;
      TKorvaneKVNOptions Options;
    };
    // Both formats are covered plain and zipped, JSON also indented, and the last row combines
    // three options at once.
    const TVariant variants[] = {
        {"KVN BSON", TKorvaneKVNFormat::BSONFormat, {}},
        {"KVN BSON zipped", TKorvaneKVNFormat::BSONFormat, {O::Zipped}},
        {"KVN BSON zipped fastest", TKorvaneKVNFormat::BSONFormat, {O::Zipped, O::FastestCompression}},
        {"KVN BSON zipped smallest", TKorvaneKVNFormat::BSONFormat, {O::Zipped, O::MaxCompression}},
        {"KVN JSON", TKorvaneKVNFormat::JSONFormat, {}},
        {"KVN JSON indented", TKorvaneKVNFormat::JSONFormat, {O::Beautified}},
        {"KVN JSON zipped", TKorvaneKVNFormat::JSONFormat, {O::Zipped}},
        {"KVN JSON indented zipped", TKorvaneKVNFormat::JSONFormat, {O::Beautified, O::Zipped, O::MaxCompression}},
    };
    for (const TVariant& v : variants) {
      attempt(v.Name, [&](std::string& AStored) {
        // Recorded before writing, so a failure in the exporter is still reported against what
        // should have been stored.
        AStored = JsonOf(def);
        TKorvaneKVNExporter writer;
        writer.SetFormat(v.Format);
        writer.SetOptions(v.Options);
        TBytesStream data;
        writer.SaveToStream(def, &data);
        // Writing leaves the position at the end of the data; without the rewind the loader would
        // find nothing to read.
        data.SetPosition(0);
        // The stream holds the own format whatever AFile was, so the name handed to the loader
        // gets the matching extension: "clips.dae" is passed as "clips.kvn".
        TObjectPtr<TModelDef> back(TKorvaneLoader::LoadUndefinedModelDefFromStream(
            &data, TKorvaneLoadOptions::Create(ChangeFileExt(AFile, ".kvn"), nullptr, nullptr)));
        return JsonOf(back.get());
      });
    }

    // The first half fills a package through a model and saves it; the second half loads it into
    // another manager under another package name. In both halves the source is set last, once the
    // manager and package name are in place.
    attempt("package entry", [&](std::string& AStored) {
      TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
      TKorvaneAssetsPackage* package = manager->AddEmptyPackage("Stored");
      TObjectPtr<TKorvaneModel> first(TKorvaneModel::Create(nullptr));
      first->SetAssetsManager(manager.get());
      first->SetPackageName("Stored");
      first->SetSource(AFile);
      // AStored is still empty here, so ExpectEveryFormReadsBack stops with "nothing stored".
      if (!first->ModelDef()) return std::string("not stored");
      AStored = JsonOf(first->ModelDef());
      TBytesStream saved;
      package->SaveToStream(&saved);
      // The model goes before the manager it was given. With both gone and the file deleted, the
      // second half has only the saved stream to draw on.
      first.reset();
      manager.reset();
      fs::remove(AFile);

      TObjectPtr<TKorvaneAssetsManager> other(TKorvaneAssetsManager::Create(nullptr));
      TKorvaneAssetsPackage* copy = other->AddEmptyPackage("Copy");
      saved.SetPosition(0);
      copy->LoadFromStream(&saved);
      TObjectPtr<TKorvaneModel> model(TKorvaneModel::Create(nullptr));
      model->SetAssetsManager(other.get());
      model->SetPackageName("Copy");
      // The same path as in the first half, though no file exists there now: it serves to find the
      // entry in the package.
      model->SetSource(AFile);
      return JsonOf(model->ModelDef());
    });
    // The form attempt loads AFile again, so the file must be back first.
    WriteFile(AFile, bytes);

    // The component text is the only thing that outlives the first model and its file, so the
    // definition read back has to come from the data inside it.
    attempt("form with stored model data", [&](std::string& AStored) {
      TObjectPtr<TKorvaneModel> model(TKorvaneModel::Create(nullptr));
      model->SetName("Stored");
      model->SetSource(AFile);
      AStored = JsonOf(model->ModelDef());
      const std::string text = WriteComponentToText(model.get());
      model.reset();
      fs::remove(AFile);
      TObjectPtr<TComponent> read(ReadComponentFromText(text, nullptr));
      // Null when nothing was read or when the component is of another class. The object itself
      // stays owned by read.
      auto* copy = dynamic_cast<TKorvaneModel*>(read.get());
      return copy ? JsonOf(copy->ModelDef()) : std::string("no model read");
    });
    // Leaves the caller's file as it was found.
    WriteFile(AFile, bytes);
    return result;
  }

  // Every stored form of AFile gives back the definition it stored (the
  // classes aside: a reader's own definition classes read back as the
  // general ones).
  void ExpectEveryFormReadsBack(const std::string& AFile) {
    for (const TReadBack& r : ReadBackEveryForm(AFile)) {
      // Without this check, two missing definitions would compare equal and pass. A failure here
      // leaves the function, so later forms go uncompared, whereas a difference below lets the
      // loop go on.
      ASSERT_EQ(0u, r.Stored.find("{\"Type\":\"")) << r.Form << ": nothing stored";
      const std::string stored = WithoutClasses(r.Stored);
      const std::string read = WithoutClasses(r.Read);
      if (stored == read) continue;
      // If one text is a prefix of the other, this is the length of the shorter one.
      const size_t at = std::mismatch(stored.begin(), stored.end(), read.begin(), read.end()).first - stored.begin();
      // Shows up to 100 characters of context before the difference: at 250 the excerpt starts at
      // 150, at 40 it starts at 0. The start never passes the end of either text, so substr can't
      // throw.
      const size_t from = at < 100 ? 0 : at - 100;
      ADD_FAILURE() << r.Form << " differs at " << at << ":\n stored ..." << stored.substr(from, 300)
                    << "\n read   ..." << read.substr(from, 300);
    }
  }

  // Empties the value of each "Type" member and keeps the rest: {"Type":"A.B","Id":"x"} becomes
  // {"Type":"","Id":"x"}. The search resumes at the closing quote, which is copied with the next
  // piece.
  static std::string WithoutClasses(const std::string& AJson) {
    static const std::string Member = "\"Type\":\"";
    std::string out;
    size_t from = 0;
    for (size_t at; (at = AJson.find(Member, from)) != std::string::npos;) {
      out.append(AJson, from, at + Member.size() - from);
      from = AJson.find('"', at + Member.size());
      // A value without a closing quote means the text is cut short; it is returned unchanged.
      if (from == std::string::npos) return AJson;
    }
    return out.append(AJson, from);
  }

  // googletest builds a new fixture for each test, so tests don't share this folder.
  TestFiles::TTempFolder Folder{"korvane-stored"};
};

// Stages of other readers animate the model root itself, or nothing.
const char* const WalkerText =
    R"({"Type":"Korvane.DefTypes.TModelDef","Id":"walker",)"
    R"("Children":[{"Type":"Korvane.DefTypes.TMeshDef","Id":"body","VertexFormat":"Vertex","VertexCount":3,)"
    R"("VerticesDataType":"Values","Vertices":{"Positions":[0,0,0,1,0,0,0,1,0]},"IndexFormat":1,"IndexCount":3,)"
    R"("IndicesDataType":"Values","Indices":[0,1,2]}],)"
    R"("Lights":[{"Type":"Korvane.DefTypes.TLightDef","Id":"lamp","Owner":"body"}],)"
    R"("Animations":[{"Type":"Korvane.DefTypes.TAnimationDef","Id":"walk","Stages":[)"
    R"({"Id":"root","Reference":"walker","Interpolators":[]},)"
    R"({"Id":"lamp","Reference":"lamp","Interpolators":[]},)"
    R"({"Id":"idle","Reference":null,"Interpolators":[]},)"
    R"({"Id":"body","Reference":"#BODY","Interpolators":[]}]}]})";

// An exception from FromJSON passes through to the caller; the failing case in the walker test
// depends on that.
TObjectPtr<TModelDef> DefOf(const std::string& AText) {
  std::unique_ptr<TJSONValue> v = TJSONObject::ParseJSONValue(std::string_view(AText));
  TObjectPtr<TModelDef> def(new TModelDef());
  def->FromJSON(dynamic_cast<TJSONObject*>(v.get()));
  return def;
}

TEST_F(StoredModels, AStageOfTheModelRootOrOfNothingReadsBack) {
  TObjectPtr<TModelDef> def = DefOf(WalkerText);
  TAnimationDef* walk = def->FindAnimationById("walk");
  ASSERT_NE(nullptr, walk);
  ASSERT_EQ(4, walk->Stages()->Count());
  EXPECT_EQ(def.get(), walk->FindStageById("root")->Reference());
  EXPECT_EQ(def->FindLightById("lamp"), walk->FindStageById("lamp")->Reference());
  EXPECT_EQ(nullptr, walk->FindStageById("idle")->Reference());
  // The text says "#BODY" while the child's id is "body": the leading # and the letter case must
  // not matter.
  EXPECT_EQ(def->FindChildById("body", false), walk->FindStageById("body")->Reference());

  const std::string file = Folder / "walker.kvn";
  TKorvaneKVNExporter::SaveModelDefToFile(def.get(), file, TKorvaneKVNFormat::JSONFormat, {});
  ExpectEveryFormReadsBack(file);

  // An empty reference is a stage of nothing, unless the model itself has
  // no id; one that names nothing still fails the read.
  struct TCase {
    // An empty Message means the read must succeed; only then does ToModel say whether the stage
    // refers to the model or to nothing.
    std::string ModelId, Reference, Message;
    bool ToModel;
  };
  const TCase cases[] = {
      {"walker", "", "", false},
      {"", "", "", true},
      {"walker", "nobody",
       "failed to load animation stage root - transform with id \"nobody\" not found", false},
  };
  for (const TCase& c : cases) {
    std::string text = WalkerText;
    // Only the first match is replaced, which is the model's own id here and the root stage's
    // reference on the next line. The lengths 13 and 20 are those of the searched texts, so they
    // must change along with WalkerText.
    text.replace(text.find("\"Id\":\"walker\""), 13, "\"Id\":\"" + c.ModelId + "\"");
    text.replace(text.find("\"Reference\":\"walker\""), 20, "\"Reference\":\"" + c.Reference + "\"");
    try {
      TObjectPtr<TModelDef> read = DefOf(text);
      // Reached only if the read succeeded, so a case that expects a message fails here.
      EXPECT_EQ("", c.Message) << c.Reference;
      TCustomDef* reference = read->FindAnimationById("walk")->FindStageById("root")->Reference();
      EXPECT_EQ(c.ToModel ? read.get() : nullptr, reference) << "model \"" << c.ModelId << "\"";
    } catch (const Exception& E) {
      // An exception in a case with no expected message fails here and shows its text.
      EXPECT_EQ(c.Message, E.Message()) << c.Reference;
    }
  }
}

// A COLLADA channel that animates a node without an id of its own binds to
// the model.
TEST_F(StoredModels, ACOLLADAModelWhoseAnimationMovesTheModelReadsBack) {
  const fs::path dae = Models / "Collada" / "library_animation_clips.dae";
  if (!fs::exists(dae)) GTEST_SKIP() << "assimp-testmodels is not installed";
  // Works on a copy, since reading back every form deletes and rewrites the file.
  const std::string file = Place("clips.dae", ReadFile(dae));
  TObjectPtr<TKorvaneModel> loaded(TKorvaneModel::Create(nullptr));
  loaded->LoadFromFile(nullptr, file, {});
  ASSERT_NE(nullptr, loaded->ModelDef());
  ASSERT_NE(nullptr, loaded->ModelDef()->Animations());
  // Makes sure the sample really contains the case under test; one stage bound to the model is
  // enough.
  bool animatesTheModel = false;
  for (TAnimationDef* a : *loaded->ModelDef()->Animations())
    for (TAnimationStageDef* s : *a->Stages()) animatesTheModel |= s->Reference() == loaded->ModelDef();
  EXPECT_TRUE(animatesTheModel);
  ExpectEveryFormReadsBack(file);
}

// Older exporters write names in an 8-bit code page: two materials whose
// names differ only there stay two materials in every stored form.
TEST_F(StoredModels, FBXNamesInAnEightBitCodePageStayDistinct) {
  TBytes bytes = FbxGrid::Document(2);
  // Overwrites a name in place. Old and new names are both four bytes long, so the document's size
  // and the position of everything after the name stay the same.
  auto rename = [&](const std::string& AFrom, const std::string& ATo) {
    // The length is given explicitly because the literal begins with a zero byte and would
    // otherwise end there. Including the suffix restricts the match to a material's name.
    const std::string from = AFrom + std::string("\0\1Material", 10);
    auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    ASSERT_NE(bytes.end(), at) << AFrom;
    std::copy(ATo.begin(), ATo.end(), at);
  };
  rename("Mat0", "Mat\xE4");
  rename("Mat1", "Mat\xF6");
  const std::string file = Place("latin.fbx", bytes);
  TObjectPtr<TKorvaneModel> loaded(TKorvaneModel::Create(nullptr));
  loaded->LoadFromFile(nullptr, file, {});
  TModelDef* def = loaded->ModelDef();
  ASSERT_NE(nullptr, def);
  std::vector<std::string> ids;
  for (const auto& pair : def->Materials()) ids.push_back(pair.Key);
  // Sorted so that the order of the materials doesn't matter. Comparison is by byte, which puts
  // "Mat2Mat" before the names whose fourth byte is C3.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(Joined({"Mat2Mat", "Mat\xC3\xA4Mat", "Mat\xC3\xB6Mat"}), Joined(ids));
  for (const std::string& id : ids) EXPECT_TRUE(IsValidUTF8(id)) << id;
  ExpectEveryFormReadsBack(file);
}

// A model's stored data of tens of megabytes goes into a form and back.
TEST_F(StoredModels, LargeStoredModelDataReadsBackFromTheForm) {
  std::string title((size_t{17} << 20) + 3, 'x');
  // Letters look scattered but are the same on every run: index 0 gives 'a', index 1 gives 'l'.
  // Only a to z occur, so the title needs no escaping in JSON.
  for (size_t i = 0; i < title.size(); ++i) title[i] = static_cast<char>('a' + (i * 2654435761u >> 11) % 26);
  TObjectPtr<TModelDef> def = DefOf(R"({"Type":"Korvane.DefTypes.TModelDef","Id":"big","MetaData":{)"
                                    R"("Type":"Korvane.DefTypes.TModelMetaDef","Id":"","Title":")" + title + "\"}}");
  TKorvaneKVNExporter writer;
  writer.SetFormat(TKorvaneKVNFormat::JSONFormat);
  // With no options the JSON isn't zipped, so the title keeps its full size; the check on
  // data.size() confirms it.
  writer.SetOptions({});
  TBytesStream stream;
  writer.SaveToStream(def.get(), &stream);
  // A copy of the bytes, taken before the stream is handed to the model, to compare with at the
  // end.
  const TBytes data = stream.Bytes();
  ASSERT_GT(data.size(), size_t{17} << 20);
  TObjectPtr<TKorvaneModel> model(TKorvaneModel::Create(nullptr));
  model->SetBinaryData(&stream);  // no Source: kept, not loaded
  const std::string text = WriteComponentToText(model.get());
  TObjectPtr<TComponent> read(ReadComponentFromText(text, nullptr));
  auto* copy = dynamic_cast<TKorvaneModel*>(read.get());
  ASSERT_NE(nullptr, copy);
  ASSERT_NE(nullptr, copy->GetBinaryData());
  // Compares the raw bytes, not a parsed definition, so a single changed or lost byte fails the
  // test.
  EXPECT_EQ(data, copy->GetBinaryData()->Bytes());
}

}  // namespace
