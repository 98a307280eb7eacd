// Archive references and their registry.
#include <cstdio>
#include <exception>

#include "lib/assets/Korvane.AssetsManager.Detail.h"
#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/assets/Korvane.ZipEntries.h"
#include "platform/rtl/FileErrors.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/StreamRest.h"

namespace Korvane {

// Keeps zip archives behind reference-counted objects and hands them out by id. Each read or write
// of an entry opens the zip on the reference's stream, does its work and closes it again under the
// reference's recursive lock; a batch holds lock and zip open so that many operations share one
// closing pass. The file-backed reference works on a copy made at the first write and committed at
// the end, while the in-memory one keeps its stream for good. The registry creates, finds and
// frees references, and never holds its own lock while one is filled or freed.
KORVANE_IMPLEMENT_CLASS(TKorvaneArchiveReference, "Korvane.AssetsManager")
KORVANE_IMPLEMENT_CLASS(TKorvaneFileArchiveReference, "Korvane.AssetsManager")
KORVANE_IMPLEMENT_CLASS(TKorvaneInMemoryArchiveReference, "Korvane.AssetsManager")
KORVANE_IMPLEMENT_CLASS(TKorvaneArchiveReferences, "Korvane.AssetsManager")

namespace {

constexpr int64_t CopyBufferSize = int64_t{1} << 20;

using TGuard = std::lock_guard<std::recursive_mutex>;

// Copies ASource from its position to its end into ADest at its position:
// from memory in one write (a memory stream then grows once), from other
// streams 1 MiB at a time.
void CopyRest(TStream* ASource, TStream* ADest) {
  if (auto* memory = dynamic_cast<TCustomMemoryStream*>(ASource)) {
    const int64_t at = memory->Position();
    const int64_t rest = memory->Size() - at;
    // A position at or past the end leaves nothing to copy.
    if (rest <= 0) return;
    ADest->WriteBuffer(static_cast<const uint8_t*>(memory->Memory()) + at, rest);
    // The direct write did not move the source, so it is put at its end, where the reading loop
    // below would leave it.
    memory->Seek(0, soEnd);
    return;
  }
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[static_cast<size_t>(CopyBufferSize)]);
  for (int64_t n; (n = ASource->Read(buffer.get(), CopyBufferSize)) > 0;) ADest->WriteBuffer(buffer.get(), n);
}

}  // namespace

// ===========================================================================
// TKorvaneArchiveReference

TKorvaneArchiveReference::TKorvaneArchiveReference(TKorvaneAssetsManager* AMngr, const std::string& AId)
    : FManager(AMngr), FId(AId) {}

TKorvaneArchiveReference::~TKorvaneArchiveReference() = default;

bool TKorvaneArchiveReference::GetIsOpened() {
  TGuard guard(FLock);
  return FArchive && FArchive->Mode() != zmClosed;
}

void TKorvaneArchiveReference::Open() { ++FOpenCount; }

// Brings FArchive to an open state over AStream by the cheapest way: an open zip is left alone, a
// suspended one is resumed, and only otherwise is the directory read from the stream.
void TKorvaneArchiveReference::OpenZip(TStream* AStream) {
  if (!FArchive) {
    // The directory kept from the last operation serves while the stream
    // still ends with it; else the directory is read again.
    if (FSuspended && FSuspended->Resume(AStream)) {
      // The move empties FSuspended, so the zip has one owner at a time.
      FArchive = std::move(FSuspended);
      return;
    }
    FSuspended.reset();
    FArchive = std::make_unique<TZipFile>();
  }
  // CloseArchive leaves a closed zip object in FArchive; such a one is opened again below, an open
  // one is kept.
  if (FArchive->Mode() != zmClosed) return;
  AStream->SetPosition(0);
  FArchive->Open(AStream, zmReadWrite);
}

