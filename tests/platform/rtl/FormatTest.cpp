/*
 * Holds number formatting, rounding and the exception classes to exact results. Most formatting
 * tests are tables of expected and actual text; the calls run while the table is built, so an
 * exception in one row ends the test before any row is compared. Separators come from a
 * TFormatSettings: calls without one use the process-wide settings, which are expected to stay
 * en-US, while other calls pass the settings of a named locale or of the user's environment. The
 * exception tests check that class name, message and dynamic type survive throwing, holding and
 * raising again.
 */
#include "platform/rtl/Format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "platform/rtl/Exceptions.h"
#include "platform/TestLocale.h"

using namespace Korvane::Platform;

namespace {

struct FormatCase {
  const char* Expected;
  std::string Actual;
};

TEST(FormatTest, Specifiers) {
  int dummy = 0;
  // For integers the precision is a minimum number of digits without the sign, so %.3d makes -5
  // into -005, while the width pads with spaces. A 32-bit -1 under %u or %x is read as unsigned
  // and gives 4294967295 or FFFFFFFF. A star takes the width from the arguments: {4, 7} prints 7
  // in four columns. Fixed decimals round an exact half away from zero (0.125 gives 0.13) and drop
  // the sign of a result that rounds to zero. For %e the precision counts all significant digits,
  // so %.3e gives 1.50E-002.
  const FormatCase cases[] = {
      {"42", Format("%d", {42})},
      {"-7", Format("%d", {-7})},
      {"005", Format("%.3d", {5})},
      {"-005", Format("%.3d", {-5})},
      {"   42", Format("%5d", {42})},
      {"42   |", Format("%-5d|", {42})},
      {"9223372036854775807", Format("%d", {INT64_MAX})},
      {"18446744073709551615", Format("%u", {UINT64_MAX})},
      {"4294967295", Format("%u", {-1})},
      {"FF", Format("%x", {255})},
      {"FFFFFFFF", Format("%x", {-1})},
      {"00FF", Format("%.4x", {255})},
      {"abc", Format("%s", {"abc"})},
      {"ab", Format("%.2s", {"abc"})},
      {"  abc", Format("%5s", {std::string("abc")})},
      {"x", Format("%s", {'x'})},
      {"True/False", Format("%s/%s", {true, false})},
      {"100%", Format("%d%%", {100})},
      {"b a", Format("%1:s %0:s", {"a", "b"})},
      {"a b a", Format("%s %s %0:s", {"a", "b"})},
      {"   7", Format("%*d", {4, 7})},
      {"only", Format("only", {1, 2, 3})},
      {"3.14", Format("%f", {3.14159})},
      {"3.142", Format("%.3f", {3.14159})},
      {"0.13", Format("%.2f", {0.125})},
      {"-0.50", Format("%.2f", {-0.5})},
      {"0.00", Format("%.2f", {-0.001})},
      {"1,234,567.89", Format("%n", {1234567.891})},
      {"-1,000", Format("%.0n", {-1000.0})},
      {"1.00000000000000E+003", Format("%e", {1000.0})},
      {"1.50E-002", Format("%.3e", {0.015})},
      {"0.1", Format("%g", {0.1})},
      {"$1,234.50", Format("%m", {1234.5})},
      {"($2.00)", Format("%m", {-2.0})},
      {"0000000000000000", Format("%p", {static_cast<const void*>(nullptr)})},
      {"Fehler im Kontext: Methode='x'.", Format("Fehler im Kontext: Methode='%s'.", {"x"})},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Expected, c.Actual);
  // The address changes from run to run, so only its width is checked: 16 hex digits, as for a
  // 64-bit pointer.
  EXPECT_EQ(16u, Format("%p", {static_cast<const void*>(&dummy)}).size());
}

TEST(FormatTest, FloatsFollowTheGivenSettings) {
  TFormatSettings de = TFormatSettings::Create("de-DE");
  EXPECT_EQ("1.234,50", Format("%n", {1234.5}, de));
  EXPECT_EQ("0,5", FloatToStr(0.5, de));
  EXPECT_EQ("0.5", FloatToStr(0.5, TFormatSettings::Invariant()));
  // The process settings start as en-US whatever the machine's locale.
  EXPECT_EQ('.', FormatSettings.DecimalSeparator);
  EXPECT_EQ(',', FormatSettings.ThousandSeparator);
  // An unknown locale name raises here, whereas Create without a name falls back to en-US, as the
  // next test shows.
  EXPECT_THROW(TFormatSettings::Create("xx-YY"), EArgumentException);
}

TEST(FormatTest, TheUsersSettingsTakeTheSeparatorsOfTheProcesssLocale) {
  using Korvane::Platform::Testing::TScopedVariable;
  using Korvane::Platform::Testing::TTestNumberLocale;
  // The arguments are name, decimal separator and thousand separator. The second locale has no
  // thousand separator, so its 1234567.50 cannot be mistaken for the en-US fallback 1,234,567.50.
  TTestNumberLocale german("xx_XX", ",", "."), plain("yy_YY", ".", "");
  if (!german.Ready() || !plain.Ready()) GTEST_SKIP() << "localedef or Debian's locales package is missing";
  // Both locales in one folder that LOCPATH names.
  TScopedVariable path("LOCPATH", german.Folder().c_str());
  std::filesystem::copy(std::filesystem::path(plain.Folder()) / "yy_YY",
                        std::filesystem::path(german.Folder()) / "yy_YY");
  // The rows follow the POSIX order: LC_ALL beats LC_NUMERIC, which beats LANG. Row four shows it,
  // where yy_YY in LC_ALL wins over xx_XX in LC_NUMERIC. With no variable at all the C locale
  // applies, which does not group digits.
  const struct {
    const char* All;
    const char* Numeric;
    const char* Lang;
    std::string Expected;
  } cases[] = {
      {"xx_XX", nullptr, nullptr, "1.234.567,50"},
      {nullptr, "xx_XX", "C", "1.234.567,50"},
      {nullptr, nullptr, "xx_XX", "1.234.567,50"},
      {"yy_YY", "xx_XX", nullptr, "1234567.50"},
      {"C", nullptr, nullptr, "1234567.50"},
      {nullptr, nullptr, nullptr, "1234567.50"},
      // A locale that cannot be had leaves "en-US".
      {"no_SUCH.locale", nullptr, nullptr, "1,234,567.50"},
  };
  for (const auto& c : cases) {
    // All three are handled for every row, because a value from the machine's own environment
    // could otherwise decide the result.
    TScopedVariable all("LC_ALL", c.All), numeric("LC_NUMERIC", c.Numeric), lang("LANG", c.Lang);
    // Create without a name reads the environment when called, so it has to follow the variables
    // above.
    const TFormatSettings user = TFormatSettings::Create();
    EXPECT_EQ(c.Expected, Format("%n", {1234567.5}, user))
        << (c.All ? c.All : "-") << " " << (c.Numeric ? c.Numeric : "-") << " " << (c.Lang ? c.Lang : "-");
  }
  // The process-wide settings stay "en-US".
  TScopedVariable all("LC_ALL", "xx_XX");
  EXPECT_EQ("1,234,567.50", Format("%n", {1234567.5}));
}

TEST(FormatTest, BadFormatsAndArgumentsRaise) {
  struct Bad {
    const char* Fmt;
    // An initializer_list does not own its elements. The arrays behind these live as long as cases
    // because the rows are initialised in place; copying a row out would leave it pointing at dead
    // storage.
    std::initializer_list<TVarRec> Args;
    const char* Message;
  };
  // Nothing is converted between integers and floats: 12 is refused for %f just as 1.5 is for %d.
  // A missing argument has its own message, which quotes the whole format, also when an explicit
  // index such as 3 lies past the end.
  const Bad cases[] = {
      {"%d", {1.5}, "Format '%d' invalid or incompatible with argument"},
      {"%s", {12}, "Format '%s' invalid or incompatible with argument"},
      {"%f", {12}, "Format '%f' invalid or incompatible with argument"},
      {"%d %d", {1}, "No argument for format '%d %d'"},
      {"%3:d", {1}, "No argument for format '%3:d'"},
      {"%", {1}, "Format '%' invalid or incompatible with argument"},
      {"%q", {1}, "Format '%q' invalid or incompatible with argument"},
      {"%.", {1}, "Format '%.' invalid or incompatible with argument"},
  };
  for (const auto& c : cases) {
    try {
      Format(c.Fmt, c.Args);
      // Not fatal, so the remaining rows still run.
      ADD_FAILURE() << c.Fmt << " did not raise";
    } catch (const EConvertError& E) {
      EXPECT_EQ(c.Message, E.Message());
    }
  }
}

TEST(FormatTest, FloatToStrGeneral) {
  // Output is rounded to 15 significant digits, which hides binary noise: 0.1 + 0.2 prints as 0.3,
  // and 999999.9999999999 as 1000000. A value with more than 15 digits before the point, or one
  // below 0.0001, switches to an exponent without padding, as in 1E-5. Negative zero loses its
  // sign.
  const FormatCase cases[] = {
      {"0", FloatToStr(0.0)},
      {"0", FloatToStr(-0.0)},
      {"1", FloatToStr(1.0)},
      {"-1.5", FloatToStr(-1.5)},
      {"0.1", FloatToStr(0.1)},
      {"0.100000001490116", FloatToStr(static_cast<double>(0.1f))},
      {"0.3", FloatToStr(0.1 + 0.2)},
      {"123456789012345", FloatToStr(123456789012345.0)},
      {"1.23456789012346E15", FloatToStr(1234567890123456.0)},
      {"1E20", FloatToStr(1e20)},
      {"0.0001", FloatToStr(0.0001)},
      {"1E-5", FloatToStr(0.00001)},
      {"1.5E-7", FloatToStr(1.5e-7)},
      {"3.14159265358979", FloatToStr(3.14159265358979323846)},
      {"NAN", FloatToStr(std::numeric_limits<double>::quiet_NaN())},
      {"INF", FloatToStr(std::numeric_limits<double>::infinity())},
      {"-INF", FloatToStr(-std::numeric_limits<double>::infinity())},
      {"1.79769313486232E308", FloatToStr(std::numeric_limits<double>::max())},
      {"4.94065645841247E-324", FloatToStr(std::numeric_limits<double>::denorm_min())},
      {"1000000", FloatToStr(999999.9999999999)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Expected, c.Actual);
}

TEST(FormatTest, FloatToStrFFormats) {
  // The first number is the count of significant digits. The second is the decimals, or for
  // ffExponent the least number of exponent digits: 4 gives E-0007. ffFixed turns to an exponent
  // when the whole part does not fit the precision, so 123456 with two digits becomes 1.2E5.
  const FormatCase cases[] = {
      {"1.2346", FloatToStrF(1.23456, ffGeneral, 5, 0)},
      {"1.2E+03", FloatToStrF(1234.0, ffExponent, 2, 2)},
      {"-1.23456E-0007", FloatToStrF(-1.23456e-7, ffExponent, 6, 4)},
      {"1234.57", FloatToStrF(1234.567, ffFixed, 15, 2)},
      {"1235", FloatToStrF(1234.567, ffFixed, 15, 0)},
      {"1,234.57", FloatToStrF(1234.567, ffNumber, 15, 2)},
      {"1.2E5", FloatToStrF(123456.0, ffFixed, 2, 2)},
      {"0.01", FloatToStrF(0.005, ffFixed, 15, 2)},
      {"1.00", FloatToStrF(0.999, ffFixed, 15, 2)},
      {"$5.00", FloatToStrF(5.0, ffCurrency, 15, 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Expected, c.Actual);
}

TEST(FormatTest, RoundIsBankers) {
  // Exact halves go to the even neighbour, so 1.5 and 2.5 both give 2. The sum 1e15 + 0.5 is exact
  // in a double and is therefore a true half as well.
  const struct {
    double In;
    int64_t Out;
  } cases[] = {{0.5, 0},   {1.5, 2},   {2.5, 2},   {-0.5, 0},  {-1.5, -2},
               {-2.5, -2}, {2.4999, 2}, {2.5001, 3}, {1e15 + 0.5, 1000000000000000}};
  for (const auto& c : cases) EXPECT_EQ(c.Out, Round(c.In)) << c.In;
  // NaN and values outside the int64_t range do not raise; callers get INT64_MIN and must check
  // for it themselves.
  EXPECT_EQ(INT64_MIN, Round(std::nan("")));
  EXPECT_EQ(INT64_MIN, Round(1e300));
  EXPECT_EQ(-2, Trunc(-2.9));
  EXPECT_EQ(INT64_MIN, Trunc(-1e300));
}

TEST(ExceptionTest, ClassNamesMessagesAndTypes) {
  try {
    throw EArgumentOutOfRangeException::CreateFmt("index %d out of range", {5});
  } catch (const EArgumentException& E) {
    EXPECT_STREQ("EArgumentOutOfRangeException", E.ClassName());
    EXPECT_EQ("index 5 out of range", E.Message());
    EXPECT_STREQ("index 5 out of range", E.what());
  }
  EInOutError io("disk full", 28);
  EXPECT_EQ(28, io.ErrorCode);
  EXPECT_STREQ("EInOutError", io.ClassName());
}

TEST(ExceptionTest, RaiseCopyKeepsTheDynamicType) {
  std::exception_ptr held;
  try {
    throw EReadError("stream read error");
  } catch (...) {
    held = std::current_exception();
  }
  try {
    RaiseFrom(held);
  } catch (const EFilerError& E) {
    // Caught as its base class, yet still named EReadError, so the held object was raised again
    // without being sliced.
    EXPECT_STREQ("EReadError", E.ClassName());
  }
  const Exception& base = EZDecompressionError("bad data");
  // A plain "throw base;" would copy only the static type Exception; RaiseCopy throws the type the
  // object really has.
  EXPECT_THROW(base.RaiseCopy(), EZDecompressionError);
  try {
    // An exception from outside the family arrives as an Exception carrying its what() text, so
    // handlers need only one base class.
    RaiseFrom(std::make_exception_ptr(std::runtime_error("foreign")));
  } catch (const Exception& E) {
    EXPECT_EQ("foreign", E.Message());
  }
}

TEST(ExceptionTest, AssertAndAbort) {
  EXPECT_NO_THROW(Assert(true));
  try {
    Assert(false, "bad state");
    FAIL();
  } catch (const EAssertionFailed& E) {
    // A result of 0 from rfind means the message starts with this text. The line after it is left
    // out, since it moves with every edit.
    EXPECT_EQ(0u, E.Message().rfind("bad state (FormatTest.cpp, line ", 0)) << E.Message();
  }
  EXPECT_THROW(Abort(), EAbort);
}

}  // namespace
