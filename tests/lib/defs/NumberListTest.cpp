/*
 * Checks how lists of numbers in text form are read, and how a file is searched for from a base
 * folder. The two list readers treat a bad token differently: the one for singles puts 0 in its
 * place, so later values keep their positions, while the one for integers throws. Singles are also
 * compared bit for bit with std::from_chars over many random tokens, drawn from a fixed seed so
 * that a failure repeats. The file search works on real files in a temporary folder that carries
 * the process id.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "lib/defs/Korvane.DefTypes.h"
#include "platform/rtl/Paths.h"

using namespace Korvane;

namespace {

TEST(NumberListTest, ParseFloatList) {
  // A comma can be the decimal sign, so it does not separate values; only white space does.
  EXPECT_EQ((TLargeVector<Single>{1.5f, 2.5f}), ParseFloatList("1,5\n2,5"));
  EXPECT_EQ((TLargeVector<Single>{1.5f, 2.5f}), ParseFloatList("  1.5\t\t2.5  "));
  // The separator seen last applies to the tokens after it.
  EXPECT_EQ((TLargeVector<Single>{0.5f, 2, 0.25f}), ParseFloatList("0.5 2 0,25"));
  EXPECT_TRUE(ParseFloatList("").empty());
  EXPECT_TRUE(ParseFloatList(" \r\n").empty());
  EXPECT_EQ((TLargeVector<Single>{0, -3e5f}), ParseFloatList("abc -3e5"));
  TLargeVector<Single> withNan = ParseFloatList("1.0 nan 3 -nan");
  ASSERT_EQ(4u, withNan.size());
  EXPECT_EQ(1.0f, withNan[0]);
  // A NaN is unequal to itself, so the bits are compared. The signs look swapped but are what the
  // reader gives: "nan" has the sign bit set and "-nan" has it clear.
  EXPECT_EQ(0xFFC00000u, std::bit_cast<UInt32>(withNan[1]));
  EXPECT_EQ(3.0f, withNan[2]);
  EXPECT_EQ(0x7FC00000u, std::bit_cast<UInt32>(withNan[3]));
}

// Each token is read as a list of one. Words, hexadecimal and trailing letters give 0, and so do
// exponents outside the range of a double, even "1e400", which does not become infinity.
TEST(NumberListTest, ParseFloatListTokensAtTheEdgesOfPlainDecimals) {
  struct {
    const char* Token;
    Single Value;
  } cases[] = {{"infinity", 0}, {"-infinity", 0}, {"+1.5", 1.5f}, {".5", 0.5f}, {"5.", 5},     {"-.25", -0.25f},
               {"1e400", 0},    {"1e-400", 0},     {"0x10", 0},    {"1.5e3", 1500}, {"2,5", 2.5f}, {"1.5x", 0}};
  for (const auto& c : cases) {
    const TLargeVector<Single> v = ParseFloatList(c.Token);
    ASSERT_EQ(v.size(), 1u) << c.Token;
    EXPECT_EQ(v[0], c.Value) << c.Token;
  }
  // -0 compares equal to 0, so the sign needs a check of its own.
  EXPECT_TRUE(std::signbit(ParseFloatList("-0")[0]));
}

// Plain decimals of every shape a model file writes give, bit for bit, the
// single of the double from_chars reads (the nearest double, then the
// nearest single): printed values at several precisions, long digit runs,
// leading zeros, exponents near and beyond the exactly representable range.
TEST(NumberListTest, ParseFloatListReadsPlainDecimalsAsFromChars) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> unit(-1, 1);
  std::uniform_int_distribution<int> scale(-40, 40), length(1, 24), format(0, 5);
  std::vector<std::string> tokens = {"0", "-0", "0.0", "9007199254740992", "9007199254740993", "1e22", "1e23",
                                     "1e-22", "1e-23", "123456789012345678", "0.30000000000000004",
                                     "3.4028235e38", "1.17549435e-38", "1.4e-45", "7e-46",
                                     "00000000000000000001.5", "1.E5", "2.5e+3", "-.75e-1", "18446744073709551616"};
  char buffer[64];
  for (int i = 0; i < 200000; ++i) {
    // Magnitudes go up to 1e40, past the largest single, so the overflow in narrowing is covered
    // as well.
    const double v = unit(rng) * std::pow(10.0, scale(rng));
    switch (format(rng)) {
      case 0: std::snprintf(buffer, sizeof buffer, "%.6g", v); break;
      case 1: std::snprintf(buffer, sizeof buffer, "%.9g", v); break;
      case 2: std::snprintf(buffer, sizeof buffer, "%.17g", v); break;
      // At most 11 decimals keep the text inside the buffer: a sign, 40 digits, the point and 11
      // decimals make 53 characters.
      case 3: std::snprintf(buffer, sizeof buffer, "%.*f", length(rng) % 12, v); break;
      case 4: std::snprintf(buffer, sizeof buffer, "%.*e", length(rng), v); break;
      default: {
        // A run of digits with a point somewhere in it.
        std::string digits;
        const int n = length(rng);
        for (int k = 0; k < n; ++k) digits += static_cast<char>('0' + rng() % 10);
        // The point can land before the first digit or after the last, so forms like ".25" and
        // "25." occur too.
        digits.insert(rng() % (digits.size() + 1), ".");
        std::snprintf(buffer, sizeof buffer, "%s", digits.c_str());
      }
    }
    tokens.emplace_back(buffer);
  }
  std::string text;
  for (const std::string& t : tokens) text += t + ' ';
  const TLargeVector<Single> values = ParseFloatList(text);
  // One token lost or split would shift all the values after it, so the counts must agree before
  // they are compared by index.
  ASSERT_EQ(values.size(), tokens.size());
  for (size_t i = 0; i < tokens.size(); ++i) {
    double expected = 0;
    const std::string& t = tokens[i];
    const auto r = std::from_chars(t.data(), t.data() + t.size(), expected, std::chars_format::general);
    // The whole token has to be consumed without a range error, or the expected value would itself
    // be wrong.
    ASSERT_TRUE(r.ec == std::errc() && r.ptr == t.data() + t.size()) << t;
    // The expected value is rounded twice, first to double and then to single. A reader that went
    // straight to single could differ in the last bit.
    ASSERT_EQ(std::bit_cast<UInt32>(static_cast<Single>(expected)), std::bit_cast<UInt32>(values[i])) << t;
  }
}

TEST(NumberListTest, ParseIntegerList) {
  // Hexadecimal is accepted with either prefix: 0x10 is 16 and $FF is 255. The blank at the end
  // adds no value.
  EXPECT_EQ((TLargeVector<Integer>{1, 16, -3, 255}), ParseIntegerList("1 0x10\n-3\t$FF "));
  EXPECT_TRUE(ParseIntegerList("").empty());
  EXPECT_THROW(ParseIntegerList("1 a 3"), EConvertError);
  EXPECT_THROW(ParseIntegerList("1.5"), EConvertError);
}

// Nine digits always fit a 32-bit integer and ten may not, so the cases lie on both sides of that
// border. The character 1 separates like a blank; its literal is split so that the digit 3 is not
// taken into the escape.
TEST(NumberListTest, ParseIntegerListTokensAtTheEdgesOfShortDecimals) {
  struct {
    const char* Text;
    TLargeVector<Integer> Values;
  } cases[] = {{"999999999 -999999999", {999999999, -999999999}},
               {"1000000000 2147483647 -2147483648", {1000000000, 2147483647, INT32_MIN}},
               {"007 -0 +5", {7, 0, 5}},
               {"\x01" "3\x20" "4", {3, 4}}};
  for (const auto& c : cases) EXPECT_EQ(ParseIntegerList(c.Text), c.Values) << c.Text;
  // The first two are one past either limit. "1-2" is a single bad token, not two numbers.
  for (const char* bad : {"2147483648", "-2147483649", "12a", "-", "1-2", "99999999999999999999"})
    EXPECT_THROW(ParseIntegerList(bad), EConvertError) << bad;
}

TEST(NumberListTest, ResolveFilePath) {
  namespace fs = std::filesystem;
  fs::path root = fs::temp_directory_path() / ("korvane-resolve-" + std::to_string(::getpid()));
  fs::create_directories(root / "base");
  // The stream is a temporary, so the file is written and closed by the end of this statement.
  std::ofstream(root / "base" / "tex.png") << "x";
  const std::string base = (root / "base").string() + "/";

  // There is no "textures" folder yet, so the file is found by its bare name in the base folder.
  // The path is changed in place to the one that exists.
  std::string path = "textures/tex.png";
  EXPECT_TRUE(ResolveFilePath(base, path));
  EXPECT_EQ(base + "tex.png", path);
  // Folders written with backslashes.
  path = "textures\\tex.png";
  EXPECT_TRUE(ResolveFilePath(base, path));
  EXPECT_EQ(base + "tex.png", path);
  // Relative to the base folder, and as it is.
  path = "tex.png";
  EXPECT_TRUE(ResolveFilePath(base, path));
  EXPECT_EQ(base + "tex.png", path);
  path = base + "tex.png";
  // The path is absolute and stands on its own, so a base folder that does not exist does no harm.
  EXPECT_TRUE(ResolveFilePath("/nowhere/", path));
  EXPECT_EQ(base + "tex.png", path);
  // Candidates in order: the base folder with the whole relative path comes
  // before the base folder with the bare name.
  fs::create_directories(root / "base" / "textures");
  std::ofstream(root / "base" / "textures" / "tex.png") << "y";
  path = "textures\\tex.png";
  EXPECT_TRUE(ResolveFilePath(base, path));
  EXPECT_EQ(base + "textures/tex.png", path);
  // Not found: the converted path comes back.
  path = "a\\b\\missing.png";
  EXPECT_FALSE(ResolveFilePath(base, path));
  EXPECT_EQ("a/b/missing.png", path);
  fs::remove_all(root);
}

}  // namespace