// Ends the work on the zip: closes the gaps left by deletions, has the directory written and keeps
// the object in FSuspended for the next OpenZip.
void TKorvaneArchiveReference::CloseZip() {
  if (!FArchive) return;
  // Taken out of the member first, so FArchive is null on every way out, including a failure.
  std::unique_ptr<TZipFile> zip = std::move(FArchive);
  // The remembered headers describe deleted bytes that stay in the stream only until the gaps are
  // closed.
  FRemoved.clear();
  if (zip->Mode() == zmClosed) {
    FGaps.clear();
    return;
  }
  try {
    // Must come before Suspend, since the directory written there has to give the places the
    // entries have after the gaps are closed.
    CloseZipGaps(zip.get(), FGaps);
  } catch (...) {
    FGaps.clear();
    zip->Close();
    throw;
  }
  // The directory is written as Close writes it; the object keeps it for
  // the next operation.
  zip->Suspend();
  FSuspended = std::move(zip);
}

void TKorvaneArchiveReference::Close() {
  TGuard guard(FLock);
  --FOpenCount;
  // Within a batch only the count goes down; the zip stays open until the outermost EndBatch gets
  // here with the batch over.
  if (Batching()) return;
  CloseZip();
}

// Closes the zip fully instead of suspending it, so the next OpenZip has to read the directory
// again.
void TKorvaneArchiveReference::CloseArchive() {
  TGuard guard(FLock);
  FSuspended.reset();
  FRemoved.clear();
  if (FArchive && FArchive->Mode() != zmClosed) {
    CloseZipGaps(FArchive.get(), FGaps);
    FArchive->Close();
  }
  --FOpenCount;
}

// Takes the lock and keeps it until EndBatch, so both must be called on the same thread. Batches
// nest: after two calls FBatch is 2, the first EndBatch makes it 1 and closes nothing, the second
// makes it 0 and closes the zip.
void TKorvaneArchiveReference::BeginBatch() {
  FLock.lock();
  ++FBatch;
  try {
    Open();
  } catch (...) {
    // A batch that failed to open has no EndBatch, so count and lock are given back here.
    --FBatch;
    FLock.unlock();
    throw;
  }
}

void TKorvaneArchiveReference::EndBatch() {
  // Lowered before Close, which looks at Batching() to decide whether to finish the zip or leave
  // it open.
  --FBatch;
  try {
    Close();
  } catch (...) {
    FLock.unlock();
    throw;
  }
  FLock.unlock();
}

// Accepts null and then does nothing. FUncaught records the exceptions already in flight, so a
// batch made during another unwinding can still end normally: with 1 at the start and 1 at the
// end, nothing new was thrown.
AssetsDetail::TArchiveBatch::TArchiveBatch(TKorvaneArchiveReference* AArchive)
    : FArchive(AArchive), FUncaught(std::uncaught_exceptions()) {
  if (!FArchive) return;
  // The archive may be freed while the batch lasts; the watch keeps the destructor from touching
  // it then.
  FLife = FArchive->Life();
  FArchive->BeginBatch();
}

// May throw, because finishing the archive can fail and the caller has to learn of it. During
// unwinding errors are swallowed instead, as a second exception leaving a destructor would end the
// program.
AssetsDetail::TArchiveBatch::~TArchiveBatch() noexcept(false) {
  if (!FArchive || !FLife.Alive()) return;
  if (std::uncaught_exceptions() > FUncaught) {
    // Comes before EndBatch, as the Close inside it is where a file reference checks FAbandon.
    FArchive->Abandon();
    try {
      FArchive->EndBatch();
    } catch (...) {
    }
  } else {
    FArchive->EndBatch();
  }
}

