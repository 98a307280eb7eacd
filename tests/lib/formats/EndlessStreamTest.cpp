// Readers given a stream that never ends (a pipe of zeros, a stream cut
// from a device): each looks at the format's first bytes before it reads
// on and bounds what it reads, so that it refuses the stream with its own
// error naming it, after few bytes, rather than growing until memory runs
// out.
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <functional>
#include <memory>
#include <string>

#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/assets/Korvane.Loader.h"
#include "lib/assets/Korvane.Utils.Zip.h"
#include "lib/formats/collada/Korvane.DAE.Document.h"
#include "lib/formats/fbx/Korvane.FBX.Types.h"
#include "lib/formats/kvn/Korvane.JSON.BSON.h"
#include "lib/formats/kvn/Korvane.KVN.Loader.h"
#include "lib/formats/kvn/Korvane.KVN.Types.h"
#include "lib/gameplay/Korvane.Utils.Dialogue.System.h"
#include "lib/gameplay/Korvane.Xml.Document.h"
#include "platform/FreshProcess.h"
#include "platform/objects/Filer.h"
#include "platform/rtl/Paths.h"

using namespace Korvane;

namespace {

// APrefix, then AFill for ever; it tells its position and nothing else,
// and counts the bytes it gives.
class TEndlessStream : public TStream {
 public:
  TEndlessStream(std::string APrefix, char AFill) : FPrefix(std::move(APrefix)), FFill(AFill) {}
  // Fills a positive request completely, prefix bytes first and then the fill byte, so a reader
  // never meets a short read or a 0 that would mean the end. With the prefix "PK\x03\x04" a first
  // request for 10 bytes gets those 4 bytes and 6 fill bytes, and Given ends at 10.
  int64_t Read(void* ABuffer, int64_t ACount) override {
    if (ACount <= 0) return 0;
    auto* out = static_cast<char*>(ABuffer);
    int64_t n = 0;
    while (n < ACount && static_cast<size_t>(Given) < FPrefix.size()) out[n++] = FPrefix[static_cast<size_t>(Given++)];
    std::memset(out + n, FFill, static_cast<size_t>(ACount - n));
    // The loop has already counted the n prefix bytes, so just the filled part is added here.
    Given += ACount - n;
    return ACount;
  }
  int64_t Write(const void*, int64_t) override { throw EStreamError("Invalid stream operation"); }
  // Answers the one seek that asks for the current position. A seek to the end throws, so a reader
  // that tries to learn the size that way has to cope with not knowing it.
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override {
    if (AOrigin == soCurrent && AOffset == 0) return Given;
    throw EStreamError("Invalid stream operation");
  }
  // Serves as position, as index into the prefix and as the total the tests compare with their
  // bounds, so it must grow by exactly what Read hands out.
  int64_t Given = 0;

