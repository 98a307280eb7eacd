#include "lib/formats/kvn/Korvane.KVN.Loader.h"

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <system_error>

#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/formats/kvn/Korvane.JSON.BSON.h"
#include "lib/scene/Korvane.Model.h"
#include "platform/rtl/FileErrors.h"
#include "platform/rtl/FileView.h"
#include "platform/rtl/JsonTokens.h"
#include "platform/rtl/Memory.h"
#include "platform/rtl/StreamRest.h"
#include "platform/rtl/ZLib.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneLoaderKVN, "Korvane.KVN.Loader")

namespace {

std::atomic<int32_t> GModelsRead{0};

struct TRegisterKVNLoader {
  std::unique_ptr<TKorvaneLoaderKVN> Loader = std::make_unique<TKorvaneLoaderKVN>();
  TRegisterKVNLoader() { TKorvaneLoader::AddLoader(".kvn", Loader.get()); }
  ~TRegisterKVNLoader() { TKorvaneLoader::RemoveLoader(".kvn"); }
} GRegisterKVNLoader;

// An inflated body: one large block of ACapacity bytes, of which the
// pages beyond what is written are never touched.
class TInflatedStream : public TCustomMemoryStream {
 public:
  explicit TInflatedStream(size_t ACapacity)
      : FCapacity(ACapacity), FData(static_cast<uint8_t*>(AllocateBlock(ACapacity))) {}
  ~TInflatedStream() override { FreeBlock(FData, FCapacity); }
  TInflatedStream(const TInflatedStream&) = delete;
  TInflatedStream& operator=(const TInflatedStream&) = delete;
  uint8_t* Data() const { return FData; }
  // Bytes read once that are not read again.
  void Discard(size_t AOffset, size_t ACount) { DiscardBlockBytes(FData, FCapacity, AOffset, ACount); }
  int64_t Write(const void*, int64_t) override { throw EWriteError("Stream write error"); }
  // The first ASize bytes are the body.
  void SetBodySize(size_t ASize) { SetPointer(FData, static_cast<int64_t>(ASize)); }

 private:
  size_t FCapacity;
  uint8_t* FData;
};

[[noreturn]] void TooLarge() {
  throw Exception(Format("KVN body larger than %d bytes", {TKorvaneLoaderKVN::MaxBodySize}));
}

// Whether the first bytes of a body (two, or fewer when that is all) can
// start one: a zlib or gzip stream when zipped, else JSON text (an object,
// after blanks or a byte order mark).
bool BodyCanStart(const uint8_t* AHead, size_t ASize, bool AZipped) {
  if (ASize == 0) return true;
  if (!AZipped) return AHead[0] == '{' || AHead[0] == ' ' || AHead[0] == '\t' || AHead[0] == '\r' ||
                       AHead[0] == '\n' || AHead[0] == 0xEF;
  if (ASize < 2) return true;
  const bool gzip = AHead[0] == 0x1F && AHead[1] == 0x8B;
  const bool zlib = (AHead[0] & 0x0F) == 8 && (AHead[0] * 256 + AHead[1]) % 31 == 0;
  return gzip || zlib;
}

// The body's bytes from the stream's position: where they lie in memory or
// in a view of the file, else read once into a copy of what the stream
// holds (at most MaxBodySize bytes; the stream need not tell its size). A
// copy starts with the body's first bytes, read before the rest: when they
// cannot start a body (BodyCanStart), it is only those, which the body's
// reader refuses, so that a stream of endless zeros is refused at once. The
// stream is left at their end; Start is where they begin in memory.
struct TBodyBytes {
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  int64_t Start = 0;
  std::unique_ptr<TFileView> View;
  TBytes Copy;