namespace {

// Open for one operation, closed on the way out (also on failure).
class TOpenScope {
 public:
  // FGuard is initialised before the body runs, so Open happens under the lock. If Open throws,
  // the guard is released and no Close follows, since the destructor of an unfinished object does
  // not run.
  explicit TOpenScope(TKorvaneArchiveReference* ARef) : FRef(ARef), FGuard(ARef->Lock()) { FRef->Open(); }
  ~TOpenScope() noexcept(false) {
    if (std::uncaught_exceptions() > FUncaught) {
      // Within a batch the caller may handle the failure; the batch decides.
      if (!FRef->Batching()) FRef->Abandon();
      try {
        FRef->Close();
      } catch (...) {
      }
    } else {
      // Left to throw: an operation whose directory cannot be written has failed, though its own
      // body went through.
      FRef->Close();
    }
  }

 private:
  TKorvaneArchiveReference* FRef;
  // Released after the destructor's body, so Close still runs under the lock.
  std::lock_guard<std::recursive_mutex> FGuard;
  int FUncaught = std::uncaught_exceptions();
};

}  // namespace

bool TKorvaneArchiveReference::FileExists(const std::string& AFile) {
  TOpenScope scope(this);
  return FArchive && FArchive->IndexOf(AFile) >= 0;
}

// Adds an entry, deflated, or reuses bytes that DeleteFile remembered for the same path earlier in
// the batch. It replaces nothing by itself; callers delete the old entry first.
void TKorvaneArchiveReference::AddFromStream(TStream* AStream, const std::string& APath) {
  TOpenScope scope(this);
  if (!FArchive) return;
  // An entry written again with the same data within a batch (a save
  // rewrites every entry) takes over the compressed bytes it had.
  if (const auto it = FRemoved.find(APath); it != FRemoved.end()) {
    // Moved out before the erase, which destroys the map's node. Each remembered entry serves one
    // add only.
    const TZipHeader earlier = std::move(it->second);
    FRemoved.erase(it);
    FArchive->AddSame(AStream, APath, earlier);
    return;
  }
  FArchive->Add(AStream, APath, zcDeflate);
}

// Appends the entry at AStream's position and then rewinds AStream to 0. With a null AStream
// nothing is read and AHeader stays as it was.
void TKorvaneArchiveReference::ReadToStream(const std::string& APath, TStream* AStream, TZipHeader& AHeader,
                                            int64_t AMaxSize) {
  if (!AStream) return;
  std::unique_ptr<TStream> data = ReadEntry(APath, AHeader, AMaxSize);
  CopyRest(data.get(), AStream);
  AStream->SetPosition(0);
}

// Returns the entry as a stream of its own at position 0, which the caller owns and may read after
// the archive has been closed again. AMaxSize is passed on to the zip as the limit for the entry.
std::unique_ptr<TStream> TKorvaneArchiveReference::ReadEntry(const std::string& APath, TZipHeader& AHeader,
                                                             int64_t AMaxSize) {
  return ReadingFile(ArchiveFile(), [&] {
    TOpenScope scope(this);
    // Reset first, so a failed read does not leave the values of an earlier entry.
    AHeader = TZipHeader();
    if (!FArchive) throw EZipException(std::string(SZipFileNotFound) + ": " + APath);
    std::unique_ptr<TStream> data;
    FArchive->Read(APath, data, AHeader, AMaxSize);
    data->SetPosition(0);
    return data;
  });
}

// A missing entry is no error. Within a batch its header goes to FRemoved, where AddFromStream
// looks for it, and its place to FGaps, which CloseZip closes; a name deleted twice keeps the
// later header.
void TKorvaneArchiveReference::DeleteFile(const std::string& AFile) {
  TOpenScope scope(this);
  const int index = FArchive ? FArchive->IndexOf(AFile) : -1;
  if (index < 0) return;
  // While batching the entry's bytes stay in the stream until the end.
  if (Batching()) FRemoved.insert_or_assign(AFile, FArchive->FileInfo(index));
  DeleteZipEntry(FArchive.get(), AFile, Batching() ? &FGaps : nullptr);
}

