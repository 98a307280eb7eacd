/*
 * Exercises path handling from pure string work up to the file system. The name functions, masks
 * and path expansion are driven by tables; the file and folder tests work inside a TempFolder of
 * their own, so they can create, rename and delete without meeting each other. The SpecialFolders
 * fixture changes environment variables and the folder overrides, which belong to the whole
 * process, and therefore restores them after each test. Many checks are about failure: the free
 * functions report it by returning false, while TFile and TDirectory operations that cannot do
 * their work raise.
 */
#include "platform/rtl/Paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/rtl/Exceptions.h"

using namespace Korvane::Platform;

namespace {

namespace fs = std::filesystem;

struct NameCase {
  const char* In;
  const char* Out;
};

// ExtractFilePath keeps the closing delimiter and ExtractFileDir drops it, except where that would
// lose the root: "a//b.txt" gives "a//" and "a", "//b" gives "//" and "/". The extension starts at
// the last dot of the name alone, so the dot in "dir.d/readme" does not count, while ".dae" is all
// extension.
TEST(PathsTest, FileNameParts) {
  const struct {
    const char* Path;
    const char* Name;
    const char* FilePath;
    const char* Dir;
    const char* Ext;
  } cases[] = {
      {"/usr/lib/libz.so.1", "libz.so.1", "/usr/lib/", "/usr/lib", ".1"},
      {"models/ship.dae", "ship.dae", "models/", "models", ".dae"},
      {"ship.dae", "ship.dae", "", "", ".dae"},
      {".dae", ".dae", "", "", ".dae"},
      {"pack/.dae", ".dae", "pack/", "pack", ".dae"},
      {"dir.d/readme", "readme", "dir.d/", "dir.d", ""},
      {"dir.d/", "", "dir.d/", "dir.d", ""},
      {"name.", "name.", "", "", "."},
      {"/ship.dae", "ship.dae", "/", "/", ".dae"},
      {"/", "", "/", "/", ""},
      {"a//b.txt", "b.txt", "a//", "a", ".txt"},
      {"//b", "b", "//", "/", ""},
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Name, ExtractFileName(c.Path)) << c.Path;
    EXPECT_EQ(c.FilePath, ExtractFilePath(c.Path)) << c.Path;
    EXPECT_EQ(c.Dir, ExtractFileDir(c.Path)) << c.Path;
    EXPECT_EQ(c.Ext, ExtractFileExt(c.Path)) << c.Path;
    EXPECT_EQ("", ExtractFileDrive(c.Path)) << c.Path;
    EXPECT_EQ(c.Name, TPath::GetFileName(c.Path)) << c.Path;
    EXPECT_EQ(c.Dir, TPath::GetDirectoryName(c.Path)) << c.Path;
  }
}

