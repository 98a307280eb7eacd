// Streams: the abstract TStream, memory, bytes and string streams, and
// streams over operating-system file handles.
//
// Positions and counts are 64-bit. A stream's position never becomes
// negative: seeking there raises EStreamError "Invalid stream position".
// Seeking past the end is allowed where the stream supports it; a write there
// fills the gap with zeros.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/rtl/Memory.h"
#include "platform/rtl/Types.h"

namespace Korvane::Platform {

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  // Transfer up to ACount bytes and return the number transferred (0 at the
  // end of the stream or for ACount <= 0).
  virtual int64_t Read(void* ABuffer, int64_t ACount) = 0;
  virtual int64_t Write(const void* ABuffer, int64_t ACount) = 0;
  // Moves to AOffset relative to AOrigin and returns the new position.
  virtual int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) = 0;

  // Transfer exactly ACount bytes or raise EReadError "Stream read error" /
  // EWriteError "Stream write error".
  void ReadBuffer(void* ABuffer, int64_t ACount);
  void WriteBuffer(const void* ABuffer, int64_t ACount);

  // A trivially copyable value in its in-memory representation. Like
  // ReadBuffer / WriteBuffer these raise on a short transfer.
  template <class T>
  void ReadData(T& AValue) {
    static_assert(std::is_trivially_copyable_v<T>, "ReadData needs a trivially copyable type");
    ReadBuffer(&AValue, sizeof(T));
  }
  template <class T>
  void WriteData(const T& AValue) {
    static_assert(std::is_trivially_copyable_v<T>, "WriteData needs a trivially copyable type");
    WriteBuffer(&AValue, sizeof(T));
  }

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t APosition) { Seek(APosition, soBeginning); }
  // The default finds the size by seeking to the end and back.
  virtual int64_t Size();
  // Truncates or extends the stream. The position is kept unless it lies
  // beyond the new end, where it moves to the end. Streams that cannot be
  // resized raise EStreamError.
  virtual void SetSize(int64_t ANewSize);

  // Copies ACount bytes from ASource's current position. ACount = 0 copies
  // the whole of ASource from its start. Raises EReadError when ASource has
  // fewer bytes and EArgumentOutOfRangeException for a negative count.
  // Returns the number of bytes copied.
  int64_t CopyFrom(TStream* ASource, int64_t ACount);
};

// A stream over a block of memory: reading and seeking. Descendants supply
// the memory with SetPointer.
class TCustomMemoryStream : public TStream {
 public:
  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  int64_t Size() override { return FSize; }

  // Writes the whole content (from offset 0) to AStream at its position.
  void SaveToStream(TStream* AStream);
  void SaveToFile(const std::string& AFileName);

  void* Memory() const { return FMemory; }

 protected:
  void SetPointer(void* APtr, int64_t ASize);
  int64_t FPosition = 0;
  int64_t FSize = 0;  // set by SetPointer

 private:
  // TBinaryReader reads small values straight from the memory.
  friend class TBinaryReader;
  uint8_t* FMemory = nullptr;
};

// A growable stream in memory. Capacity grows geometrically, so appending
// small pieces costs amortised constant time; new bytes are zero. Shrinking
// keeps the memory; Clear releases it.
class TMemoryStream : public TCustomMemoryStream {
 public:
  TMemoryStream() = default;

  int64_t Write(const void* ABuffer, int64_t ACount) override;
  void SetSize(int64_t ANewSize) override;

  // Empties the stream and releases its memory.
  void Clear();
  // Replaces the content with the whole of AStream (read from its start);
  // the position becomes 0.
  void LoadFromStream(TStream* AStream);
  void LoadFromFile(const std::string& AFileName);

 protected:
  // The storage: the content followed by zeros up to the capacity.
  TBytes FBytes;
  // Makes FBytes hold exactly the content (keeping its capacity).
  void TrimBytes();

 private:
  void Grow(int64_t ANewSize);
};

// A memory stream over a TBytes. Bytes() holds exactly Size() bytes.
class TBytesStream : public TMemoryStream {
 public:
  explicit TBytesStream(TBytes ABytes = {});
  const TBytes& Bytes() {
    TrimBytes();
    return FBytes;
  }
  // Replaces the content with ASource's, taking its bytes over without a
  // copy; ASource is left empty. The position becomes 0.
  void TakeOver(TBytesStream& ASource);
};

