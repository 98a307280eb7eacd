#include "platform/rtl/Streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/native/Os.h"
#include "platform/rtl/FileView.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Paths.h"

namespace Korvane::Platform {

namespace {

constexpr const char* kReadError = "Stream read error";
constexpr const char* kWriteError = "Stream write error";
constexpr const char* kInvalidPosition = "Invalid stream position";
constexpr const char* kInvalidOperation = "Invalid stream operation";
constexpr int64_t kCopyBufferSize = 1 << 20;

// ABase + AOffset as a stream position: raises on overflow or a negative result.
int64_t OffsetPosition(int64_t ABase, int64_t AOffset) {
  int64_t target;
  if (__builtin_add_overflow(ABase, AOffset, &target) || target < 0)
    throw EStreamError(kInvalidPosition);
  return target;
}

std::string OSErrorText(int AError) { return Native::ErrorText(AError); }

}  // namespace

// --- TStream ---------------------------------------------------------------

void TStream::ReadBuffer(void* ABuffer, int64_t ACount) {
  if (ACount < 0) throw EReadError(kReadError);
  auto* p = static_cast<uint8_t*>(ABuffer);
  while (ACount > 0) {
    int64_t n = Read(p, ACount);
    if (n <= 0 || n > ACount) throw EReadError(kReadError);
    p += n;
    ACount -= n;
  }
}

void TStream::WriteBuffer(const void* ABuffer, int64_t ACount) {
  if (ACount < 0) throw EWriteError(kWriteError);
  const auto* p = static_cast<const uint8_t*>(ABuffer);
  while (ACount > 0) {
    int64_t n = Write(p, ACount);
    if (n <= 0 || n > ACount) throw EWriteError(kWriteError);
    p += n;
    ACount -= n;
  }
}

int64_t TStream::Size() {
  int64_t pos = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::SetSize(int64_t) { throw EStreamError(kInvalidOperation); }

int64_t TStream::CopyFrom(TStream* ASource, int64_t ACount) {
  if (ACount < 0) throw EArgumentOutOfRangeException::CreateFmt("Invalid copy count %d", {ACount});
  if (ACount == 0) {
    ASource->SetPosition(0);
    ACount = ASource->Size();
  }
  const int64_t total = ACount;
  if (total == 0) return 0;
  const int64_t bufferSize = std::min(total, kCopyBufferSize);
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(bufferSize));
  while (ACount > 0) {
    int64_t n = std::min(ACount, bufferSize);
    ASource->ReadBuffer(buffer.get(), n);
    WriteBuffer(buffer.get(), n);
    ACount -= n;
  }
  return total;
}

// --- TCustomMemoryStream -----------------------------------------------------

int64_t TCustomMemoryStream::Read(void* ABuffer, int64_t ACount) {
  if (ACount <= 0 || FPosition >= FSize) return 0;
  int64_t n = std::min(ACount, FSize - FPosition);
  std::memcpy(ABuffer, FMemory + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TCustomMemoryStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  switch (AOrigin) {
    case soBeginning:
      if (AOffset < 0) throw EStreamError(kInvalidPosition);
      FPosition = AOffset;
      break;
    case soCurrent:
      FPosition = OffsetPosition(FPosition, AOffset);
      break;
    case soEnd:
      FPosition = OffsetPosition(FSize, AOffset);
      break;
    default:
      throw EStreamError(kInvalidOperation);
  }
  return FPosition;
}

void TCustomMemoryStream::SetPointer(void* APtr, int64_t ASize) {
  FMemory = static_cast<uint8_t*>(APtr);
  FSize = ASize;
}

void TCustomMemoryStream::SaveToStream(TStream* AStream) {
  if (!AStream) throw EArgumentNilException("TMemoryStream.SaveToStream: no stream to write to");
  if (FSize > 0) AStream->WriteBuffer(FMemory, FSize);
}

void TCustomMemoryStream::SaveToFile(const std::string& AFileName) {
  WriteFileReplacing(AFileName, [this](TStream* AFile) { SaveToStream(AFile); });
}

// --- TMemoryStream -----------------------------------------------------------

void TMemoryStream::Grow(int64_t ANewSize) {
  try {
    const size_t size = std::max({static_cast<size_t>(ANewSize), FBytes.size() * 2, size_t{256}});
    if (size >= LargeBlockSize && size > FBytes.capacity()) {
      // Large room is asked for huge pages before anything is written to it.
      TBytes grown;
      grown.reserve(size);
      AdviseLargeRoom(grown.data(), size);
      grown.assign(FBytes.begin(), FBytes.end());
      grown.resize(size);
      FBytes.swap(grown);
    } else {
      FBytes.resize(size);
    }
  } catch (const std::bad_alloc&) {
    throw EStreamError("Out of memory while expanding memory stream");
  } catch (const std::length_error&) {
    throw EStreamError("Out of memory while expanding memory stream");
  }
  SetPointer(FBytes.data(), FSize);
}

void TMemoryStream::TrimBytes() {
  FBytes.resize(static_cast<size_t>(FSize));  // only zeros go; the memory stays
}

int64_t TMemoryStream::Write(const void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  int64_t end;
  if (__builtin_add_overflow(FPosition, ACount, &end)) throw EWriteError(kWriteError);
  if (end > static_cast<int64_t>(FBytes.size())) Grow(end);
  std::memcpy(FBytes.data() + FPosition, ABuffer, static_cast<size_t>(ACount));
  // Any gap between the old end and the position is zero already.
  if (end > FSize) SetPointer(FBytes.data(), end);
  FPosition = end;
  return ACount;
}

void TMemoryStream::SetSize(int64_t ANewSize) {
  if (ANewSize < 0) throw EStreamError(kInvalidOperation);
  const int64_t oldSize = FSize;
  if (ANewSize > static_cast<int64_t>(FBytes.size())) Grow(ANewSize);
  if (ANewSize < oldSize)  // what lies beyond the end stays zero
    std::memset(FBytes.data() + ANewSize, 0, static_cast<size_t>(oldSize - ANewSize));
  SetPointer(FBytes.data(), ANewSize);
  if (FPosition > ANewSize) FPosition = ANewSize;
}

void TMemoryStream::Clear() {
  TBytes().swap(FBytes);
  SetPointer(nullptr, 0);
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream* AStream) {
  AStream->SetPosition(0);
  int64_t count = AStream->Size();
  SetSize(count);
  FPosition = 0;
  if (count > 0) AStream->ReadBuffer(FBytes.data(), count);
}

void TMemoryStream::LoadFromFile(const std::string& AFileName) {
  TFileStream file(AFileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&file);
}

// --- TBytesStream, TStringStream ---------------------------------------------

TBytesStream::TBytesStream(TBytes ABytes) {
  FBytes = std::move(ABytes);
  SetPointer(FBytes.data(), static_cast<int64_t>(FBytes.size()));
}

void TBytesStream::TakeOver(TBytesStream& ASource) {
  if (&ASource == this) {
    FPosition = 0;
    return;
  }
  ASource.TrimBytes();
  FBytes = std::move(ASource.FBytes);
  ASource.Clear();
  SetPointer(FBytes.data(), static_cast<int64_t>(FBytes.size()));
  FPosition = 0;
}

TLargeBytesStream::TLargeBytesStream(TUnfilledBytes ABytes) : FBytes(std::move(ABytes)) {
  SetPointer(FBytes.data(), static_cast<int64_t>(FBytes.size()));
}

int64_t TLargeBytesStream::Write(const void*, int64_t) { throw EStreamError(kInvalidOperation); }

void TLargeBytesStream::GiveBack(size_t AOffset, size_t ACount) noexcept {
  if (!FReadOnce || AOffset >= FBytes.size()) return;
  DiscardBlockBytes(FBytes.data(), FBytes.capacity(), AOffset, std::min(ACount, FBytes.size() - AOffset));
}

TStringStream::TStringStream(std::string_view AString)
    : TBytesStream(TBytes(AString.begin(), AString.end())) {}

std::string TStringStream::DataString() const {
  return std::string(static_cast<const char*>(Memory()), static_cast<size_t>(FSize));
}

void TStringStream::WriteString(std::string_view AString) {
  WriteBuffer(AString.data(), static_cast<int64_t>(AString.size()));
}

std::string TStringStream::ReadString(int64_t ACount) {
  std::string result;
  if (ACount <= 0 || FPosition >= FSize) return result;
  int64_t n = std::min(ACount, FSize - FPosition);
  result.assign(reinterpret_cast<const char*>(FBytes.data()) + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return result;
}

// --- THandleStream, TFileStream ----------------------------------------------

int64_t THandleStream::Read(void* ABuffer, int64_t ACount) {
  int error = 0;  // an error ends the read: report what was read
  return Native::ReadFile(FHandle, ABuffer, ACount, error);
}

int64_t THandleStream::Write(const void* ABuffer, int64_t ACount) {
  int error = 0;
  const int64_t written = Native::WriteFile(FHandle, ABuffer, ACount, error);
  if (written == 0 && error != 0) {
    if (FileName().empty()) throw EWriteError::CreateFmt("%s. %s", {std::string(kWriteError), OSErrorText(error)});
    throw EWriteError::CreateFmt("Cannot write file \"%s\". %s", {FileName(), OSErrorText(error)});
  }
  return written;
}

const std::string& THandleStream::FileName() const {
  static const std::string none;
  return none;
}

int64_t THandleStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  int origin;
  switch (AOrigin) {
    case soBeginning:
      origin = 0;
      break;
    case soCurrent:
      origin = 1;
      break;
    case soEnd:
      origin = 2;
      break;
    default:
      throw EStreamError(kInvalidOperation);
  }
  int64_t result = Native::SeekFile(FHandle, AOffset, origin);
  if (result < 0) throw EStreamError(kInvalidPosition);
  return result;
}

int64_t THandleStream::Size() {
  int64_t size = Native::FileSize(FHandle);
  if (size < 0) throw EStreamError(kInvalidOperation);
  return size;
}

void THandleStream::SetSize(int64_t ANewSize) {
  if (ANewSize < 0) throw EStreamError(kInvalidOperation);
  int64_t pos = Position();
  if (int rc = Native::TruncateFile(FHandle, ANewSize))
    throw EStreamError::CreateFmt("Stream size error. %s", {OSErrorText(rc)});
  if (pos > ANewSize) Seek(ANewSize, soBeginning);
}

TFileStream::TFileStream(const std::string& AFileName, Word AMode)
    : THandleStream(-1), FFileName(AFileName) {
  const bool create = (AMode & fmCreate) == fmCreate;
  Native::TFileAccess access = Native::TFileAccess::CreateRead;
  if (!create) {
    switch (AMode & 3) {
      case fmOpenRead:
        access = Native::TFileAccess::Read;
        break;
      case fmOpenWrite:
        access = Native::TFileAccess::Write;
        break;
      case fmOpenReadWrite:
        access = Native::TFileAccess::ReadWrite;
        break;
      default:
        throw EFOpenError::CreateFmt("Cannot open file \"%s\". %s",
                                     {AFileName, OSErrorText(EINVAL)});
    }
  }
  int error = 0;
  int fd = Native::OpenFile(AFileName, access, error);
  if (fd < 0) {
    if (create)
      throw EFCreateError::CreateFmt("Cannot create file \"%s\". %s",
                                     {AFileName, OSErrorText(error)});
    throw EFOpenError::CreateFmt("Cannot open file \"%s\". %s", {AFileName, OSErrorText(error)});
  }
  FHandle = fd;
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) Native::CloseFile(FHandle);
}

// --- TFileReplaceStream -----------------------------------------------------

namespace {

// The capabilities a program file gives the process that runs it.
constexpr const char* kCapabilityAttribute = "security.capability";

// Gives the new file AHandle the replaced file's extended attributes and
// access ACL (none when it has none); false when it cannot take them all.
bool CarryAttributes(int AHandle, const std::vector<Native::TFileAttribute>& AAttributes) {
  bool acl = false;
  for (const Native::TFileAttribute& attribute : AAttributes) {
    // A default ACL is a folder's: a file has none to carry.
    if (attribute.Name == "system.posix_acl_default") continue;
    acl = acl || attribute.Name == Native::AccessAclAttribute;
    if (Native::SetHandleAttribute(AHandle, attribute) != 0) return false;
  }
  // An ACL that the folder gives every new file by default would open it to
  // others than the old file was open to.
  if (!acl) {
    const int removed = Native::RemoveHandleAttribute(AHandle, Native::AccessAclAttribute);
    if (removed != 0 && removed != ENODATA && removed != ENOTSUP) return false;
  }
  return true;
}

// The name of the new file written beside ATarget on attempt AAttempt:
// "<target>.savingN", or with AShort the target's own name with its end cut
// to make room for the suffix, so that it fits wherever the target's fits.
std::string SavingName(const std::string& ATarget, int AAttempt, bool AShort) {
  const std::string suffix = ".saving" + std::to_string(AAttempt);
  if (!AShort) return ATarget + suffix;
  const size_t slash = ATarget.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const size_t length = ATarget.size() - start;
  const size_t keep = length > suffix.size() ? length - suffix.size() : 0;
  return ATarget.substr(0, start + keep) + suffix;
}

}  // namespace

TFileReplaceStream::TFileReplaceStream(const std::string& AFileName, bool AMayWriteInPlace)
    : THandleStream(-1), FFileName(AFileName) {
  int error = 0;
  if (AFileName.empty() || AFileName.find('\0') != std::string::npos) error = ENOENT;
  bool special = false;
  if (error == 0 && Native::IsSpecialFile(AFileName)) {
    // Nothing to replace: the system follows the name (links to descriptors
    // included) to the pipe or device itself.
    FTarget = AFileName;
    special = true;
  } else {
    if (error == 0) FTarget = Native::FollowLinks(AFileName, error);
    const size_t slash = FTarget.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : FTarget.substr(0, slash + 1);
    FTargetBase = slash == std::string::npos ? FTarget : FTarget.substr(slash + 1);
    if (error == 0) FFolder = Native::OpenDirectory(folder, error);
    Native::TFileStatus target;
    const bool exists = error == 0 && Native::FileStatusIn(FFolder, FTargetBase, target) && target.Regular;
    // A file the user may not write is not replaced either.
    if (exists) error = Native::WriteAccess(FTarget);
    const bool writable = exists && error == 0;
    // Every name of a hard-linked file sees the save.
    bool copy = writable && target.Links > 1;
    // Its extended attributes (its ACL among them) go to the new file; one
    // that cannot be read for that leaves only writing the file itself.
    std::vector<Native::TFileAttribute> attributes;
    if (writable && Native::FileAttributes(FTarget, attributes) != 0) copy = true;
    for (const Native::TFileAttribute& attribute : attributes)
      if (attribute.Name == kCapabilityAttribute) {
        FCapability = attribute.Value;
        FHasCapability = true;
      }
    // The new file is made in the target's folder, so that renaming it over
    // the target never copies; names that are taken are skipped. It is the
    // process's alone until it is the replaced file's.
    // A save holds a lock on its new file while it lives; one that ended
    // in its middle (killed) left its file unlocked, and that is removed
    // when its name comes up, as are those of the names after it, however
    // young. A save locks its file just after making it; one that another
    // save removed in between (taking it for a dead save's) is made anew.
    bool shortName = false;
    int attempt = 0;
    const auto create = [&] {
      for (int tries = 0; error == 0 && FHandle < 0; ++attempt, ++tries) {
        FTempBase = SavingName(FTargetBase, attempt, shortName);
        FHandle = Native::CreateNewFileIn(FFolder, FTempBase, exists ? 0600 : 0666, error);
        if (FHandle >= 0) {
          // (Where the file system keeps no locks, it goes unlocked.)
          if (Native::LockHandle(FHandle) == EWOULDBLOCK || !Native::NameLeadsTo(FFolder, FTempBase, FHandle)) {
            Native::CloseFile(FHandle);
            FHandle = -1;
            if (tries >= 2000) error = EBUSY;
          }
        } else if (error == ENAMETOOLONG && !shortName) {
          shortName = true;
          attempt = -1;
          error = 0;
        } else if (error == EEXIST && attempt < 1000 && tries < 2000) {
          error = 0;
          if (Native::DeleteUnlockedFileIn(FFolder, FTempBase)) --attempt;  // its name again
        }
      }
      for (int next = attempt; FHandle >= 0 && next < 1000; ++next) {
        const std::string name = SavingName(FTargetBase, next, shortName);
        Native::TFileStatus status;
        if (!Native::FileStatusIn(FFolder, name, status)) break;
        (void)Native::DeleteUnlockedFileIn(FFolder, name);
      }
    };
    create();
    if (FHandle < 0) {
      FTempBase.clear();  // made by somebody else, if at all
      // No new file in its folder, but the file itself may be written: the
      // new one is written elsewhere and copied into it when complete.
      if (writable && AMayWriteInPlace && (error == EACCES || error == EPERM)) {
        int opened = 0;
        FCopyTo = Native::OpenFileIn(FFolder, FTargetBase, Native::TFileAccess::Write, opened);
        if (FCopyTo >= 0) {
          FMode = target.Permissions;
          FHandle = Native::CreateUnnamedFile(TPath::GetTempPath(), opened);
          if (FHandle < 0) {
            FHandle = Native::CreateMemory(0);
            FInMemory = FHandle >= 0;
            if (FInMemory) (void)Native::SetHandlePermissions(FHandle, 0600);
          }
        } else {
          error = opened;
        }
      }
    } else {
      FTemp = slash == std::string::npos ? FTempBase : folder + FTempBase;
      if (exists) {
        FMode = target.Permissions;
        // The owner first: a change of owner takes set-id bits away. Where
        // the process may not give the new file the replaced one's owner and
        // group, the new file is copied into it instead.
        if (!copy) copy = Native::SetHandleOwner(FHandle, target.Owner, target.Group) != 0;
        if (!copy && !CarryAttributes(FHandle, attributes)) {
          // It took some of them: a new one, the process's own, in its place.
          Native::CloseFile(FHandle);
          FHandle = -1;
          Native::DeleteFileIn(FFolder, FTempBase);
          FTempBase.clear();
          create();
          copy = true;
          if (FHandle < 0)
            FTempBase.clear();
          else
            FTemp = slash == std::string::npos ? FTempBase : folder + FTempBase;
        }
        if (FHandle < 0) {
          // (made by somebody else, if at all)
        } else if (copy) {
          FCopyTo = Native::OpenFileIn(FFolder, FTargetBase, Native::TFileAccess::Write, error);
        } else {
          // Exactly the replaced file's bits (the umask may have taken
          // some), its set-id bits only once it is complete.
          error = Native::SetHandlePermissions(FHandle, FMode & ~06000u);
        }
        if (error != 0) Discard();
      }
    }
  }
  if (special) {
    error = 0;
    FHandle = Native::OpenSpecialForWriting(FTarget, error);
    FSpecial = FHandle >= 0;
  }
  if (FHandle < 0) {
    Discard();
    if (special && error == ENXIO)
      throw EFCreateError::CreateFmt("Cannot create file \"%s\". Nothing reads from it (%s)",
                                     {AFileName, OSErrorText(error)});
    throw EFCreateError::CreateFmt("Cannot create file \"%s\". %s", {AFileName, OSErrorText(error)});
  }
}

TFileReplaceStream::~TFileReplaceStream() { Discard(); }

void TFileReplaceStream::CheckMemoryRoom(int64_t AEnd) const {
  if (FInMemory && AEnd > MemoryCopyLimit)
    throw EWriteError(Format("Cannot write file \"%s\". No new file can be made in its folder or the temporary "
                             "folder, and the new content would exceed the %d MiB kept in memory",
                             {FFileName, MemoryCopyLimit >> 20}));
}

int64_t TFileReplaceStream::Write(const void* ABuffer, int64_t ACount) {
  if (FSpecial) return WriteSpecial(ABuffer, ACount);
  if (FInMemory && ACount > 0) {
    const int64_t at = Position();
    CheckMemoryRoom(ACount > MemoryCopyLimit - at ? MemoryCopyLimit + 1 : at + ACount);
  }
  return THandleStream::Write(ABuffer, ACount);
}

int64_t TFileReplaceStream::WriteSpecial(const void* ABuffer, int64_t ACount) {
  const auto* bytes = static_cast<const uint8_t*>(ABuffer);
  int64_t done = 0;
  int64_t since = GetClock()->Nanoseconds();
  while (done < ACount) {
    int error = 0;
    const int64_t written = Native::WriteWithoutWaiting(FHandle, bytes + done, ACount - done, error);
    done += written;
    if (written > 0) since = GetClock()->Nanoseconds();
    if (error == 0 || done == ACount) continue;
    if (error != EAGAIN)
      throw EWriteError::CreateFmt("Cannot write file \"%s\". %s", {FFileName, OSErrorText(error)});
    // Full: its reader has yet to take what it holds.
    if (GetClock()->Nanoseconds() - since > ReaderWaitLimit)
      throw EWriteError::CreateFmt("Cannot write file \"%s\". Its reader took nothing for %d seconds",
                                   {FFileName, ReaderWaitLimit / 1000000000});
    (void)Native::WaitUntilWritable(FHandle, 50);
  }
  return done;
}

void TFileReplaceStream::SetSize(int64_t ANewSize) {
  CheckMemoryRoom(ANewSize);
  THandleStream::SetSize(ANewSize);
}

void TFileReplaceStream::Discard() {
  if (FHandle >= 0) Native::CloseFile(FHandle);
  FHandle = -1;
  FInMemory = false;
  if (FCopyTo >= 0) Native::CloseFile(FCopyTo);
  FCopyTo = -1;
  // Through the folder: it may have been renamed since.
  if (!FTempBase.empty()) Native::DeleteFileIn(FFolder, FTempBase);
  FTempBase.clear();
  FTemp.clear();
  if (FFolder >= 0) Native::CloseFile(FFolder);
  FFolder = -1;
}

namespace {

// Copies ACount bytes from AOffset of the file AFrom to the same offset of
// the file ATo; 0 or an error code.
int CopyFileRange(int AFrom, int ATo, int64_t AOffset, int64_t ACount) {
  if (ACount <= 0) return 0;
  if (Native::SeekFile(AFrom, AOffset, 0) != AOffset || Native::SeekFile(ATo, AOffset, 0) != AOffset) return EIO;
  const int64_t size = std::min(ACount, kCopyBufferSize);
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
  while (ACount > 0) {
    int error = 0;
    const int64_t want = std::min(ACount, size);
    const int64_t got = Native::ReadFile(AFrom, buffer.get(), want, error);
    if (got != want) return error != 0 ? error : EIO;
    if (Native::WriteFile(ATo, buffer.get(), got, error) != got) return error != 0 ? error : EIO;
    ACount -= got;
  }
  return 0;
}

// Whether a refused rename leaves writing the file itself: the folder does
// not let this process replace it (sticky) or something is mounted on it.
bool RenameRefused(int AError) { return AError == EPERM || AError == EACCES || AError == EBUSY; }

}  // namespace

int TFileReplaceStream::CopyIntoTarget() {
  const int64_t size = Native::FileSize(FHandle);
  const int64_t old = Native::FileSize(FCopyTo);
  if (size < 0 || old < 0) return EIO;
  if (size > old) {
    // Room for the whole first, then what lies beyond the old end: a disk
    // found full fails the save while the old contents are whole.
    const int reserved = Native::ReserveFileSpace(FCopyTo, size);
    if (reserved == ENOSPC || reserved == EDQUOT || reserved == EFBIG) return reserved;
    if (const int error = CopyFileRange(FHandle, FCopyTo, old, size - old)) {
      Native::TruncateFile(FCopyTo, old);
      return error;
    }
  }
  if (const int error = CopyFileRange(FHandle, FCopyTo, 0, std::min(size, old))) return error;
  if (size < old) {
    if (const int error = Native::TruncateFile(FCopyTo, size)) return error;
  }
  if (const int error = Native::SyncFile(FCopyTo)) return error;
  // The system takes the set-id bits away from a file written by anyone
  // but root; its owner (only he) may give them back.
  Native::TFileStatus status;
  const uint32_t setId = FMode & 06000u;
  if (setId != 0 && Native::HandleStatus(FCopyTo, status) && (status.Permissions & setId) != setId)
    (void)Native::SetHandlePermissions(FCopyTo, status.Permissions | setId);
  // So it takes away the program's capabilities, whoever writes it; only
  // a process that may give capabilities gives them back.
  if (FHasCapability) (void)Native::SetHandleAttribute(FCopyTo, {kCapabilityAttribute, FCapability});
  const int error = Native::CloseFile(FCopyTo);
  FCopyTo = -1;
  return error;
}

void TFileReplaceStream::Commit() {
  if (FHandle < 0) throw EInOutError::CreateFmt("Cannot replace file \"%s\". %s", {FFileName, OSErrorText(EBADF)});
  int error = 0;
  if (FTempBase.empty() && FCopyTo < 0) {
    error = Native::SyncFile(FHandle);
    if (error == EINVAL) error = 0;  // a pipe or a device keeps nothing to write out
    if (error == 0 && FSpecial && Native::PipeBytesLost(FHandle)) error = EPIPE;
  } else if (FCopyTo < 0) {
    if (FMode & 06000u) error = Native::SetHandlePermissions(FHandle, FMode);
    // Capabilities, like set-id bits, once the program is complete (writing
    // it took them away again).
    if (error == 0 && FHasCapability) error = Native::SetHandleAttribute(FHandle, {kCapabilityAttribute, FCapability});
    if (error == 0) error = Native::SyncFile(FHandle);
    if (error == 0) error = Native::RenameReplaceIn(FFolder, FTempBase, FTargetBase);
    if (error == 0) {
      FTempBase.clear();
    } else if (RenameRefused(error)) {
      int opened = 0;
      FCopyTo = Native::OpenFileIn(FFolder, FTargetBase, Native::TFileAccess::Write, opened);
      if (FCopyTo >= 0) error = 0;
    }
  }
  if (error == 0 && FCopyTo >= 0) error = CopyIntoTarget();
  const int closed = Native::CloseFile(FHandle);
  FHandle = -1;
  if (error == 0) error = closed;
  Discard();
  if (error != 0)
    throw EInOutError(Format("Cannot replace file \"%s\". %s", {FFileName, OSErrorText(error)}), error);
}

void WriteFileReplacing(const std::string& AFileName, const std::function<void(TStream*)>& AWrite) {
  TFileReplaceStream stream(AFileName);
  AWrite(&stream);
  stream.Commit();
}

std::unique_ptr<TFileView> TFileView::Of(TStream* AStream) {
  auto* file = dynamic_cast<THandleStream*>(AStream);
  if (!file) return nullptr;
  Native::TFileStatus status;
  const int64_t position = Native::SeekFile(file->Handle(), 0, 1);
  if (!Native::HandleStatus(file->Handle(), status) || !status.Regular || status.Size <= 0 || position < 0 ||
      position >= status.Size || static_cast<uint64_t>(status.Size - position) > std::numeric_limits<size_t>::max())
    return nullptr;
  const int handle = Native::DuplicateHandle(file->Handle());
  if (handle < 0) return nullptr;
  int error = 0;
  const auto size = static_cast<size_t>(status.Size - position);
  void* data = Native::MapFileCopy(handle, position, size, error);
  if (!data) {
    Native::CloseFile(handle);
    return nullptr;
  }
  std::unique_ptr<TFileView> view(new TFileView(static_cast<char*>(data), size));
  view->FFileName = file->FileName();
  view->FHandle = handle;
  view->FFileSize = status.Size;
  view->FModified = status.Modified;
  return view;
}

TFileView::~TFileView() {
  Native::UnmapFile(FData, FSize);
  Native::CloseFile(FHandle);
}

bool TFileView::Changed() const {
  Native::TFileStatus status;
  return Native::FileViewLost(FData) || !Native::HandleStatus(FHandle, status) || status.Size != FFileSize ||
         status.Modified != FModified;
}

void TFileView::CheckUnchanged() const {
  if (Changed()) throw EReadError(Format("File \"%s\" changed while it was read", {FFileName}));
}

namespace {
// The part of the ASize bytes from AFirst within the view of ASize bytes at
// AView, as an offset and a count (0 when none).
std::pair<size_t, size_t> Within(const char* AView, size_t AViewSize, const char* AFirst, size_t ASize) {
  // Addresses as numbers: the range may lie partly or wholly outside.
  const auto start = reinterpret_cast<uintptr_t>(AView);
  const auto from = reinterpret_cast<uintptr_t>(AFirst);
  const uintptr_t first = std::max(from, start);
  const uintptr_t last = std::min(from + std::min<uintptr_t>(ASize, UINTPTR_MAX - from), start + AViewSize);
  if (last <= first) return {0, 0};
  return {static_cast<size_t>(first - start), static_cast<size_t>(last - first)};
}
}  // namespace

void TFileView::Discard(const char* AFirst, size_t ASize) {
  const auto [offset, count] = Within(FData, FSize, AFirst, ASize);
  if (count) Native::DiscardPages(FData + offset, count);
}

void TFileView::MapAhead(const char* AFirst, size_t ASize) {
  const auto [offset, count] = Within(FData, FSize, AFirst, ASize);
  if (count) (void)Native::MapViewPages(FData + offset, count);
}

}  // namespace Korvane::Platform