// ChangeFileExt puts the text on as given, so "kvn" without a dot makes "a/shipkvn";
// TPath::ChangeExtension adds the missing dot. Both replace only the last extension, and an empty
// one takes the old away, dot included.
TEST(PathsTest, ChangingExtensions) {
  const struct {
    const char* Path;
    const char* Ext;
    const char* FileExt;   // ChangeFileExt
    const char* PathExt;   // TPath::ChangeExtension
  } cases[] = {
      {"a/ship.dae", ".kvn", "a/ship.kvn", "a/ship.kvn"},
      {"a/ship.dae", "kvn", "a/shipkvn", "a/ship.kvn"},
      {"a/ship.dae", "", "a/ship", "a/ship"},
      {"a/ship", ".kvn", "a/ship.kvn", "a/ship.kvn"},
      {"a.d/ship", ".kvn", "a.d/ship.kvn", "a.d/ship.kvn"},
      {"a/ship.tar.gz", ".zip", "a/ship.tar.zip", "a/ship.tar.zip"},
      {".dae", ".xml", ".xml", ".xml"},
      {"name.", ".txt", "name.txt", "name.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.FileExt, ChangeFileExt(c.Path, c.Ext)) << c.Path << " " << c.Ext;
    EXPECT_EQ(c.PathExt, TPath::ChangeExtension(c.Path, c.Ext)) << c.Path << " " << c.Ext;
  }
}

// Unlike ExtractFileExt, which gives "." for "name.", TPath::GetExtension counts a lone closing
// dot as no extension; the stem loses the dot all the same.
TEST(PathsTest, TPathNameFunctions) {
  const struct {
    const char* Path;
    const char* Ext;
    const char* Stem;
  } cases[] = {
      {"/a/b.tar.gz", ".gz", "b.tar"}, {"b", "", "b"},         {".dae", ".dae", ""},
      {"name.", "", "name"},           {"a.d/x", "", "x"},     {"a/", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Ext, TPath::GetExtension(c.Path)) << c.Path;
    EXPECT_EQ(*c.Ext != 0, TPath::HasExtension(c.Path)) << c.Path;
    EXPECT_EQ(c.Stem, TPath::GetFileNameWithoutExtension(c.Path)) << c.Path;
  }
  EXPECT_TRUE(TPath::IsPathRooted("/x"));
  EXPECT_FALSE(TPath::IsPathRooted("x/y"));
  EXPECT_FALSE(TPath::IsPathRooted(""));
}

// One delimiter is put between the parts unless the first already ends with one. An absolute
// second part replaces the first ("/data" and "/abs/x" give "/abs/x"), and an empty part leaves
// the other as it is.
TEST(PathsTest, Combine) {
  const struct {
    const char* A;
    const char* B;
    const char* Out;
  } cases[] = {
      {"/data", "ship.dae", "/data/ship.dae"}, {"/data/", "ship.dae", "/data/ship.dae"},
      {"data", "sub/x", "data/sub/x"},         {"/data", "/abs/x", "/abs/x"},
      {"", "x", "x"},                          {"/data", "", "/data"},
      {"", "", ""},                            {"/", "x", "/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Out, TPath::Combine(c.A, c.B)) << c.A << " + " << c.B;
}

// An empty path stays empty, since adding a delimiter would turn it into the root. Excluding
// strips every closing delimiter but keeps one when nothing else is left: "/a//" becomes "/a",
// "//" becomes "/".
TEST(PathsTest, TrailingDelimiters) {
  const NameCase include[] = {{"/a", "/a/"}, {"/a/", "/a/"}, {"/", "/"}, {"a", "a/"}, {"", ""}};
  for (const auto& c : include) EXPECT_EQ(c.Out, IncludeTrailingPathDelimiter(c.In)) << c.In;
  const NameCase exclude[] = {{"/a/", "/a"}, {"/a//", "/a"}, {"/a", "/a"},
                              {"/", "/"},    {"//", "/"},    {"", ""}};
  for (const auto& c : exclude) EXPECT_EQ(c.Out, ExcludeTrailingPathDelimiter(c.In)) << c.In;
}

// A ".." above the root stays at the root, doubled delimiters shrink to one, a closing one is
// kept, and "..b" is an ordinary name. Relative names are expanded from the current folder, but an
// empty name stays empty.
TEST(PathsTest, ExpandFileName) {
  const NameCase cases[] = {
      {"/a/b/../c", "/a/c"},    {"/a/./b", "/a/b"},  {"/a//b/", "/a/b/"}, {"/..", "/"},
      {"/a/b/../../..", "/"},   {"/", "/"},          {"/a/.", "/a"},      {"", ""},
      {"/a/..b/c", "/a/..b/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Out, ExpandFileName(c.In)) << c.In;
  const std::string cwd = GetCurrentDir();
  EXPECT_EQ(cwd, ExpandFileName("."));
  EXPECT_EQ(TPath::Combine(cwd, "x/y.txt"), ExpandFileName("x/./z/../y.txt"));
  EXPECT_EQ(ExtractFileDir(cwd), ExpandFileName(".."));
}

// The mask has to cover the whole name and ignores case. "*.*" also takes names without a dot, but
// "*." does not match "readme". The last row has no "c" to find: a matcher that tried every split
// of the a's among the stars would take very long to say so.
TEST(PathsTest, MatchesMask) {
  const struct {
    const char* Name;
    const char* Mask;
    bool Match;
  } cases[] = {
      {"ship.jpg", "*.jpg", true},     {"SHIP.JPG", "*.jpg", true},   {"ship.jpg", "*.JPG", true},
      {"ship.jpeg", "*.jpg", false},   {"ship.jpg.bak", "*.jpg", false},
      {"a.b.c", "*.c", true},          {"abc", "a?c", true},          {"ac", "a?c", false},
      {"abbc", "a?c", false},          {"abc", "*", true},            {"", "*", true},
      {"", "?", false},                {"abc", "abc", true},          {"abd", "abc", false},
      {"abc", "a*b*c", true},          {"aXbYc", "a*b*c", true},      {"acb", "a*b*c", false},
      {"readme", "*.*", true},         {"a.txt", "*.*", true},        {"readme", "*.", false},
      {"caf\xC3\xA9.png", "caf?.png", true},   // "?" is one character, not one byte
      {"caf\xC3\xA9.png", "caf??.png", false},
      {"\xFF", "\xFE", false},                 // bad bytes stay distinct
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*c", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.Match, MatchesMask(c.Name, c.Mask)) << c.Name << " ~ " << c.Mask;
}

// A fresh folder under the system's temporary folder, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the chosen name over the X's in place, so it needs the string's own writable
    // buffer.
    std::string pattern = (fs::temp_directory_path() / "korvane-paths-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(FPath, ec);
  }
  // Joins through the function under test; an absolute AName would therefore drop FPath and lead
  // out of the folder.
  std::string operator/(std::string_view AName) const { return TPath::Combine(FPath, AName); }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

TEST(PathsTest, FilesAndFolders) {
  TempFolder tmp;
  const std::string deep = tmp / "a/b/c";
  EXPECT_FALSE(DirectoryExists(deep));
  EXPECT_TRUE(ForceDirectories(deep + "/"));
  EXPECT_TRUE(DirectoryExists(deep));
  EXPECT_TRUE(ForceDirectories(deep));  // already there
  EXPECT_FALSE(ForceDirectories(""));
  EXPECT_FALSE(CreateDir(tmp / "missing/x"));
  EXPECT_TRUE(CreateDir(tmp / "d"));
  EXPECT_FALSE(CreateDir(tmp / "d"));

  const std::string file = tmp / "a/f.txt";
  TFile::WriteAllText(file, "hello");
  EXPECT_TRUE(FileExists(file));
  EXPECT_TRUE(TFile::Exists(file));
  EXPECT_FALSE(DirectoryExists(file));
  EXPECT_FALSE(FileExists(tmp / "a"));
  EXPECT_TRUE(TDirectory::Exists(tmp / "a"));
  // The name holds a zero byte after the path of a real file. A C call would stop there and find
  // that file, so the name has to be refused as a whole.
  EXPECT_FALSE(FileExists(std::string(file) + std::string("\0x", 2)));
  EXPECT_FALSE(ForceDirectories(file + "/sub"));  // a file is in the way

  EXPECT_FALSE(RemoveDir(tmp / "a"));  // not empty
  EXPECT_TRUE(RemoveDir(tmp / "d"));
  EXPECT_FALSE(DirectoryExists(tmp / "d"));

  const std::string other = tmp / "a/g.txt";
  TFile::WriteAllText(other, "other");
  EXPECT_FALSE(RenameFile(file, other));  // never replaces
  EXPECT_EQ("other", TFile::ReadAllText(other));
  EXPECT_TRUE(RenameFile(file, tmp / "a/b/moved.txt"));
  EXPECT_FALSE(FileExists(file));
  EXPECT_EQ("hello", TFile::ReadAllText(tmp / "a/b/moved.txt"));
  EXPECT_FALSE(RenameFile(file, tmp / "x.txt"));  // source is gone

  // The replacing rename takes the place of an existing file in one step.
  const std::string moved = tmp / "a/b/moved.txt";
  EXPECT_TRUE(ReplaceFile(moved, other));
  EXPECT_FALSE(FileExists(moved));
  EXPECT_EQ("hello", TFile::ReadAllText(other));
  EXPECT_FALSE(ReplaceFile(moved, other));  // source is gone
  EXPECT_EQ("hello", TFile::ReadAllText(other));

  EXPECT_FALSE(DeleteFile(tmp / "a"));  // a folder is not a file
  EXPECT_TRUE(DeleteFile(other));
  EXPECT_FALSE(DeleteFile(other));
}

TEST(PathsTest, ReadAndWriteWholeFiles) {
  TempFolder tmp;
  const std::string path = tmp / "data.bin";
  TBytes bytes;
  for (int i = 0; i < 200000; ++i) bytes.push_back(static_cast<uint8_t>(i * 7));
  TFile::WriteAllBytes(path, bytes);
  EXPECT_EQ(bytes, TFile::ReadAllBytes(path));
  // Writing nothing over 200000 bytes shows that the old content is cut off.
  TFile::WriteAllBytes(path, {});
  EXPECT_TRUE(TFile::ReadAllBytes(path).empty());

  TFile::WriteAllText(path, "\xEF\xBB\xBF" "caf\xC3\xA9");
  EXPECT_EQ("caf\xC3\xA9", TFile::ReadAllText(path));  // byte order mark dropped
  EXPECT_EQ(8u, TFile::ReadAllBytes(path).size());     // but kept in the bytes
  TFile::WriteAllText(path, "x\xFFy");
  EXPECT_EQ("x\xFFy", TFile::ReadAllText(path));

  EXPECT_THROW(TFile::ReadAllBytes(tmp / "missing"), EFOpenError);
  EXPECT_THROW(TFile::ReadAllText(tmp.Path()), EFOpenError);  // a folder
  EXPECT_THROW(TFile::ReadAllText(""), EFOpenError);
  EXPECT_THROW(TFile::WriteAllText(tmp / "missing/x.txt", "x"), EFCreateError);
  EXPECT_THROW(TFile::WriteAllBytes(tmp.Path(), {1}), EFCreateError);
  try {
    TFile::ReadAllText(tmp / "missing");
    ADD_FAILURE() << "reading a missing file succeeded";
  } catch (const EFOpenError& E) {
    EXPECT_EQ("Cannot open file \"" + (tmp / "missing") + "\". No such file or directory",
              E.Message());
  }
}

// Results come as full paths in byte order, so "TOP2.PNG" stands before "notes.txt". Masks are
// separated by semicolons, a blank after one is ignored, and they match without regard to case. A
// missing folder, or a file in its place, raises instead of giving an empty list.
TEST(PathsTest, DirectorySearch) {
  TempFolder tmp;
  for (const char* name : {"top.jpg", "TOP2.PNG", "notes.txt", "sub/a.png", "sub/b.jpeg",
                           "sub/deeper/c.JPG", "sub/deeper/d.txt", "z.dir/e.jpg"}) {
    ForceDirectories(ExtractFileDir(tmp / name));
    TFile::WriteAllText(tmp / name, name);
  }
  ForceDirectories(tmp / "empty.jpg");  // a folder whose name matches a file mask
  fs::create_directory_symlink(tmp / "sub", tmp / "loop");  // must not be entered

  const auto full = [&](std::initializer_list<const char*> AList) {
    std::vector<std::string> out;
    for (const char* n : AList) out.push_back(tmp / n);
    return out;
  };
  EXPECT_EQ(full({"TOP2.PNG", "top.jpg"}), TDirectory::GetFiles(tmp.Path(), "*.jpg;*.png"));
  EXPECT_EQ(full({"TOP2.PNG", "notes.txt", "top.jpg"}), TDirectory::GetFiles(tmp.Path()));
  EXPECT_EQ(full({"TOP2.PNG", "notes.txt", "top.jpg"}), TDirectory::GetFiles(tmp.Path(), "*.*"));
  EXPECT_EQ(full({"TOP2.PNG", "sub/a.png", "sub/deeper/c.JPG", "top.jpg", "z.dir/e.jpg"}),
            TDirectory::GetFiles(tmp.Path(), "*.jpg; *.png", true));
  EXPECT_EQ(full({"sub/deeper/d.txt"}), TDirectory::GetFiles(tmp / "sub/", "?.txt", true));
  EXPECT_EQ(full({"empty.jpg", "loop", "sub", "z.dir"}), TDirectory::GetDirectories(tmp.Path()));
  // The link is listed as a folder, but nothing below it appears: "loop/deeper" would be there if
  // it were entered. An empty mask takes every name.
  EXPECT_EQ(full({"empty.jpg", "loop", "sub", "sub/deeper", "z.dir"}),
            TDirectory::GetDirectories(tmp.Path(), "", true));
  // The mask selects results, not the way down: "sub" does not match "d*" and is searched all the
  // same.
  EXPECT_EQ(full({"sub/deeper"}), TDirectory::GetDirectories(tmp.Path(), "d*", true));
  EXPECT_THROW(TDirectory::GetFiles(tmp / "missing"), EInOutError);
  EXPECT_THROW(TDirectory::GetFiles(tmp / "notes.txt"), EInOutError);

  // A relative folder gives full paths too.
  const std::string cwd = GetCurrentDir();
  // Runs only when the temporary folder lies under the current one. The delimiter is part of the
  // comparison so that "/tmp2" is not taken to be inside "/tmp": with cwd "/tmp" the first 5
  // characters must be "/tmp/", and substr(5) leaves the relative name.
  if (tmp.Path().compare(0, cwd.size() + 1, cwd + "/") == 0) {
    const std::string relative = tmp.Path().substr(cwd.size() + 1);
    EXPECT_EQ(full({"top.jpg"}), TDirectory::GetFiles(relative, "t*.jpg"));
  }
}

TEST(PathsTest, TDirectoryCreateAndDelete) {
  TempFolder tmp;
  TDirectory::CreateDirectory(tmp / "x/y/z");
  EXPECT_TRUE(TDirectory::Exists(tmp / "x/y/z"));
  EXPECT_THROW(TDirectory::CreateDirectory(""), EInOutError);
  TFile::WriteAllText(tmp / "x/y/file", "1");
  EXPECT_THROW(TDirectory::CreateDirectory(tmp / "x/y/file/sub"), EInOutError);

  // Without the second argument only an empty folder goes, and a refused delete leaves everything
  // below in place.
  EXPECT_THROW(TDirectory::Delete(tmp / "x"), EInOutError);  // not empty
  EXPECT_TRUE(TDirectory::Exists(tmp / "x/y/z"));
  TDirectory::Delete(tmp / "x/y/z");
  EXPECT_FALSE(TDirectory::Exists(tmp / "x/y/z"));
  TDirectory::Delete(tmp / "x", true);
  EXPECT_FALSE(TDirectory::Exists(tmp / "x"));
  EXPECT_THROW(TDirectory::Delete(tmp / "x", true), EInOutError);
  try {
    TDirectory::Delete(tmp / "gone");
    ADD_FAILURE() << "deleting a missing folder succeeded";
  } catch (const EInOutError& E) {
    EXPECT_EQ(ENOENT, E.ErrorCode);
  }
}

TEST(PathsTest, CommandLine) {
  const std::string exe = ExecutablePath();
  EXPECT_TRUE(TPath::IsPathRooted(exe));
  EXPECT_TRUE(FileExists(exe));
  EXPECT_EQ(exe, ParamStr(0));
  // GoogleTest takes its own flags out of argv; GetArgvs still has the list as the process got it,
  // which is what ParamStr must show.
  const std::vector<std::string> argv = ::testing::internal::GetArgvs();
  ASSERT_FALSE(argv.empty());
  EXPECT_EQ(static_cast<int>(argv.size()) - 1, ParamCount());
  for (size_t i = 1; i < argv.size(); ++i) EXPECT_EQ(argv[i], ParamStr(static_cast<int>(i)));
  EXPECT_EQ("", ParamStr(ParamCount() + 1));
  EXPECT_EQ("", ParamStr(-1));
}

// Points the home folder at a temporary one and hides the XDG variables of
// the machine; everything is restored afterwards.
class SpecialFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "TMPDIR"}) {
      const char* v = std::getenv(name);
      // An absent value is kept apart from an empty one, so that TearDown can unset the variable
      // again rather than leave it empty.
      FSaved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
    TPath::SetFolderOverride(sfHome, FHome.Path());
  }
  void TearDown() override {
    TPath::ResetFolderOverrides();
    for (const auto& [name, value] : FSaved) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  // Made with the fixture, before SetUp drops TMPDIR, and removed with it after TearDown.
  TempFolder FHome;
  std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

// The cache and temporary paths follow the environment at each call, so a setenv shows at once.
// The temporary path ends with a delimiter and the cache path does not: "/scratch" becomes
// "/scratch/", "/var/cache/me/" loses its last one.
TEST_F(SpecialFolders, DefaultsUnderHome) {
  const std::string& home = FHome.Path();
  EXPECT_EQ(home, TPath::GetHomePath());
  EXPECT_EQ(home + "/Documents", TPath::GetDocumentsPath());
  EXPECT_EQ(home + "/Downloads", TPath::GetDownloadsPath());
  EXPECT_EQ(home + "/Public", TPath::GetPublicPath());
  EXPECT_EQ(home + "/.cache", TPath::GetCachePath());
  EXPECT_EQ("/tmp/", TPath::GetTempPath());
  EXPECT_EQ("/usr/local/share", TPath::GetSharedPath());
  EXPECT_EQ("/usr/local/share/Documents", TPath::GetSharedDocumentsPath());
  EXPECT_EQ("/usr/local/share/Downloads", TPath::GetSharedDownloadsPath());
  EXPECT_EQ(ExtractFileDir(ExecutablePath()), TPath::GetLibraryPath());
  ::setenv("XDG_CACHE_HOME", "/var/cache/me/", 1);
  ::setenv("TMPDIR", "/scratch", 1);
  EXPECT_EQ("/var/cache/me", TPath::GetCachePath());
  EXPECT_EQ("/scratch/", TPath::GetTempPath());
  ::setenv("XDG_CACHE_HOME", "relative", 1);  // not absolute: ignored
  EXPECT_EQ(home + "/.cache", TPath::GetCachePath());
}

// The last usable line for a folder wins, so "Old" gives way to the line after it. Leading blanks,
// an escaped quote, a closing delimiter and a CR at the end are accepted. The three public lines
// are passed over, being relative, unterminated and for a longer variable name, which leaves the
// default.
TEST_F(SpecialFolders, UserDirsFile) {
  const std::string& home = FHome.Path();
  ForceDirectories(FHome / ".config");
  TFile::WriteAllText(FHome / ".config/user-dirs.dirs",
                      "# written by the desktop\n"
                      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                      "XDG_DOCUMENTS_DIR=\"$HOME/Old\"\n"
                      "  XDG_DOCUMENTS_DIR=\"$HOME/Eigene \\\"Dateien\\\"/\"\n"
                      "XDG_DOWNLOAD_DIR=\"/srv/downloads\"\r\n"
                      "XDG_PUBLICSHARE_DIR=\"relative/public\"\n"
                      "XDG_PUBLICSHARE_DIR=\"$HOME/unterminated\n"
                      "XDG_PUBLICSHARE_DIRX=\"/nope\"\n");
  EXPECT_EQ(home + "/Eigene \"Dateien\"", TPath::GetDocumentsPath());
  EXPECT_EQ("/srv/downloads", TPath::GetDownloadsPath());
  EXPECT_EQ(home + "/Public", TPath::GetPublicPath());

  // $XDG_CONFIG_HOME names the folder of the file.
  TempFolder config;
  TFile::WriteAllText(config / "user-dirs.dirs", "XDG_PUBLICSHARE_DIR=\"$HOME\"\n");
  ::setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
  EXPECT_EQ(home, TPath::GetPublicPath());
  EXPECT_EQ(home + "/Documents", TPath::GetDocumentsPath());
}

// An override gets the same closing delimiter treatment as a default, and one for the shared
// folder carries over to the documents folder derived from it.
TEST_F(SpecialFolders, OverridesWinAndReset) {
  TPath::SetFolderOverride(sfDocuments, "/o/docs/");
  TPath::SetFolderOverride(sfTemp, "/o/tmp");
  TPath::SetFolderOverride(sfShared, "/o/shared");
  TPath::SetFolderOverride(sfLibrary, "/o/lib");
  EXPECT_EQ("/o/docs", TPath::GetDocumentsPath());
  EXPECT_EQ("/o/tmp/", TPath::GetTempPath());
  EXPECT_EQ("/o/shared/Documents", TPath::GetSharedDocumentsPath());
  EXPECT_EQ("/o/lib", TPath::GetLibraryPath());
  // An empty path removes this one override; the home override from SetUp still holds, so the
  // default is found below it.
  TPath::SetFolderOverride(sfDocuments, "");
  EXPECT_EQ(FHome.Path() + "/Documents", TPath::GetDocumentsPath());
  TPath::ResetFolderOverrides();
  EXPECT_NE(FHome.Path(), TPath::GetHomePath());
  EXPECT_EQ("/usr/local/share", TPath::GetSharedPath());
  EXPECT_THROW(TPath::SetFolderOverride(static_cast<TSpecialFolder>(99), "/x"),
               EArgumentOutOfRangeException);
}

}  // namespace
