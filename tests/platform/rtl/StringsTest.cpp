/*
 * Checks the string routines: number and boolean parsing and formatting, trimming, case mapping,
 * comparison, searching, quoting and TStringBuilder. Most tests are tables walked by a loop, with
 * the input streamed into the failure message where the table holds it. Parser tests preset the
 * output variable, so they can tell a written result from an untouched one. Non-ASCII text is
 * spelled as UTF-8 byte escapes, which keeps the expected bytes independent of the source
 * encoding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/Unicode.h"

using namespace Korvane::Platform;

namespace {

// Actual is computed while the table is being built, so all calls run before the first comparison,
// and an exception from one of them ends the test with no row compared.
struct TextCase {
  const char* Expected;
  std::string Actual;
};

// ---------------------------------------------------------------------------
// Integers.

TEST(StringsTest, StrToIntAcceptsDecimalAndHexForms) {
  // Hex text covers the full 32-bit pattern, so $80000000 is INT32_MIN and $FFFFFFFF is -1, while
  // the same magnitudes in decimal are out of range. The sign stands before the prefix, and
  // leading zeros do not count towards the width.
  const struct {
    const char* Text;
    Integer Value;
  } cases[] = {
      {"0", 0},
      {"123", 123},
      {"   42", 42},
      {"+7", 7},
      {"-15", -15},
      {"0007", 7},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"$FF", 255},
      {"$ff", 255},
      {"0x1f", 31},
      {"0XAB", 171},
      {"x10", 16},
      {"X10", 16},
      {"-$10", -16},
      {"$7FFFFFFF", INT32_MAX},
      {"$80000000", INT32_MIN},
      {"$FFFFFFFF", -1},
      {"$00000000000001", 1},
  };
  for (const auto& c : cases) {
    // 12345 is none of the expected values, so a parser that returned true without storing a
    // result would be caught.
    Integer v = 12345;
    EXPECT_TRUE(TryStrToInt(c.Text, v)) << c.Text;
    EXPECT_EQ(c.Value, v) << c.Text;
    EXPECT_EQ(c.Value, StrToInt(c.Text)) << c.Text;
  }
}

TEST(StringsTest, StrToIntRejectsBadText) {
  // Only leading spaces are skipped: a leading tab or a trailing space is refused. $100000000
  // needs 33 bits, and the Arabic-Indic digit at the end shows that only ASCII digits count.
  const char* cases[] = {"",           " ",           "-",          "+",
                         "$",          "0x",          "12a",        "12 ",
                         "1 2",        "--1",         "- 1",        "1.0",
                         "\t1",        "0x-1",        "$G",         "1e3",
                         "2147483648", "-2147483649", "$100000000", "99999999999999999999999",
                         "\xD9\xA1"};
  for (const char* text : cases) {
    Integer v = 99;
    EXPECT_FALSE(TryStrToInt(text, v)) << text;
    // A failed parse must leave the caller's variable alone.
    EXPECT_EQ(99, v) << text;
    EXPECT_EQ(-5, StrToIntDef(text, -5)) << text;
  }
  Integer v;
  // The explicit length keeps the NUL in the string; built from the bare literal it would be just
  // "1" and would parse.
  EXPECT_FALSE(TryStrToInt(std::string("1\0", 2), v));  // an embedded NUL is not the end
  try {
    StrToInt("12x");
    FAIL();
  } catch (const EConvertError& E) {
    EXPECT_EQ("'12x' is not a valid integer value", E.Message());
  }
  // One above INT64_MAX, so the throwing form reports range errors the same way as syntax errors.
  EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
}

TEST(StringsTest, StrToInt64Range) {
  const struct {
    const char* Text;
    bool Ok;
    Int64 Value;
  } cases[] = {
      {"9223372036854775807", true, INT64_MAX}, {"-9223372036854775808", true, INT64_MIN},
      {"2147483648", true, 2147483648LL},       {"$FFFFFFFFFFFFFFFF", true, -1},
      {"$8000000000000000", true, INT64_MIN},   {"-0x1", true, -1},
      {"9223372036854775808", false, 0},        {"-9223372036854775809", false, 0},
      {"$10000000000000000", false, 0},         {"18446744073709551616", false, 0},
  };
  for (const auto& c : cases) {
    Int64 v = 0;
    EXPECT_EQ(c.Ok, TryStrToInt64(c.Text, v)) << c.Text;
    // Value is only a filler in the refused rows, so it is compared just for the accepted ones.
    if (c.Ok) {
      EXPECT_EQ(c.Value, v) << c.Text;
    }
  }
}

TEST(StringsTest, IntToStrAndIntToHex) {
  // The second argument of IntToHex is a minimum: 0xABCDEF keeps six digits when asked for two,
  // and zero still prints one. Negative numbers show the full width of their type, eight digits
  // for 32 bits and sixteen for Int64. A width of 1000 is cut down rather than obeyed.
  const TextCase cases[] = {
      {"0", IntToStr(0)},
      {"-2147483648", IntToStr(INT32_MIN)},
      {"9223372036854775807", IntToStr(INT64_MAX)},
      {"-9223372036854775808", IntToStr(INT64_MIN)},
      {"00FF", IntToHex(255, 4)},
      {"ABCDEF", IntToHex(0xABCDEF, 2)},
      {"0", IntToHex(0, 0)},
      {"FFFFFFFF", IntToHex(-1, 2)},
      {"FFFFFFFFFFFFFFFF", IntToHex(Int64{-1}, 1)},
      {"00000000000000000000000000000001", IntToHex(1, 1000)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Expected, c.Actual);
}

// ---------------------------------------------------------------------------
// Floats.

TEST(StringsTest, StrToFloatAcceptsTheDocumentedForms) {
  // Unlike integers, floats may have trailing blanks. Results too small for a double become zero
  // and are accepted, whereas too large ones are refused in the next test. A zero mantissa stays
  // zero however large its exponent, so "0e999999999999999999999" must not count as overflow.
  const struct {
    const char* Text;
    double Value;
  } cases[] = {
      {"1.5", 1.5},
      {"  -2.5e3  ", -2500},
      {"1e-2", 0.01},
      {"1E+2", 100},
      {".5", 0.5},
      {"5.", 5},
      {"+3", 3},
      {"0.1", 0.1},
      {"007.250", 7.25},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"1e-400", 0},
      {"0.000000000000000000000000000000000000000000000000001e-300", 0},
      {"0e999999999999999999999", 0},
      {"inf", std::numeric_limits<double>::infinity()},
      {" -INF", -std::numeric_limits<double>::infinity()},
  };
  for (const auto& c : cases) {
    double v = 12345;
    EXPECT_TRUE(TryStrToFloat(c.Text, v)) << c.Text;
    EXPECT_EQ(c.Value, v) << c.Text;
  }
  double v = 0;
  EXPECT_TRUE(TryStrToFloat("-NaN", v));
  // NaN is unequal even to itself, so it cannot sit in the table above and needs isnan.
  EXPECT_TRUE(std::isnan(v));
  EXPECT_TRUE(TryStrToFloat("-1e-400", v));
  // Zero and negative zero compare equal; only signbit shows that the sign survived the underflow.
  EXPECT_TRUE(v == 0 && std::signbit(v));
}

TEST(StringsTest, StrToFloatRejectsBadText) {
  // Thousands separators are refused as well as misplaced signs and incomplete exponents. The
  // special names must match in full, so "infinity" and "nan1" fail although "inf" and "nan" are
  // accepted.
  const char* cases[] = {"",    "   ", "1,5",   "1,000.5", "1e",    "1e+",    "e5",
                         ".",   "-",   "1.2.3", "0x10",    "1e400", "-1e309", "infinity",
                         "1 5", "1_0", "--1",   "+-1",     "1e5.0", "nan1",   "\t1"};
  for (const char* text : cases) {
    double v = 99;
    EXPECT_FALSE(TryStrToFloat(text, v)) << text;
    EXPECT_EQ(99, v) << text;
    EXPECT_EQ(-1, StrToFloatDef(text, -1)) << text;
  }
  try {
    StrToFloat("abc");
    FAIL();
  } catch (const EConvertError& E) {
    EXPECT_EQ("'abc' is not a valid floating point value", E.Message());
  }
}

TEST(StringsTest, StrToFloatUsesTheSettingsSeparator) {
  // The decimal separator of the settings replaces '.' instead of joining it, so "1.5" fails here.
  // Group separators are not accepted on input under these settings either.
  TFormatSettings de = TFormatSettings::Create("de-DE");
  EXPECT_EQ(1.5, StrToFloat("1,5", de));
  EXPECT_EQ(-0.25, StrToFloat(" -,25e0 ", de));
  EXPECT_THROW(StrToFloat("1.5", de), EConvertError);
  EXPECT_THROW(StrToFloat("1.000,5", de), EConvertError);
  // 17 significant digits read back to the same double under either settings.
  const double values[] = {0.1,
                           1.0 / 3,
                           -2.5e-300,
                           6.02214076e23,
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::denorm_min()};
  // The values include both ends of the positive range, where one wrong digit or a slip in the
  // exponent would overflow or vanish.
  for (double x : values) {
    EXPECT_EQ(x, StrToFloat(FloatToStrF(x, ffGeneral, 17, 0, de), de)) << x;
    EXPECT_EQ(x, StrToFloat(FloatToStrF(x, ffGeneral, 17, 0))) << x;
  }
}

// A picture holds up to three sections, for positive, negative and zero values. The section is
// settled after rounding: 0.01 under "0.0" rounds to zero and takes the third, and -0.01 prints
// "0.0" without brackets or sign. Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3.
TEST(StringsTest, FormatFloatPictures) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const TFormatSettings de = TFormatSettings::Create("de-DE");
  // Rounding may carry into the exponent: 9.6 under "0E+0" becomes 1E+1. Values keep 15
  // significant digits, so 123456789012345678 ends in 346000. An empty negative section falls back
  // to the first with a minus sign, an empty first one to general format. 1e20 switches to an
  // exponent although the picture has none. Quoted text is literal, including ';', '0' and '#'.
  const TextCase cases[] = {
      {"1.5000000", FormatFloat("0.0000000", 1.5)},
      {"0.13", FormatFloat("0.00", 0.125)},
      {"1,234,567.89", FormatFloat("#,##0.00", 1234567.891)},
      {"1.234.567,89", FormatFloat("#,##0.00", 1234567.891, de)},
      {"2.5", FormatFloat("0.###", 2.5)},
      {"2", FormatFloat("0.###", 2.0)},
      {"0", FormatFloat("0", -0.4)},
      {"1.23E+04", FormatFloat("0.00E+00", 12345)},
      {"1.23E04", FormatFloat("0.00E-00", 12345)},
      {"1.23e-3", FormatFloat("0.00e-0", 0.00123)},
      {"12.3E+03", FormatFloat("00.0E+00", 12345)},
      {"1.5E+03", FormatFloat("0.##E+00", 1500)},
      {"1E+1", FormatFloat("0E+0", 9.6)},
      {"0.00E+00", FormatFloat("0.00E+00", 0)},
      {"-1.00E-05", FormatFloat("0.00E+00", -1e-5)},
      {"", FormatFloat("#", 0)},
      {".5", FormatFloat("#.##", 0.5)},
      {"1.50", FormatFloat(".00", 1.5)},
      {"005", FormatFloat("000", 5)},
      {"3", FormatFloat("0", 2.5)},
      {"-3", FormatFloat("0", -2.5)},
      {"1", FormatFloat("0", 0.5)},
      {"-0.01", FormatFloat("0.00", -0.005)},
      {"0.00", FormatFloat("0.00", -1e-10)},
      {"-1,234", FormatFloat("#,##0", -1234)},
      {"1,000", FormatFloat("#,##0", 1000)},
      {"123", FormatFloat("#,##0", 123)},
      {"1,234,567", FormatFloat("#,###", 1234567)},
      {"(5)", FormatFloat("0;(0)", -5)},
      {"zero", FormatFloat("0;(0);'zero'", 0)},
      {"zero", FormatFloat("0.0;(0.0);'zero'", 0.01)},
      {"zero", FormatFloat("0;-0;zero", -0.0)},
      {"0.0", FormatFloat("0.0;(0.0)", -0.01)},
      {"-1.5", FormatFloat("0.0;;'zero'", -1.5)},
      {"$1,234.50", FormatFloat("'$'#,##0.00", 1234.5)},
      {"-$5.00", FormatFloat("\"$\"0.00", -5)},
      {"12 kg; 0#.", FormatFloat("0 'kg; 0#.'", 12)},
      {"12-34", FormatFloat("00-00", 1234)},
      {"1E20", FormatFloat("0.0", 1e20)},
      {"1.5", FormatFloat("", 1.5)},
      {"(2)", FormatFloat(";(0)", -1.5)},
      {"1.5", FormatFloat(";(0)", 1.5)},
      {"NAN", FormatFloat("0.00", nan)},
      {"INF", FormatFloat("0.00", inf)},
      {"-INF", FormatFloat("0.00", -inf)},
      {"3.14", FormatFloat("0.00" + std::string(1000, '#'), 3.14)},
      {"0.10000000000000000000", FormatFloat("0.00000000000000000000", 0.1)},
      {"123456789012346000", FormatFloat("0", 123456789012345678.0)},
      {"1.2345678901234600000E+17", FormatFloat("0.0000000000000000000E+00", 123456789012345678.0)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Expected, c.Actual);
  // Long pictures: every '0' shows, far past the digits a double holds.
  EXPECT_EQ("0.5" + std::string(999, '0'), FormatFloat("0." + std::string(1000, '0'), 0.5));
  // Padding works on the left too: 1001 places and one digit leave 1000 zeros before the 7.
  EXPECT_EQ(std::string(1000, '0') + "7", FormatFloat(std::string(1001, '0'), 7));
  // 100 is scaled to 1 with exponent 2, and the zeros of the mantissa are still all written.
  EXPECT_EQ("1." + std::string(1000, '0') + "E+2",
            FormatFloat("0." + std::string(1000, '0') + "E+0", 100));
}

// ---------------------------------------------------------------------------
// Booleans.

TEST(StringsTest, Booleans) {
  // Without the second argument the result is numeric, with -1 for true; passing true asks for
  // words.
  EXPECT_EQ("-1", BoolToStr(true));
  EXPECT_EQ("0", BoolToStr(false));
  EXPECT_EQ("True", BoolToStr(true, true));
  EXPECT_EQ("False", BoolToStr(false, true));
  // Text that is not a word is read as a number, and nonzero means true, so "2.5" is true and "$0"
  // false.
  const struct {
    const char* Text;
    bool Value;
  } good[] = {{"true", true}, {"FALSE", false}, {"True", true}, {"0", false}, {"1", true},
              {"-1", true},   {"2.5", true},    {"0.0", false}, {"$0", false}};
  for (const auto& c : good) {
    // Starting from the opposite value proves that the result was really stored.
    bool v = !c.Value;
    EXPECT_TRUE(TryStrToBool(c.Text, v)) << c.Text;
    EXPECT_EQ(c.Value, v) << c.Text;
  }
  // The words allow no surrounding blanks, and "nan" is refused although the float parser accepts
  // it.
  for (const char* text : {"", "yes", "truex", "nan", " true"}) {
    bool v;
    EXPECT_FALSE(TryStrToBool(text, v)) << text;
  }
  try {
    StrToBool("maybe");
    FAIL();
  } catch (const EConvertError& E) {
    EXPECT_EQ("'maybe' is not a valid boolean value", E.Message());
  }
}

// ---------------------------------------------------------------------------
// Trimming, case, comparison.

TEST(StringsTest, TrimRemovesControlCharactersAndBlanksOnly) {
  // The string starts with a NUL, so the length of 6 has to be given; otherwise it would be empty.
  // Trim must drop the NUL and the \x01 along with the blanks.
  const std::string withNul("\0 a b\x01", 6);
  const TextCase cases[] = {
      {"a b", Trim("  a b \t\r\n")},
      {"a b", Trim(withNul)},
      {"", Trim(" \t ")},
      {"\xC2\xA0x\xC2\xA0", Trim(" \xC2\xA0x\xC2\xA0 ")},  // no-break spaces are kept
      {"a ", TrimLeft("\t a ")},
      {" a", TrimRight(" a\r\n")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Expected, c.Actual);
}

TEST(StringsTest, CaseMapping) {
  const TextCase cases[] = {
      {"\xC3\x84"
       "bc-1",
       LowerCase("\xC3\x84"
                 "BC-1")},
      {"\xC3\xA4"
       "BC",
       UpperCase("\xC3\xA4"
                 "bc")},
      {"\xC3\x84\xC3\x96\xC3\x9C \xC3\x9F \xC5\xB8",
       AnsiUpperCase("\xC3\xA4\xC3\xB6\xC3\xBC \xC3\x9F \xC3\xBF")},
      {"\xC3\xA4\xC3\xB6\xC3\xBC \xC3\xBF", AnsiLowerCase("\xC3\x84\xC3\x96\xC3\x9C \xC5\xB8")},
      {"ii", AnsiLowerCase("\xC4\xB0I")},
      {"IS\xCE\x9C", AnsiUpperCase("\xC4\xB1\xC5\xBF\xC2\xB5")},  // dotless i, long s, micro
      {"\xC4\xB3\xC5\x82\xC5\xBE", AnsiLowerCase("\xC4\xB2\xC5\x81\xC5\xBD")},
      {"\xCE\x86\xCE\xA3\xCE\xA3", AnsiUpperCase("\xCE\xAC\xCF\x83\xCF\x82")},
      {"\xCE\x90", AnsiLowerCase("\xCE\x90")},  // no simple mapping either way
      {"\xCE\x90", AnsiUpperCase("\xCE\x90")},
      {"\xD0\x9F\xD0\xA0\xD0\x98 \xD0\x81\xD0\x96",
       AnsiUpperCase("\xD0\xBF\xD1\x80\xD0\xB8 \xD1\x91\xD0\xB6")},
      {"\xD2\x91", AnsiLowerCase("\xD2\x90")},
      {"\xFF"
       "A\xE4\xB8\xAD",
       AnsiUpperCase("\xFF"
                     "a\xE4\xB8\xAD")},  // malformed and CJK kept
      {"\xC3", AnsiUpperCase("\xC3")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Expected, c.Actual);

  // Every mapped character of the covered blocks maps back, except the few
  // lower-case letters that share a capital with another one.
  for (char32_t cp = 0x80; cp < 0x500; ++cp) {
    std::string s;
    AppendUTF8(s, cp);
    std::string up = AnsiUpperCase(s), low = AnsiLowerCase(s);
    // These four share a capital with another letter: dotless i with i, long s with s, the micro
    // sign with mu, and final sigma with sigma. Mapping back gives the other letter, so they
    // cannot make the round trip.
    if (up != s && cp != 0x131 && cp != 0x17F && cp != 0xB5 && cp != 0x3C2) {
      EXPECT_EQ(s, AnsiLowerCase(up)) << std::hex << static_cast<uint32_t>(cp);
    }
    if (low != s && cp != 0x130) {
      EXPECT_EQ(s, AnsiUpperCase(low)) << std::hex << static_cast<uint32_t>(cp);
    }
  }
}

TEST(StringsTest, Comparisons) {
  // Results are exactly -1, 0 or 1. CompareText folds to capitals, so '_' (0x5F) sorts after 'A'
  // (0x41), while CompareStr sees it before 'a' (0x61). Bytes compare as unsigned, which puts 0xC3
  // after every ASCII letter.
  const struct {
    const char* A;
    const char* B;
    int Text, Str;
  } cases[] = {
      {"abc", "abc", 0, 0},    {"abc", "ABC", 0, 1}, {"abc", "ABD", -1, 1},
      {"ab", "a", 1, 1},       {"", "a", -1, -1},    {"_", "a", 1, -1},  // '_' sorts after letters
      {"\xC3\xA4", "a", 1, 1}, {"B", "a", 1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Text, CompareText(c.A, c.B)) << c.A << " " << c.B;
    // Swapping the arguments must flip the sign, or sorting with this comparison would be
    // inconsistent.
    EXPECT_EQ(-c.Text, CompareText(c.B, c.A)) << c.A << " " << c.B;
    EXPECT_EQ(c.Str, CompareStr(c.A, c.B)) << c.A << " " << c.B;
    EXPECT_EQ(c.Text == 0, SameText(c.A, c.B)) << c.A << " " << c.B;
  }
  EXPECT_FALSE(SameText("\xC3\xA4", "\xC3\x84"));  // ASCII only
}

// ---------------------------------------------------------------------------
// Searching, copying, replacing.

TEST(StringsTest, PosAndCopy) {
  // Positions count from 1, and 0 means not found. The result is measured from the start of the
  // text, not from the offset: searching "aba" for "a" from 2 gives 3. An offset below 1 or an
  // empty search string finds nothing.
  const struct {
    const char* Sub;
    const char* Text;
    Int64 Offset, Result;
  } pos[] = {{"b", "abc", 1, 2},     {"", "abc", 1, 0},  {"x", "abc", 1, 0},
             {"a", "aba", 2, 3},     {"a", "aba", 0, 0}, {"a", "aba", 4, 0},
             {"aba", "ababa", 2, 3}, {"c", "abc", 3, 3}, {"abcd", "abc", 1, 0}};
  for (const auto& c : pos) EXPECT_EQ(c.Result, Pos(c.Sub, c.Text, c.Offset)) << c.Sub << c.Offset;
  EXPECT_EQ(3, Pos("c", "abc"));

  // A start below 1 is moved to 1 without shortening the count, so (-5, 2) still yields two
  // characters. The INT64_MAX rows would overflow if start and count were simply added.
  const TextCase copy[] = {
      {"bcd", Copy("abcdef", 2, 3)},
      {"ab", Copy("abcdef", 0, 2)},
      {"ab", Copy("abcdef", -5, 2)},
      {"ef", Copy("abcdef", 5, 100)},
      {"", Copy("abcdef", 7, 1)},
      {"", Copy("abcdef", 1, -1)},
      {"", Copy("abcdef", INT64_MAX, INT64_MAX)},
      {"bcdef", Copy("abcdef", 2, INT64_MAX)},
      {"", Copy("", 1, 1)},
  };
  for (const auto& c : copy) EXPECT_EQ(c.Expected, c.Actual);
}

TEST(StringsTest, PrefixesSuffixesContains) {
  EXPECT_TRUE(StartsText("AB", "abc"));
  EXPECT_FALSE(StartsStr("AB", "abc"));
  EXPECT_TRUE(StartsStr("ab", "abc"));
  EXPECT_FALSE(StartsText("abcd", "abc"));
  EXPECT_TRUE(EndsText("BC", "abc"));
  EXPECT_FALSE(EndsStr("BC", "abc"));
  EXPECT_TRUE(EndsStr("", "abc"));
  EXPECT_FALSE(EndsText("xabc", "abc"));
  // Mind the argument order: ContainsText takes the text first, whereas the Starts and Ends
  // functions take the sought part first.
  EXPECT_TRUE(ContainsText("Hello World", "WORLD"));
  EXPECT_FALSE(ContainsText("Hello", "World"));
}

TEST(StringsTest, StringReplace) {
  // Matches are taken from left to right without overlap, so "aaa" becomes "ba". Inserted text is
  // not searched again, which is why replacing "a" by "aa" ends. An empty pattern changes nothing.
  const TextCase cases[] = {
      {"a-bXc", StringReplace("aXbXc", "X", "-", {})},
      {"a-b-c", StringReplace("aXbXc", "X", "-", {rfReplaceAll})},
      {"a-bxc", StringReplace("aXbxc", "X", "-", {rfReplaceAll})},
      {"a-b-c", StringReplace("aXbxc", "x", "-", {rfReplaceAll, rfIgnoreCase})},
      {"a-bxc", StringReplace("aXbxc", "x", "-", {rfIgnoreCase})},
      {"ba", StringReplace("aaa", "aa", "b", {rfReplaceAll})},
      {"aaaa", StringReplace("aa", "a", "aa", {rfReplaceAll})},
      {"abc", StringReplace("abc", "", "x", {rfReplaceAll})},
      {"", StringReplace("abc", "abc", "", {})},
      {"[\xC3\x84]", StringReplace("\xC3\x84", "\xC3\x84", "[\xC3\x84]", {rfIgnoreCase})},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Expected, c.Actual);
}

TEST(StringsTest, SplitDupeAndIdentifiers) {
  using V = std::vector<std::string>;
  // Each character of the second argument is a separator by itself, and two neighbours enclose an
  // empty item. Empty text gives no items at all, but a single separator gives two.
  EXPECT_EQ((V{"a", "b", "", "c"}), SplitString("a,b;;c", ",;"));
  EXPECT_EQ(V{}, SplitString("", ","));
  EXPECT_EQ((V{"", ""}), SplitString(",", ","));
  EXPECT_EQ((V{"abc"}), SplitString("abc", ""));

  EXPECT_EQ("xxx", StringOfChar('x', 3));
  EXPECT_EQ("", StringOfChar('x', -1));
  EXPECT_EQ("ababab", DupeString("ab", 3));
  EXPECT_EQ("", DupeString("ab", 0));

  for (const char* s : {"a", "_", "_a1", "A_b9"}) EXPECT_TRUE(IsValidIdent(s)) << s;
  // Only ASCII letters count, so an a-umlaut is not a valid identifier.
  for (const char* s : {"", "1a", "a-b", "a b", "\xC3\xA4", "a."})
    EXPECT_FALSE(IsValidIdent(s)) << s;
}

TEST(StringsTest, Quoting) {
  EXPECT_EQ("'it''s'", QuotedStr("it's"));
  EXPECT_EQ("''", QuotedStr(""));
  EXPECT_EQ("\"a\"\"b\"", AnsiQuotedStr("a\"b", '"'));
  // Text after the closing quote is dropped, as in the sixth row. Without a closing quote the
  // input comes back whole, opening quote included.
  const TextCase dequoted[] = {
      {"it's", AnsiDequotedStr("'it''s'", '\'')},
      {"abc", AnsiDequotedStr("abc", '\'')},
      {"'abc", AnsiDequotedStr("'abc", '\'')},      // unterminated: unchanged
      {"'abc''", AnsiDequotedStr("'abc''", '\'')},  // the last quote is a doubled one
      {"", AnsiDequotedStr("''", '\'')},
      {"a", AnsiDequotedStr("'a'b", '\'')},
      {"", AnsiDequotedStr("", '\'')},
      {"a'b", AnsiDequotedStr(QuotedStr("a'b"), '\'')},
  };
  for (const auto& c : dequoted) EXPECT_EQ(c.Expected, c.Actual);

  // The position is a zero-based index that must point at the opening quote. It moves just past
  // the closing quote at 6, so it ends at 7, on the 'y'.
  size_t pos = 1;
  bool terminated = false;
  EXPECT_EQ("a'b", AnsiExtractQuotedStr("x'a''b'y", pos, '\'', &terminated));
  EXPECT_EQ(7u, pos);
  EXPECT_TRUE(terminated);
  // Index 0 holds 'x', not a quote, so nothing is extracted and the position stays put. The last
  // argument may be left out.
  pos = 0;
  EXPECT_EQ("", AnsiExtractQuotedStr("x'a'", pos, '\''));
  EXPECT_EQ(0u, pos);
}

// ---------------------------------------------------------------------------

TEST(StringsTest, StringBuilder) {
  TStringBuilder sb;
  // The literal's type picks the overload: ' ' adds a character and not its code, and true adds
  // the word.
  sb.Append("x=").Append(5).Append(' ').Append(1.5).Append(true).Append(Int64{-3});
  sb.Append(std::string("s")).Append(7u).Append(UINT64_MAX).AppendLine();
  sb.AppendFormat("%d-%s", {1, "a"}).AppendLine("!");
  EXPECT_EQ("x=5 1.5True-3s718446744073709551615\r\n1-a!\r\n", sb.ToString());

  sb.Clear().Append("bcd");
  // Length() has to be read after the first Insert, an order C++17 guarantees for chained calls.
  // It is then 4, giving "abcde", and removing two from index 1 leaves "ade". Read earlier it
  // would be 3 and the result "aed".
  sb.Insert(0, "a").Insert(sb.Length(), "e").Remove(1, 2);
  EXPECT_EQ("ade", sb.ToString());
  EXPECT_EQ(3, sb.Length());
  EXPECT_THROW(sb.Insert(-1, "x"), EArgumentOutOfRangeException);
  // Inserting at 3, the length, would append; 4 is the first index out of range.
  EXPECT_THROW(sb.Insert(4, "x"), EArgumentOutOfRangeException);
  EXPECT_THROW(sb.Remove(0, 4), EArgumentOutOfRangeException);
  EXPECT_THROW(sb.Remove(-1, 1), EArgumentOutOfRangeException);
  EXPECT_THROW(sb.Remove(1, -1), EArgumentOutOfRangeException);
  // Adding index and count would overflow in this call and the next, so the range check has to
  // avoid that sum.
  EXPECT_THROW(sb.Remove(INT64_MAX, 1), EArgumentOutOfRangeException);
  EXPECT_THROW(sb.Remove(1, INT64_MAX), EArgumentOutOfRangeException);
  EXPECT_EQ("ade", sb.ToString());
  // Removing nothing at the very end is within range and changes nothing.
  sb.Remove(3, 0);
  EXPECT_EQ("ade", sb.ToString());
}

}  // namespace
