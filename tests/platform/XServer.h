// An X server for tests that open windows. Ready is false when none can be
// had; such tests skip.
#pragma once

#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/graphics/Window.h"

namespace Korvane::Platform::Testing {

// One X server per test process: the display DISPLAY names when it is
// reachable, else Xvfb started the first time a test asks. Its display
// number comes from the process id, not the lowest free one: test processes
// run side by side and end all the time, and a lowest free number is often
// one whose server is still shutting down, which a new server then fails
// to serve.
// -noreset keeps the server from resetting whenever its last client
// disconnects, during which new connections are refused.
// It lives as long as the process (the kernel stops it when the process
// ends), because the platform keeps one shared connection to the display:
// a server stopped and started again between tests would leave that
// connection pointing at a dead server.
class TXServer {
 public:
  TXServer() : FReady(Shared()) {}
  bool Ready() const { return FReady; }

 private:
  static bool Shared() {
    static const bool ready = Start();
    return ready;
  }
  static bool Start() {
    if (TWindowHandle::DisplayAvailable()) return true;
    if (access("/usr/bin/Xvfb", X_OK) != 0) return false;
    // A display in use makes Xvfb exit at once: the next number is tried.
    const auto base = static_cast<unsigned>(getpid());
    for (unsigned attempt = 0; attempt < 8; ++attempt) {
      const unsigned display = 100 + (base + attempt * 4099u) % 30000u;
      if (StartOn(display)) return TWindowHandle::DisplayAvailable();
    }
    return false;
  }
  // Xvfb on :ADisplay; true once it reports itself ready.
  static bool StartOn(unsigned ADisplay) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
      close(fds[0]);
      close(fds[1]);
      return false;
    }
    if (pid == 0) {
      close(fds[0]);
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(0);  // the test process is already gone
      const std::string name = ":" + std::to_string(ADisplay);
      const std::string fd = std::to_string(fds[1]);
      execl("/usr/bin/Xvfb", "Xvfb", name.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "320x240x24",
            "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0) {
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number != std::to_string(ADisplay)) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      return false;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
  }

  bool FReady;
};

}  // namespace Korvane::Platform::Testing
