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

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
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

// A table written once for many classes (a subject: a class with its
// roads to the event, in Roads): every pair of a subject and one of its
// roads, for a parameterised test, and a name for gtest of the class and
// the road, letters and digits only.
template <class S>
std::vector<std::pair<size_t, size_t>> SubjectRoadCases(const std::vector<S>& ASubjects) {
  std::vector<std::pair<size_t, size_t>> all;
  for (size_t s = 0; s < ASubjects.size(); ++s)
    for (size_t r = 0; r < ASubjects[s].Roads.size(); ++r) all.emplace_back(s, r);
  return all;
}

// A name for gtest: the parts joined by '_', letters and digits only.
template <class... P>
std::string GTestName(const std::string& AFirst, const P&... AParts) {
  std::string name = AFirst;
  ((name += "_", name += AParts), ...);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

inline std::string SubjectRoadName(const std::string& AClass, const std::string& ARoad) {
  return GTestName(AClass, ARoad);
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

namespace EventHeaders {

inline std::string ReadText(const std::filesystem::path& APath) {
  std::ifstream in(APath);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The last name of a possibly qualified name at the start of AText
// ("::Korvane::Platform::TEvent<...>" gives "TEvent"); empty when none.
inline std::string LastName(const std::string& AText) {
  static const std::regex name(R"(^\s*(?:::)?(?:\w+\s*::\s*)*(\w+))");
  std::smatch m;
  return std::regex_search(AText, m, name) ? m[1].str() : std::string();
}

// Reads a header or source text declaration by declaration: comments and
// literals dropped, each line cut at ';', '{' and '}', access labels
// ("public:") and the words before a type (static, inline, mutable,
// constexpr) taken off. AOnClass gets each class or struct opened (its name
// and the text of its base list), AOnMember each declaration directly in a
// class body with that class's name. A declaration that spans lines is not
// read as a member; a class head may (its body opens on a later line).
inline void ScanDeclarations(const std::string& AText,
                             const std::function<void(const std::string&, const std::string&)>& AOnClass,
                             const std::function<void(const std::string&, const std::string&)>& AOnMember) {
  static const std::regex head(R"((?:^|[^\w:])(?:class|struct)\s+(?:KORVANE_\w+\s+)?(\w+)(?!\s*[,>=]|\s+(?!final\b)\w|\w))");
  static const std::regex bases(R"(^\s*(?:final\s*)?:(?!:)([\s\S]*)$)");
  // AText less its leading blanks, access labels ("public:") and the
  // words that may stand before a type.
  const auto strip = [](const std::string& AText) {
    size_t at = 0;
    for (bool more = true; more;) {
      more = false;
      at = AText.find_first_not_of(" \t\r", at);
      if (at == std::string::npos) return std::string();
      for (const std::string_view word :
           {"public", "protected", "private", "static", "inline", "mutable", "constexpr", "thread_local"}) {
        if (AText.compare(at, word.size(), word) != 0) continue;
        size_t after = at + word.size();
        if (after < AText.size() && (std::isalnum(static_cast<unsigned char>(AText[after])) || AText[after] == '_'))
          continue;
        const bool label = word[0] == 'p';
        after = AText.find_first_not_of(" \t\r", after);
        if (label) {
          if (after == std::string::npos || AText[after] != ':' || AText.compare(after, 2, "::") == 0) continue;
          ++after;
        }
        at = after, more = after != std::string::npos;
        break;
      }
    }
    return at == std::string::npos ? std::string() : AText.substr(at);
  };
  // A class head in AStatement: its name and the text after it.
  const auto classHead = [&strip](const std::string& AStatement, std::string& AName, std::string& ARest) {
    if (AStatement.find("class") == std::string::npos && AStatement.find("struct") == std::string::npos) return false;
    if (strip(AStatement).rfind("enum", 0) == 0) return false;
    std::string name;
    size_t after = 0;
    for (std::sregex_iterator it(AStatement.begin(), AStatement.end(), head), end; it != end; ++it) {
      name = (*it)[1];
      after = static_cast<size_t>(it->position(1) + it->length(1));
    }
    if (name.empty()) return false;
    AName = name;
    ARest = AStatement.substr(after);
    return true;
  };
  std::vector<std::pair<std::string, int>> classes;  // open classes, with the depth of their bodies
  std::string pendingName, pendingBases;
  bool pending = false;
  int depth = 0;
  bool inBlockComment = false;
  std::istringstream lines(AText);
  for (std::string line; std::getline(lines, line);) {
    std::string statement;
    const auto member = [&] {
      if (classes.empty() || classes.back().second != depth) return;
      if (const std::string s = strip(statement); !s.empty()) AOnMember(classes.back().first, s);
    };
    for (size_t i = 0; i < line.size(); ++i) {
      const char ch = line[i];
      if (inBlockComment) {
        if (ch == '*' && i + 1 < line.size() && line[i + 1] == '/') inBlockComment = false, ++i;
        continue;
      }
      if (ch == '/' && i + 1 < line.size() && line[i + 1] == '/') break;
      if (ch == '/' && i + 1 < line.size() && line[i + 1] == '*') {
        inBlockComment = true, ++i;
        continue;
      }
      if (ch == '"' || (ch == '\'' && !(i > 0 && std::isalnum(static_cast<unsigned char>(line[i - 1]))))) {
        for (++i; i < line.size() && line[i] != ch; ++i)
          if (line[i] == '\\') ++i;
        statement += "\"\"";
        continue;
      }
      if (ch == ';') {
        member();
        statement.clear();
        pending = false;
      } else if (ch == '{') {
        std::string name, rest;
        if (classHead(statement, name, rest)) {
          pending = true, pendingName = name, pendingBases = rest;
        } else if (pending) {
          pendingBases += " " + statement;
        } else {
          member();
        }
        ++depth;
        if (pending) {
          std::smatch m;
          AOnClass(pendingName, std::regex_search(pendingBases, m, bases) ? m[1].str() : std::string());
          classes.emplace_back(pendingName, depth);
          pending = false;
        }
        statement.clear();
      } else if (ch == '}') {
        if (!classes.empty() && classes.back().second == depth) classes.pop_back();
        --depth;
        statement.clear();
      } else {
        statement += ch;
      }
    }
    std::string name, rest;
    if (classHead(statement, name, rest))
      pending = true, pendingName = name, pendingBases = rest;
    else if (pending)
      pendingBases += " " + statement;
  }
}

// The first place at or after AFrom where AText holds A or B.
inline size_t FindEither(const std::string& AText, std::string_view A, std::string_view B, size_t AFrom) {
  return std::min(AText.find(A, AFrom), AText.find(B, AFrom));
}

// The event types among ATexts: TEvent, std::function and every alias of
// one (aliases of aliases too, qualified or not, by using or typedef).
inline std::set<std::string> EventTypes(const std::vector<std::string>& ATexts) {
  std::set<std::string> types{"TEvent", "function"};
  static const std::regex alias(R"(using\s+(\w+)\s*=\s*(?:typename\s+)?((?:::)?(?:\w+\s*::\s*)*\w+)\s*[<;])");
  static const std::regex typedefs(R"(typedef\s+((?:::)?(?:\w+\s*::\s*)*\w+)\s*<[^;]*>\s*(\w+)\s*;)");
  // The lines that may declare an alias, each with the next (an alias may
  // go on there).
  std::vector<std::string> declarations;
  for (const std::string& text : ATexts)
    for (size_t at = 0; (at = FindEither(text, "using", "typedef", at)) != std::string::npos;) {
      const size_t line = text.rfind('\n', at) + 1;
      size_t end = text.find('\n', at);
      end = end == std::string::npos ? text.size() : text.find('\n', end + 1);
      declarations.push_back(text.substr(line, end == std::string::npos ? std::string::npos : end - line));
      at = end == std::string::npos ? text.size() : text.rfind('\n', end - 1) + 1;
    }
  for (bool grew = true; grew;) {
    grew = false;
    for (const std::string& text : declarations) {
      for (std::sregex_iterator it(text.begin(), text.end(), alias), end; it != end; ++it)
        if (types.count(LastName((*it)[2])) && types.insert((*it)[1]).second) grew = true;
      for (std::sregex_iterator it(text.begin(), text.end(), typedefs), end; it != end; ++it)
        if (types.count(LastName((*it)[1])) && types.insert((*it)[2]).second) grew = true;
    }
  }
  return types;
}

// The events ("Class.Event") that AAreaTexts declare, the event types
// being those of AAllTexts: members of an event type named On... (or on...
// where a class keeps the spelling of the format it reads), several on one
// declaration, and fields named FOn... that the class gives out or takes
// (an accessor OnX or SetOnX, or any function of AAllTexts that assigns the
// field from its parameter, as SetHandler(ANew) { FOnX = ANew; } does). A
// field a class keeps for itself (the handlers it puts back on another
// object) is none.
inline std::set<std::string> DeclaredEventsIn(const std::vector<std::string>& AAllTexts,
                                              const std::vector<std::string>& AAreaTexts) {
  const std::set<std::string> types = EventTypes(AAllTexts);
  static const std::regex member(
      R"(^\s*((?:::)?(?:\w+\s*::\s*)*\w+)\s*(?:<.*>)?\s+((?:F?On|on)[A-Z]\w*(?:\s*,\s*(?:F?On|on)[A-Z]\w*)*)\s*(?:=.*|\{.*\})?$)");
  static const std::regex name(R"((?:F?On|on)[A-Z]\w*)");
  static const std::regex accessor(R"(\b(?:Set)?(On[A-Z]\w*)\s*\()");
  static const std::regex assigned(
      R"((?:\bF(On[A-Z]\w*)\s*=\s*|[:,]\s*F(On[A-Z]\w*)\s*\(\s*)(?:std::move\s*\(\s*)?A[A-Z]\w*\s*\)?\s*[;,{)])");
  std::set<std::string> taken;  // OnX of the fields FOnX assigned from a parameter
  for (const std::string& text : AAllTexts)
    for (size_t at = 0; (at = text.find("FOn", at)) != std::string::npos;) {
      const size_t line = text.rfind('\n', at) + 1;
      const size_t end = std::min(text.find('\n', at), text.size());
      const std::string part = text.substr(line, end - line);
      for (std::sregex_iterator it(part.begin(), part.end(), assigned), stop; it != stop; ++it)
        taken.insert((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
      at = end;
    }
  std::set<std::string> events, fields, accessors;
  for (const std::string& text : AAreaTexts)
    ScanDeclarations(
        text, [](const std::string&, const std::string&) {},
        [&](const std::string& AClass, const std::string& AStatement) {
          if (AStatement.find("On") == std::string::npos && AStatement.find("on") == std::string::npos) return;
          for (std::sregex_iterator it(AStatement.begin(), AStatement.end(), accessor), end; it != end; ++it)
            accessors.insert(AClass + "." + (*it)[1].str());
          std::smatch m;
          if (!std::regex_match(AStatement, m, member) || !types.count(LastName(m[1]))) return;
          const std::string names = m[2];
          for (std::sregex_iterator it(names.begin(), names.end(), name), end; it != end; ++it) {
            const std::string n = it->str();
            if (n[0] != 'F')
              events.insert(AClass + "." + n);
            else if (taken.count(n.substr(1)))
              events.insert(AClass + "." + n.substr(1));
            else
              fields.insert(AClass + "." + n.substr(1));
          }
        });
  for (const std::string& f : fields)
    if (accessors.count(f)) events.insert(f);
  return events;
}

// The texts of the files below ASourceRoot with one of AExtensions: all of
// them, and those of AArea (a folder below ASourceRoot; "" for all) in
// AAreaTexts with their paths in AAreaPaths.
inline void ReadSources(const std::string& ASourceRoot, const std::string& AArea, const std::set<std::string>& AExtensions,
                        std::vector<std::string>& AAllTexts, std::vector<std::string>& AAreaTexts,
                        std::vector<std::string>* AAreaPaths = nullptr) {
  namespace fs = std::filesystem;
  for (const auto& entry : fs::recursive_directory_iterator(ASourceRoot)) {
    if (!entry.is_regular_file() || !AExtensions.count(entry.path().extension().string())) continue;
    AAllTexts.push_back(ReadText(entry.path()));
    const std::string relative = entry.path().lexically_relative(ASourceRoot).generic_string();
    if (AArea.empty() || relative.rfind(AArea + "/", 0) == 0) {
      AAreaTexts.push_back(AAllTexts.back());
      if (AAreaPaths) AAreaPaths->push_back(relative);
    }
  }
}

}  // namespace EventHeaders

// The events ("Class.Event") that the headers of AArea (a folder below
// ASourceRoot) declare (see DeclaredEventsIn).
inline std::set<std::string> DeclaredEvents(const std::string& ASourceRoot, const std::string& AArea) {
  std::vector<std::string> all, texts, headers, sources;
  EventHeaders::ReadSources(ASourceRoot, AArea, {".h"}, headers, texts);
  EventHeaders::ReadSources(ASourceRoot, "", {".h", ".cpp"}, all, sources);
  return EventHeaders::DeclaredEventsIn(all, texts);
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


// The classes each sender's tables in this program run: for a class that
// declares events ("TAnimation"), the classes (its own subclasses, or
// classes of the tests) on which its tables fire them.
inline std::map<std::string, std::set<std::string>>& TabledClasses() {
  static std::map<std::string, std::set<std::string>> classes;
  return classes;
}

struct TTabledClasses {
  TTabledClasses(const char* ASender, std::initializer_list<const char*> AClasses) {
    for (const char* c : AClasses) TabledClasses()[ASender].insert(c);
  }
};

namespace EventHeaders {

// Every class the texts declare with its direct bases (the last name of
// each, template arguments left out), and the path of its text.
struct TClassDecl {
  std::set<std::string> Bases;
  std::string Path;
};

inline std::map<std::string, TClassDecl> ClassesIn(const std::vector<std::string>& ATexts,
                                                   const std::vector<std::string>& APaths) {
  std::map<std::string, TClassDecl> classes;
  for (size_t i = 0; i < ATexts.size(); ++i)
    ScanDeclarations(
        ATexts[i],
        [&](const std::string& AName, const std::string& ABases) {
          // A name declared twice (a helper of a source file named like a
          // class) keeps the path of the declaration that has bases.
          TClassDecl& decl = classes[AName];
          if (decl.Path.empty() || !ABases.empty()) decl.Path = APaths[i];
          int angle = 0;
          std::string base;
          const auto add = [&] {
            const std::string b = std::regex_replace(base, std::regex(R"(\b(?:public|protected|private|virtual)\b)"), "");
            if (const std::string n = LastName(b); !n.empty()) decl.Bases.insert(n);
            base.clear();
          };
          for (char ch : ABases) {
            if (ch == '<') ++angle;
            if (ch == '>') --angle;
            if (ch == ',' && angle == 0)
              add();
            else if (angle == 0 && ch != '>')
              base += ch;
          }
          add();
        },
        [](const std::string&, const std::string&) {});
  return classes;
}

inline bool DerivesFrom(const std::map<std::string, TClassDecl>& AClasses, const std::string& AClass,
                        const std::string& ABase, int ADepth = 0) {
  const auto it = AClasses.find(AClass);
  if (it == AClasses.end() || ADepth > 64) return false;
  for (const std::string& b : it->second.Bases)
    if (b == ABase || DerivesFrom(AClasses, b, ABase, ADepth + 1)) return true;
  return false;
}

}  // namespace EventHeaders

// Checks that every class the headers and sources of AArea derive from a
// sender (a class that declares events, in any area) is run by a table of
// that sender in this program (TTabledClasses), or is listed: in
// ANotConcrete (class: why no object of it can be made, for every sender)
// or in ANotRun ("Sender > Class": why its table does not run it). An
// override of a method that fires an event is so run like its base. Neither
// list may name a class the sources do not derive from a sender.
inline void ExpectEveryClassRun(const std::string& AArea, const std::string& AProbe,
                                const std::map<std::string, std::string>& ANotConcrete,
                                const std::map<std::string, std::string>& ANotRun) {
  std::vector<std::string> all, texts, paths, headers, unused;
  EventHeaders::ReadSources(KORVANE_SOURCE_DIR, "", {".h", ".cpp"}, all, texts, &paths);
  EventHeaders::ReadSources(KORVANE_SOURCE_DIR, "", {".h"}, headers, unused);
  const auto classes = EventHeaders::ClassesIn(texts, paths);
  std::set<std::string> senders;
  for (const std::string& e : EventHeaders::DeclaredEventsIn(all, headers)) senders.insert(e.substr(0, e.find('.')));
  std::string notRun, stale;
  std::set<std::string> derived;
  for (const auto& [cls, decl] : classes) {
    if (decl.Path.rfind(AArea + "/", 0) != 0) continue;
    for (const std::string& sender : senders) {
      if (!EventHeaders::DerivesFrom(classes, cls, sender)) continue;
      derived.insert(cls);
      derived.insert(sender + " > " + cls);
      if (ANotConcrete.count(cls) || ANotRun.count(sender + " > " + cls)) continue;
      if (!TabledClasses()[sender].count(cls)) notRun += sender + " > " + cls + "; ";
    }
  }
  ASSERT_TRUE(derived.count(AProbe)) << "the sources are read";
  for (const auto& [cls, why] : ANotConcrete)
    if (!derived.count(cls)) stale += cls + "; ";
  for (const auto& [entry, why] : ANotRun) {
    if (!derived.count(entry)) stale += entry + "; ";
    const std::string sender = entry.substr(0, entry.find(" > "));
    if (TabledClasses()[sender].count(entry.substr(entry.find(" > ") + 3))) stale += entry + " (run) ; ";
  }
  EXPECT_EQ("", notRun) << "classes that inherit a sender's events and that its tables do not run";
  EXPECT_EQ("", stale) << "listed classes the sources do not derive from a sender, or that a table runs";
}

// The std::function callbacks the headers of AArea declare, as "File.h: Name":
// aliases of std::function, members and variables of that type, and
// functions that take one. Callbacks are no events (they have no sender,
// and the event check does not see them); each is listed with its table or
// with why it needs none.
inline std::set<std::string> DeclaredCallbacks(const std::string& AArea) {
  std::vector<std::string> all, texts, paths;
  EventHeaders::ReadSources(KORVANE_SOURCE_DIR, AArea, {".h"}, all, texts, &paths);
  static const std::regex comment(R"(//[^\n]*)");
  static const std::regex alias(R"(using\s+(\w+)\s*=\s*std::function\s*<)");
  static const std::regex variable(R"(std::function\s*<[^;{}]*?>\s*(\w+)\s*(?:;|=|\{))");
  static const std::regex function(R"((\w+)\s*\((?:[^;{}()]|\([^()]*\))*std::function)");
  std::set<std::string> callbacks;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].find("std::function") == std::string::npos) continue;
    const std::string text = std::regex_replace(texts[i], comment, "");
    const std::string file = std::filesystem::path(paths[i]).filename().string() + ": ";
    for (const std::regex* r : {&alias, &variable, &function})
      for (std::sregex_iterator it(text.begin(), text.end(), *r), end; it != end; ++it)
        callbacks.insert(file + (*it)[1].str() + (r == &function ? "()" : ""));
  }
  return callbacks;
}

// Checks that every callback the headers of AArea declare is in AListed
// (with its table or the reason it needs none) and that AListed names none
// they do not declare.
inline void ExpectEveryCallbackListed(const std::string& AArea, const std::map<std::string, std::string>& AListed) {
  const std::set<std::string> declared = DeclaredCallbacks(AArea);
  std::string unlisted, stale;
  for (const std::string& c : declared)
    if (!AListed.count(c)) unlisted += c + "; ";
  for (const auto& [c, why] : AListed) {
    if (!declared.count(c)) stale += c + "; ";
    EXPECT_FALSE(why.empty()) << c;
  }
  EXPECT_EQ("", unlisted) << "callbacks listed with neither a table nor a reason";
  EXPECT_EQ("", stale) << "listed callbacks no header declares";
}