// The list is a copy, so a caller may delete entries while walking through it.
std::vector<std::string> TKorvaneArchiveReference::FileNames() {
  TOpenScope scope(this);
  return FArchive ? FArchive->FileNames() : std::vector<std::string>();
}

std::vector<std::string> TKorvaneArchiveReference::FileNames(const std::string& APrefix) {
  TOpenScope scope(this);
  return FArchive ? FArchive->FileNamesStartingWith(APrefix) : std::vector<std::string>();
}

// Deletes all names within one opening. Unlike DeleteFile it remembers no headers, so an entry
// added again is compressed anew.
void TKorvaneArchiveReference::DeleteFiles(const std::vector<std::string>& AFiles) {
  TOpenScope scope(this);
  if (FArchive) DeleteZipEntries(FArchive.get(), AFiles, Batching() ? &FGaps : nullptr);
}

// Writes the package's groups into this archive itself; the file name is not used here. The
// overrides call this first and then copy the finished archive to where it was asked for.
void TKorvaneArchiveReference::SaveToFile(TKorvaneAssetsPackage* APckg, const std::string&) {
  TGuard guard(FLock);
  if (!APckg || !APckg->Groups()) return;
  AssetsDetail::TArchiveBatch batch(this);
  for (int i = 0; i < APckg->Groups()->Count(); ++i) APckg->Groups()->Items(i)->SaveToArchive(this);
}

void TKorvaneArchiveReference::SaveToStream(TKorvaneAssetsPackage* APckg, TStream*) {
  // The qualified call bypasses the overrides, which would go on to copy to an empty file name.
  TKorvaneArchiveReference::SaveToFile(APckg, std::string());
}

void TKorvaneArchiveReference::IncRef() { ++FRefCount; }

void TKorvaneArchiveReference::DecRef() {
  // The registry decides under its lock on this decrement's own result, so
  // no holder gets the reference while it is being freed.
  TKorvaneArchiveReferences* registry = FManager ? FManager->ArchiveReferences() : nullptr;
  if (!registry) {
    // Without a registry the count only goes down; the reference is not freed here.
    --FRefCount;
    return;
  }
  // The reference may be gone after this call, so no member may be used below it.
  registry->ReleaseReference(this);
}

// Copies from the source's current position, so callers rewind the stream first.
void TKorvaneArchiveReference::CopyToFile(TStream* ASource, const std::string& AFilename) {
  WriteFileReplacing(AFilename, [ASource](TStream* AFile) { CopyRest(ASource, AFile); });
}

// ===========================================================================
// TArchiveFileStream

AssetsDetail::TArchiveFileStream::TArchiveFileStream(const std::string& AFileName) : FFileName(AFileName) {
  // An existing file is only opened for reading; a missing one starts out as a new file. One of
  // FOld and FNew is therefore set until Commit.
  if (Platform::FileExists(AFileName))
    FOld = std::make_unique<TFileStream>(AFileName, fmOpenRead | fmShareDenyNone);
  else
    FNew = std::make_unique<TFileReplaceStream>(AFileName, false);
}

// Switches from the old file to a full copy at the first change. An archive that is only read is
// never copied.
void AssetsDetail::TArchiveFileStream::BeginChange() {
  if (FNew) return;
  // Never in place: the old file is read while the new one is written.
  auto changed = std::make_unique<TFileReplaceStream>(FFileName, false);
  const int64_t position = FOld->Position();
  FOld->SetPosition(0);
  CopyRest(FOld.get(), changed.get());
  // The copy takes over the reader's place: a stream at 500 in the old file goes on at 500 in the
  // new one.
  changed->SetPosition(position);
  FNew = std::move(changed);
  FOld.reset();
}

int64_t AssetsDetail::TArchiveFileStream::Read(void* ABuffer, int64_t ACount) { return Current()->Read(ABuffer, ACount); }

