/*
 * Converts between enumeration ordinals and names and yields display names of types. Alternative
 * names live in one mutex-guarded map keyed by type-info address, which the add and remove
 * functions change and EnumValue reads only after the type's own names fail.
 */
#include "platform/objects/TypeInfo.h"

#include <map>
#include <mutex>

#include "platform/objects/Object.h"
#include "platform/rtl/Strings.h"

namespace Korvane::Platform {

std::string TTypeInfo::EnumName(int64_t AOrdinal) const {
  // With names False and True, ordinal 1 gives "True", while 2 or -1 falls through to its decimal
  // text.
  if (EnumNames && AOrdinal >= 0 && AOrdinal < static_cast<int64_t>(EnumNames->Names.size()))
    return EnumNames->Names[static_cast<size_t>(AOrdinal)];
  return std::to_string(AOrdinal);
}

namespace {

struct TEnumAliases {
  int64_t First = 0;
  std::vector<std::string> Names;
};

// Built on first call, so static initialisers in other source files can already use it.
std::mutex& EnumAliasLock() {
  static std::mutex lock;
  return lock;
}

std::map<const TTypeInfo*, TEnumAliases>& EnumAliases() {
  static std::map<const TTypeInfo*, TEnumAliases> aliases;
  return aliases;
}

}  // namespace

int64_t TTypeInfo::EnumValue(std::string_view AName) const {
  if (!EnumNames) return -1;
  for (size_t i = 0; i < EnumNames->Names.size(); ++i)
    if (SameText(EnumNames->Names[i], AName)) return static_cast<int64_t>(i);
  std::lock_guard<std::mutex> guard(EnumAliasLock());
  auto it = EnumAliases().find(this);
  if (it == EnumAliases().end()) return -1;
  // Empty entries are gaps: with First 5 and names "a", "", "c", "C" yields 7 and an empty name
  // never matches.
  for (size_t i = 0; i < it->second.Names.size(); ++i)
    if (!it->second.Names[i].empty() && SameText(it->second.Names[i], AName))
      return it->second.First + static_cast<int64_t>(i);
  return -1;
}

void AddEnumElementAliases(const TTypeInfo* AType, const std::vector<std::string>& AAliases, int64_t AFirst) {
  if (!AType) return;
  std::lock_guard<std::mutex> guard(EnumAliasLock());
  EnumAliases()[AType] = TEnumAliases{AFirst, AAliases};
}

void RemoveEnumElementAliases(const TTypeInfo* AType) {
  std::lock_guard<std::mutex> guard(EnumAliasLock());
  EnumAliases().erase(AType);
}

std::string TypeName(const TTypeInfo* AType) {
  if (!AType) return "";
  // A class type's own Name is just "class", so the metaclass supplies the real one.
  if (AType->Kind == tkClass && AType->ClassType()) return AType->ClassType()->ClassName();
  return AType->Name;
}

}  // namespace Korvane::Platform