  TBodyBytes(TStream* AStream, bool AZipped) {
    if (auto* memory = dynamic_cast<TCustomMemoryStream*>(AStream)) {
      Start = memory->Position();
      Data = static_cast<const uint8_t*>(memory->Memory()) + Start;
      Size = static_cast<size_t>(std::max<int64_t>(memory->Size() - Start, 0));
      AStream->Seek(0, TSeekOrigin::soEnd);
    } else if ((View = TFileView::Of(AStream))) {
      Data = reinterpret_cast<const uint8_t*>(View->Data());
      Size = View->Size();
      AStream->Seek(0, TSeekOrigin::soEnd);
    } else {
      TBytes head(2);
      head.resize(static_cast<size_t>(ReadAhead(AStream, head.data(), static_cast<int64_t>(head.size()))));
      if (BodyCanStart(head.data(), head.size(), AZipped)) {
        TReadAheadStream whole(AStream, std::move(head));
        if (!ReadRest(&whole, TKorvaneLoaderKVN::MaxBodySize, Copy)) TooLarge();
      } else {
        Copy = std::move(head);
      }
      Data = Copy.data();
      Size = Copy.size();
    }
  }
};

// Bytes in memory that the caller keeps, read as a stream.
class TBorrowedStream : public TCustomMemoryStream {
 public:
  explicit TBorrowedStream(std::span<const uint8_t> AData) {
    SetPointer(const_cast<uint8_t*>(AData.data()), static_cast<int64_t>(AData.size()));
  }
  int64_t Write(const void*, int64_t) override { throw EWriteError("Stream write error"); }
};

// A body read into its tree. With views, the tree's number blocks are read
// where they lie in the body, which lives as long as the tree: in the
// caller's stream, in the reader's view or copy of it, or inflated here.
struct TKVNTree {
  std::unique_ptr<TCustomMemoryStream> Inflated;
  std::unique_ptr<TBsonReader> Reader;
  std::unique_ptr<TJSONObject> Json;  // freed first
};

void ReadBSON(std::unique_ptr<TBsonReader> AReader, bool AViews, TKVNTree& ATree) {
  ATree.Reader = std::move(AReader);
  ATree.Reader->SetReadNumberBlocks(true);  // the body's arrays of numbers, in either form
  ATree.Reader->SetNarrowFloats(true);      // definitions read their float data as floats
  TJsonObjectWriter writer;
  writer.SetViewNumberBlocks(AViews);
  ReadUnchanged(ATree.Reader->View(), [&] { writer.WriteToken(ATree.Reader.get()); });
  std::unique_ptr<TJSONValue> root = writer.Top() == 0 ? writer.Extract() : nullptr;
  if (!dynamic_cast<TJSONObject*>(root.get())) throw Exception("failed to read bson data");
  ATree.Json.reset(static_cast<TJSONObject*>(root.release()));
}

// AGiveBack is handed each stretch of the text (offset and length from
// AData) once it has been read, a few MiB at a time, to give its memory
// back (see TJSONObject::ParseJSONValue).
std::unique_ptr<TJSONObject> ReadJSONText(const uint8_t* AData, size_t ASize,
                                          const std::function<void(size_t, size_t)>& AGiveBack) {
  size_t given = 0;
  // Definitions read their float data as floats, as from BSON.
  std::unique_ptr<TJSONValue> root = TJSONObject::ParseJSONValue(
      AData, ASize, false,
      [&](size_t ARead) {
        AGiveBack(given, ARead - given);
        given = ARead;
      },
      true);
  if (!dynamic_cast<TJSONObject*>(root.get())) throw Exception("failed to read json data");
  return std::unique_ptr<TJSONObject>(static_cast<TJSONObject*>(root.release()));
}

}  // namespace

