// Handlers that free what fired them, for the tables that check that every
// event survives its handler: one handler of each kind (a member function
// of a host object, a lambda) runs a given action once, the first time the
// event fires after it was armed.
//
// Each table names the events it covers ("Class.Event") through
// TTabledEvents; a test of the program compares them with the events the
// headers declare, so that a new event cannot arrive untested.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/Events.h"
#include "platform/rtl/Exceptions.h"

enum class THandlerKind { Member, Lambda };

inline const char* HandlerKindName(THandlerKind AKind) {
  return AKind == THandlerKind::Member ? "member" : "lambda";
}

template <class E>
class THandlerHost;

template <class... A>
class THandlerHost<Korvane::Platform::TEvent<void(A...)>> {
 public:
  using TEventType = Korvane::Platform::TEvent<void(A...)>;
  using TFilter = std::function<bool(A...)>;

  // The event to assign: bound to Handle (Member) or a lambda that does the
  // same (Lambda).
  TEventType Event(THandlerKind AKind) {
    if (AKind == THandlerKind::Member) return TEventType(this, &THandlerHost::Handle);
    auto state = FState;
    return TEventType([state](A... AArgs) { Run(*state, AArgs...); });
  }
  // AAction runs once, at the next call for which AWhen (when given) holds.
  void Arm(std::function<void()> AAction, TFilter AWhen = nullptr) {
    FState->Action = std::move(AAction);
    FState->When = std::move(AWhen);
  }
  bool Ran() const { return !FState->Action; }
  int Calls() const { return FState->Calls; }

  void Handle(A... AArgs) { Run(*FState, AArgs...); }

 private:
  struct TState {
    std::function<void()> Action;
    TFilter When;
    int Calls = 0;
  };
  static void Run(TState& AState, A&... AArgs) {
    ++AState.Calls;
    if (!AState.Action || (AState.When && !AState.When(AArgs...))) return;
    std::exchange(AState.Action, nullptr)();
  }
  std::shared_ptr<TState> FState = std::make_shared<TState>();
};

// A handler's answer besides freeing what fired it: raising. Armed with
// RaiseHandler(), it throws EHandlerRaised; the sender lets it pass to its
// caller (or reports it) with every state it set around the call restored.
namespace Korvane::Platform {
KORVANE_DECLARE_EXCEPTION(EHandlerRaised, Exception);
}  // namespace Korvane::Platform
using Korvane::Platform::EHandlerRaised;

inline std::function<void()> RaiseHandler() {
  return [] { throw EHandlerRaised("the handler raised"); };
}

// The events covered by this program's tables.
inline std::set<std::string>& TabledEvents() {
  static std::set<std::string> events;
  return events;
}

struct TTabledEvents {
  TTabledEvents(std::initializer_list<const char*> AEvents) {
    for (const char* e : AEvents) TabledEvents().insert(e);
  }
};

