/*
 * Takes paths apart and joins them as plain text, asks the system about files and folders, finds
 * the user's well-known folders, and lists, reads and writes files. The text functions leave the
 * disk alone, except that expanding a relative name needs the current directory. Folder lookups
 * try an override first, then the environment or user configuration, then a default; the overrides
 * are shared by the whole process under one lock. The free functions on files and folders mostly
 * report failure as false, while the TFile and TDirectory operations turn it into exceptions.
 */
#include "platform/rtl/Paths.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/native/Os.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/Unicode.h"

namespace Korvane::Platform {

namespace {

namespace fs = std::filesystem;

// A path as a C string for the system calls. A name with an embedded NUL
// cannot name a file: false, so that "a\0b" never silently becomes "a".
bool ToCPath(std::string_view APath, std::string& AOut) {
  if (APath.empty() || APath.find('\0') != std::string_view::npos) return false;
  AOut.assign(APath);
  return true;
}

std::string ErrorText(int AError) { return std::generic_category().message(AError); }

// Closes a file descriptor on every path out of a function.
class TFileHandle {
 public:
  // Takes over the handle, which must not be closed elsewhere; a negative one is accepted and left
  // alone by the destructor.
  explicit TFileHandle(int AHandle) : FHandle(AHandle) {}
  ~TFileHandle() {
    if (FHandle >= 0) Native::CloseFile(FHandle);
  }
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;
  int Handle() const { return FHandle; }
  // Closes now and reports the result (a delayed write error shows here).
  int Close() {
    int r = Native::CloseFile(FHandle);
    // Forgetting the handle keeps the destructor from closing the same number again, when it may
    // already stand for another file.
    FHandle = -1;
    return r;
  }

