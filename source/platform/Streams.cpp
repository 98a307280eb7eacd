/*
 * Moves bytes between memory, files and other streams behind one interface of read, write and
 * seek. Read and Write may transfer less than asked, while ReadBuffer and WriteBuffer repeat them
 * until the count is met or raise an exception; copying, loading and saving rest on those two.
 * Memory streams keep a pointer, a size and a position, and the growable kind also owns a byte
 * array that may be longer than the stream. Its bytes past the end are kept zero, which writing
 * and resizing rely on. File streams pass the work to POSIX calls and own their descriptor from a
 * successful open until destruction.
 */
#include "platform/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>

#include "platform/Exceptions.h"

namespace Korvane::Platform {

namespace {

constexpr const char* kReadError = "Stream read error";
constexpr const char* kWriteError = "Stream write error";
constexpr const char* kInvalidPosition = "Invalid stream position";
constexpr const char* kInvalidOperation = "Invalid stream operation";
constexpr int64_t kCopyBufferSize = 1 << 20;
// Largest transfer handed to one read or write call.
constexpr int64_t kMaxIOChunk = 1 << 30;

// ABase + AOffset as a stream position: raises on overflow or a negative result.
int64_t OffsetPosition(int64_t ABase, int64_t AOffset) {
  int64_t target;
  // The overflow test comes first, so target is compared only when the sum is valid.
  if (__builtin_add_overflow(ABase, AOffset, &target) || target < 0)
    throw EStreamError(kInvalidPosition);
  return target;
}

std::string OSErrorText(int AError) { return std::system_category().message(AError); }

}  // namespace

// --- TStream ---------------------------------------------------------------

void TStream::ReadBuffer(void* ABuffer, int64_t ACount) {
  if (ACount < 0) throw EReadError(kReadError);
  auto* p = static_cast<uint8_t*>(ABuffer);
  while (ACount > 0) {
    int64_t n = Read(p, ACount);
    // A count of 0 means no progress and would loop forever; one above the request would push p
    // past the buffer. Bytes read before the exception stay consumed.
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
  // Measured by seeking to the end and back, so a stream that cannot seek needs its own override.
  int64_t pos = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::SetSize(int64_t) { throw EStreamError(kInvalidOperation); }

int64_t TStream::CopyFrom(TStream* ASource, int64_t ACount) {
  if (ACount < 0) throw EArgumentOutOfRangeException::CreateFmt("Invalid copy count %d", {ACount});
  // A count of 0 means the whole source from its start; a positive count copies from the source's
  // current position.
  if (ACount == 0) {
    ASource->SetPosition(0);
    ACount = ASource->Size();
  }
  const int64_t total = ACount;
  if (total == 0) return 0;
  const int64_t bufferSize = std::min(total, kCopyBufferSize);
  // The buffer is left uninitialised because ReadBuffer fills the part that is written out.
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(bufferSize));
  while (ACount > 0) {
    int64_t n = std::min(ACount, bufferSize);
    // A source that ends early raises here, after earlier chunks have already reached this stream.
    // A 2.5 MiB copy runs as 1, 1 and 0.5 MiB.
    ASource->ReadBuffer(buffer.get(), n);
    WriteBuffer(buffer.get(), n);
    ACount -= n;
  }
  return total;
}

// --- TCustomMemoryStream -----------------------------------------------------

int64_t TCustomMemoryStream::Read(void* ABuffer, int64_t ACount) {
  // Seek allows a position beyond the end, where the remaining count would be negative.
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
      // With size 10, an offset of -4 gives position 6. OffsetPosition raises before the
      // assignment, so a refused seek leaves the position as it was.
      FPosition = OffsetPosition(FSize, AOffset);
      break;
    default:
      throw EStreamError(kInvalidOperation);
  }
  return FPosition;
}

void TCustomMemoryStream::SetPointer(void* APtr, int64_t ASize) {
  // Stores the pointer without freeing the previous one and leaves the position alone.
  FMemory = static_cast<uint8_t*>(APtr);
  FSize = ASize;
}

void TCustomMemoryStream::SaveToStream(TStream* AStream) {
  // Writes the full content whatever the current position is.
  if (FSize > 0) AStream->WriteBuffer(FMemory, FSize);
}

void TCustomMemoryStream::SaveToFile(const std::string& AFileName) {
  TFileStream file(AFileName, fmCreate);
  SaveToStream(&file);
}

// --- TMemoryStream -----------------------------------------------------------

void TMemoryStream::Grow(int64_t ANewSize) {
  try {
    // Doubling keeps many small writes from reallocating each time: 300 bytes needed with 256 held
    // gives 512. The bytes added are zero.
    FBytes.resize(std::max({static_cast<size_t>(ANewSize), FBytes.size() * 2, size_t{256}}));
  } catch (const std::bad_alloc&) {
    throw EStreamError("Out of memory while expanding memory stream");
  } catch (const std::length_error&) {
    throw EStreamError("Out of memory while expanding memory stream");
  }
  // Resizing may have moved the array, so the pointer is renewed; the stream size has not changed
  // yet.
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
  // The address is taken from FBytes after Grow, since an earlier one could point to released
  // storage.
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
  // Shrinking from 10 to 4 clears bytes 4 to 9 and pulls a position of 7 back to 4; growing again
  // then shows zeros.
  if (FPosition > ANewSize) FPosition = ANewSize;
}

void TMemoryStream::Clear() {
  // Swapping with an empty temporary releases the storage, which clearing the array would keep.
  TBytes().swap(FBytes);
  SetPointer(nullptr, 0);
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream* AStream) {
  AStream->SetPosition(0);
  int64_t count = AStream->Size();
  // Storage must have its final size first, because the bytes are read straight into FBytes. If
  // that read fails, the stream keeps the new size.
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
  // The array length equals the stream size here, so the first write past the end goes through
  // Grow.
  SetPointer(FBytes.data(), static_cast<int64_t>(FBytes.size()));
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
  // Returns what is left, or an empty string, where ReadBuffer would raise. The count is in bytes,
  // not characters.
  if (ACount <= 0 || FPosition >= FSize) return result;
  int64_t n = std::min(ACount, FSize - FPosition);
  result.assign(reinterpret_cast<const char*>(FBytes.data()) + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return result;
}

// --- THandleStream, TFileStream ----------------------------------------------

int64_t THandleStream::Read(void* ABuffer, int64_t ACount) {
  auto* p = static_cast<uint8_t*>(ABuffer);
  int64_t done = 0;
  while (done < ACount) {
    ssize_t n =
        ::read(FHandle, p + done, static_cast<size_t>(std::min(ACount - done, kMaxIOChunk)));
    // A call interrupted by a signal before moving any data is repeated, not taken as an error.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of file, or an error: report what was read
    done += n;
  }
  return done;
}

int64_t THandleStream::Write(const void* ABuffer, int64_t ACount) {
  const auto* p = static_cast<const uint8_t*>(ABuffer);
  int64_t done = 0;
  while (done < ACount) {
    ssize_t n =
        ::write(FHandle, p + done, static_cast<size_t>(std::min(ACount - done, kMaxIOChunk)));
    if (n < 0 && errno == EINTR) continue;
    // Stops with a short count. WriteBuffer then tries the rest and raises once a call writes
    // nothing.
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t THandleStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  int whence;
  switch (AOrigin) {
    case soBeginning:
      whence = SEEK_SET;
      break;
    case soCurrent:
      whence = SEEK_CUR;
      break;
    case soEnd:
      whence = SEEK_END;
      break;
    default:
      throw EStreamError(kInvalidOperation);
  }
  off_t result = ::lseek(FHandle, static_cast<off_t>(AOffset), whence);
  // Also reached for descriptors that cannot seek, such as pipes.
  if (result < 0) throw EStreamError(kInvalidPosition);
  return result;
}

int64_t THandleStream::Size() {
  struct stat st;
  // Asks the system for the size, so unlike the inherited version it does not move the file
  // position.
  if (::fstat(FHandle, &st) != 0) throw EStreamError(kInvalidOperation);
  return st.st_size;
}

void THandleStream::SetSize(int64_t ANewSize) {
  if (ANewSize < 0) throw EStreamError(kInvalidOperation);
  // Read before truncating, so a descriptor without a position raises while the file is still
  // unchanged.
  int64_t pos = Position();
  int rc;
  do {
    rc = ::ftruncate(FHandle, static_cast<off_t>(ANewSize));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) throw EStreamError::CreateFmt("Stream size error. %s", {OSErrorText(errno)});
  // ftruncate leaves the file offset where it was, so a position past the new end is moved back to
  // it.
  if (pos > ANewSize) Seek(ANewSize, soBeginning);
}

TFileStream::TFileStream(const std::string& AFileName, Word AMode)
    : THandleStream(-1), FFileName(AFileName) {
  // Requires every bit of fmCreate, so a mode sharing only some of them does not truncate a file.
  const bool create = (AMode & fmCreate) == fmCreate;
  int flags = O_CLOEXEC;
  if (create) {
    flags |= O_RDWR | O_CREAT | O_TRUNC;
  } else {
    // Only the low two bits choose the access; no lock is taken for the share flags.
    switch (AMode & 3) {
      case fmOpenRead:
        flags |= O_RDONLY;
        break;
      case fmOpenWrite:
        flags |= O_WRONLY;
        break;
      case fmOpenReadWrite:
        flags |= O_RDWR;
        break;
      default:
        throw EFOpenError::CreateFmt("Cannot open file \"%s\". %s",
                                     {AFileName, OSErrorText(EINVAL)});
    }
  }
  int fd;
  do {
    // The process umask is applied to 0666 when a file is created.
    fd = ::open(AFileName.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  // Saved at once, because later calls may overwrite errno before the message is built.
  int error = fd < 0 ? errno : 0;
  if (fd >= 0) {
    // A directory opens for reading on Linux but is no file.
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      fd = -1;
      error = EISDIR;
    }
  }
  if (fd < 0) {
    if (create)
      throw EFCreateError::CreateFmt("Cannot create file \"%s\". %s",
                                     {AFileName, OSErrorText(error)});
    throw EFOpenError::CreateFmt("Cannot open file \"%s\". %s", {AFileName, OSErrorText(error)});
  }
  // Stored only after success. A constructor that throws does not run its own destructor, which is
  // why the directory case closes the descriptor itself.
  FHandle = fd;
}

TFileStream::~TFileStream() {
  // Not retried on EINTR: Linux releases the descriptor whatever close returns.
  if (FHandle >= 0) ::close(FHandle);
}

}  // namespace Korvane::Platform
