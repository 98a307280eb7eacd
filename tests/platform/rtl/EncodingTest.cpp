/*
 * Checks the three text encodings, which turn a UTF-8 std::string into bytes with GetBytes and
 * bytes back into UTF-8 with GetString or into UTF-16 with GetChars. The tables hold literal
 * bytes, so they fix the byte order as well as the round trip. The last two tests serve input that
 * arrives in blocks: IncompleteTail counts the bytes at the end that belong to a character cut off
 * there, and FromPreamble picks an encoding from the first bytes.
 */
#include "platform/rtl/Encoding.h"

#include <gtest/gtest.h>

#include <string>

using namespace Korvane::Platform;

namespace {

TEST(EncodingTest, PreamblesAndByteCounts) {
  EXPECT_EQ((TBytes{0xEF, 0xBB, 0xBF}), TEncoding::UTF8()->GetPreamble());
  EXPECT_EQ((TBytes{0xFF, 0xFE}), TEncoding::Unicode()->GetPreamble());
  EXPECT_EQ((TBytes{0xFE, 0xFF}), TEncoding::BigEndianUnicode()->GetPreamble());
  // This compares pointers: Default is the very object UTF8 returns. The detection table below
  // also relies on each accessor giving the same object on every call.
  EXPECT_EQ(TEncoding::UTF8(), TEncoding::Default());
  // An upper bound, not a length: "a" takes one byte in UTF-8 and two in UTF-16.
  EXPECT_EQ(6, TEncoding::UTF8()->GetMaxByteCount(1));
  EXPECT_EQ(4, TEncoding::Unicode()->GetMaxByteCount(1));
}

TEST(EncodingTest, BytesRoundTripInEveryEncoding) {
  // ASCII, a two-byte, a three-byte and a four-byte (surrogate pair) character.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x90\x9F";
  const struct {
    TEncoding* Encoding;
    TBytes Bytes;
  } cases[] = {
      {TEncoding::UTF8(), TBytes(text.begin(), text.end())},
      {TEncoding::Unicode(), {0x61, 0, 0xE9, 0, 0xAC, 0x20, 0x3D, 0xD8, 0x1F, 0xDC}},
      {TEncoding::BigEndianUnicode(), {0, 0x61, 0, 0xE9, 0x20, 0xAC, 0xD8, 0x3D, 0xDC, 0x1F}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Bytes, c.Encoding->GetBytes(text));
    EXPECT_EQ(text, c.Encoding->GetString(c.Bytes));
    // Four characters make five UTF-16 units, as U+1F41F becomes the pair D83D DC1F.
    EXPECT_EQ(u"a\u00E9\u20AC\U0001F41F", c.Encoding->GetChars(c.Bytes.data(), c.Bytes.size()));
  }
}

TEST(EncodingTest, MalformedBytesBecomeReplacementCharacters) {
  // 0xC3 announces a second byte that never comes, so it alone turns into U+FFFD, which is EF BF
  // BD in UTF-8.
  const TBytes badUtf8{'a', 0xC3};
  EXPECT_EQ("a\xEF\xBF\xBD", TEncoding::UTF8()->GetString(badUtf8));
  const TBytes oddUtf16{'a', 0, 'b'};
  EXPECT_EQ(u"a\uFFFD", TEncoding::Unicode()->GetChars(oddUtf16.data(), oddUtf16.size()));
}

TEST(EncodingTest, IncompleteTailFindsSplitCharacters) {
  const struct {
    TEncoding* Encoding;
    TBytes Bytes;
    // Bytes to hold back until more input arrives: E2 82 lacks its third byte, so both count.
    size_t Tail;
  } cases[] = {
      {TEncoding::UTF8(), {'a'}, 0},
      {TEncoding::UTF8(), {'a', 0xC3}, 1},
      {TEncoding::UTF8(), {'a', 0xC3, 0xA9}, 0},
      {TEncoding::UTF8(), {0xE2, 0x82}, 2},
      {TEncoding::UTF8(), {0xF0, 0x9F, 0x90}, 3},
      {TEncoding::UTF8(), {0xF0, 0x9F, 0x90, 0x9F}, 0},
      {TEncoding::UTF8(), {0x80, 0x80}, 0},  // stray continuation bytes wait for nothing
      {TEncoding::Unicode(), {'a', 0, 'b'}, 1},
      {TEncoding::Unicode(), {0x3D, 0xD8}, 2},
      {TEncoding::BigEndianUnicode(), {0xD8, 0x3D}, 2},
      {TEncoding::BigEndianUnicode(), {0xD8, 0x3D, 0xDC, 0x1F}, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.Tail, c.Encoding->IncompleteTail(c.Bytes.data(), c.Bytes.size()))
        << testing::PrintToString(c.Bytes);
}

TEST(EncodingTest, PreambleDetection) {
  const struct {
    TBytes Bytes;
    TEncoding* Encoding;
    size_t Length;
  } cases[] = {
      {{0xEF, 0xBB, 0xBF, 'a'}, TEncoding::UTF8(), 3},
      {{0xFF, 0xFE, 'a', 0}, TEncoding::Unicode(), 2},
      {{0xFE, 0xFF, 0, 'a'}, TEncoding::BigEndianUnicode(), 2},
      {{0xEF, 0xBB}, nullptr, 0},
      {{'<', '?'}, nullptr, 0},
  };
  for (const auto& c : cases) {
    // The 99 shows that FromPreamble sets the length to 0 even when it finds nothing.
    size_t length = 99;
    EXPECT_EQ(c.Encoding, TEncoding::FromPreamble(c.Bytes.data(), c.Bytes.size(), length));
    EXPECT_EQ(c.Length, length);
  }
}

}  // namespace