 private:
  int FHandle;
};

// Reads the whole of an open file, not trusting the size fstat reports
// (files under /proc report 0). AMaxSize caps the result.
bool ReadAll(int AHandle, std::string& AOut, size_t AMaxSize, int& AError) {
  char buffer[65536];
  // Reaching the cap counts as success, so a longer file is cut at AMaxSize without any sign to
  // the caller.
  while (AOut.size() < AMaxSize) {
    // With a cap of 100000, a full first read of 65536 bytes leaves at most 34464 for the second.
    size_t want = std::min(sizeof(buffer), AMaxSize - AOut.size());
    int64_t n = Native::ReadFile(AHandle, buffer, static_cast<int64_t>(want), AError);
    // What was read before the error stays in AOut, so callers must discard it on false.
    if (AError != 0) return false;
    if (n == 0) break;
    AOut.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// Reads a small system or configuration file; "" when it cannot be read.
std::string ReadSmallFile(const std::string& APath, size_t AMaxSize) {
  int error = 0;
  int h = Native::OpenFile(APath, Native::TFileAccess::Read, error);
  if (h < 0) return {};
  TFileHandle file(h);
  std::string out;
  // A read that fails halfway gives an empty text too, so that a partial configuration is never
  // parsed.
  if (!ReadAll(h, out, AMaxSize, error)) return {};
  return out;
}

// The code points of a name for mask matching, ASCII letters folded to lower
// case. A byte that is not valid UTF-8 becomes a value above U+10FFFF unique
// to that byte, so that two different bad bytes never compare equal.
std::u32string FoldForMatch(std::string_view AText) {
  std::u32string out;
  out.reserve(AText.size());
  size_t pos = 0;
  while (pos < AText.size()) {
    size_t start = pos;
    char32_t cp = DecodeUTF8(AText, pos);
    // A genuine U+FFFD takes three bytes in UTF-8, so a replacement that used up one byte marks
    // invalid input; the byte 0xFF becomes 0x1100FF.
    if (cp == ReplacementChar && pos - start == 1)
      cp = 0x110000 + static_cast<unsigned char>(AText[start]);
    else if (cp >= 'A' && cp <= 'Z')
      cp += 'a' - 'A';
    out += cp;
  }
  return out;
}

bool MatchesFolded(const std::u32string& AName, const std::u32string& AMask) {
  // Greedy matching with one backtrack point: the last "*" seen and the
  // position in the name it currently stands up to. Runs in O(n * m).
  size_t i = 0, j = 0, star = std::u32string::npos, mark = 0;
  while (i < AName.size()) {
    // Tested before the literal comparison, or a "*" occurring in the name itself would use up the
    // mask's star as an ordinary character.
    if (j < AMask.size() && AMask[j] == U'*') {
      star = j++;
      mark = i;
    } else if (j < AMask.size() && (AMask[j] == U'?' || AMask[j] == AName[i])) {
      ++i;
      ++j;
    } else if (star != std::u32string::npos) {
      // Lets the star swallow one more character and retries the mask after it. For the name "aab"
      // and the mask "*ab", the second "a" fails against "b", so matching resumes at position 1 of
      // the name and succeeds.
      j = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (j < AMask.size() && AMask[j] == U'*') ++j;
  // Mask characters left over need more name than there is: "ab" fails against "abc", while "ab*"
  // passes because trailing stars may stand for nothing.
  return j == AMask.size();
}

// The masks of a ";"-separated list, trimmed of spaces; "*" for an empty list.
std::vector<std::u32string> SplitMasks(std::string_view AMasks) {
  std::vector<std::u32string> masks;
  size_t start = 0;
  // Start may equal the size after a final ";", which yields one more empty piece that is dropped;
  // the last step sets start past the size and ends the loop.
  while (start <= AMasks.size()) {
    size_t end = AMasks.find(';', start);
    if (end == std::string_view::npos) end = AMasks.size();
    std::string_view m = AMasks.substr(start, end - start);
    while (!m.empty() && m.front() == ' ') m.remove_prefix(1);
    while (!m.empty() && m.back() == ' ') m.remove_suffix(1);
    // "*.*" is widened to "*" so that it also takes names without a dot. Empty pieces are skipped:
    // "*.txt; ;*.md" gives two masks.
    if (!m.empty()) masks.push_back(m == "*.*" ? U"*" : FoldForMatch(m));
    start = end + 1;
  }
  if (masks.empty()) masks.push_back(U"*");
  return masks;
}

bool MatchesAny(std::string_view AName, const std::vector<std::u32string>& AMasks) {
  // The name is folded once here for the whole list, the masks having been folded by SplitMasks;
  // both sides must be folded for the comparison to ignore ASCII case.
  std::u32string name = FoldForMatch(AName);
  for (const auto& m : AMasks)
    if (MatchesFolded(name, m)) return true;
  return false;
}

std::vector<std::string> Search(std::string_view APath, std::string_view AMasks, bool ARecursive,
                                bool AWantDirectories) {
  if (!DirectoryExists(APath))
    throw EInOutError(Format("The specified path was not found: '%s'", {APath}), ENOENT);
  const auto masks = SplitMasks(AMasks);
  std::vector<std::string> found;
  // Folders still to be listed, used as a stack instead of recursion, so deep trees do not use up
  // the call stack. Starting from the expanded path makes the results absolute even when APath is
  // relative.
  std::vector<std::string> pending{ExcludeTrailingPathDelimiter(ExpandFileName(APath))};
  // True until a first folder has been opened, which tells the folder asked for from those found
  // below it.
  bool root = true;
  while (!pending.empty()) {
    std::string dir = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
      // Subfolders that vanish or cannot be read are skipped; the folder
      // asked for must be readable.
      if (root) throw EInOutError(Format("Cannot read directory '%s': %s", {dir, ec.message()}),
                                  ec.value());
      continue;
    }
    root = false;
    // Increment reports failure through ec and then leaves the iterator at the end, so an error
    // stops the loop without an exception.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      std::string name = it->path().filename().string();
      // The file system root already ends in a delimiter; without this case its entries would
      // start with "//".
      std::string full = dir == "/" ? "/" + name : dir + "/" + name;
      std::error_code sec;
      // A link whose target is missing counts as neither a folder nor a regular file, so it is not
      // listed.
      fs::file_status target = it->status(sec);  // follows links
      bool isLink = it->is_symlink(sec);
      bool isDir = fs::is_directory(target);
      if ((AWantDirectories ? isDir : fs::is_regular_file(target)) && MatchesAny(name, masks))
        found.push_back(full);
      // Links to folders can be reported but are not entered, so a link pointing back up the tree
      // cannot make the search endless. The move must come after the push above, which still needs
      // the text.
      if (ARecursive && isDir && !isLink) pending.push_back(std::move(full));
    }
    // An error while listing ends that folder's listing; what was read stays.
  }
  // Directory iteration has no defined order; sorting by bytes makes the result repeatable for the
  // same content.
  std::sort(found.begin(), found.end());
  return found;
}

// --- well-known folders ---------------------------------------------------

constexpr size_t kFolderCount = sfSharedDownloads + 1;

// One slot per TSpecialFolder value, used as the index. An empty string means that the folder is
// not overridden. Lock must be held for any access to Paths.
struct TFolderOverrides {
  std::mutex Lock;
  std::array<std::string, kFolderCount> Paths;
};

TFolderOverrides& Overrides() {
  static TFolderOverrides overrides;
  return overrides;
}

bool GetOverride(TSpecialFolder AFolder, std::string& APath) {
  auto& o = Overrides();
  std::lock_guard<std::mutex> guard(o.Lock);
  // Copied while the lock is held, so the caller's path stays intact if another thread changes the
  // overrides afterwards.
  APath = o.Paths[AFolder];
  return !APath.empty();
}

// An environment variable holding an absolute path, or "".
std::string EnvPath(const char* AName) {
  const char* v = std::getenv(AName);
  // A relative or empty value is treated like an unset variable, so callers go on to their
  // fallback instead of depending on the current directory.
  if (v == nullptr || v[0] != '/') return {};
  return ExcludeTrailingPathDelimiter(v);
}

// The folder that the user-dirs.dirs file assigns to AKey (such as
// "XDG_DOCUMENTS_DIR"), or "". Lines look like
//   XDG_DOCUMENTS_DIR="$HOME/Documents"
// with the value either "$HOME", "$HOME/..." or an absolute path, inside
// double quotes in which a backslash escapes the next character. Other lines
// are ignored; the last assignment wins, as when a shell reads the file.
std::string UserDir(const std::string& AHome, std::string_view AKey) {
  std::string config = EnvPath("XDG_CONFIG_HOME");
  if (config.empty()) config = TPath::Combine(AHome, ".config");
  // A missing file reads as empty text, so the loop below does not run and the result is "".
  const std::string text = ReadSmallFile(config + "/user-dirs.dirs", 64 * 1024);
  std::string result;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string_view line(text.data() + pos, eol - pos);
    pos = eol + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // The smallest line is the key, "=" and two quotes, hence the 3, which also keeps both index
    // reads in range. Requiring "=" right after the key rejects longer keys that merely begin with
    // it.
    if (line.size() < AKey.size() + 3 || line.substr(0, AKey.size()) != AKey ||
        line[AKey.size()] != '=' || line[AKey.size() + 1] != '"')
      continue;
    std::string value;
    bool closed = false;
    for (size_t i = AKey.size() + 2; i < line.size(); ++i) {
      // A backslash as the last character has nothing to escape and is kept as text; the line then
      // lacks its closing quote and is ignored.
      if (line[i] == '\\' && i + 1 < line.size()) {
        value += line[++i];
      } else if (line[i] == '"') {
        closed = true;
        break;
      } else {
        value += line[i];
      }
    }
    // A value without its closing quote is dropped, and an earlier valid assignment stays in
    // force.
    if (!closed) continue;
    // With the home "/home/u", "$HOME/Docs" loses its first five characters and becomes
    // "/home/u/Docs". A home of "/" is joined as empty text, which gives "/Docs" rather than
    // "//Docs". Other relative values leave the result as it was.
    if (value == "$HOME" || value == "$HOME/")
      result = AHome;
    else if (value.compare(0, 6, "$HOME/") == 0)
      result = (AHome == "/" ? "" : AHome) + value.substr(5);
    else if (!value.empty() && value[0] == '/')
      result = value;
    else
      continue;
    result = ExcludeTrailingPathDelimiter(result);
  }
  return result;
}

std::string UserFolder(TSpecialFolder AFolder, std::string_view AKey, std::string_view ADefault) {
  std::string path;
  // An override ends the lookup before any file is read. Otherwise the configuration is read anew
  // on each call, so edits made while the program runs take effect.
  if (GetOverride(AFolder, path)) return path;
  std::string home = TPath::GetHomePath();
  path = UserDir(home, AKey);
  return path.empty() ? TPath::Combine(home, ADefault) : path;
}

const std::vector<std::string>& CommandLine() {
  // Read on first use and kept for the life of the process; initialisation of a local static is
  // thread-safe, so callers need no lock for the returned list.
  static const std::vector<std::string> args = [] {
    std::vector<std::string> list;
    // Linux lists the arguments here with a NUL after each one. If the file cannot be read, the
    // list stays empty, which ParamCount and ParamStr both allow for.
    const std::string raw = ReadSmallFile("/proc/self/cmdline", 16 * 1024 * 1024);
    size_t pos = 0;
    while (pos < raw.size()) {
      size_t end = raw.find('\0', pos);
      if (end == std::string::npos) end = raw.size();
      // Empty arguments are kept, so later ones hold their index: "a", NUL, NUL, "b", NUL gives
      // "a", "" and "b".
      list.emplace_back(raw, pos, end - pos);
      pos = end + 1;
    }
    return list;
  }();
  return args;
}

}  // namespace

// --- file names -----------------------------------------------------------

std::string ExtractFileName(std::string_view AFileName) {
  // A path ending in a delimiter has no file name: "/a/b/" gives "".
  size_t p = AFileName.rfind(PathDelim);
  return std::string(p == std::string_view::npos ? AFileName : AFileName.substr(p + 1));
}

std::string ExtractFilePath(std::string_view AFileName) {
  // The delimiter stays on the result, so the path and the file name put together give the
  // original again; a bare name gives "".
  size_t p = AFileName.rfind(PathDelim);
  return p == std::string_view::npos ? std::string() : std::string(AFileName.substr(0, p + 1));
}

std::string ExtractFileDir(std::string_view AFileName) {
  // "/a/b.txt" gives "/a", while "/b.txt" gives "/" because the root delimiter is never removed.
  return ExcludeTrailingPathDelimiter(ExtractFilePath(AFileName));
}

std::string ExtractFileExt(std::string_view AFileName) {
  // Searching for either character finds whichever comes last, so a dot in a folder name does not
  // count: "/a.d/file" has no extension. A name such as ".profile" is all extension.
  size_t p = AFileName.find_last_of("./");
  if (p == std::string_view::npos || AFileName[p] != '.') return {};
  return std::string(AFileName.substr(p));
}

std::string ChangeFileExt(std::string_view AFileName, std::string_view AExtension) {
  size_t p = AFileName.find_last_of("./");
  // Without an extension the cut is at the end, so the new one is simply appended. Just the last
  // extension is replaced: "a.tar.gz" with ".zip" becomes "a.tar.zip".
  if (p == std::string_view::npos || AFileName[p] != '.') p = AFileName.size();
  std::string out(AFileName.substr(0, p));
  out += AExtension;
  return out;
}

std::string ExtractFileDrive(std::string_view) { return {}; }

std::string IncludeTrailingPathDelimiter(std::string_view APath) {
  std::string out(APath);
  // An empty path stays empty; adding a delimiter would turn "no folder" into the root.
  if (!out.empty() && out.back() != PathDelim) out += PathDelim;
  return out;
}

// Strips repeated delimiters as well, but stops at one character, so "/" and "///" both give "/".
std::string ExcludeTrailingPathDelimiter(std::string_view APath) {
  while (APath.size() > 1 && APath.back() == PathDelim) APath.remove_suffix(1);
  return std::string(APath);
}

// Resolves the name purely as text, so the file need not exist and links are not followed: ".."
// removes the part before it even where that part is a link. "/a/./b/../c/" becomes "/a/c/".
std::string ExpandFileName(std::string_view AFileName) {
  if (AFileName.empty()) return {};
  std::string full = AFileName.front() == PathDelim ? std::string(AFileName)
                                                    : GetCurrentDir() + "/" + std::string(AFileName);
  // The parts are views into full, which must stay unchanged until the result has been built.
  std::vector<std::string_view> parts;
  std::string_view rest(full);
  while (!rest.empty()) {
    size_t p = rest.find(PathDelim);
    std::string_view part = rest.substr(0, p);
    rest = p == std::string_view::npos ? std::string_view() : rest.substr(p + 1);
    // Empty parts come from leading, doubled or trailing delimiters.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root there is nothing to remove, so "/../a" becomes "/a".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (auto part : parts) {
    out += PathDelim;
    out += part;
  }
  // A trailing delimiter was lost in the splitting and is put back; a path with no parts left is
  // the root itself.
  if (out.empty() || AFileName.back() == PathDelim) out += PathDelim;
  return out;
}

// --- files and folders ----------------------------------------------------

bool FileExists(std::string_view AFileName) {
  std::string path;
  return ToCPath(AFileName, path) && Native::IsFile(path);
}

bool DirectoryExists(std::string_view ADirectory) {
  std::string path;
  return ToCPath(ADirectory, path) && Native::IsDirectory(path);
}

bool ForceDirectories(std::string_view ADirectory) {
  std::string path;
  if (!ToCPath(ADirectory, path)) return false;
  path = ExcludeTrailingPathDelimiter(path);
  // Walk up to the first folder that exists, then create the levels below
  // it from the top down.
  std::vector<std::string> missing;
  // If "/a" exists, "/a/b/c" collects "/a/b/c" and then "/a/b", which the second loop creates in
  // reverse. A folder that is already there leaves the list empty and the result true.
  while (!DirectoryExists(path)) {
    missing.push_back(path);
    std::string parent = ExtractFileDir(path);
    // The parent of a relative path's first part is empty, and the root is its own parent; without
    // these stops the walk would not end.
    if (parent.empty() || parent == path) break;
    path = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const int error = Native::MakeDirectory(*it);
    // Another process may create the same level between the check and this call; that is fine as
    // long as what exists now is a folder.
    if (error != 0 && !(error == EEXIST && DirectoryExists(*it)))
      return false;
  }
  return true;
}

bool CreateDir(std::string_view ADirectory) {
  std::string path;
  return ToCPath(ADirectory, path) && Native::MakeDirectory(path) == 0;
}

bool RemoveDir(std::string_view ADirectory) {
  std::string path;
  return ToCPath(ADirectory, path) && Native::RemoveDirectory(path);
}

bool DeleteFile(std::string_view AFileName) {
  std::string path;
  return ToCPath(AFileName, path) && Native::DeleteFile(path);
}

bool RenameFile(std::string_view AOldName, std::string_view ANewName) {
  std::string from, to;
  if (!ToCPath(AOldName, from) || !ToCPath(ANewName, to)) return false;
  return Native::RenameNoReplace(from, to);
}

bool ReplaceFile(std::string_view AOldName, std::string_view ANewName) {
  std::string from, to;
  if (!ToCPath(AOldName, from) || !ToCPath(ANewName, to)) return false;
  return Native::RenameReplace(from, to) == 0;
}

std::string GetCurrentDir() {
  int error = 0;
  std::string dir = Native::CurrentDirectory(error);
  if (error != 0)
    throw EInOutError(Format("Cannot get the current directory: %s", {ErrorText(error)}), error);
  return dir;
}

bool MatchesMask(std::string_view AFileName, std::string_view AMask) {
  // Taken literally the mask would demand a dot, yet "readme" is meant to match as well. Unlike
  // the directory searches, a ";" here is an ordinary character.
  if (AMask == "*.*") return true;
  return MatchesFolded(FoldForMatch(AFileName), FoldForMatch(AMask));
}

// --- the program ----------------------------------------------------------

std::string ExecutablePath() { return Native::ExecutablePath(); }

int ParamCount() {
  const auto& args = CommandLine();
  // The first entry is the program itself and is not counted; the test for an empty list avoids a
  // count of -1.
  return args.empty() ? 0 : static_cast<int>(args.size() - 1);
}

std::string ParamStr(int AIndex) {
  // Index 0 comes from the system rather than from the command line, whose first entry is whatever
  // the starting process chose to pass.
  if (AIndex == 0) return ExecutablePath();
  const auto& args = CommandLine();
  // The negative test must come before the cast, which would turn -1 into a huge index. Out of
  // range gives an empty string, just as an empty argument does.
  if (AIndex < 0 || static_cast<size_t>(AIndex) >= args.size()) return {};
  return args[static_cast<size_t>(AIndex)];
}

// --- TPath ----------------------------------------------------------------

std::string TPath::Combine(std::string_view AFirst, std::string_view ASecond) {
  if (ASecond.empty()) return std::string(AFirst);
  // A rooted second path replaces the first: "/a" with "/b" gives "/b", whereas "/a" with "b"
  // gives "/a/b".
  if (AFirst.empty() || IsPathRooted(ASecond)) return std::string(ASecond);
  std::string out(AFirst);
  if (out.back() != PathDelim) out += PathDelim;
  out += ASecond;
  return out;
}

std::string TPath::GetFileName(std::string_view APath) { return ExtractFileName(APath); }

std::string TPath::GetExtension(std::string_view APath) {
  // A name that ends in a dot, such as "name.", counts as having no extension, and HasExtension
  // follows from that.
  std::string ext = ExtractFileExt(APath);
  return ext == "." ? std::string() : ext;
}

std::string TPath::GetDirectoryName(std::string_view APath) { return ExtractFileDir(APath); }

std::string TPath::GetFileNameWithoutExtension(std::string_view APath) {
  return ChangeFileExt(ExtractFileName(APath), "");
}

std::string TPath::ChangeExtension(std::string_view APath, std::string_view AExtension) {
  // The old extension goes first, so an empty AExtension just removes it. The dot is optional:
  // "a.txt" gives "a.md" for both "md" and ".md".
  std::string out = ChangeFileExt(APath, "");
  if (AExtension.empty()) return out;
  if (AExtension.front() != '.') out += '.';
  out += AExtension;
  return out;
}

bool TPath::IsPathRooted(std::string_view APath) {
  return !APath.empty() && APath.front() == PathDelim;
}

bool TPath::HasExtension(std::string_view APath) { return !GetExtension(APath).empty(); }

std::string TPath::GetTempPath() {
  std::string path;
  if (!GetOverride(sfTemp, path)) {
    path = EnvPath("TMPDIR");
    if (path.empty()) path = "/tmp";
  }
  // The result ends in a delimiter whatever its source, unlike the other folder functions here, so
  // a file name can be appended directly.
  return IncludeTrailingPathDelimiter(path);
}

std::string TPath::GetHomePath() {
  std::string path;
  // The order is override, HOME, the account's entry, then "/", so the result is never empty and
  // callers can combine it without a check.
  if (GetOverride(sfHome, path)) return path;
  path = EnvPath("HOME");
  if (!path.empty()) return path;
  path = Native::AccountHomeDirectory();
  if (!path.empty() && path[0] == '/') return ExcludeTrailingPathDelimiter(path);
  return "/";
}

std::string TPath::GetDocumentsPath() {
  return UserFolder(sfDocuments, "XDG_DOCUMENTS_DIR", "Documents");
}

std::string TPath::GetDownloadsPath() {
  return UserFolder(sfDownloads, "XDG_DOWNLOAD_DIR", "Downloads");
}

std::string TPath::GetPublicPath() { return UserFolder(sfPublic, "XDG_PUBLICSHARE_DIR", "Public"); }

std::string TPath::GetCachePath() {
  std::string path;
  if (GetOverride(sfCache, path)) return path;
  path = EnvPath("XDG_CACHE_HOME");
  return path.empty() ? Combine(GetHomePath(), ".cache") : path;
}

std::string TPath::GetLibraryPath() {
  std::string path;
  if (GetOverride(sfLibrary, path)) return path;
  // Without an override this is the folder that holds the program.
  return ExtractFileDir(ExecutablePath());
}

std::string TPath::GetSharedPath() {
  std::string path;
  return GetOverride(sfShared, path) ? path : std::string("/usr/local/share");
}

std::string TPath::GetSharedDocumentsPath() {
  std::string path;
  // The default is built on GetSharedPath, so overriding sfShared moves this folder too unless it
  // has an override of its own.
  return GetOverride(sfSharedDocuments, path) ? path : Combine(GetSharedPath(), "Documents");
}

std::string TPath::GetSharedDownloadsPath() {
  std::string path;
  return GetOverride(sfSharedDownloads, path) ? path : Combine(GetSharedPath(), "Downloads");
}

void TPath::SetFolderOverride(TSpecialFolder AFolder, std::string_view APath) {
  // The cast also turns negative values into large ones, so a single comparison guards the array
  // index at both ends.
  if (static_cast<size_t>(AFolder) >= kFolderCount)
    throw EArgumentOutOfRangeException(Format("Invalid special folder %d", {static_cast<int>(AFolder)}));
  auto& o = Overrides();
  std::lock_guard<std::mutex> guard(o.Lock);
  // An empty APath stays empty and so removes the override for this folder.
  o.Paths[AFolder] = ExcludeTrailingPathDelimiter(APath);
}

void TPath::ResetFolderOverrides() {
  auto& o = Overrides();
  std::lock_guard<std::mutex> guard(o.Lock);
  for (auto& p : o.Paths) p.clear();
}

// --- TDirectory -----------------------------------------------------------

std::vector<std::string> TDirectory::GetFiles(std::string_view APath, std::string_view AMasks,
                                              bool ARecursive) {
  return Search(APath, AMasks, ARecursive, false);
}

std::vector<std::string> TDirectory::GetDirectories(std::string_view APath,
                                                    std::string_view AMasks, bool ARecursive) {
  return Search(APath, AMasks, ARecursive, true);
}

bool TDirectory::Exists(std::string_view APath) { return DirectoryExists(APath); }

void TDirectory::CreateDirectory(std::string_view APath) {
  if (!ForceDirectories(APath)) {
    int error = APath.empty() ? EINVAL : errno;
    throw EInOutError(Format("Cannot create directory '%s': %s", {APath, ErrorText(error)}), error);
  }
}

void TDirectory::Delete(std::string_view APath, bool ARecursive) {
  if (!DirectoryExists(APath))
    throw EInOutError(Format("The specified path was not found: '%s'", {APath}), ENOENT);
  if (!ARecursive) {
    if (!RemoveDir(APath)) {
      // Saved before the message is built, since the calls made for that may change errno.
      int error = errno;
      throw EInOutError(Format("Cannot remove directory '%s': %s", {APath, ErrorText(error)}),
                        error);
    }
    return;
  }
  std::error_code ec;
  // Links inside the tree are removed themselves; what they point to is left in place.
  fs::remove_all(fs::path(std::string(APath)), ec);
  if (ec)
    throw EInOutError(Format("Cannot remove directory '%s': %s", {APath, ec.message()}), ec.value());
}

// --- TFile ----------------------------------------------------------------

namespace {

std::string ReadFile(std::string_view APath) {
  std::string path;
  // An unusable name is reported as a file that was not found, in the same form as a failed open.
  if (!ToCPath(APath, path))
    throw EFOpenError(Format("Cannot open file \"%s\". %s", {APath, ErrorText(ENOENT)}));
  int error = 0;
  int h = Native::OpenFile(path, Native::TFileAccess::Read, error);
  if (h < 0) throw EFOpenError(Format("Cannot open file \"%s\". %s", {APath, ErrorText(error)}));
  // Owns the handle from here on, so the throw below closes the file too.
  TFileHandle file(h);
  std::string data;
  if (!ReadAll(h, data, data.max_size(), error))
    throw EInOutError(Format("Cannot read file \"%s\". %s", {APath, ErrorText(error)}), error);
  return data;
}

// The whole file replaced once its new content is complete.
void WriteFile(std::string_view APath, const char* AData, size_t ASize) {
  std::string path;
  if (!ToCPath(APath, path))
    throw EFCreateError(Format("Cannot create file \"%s\". %s", {APath, ErrorText(ENOENT)}));
  // A folder of that name is no file to create (refused before anything is
  // written, as opening it would be).
  if (Native::IsDirectory(path))
    throw EFCreateError(Format("Cannot create file \"%s\". %s", {APath, ErrorText(EISDIR)}));
  WriteFileReplacing(path, [&](TStream* AFile) { AFile->WriteBuffer(AData, static_cast<int64_t>(ASize)); });
}

}  // namespace

bool TFile::Exists(std::string_view APath) { return FileExists(APath); }

std::string TFile::ReadAllText(std::string_view APath) {
  std::string data = ReadFile(APath);
  // Drops a UTF-8 byte order mark; the other bytes are returned unchanged, without a check that
  // they are valid UTF-8. ReadAllBytes keeps the mark.
  if (data.compare(0, 3, "\xEF\xBB\xBF") == 0) data.erase(0, 3);
  return data;
}

TBytes TFile::ReadAllBytes(std::string_view APath) {
  std::string data = ReadFile(APath);
  // The content is copied into the new container, so a large file briefly takes its size twice.
  return TBytes(data.begin(), data.end());
}

void TFile::WriteAllBytes(std::string_view APath, const TBytes& ABytes) {
  WriteFile(APath, reinterpret_cast<const char*>(ABytes.data()), ABytes.size());
}

void TFile::WriteAllText(std::string_view APath, std::string_view AText) {
  WriteFile(APath, AText.data(), AText.size());
}

TDateTime TFile::GetLastWriteTime(std::string_view APath) {
  int64_t seconds = 0;
  if (!Native::FileModificationTime(std::string(APath), seconds))
    throw EInOutError(Format("Cannot read the time of file \"%s\"", {std::string(APath)}));
  // The time is passed in whole seconds, so finer parts of the file's time do not appear.
  return UnixToDateTime(seconds);
}

void TFile::SetLastWriteTime(std::string_view APath, TDateTime ATime) {
  if (!Native::SetFileModificationTime(std::string(APath), DateTimeToUnix(ATime)))
    throw EInOutError(Format("Cannot set the time of file \"%s\"", {std::string(APath)}));
}

Integer TFile::GetAttributes(std::string_view APath) {
  uint32_t mode = 0;
  const std::string path(APath);
  if (!Native::FilePermissions(path, mode))
    throw EInOutError(Format("Cannot read the attributes of file \"%s\"", {path}));
  Integer result = Native::IsDirectory(path) ? faDirectory : faArchive;
  // 0200 is the owner's write bit: mode 0444 is reported as read-only, 0644 is not. The bits for
  // group and others are not looked at.
  if ((mode & 0200u) == 0) result |= faReadOnly;
  return result;
}

void TFile::SetAttributes(std::string_view APath, Integer AAttributes) {
  uint32_t mode = 0;
  const std::string path(APath);
  if (!Native::FilePermissions(path, mode))
    throw EInOutError(Format("Cannot read the attributes of file \"%s\"", {path}));
  // Starts from the current mode and changes just the owner's write bit: faReadOnly turns 0644
  // into 0444, and leaving it out turns 0444 back into 0644. Other flags in AAttributes have no
  // effect.
  mode = (AAttributes & faReadOnly) ? (mode & ~0200u) : (mode | 0200u);
  if (!Native::SetFilePermissions(path, mode))
    throw EInOutError(Format("Cannot set the attributes of file \"%s\"", {path}));
}

}  // namespace Korvane::Platform