 private:
  std::string FPrefix;
  char FFill;
};

// The explicit size keeps zero bytes inside the data, which a plain C string conversion would cut
// at.
std::string Bytes(const void* AData, size_t ASize) { return std::string(static_cast<const char*>(AData), ASize); }

std::string KVNHeader(TKorvaneKVNFormat AFormat, bool AZipped) {
  const TKorvaneKVNHeader header = TKorvaneKVNHeader::Create(AZipped, AFormat);
  return Bytes(&header, sizeof header);
}

// Gives the four bytes in the machine's own order: on a little-endian one 7400 becomes E8 1C 00
// 00.
std::string Int32(int32_t AValue) { return Bytes(&AValue, sizeof AValue); }

// The stream carries no file name, so the extension goes along separately, ".kvn" for
// "endless.kvn". AName is also what the cases look for in the error message.
void LoadModel(TStream* AStream, const std::string& AName) {
  TObjectPtr<TModelDef> def(
      TKorvaneLoader::LoadUndefinedModelDefFromStream(AStream, nullptr, AName, TPath::GetExtension(AName)));
}

// Drives the reader by letting a writer copy from it. The copy is dropped, since the cases look at
// the error and the bytes taken.
void ReadBSON(TStream* AStream) {
  TBsonReader reader(AStream);
  TJsonObjectWriter writer;
  writer.WriteToken(&reader);
}

void OpenArchive(TStream* AStream) {
  TKorvaneZipFile zip;
  zip.Open(AStream, zmRead);
}

// The package name given here is the one expected in the messages, so it must change together with
// the cases below.
void LoadPackage(TStream* AStream) {
  TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
  manager->AddEmptyPackage("endless")->LoadFromStream(AStream);
}

void LoadDialogues(TStream* AStream) {
  TObjectPtr<TKorvaneDialogueSystem> system(TKorvaneDialogueSystem::Create(nullptr));
  system->LoadFromStream(AStream);
}

void ReadForm(TStream* AStream) {
  TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
  ReadComponentFromStream(AStream, nullptr, owner.get());
}

void ImportAsset(TStream* AStream) {
  TObjectPtr<TKorvaneDialogueAsset> asset(TKorvaneDialogueAsset::Create(nullptr));
  asset->ImportFromStream("endless.dlg", AStream, {});
}

// 1 MiB, so messages built from it say "larger than 1048576 bytes" and a case that runs up to the
// limit ends quickly.
constexpr int64_t Limit = int64_t{1} << 20;

// The readers' limits lowered to Limit while it lives.
struct TLowLimits {
  // These initializers run before the constructor's body and so save the old limits before it
  // overwrites them. A limit added here needs a line in the constructor and one in the destructor
  // too.
  int64_t Body = TKorvaneLoaderKVN::MaxBodySize, Fbx = MaxFBXStreamSize, Dae = TDAEDocument::MaxStreamSize,
          Data = PackageDataBudget, Archive = TKorvaneZipFile::MaxUnsizedArchiveSize,
          Package = PackageStreamBudget, Xml = QvXmlLoadBudget;
  size_t Form = MaxFormTextSize;
  TLowLimits() {
    TKorvaneLoaderKVN::MaxBodySize = MaxFBXStreamSize = TDAEDocument::MaxStreamSize = PackageDataBudget =
        TKorvaneZipFile::MaxUnsizedArchiveSize = PackageStreamBudget = QvXmlLoadBudget = Limit;
    MaxFormTextSize = Limit;
  }
  // The limits are shared by the whole process, so they are put back however the test is left, or
  // later tests would run with 1 MiB.
  ~TLowLimits() {
    QvXmlLoadBudget = Xml;
    MaxFormTextSize = Form;
    TKorvaneLoaderKVN::MaxBodySize = Body;
    MaxFBXStreamSize = Fbx;
    TDAEDocument::MaxStreamSize = Dae;
    PackageDataBudget = Data;
    TKorvaneZipFile::MaxUnsizedArchiveSize = Archive;
    PackageStreamBudget = Package;
  }
};

}  // namespace