int64_t AssetsDetail::TArchiveFileStream::Write(const void* ABuffer, int64_t ACount) {
  // An empty write must not set off the copy of the whole file.
  if (ACount <= 0) return 0;
  BeginChange();
  return FNew->Write(ABuffer, ACount);
}

int64_t AssetsDetail::TArchiveFileStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  return Current()->Seek(AOffset, AOrigin);
}

int64_t AssetsDetail::TArchiveFileStream::Size() { return Current()->Size(); }

void AssetsDetail::TArchiveFileStream::SetSize(int64_t ANewSize) {
  // Setting the size it already has is no change, so the file is left alone.
  if (!FNew && ANewSize == FOld->Size()) return;
  BeginChange();
  FNew->SetSize(ANewSize);
}

// Puts the changed copy in place of the file, or does nothing if nothing was changed. After a real
// commit neither stream is left, so this object must be dropped, as the reference's Close does.
void AssetsDetail::TArchiveFileStream::Commit() {
  if (!FNew) return;
  FNew->Commit();
  FNew.reset();
}

// ===========================================================================
// TKorvaneFileArchiveReference

TKorvaneFileArchiveReference::~TKorvaneFileArchiveReference() {
  // Operations end with the file released; what an unfinished one left is
  // dropped.
  try {
    FBatch = 0;
    CloseZip();
  } catch (...) {
  }
  FStream.reset();
}

TStream* TKorvaneFileArchiveReference::GetStream() { return FStream.get(); }

// Drops the uncommitted changes. The suspended directory goes too, as it describes the dropped
// stream, and FAbandon is cleared so the next operation starts afresh.
void TKorvaneFileArchiveReference::Discard() {
  FStream.reset();
  FSuspended.reset();
  FAbandon = false;
}

void TKorvaneFileArchiveReference::Open() {
  TKorvaneArchiveReference::Open();
  TGuard guard(FLock);
  if (GetIsOpened()) return;
  if (!FStream) FStream = std::make_unique<AssetsDetail::TArchiveFileStream>(FId);
  try {
    ReadingFile(FId, [&] { OpenZip(FStream.get()); });
  } catch (...) {
    // The zip works on the stream, so it goes first; the next Open then starts with both anew.
    FArchive.reset();
    FStream.reset();
    throw;
  }
}

void TKorvaneFileArchiveReference::Close() {
  TGuard guard(FLock);
  if (Batching()) {
    TKorvaneArchiveReference::Close();
    return;
  }
  try {
    TKorvaneArchiveReference::Close();
    if (FAbandon) {
      Discard();
      return;
    }
    // Only now is the directory in the stream: the base Close wrote it there, so committing
    // earlier would store an unfinished archive.
    if (FStream) FStream->Commit();
  } catch (...) {
    Discard();
    throw;
  }
  // The file is held only while an operation or batch runs.
  FStream.reset();
}

void TKorvaneFileArchiveReference::SaveToFile(TKorvaneAssetsPackage* APckg, const std::string& AFilename) {
  TGuard guard(FLock);
  TKorvaneArchiveReference::SaveToFile(APckg, AFilename);
  // The archive has just been saved into its own file; copying it onto itself is skipped, also
  // when the same path is spelt differently.
  if (AFilename == FId || ExpandFileName(AFilename) == ExpandFileName(FId)) return;
  TFileStream own(FId, fmOpenRead | fmShareDenyNone);
  CopyToFile(&own, AFilename);
}

void TKorvaneFileArchiveReference::SaveToStream(TKorvaneAssetsPackage* APckg, TStream* AStream) {
  TGuard guard(FLock);
  TKorvaneArchiveReference::SaveToFile(APckg, std::string());
  if (!AStream) return;
  TFileStream own(FId, fmOpenRead | fmShareDenyNone);
  CopyRest(&own, AStream);
}

// ===========================================================================
// TKorvaneInMemoryArchiveReference

