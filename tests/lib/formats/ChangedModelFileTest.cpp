// Model files that another process cuts short while they load: every reader
// that reads a file in a view of its pages ends the load with the file's
// name and what happened to it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "../../../bench/ColladaGrid.h"
#include "../../../bench/FbxGrid.h"
#include "lib/assets/Korvane.Loader.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/formats/kvn/Korvane.KVN.Exporter.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Streams.h"

using namespace Korvane;

namespace {

// A file stream whose file is cut to Keep bytes (as by another process)
// when a reader first moves it to its end: readers that view the file do so
// once the view is made, before (or, parsing first, after) reading it.
class TCutAtTheEndStream : public TFileStream {
 public:
  TCutAtTheEndStream(const std::string& AFileName, int64_t AKeep)
      : TFileStream(AFileName, fmOpenRead), FKeep(AKeep), FEnd(Size()) {}
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override {
    const bool toTheEnd = (AOrigin == soEnd && AOffset == 0) || (AOrigin == soBeginning && AOffset == FEnd);
    if (toTheEnd && !Cut) {
      Cut = true;
      EXPECT_EQ(0, ::truncate(FileName().c_str(), FKeep));
    }
    return TFileStream::Seek(AOffset, AOrigin);
  }
  bool Cut = false;

 private:
  int64_t FKeep;
  int64_t FEnd;
};

TBytes KVNFile(TKorvaneKVNFormat AFormat, TKorvaneKVNOptions AOptions) {
  const std::string text = ColladaGrid::QuadPolylistDocument(96);
  TBytesStream dae(TBytes(text.begin(), text.end()));
  TObjectPtr<TModelDef> model(
      TKorvaneLoader::LoadUndefinedModelDefFromStream(&dae, TKorvaneLoadOptions::Create("grid.dae", nullptr, nullptr)));
  TKorvaneKVNExporter writer;
  writer.SetFormat(AFormat);
  writer.SetOptions(AOptions);
  TBytesStream s;
  writer.SaveToStream(model.get(), &s);
  return s.Bytes();
}

}  // namespace

TEST(ChangedModelFileTest, AFileCutShortWhileItLoadsEndsTheLoadNamingTheFile) {
  struct Case {
    const char* Name;
    const char* Extension;
    std::function<TBytes()> Make;
  };
  const Case cases[] = {
      {"KVN text", ".kvn", [] { return KVNFile(TKorvaneKVNFormat::JSONFormat, {}); }},
      {"KVN binary", ".kvn", [] { return KVNFile(TKorvaneKVNFormat::BSONFormat, {}); }},
      {"KVN zipped", ".kvn", [] { return KVNFile(TKorvaneKVNFormat::BSONFormat, {TKorvaneKVNOption::Zipped}); }},
      {"FBX", ".fbx", [] { return FbxGrid::Document(96); }},
      {"COLLADA", ".dae", [] {
         const std::string text = ColladaGrid::QuadPolylistDocument(96);
         return TBytes(text.begin(), text.end());
       }},
  };
  const std::string folder = TPath::GetTempPath();
  for (const Case& c : cases) {
    const TBytes bytes = c.Make();
    ASSERT_GT(bytes.size(), size_t{64} << 10) << c.Name;
    // Cut to its first page, and to half.
    for (const int64_t keep : {int64_t{4096}, static_cast<int64_t>(bytes.size() / 2)}) {
      SCOPED_TRACE(std::string(c.Name) + ", cut to " + std::to_string(keep) + " bytes");
      const std::string path = TPath::Combine(folder, "changed_" + std::to_string(::getpid()) + c.Extension);
      TFile::WriteAllBytes(path, bytes);
      // Written long ago, as far as its time tells.
      const struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
      ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
      std::string message = "(loaded)";
      {
        TCutAtTheEndStream stream(path, keep);
        try {
          TObjectPtr<TModelDef> model(
              TKorvaneLoader::LoadUndefinedModelDefFromStream(&stream, TKorvaneLoadOptions::Create(path, nullptr, nullptr)));
        } catch (const Exception& E) {
          message = E.Message();
        }
        EXPECT_TRUE(stream.Cut);
      }
      DeleteFile(path);
      EXPECT_EQ("File \"" + path + "\" changed while it was read", message);
    }
  }
}
