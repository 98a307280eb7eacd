// Number, Boolean and list text from untrusted input: the parsers must
// reject or accept it without crashing, and what they accept must survive a
// round trip through the matching writer.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Format.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Strings.h"

using namespace Korvane::Platform;

namespace {

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

std::vector<std::string> Items(const TStringList& AList) {
  std::vector<std::string> v;
  for (Integer i = 0; i < AList.Count(); ++i) v.push_back(AList.Strings(i));
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  Integer i32, back32;
  if (TryStrToInt(text, i32)) Check(TryStrToInt(IntToStr(i32), back32) && back32 == i32);
  Int64 i64, back64;
  if (TryStrToInt64(text, i64)) Check(TryStrToInt64(IntToStr(i64), back64) && back64 == i64);

  static const TFormatSettings en = TFormatSettings::Create("en-US");
  static const TFormatSettings de = TFormatSettings::Create("de-DE");
  for (const TFormatSettings* s : {&en, &de}) {
    double v, back;
    if (TryStrToFloat(text, v, *s) && std::isfinite(v))
      Check(TryStrToFloat(FloatToStrF(v, ffGeneral, 17, 0, *s), back, *s) && back == v);
  }
  bool b;
  TryStrToBool(text, b);

  // Lists: what the setters read, the getters write back the same.
  for (bool strict : {false, true}) {
    TStringList l, again;
    l.SetStrictDelimiter(strict);
    again.SetStrictDelimiter(strict);
    l.SetDelimitedText(text);
    again.SetDelimitedText(l.DelimitedText());
    Check(Items(l) == Items(again));
  }
  TStringList lines, again;
  lines.SetText(text);
  again.SetText(lines.Text());
  Check(Items(lines) == Items(again));

  AnsiUpperCase(text);
  AnsiLowerCase(text);
  return 0;
}
