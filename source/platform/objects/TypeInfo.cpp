#include "platform/objects/TypeInfo.h"

#include "platform/objects/Object.h"
#include "platform/rtl/Strings.h"

namespace Korvane::Platform {

std::string TTypeInfo::EnumName(int64_t AOrdinal) const {
  if (EnumNames && AOrdinal >= 0 && AOrdinal < static_cast<int64_t>(EnumNames->Names.size()))
    return EnumNames->Names[static_cast<size_t>(AOrdinal)];
  return std::to_string(AOrdinal);
}

int64_t TTypeInfo::EnumValue(std::string_view AName) const {
  if (!EnumNames) return -1;
  for (size_t i = 0; i < EnumNames->Names.size(); ++i)
    if (SameText(EnumNames->Names[i], AName)) return static_cast<int64_t>(i);
  return -1;
}

std::string TypeName(const TTypeInfo* AType) {
  if (!AType) return "";
  if (AType->Kind == tkClass && AType->ClassType()) return AType->ClassType()->ClassName();
  return AType->Name;
}

}  // namespace Korvane::Platform