TKorvaneInMemoryArchiveReference::~TKorvaneInMemoryArchiveReference() {
  TGuard guard(FLock);
  try {
    FBatch = 0;
    CloseZip();
  } catch (...) {
  }
  FStream.reset();
}

void TKorvaneInMemoryArchiveReference::Open() {
  TKorvaneArchiveReference::Open();
  TGuard guard(FLock);
  if (GetIsOpened()) return;
  // Made once and kept between operations, as this stream is the only place the archive exists.
  if (!FStream) FStream = std::make_unique<TMemoryStream>();
  try {
    OpenZip(FStream.get());
  } catch (...) {
    FArchive.reset();
    throw;
  }
}

void TKorvaneInMemoryArchiveReference::Close() {
  TGuard guard(FLock);
  if (Batching()) {
    TKorvaneArchiveReference::Close();
    return;
  }
  // There is no untouched copy to go back to as with a file, so an abandoned operation is closed
  // like any other.
  FAbandon = false;
  try {
    TKorvaneArchiveReference::Close();
  } catch (...) {
    if (FStream) FStream->SetPosition(0);
    throw;
  }
  if (FStream) FStream->SetPosition(0);
}

void TKorvaneInMemoryArchiveReference::SaveToFile(TKorvaneAssetsPackage* APckg, const std::string& AFilename) {
  TGuard guard(FLock);
  TKorvaneArchiveReference::SaveToFile(APckg, AFilename);
  // Null when nothing was ever opened or applied, for instance with no package to save; no file is
  // written then.
  if (!FStream) return;
  FStream->SetPosition(0);
  try {
    CopyToFile(FStream.get(), AFilename);
  } catch (...) {
    FStream->SetPosition(0);
    throw;
  }
  FStream->SetPosition(0);
}

void TKorvaneInMemoryArchiveReference::SaveToStream(TKorvaneAssetsPackage* APckg, TStream* AStream) {
  TGuard guard(FLock);
  TKorvaneArchiveReference::SaveToFile(APckg, std::string());
  if (!FStream || !AStream) return;
  FStream->SetPosition(0);
  try {
    CopyRest(FStream.get(), AStream);
  } catch (...) {
    FStream->SetPosition(0);
    throw;
  }
  FStream->SetPosition(0);
}

// Replaces the whole content by the rest of AStream. A null AStream leaves the reference as it is,
// which is how an empty in-memory archive comes about.
void TKorvaneInMemoryArchiveReference::ApplyStream(TStream* AStream) {
  TGuard guard(FLock);
  if (!AStream) return;
  if (!FStream) FStream = std::make_unique<TMemoryStream>();
  // The rest of AStream, and nothing of what the memory stream held before.
  FSuspended.reset();
  FStream->SetSize(0);
  // A known size allows a plain copy; a negative answer means the stream cannot tell.
  if (KnownRest(AStream) >= 0) {
    CopyRest(AStream, FStream.get());
    FStream->SetPosition(0);
    return;
  }
  // A stream that cannot tell its size is read up to what an archive may
  // hold and the process can, in pieces joined at its end.
  const Int64 max = ReaderBudget(PackageStreamBudget);
  TBytes bytes;
  if (!ReadRest(AStream, max, bytes))
    throw EZipException(Format("package \"%s\" read from a stream that cannot tell its size is larger than %d bytes",
                               {Id(), max}));
  // The bytes are moved into the new stream, so a large archive is not held twice.
  FStream = std::make_unique<TBytesStream>(std::move(bytes));
}

// ===========================================================================
// TKorvaneArchiveReferences

TKorvaneArchiveReferences::TKorvaneArchiveReferences(TKorvaneAssetsManager* AMngr) : FManager(AMngr) {}

TKorvaneArchiveReferences::~TKorvaneArchiveReferences() { ClearArchives(); }

bool TKorvaneArchiveReferences::ArchiveExists(const std::string& AId) {
  TGuard guard(FLock);
  return FItems.ContainsKey(AId);
}

