// The zip file's progress event survives a handler that frees the zip file
// or closes its archive, on every road that reports progress: the entry is
// given up (the call raises the error of an archive that is not open), or
// kept whole when the report came after its last byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "EventHandlers.h"
#include "lib/assets/Korvane.Utils.Zip.h"
#include "platform/rtl/Paths.h"

using namespace Korvane;

namespace {

const TTabledEvents kZipEvents{"TKorvaneZipFile.OnProgress"};
// An entry's deflating and inflating streams (TOwned in the zip's source)
// tell the zip's handler their progress: the roads that add and extract a
// deflated entry run them.
const TTabledClasses kZipStreams{"TZCompressionStream", {"TOwned"}};
const TTabledClasses kZipInflateStreams{"TZDecompressionStream", {"TOwned"}};

enum class TZipAction { FreeZip, CloseArchive };

class ZipEventsTest : public ::testing::TestWithParam<std::tuple<THandlerKind, TZipAction>> {
 protected:
  void SetUp() override {
    TDirectory::CreateDirectory(Folder);
    // Incompressible, so that inflating it reads the archive in several
    // pieces, each reported.
    Big.resize(300000);
    uint32_t x = 12345;
    for (auto& b : Big) {
      x = x * 1103515245u + 12345u;
      b = static_cast<uint8_t>(x >> 24);
    }
    TKorvaneZipFile zip;
    zip.Open(Archive, zmWrite);
    zip.Add(Big, "big", zcDeflate);
    zip.Add(TBytes{'s', 'm', 'a', 'l', 'l'}, "small", zcStored);
    zip.Close();
  }
  void TearDown() override { TDirectory::Delete(Folder, true); }

  const std::string Folder = TPath::Combine(TPath::GetTempPath(), "zip-events-" + std::to_string(::getpid()));
  const std::string Archive = TPath::Combine(Folder, "archive.zip");
  const std::string Written = TPath::Combine(Folder, "written.zip");
  const std::string Out = TPath::Combine(Folder, "out");
  TBytes Big;
};

TEST_P(ZipEventsTest, TheEntryIsGivenUpOrKeptWhole) {
  const auto [kind, action] = GetParam();
  constexpr Int64 Budget = Int64{1} << 20;
  struct TRoad {
    const char* Name;
    TZipMode Mode;
    std::function<void(TKorvaneZipFile*)> Run;
  };
  TBytesStream extracted;
  auto fresh = [&] {
    if (DirectoryExists(Out)) TDirectory::Delete(Out, true);
    TDirectory::CreateDirectory(Out);
  };
  const TRoad roads[] = {
      {"extract to a stream", zmRead, [&](TKorvaneZipFile* Z) { Z->Extract(0, &extracted, Budget); }},
      {"extract to a file", zmRead, [&](TKorvaneZipFile* Z) { Z->Extract(0, Out, false); }},
      {"extract all", zmRead, [&](TKorvaneZipFile* Z) { Z->ExtractAll(Out); }},
      {"read", zmRead, [&](TKorvaneZipFile* Z) { (void)Z->Read(0, Budget); }},
      {"add", zmWrite, [&](TKorvaneZipFile* Z) { Z->Add(Big, "big", zcDeflate); }},
  };
  for (const TRoad& road : roads) {
    // Opens the zip the road works on (the written archive with one entry
    // already in it), with the handler of the kind at hand.
    THandlerHost<TZipProgressEvent> host;
    auto open = [&] {
      auto* zip = new TKorvaneZipFile;
      if (road.Mode == zmWrite) {
        DeleteFile(Written);
        zip->Open(Written, zmWrite);
        zip->Add(TBytes{'f'}, "first", zcStored);
      } else {
        zip->Open(Archive, zmRead);
      }
      zip->OnProgress = host.Event(kind);
      return zip;
    };
    fresh();
    TKorvaneZipFile* zip = open();
    road.Run(zip);
    const int reports = host.Calls();
    delete zip;
    ASSERT_GE(reports, 2) << road.Name;
    for (const int at : {1, reports}) {
      SCOPED_TRACE(std::string(road.Name) + ", report " + std::to_string(at) + " of " + std::to_string(reports) +
                   ", " + HandlerKindName(kind));
      fresh();
      extracted.Clear();
      host = THandlerHost<TZipProgressEvent>();
      zip = open();
      const TLifeWatch life = zip->Life();
      host.Arm([&] {
        if (action == TZipAction::FreeZip)
          delete zip;
        else
          zip->Close();
      }, [&](TKorvaneZipFile*, const std::string&, const TZipHeader&, Int64) { return host.Calls() == at; });
      std::string error;
      try {
        road.Run(zip);
      } catch (const EZipException& e) {
        error = e.Message();
      }
      ASSERT_TRUE(host.Ran());
      EXPECT_EQ(at, host.Calls()) << "reported after the archive went";
      EXPECT_EQ(action == TZipAction::FreeZip, !life.Alive());
      if (life.Alive()) {
        EXPECT_EQ(zmClosed, zip->Mode());
        delete zip;
      }
      // Given up before its end, an entry is an error and leaves nothing.
      if (at == 1) {
        EXPECT_EQ("File must be open", error);
      }
      const std::string file = TPath::Combine(Out, "big");
      if (FileExists(file)) {
        EXPECT_EQ(Big, TFile::ReadAllBytes(file));
      }
      if (extracted.Size() > 0) {
        EXPECT_EQ(Big, extracted.Bytes());
      }
      // The archive written reads back, without the entry given up.
      if (road.Mode == zmWrite) {
        TKorvaneZipFile check;
        check.Open(Written, zmRead);
        EXPECT_EQ(1, check.FileCount());
        EXPECT_EQ(TBytes{'f'}, check.Read("first", Budget));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ZipEventsTest,
                         ::testing::Combine(::testing::Values(THandlerKind::Member, THandlerKind::Lambda),
                                            ::testing::Values(TZipAction::FreeZip, TZipAction::CloseArchive)));

}  // namespace