// A read-only stream over bytes it holds, for data made whole at once (an
// inflated archive entry): the bytes are taken over, not copied, and a
// large block fills its pages only with what was written into it. Writing
// and resizing raise EStreamError.
class TLargeBytesStream : public TCustomMemoryStream {
 public:
  explicit TLargeBytesStream(TUnfilledBytes ABytes);
  int64_t Write(const void* ABuffer, int64_t ACount) override;

  // Set by an owner that reads the bytes once, front to back, and then
  // frees the stream: a reader may then give back what it has read.
  bool ReadOnce() const { return FReadOnce; }
  void SetReadOnce(bool AValue) { FReadOnce = AValue; }
  // Bytes AOffset .. AOffset + ACount (clipped to the size) are read no
  // more: the whole pages among them go back to the system and read as
  // zero afterwards. Only for a stream that is read once.
  void GiveBack(size_t AOffset, size_t ACount) noexcept;

 private:
  TUnfilledBytes FBytes;
  bool FReadOnce = false;
};

// A memory stream holding text as UTF-8 bytes.
class TStringStream : public TBytesStream {
 public:
  explicit TStringStream(std::string_view AString = {});
  // The whole content as a string.
  std::string DataString() const;
  // Writes AString's bytes at the position.
  void WriteString(std::string_view AString);
  // Reads up to ACount bytes from the position (fewer near the end).
  std::string ReadString(int64_t ACount);
};

// File open modes: one access mode (or fmCreate) combined with one share
// mode. Share modes are accepted but not enforced on this system.
inline constexpr Word fmCreate = 0xFF00;
inline constexpr Word fmOpenRead = 0x0000;
inline constexpr Word fmOpenWrite = 0x0001;
inline constexpr Word fmOpenReadWrite = 0x0002;
inline constexpr Word fmShareCompat = 0x0000;
inline constexpr Word fmShareExclusive = 0x0010;
inline constexpr Word fmShareDenyWrite = 0x0020;
inline constexpr Word fmShareDenyRead = 0x0030;
inline constexpr Word fmShareDenyNone = 0x0040;

// A stream over an open file descriptor, which it does not close.
class THandleStream : public TStream {
 public:
  explicit THandleStream(int AHandle) : FHandle(AHandle) {}

  int64_t Read(void* ABuffer, int64_t ACount) override;
  // A write the system refuses before it took any byte (a full disk, a
  // file grown to the size limit) raises EWriteError with the system's
  // reason: "Cannot write file "<FileName>". <reason>", or for a bare
  // handle "Stream write error. <reason>". One it refuses after some bytes
  // returns their count (the next write raises).
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  int64_t Size() override;
  void SetSize(int64_t ANewSize) override;

  int Handle() const { return FHandle; }
  // The name of the file the stream writes, "" for a bare handle.
  virtual const std::string& FileName() const;

 protected:
  int FHandle;
};

// A stream over a file it opens (or creates) and closes. Failures raise
// EFOpenError "Cannot open file "<name>". <reason>" or EFCreateError
// "Cannot create file "<name>". <reason>". fmCreate creates or truncates the
// file and opens it for reading and writing.
class TFileStream : public THandleStream {
 public:
  TFileStream(const std::string& AFileName, Word AMode);
  ~TFileStream() override;

  const std::string& FileName() const override { return FFileName; }

 private:
  std::string FFileName;
};

