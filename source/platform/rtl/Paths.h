// File names, folders and files: the file-name functions, TPath, TDirectory,
// TFile, the well-known folders and the command line.
//
// Paths use "/" as delimiter and have no drive part. Functions that take a
// path and return a Boolean report failure by returning false; TDirectory and
// TFile raise EInOutError (or EFOpenError / EFCreateError for files that
// cannot be opened or created) instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Types.h"

namespace Korvane::Platform {

inline constexpr char PathDelim = '/';

// The name after the last delimiter ("" for "dir/").
std::string ExtractFileName(std::string_view AFileName);
// Everything up to and including the last delimiter ("" when there is none).
std::string ExtractFilePath(std::string_view AFileName);
// The folder part without its trailing delimiters; the root stays "/".
// "/a/b.txt" gives "/a", "/b.txt" gives "/", "b.txt" gives "".
std::string ExtractFileDir(std::string_view AFileName);
// The extension of the name, dot included: from the last dot of the last
// path segment to the end. "" when the name has no dot; a dot in a folder
// name is not an extension; ".dae" is the extension of ".dae" and "." that
// of "name.".
std::string ExtractFileExt(std::string_view AFileName);
// Replaces what ExtractFileExt returns by AExtension (which should carry its
// dot), or appends AExtension when there is none.
std::string ChangeFileExt(std::string_view AFileName, std::string_view AExtension);
// Always "": paths have no drive here.
std::string ExtractFileDrive(std::string_view AFileName);
// Appends "/" unless the path ends with one. An empty path stays empty (it
// names the current folder, and "/" would name the root instead).
std::string IncludeTrailingPathDelimiter(std::string_view APath);
// Removes the trailing delimiters; the root "/" stays "/".
std::string ExcludeTrailingPathDelimiter(std::string_view APath);
// The absolute form of AFileName (relative names are taken against the
// current folder) with "." and ".." segments and repeated delimiters removed
// textually; symbolic links are not resolved. A trailing delimiter is kept.
// "" stays "".
std::string ExpandFileName(std::string_view AFileName);

// True for an existing regular file (following symbolic links).
bool FileExists(std::string_view AFileName);
// True for an existing folder (following symbolic links).
bool DirectoryExists(std::string_view ADirectory);
// Creates ADirectory with all missing parent folders. True when the folder
// exists afterwards; false on failure and for an empty name.
bool ForceDirectories(std::string_view ADirectory);
// Creates one folder whose parent exists.
bool CreateDir(std::string_view ADirectory);
// Removes an empty folder.
bool RemoveDir(std::string_view ADirectory);
// Deletes a file (not a folder).
bool DeleteFile(std::string_view AFileName);
// Renames or moves a file or folder. Fails when ANewName already exists
// instead of silently replacing it (callers expect the refusal).
bool RenameFile(std::string_view AOldName, std::string_view ANewName);
// Moves the file AOldName to ANewName in one step, replacing a file of that
// name (both in one file system): readers see either the old or the new
// file, never a part. False on failure.
bool ReplaceFile(std::string_view AOldName, std::string_view ANewName);
// The current folder, without a trailing delimiter (except for "/").
std::string GetCurrentDir();

// Whether AFileName (a name, not a path) matches AMask, ignoring ASCII case:
// "*" matches any run of characters, "?" exactly one character (a UTF-8
// code point); every other character stands for itself. "*.*" matches every
// name, with or without a dot, as callers of the run-time library expect.
bool MatchesMask(std::string_view AFileName, std::string_view AMask);

// Full path of the running executable (from /proc/self/exe).
std::string ExecutablePath();
// Number of command-line arguments after the program name.
int ParamCount();
// ParamStr(0) is the executable's full path, ParamStr(1..ParamCount()) are
// the command-line arguments (read from /proc/self/cmdline); any other
// index gives "".
std::string ParamStr(int AIndex);

// The well-known folders of TPath.
enum TSpecialFolder {
  sfTemp,             // $TMPDIR, or /tmp
  sfHome,             // $HOME, or the user's entry in the password database
  sfDocuments,        // XDG_DOCUMENTS_DIR, or <home>/Documents
  sfDownloads,        // XDG_DOWNLOAD_DIR, or <home>/Downloads
  sfPublic,           // XDG_PUBLICSHARE_DIR, or <home>/Public
  sfCache,            // $XDG_CACHE_HOME, or <home>/.cache
  sfLibrary,          // the executable's folder
  sfShared,           // machine-wide application data: /usr/local/share
  sfSharedDocuments,  // /usr/local/share/Documents
  sfSharedDownloads,  // /usr/local/share/Downloads
};

class TPath {
 public:
  // AFirst and ASecond joined by one delimiter. When ASecond is rooted it is
  // the result; when either is empty the other is.
  static std::string Combine(std::string_view AFirst, std::string_view ASecond);
  static std::string GetFileName(std::string_view APath);
  // Like ExtractFileExt, except that a name ending in a dot has no
  // extension ("").
  static std::string GetExtension(std::string_view APath);
  // The folder part, as ExtractFileDir.
  static std::string GetDirectoryName(std::string_view APath);
  // The file name without what GetExtension returns and without a
  // trailing dot: "a/b.tar.gz" gives "b.tar", ".dae" gives "".
  static std::string GetFileNameWithoutExtension(std::string_view APath);
  // Replaces the extension by AExtension (a dot is added when it has none);
  // an empty AExtension removes the extension and its dot.
  static std::string ChangeExtension(std::string_view APath, std::string_view AExtension);
  static bool IsPathRooted(std::string_view APath);
  static bool HasExtension(std::string_view APath);

