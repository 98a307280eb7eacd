#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/FreshProcess.h"
#include "platform/native/Os.h"

using namespace Korvane;
using namespace Korvane::Platform::Testing;

namespace {

std::atomic<int> GOwnCalls{0};

// A handler the program installed before any view: it mends the page it is
// called for.
void OwnBusHandler(int, siginfo_t* AInfo, void*) {
  ++GOwnCalls;
  const auto page = reinterpret_cast<uintptr_t>(AInfo->si_addr) & ~uintptr_t{4095};
  ::mmap(reinterpret_cast<void*>(page), 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
         0);
}

// A file of two pages of 'x', cut to nothing once mapped; -1 when none can
// be made.
int TwoPageFile() {
  char name[] = "/tmp/korvane-mapped-XXXXXX";
  const int handle = ::mkstemp(name);
  if (handle < 0) return -1;
  ::unlink(name);
  const std::string pages(8192, 'x');
  return ::write(handle, pages.data(), pages.size()) == 8192 ? handle : -1;
}

}  // namespace

TEST(MappedFileTest, BusErrorsOutsideTheViewsGoToTheHandlerThatWasThereBefore) {
  RunInFreshProcess([] {
    struct sigaction own = {};
    own.sa_sigaction = OwnBusHandler;
    own.sa_flags = SA_SIGINFO;
    sigemptyset(&own.sa_mask);
    SCENARIO_CHECK(::sigaction(SIGBUS, &own, nullptr) == 0);
    // The program's own mapping of one file and a view of another.
    const int mine = TwoPageFile();
    const int viewed = TwoPageFile();
    SCENARIO_CHECK(mine >= 0 && viewed >= 0);
    auto* mapped = static_cast<volatile char*>(::mmap(nullptr, 8192, PROT_READ, MAP_SHARED, mine, 0));
    SCENARIO_CHECK(mapped != MAP_FAILED);
    int error = 0;
    auto* view = static_cast<volatile char*>(Native::MapFileCopy(viewed, 0, 8192, error));
    SCENARIO_CHECK(view != nullptr);
    SCENARIO_CHECK(!Native::FileViewLost(const_cast<char*>(view)));
    SCENARIO_CHECK(::ftruncate(mine, 0) == 0 && ::ftruncate(viewed, 0) == 0);
    // The view's lost page reads as zeros without the program's handler.
    SCENARIO_CHECK(view[4096] == 0);
    SCENARIO_CHECK(GOwnCalls == 0);
    SCENARIO_CHECK(Native::FileViewLost(const_cast<char*>(view)));
    // The program's own fault is the program's.
    SCENARIO_CHECK(mapped[4096] == 0);
    SCENARIO_CHECK(GOwnCalls == 1);
    Native::UnmapFile(const_cast<char*>(view), 8192);
    return std::string();
  });
}
