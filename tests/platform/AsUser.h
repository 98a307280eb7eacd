// Checks run as an ordinary user by a test program that runs as root (as CI
// runs it): in a child process of the test program that first makes what
// the check needs with the program's own rights (files of other users,
// mounts of its own) and then takes the user's ids for good, so that the
// system grants it only what it grants that user. What the check reports
// (EXPECT_..., ADD_FAILURE) is reported in the test that ran it.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace Korvane::Platform::Testing {

// Whose rights a check runs with.
struct TTestUser {
  uid_t User;
  gid_t Group;
  std::vector<gid_t> Groups;  // the supplementary groups
};

// The user "nobody" with one supplementary group, for files shared by a
// group; only root may become him.
inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNobodyGroup = 65534;
inline constexpr gid_t kSharedGroup = 4243;
// Another user and his group, owning files the checks save over.
inline constexpr uid_t kOtherUser = 4242;
inline constexpr gid_t kOtherGroup = 4242;

inline TTestUser OrdinaryUser() { return {kNobody, kNobodyGroup, {kNobodyGroup, kSharedGroup}}; }

namespace AsUserDetail {

inline bool TakeIds(const TTestUser& AUser) {
  return ::setgroups(AUser.Groups.size(), AUser.Groups.data()) == 0 &&
         ::setresgid(AUser.Group, AUser.Group, AUser.Group) == 0 &&
         ::setresuid(AUser.User, AUser.User, AUser.User) == 0 &&
         // As a process the user started: its own entries in /proc are his.
         ::prctl(PR_SET_DUMPABLE, 1) == 0;
}

// File, line and message of each failure, each ended by a NUL.
inline std::string Encode(const testing::TestPartResultArray& AResults) {
  std::string out;
  for (int i = 0; i < AResults.size(); ++i) {
    const testing::TestPartResult& r = AResults.GetTestPartResult(i);
    if (!r.failed()) continue;
    out += r.file_name() ? r.file_name() : "";
    out += '\0';
    out += std::to_string(r.line_number()) + '\0';
    // The traces are the parent's as well: it adds them.
    const std::string message = r.message();
    out += message.substr(0, message.find("\nGoogle Test trace:"));
    out += '\0';
  }
  return out;
}

}  // namespace AsUserDetail

// Runs AMake and then ACheck in a child process; ACheck runs as AUser
// (nullptr: with the test program's own ids) and only when AMake returned
// true. The child ends with ACheck: what either changes in the process
// (ids, limits, mounts, signal handling) goes with it.
inline void RunInChild(const TTestUser* AUser, const std::function<bool()>& AMake,
                       const std::function<void()>& ACheck) {
  int ends[2];
  ASSERT_EQ(0, ::pipe2(ends, O_CLOEXEC));
  std::fflush(stdout);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ends[0]);
    testing::TestPartResultArray results;
    {
      testing::ScopedFakeTestPartResultReporter reporter(
          testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
      if (AMake()) {
        if (AUser && !AsUserDetail::TakeIds(*AUser))
          ADD_FAILURE() << "cannot take the user's ids: errno " << errno;
        else
          ACheck();
      }
    }
    const std::string report = AsUserDetail::Encode(results);
    for (size_t at = 0; at < report.size();) {
      const ssize_t n = ::write(ends[1], report.data() + at, report.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    std::fflush(stdout);
    ::_exit(0);  // no handlers of the parent's run, no leak check of a copy
  }
  ::close(ends[1]);
  std::string report;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    report.append(buffer, static_cast<size_t>(n));
  }
  ::close(ends[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with status " << status;
  std::vector<std::string> fields;
  for (size_t at = 0; at < report.size();) {
    const size_t end = report.find('\0', at);
    if (end == std::string::npos) break;
    fields.push_back(report.substr(at, end - at));
    at = end + 1;
  }
  for (size_t i = 0; i + 2 < fields.size(); i += 3)
    ADD_FAILURE_AT(fields[i].c_str(), std::stoi(fields[i + 1])) << fields[i + 2];
}

}  // namespace Korvane::Platform::Testing
