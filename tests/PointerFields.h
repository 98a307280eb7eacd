// How the headers' fields hold the objects they point to. A field that
// points to an object (anything with a Life(): every TObject, the
// containers) says how it holds it: by an owning type (std::unique_ptr,
// TObjectList), watched (TKept), or, as a raw pointer, listed by the tests
// of its area with its kind and why (PointerFieldKinds): owned (the holder
// frees it), a back link (a component or child to its owner or parent,
// which outlives it by construction), notified (a free notification clears
// it), and a few more. A new raw pointer to an object makes the check fail
// until it is given a watching type or a place in the list.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "EventHandlers.h"

namespace PointerFields {

// A raw pointer field to an object: "Class.Field", with its header and the
// class it points to.
struct TPointerField {
  std::string Header;
  std::string Pointee;
};

// The text of AType less its template arguments' text, kept apart in
// AArguments (the text between the outer angle brackets).
inline std::string OuterType(const std::string& AType, std::string& AArguments) {
  std::string outer;
  int angle = 0;
  AArguments.clear();
  for (char ch : AType) {
    if (ch == '<' && angle++ == 0) continue;
    if (ch == '>' && --angle == 0) continue;
    (angle > 0 ? AArguments : outer) += ch;
  }
  return outer;
}

// The classes that have a life: TObject and the classes that declare
// Life(), with every class derived from one.
inline std::set<std::string> LivingClasses(const std::map<std::string, EventHeaders::TClassDecl>& AClasses,
                                           const std::vector<std::string>& ATexts) {
  std::set<std::string> roots{"TObject"};
  static const std::regex life(R"(^TLifeWatch\s+Life\s*\(\s*\)\s*const\b)");
  for (const std::string& text : ATexts)
    EventHeaders::ScanDeclarations(
        text, [](const std::string&, const std::string&) {},
        [&](const std::string& AClass, const std::string& AStatement) {
          if (std::regex_search(AStatement, life)) roots.insert(AClass);
        });
  std::set<std::string> living = roots;
  for (const auto& [cls, decl] : AClasses)
    for (const std::string& root : roots)
      if (EventHeaders::DerivesFrom(AClasses, cls, root)) living.insert(cls);
  return living;
}

// The raw pointer fields to objects that the headers below ASourceRoot
// declare in their classes: T* FName, and containers of such pointers
// (std::vector<T*>, TDictionary<K, T*>, ...) other than the owning ones.
// Types that hold what they point to by themselves (TKept, std::unique_ptr,
// TObjectList, TObjectDictionary) are no raw pointers.
inline std::map<std::string, TPointerField> RawObjectPointerFields(const std::string& ASourceRoot) {
  std::vector<std::string> texts, unused, paths;
  EventHeaders::ReadSources(ASourceRoot, "", {".h"}, unused, texts, &paths);
  const auto classes = EventHeaders::ClassesIn(texts, paths);
  const std::set<std::string> living = LivingClasses(classes, texts);
  // Type aliases, resolved in field types (a registry declared as a
  // dictionary of pointers under its own name).
  std::map<std::string, std::string> aliases;
  static const std::regex alias(R"(\busing\s+(\w+)\s*=\s*(?:typename\s+)?([^;(){}]+);)");
  for (const std::string& text : texts)
    for (std::sregex_iterator it(text.begin(), text.end(), alias), end; it != end; ++it) aliases[(*it)[1]] = (*it)[2];
  // A field's declaration: its type, its '*'s, its name, perhaps an array
  // bound or an initializer (a declaration of several names is not read).
  static const std::regex declaration(
      R"(^((?:const\s+|volatile\s+|unsigned\s+|struct\s+|class\s+|typename\s+)*(?:::)?(?:\w+\s*(?:<.*>)?\s*::\s*)*\w+\s*(?:<.*>)?)((?:\s*(?:const\s*)?[*&]\s*(?:const\b)?)*)\s*(\w+)\s*(?:\[[^\]]*\])?\s*(?:=.*)?$)");
  static const std::regex pointee(R"(((?:::)?(?:\w+\s*::\s*)*\w+)\s*(?:<[^<>]*(?:<[^<>]*>[^<>]*)*>)?\s*(?:const\s*)?\*)");
  static const std::set<std::string> holding{"TKept", "unique_ptr", "TObjectList", "TObjectDictionary", "TFinally",
                                             "function", "TProc", "TFunc", "TEvent", "atomic"};
  static const std::set<std::string> notTypes{"return", "using", "typedef", "friend", "template", "delete", "goto",
                                              "throw", "case", "operator", "enum", "namespace", "else", "do"};
  std::map<std::string, TPointerField> fields;
  for (size_t i = 0; i < texts.size(); ++i)
    EventHeaders::ScanDeclarations(
        texts[i], [](const std::string&, const std::string&) {},
        [&](const std::string& AClass, const std::string& AStatement) {
          // A function (a parenthesis before any initializer) is no field.
          if (AStatement.find('(') < AStatement.find('=')) return;
          std::smatch m;
          if (!std::regex_match(AStatement, m, declaration)) return;
          static const std::regex qualifiers(R"(^(?:(?:const|volatile|unsigned|struct|class|typename)\s+)+)");
          std::string type = std::regex_replace(m[1].str(), qualifiers, ""), stars = m[2];
          const std::string name = m[3];
          if (notTypes.count(EventHeaders::LastName(type)) || stars.find('&') != std::string::npos) return;
          std::string arguments;
          for (int depth = 0; depth < 8; ++depth) {
            const auto a = aliases.find(EventHeaders::LastName(OuterType(type, arguments)));
            if (a == aliases.end() || !arguments.empty()) break;
            type = a->second;
            for (size_t end = type.find_last_not_of(" \t*"); end + 1 < type.size(); type.pop_back())
              if (type.back() == '*') stars += '*';
          }
          const std::string outer = EventHeaders::LastName(OuterType(type, arguments));
          std::string target;
          if (stars.find('*') != std::string::npos) {
            target = outer;
          } else if (!holding.count(outer)) {
            // A container of pointers: the first object among its arguments.
            for (std::sregex_iterator it(arguments.begin(), arguments.end(), pointee), end; it != end; ++it) {
              const std::string t = EventHeaders::LastName((*it)[1]);
              if (living.count(t) && !holding.count(t)) {
                target = t;
                break;
              }
            }
          }
          if (target.empty() || !living.count(target)) return;
          fields[AClass + "." + name] = {paths[i], target};
        });
  return fields;
}

}  // namespace PointerFields