// A whole file written beside the file AFileName names, put in its place in
// one step only by Commit: until then that file stays as it was, and a
// stream freed without Commit removes what it wrote. A symbolic link at
// AFileName is followed and the file it leads to replaced (the link stays).
// The new file is the replaced one's from its first byte: its owner, its
// group, its permission bits, its access ACL and its extended attributes (it
// is never open to anyone the replaced one is closed to); its set-id bits
// and capabilities come once it is complete (Commit). A new name gets what
// fmCreate gives. Where the file's own name
// is too long for "<name>.savingN" the new file's name is the old one with
// its end cut to make room, no longer than the old. The file's folder is
// held from the start: when it is renamed or moved during the save, the
// file is saved (or what was written removed) where the folder went.
//
// Only regular files are replaced; the roads a save takes:
// - A pipe, a device or any other special file (as /dev/stdout may be) is
//   written in place, opened for writing only; Commit only closes it. A
//   pipe that nothing reads from is refused by the constructor (ENXIO);
//   a write that its reader ends raises EWriteError with the system's
//   reason (EPIPE), and so does one whose reader takes nothing for
//   ReaderWaitLimit (by the clock, Clock.h). Commit raises when the reader
//   went leaving bytes unread.
// - A file the user may not write is not replaced: the constructor raises
//   EFCreateError (as for root, who may write any file, it is replaced).
// - A file that a new file cannot stand in for is written beside it all the
//   same and copied into it by Commit, so that it keeps what would be lost:
//   a file with more names than one (hard links; every name sees the save),
//   one whose owner and group the process may not give a new file (another
//   user's file, a group's: who may use it stays as it was; anyone but root
//   who writes a set-id program of another user so takes its set-id bits
//   away, and its owner keeps his), one whose extended attributes the
//   process may not read or a new file cannot take (a program's
//   capabilities, which only a process that may give capabilities keeps),
//   and one the folder does not let be
//   replaced (a sticky folder, a file something is mounted on; found when
//   the rename is refused). The new file is then the process's own, for
//   nobody else to read. Until Commit the file stays as it was; Commit
//   first writes what lies beyond its old end, so that a disk found full
//   leaves it whole (only a failure while the rest is copied leaves it
//   part new, part old).
// - A file the user may write in a folder where no new file can be made
//   (EACCES, EPERM) is, when AMayWriteInPlace, written elsewhere and
//   copied into it by Commit as above: to a file without a name in the
//   temporary folder (TPath::GetTempPath), or where none can be made there,
//   to memory, which takes at most MemoryCopyLimit bytes (a write beyond
//   raises EWriteError naming the file). The file stays byte for byte until
//   Commit. When neither can be made, or without AMayWriteInPlace, the
//   constructor raises as below, before the file is touched.
// - Otherwise, when no file can be made beside it the constructor raises
//   EFCreateError "Cannot create file "<AFileName>". <reason>".
//
// The new file beside the target is locked (Native::LockHandle) while its
// save lives. One that a save ended in its middle left there (a process
// killed by a signal) is removed by the next save of the same file, which
// finds it unlocked when it meets its name; nothing is done about signals.
class TFileReplaceStream : public THandleStream {
 public:
  explicit TFileReplaceStream(const std::string& AFileName, bool AMayWriteInPlace = true);
  ~TFileReplaceStream() override;

  // The most a new file kept in memory may hold.
  static constexpr int64_t MemoryCopyLimit = int64_t{256} << 20;
  // Nanoseconds a write to a pipe or device waits for its reader to take a
  // byte: a save must end, so a reader idle this long is taken as stopped.
  static constexpr int64_t ReaderWaitLimit = int64_t{60} * 1000000000;

  int64_t Write(const void* ABuffer, int64_t ACount) override;
  void SetSize(int64_t ANewSize) override;

  // Writes the file to disk, closes it and renames it over the target or
  // copies it into the target (in place: writes it to disk where it can and
  // closes it). A failure raises EInOutError "Cannot replace file
  // "<AFileName>". <reason>" and removes the new file; a target replaced by
  // renaming stays as it was.
  void Commit();
  // Closes and removes the new file (as the destructor does).
  void Discard();

  const std::string& FileName() const override { return FFileName; }
  // The file replaced or written in place: FileName with its links
  // followed (a special file: FileName as given).
  const std::string& TargetName() const { return FTarget; }
  // The new file beside it while it is being written; "" when it is written
  // elsewhere or in place.
  const std::string& TempName() const { return FTemp; }

 private:
  // Copies the new file into the target (FCopyTo); 0 or an error code.
  int CopyIntoTarget();
  // Writes to a pipe or device: waits while its reader takes the bytes,
  // raises when it went or takes nothing for ReaderWaitLimit.
  int64_t WriteSpecial(const void* ABuffer, int64_t ACount);
  // Raises when the new file is kept in memory and AEnd is beyond its limit.
  void CheckMemoryRoom(int64_t AEnd) const;

  std::string FFileName;
  std::string FTarget;
  std::string FTemp;
  // The target's folder and the names in it of the target and the new file.
  int FFolder = -1;
  std::string FTargetBase;
  std::string FTempBase;
  // The target opened for writing when the new file is copied into it.
  int FCopyTo = -1;
  // The replaced file's permission bits (set-id bits included) and
  // capabilities.
  uint32_t FMode = 0;
  std::string FCapability;
  bool FHasCapability = false;
  // The new file is memory of the process (MemoryCopyLimit).
  bool FInMemory = false;
  // A pipe or device written in place.
  bool FSpecial = false;
};

// Writes a whole file through a TFileReplaceStream: AWrite fills it, and it
// takes the place of AFileName's file only when AWrite returns. When AWrite
// raises, the exception goes on and the old file stays byte for byte.
void WriteFileReplacing(const std::string& AFileName, const std::function<void(TStream*)>& AWrite);

}  // namespace Korvane::Platform