TEST(EndlessStreams, AreRefusedByTheirReadersNamingThem) {
  TLowLimits limits;
  // The length of 23 is spelled out because the signature holds zero bytes: 20 characters of text,
  // then 00 1A 00. The version number follows it.
  const std::string fbxHeader = std::string("Kaydara FBX Binary  \0\x1a\0", 23) + Int32(7400);
  const std::string larger = "larger than " + std::to_string(Limit) + " bytes";
  struct TCase {
    const char* Name;
    std::string Prefix;
    char Fill;
    std::function<void(TStream*)> Read;
    // Where this is empty any message passes, and the case still checks that the reader throws,
    // names the file if Names is set, and stays within MostRead.
    std::string Error;  // what the message holds
    std::string Names;  // the name it holds too (none: a reader of no file, a text of fixed wording)
    int64_t MostRead;   // bytes the reader may take at most
  };
  // The bounds show how far a reader gets. Those of 64 or 256 KiB are for streams refused early,
  // even when a length field claims nearly 2 GiB. Limit + 64 KiB, 1114112 bytes, lets a reader run
  // up to the limit and overshoot by some buffering. The XML cases must stop far sooner, at
  // 1048576 / 16 + 65536 = 131072 bytes.
  const TCase cases[] = {
      {"KVN, zeros", "", 0, [](TStream* S) { LoadModel(S, "endless.kvn"); }, "Unerwartetes Ende der BSON-Daten",
       "endless.kvn", 64 << 10},
      {"KVN, a BSON body's length, then zeros", KVNHeader(TKorvaneKVNFormat::BSONFormat, false) + Int32(1 << 20), 0,
       [](TStream* S) { LoadModel(S, "endless.kvn"); }, "", "endless.kvn", 256 << 10},
      {"KVN, a BSON body's length beyond the limit", KVNHeader(TKorvaneKVNFormat::BSONFormat, false) + Int32(0x7FFFFFF0),
       0, [](TStream* S) { LoadModel(S, "endless.kvn"); }, "KVN body " + larger, "endless.kvn", 256 << 10},
      {"KVN, zipped, zeros", KVNHeader(TKorvaneKVNFormat::BSONFormat, true), 0,
       [](TStream* S) { LoadModel(S, "endless.kvn"); }, "unknown compression method", "endless.kvn", 64 << 10},
      {"KVN, zipped, a zlib header, then zeros", KVNHeader(TKorvaneKVNFormat::JSONFormat, true) + "\x78\x9C", 0,
       [](TStream* S) { LoadModel(S, "endless.kvn"); }, "KVN body " + larger, "endless.kvn", Limit + (64 << 10)},
      {"KVN, JSON text, then blanks", KVNHeader(TKorvaneKVNFormat::JSONFormat, false) + "{", ' ',
       [](TStream* S) { LoadModel(S, "endless.kvn"); }, "KVN body " + larger, "endless.kvn", Limit + (64 << 10)},
      {"FBX, zeros", "", 0, [](TStream* S) { LoadModel(S, "endless.fbx"); },
       "version 0 of FBX format not supported", "", 64 << 10},  // a text of fixed wording
      {"FBX, a header, then zeros", fbxHeader, 0, [](TStream* S) { LoadModel(S, "endless.fbx"); },
       "FBX stream " + larger, "endless.fbx", Limit + (64 << 10)},
      {"COLLADA, zeros", "", 0, [](TStream* S) { LoadModel(S, "endless.dae"); }, "no XML text", "endless.dae",
       64 << 10},
      {"COLLADA, a root element, then blanks", "<COLLADA>", ' ', [](TStream* S) { LoadModel(S, "endless.dae"); },
       "COLLADA document " + larger, "endless.dae", Limit + (64 << 10)},
      {"BSON, zeros", "", 0, ReadBSON, "Unerwartetes Ende der BSON-Daten", "", 64 << 10},
      {"BSON, a document's length, then zeros", Int32(0x7FFFFFF0), 0, ReadBSON, "", "", 256 << 10},
      {"XML document, a root element, then blanks", "<root>", ' ',
       [](TStream* S) {
         TObjectPtr<TQv_XmlDocument> doc(TQv_XmlDocument::Create());
         doc->loadFromStream(S);
       },
       "XML document too large", "", Limit / 16 + (64 << 10)},
      {"dialogues, zeros", "", 0, LoadDialogues, "", "", 64 << 10},
      {"dialogues, a root element, then blanks", "<?xml version=\"1.0\"?><dialogues>", ' ', LoadDialogues,
       "XML document too large", "", Limit / 16 + (64 << 10)},
      {"form text, zeros", "", 0, ReadForm, "Invalid character (code 0) (line 1)", "", 64 << 10},
      {"form text, blank lines, then a word that is no header", "\n\n  objects", 0, ReadForm,
       "'object' expected (line 3)", "", 64 << 10},
      {"form text, a header, then blanks", "object Form1: TForm\n", ' ', ReadForm, "Form text too large", "",
       Limit + (64 << 10)},
      {"stream asset", "", 0, ImportAsset, larger, "endless.dlg", Limit + (64 << 10)},
      {"zip archive", "PK\x03\x04", 0, OpenArchive, "zip archive read from a stream that cannot tell its size is " + larger,
       "", Limit + (64 << 10)},
      {"package", "PK\x03\x04", 0, LoadPackage,
       "package \"endless\" read from a stream that cannot tell its size is " + larger, "endless", Limit + (1 << 20)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TEndlessStream stream(c.Prefix, c.Fill);
    try {
      c.Read(&stream);
      // Records a failure without leaving the loop, so the byte count below is checked and the
      // remaining cases still run.
      ADD_FAILURE() << "read an endless stream";
    } catch (const Exception& E) {
      EXPECT_THAT(E.Message(), testing::HasSubstr(c.Error));
      // The name is looked for with its quotes, so a message that merely contains the word does
      // not pass.
      if (!c.Names.empty()) {
        EXPECT_THAT(E.Message(), testing::HasSubstr("\"" + c.Names + "\""));
      }
    }
    // Given includes the prefix, so MostRead bounds header and body together.
    EXPECT_LE(stream.Given, c.MostRead);
  }
}

// An archive read from a stream that never ends stops at what the process
// can hold, with the reader's own error: under an address-space limit that
// leaves 512 MiB, the 4 GiB an archive may hold would run out of memory on
// the way.
TEST(EndlessStreams, ArchivesStopAtWhatTheProcessCanHold) {
  struct TCase {
    const char* Name;
    std::function<void(TStream*)> Read;
    // Ends with a blank, so that the number starts right after it and can be parsed from that
    // offset.
    std::string Error;  // what the message holds before the budget's figure
  };
  const TCase cases[] = {
      {"zip archive", OpenArchive, "zip archive read from a stream that cannot tell its size is larger than "},
      {"package", LoadPackage, "package \"endless\" read from a stream that cannot tell its size is larger than "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The lowered address-space limit would stay in force for every later test, so each case runs
    // in a process of its own. An empty result means success, other text tells what went wrong.
    Korvane::Platform::Testing::RunInFreshProcess([&]() -> std::string {
      constexpr int64_t Room = int64_t{512} << 20;
      long long mapped = 0;
      FILE* statm = std::fopen("/proc/self/statm", "r");
      // The first field of statm is the size of the process's address space in pages.
      SCENARIO_CHECK(statm && std::fscanf(statm, "%lld", &mapped) == 1);
      std::fclose(statm);
      struct rlimit limit;
      SCENARIO_CHECK(::getrlimit(RLIMIT_AS, &limit) == 0);
      // Adds Room to what is mapped already, since the limit counts existing mappings too: 10000
      // pages of 4096 bytes give 40960000 + 536870912 = 577830912. Just the soft limit changes;
      // the hard one stays as getrlimit read it.
      limit.rlim_cur = static_cast<rlim_t>(mapped * ::sysconf(_SC_PAGESIZE) + Room);
      SCENARIO_CHECK(::setrlimit(RLIMIT_AS, &limit) == 0);
      TEndlessStream stream("PK\x03\x04", 0);
      std::string message;
      try {
        c.Read(&stream);
      } catch (const Exception& E) {
        message = E.Message();
      } catch (const std::bad_alloc&) {
        // Running out of memory is the very outcome the budget has to prevent, so it is reported
        // as a failure with the bytes taken so far.
        return "out of memory after " + std::to_string(stream.Given) + " bytes";
      }
      // Tests that the message starts with the expected text. If nothing was thrown the message is
      // empty and this fails, so the parse below has a valid offset.
      SCENARIO_CHECK(message.rfind(c.Error, 0) == 0);
      // atoll stops at the first character that is no digit, so text after the number does no
      // harm.
      const int64_t budget = std::atoll(message.c_str() + c.Error.size());
      // The budget must follow the room left to the process: at most half of it, 268435456 bytes.
      SCENARIO_CHECK(budget > 0 && budget <= Room / 2);
      // The reader may pass its budget by at most 1 MiB before it notices.
      SCENARIO_CHECK(stream.Given <= budget + (int64_t{1} << 20));
      return "";
    });
  }
}