namespace {

// The body at AStream's position as the tree, from the bytes where they lie.
void ReadBody(TStream* AStream, const TBodyBytes& ABytes, TKorvaneKVNFormat AFormat, bool AZipped, bool AViews,
              TKVNTree& ATree) {
  if (!AZipped) {
    // Text in a view of the file, or in memory its owner reads once, is
    // given back as it is read.
    auto* once = dynamic_cast<TLargeBytesStream*>(AStream);
    ATree.Json = ReadJSONText(ABytes.Data, ABytes.Size, [&](size_t AOffset, size_t ACount) {
      if (ABytes.View)
        ABytes.View->Discard(reinterpret_cast<const char*>(ABytes.Data + AOffset), ACount);
      else if (once)
        once->GiveBack(static_cast<size_t>(ABytes.Start) + AOffset, ACount);  // only when read once
    });
    return;
  }
  // The compressed body is inflated where it lies (or from its copy).
  const std::span<const uint8_t> packed(ABytes.Data, ABytes.Size);
  const bool gzip = packed.size() >= 2 && packed[0] == 0x1F && packed[1] == 0x8B;
  // A BSON body is read while a thread inflates it, and given back as it
  // is read: its arrays are copied into the tree, not viewed.
  if (AFormat == TKorvaneKVNFormat::BSONFormat) {
    std::unique_ptr<TZInflatingBlock> arriving;
    try {
      arriving = std::make_unique<TZInflatingBlock>(packed, static_cast<size_t>(TKorvaneLoaderKVN::MaxBodySize),
                                                    gzip ? 31 : 15);
    } catch (const std::bad_alloc&) {  // no such block, or no thread: the roads below
    } catch (const std::system_error&) {
    }
    if (arriving) {
      // What ended the body: damaged data reads as bad BSON before the
      // inflation finds it, and its error is the one raised.
      const auto finish = [&] {
        const int64_t size = arriving->Finish();
        if (size < 0) TooLarge();
        if (size == 0) throw Exception("failed to read bson data");
      };
      try {
        ReadBSON(std::make_unique<TBsonReader>(arriving.get()), false, ATree);
      } catch (...) {
        ATree.Reader.reset();
        finish();
        throw;
      }
      ATree.Reader.reset();
      finish();
      return;
    }
  }
  const auto capacity = static_cast<size_t>(TKorvaneLoaderKVN::MaxBodySize);
  std::unique_ptr<TCustomMemoryStream> body;
  std::unique_ptr<TInflatedStream> block;
  try {
    block = std::make_unique<TInflatedStream>(capacity);
  } catch (const std::bad_alloc&) {  // a system that grants no such block: the stream road below
  }
  if (block) {
    // Inflated once: a body beyond the limit stops where it fills the
    // block, a damaged one raises zlib's error.
    std::unique_ptr<TZInflatingBlock> inflating;
    try {
      inflating = std::make_unique<TZInflatingBlock>(packed, block->Data(), capacity, gzip ? 31 : 15);
    } catch (const std::system_error&) {  // no thread: the stream road below, the block freed first
      block.reset();
    }
    if (inflating) {
      const int64_t length = inflating->Finish();
      if (length < 0) TooLarge();
      block->SetBodySize(static_cast<size_t>(length));
      body = std::move(block);
    }
  }
  if (!body) {
    TBorrowedStream source(packed);
    TBytes whole;
    if (!ZDecompressToBytes(&source, TKorvaneLoaderKVN::MaxBodySize, whole, 47)) TooLarge();
    body = std::make_unique<TBytesStream>(std::move(whole));
  }
  const auto* data = static_cast<const uint8_t*>(body->Memory());
  const auto length = static_cast<size_t>(body->Size());
  if (AFormat == TKorvaneKVNFormat::JSONFormat) {
    // Text inflated into the block here is given back as it is read.
    auto* inflated = dynamic_cast<TInflatedStream*>(body.get());
    ATree.Json = ReadJSONText(data, length, [&](size_t AOffset, size_t ACount) {
      if (inflated) inflated->Discard(AOffset, ACount);
    });
    return;
  }
  if (length == 0) throw Exception("failed to read bson data");
  ATree.Inflated = std::move(body);
  ReadBSON(std::make_unique<TBsonReader>(ATree.Inflated.get()), AViews, ATree);
}

void ReadTree(TStream* AStream, bool AViews, TKVNTree& ATree) {
  // However few bytes each read gives (a pipe, a decompression stream).
  TKorvaneKVNHeader header;
  auto* at = reinterpret_cast<uint8_t*>(&header);
  int64_t got = 0;
  for (int64_t n; got < static_cast<int64_t>(sizeof header) &&
                  (n = AStream->Read(at + got, static_cast<int64_t>(sizeof header) - got)) > 0;)
    got += n;
  if (got != static_cast<int64_t>(sizeof header)) throw Exception("invalid KVN header");
  const auto format = static_cast<TKorvaneKVNFormat>(header.Format);
  if (format != TKorvaneKVNFormat::BSONFormat && format != TKorvaneKVNFormat::JSONFormat)
    throw Exception("invalid KVN format set");

  const bool zipped = header.GetOptions().Contains(TKorvaneKVNOption::Zipped);
  const int64_t rest = KnownRest(AStream);
  if (!zipped && rest > TKorvaneLoaderKVN::MaxBodySize) TooLarge();
  if (!zipped && format == TKorvaneKVNFormat::BSONFormat) {
    if (rest == 0) throw Exception("failed to read bson data");
    // A stream that is neither memory nor a file is read as far as the
    // document's length field says (looked at first), into the reader's
    // block, which goes with the tree.
    auto reader = std::make_unique<TBsonReader>(AStream);
    if (reader->DataSize() > static_cast<uint64_t>(TKorvaneLoaderKVN::MaxBodySize)) TooLarge();
    ReadBSON(std::move(reader), AViews, ATree);
    return;
  }
  // A body in memory already, or in a file, is parsed where it lies.
  TBodyBytes bytes(AStream, zipped);
  ReadUnchanged(bytes.View.get(), [&] { ReadBody(AStream, bytes, format, zipped, AViews, ATree); });
}

}  // namespace

