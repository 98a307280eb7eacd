// The demo's programs as a user starts them: Ondavar in a window (under the
// tests' X server, closed as a window manager closes it) and without a
// display, OndavarShot without its assets and with a file it cannot write.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/XServer.h"
#include "platform/native/X11.h"

namespace {

namespace fs = std::filesystem;

struct TRun {
  int Status = -1;  // the exit status; -1 when it did not end by itself in time
  std::string Output;  // stdout and stderr together
};

// Runs AProgram with AArguments and the environment changed by AEnvironment
// (run in the child before exec); AWhileRunning runs once the child started.
// The child is killed when it has not ended ATimeoutSeconds after starting.
TRun RunProgram(const std::string& AProgram, const std::vector<std::string>& AArguments,
         const std::function<void()>& AEnvironment, const std::function<void()>& AWhileRunning = {},
         int ATimeoutSeconds = 120) {
  TRun result;
  int fds[2];
  if (::pipe(fds) != 0) return result;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::close(fds[1]);
    AEnvironment();
    std::vector<char*> argv{const_cast<char*>(AProgram.c_str())};
    for (const std::string& a : AArguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(AProgram.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return result;
  }
  if (AWhileRunning) AWhileRunning();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(ATimeoutSeconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      ::close(fds[0]);
      return result;
    }
    char buffer[4096];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.Output.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// The debug log stays off, whatever the tests' environment says.
void Quiet() { ::unsetenv("KORVANE_DEBUG_LOG"); }

}  // namespace

TEST(DemoProgramsGLTest, OndavarWithoutADisplaySaysItNeedsOneAndEnds) {
  const TRun run = RunProgram(KORVANE_ONDAVAR, {}, [] {
    Quiet();
    ::unsetenv("DISPLAY");
  });
  EXPECT_EQ(1, run.Status) << run.Output;
  EXPECT_EQ(
      "Ondavar needs an X display (DISPLAY is not set or cannot be opened).\n"
      "OndavarShot renders the demo offscreen and writes a PNG.\n",
      run.Output);
}

TEST(DemoProgramsGLTest, OndavarOpensItsWindowAndEndsWithStatusZeroWhenTheWindowManagerClosesIt) {
  Korvane::Platform::Testing::TXServer server;
  if (!server.Ready()) GTEST_SKIP() << "no X server";
  Korvane::Native::TX11Window window = 0;
  bool asked = false;
  const TRun run = RunProgram(KORVANE_ONDAVAR, {}, Quiet, [&] {
    // The caption gains the frame rate once the timer runs.
    window = Korvane::Native::X11WaitForTopLevelWindow("Korvane3D - Ondavar", 120000);
    if (window) asked = Korvane::Native::X11RequestClose(window);
  });
  EXPECT_NE(0u, window) << run.Output;
  EXPECT_TRUE(asked);
  EXPECT_EQ(0, run.Status) << run.Output;
  // Quiet by default: no driver strings, registrations or file headers.
  EXPECT_EQ("", run.Output);
}

TEST(DemoProgramsGLTest, OndavarShotWithoutItsAssetsNamesTheMissingFileAndEndsWithStatusOne) {
  const fs::path folder = fs::temp_directory_path() / ("ondavarshot-noassets-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path copy = folder / "OndavarShot";
  fs::copy_file(KORVANE_ONDAVAR_SHOT, copy, fs::copy_options::overwrite_existing);
  const fs::path png = folder / "shot.png";
  const TRun run = RunProgram(copy.string(), {png.string()}, Quiet);
  const bool written = fs::exists(png);
  fs::remove_all(folder);
  EXPECT_EQ(1, run.Status) << run.Output;
  const std::string reef = (folder / "assets" / "reef" / "reef-mod.dae").string();
  EXPECT_EQ(0u, run.Output.rfind("OndavarShot: ", 0)) << run.Output;
  EXPECT_NE(std::string::npos, run.Output.find(reef)) << run.Output;
  // One line: the reason alone.
  EXPECT_EQ(run.Output.size() - 1, run.Output.find('\n')) << run.Output;
  EXPECT_FALSE(written);
}

// A PNGFILE that cannot take a PNG is refused before the demo is loaded or
// rendered: the program runs where its assets are missing, and the message
// names the file, not the first missing asset.
TEST(DemoProgramsGLTest, OndavarShotRefusesAFileItCannotWriteAsAPngBeforeRendering) {
  const fs::path folder = fs::temp_directory_path() / ("ondavarshot-badfile-" + std::to_string(::getpid()));
  fs::create_directories(folder / "folder.png");
  const fs::path copy = folder / "OndavarShot";
  fs::copy_file(KORVANE_ONDAVAR_SHOT, copy, fs::copy_options::overwrite_existing);
  const struct {
    const char* Case;
    fs::path File;
  } cases[] = {
      {"no extension", folder / "shot"},
      {"another image type", folder / "shot.jpg"},
      {"a folder", folder / "folder.png"},
      {"a folder that does not exist", folder / "missing" / "shot.png"},
      {"a folder where no file can be made", "/proc/version.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    const TRun run = RunProgram(copy.string(), {c.File.string()}, Quiet);
    EXPECT_EQ(1, run.Status) << run.Output;
    EXPECT_EQ(0u, run.Output.rfind("OndavarShot: \"" + c.File.string() + "\" ", 0)) << run.Output;
    EXPECT_EQ(run.Output.size() - 1, run.Output.find('\n')) << run.Output;
    EXPECT_EQ(std::string::npos, run.Output.find("reef")) << run.Output;
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) left.push_back(entry.path().filename().string());
  fs::remove_all(folder);
  std::sort(left.begin(), left.end());
  EXPECT_EQ((std::vector<std::string>{"OndavarShot", "folder.png"}), left);
}
