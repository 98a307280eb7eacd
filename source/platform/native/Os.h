// The operating system's files, folders, process and randomness, as plain
// functions over the standard library's types. This is the one place below
// the run-time library that knows the system calls; everything above it
// raises its own exceptions from the error codes returned here (values of
// <cerrno>, turned into text by ErrorText).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Korvane::Native {

enum class TFileAccess {
  Read,         // existing file, read only
  Write,        // existing file, write only
  ReadWrite,    // existing file, read and write
  CreateRead,   // created or truncated, read and write
  CreateWrite,  // created or truncated, write only
};

// Opens a file (never a folder: EISDIR). Returns the handle, or -1 with the
// reason in AError.
int OpenFile(const std::string& APath, TFileAccess AAccess, int& AError);
// Closes a handle; 0, or the error a delayed write reports.
int CloseFile(int AHandle);
// Another handle of the same open file (closed with CloseFile), or -1.
int DuplicateHandle(int AHandle);
// Reads up to ACount bytes, retrying interrupted calls; stops at the end of
// the file or at an error (AError non-zero). Returns the bytes read.
int64_t ReadFile(int AHandle, void* ABuffer, int64_t ACount, int& AError);
// Writes up to ACount bytes the same way. Returns the bytes written.
int64_t WriteFile(int AHandle, const void* ABuffer, int64_t ACount, int& AError);
// AOrigin: 0 from the start, 1 from the current position, 2 from the end.
// Returns the new position, or -1.
int64_t SeekFile(int AHandle, int64_t AOffset, int AOrigin);
// The size of an open file, or -1.
int64_t FileSize(int AHandle);
// Sets the size of an open file; 0 or an error code.
int TruncateFile(int AHandle, int64_t ASize);

// Maps ASize bytes of an open file from AOffset as a private copy-on-write
// view: the bytes read as the file holds them, writes change the view only.
// Returns the address of the byte at AOffset, or nullptr with the reason in
// AError. UnmapFile takes the same address and size.
//
// A view outlives no page of its file: when another process cuts the file
// short (or truncates it to write it anew) while it is mapped, the view's
// pages that the file no longer holds would end the process with a bus
// error when read. A view is watched instead: such a page reads as zeros
// from the moment it is first touched, and FileViewLost then tells so. The
// faults of other memory go to the handler that was there before. Too many
// views at once (more than some thousand) are refused with ENFILE.
void* MapFileCopy(int AHandle, int64_t AOffset, size_t ASize, int& AError);
void UnmapFile(void* AAddress, size_t ASize);
// Whether a page of the view MapFileCopy returned at AAddress was missing
// from its file and now reads as zeros.
bool FileViewLost(const void* AAddress);

bool IsFile(const std::string& APath);
bool IsDirectory(const std::string& APath);
// Whether APath (its links followed) names something that is neither a
// regular file nor a folder: a pipe, a device or a socket.
bool IsSpecialFile(const std::string& APath);
// Opens the pipe, device or other special file APath names (links followed)
// for writing without waiting: a pipe nothing reads from is refused (ENXIO)
// instead of waiting for a reader, and writes to it never block
// (WriteWithoutWaiting). Returns the handle, or -1 with the reason in AError.
int OpenSpecialForWriting(const std::string& APath, int& AError);
// Writes up to ACount bytes to a handle OpenSpecialForWriting opened; returns
// the bytes written, with EAGAIN in AError when it takes no more now. A pipe
// whose reader went is EPIPE, never a SIGPIPE that ends the process.
int64_t WriteWithoutWaiting(int AHandle, const void* ABuffer, int64_t ACount, int& AError);
// Waits up to AMilliseconds until the handle takes bytes again (or cannot
// take any ever: a pipe whose reader went); false when the time passed.
bool WaitUntilWritable(int AHandle, int AMilliseconds);
// Of a pipe's writing end: whether bytes written to it are left unread while
// nothing reads from it any more (they go nowhere). False for any other file.
bool PipeBytesLost(int AHandle);
// 0 when the process may write the file APath names (by its effective user
// and groups), else the reason (EACCES, EROFS, ...).
int WriteAccess(const std::string& APath);
// A file's last modification time in seconds since 1970-01-01 UTC, and its
// permission bits (mode & 07777); false when it cannot be read.
bool FileModificationTime(const std::string& APath, int64_t& ASeconds);
bool SetFileModificationTime(const std::string& APath, int64_t ASeconds);
bool FilePermissions(const std::string& APath, uint32_t& AMode);
bool SetFilePermissions(const std::string& APath, uint32_t AMode);
// 0 or an error code (EEXIST when the name is taken).
int MakeDirectory(const std::string& APath);
bool RemoveDirectory(const std::string& APath);
bool DeleteFile(const std::string& APath);
// Renames without ever replacing an existing name; false on failure.
bool RenameNoReplace(const std::string& AFrom, const std::string& ATo);
// Renames, replacing an existing file of the new name in one step; 0 or an
// error code.
int RenameReplace(const std::string& AFrom, const std::string& ATo);
// Creates a new file that must not exist yet (read and write, nothing
// shared with a later creator); the handle, or -1 with the reason in AError
// (EEXIST when the name is taken).
int CreateNewFile(const std::string& APath, int& AError);
// Writes what the system holds of an open file to its disk; 0 or an error
// code.
int SyncFile(int AHandle);
// Sets the permission bits of an open file; 0 or an error code.
int SetHandlePermissions(int AHandle, uint32_t AMode);