// The kinds a listed field may be of ("kind: why" in a list):
//   owned      the holder frees it;
//   back link  its owner or parent, or what that owner owns for the
//              holder's whole life (a definition of the same model), which
//              outlives the holder by construction;
//   notified   a free notification, or the object taking itself out as it
//              goes, clears it;
//   watched    the object's life is kept beside the pointer and asked;
//   registry   a shader of the shader registry (its holder registers it
//              under names of its own and unregisters it, or it is shared
//              for the program's life);
//   lent       held for one call of the one that lends it (a scope, a
//              reader's state during a read, a frame's record) and dropped
//              before that call returns.
// A pointer kept past a call that is none of these is watched by its type
// (TKept) or by a notification that clears it.
inline const std::set<std::string>& PointerFieldKinds() {
  static const std::set<std::string> kinds{"owned", "back link", "notified", "watched", "registry", "lent"};
  return kinds;
}

// Checks that every raw pointer field to an object that the headers of
// AArea (a folder below the source root) declare is in AListed
// ("Class.Field" to "kind: why"), and that AListed names no field that is
// none. AProbe, a field known to be listed, shows that the headers were
// read.
inline void ExpectEveryPointerFieldHeld(const std::string& AArea, const std::string& AProbe,
                                        const std::map<std::string, std::string>& AListed) {
  std::map<std::string, PointerFields::TPointerField> fields;
  for (auto& [field, where] : PointerFields::RawObjectPointerFields(KORVANE_SOURCE_DIR))
    if (where.Header.rfind(AArea + "/", 0) == 0) fields[field] = where;
  ASSERT_TRUE(fields.count(AProbe)) << "the headers are read";
  std::string unlisted, stale, unkinded;
  for (const auto& [field, where] : fields)
    if (!AListed.count(field)) unlisted += field + " (" + where.Header + ", to " + where.Pointee + "); ";
  for (const auto& [field, why] : AListed) {
    if (!fields.count(field)) stale += field + "; ";
    const size_t colon = why.find(": ");
    if (colon == std::string::npos || !PointerFieldKinds().count(why.substr(0, colon)) || why.size() < colon + 8)
      unkinded += field + "; ";
  }
  EXPECT_EQ("", unlisted) << "raw pointer fields to objects that are neither watched nor listed with their kind";
  EXPECT_EQ("", stale) << "listed fields that the headers do not declare as raw pointers to objects";
  EXPECT_EQ("", unkinded) << "listed fields without a known kind and a reason";
}
