#include "platform/native/Os.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <pthread.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <limits>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <exception>
#include <mutex>
#include <system_error>
#include <vector>

namespace Korvane::Native {

namespace {
// Bounded so that one system call never sees a count beyond ssize_t.
constexpr int64_t kMaxIOChunk = int64_t{1} << 30;

// Opens APath (relative to ADirectory, or AT_FDCWD) with AFlags. A folder
// opens for reading but is no file: EISDIR.
int OpenNoFolder(int ADirectory, const char* APath, int AFlags, int& AError) {
  int fd;
  do {
    fd = ::openat(ADirectory, APath, AFlags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    AError = errno;
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    AError = EISDIR;
    return -1;
  }
  return fd;
}
}  // namespace

int OpenFile(const std::string& APath, TFileAccess AAccess, int& AError) {
  AError = 0;
  if (APath.empty() || APath.find('\0') != std::string::npos) {
    AError = ENOENT;  // a name with a NUL names no file ("a\0b" is not "a")
    return -1;
  }
  int flags = O_CLOEXEC;
  switch (AAccess) {
    case TFileAccess::Read: flags |= O_RDONLY; break;
    case TFileAccess::Write: flags |= O_WRONLY; break;
    case TFileAccess::ReadWrite: flags |= O_RDWR; break;
    case TFileAccess::CreateRead: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case TFileAccess::CreateWrite: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
  }
  return OpenNoFolder(AT_FDCWD, APath.c_str(), flags, AError);
}

int CloseFile(int AHandle) {
  // Not retried on EINTR: Linux releases the descriptor whatever close returns.
  return ::close(AHandle) == 0 ? 0 : errno;
}

int DuplicateHandle(int AHandle) { return ::fcntl(AHandle, F_DUPFD_CLOEXEC, 0); }

int64_t ReadFile(int AHandle, void* ABuffer, int64_t ACount, int& AError) {
  AError = 0;
  auto* p = static_cast<uint8_t*>(ABuffer);
  int64_t done = 0;
  while (done < ACount) {
    ssize_t n = ::read(AHandle, p + done, static_cast<size_t>(std::min(ACount - done, kMaxIOChunk)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) AError = errno;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t WriteFile(int AHandle, const void* ABuffer, int64_t ACount, int& AError) {
  AError = 0;
  const auto* p = static_cast<const uint8_t*>(ABuffer);
  int64_t done = 0;
  while (done < ACount) {
    ssize_t n =
        ::write(AHandle, p + done, static_cast<size_t>(std::min(ACount - done, kMaxIOChunk)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) AError = errno;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t SeekFile(int AHandle, int64_t AOffset, int AOrigin) {
  int whence;
  switch (AOrigin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: return -1;
  }
  off_t result = ::lseek(AHandle, static_cast<off_t>(AOffset), whence);
  return result < 0 ? -1 : static_cast<int64_t>(result);
}

int64_t FileSize(int AHandle) {
  struct stat st;
  if (::fstat(AHandle, &st) != 0) return -1;
  return st.st_size;
}

namespace {
size_t PageSize() {
  static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}
}  // namespace

namespace {

// The views of MapFileCopy, for the bus error handler: each the addresses
// of its pages (Start 0: a free slot) and whether one was lost.
struct TWatchedView {
  std::atomic<bool> Taken{false};
  std::atomic<uintptr_t> Start{0};
  std::atomic<size_t> Size{0};
  std::atomic<bool> Lost{false};
};
constexpr size_t kWatchedViews = 1024;
TWatchedView GWatchedViews[kWatchedViews];
// Read by the handler, set before it is installed.
uintptr_t GViewPageSize = 4096;
struct sigaction GPreviousBusAction;
std::once_flag GBusHandlerInstalled;

// A bus error in a watched view: its file no longer holds the page (the
// system finds no byte of the file for it). The page becomes a zero page
// of the process's own and the view is marked; the reading goes on there.
// Any other goes where it went before this handler.
void OnBusError(int ASignal, siginfo_t* AInfo, void* AContext) {
  const int saved = errno;
  if (AInfo && AInfo->si_code > 0) {  // raised by a fault, not sent
    const auto address = reinterpret_cast<uintptr_t>(AInfo->si_addr);
    for (TWatchedView& view : GWatchedViews) {
      const uintptr_t start = view.Start.load(std::memory_order_acquire);
      if (start == 0 || address < start || address - start >= view.Size.load(std::memory_order_acquire)) continue;
      // Straight to the system: to the program the page's bytes do not
      // change (threads reading it meanwhile fault here, too), so nothing
      // that watches its memory (a sanitizer's mmap) is told of a write.
      const uintptr_t page = address & ~(GViewPageSize - 1);
      if (::syscall(SYS_mmap, page, GViewPageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
                    0) != static_cast<long>(page))
        break;
      view.Lost.store(true, std::memory_order_release);
      errno = saved;
      return;
    }
  }
  errno = saved;
  const struct sigaction& previous = GPreviousBusAction;
  if (previous.sa_flags & SA_SIGINFO) {
    previous.sa_sigaction(ASignal, AInfo, AContext);
  } else if (previous.sa_handler == SIG_IGN && !(AInfo && AInfo->si_code > 0)) {
    // A sent signal that was ignored before.
  } else if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN) {
    // As without this handler: the fault, met again on return, ends the
    // process (a sent signal is raised again).
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
    if (!(AInfo && AInfo->si_code > 0)) ::raise(SIGBUS);
  } else {
    previous.sa_handler(ASignal);
  }
}

void InstallBusHandler() {
  GViewPageSize = static_cast<uintptr_t>(PageSize());
  struct sigaction action = {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &GPreviousBusAction);
}

TWatchedView* WatchedView(const void* AAddress) {
  const auto address = reinterpret_cast<uintptr_t>(AAddress) & ~(GViewPageSize - 1);
  for (TWatchedView& view : GWatchedViews)
    if (view.Start.load(std::memory_order_acquire) == address) return &view;
  return nullptr;
}

}  // namespace

void* MapFileCopy(int AHandle, int64_t AOffset, size_t ASize, int& AError) {
  AError = 0;
  if (AOffset < 0 || ASize == 0) {
    AError = EINVAL;
    return nullptr;
  }
  std::call_once(GBusHandlerInstalled, InstallBusHandler);
  TWatchedView* slot = nullptr;
  for (TWatchedView& view : GWatchedViews) {
    bool free = false;
    if (view.Taken.compare_exchange_strong(free, true, std::memory_order_acq_rel)) {
      slot = &view;
      break;
    }
  }
  if (!slot) {
    AError = ENFILE;
    return nullptr;
  }
  // The mapping starts at the page holding AOffset.
  const auto lead = static_cast<size_t>(AOffset) % PageSize();
  void* base = ::mmap(nullptr, ASize + lead, PROT_READ | PROT_WRITE, MAP_PRIVATE, AHandle,
                      static_cast<off_t>(AOffset) - static_cast<off_t>(lead));
  if (base == MAP_FAILED) {
    AError = errno;
    slot->Taken.store(false, std::memory_order_release);
    return nullptr;
  }
  slot->Lost.store(false, std::memory_order_relaxed);
  slot->Size.store(ASize + lead, std::memory_order_relaxed);
  slot->Start.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
  return static_cast<char*>(base) + lead;
}

void UnmapFile(void* AAddress, size_t ASize) {
  if (!AAddress) return;
  const auto lead = reinterpret_cast<uintptr_t>(AAddress) % PageSize();
  if (TWatchedView* view = WatchedView(AAddress)) {
    view->Start.store(0, std::memory_order_release);
    view->Taken.store(false, std::memory_order_release);
  }
  ::munmap(static_cast<char*>(AAddress) - lead, ASize + lead);
}

bool FileViewLost(const void* AAddress) {
  const TWatchedView* view = AAddress ? WatchedView(AAddress) : nullptr;
  return view && view->Lost.load(std::memory_order_acquire);
}

int TruncateFile(int AHandle, int64_t ASize) {
  int rc;
  do {
    rc = ::ftruncate(AHandle, static_cast<off_t>(ASize));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

bool IsFile(const std::string& APath) {
  struct stat st;
  return ::stat(APath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsSpecialFile(const std::string& APath) {
  struct stat st;
  return ::stat(APath.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

int OpenSpecialForWriting(const std::string& APath, int& AError) {
  AError = 0;
  if (APath.empty() || APath.find('\0') != std::string::npos) {
    AError = ENOENT;
    return -1;
  }
  // Write only: a pipe opened for reading as well would be its own reader,
  // never told that its reader went and never refused for having none.
  const int handle = OpenNoFolder(AT_FDCWD, APath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC, AError);
  // A pipe reached through a process's descriptor opens without a reader
  // all the same: refused as a named one is.
  struct stat st;
  pollfd entry{handle, POLLOUT, 0};
  if (handle >= 0 && ::fstat(handle, &st) == 0 && S_ISFIFO(st.st_mode) && ::poll(&entry, 1, 0) > 0 &&
      (entry.revents & POLLERR) != 0) {
    ::close(handle);
    AError = ENXIO;
    return -1;
  }
  return handle;
}

int64_t WriteWithoutWaiting(int AHandle, const void* ABuffer, int64_t ACount, int& AError) {
  // SIGPIPE held back on this thread while it writes; one the write raised
  // is taken away again, one that was pending before stays.
  sigset_t pipeSignal, old, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
  const int64_t written = WriteFile(AHandle, ABuffer, ACount, AError);
  if (AError == EPIPE && !wasPending) {
    const timespec now{0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (AError == EWOULDBLOCK) AError = EAGAIN;
  return written;
}

bool WaitUntilWritable(int AHandle, int AMilliseconds) {
  pollfd entry{AHandle, POLLOUT, 0};
  int result;
  while ((result = ::poll(&entry, 1, AMilliseconds)) < 0 && errno == EINTR) {
  }
  return result != 0;
}

bool PipeBytesLost(int AHandle) {
  struct stat st;
  int queued = 0;
  if (::fstat(AHandle, &st) != 0 || !S_ISFIFO(st.st_mode) || ::ioctl(AHandle, FIONREAD, &queued) != 0 || queued <= 0)
    return false;
  pollfd entry{AHandle, POLLOUT, 0};
  while (::poll(&entry, 1, 0) < 0 && errno == EINTR) {
  }
  return (entry.revents & POLLERR) != 0;
}

int WriteAccess(const std::string& APath) {
  return ::faccessat(AT_FDCWD, APath.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

bool FileModificationTime(const std::string& APath, int64_t& ASeconds) {
  struct stat st;
  if (::stat(APath.c_str(), &st) != 0) return false;
  ASeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  return true;
}

bool SetFileModificationTime(const std::string& APath, int64_t ASeconds) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the access time stays
  times[1].tv_sec = static_cast<time_t>(ASeconds);
  times[1].tv_nsec = 0;
  return ::utimensat(AT_FDCWD, APath.c_str(), times, 0) == 0;
}

bool FilePermissions(const std::string& APath, uint32_t& AMode) {
  struct stat st;
  if (::stat(APath.c_str(), &st) != 0) return false;
  AMode = static_cast<uint32_t>(st.st_mode) & 07777u;
  return true;
}

bool SetFilePermissions(const std::string& APath, uint32_t AMode) {
  return ::chmod(APath.c_str(), static_cast<mode_t>(AMode & 07777u)) == 0;
}

bool IsDirectory(const std::string& APath) {
  struct stat st;
  return ::stat(APath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int MakeDirectory(const std::string& APath) { return ::mkdir(APath.c_str(), 0777) == 0 ? 0 : errno; }

bool RemoveDirectory(const std::string& APath) { return ::rmdir(APath.c_str()) == 0; }

bool DeleteFile(const std::string& APath) { return ::unlink(APath.c_str()) == 0; }

bool RenameNoReplace(const std::string& AFrom, const std::string& ATo) {
  if (::renameat2(AT_FDCWD, AFrom.c_str(), AT_FDCWD, ATo.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // The file system cannot refuse to replace by itself: check first.
  struct stat st;
  if (::lstat(ATo.c_str(), &st) == 0) return false;
  return ::rename(AFrom.c_str(), ATo.c_str()) == 0;
}

int RenameReplace(const std::string& AFrom, const std::string& ATo) {
  return ::rename(AFrom.c_str(), ATo.c_str()) == 0 ? 0 : errno;
}

int CreateNewFile(const std::string& APath, int& AError) {
  AError = 0;
  int handle;
  do {
    handle = ::open(APath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0) AError = errno;
  return handle;
}

int SyncFile(int AHandle) { return ::fsync(AHandle) == 0 ? 0 : errno; }

int SetHandlePermissions(int AHandle, uint32_t AMode) {
  return ::fchmod(AHandle, static_cast<mode_t>(AMode & 07777u)) == 0 ? 0 : errno;
}

int FileAttributes(const std::string& APath, std::vector<TFileAttribute>& AAttributes) {
  AAttributes.clear();
  // Read again whenever the list or a value grew between asking its size
  // and reading it.
  std::string names;
  for (;;) {
    const ssize_t size = ::listxattr(APath.c_str(), nullptr, 0);
    if (size < 0) return errno == ENOTSUP ? 0 : errno;
    names.resize(static_cast<size_t>(size));
    const ssize_t got = size == 0 ? 0 : ::listxattr(APath.c_str(), names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<size_t>(got));
      break;
    }
    if (errno != ERANGE) return errno;
  }
  for (size_t at = 0; at < names.size();) {
    const size_t end = names.find('\0', at);
    TFileAttribute attribute{names.substr(at, end - at), {}};
    at = end == std::string::npos ? names.size() : end + 1;
    for (;;) {
      const ssize_t size = ::getxattr(APath.c_str(), attribute.Name.c_str(), nullptr, 0);
      if (size < 0 && errno == ENODATA) break;  // removed meanwhile
      if (size < 0) return errno;
      attribute.Value.resize(static_cast<size_t>(size));
      const ssize_t got = size == 0 ? 0 : ::getxattr(APath.c_str(), attribute.Name.c_str(), attribute.Value.data(),
                                                     attribute.Value.size());
      if (got >= 0) {
        attribute.Value.resize(static_cast<size_t>(got));
        AAttributes.push_back(std::move(attribute));
        break;
      }
      if (errno != ERANGE) return errno;
    }
  }
  return 0;
}

int SetHandleAttribute(int AHandle, const TFileAttribute& AAttribute) {
  return ::fsetxattr(AHandle, AAttribute.Name.c_str(), AAttribute.Value.data(), AAttribute.Value.size(), 0) == 0
             ? 0
             : errno;
}

int RemoveHandleAttribute(int AHandle, const std::string& AName) {
  return ::fremovexattr(AHandle, AName.c_str()) == 0 ? 0 : errno;
}

int SetHandleOwner(int AHandle, uint32_t AOwner, uint32_t AGroup) {
  return ::fchown(AHandle, static_cast<uid_t>(AOwner), static_cast<gid_t>(AGroup)) == 0 ? 0 : errno;
}

int ReserveFileSpace(int AHandle, int64_t ASize) {
  if (ASize <= 0) return 0;
  int rc;
  do {
    rc = ::fallocate(AHandle, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(ASize));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

namespace {

void ToStatus(const struct stat& ASt, TFileStatus& AStatus) {
  AStatus.Regular = S_ISREG(ASt.st_mode);
  AStatus.Permissions = static_cast<uint32_t>(ASt.st_mode) & 07777u;
  AStatus.Owner = static_cast<uint32_t>(ASt.st_uid);
  AStatus.Group = static_cast<uint32_t>(ASt.st_gid);
  AStatus.Links = static_cast<uint64_t>(ASt.st_nlink);
  AStatus.Size = static_cast<int64_t>(ASt.st_size);
  AStatus.Modified = static_cast<int64_t>(ASt.st_mtim.tv_sec) * 1000000000 + ASt.st_mtim.tv_nsec;
}

// Whether AName can name a file in a folder (a name with a NUL names none).
bool ValidName(const std::string& AName) { return !AName.empty() && AName.find('\0') == std::string::npos; }

}  // namespace

bool HandleStatus(int AHandle, TFileStatus& AStatus) {
  struct stat st;
  if (::fstat(AHandle, &st) != 0) return false;
  ToStatus(st, AStatus);
  return true;
}

int OpenDirectory(const std::string& APath, int& AError) {
  AError = 0;
  if (!ValidName(APath)) {
    AError = ENOENT;
    return -1;
  }
  int handle;
  do {
    handle = ::open(APath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0) AError = errno;
  return handle;
}

bool FileStatusIn(int ADirectory, const std::string& AName, TFileStatus& AStatus) {
  struct stat st;
  if (!ValidName(AName) || ::fstatat(ADirectory, AName.c_str(), &st, 0) != 0) return false;
  ToStatus(st, AStatus);
  return true;
}

int OpenFileIn(int ADirectory, const std::string& AName, TFileAccess AAccess, int& AError) {
  AError = 0;
  if (!ValidName(AName)) {
    AError = ENOENT;
    return -1;
  }
  int flags = O_CLOEXEC;
  switch (AAccess) {
    case TFileAccess::Read: flags |= O_RDONLY; break;
    case TFileAccess::Write: flags |= O_WRONLY; break;
    case TFileAccess::ReadWrite: flags |= O_RDWR; break;
    default:
      AError = EINVAL;
      return -1;
  }
  return OpenNoFolder(ADirectory, AName.c_str(), flags, AError);
}

int CreateNewFileIn(int ADirectory, const std::string& AName, uint32_t AMode, int& AError) {
  AError = 0;
  if (!ValidName(AName)) {
    AError = ENOENT;
    return -1;
  }
  int handle;
  do {
    handle = ::openat(ADirectory, AName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                      static_cast<mode_t>(AMode & 07777u));
  } while (handle < 0 && errno == EINTR);
  if (handle < 0) AError = errno;
  return handle;
}

int RenameReplaceIn(int ADirectory, const std::string& AFrom, const std::string& ATo) {
  if (!ValidName(AFrom) || !ValidName(ATo)) return ENOENT;
  return ::renameat(ADirectory, AFrom.c_str(), ADirectory, ATo.c_str()) == 0 ? 0 : errno;
}

bool DeleteFileIn(int ADirectory, const std::string& AName) {
  return ValidName(AName) && ::unlinkat(ADirectory, AName.c_str(), 0) == 0;
}

int LockHandle(int AHandle) {
  int result;
  do {
    result = ::flock(AHandle, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno == EAGAIN ? EWOULDBLOCK : errno;
}

bool NameLeadsTo(int ADirectory, const std::string& AName, int AHandle) {
  struct stat opened, named;
  return ValidName(AName) && ::fstat(AHandle, &opened) == 0 &&
         ::fstatat(ADirectory, AName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
         named.st_ino == opened.st_ino;
}

bool DeleteUnlockedFileIn(int ADirectory, const std::string& AName) {
  if (!ValidName(AName)) return false;
  int error = 0;
  const int handle = OpenNoFolder(ADirectory, AName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, error);
  if (handle < 0) return false;
  struct stat opened;
  bool removed = false;
  // The lock is taken on the file that is then removed: the name still
  // leads to it (not to a file made since under the same name, which its
  // maker locks before it counts as made).
  if (::fstat(handle, &opened) == 0 && S_ISREG(opened.st_mode) && LockHandle(handle) == 0 &&
      NameLeadsTo(ADirectory, AName, handle))
    removed = ::unlinkat(ADirectory, AName.c_str(), 0) == 0;
  ::close(handle);
  return removed;
}

int CreateUnnamedFile(const std::string& AFolder, int& AError) {
  AError = 0;
  if (!ValidName(AFolder)) {
    AError = ENOENT;
    return -1;
  }
  int handle;
  do {
    handle = ::open(AFolder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  } while (handle < 0 && errno == EINTR);
  if (handle >= 0) return handle;
  AError = errno;
  // A file system that makes no file without a name: one whose name goes
  // at once.
  if (AError != EOPNOTSUPP && AError != EISDIR && AError != EINVAL) return -1;
  std::string name = AFolder;
  if (name.back() != '/') name += '/';
  name += ".korvane-XXXXXX";
  do {
    handle = ::mkostemp(name.data(), O_CLOEXEC);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0) {
    AError = errno;
    return -1;
  }
  ::unlink(name.c_str());
  AError = 0;
  return handle;
}

std::string FollowLinks(const std::string& APath, int& AError) {
  AError = 0;
  std::string path = APath;
  for (int links = 0;; ++links) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    if (links >= 40) {
      AError = ELOOP;
      return {};
    }
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) {
      AError = errno;
      return {};
    }
    if (static_cast<size_t>(n) >= target.size()) continue;  // the link changed while read
    target.resize(static_cast<size_t>(n));
    if (target.empty() || target.front() != '/') {
      const size_t slash = path.rfind('/');
      if (slash != std::string::npos) target.insert(0, path, 0, slash + 1);
    }
    path = std::move(target);
  }
}

std::string CurrentDirectory(int& AError) {
  AError = 0;
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE) {
      AError = errno;
      return {};
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool NumberSeparators(std::string& ADecimal, std::string& AThousands) {
  // A locale object of its own: the process's C locale is left as it is.
  const locale_t locale = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return false;
  const char* decimal = nl_langinfo_l(RADIXCHAR, locale);
  const char* thousands = nl_langinfo_l(THOUSEP, locale);
  ADecimal = decimal ? decimal : "";
  AThousands = thousands ? thousands : "";
  freelocale(locale);
  return true;
}

std::string ExecutablePath() {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);  // possibly truncated: try a larger buffer
  }
}

std::string AccountHomeDirectory() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr)
    return found->pw_dir;
  return {};
}

bool RandomBytes(void* ABuffer, size_t ASize) {
  auto* p = static_cast<uint8_t*>(ABuffer);
  size_t done = 0;
  while (done < ASize) {
    ssize_t n = ::getrandom(p + done, ASize - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

uint64_t CurrentThreadId() { return static_cast<uint64_t>(::gettid()); }

bool RunOnThreadWithStack(size_t AStackSize, void (*AProc)(void*), void* AArg, int& AError) {
  struct TCall {
    void (*Proc)(void*);
    void* Arg;
    std::exception_ptr Raised;
  } call{AProc, AArg, nullptr};
  pthread_attr_t attr;
  AError = ::pthread_attr_init(&attr);
  if (AError != 0) return false;
  const size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
  AError = ::pthread_attr_setstacksize(&attr, std::max(AStackSize, minimum));
  pthread_t thread;
  if (AError == 0)
    AError = ::pthread_create(
        &thread, &attr,
        [](void* ACall) -> void* {
          auto* c = static_cast<TCall*>(ACall);
          // What the procedure raises is raised again on the caller's thread:
          // leaving the thread's start routine it would end the process.
          try {
            c->Proc(c->Arg);
          } catch (abi::__forced_unwind&) {
            throw;  // the thread is being cancelled or exits: let it
          } catch (...) {
            c->Raised = std::current_exception();
          }
          return nullptr;
        },
        &call);
  ::pthread_attr_destroy(&attr);
  if (AError != 0) return false;
  AError = ::pthread_join(thread, nullptr);
  if (call.Raised) std::rethrow_exception(call.Raised);
  return AError == 0;
}

namespace {


// Whole small pages; a last huge page at least half used is taken whole,
// since only whole huge pages are backed so.
size_t MappedSize(size_t ASize) {
  size_t size = (ASize + 4095) & ~size_t{4095};
  if (size % HugePageSize >= HugePageSize / 2) size = (size + HugePageSize - 1) & ~(HugePageSize - 1);
  return size;
}

}  // namespace

int64_t ControlGroupHeadroom(const std::string& ARoot, std::string_view AGroups) {
  std::string group;
  for (size_t at = 0; at < AGroups.size();) {
    size_t end = AGroups.find('\n', at);
    if (end == std::string_view::npos) end = AGroups.size();
    const std::string_view line = AGroups.substr(at, end - at);
    if (line.starts_with("0::")) group.assign(line.substr(3));
    at = end + 1;
  }
  auto number = [](const std::string& APath, int64_t& AValue) {
    FILE* f = std::fopen(APath.c_str(), "re");
    if (!f) return false;
    long long value = 0;
    const bool read = std::fscanf(f, "%lld", &value) == 1;
    std::fclose(f);
    AValue = value;
    return read;
  };
  int64_t room = INT64_MAX;
  for (bool more = !group.empty() && group[0] == '/'; more;) {
    int64_t max = 0, current = 0;
    const std::string folder = ARoot + (group == "/" ? std::string() : group);
    // A negative limit reads as none ("max" does not read as a number); a
    // negative use cannot take the room past the largest.
    int64_t left = 0;
    if (number(folder + "/memory.max", max) && number(folder + "/memory.current", current) && max >= 0)
      room = std::min(room, __builtin_sub_overflow(max, current, &left) ? INT64_MAX : std::max<int64_t>(0, left));
    more = group != "/";
    const size_t slash = group.rfind('/');
    group.resize(slash == 0 ? 1 : slash);
  }
  return room;
}

int64_t MemoryHeadroom() {
  const long page = ::sysconf(_SC_PAGESIZE);
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  int64_t room = page > 0 && pages > 0 ? static_cast<int64_t>(page) * pages : INT64_MAX;
  auto leaves = [&room](uint64_t ALimit, int64_t AUsed) {
    const int64_t limit = ALimit > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(ALimit);
    room = std::min(room, std::max<int64_t>(0, limit - AUsed));
  };
  // What the process maps now in all and as data (in pages).
  long long mapped = 0, data = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "re")) {
    long long resident, shared, text, lib;
    if (std::fscanf(f, "%lld %lld %lld %lld %lld %lld", &mapped, &resident, &shared, &text, &lib, &data) != 6)
      mapped = data = 0;
    std::fclose(f);
  }
  struct rlimit limit;
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) leaves(limit.rlim_cur, mapped * page);
  if (::getrlimit(RLIMIT_DATA, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) leaves(limit.rlim_cur, data * page);
  // The process's control group and those above it (version 2).
  std::string groups;
  if (FILE* f = std::fopen("/proc/self/cgroup", "re")) {
    char piece[4096];
    for (size_t n; groups.size() < 65536 && (n = std::fread(piece, 1, sizeof piece, f)) > 0;) groups.append(piece, n);
    std::fclose(f);
  }
  room = std::min(room, ControlGroupHeadroom("/sys/fs/cgroup", groups));
  return room;
}

void* MapPages(size_t ASize) {
  if (ASize == 0 || ASize > SIZE_MAX - 2 * HugePageSize) return nullptr;
  // Mapped a huge page larger, then trimmed to an aligned start: huge pages
  // back only aligned 2 MiB ranges.
  const size_t size = MappedSize(ASize);
  const size_t mapped = size + HugePageSize;
  void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + HugePageSize - 1) & ~(uintptr_t{HugePageSize} - 1);
  if (aligned > start) ::munmap(p, aligned - start);
  const size_t tail = mapped - (aligned - start) - size;
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
  // Only a hint: without huge pages the block is made of small ones.
  (void)::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void UnmapPages(void* ABlock, size_t ASize) {
  if (ABlock && ASize && ASize <= SIZE_MAX - 2 * HugePageSize) ::munmap(ABlock, MappedSize(ASize));
}

size_t MappedPagesSize(size_t ASize) { return ASize <= SIZE_MAX - 2 * HugePageSize ? MappedSize(ASize) : 0; }

void TrimPages(void* ABlock, size_t AMapped, size_t AKeep) {
  if (ABlock && AKeep < AMapped && AKeep % 4096 == 0)
    ::munmap(static_cast<char*>(ABlock) + AKeep, AMapped - AKeep);
}

namespace {

// madvise over the whole pages inside [AStart, AStart + ASize): true when
// there are none, false for no range or when the system refuses.
bool AdviseWholePages(void* AStart, size_t ASize, int AAdvice) {
  const uintptr_t page = PageSize();
  const auto start = reinterpret_cast<uintptr_t>(AStart);
  if (!AStart || ASize == 0 || ASize > UINTPTR_MAX - start) return false;
  const uintptr_t first = (start + page - 1) & ~(page - 1);
  const uintptr_t end = (start + ASize) & ~(page - 1);
  return end <= first || ::madvise(reinterpret_cast<void*>(first), end - first, AAdvice) == 0;
}

}  // namespace

void DiscardPages(void* AStart, size_t ASize) { (void)AdviseWholePages(AStart, ASize, MADV_DONTNEED); }

void AdviseHugePages(void* AStart, size_t ASize) { (void)AdviseWholePages(AStart, ASize, MADV_HUGEPAGE); }

bool MapViewPages(void* AStart, size_t ASize) {
#ifdef MADV_POPULATE_READ
  // Out to whole pages: the view's mapping holds every page its bytes touch.
  const uintptr_t page = PageSize();
  const auto start = reinterpret_cast<uintptr_t>(AStart);
  if (!AStart || ASize == 0 || ASize > UINTPTR_MAX - page - start) return false;
  const uintptr_t first = start & ~(page - 1);
  const uintptr_t end = (start + ASize + page - 1) & ~(page - 1);
  return ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_READ) == 0;
#else
  (void)AStart;
  (void)ASize;
  return false;
#endif
}

bool PopulatePages(void* AStart, size_t ASize) {
#ifdef MADV_POPULATE_WRITE
  return AdviseWholePages(AStart, ASize, MADV_POPULATE_WRITE);
#else
  (void)AStart;
  (void)ASize;
  return false;
#endif
}

void* ReserveAddresses(size_t ASize) {
  if (ASize == 0) return nullptr;
  void* p = ::mmap(nullptr, ASize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void FreeAddresses(void* AStart, size_t ASize) {
  if (AStart && ASize) ::munmap(AStart, ASize);
}

int CreateMemory(size_t ASize) {
  const int memory = ::memfd_create("korvane-memory", MFD_CLOEXEC);
  if (memory < 0) return -1;
  if (!ResizeMemory(memory, ASize)) {
    ::close(memory);
    return -1;
  }
  return memory;
}

bool ResizeMemory(int AMemory, size_t ASize) {
  return ASize <= static_cast<size_t>(std::numeric_limits<off_t>::max()) &&
         ::ftruncate(AMemory, static_cast<off_t>(ASize)) == 0;
}

void CloseMemory(int AMemory) {
  if (AMemory >= 0) ::close(AMemory);
}

bool PlaceMemory(void* AAddress, size_t ASize, int AMemory, size_t AOffset) {
  if (ASize == 0 || AOffset > static_cast<size_t>(std::numeric_limits<off_t>::max())) return false;
  void* p = ::mmap(AAddress, ASize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED | MAP_POPULATE, AMemory,
                   static_cast<off_t>(AOffset));
  return p != MAP_FAILED;
}

void VacateAddresses(void* AAddress, size_t ASize) {
  if (AAddress && ASize)
    (void)::mmap(AAddress, ASize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
}

void* OpenLibrary(const char* AName) {
  // Bound at once (a missing function shows here, not at a later call) and
  // kept to itself: its names do not take part in later look-ups.
  return AName ? dlopen(AName, RTLD_NOW | RTLD_LOCAL) : nullptr;
}

void* LibrarySymbol(void* ALibrary, const char* AName) {
  return ALibrary && AName ? dlsym(ALibrary, AName) : nullptr;
}

std::string ErrorText(int AError) { return std::system_category().message(AError); }

}  // namespace Korvane::Native