// Looks up only: the count is not raised, so the result is valid just as long as someone else
// holds the reference.
TKorvaneArchiveReference* TKorvaneArchiveReferences::GetArchive(const std::string& AId) {
  TGuard guard(FLock);
  TKorvaneArchiveReference* ref = nullptr;
  FItems.TryGetValue(AId, ref);
  return ref;
}

TKorvaneArchiveReference* TKorvaneArchiveReferences::CreateArchiveByFilename(const std::string& AFileName) {
  TGuard guard(FLock);
  TKorvaneArchiveReference* ref = nullptr;
  if (!FItems.TryGetValue(AFileName, ref)) {
    ref = TKorvaneFileArchiveReference::Create(FManager, AFileName);
    FItems.Add(AFileName, ref);
  }
  // Raised for a found reference as for a new one, so each call needs its own DecRef.
  ref->IncRef();
  return ref;
}

TKorvaneArchiveReference* TKorvaneArchiveReferences::CreateArchiveByStream(const std::string& AId, TStream* AStream) {
  {
    TGuard guard(FLock);
    TKorvaneArchiveReference* ref = nullptr;
    if (FItems.TryGetValue(AId, ref)) {
      // A registered id wins: AStream is not read at all.
      ref->IncRef();
      return ref;
    }
  }
  // The stream is read into the new reference, under its own lock, before
  // the registry's is taken again: see the lock order in the header.
  auto* memory = TKorvaneInMemoryArchiveReference::Create(FManager, AId);
  try {
    memory->ApplyStream(AStream);
  } catch (...) {
    memory->Free();
    throw;
  }
  TKorvaneArchiveReference* ref = nullptr;
  {
    TGuard guard(FLock);
    if (!FItems.TryGetValue(AId, ref)) {
      ref = memory;
      // Marks that the registry has taken it over, so it is not freed below.
      memory = nullptr;
      FItems.Add(AId, ref);
    }
    ref->IncRef();
  }
  // Another thread registered the id meanwhile: its reference serves.
  if (memory) memory->Free();
  return ref;
}

TKorvaneArchiveReference* TKorvaneArchiveReferences::CreateArchiveInMemory(const std::string& AId) {
  return CreateArchiveByStream(AId, nullptr);
}

// Frees the reference whatever its count, so no holder may use it afterwards.
void TKorvaneArchiveReferences::CloseArchive(const std::string& AId) {
  TKorvaneArchiveReference* ref = nullptr;
  {
    TGuard guard(FLock);
    if (!FItems.TryGetValue(AId, ref)) return;
    FItems.ExtractPair(AId);
  }
  // Outside the registry's lock, since the destructor of an in-memory reference takes its own.
  ref->Free();
}

void TKorvaneArchiveReferences::ReleaseReference(TKorvaneArchiveReference* ARef) {
  {
    TGuard guard(FLock);
    // With two holders the count goes from 2 to 1 and the reference stays; the holder that brings
    // it to 0 goes on to free it.
    if (--ARef->FRefCount > 0) return;
    TKorvaneArchiveReference* registered = nullptr;
    // A reference already taken out, or replaced by another under the same id, is not this call's
    // to free.
    if (!FItems.TryGetValue(ARef->Id(), registered) || registered != ARef) return;
    FItems.ExtractPair(ARef->Id());
  }
  // Out of the registry, no holder can get it again.
  ARef->Free();
}

void TKorvaneArchiveReferences::ClearArchives() {
  std::vector<TKorvaneArchiveReference*> refs;
  {
    TGuard guard(FLock);
    // Copied before clearing, so the references can be freed once the lock is released.
    refs = FItems.Values();
    FItems.Clear();
  }
  for (TKorvaneArchiveReference* ref : refs) ref->Free();
}

int TKorvaneArchiveReferences::Count() {
  TGuard guard(FLock);
  return FItems.Count();
}

}  // namespace Korvane