// An extended attribute of a file: its name with its namespace ("user.x",
// "security.capability"; the access ACL is "system.posix_acl_access") and
// its value as the system stores it.
struct TFileAttribute {
  std::string Name;
  std::string Value;
};
inline constexpr const char* AccessAclAttribute = "system.posix_acl_access";
// Every extended attribute of the file APath names (links followed) that the
// process can see; 0 (none on a file system that keeps none) or an error code
// (EACCES where the process may not read one it sees).
int FileAttributes(const std::string& APath, std::vector<TFileAttribute>& AAttributes);
// Sets or removes one attribute of an open file; 0 or an error code
// (ENODATA when there is none of that name to remove).
int SetHandleAttribute(int AHandle, const TFileAttribute& AAttribute);
int RemoveHandleAttribute(int AHandle, const std::string& AName);
// Gives an open file the owner and group of these ids; 0 or an error code
// (EPERM where the process may not give them).
int SetHandleOwner(int AHandle, uint32_t AOwner, uint32_t AGroup);
// Reserves room on its disk for the first ASize bytes of an open file
// without changing its size, so that writing them later cannot find the disk
// full; 0 or an error code (EOPNOTSUPP where the file system cannot).
int ReserveFileSpace(int AHandle, int64_t ASize);

// What a file is: its kind, permission bits (mode & 07777), owner, group,
// number of names (hard links), size, and when its contents last changed
// (nanoseconds since 1970).
struct TFileStatus {
  bool Regular = false;
  uint32_t Permissions = 0;
  uint32_t Owner = 0;
  uint32_t Group = 0;
  uint64_t Links = 0;
  int64_t Size = 0;
  int64_t Modified = 0;
};
bool HandleStatus(int AHandle, TFileStatus& AStatus);

// Files named within a folder held open: the names stay in that folder when
// it is renamed or moved meanwhile. OpenDirectory opens the folder APath
// (for naming files in it, not for reading it): the handle, closed with
// CloseFile, or -1 with the reason in AError.
int OpenDirectory(const std::string& APath, int& AError);
// The file AName in the folder ADirectory, links followed; false when it
// cannot be read.
bool FileStatusIn(int ADirectory, const std::string& AName, TFileStatus& AStatus);
// Opens an existing file (TFileAccess::Read, Write or ReadWrite) as
// OpenFile does.
int OpenFileIn(int ADirectory, const std::string& AName, TFileAccess AAccess, int& AError);
// As CreateNewFile, with the permission bits AMode (less the process's
// umask) for the new file.
int CreateNewFileIn(int ADirectory, const std::string& AName, uint32_t AMode, int& AError);
// As RenameReplace, both names in ADirectory.
int RenameReplaceIn(int ADirectory, const std::string& AFrom, const std::string& ATo);
bool DeleteFileIn(int ADirectory, const std::string& AName);
// Takes a lock on an open file that no other open of it can take while any
// handle of this one is open (the process's end lets it go); 0, EWOULDBLOCK
// when another open of the file holds it, or another error code where the
// file system keeps no such locks.
int LockHandle(int AHandle);
// Removes the regular file AName in ADirectory (a link itself is not
// followed) when no open of it holds a lock (LockHandle): what a process
// left that ended while it wrote it. It is removed while this holds its lock
// and only when the name still leads to the file locked. True when removed.
bool DeleteUnlockedFileIn(int ADirectory, const std::string& AName);
// Whether AName in ADirectory (a link itself not followed) is the file open
// as AHandle.
bool NameLeadsTo(int ADirectory, const std::string& AName, int AHandle);
// A new file with no name in the folder AFolder, the process's alone (read
// and write), gone when its last handle is closed or the process ends: the
// handle, or -1 with the reason in AError.
int CreateUnnamedFile(const std::string& AFolder, int& AError);
// The file APath names once every symbolic link on the way to it is followed
// (the file itself need not exist; its folder's links stay as they are):
// APath when it is no link. "" with ELOOP in AError after 40 links, or
// another reason when a link cannot be read.
std::string FollowLinks(const std::string& APath, int& AError);
// The working folder; "" with the reason in AError when it cannot be read.
std::string CurrentDirectory(int& AError);

