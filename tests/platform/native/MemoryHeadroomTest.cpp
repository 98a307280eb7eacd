#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/TempFolder.h"
#include "platform/native/Os.h"

using namespace Korvane;

namespace {

// Writes the memory files of the control group AGroup under ARoot.
void WriteGroup(const TestFiles::TTempFolder& ARoot, const std::string& AGroup, const std::string& AMax,
                const std::string& ACurrent) {
  const std::filesystem::path folder = ARoot.Path() / AGroup;
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "memory.max") << AMax;
  std::ofstream(folder / "memory.current") << ACurrent;
}

struct TGroupCase {
  const char* Name;
  const char* Max;
  const char* Current;
  int64_t Room;
};

}  // namespace

// What a group's memory.max and memory.current leave, read as the kernel
// writes them and as damaged files.
TEST(ControlGroupHeadroomTest, ReadsTheRoomAGroupsLimitLeaves) {
  const long page = ::sysconf(_SC_PAGESIZE);
  const int64_t physical = static_cast<int64_t>(page) * ::sysconf(_SC_PHYS_PAGES);
  const TGroupCase cases[] = {
      {"no limit", "max\n", "1048576\n", INT64_MAX},
      {"a limit below the machine's memory", "268435456\n", "67108864\n", 201326592},
      {"a limit already exceeded", "67108864\n", "70000000\n", 0},
      {"a limit used up exactly", "67108864\n", "67108864\n", 0},
      {"garbage as the limit", "lots\n", "1048576\n", INT64_MAX},
      {"garbage as the use", "268435456\n", "\x01\x02zz", INT64_MAX},
      {"empty files", "", "", INT64_MAX},
      {"a negative limit", "-4096\n", "0\n", INT64_MAX},
      {"a negative use", "9223372036854775807\n", "-1\n", INT64_MAX},
  };
  for (const TGroupCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TestFiles::TTempFolder root;
    WriteGroup(root, "app.slice", c.Max, c.Current);
    const int64_t room = Native::ControlGroupHeadroom(root.Path().string(), "0::/app.slice\n");
    EXPECT_EQ(c.Room, room);
    if (c.Room != INT64_MAX) {
      EXPECT_LT(room, physical);
    }
  }
}

// The process's own group may set no limit where a group above it does; the
// least room of all of them counts. A version-1 line or a group path that
// is no path reads as no limit.
TEST(ControlGroupHeadroomTest, TheLeastRoomOfTheGroupAndThoseAboveItCounts) {
  TestFiles::TTempFolder root;
  WriteGroup(root, "", "max\n", "900000000\n");
  WriteGroup(root, "user.slice", "1073741824\n", "1000000000\n");
  WriteGroup(root, "user.slice/app.scope", "max\n", "5000\n");
  const std::string base = root.Path().string();
  EXPECT_EQ(73741824, Native::ControlGroupHeadroom(base, "12:memory:/elsewhere\n0::/user.slice/app.scope\n"));
  EXPECT_EQ(INT64_MAX, Native::ControlGroupHeadroom(base, "12:memory:/user.slice\n"));
  EXPECT_EQ(INT64_MAX, Native::ControlGroupHeadroom(base, "0::user.slice\n"));
  EXPECT_EQ(INT64_MAX, Native::ControlGroupHeadroom(base, ""));
  // The root group's limit counts too.
  WriteGroup(root, "", "950000000\n", "900000000\n");
  EXPECT_EQ(50000000, Native::ControlGroupHeadroom(base, "0::/user.slice/app.scope"));
  EXPECT_EQ(50000000, Native::ControlGroupHeadroom(base, "0::/"));
}
