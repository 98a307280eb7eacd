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
  ExpectEveryEventTabled("lib", "TKorvaneTimer.OnTimer", kWithoutTable);
}

}  // namespace
