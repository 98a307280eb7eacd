/*
 * Turns enum ordinals into names and back, and gives a type's printable name, falling back to
 * decimal text, -1 or an empty string where there is nothing to find.
 */
#include "platform/TypeInfo.h"

#include "platform/Object.h"

namespace Korvane::Platform {

namespace {
// Folds only A to Z, so other bytes must match exactly and the locale plays no part.
bool SameAscii(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    char a = A[i], b = B[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}
}  // namespace

std::string TTypeInfo::EnumName(int64_t AOrdinal) const {
  if (EnumNames && AOrdinal >= 0 && AOrdinal < static_cast<int64_t>(EnumNames->Names.size()))
    return EnumNames->Names[static_cast<size_t>(AOrdinal)];
  return std::to_string(AOrdinal);
}

// The first match wins. Decimal text that EnumName gave for an unnamed ordinal is not parsed back.
int64_t TTypeInfo::EnumValue(std::string_view AName) const {
  if (!EnumNames) return -1;
  for (size_t i = 0; i < EnumNames->Names.size(); ++i)
    if (SameAscii(EnumNames->Names[i], AName)) return static_cast<int64_t>(i);
  return -1;
}

std::string TypeName(const TTypeInfo* AType) {
  if (!AType) return "";
  if (AType->Kind == tkClass && AType->ClassType()) return AType->ClassType()->ClassName();
  return AType->Name;
}

}  // namespace Korvane::Platform