// The events ("Class.Event") that the headers of AArea (a folder below
// ASourceRoot) declare: members, and fields with accessors, whose type is an
// event type (TEvent<...> or an alias of one). Events are named On... (or
// on... where a class keeps the spelling of the format it reads).
inline std::set<std::string> DeclaredEvents(const std::string& ASourceRoot, const std::string& AArea) {
  namespace fs = std::filesystem;
  const auto read = [](const fs::path& APath) {
    std::ifstream in(APath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  std::vector<std::string> all, texts;
  for (const auto& entry : fs::recursive_directory_iterator(ASourceRoot)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".h") continue;
    all.push_back(read(entry.path()));
    const std::string relative = entry.path().lexically_relative(ASourceRoot).generic_string();
    if (relative.rfind(AArea + "/", 0) == 0) texts.push_back(all.back());
  }
  // The event types: TEvent and every alias of one (aliases of aliases too),
  // wherever declared.
  std::set<std::string> types{"TEvent"};
  for (bool grew = true; grew;) {
    grew = false;
    static const std::regex alias(R"(using\s+(\w+)\s*=\s*(\w+)\s*<)");
    for (const std::string& text : all)
      for (std::sregex_iterator it(text.begin(), text.end(), alias), end; it != end; ++it)
        if (types.count((*it)[2]) && types.insert((*it)[1]).second) grew = true;
  }
  std::set<std::string> events;
  static const std::regex opening(R"(^\s*(?:class|struct)\s+(?:KORVANE_\w+\s+)?(\w+)\b[^;]*$)");
  static const std::regex member(R"(^\s*(?:mutable\s+)?(\w+)\s*(?:<.*>)?\s+((?:F?On|on)[A-Z]\w*(?:\s*,\s*(?:F?On|on)[A-Z]\w*)*)\s*(?:=[^;]*|\{[^;]*\})?;)");
  for (const std::string& text : texts) {
    // The classes open at each line, with the brace depth of their bodies.
    std::vector<std::pair<std::string, int>> classes;
    std::vector<std::pair<std::string, std::string>> fields;  // class, field named FOn...
    std::set<std::string> accessors;                          // class.OnX with an accessor
    int depth = 0;
    std::string pending;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (const auto c = line.find("//"); c != std::string::npos) line.erase(c);
      std::smatch m;
      if (std::regex_search(line, m, opening)) pending = m[1];
      const std::string current = classes.empty() ? std::string() : classes.back().first;
      if (!current.empty() && std::regex_search(line, m, member) && types.count(m[1])) {
        std::string names = m[2];
        static const std::regex name(R"((?:F?On|on)[A-Z]\w*)");
        for (std::sregex_iterator it(names.begin(), names.end(), name), end; it != end; ++it) {
          const std::string n = it->str();
          if (n[0] == 'F')
            fields.emplace_back(current, n.substr(1));
          else
            events.insert(current + "." + n);
        }
      }
      static const std::regex accessor(R"(\b(?:Set)?(On\w+)\s*\()");
      for (std::sregex_iterator it(line.begin(), line.end(), accessor), end; it != end; ++it)
        if (!current.empty()) accessors.insert(current + "." + (*it)[1].str());
      for (char ch : line) {
        if (ch == '{') {
          ++depth;
          if (!pending.empty()) {
            classes.emplace_back(pending, depth);
            pending.clear();
          }
        } else if (ch == '}') {
          if (!classes.empty() && classes.back().second == depth) classes.pop_back();
          --depth;
        }
      }
    }
    for (const auto& [cls, field] : fields)
      if (accessors.count(cls + "." + field)) events.insert(cls + "." + field);
  }
  return events;
}

// Checks that every event the headers of AArea declare is listed by a table
// of this program or in AWithoutTable, and that neither list names an event
// no header declares. AProbeEvent, an event the area is known to declare,
// shows that the headers were read.
inline void ExpectEveryEventTabled(const std::string& AArea, const std::string& AProbeEvent,
                                   const std::set<std::string>& AWithoutTable) {
  const std::set<std::string> declared = DeclaredEvents(KORVANE_SOURCE_DIR, AArea);
  ASSERT_TRUE(declared.count(AProbeEvent)) << "the headers are read";
  std::string untested, stale, tabledAndListed;
  for (const std::string& e : declared)
    if (!TabledEvents().count(e) && !AWithoutTable.count(e)) untested += e + " ";
  for (const std::string& e : TabledEvents())
    if (!declared.count(e)) stale += e + " ";
  for (const std::string& e : AWithoutTable) {
    if (!declared.count(e)) stale += e + " ";
    if (TabledEvents().count(e)) tabledAndListed += e + " ";
  }
  EXPECT_EQ("", untested) << "events no table lists";
  EXPECT_EQ("", stale) << "listed events no header declares";
  EXPECT_EQ("", tabledAndListed) << "events with a table, still listed as without one";
}