  // The well-known folders, without a trailing delimiter except for
  // GetTempPath, which ends with one. Each honours its override first. The
  // folders under the user's home (documents, downloads, public, cache)
  // derive from GetHomePath, so overriding sfHome moves them all; documents,
  // downloads and public come from the user-dirs.dirs file in
  // $XDG_CONFIG_HOME (default <home>/.config) when it names them. The
  // folders are not created.
  static std::string GetTempPath();
  static std::string GetHomePath();
  static std::string GetDocumentsPath();
  static std::string GetDownloadsPath();
  static std::string GetPublicPath();
  static std::string GetCachePath();
  static std::string GetLibraryPath();
  static std::string GetSharedPath();
  static std::string GetSharedDocumentsPath();
  static std::string GetSharedDownloadsPath();

  // Makes the folder AFolder resolve to APath (tests point the folders at
  // temporary ones so they never touch the machine's). An empty APath
  // removes the override. Thread-safe.
  static void SetFolderOverride(TSpecialFolder AFolder, std::string_view APath);
  static void ResetFolderOverrides();
};

class TDirectory {
 public:
  // Files (regular files, following symbolic links) in APath whose names
  // match one of AMasks, a ";"-separated list such as "*.jpg;*.png" (empty
  // means "*"). ARecursive searches subfolders too (symbolic links to
  // folders are not entered, so links cannot make it loop). Returns the
  // expanded full paths sorted by byte value. Raises EInOutError when APath
  // is not a folder.
  static std::vector<std::string> GetFiles(std::string_view APath, std::string_view AMasks = "*",
                                           bool ARecursive = false);
  // Folders in APath, with the same rules as GetFiles.
  static std::vector<std::string> GetDirectories(std::string_view APath,
                                                 std::string_view AMasks = "*",
                                                 bool ARecursive = false);
  static bool Exists(std::string_view APath);
  // Creates APath with its missing parents; raises EInOutError on failure.
  static void CreateDirectory(std::string_view APath);
  // Removes the folder APath: an empty one, or with ARecursive everything in
  // it (symbolic links are removed, not followed). Raises EInOutError when
  // APath is not a folder or cannot be removed.
  static void Delete(std::string_view APath, bool ARecursive = false);
};

class TFile {
 public:
  static bool Exists(std::string_view APath);
  // Raise EFOpenError when the file cannot be opened and EInOutError when
  // reading fails.
  static TBytes ReadAllBytes(std::string_view APath);
  // The file's bytes as UTF-8 text, without a leading UTF-8 byte order mark.
  // Bytes that are not valid UTF-8 are returned as they are.
  static std::string ReadAllText(std::string_view APath);
  // Create or replace the file, through TFileReplaceStream (Streams.h): the
  // old file stays as it was until the new content is complete. Raise
  // EFCreateError when it cannot be created, EWriteError when writing fails
  // and EInOutError when the new file cannot take the old one's place. Text
  // is written as UTF-8 without a byte order mark.
  static void WriteAllBytes(std::string_view APath, const TBytes& ABytes);
  static void WriteAllText(std::string_view APath, std::string_view AText);

  // The last-write time (UTC; the file's modification time). Raise
  // EInOutError when the file cannot be reached. There is no creation time
  // here to read or set.
  static TDateTime GetLastWriteTime(std::string_view APath);
  static void SetLastWriteTime(std::string_view APath, TDateTime ATime);
  // The MS-DOS attribute byte of the file: faDirectory for folders, else
  // faArchive, with faReadOnly when the owner may not write. Setting applies
  // faReadOnly to the owner's write permission and ignores the other bits.
  static Integer GetAttributes(std::string_view APath);
  static void SetAttributes(std::string_view APath, Integer AAttributes);
};

inline constexpr Integer faReadOnly = 0x01;
inline constexpr Integer faHidden = 0x02;
inline constexpr Integer faSysFile = 0x04;
inline constexpr Integer faDirectory = 0x10;
inline constexpr Integer faArchive = 0x20;
inline constexpr Integer faNormal = 0x80;

}  // namespace Korvane::Platform