// The running program's file, "" when the system does not tell.
std::string ExecutablePath();
// The home folder of the user account (not $HOME), "" when unknown.
std::string AccountHomeDirectory();
// Fills the buffer from the system's entropy source; false when it cannot.
bool RandomBytes(void* ABuffer, size_t ASize);
// The system's id of the calling thread.
uint64_t CurrentThreadId();
// Runs AProc(AArg) on a new thread whose stack holds AStackSize bytes (at
// least the system's minimum) and waits until it returns; false with the
// reason in AError when no such thread could be made (AProc did not run).
// An exception AProc raises is raised again here, once the thread ended.
bool RunOnThreadWithStack(size_t AStackSize, void (*AProc)(void*), void* AArg, int& AError);
// The bytes of memory this process may still take: the least of the
// machine's physical memory and what the process's address-space and data
// limits and its control group's memory limit leave of themselves.
int64_t MemoryHeadroom();
// What the memory limits of a process's control group (version 2) and of
// those above it leave of themselves: AGroups is the text of
// /proc/<pid>/cgroup, ARoot the folder the groups' files are under
// (/sys/fs/cgroup). INT64_MAX where no group sets a limit it can read (a
// memory.max of "max"), 0 where a group already uses more than its limit.
int64_t ControlGroupHeadroom(const std::string& ARoot, std::string_view AGroups);
// A block of ASize bytes of fresh zeroed pages of its own, aligned to a huge
// page and hinted to be backed by huge pages when first touched (a large
// buffer then costs a handful of page faults instead of one per 4 KiB);
// nil when the system refuses. Freed with UnmapPages and the same size.
void* MapPages(size_t ASize);
// The huge page that backs an aligned range of such a block.
inline constexpr size_t HugePageSize = size_t{2} << 20;
void UnmapPages(void* ABlock, size_t ASize);
// The bytes that MapPages maps for ASize and UnmapPages gives back: ASize
// in whole pages, a last huge page at least half used taken whole.
size_t MappedPagesSize(size_t ASize);
// Gives back the pages of a block of MapPages from AKeep on, where AMapped
// is what the block maps and AKeep a multiple of the page size below it (0:
// the whole block); the block then maps AKeep bytes.
void TrimPages(void* ABlock, size_t AMapped, size_t AKeep);
// Gives the whole pages inside [AStart, AStart + ASize) of a block of
// MapPages or a view of MapFileCopy back to the system, which maps them
// again when they are next touched (zeroed in a block, as the file holds
// them in a view): what a reader has done with costs no memory while the
// block or view lives on. Bytes of partly covered pages stay.
void DiscardPages(void* AStart, size_t ASize);
// Makes the whole pages inside [AStart, AStart + ASize) of a block of
// MapPages resident and writable, as the first write to each would, without
// writing to them: the system clears them now, on the calling thread,
// rather than when the block's writer reaches them. Their contents do not
// change. False when the system cannot do so (nothing is done).
bool PopulatePages(void* AStart, size_t ASize);
// Maps every page that [AStart, AStart + ASize) touches in a view of
// MapFileCopy to the file's pages at once, as the first read of each would,
// so that a reader going through them takes no fault per few pages. False
// when the system cannot do so (nothing is done).
bool MapViewPages(void* AStart, size_t ASize);
// Hints that the whole pages inside [AStart, AStart + ASize), memory not yet
// written, be backed by huge pages when first touched, as MapPages' are.
void AdviseHugePages(void* AStart, size_t ASize);

// Addresses for ASize bytes (a multiple of the page size) that hold no
// memory until some is placed there (PlaceMemory); touching them before
// faults. Nil when the system refuses. Freed with FreeAddresses.
void* ReserveAddresses(size_t ASize);
void FreeAddresses(void* AStart, size_t ASize);
// Memory of the process that can be placed at several addresses in turn,
// ASize bytes (a multiple of the page size, growing with ResizeMemory), its
// pages cleared once when first used; -1 when the system refuses. Closed
// with CloseMemory, which frees it once no addresses hold it.
int CreateMemory(size_t ASize);
bool ResizeMemory(int AMemory, size_t ASize);
void CloseMemory(int AMemory);
// Places the ASize bytes of AMemory from AOffset at AAddress (reserved
// addresses, page-aligned), their pages mapped at once, in place of what
// was there; false when the system refuses.
bool PlaceMemory(void* AAddress, size_t ASize, int AMemory, size_t AOffset);
// The addresses hold no memory again (as reserved).
void VacateAddresses(void* AAddress, size_t ASize);

// Shared libraries opened when first needed rather than at every program
// start (the image codecs, fonts, windowing). OpenLibrary loads the library
// of the given file name (its soname) once; nullptr when it cannot be
// loaded. LibrarySymbol is the address of a function it exports, nullptr
// when absent.
void* OpenLibrary(const char* AName);
void* LibrarySymbol(void* ALibrary, const char* AName);

// The decimal and thousands separators of the locale that the environment
// names for numbers (LC_ALL, LC_NUMERIC, LANG), each as the locale writes it
// (the thousands separator "" when numbers are not grouped); false, with
// nothing set, when the locale cannot be had.
bool NumberSeparators(std::string& ADecimal, std::string& AThousands);

std::string ErrorText(int AError);

}  // namespace Korvane::Native
