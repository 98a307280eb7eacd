// Every event the lib headers declare is listed by a table of this
// program that frees its sender, container or owner from a handler, so a
// new event cannot arrive untested.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "EventHandlers.h"

namespace {

// Events without a table yet.
// An event may leave this list only for a table, and no new event may join
// it.
const std::set<std::string> kWithoutTable = {
};

TEST(EventTablesTest, EveryFrameworkEventHasATable) {
  const std::set<std::string> declared = DeclaredEvents(KORVANE_SOURCE_DIR, "lib");
  ASSERT_TRUE(declared.count("TKorvaneTimer.OnTimer")) << "the headers are read";
  std::string untested, stale, tabledAndListed;
  for (const std::string& e : declared)
    if (!TabledEvents().count(e) && !kWithoutTable.count(e)) untested += e + " ";
  for (const std::string& e : TabledEvents())
    if (!declared.count(e)) stale += e + " ";
  for (const std::string& e : kWithoutTable) {
    if (!declared.count(e)) stale += e + " ";
    if (TabledEvents().count(e)) tabledAndListed += e + " ";
  }
  EXPECT_EQ("", untested) << "events no table lists";
  EXPECT_EQ("", stale) << "listed events no header declares";
  EXPECT_EQ("", tabledAndListed) << "events with a table, still listed as without one";
}

}  // namespace
