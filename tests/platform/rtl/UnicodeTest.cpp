/*
 * Exercises conversions between UTF-8, UTF-16 and code page 437 on literal byte strings. Valid
 * text must survive a round trip. Malformed input must turn into U+FFFD, and a character outside
 * code page 437 into a question mark.
 */
#include "platform/rtl/Unicode.h"

#include <gtest/gtest.h>

using namespace Korvane::Platform;

namespace {

TEST(UnicodeTest, RoundTripsThroughUTF16) {
  // The literal breaks before "e" because a hex escape takes in every hex digit that follows it.
  const std::string samples[] = {"", "plain", "Gr\xC3\xBC\xC3\x9F" "e",
                                 "\xE2\x82\xAC 5", "emoji \xF0\x9F\x90\x9F fish"};
  for (const auto& s : samples) {
    EXPECT_TRUE(IsValidUTF8(s));
    EXPECT_EQ(s, UTF16ToUTF8(UTF8ToUTF16(s)));
  }
  EXPECT_EQ(u"\U0001F41F", UTF8ToUTF16("\xF0\x9F\x90\x9F"));
  // U+1F41F lies above U+FFFF, so its four UTF-8 bytes become a surrogate pair, two units.
  EXPECT_EQ(2u, UTF16Length("\xF0\x9F\x90\x9F"));
  EXPECT_EQ(5u, UTF16Length("Gr\xC3\xBC\xC3\x9F" "e"));
}

TEST(UnicodeTest, AsciiRunsOfAnyLengthAroundOtherCharacters) {
  // The decoder takes ASCII eight bytes at a time; every alignment of a
  // multi-byte or malformed sequence within and after such runs.
  for (size_t before = 0; before <= 17; ++before) {
    for (const std::string middle : {"\xC3\xA9", "\xF0\x9F\x90\x9F", "\x80"}) {
      const std::string text = std::string(before, 'a') + middle + std::string(9, 'b');
      std::u16string expected(before, u'a');
      expected += middle == "\x80" ? u"\uFFFD" : UTF8ToUTF16(middle);
      expected += std::u16string(9, u'b');
      EXPECT_EQ(expected, UTF8ToUTF16(text)) << before;
    }
  }
}

TEST(UnicodeTest, MalformedInputBecomesReplacementCharacters) {
  // A lead byte with a disallowed successor is replaced alone, then each leftover continuation
  // byte, so ED A0 80 gives three U+FFFD.
  const struct {
    std::string In;
    std::u16string Out;
  } cases[] = {
      {"\x80", u"\uFFFD"},                       // stray continuation byte
      {"\xC3", u"\uFFFD"},                       // truncated sequence
      {"\xC0\xAF", u"\uFFFD\uFFFD"},             // overlong '/'
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},   // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"a\xFF" "b", u"a\uFFFD" "b"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(IsValidUTF8(c.In));
    EXPECT_EQ(c.Out, UTF8ToUTF16(c.In));
  }
  EXPECT_TRUE(IsValidUTF8("\xEF\xBF\xBD"));  // a genuine U+FFFD
  EXPECT_EQ("\xEF\xBF\xBD" "x", UTF16ToUTF8(u"\xD800x"));  // lone surrogate
}

TEST(UnicodeTest, CodePage437) {
  EXPECT_EQ("\xC3\x87\xC3\xBC", CP437ToUTF8("\x80\x81"));
  EXPECT_EQ("\xC2\xA0", CP437ToUTF8("\xFF"));
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  // Holds only if all 256 bytes, NUL included, map to distinct characters.
  EXPECT_EQ(all, UTF8ToCP437(CP437ToUTF8(all)));
  // The euro sign's three bytes give one question mark, not three.
  EXPECT_EQ("a?b", UTF8ToCP437("a\xE2\x82\xAC" "b"));
}

}  // namespace