std::unique_ptr<TJSONObject> TKorvaneLoaderKVN::ReadJSON(TStream* AStream) {
  TKVNTree tree;
  ReadTree(AStream, false, tree);
  return std::move(tree.Json);
}

TModelDef* TKorvaneLoaderKVN::LoadModelDefFromStream(TStream* AStream, const TKorvaneLoadOptions& AOptions) {
  // A definition stored in the options' asset package is reused unread.
  TPackageLoad load(AOptions);
  if (TModelDef* stored = load.Stored()) return stored;
  // The tree reads the body's number blocks in place while the definition
  // is made from it.
  TKVNTree tree;
  ReadingFile(AOptions.FileInfo.PathOrUID, [&] { ReadTree(AStream, true, tree); });
  const TJSONObject* json = tree.Json.get();
  // The definition reads in its package, below its model asset, so its
  // textures resolve to the package's assets.
  TModelDef* result = TModelDef::Create(nullptr, load.Package());
  try {
    result->ApplyBitmapCache(AOptions.BitmapCache);
    result->SetAsset(load.AddAsset());
    const std::string id = "KVNModel" + std::to_string(++GModelsRead);
    result->SetFilename(AOptions.FileInfo.PathOrUID);
    result->SetId(id);
    // The number blocks are read from the file's view until the
    // definition is built.
    ReadUnchanged(tree.Reader ? tree.Reader->View() : nullptr, [&] {
      result->FromJSON(json);
      // The body's "Id" and "Filename" count only when it has them.
      if (!json->GetValue("Id")) result->SetId(id);
      if (!json->GetValue("Filename")) result->SetFilename(AOptions.FileInfo.PathOrUID);
    });
    load.Store(result);
  } catch (...) {
    load.Abandon(result);
    throw;
  }
  return result;
}

}  // namespace Korvane

namespace Korvane {

TKorvaneModel* TKorvaneLoaderKVN::LoadModelFromStream(TComponent* AOwner, TStream* AStream,
                                                      const TKorvaneLoadOptions& AOptions) {
  TKorvaneModel* model = TKorvaneLoader::LoadModelFromStream(AOwner, AStream, AOptions);
  CacheBuiltModel(model, AOptions);
  return model;
}

void TKorvaneLoaderKVN::LoadExistingModelFromStream(TKorvaneModel* AModel, TStream* AStream,
                                                    const TKorvaneLoadOptions& AOptions) {
  TKorvaneLoader::LoadExistingModelFromStream(AModel, AStream, AOptions);
  CacheBuiltModel(AModel, AOptions);
}

}  // namespace Korvane
