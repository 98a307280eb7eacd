/*
 * Pins TNetEncoding::URL down in both directions with tables of text and encoded form, a pass over
 * all 256 byte values and a table of broken escapes. Encode writes one fixed form, while Decode
 * takes several, so the forms Encode does not write are only decoded. Both work on bytes, and the
 * decoded result need not be valid UTF-8.
 */
#include "platform/rtl/NetEncoding.h"

#include <gtest/gtest.h>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Unicode.h"

using namespace Korvane::Platform;

namespace {

struct UrlCase {
  // A std::string, not a C string, so that a row can hold a zero byte: "a\0b" is given with its
  // length 3.
  std::string Text;
  std::string Encoded;
};

TEST(NetEncodingTest, EncodesAndDecodes) {
  const UrlCase cases[] = {
      {"", ""},
      {"abcXYZ019", "abcXYZ019"},
      {"!$'()*-.@_", "!$'()*-.@_"},
      {"a b", "a+b"},
      {"a+b", "a%2Bb"},
      {"100%", "100%25"},
      {"x=1&y=2", "x%3D1%26y%3D2"},
      {"path/to?q#f", "path%2Fto%3Fq%23f"},
      {"~,;:\"<>[]{}|\\^`", "%7E%2C%3B%3A%22%3C%3E%5B%5D%7B%7D%7C%5C%5E%60"},
      {"caf\xC3\xA9", "caf%C3%A9"},                     // é
      {"\xE2\x82\xAC", "%E2%82%AC"},                     // €
      {"\xF0\x9F\x90\x9F", "%F0%9F%90%9F"},              // a four-byte character
      {std::string("a\0b", 3), "a%00b"},
      {"\t\r\n", "%09%0D%0A"},
      {"\x7F\xFF", "%7F%FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Encoded, TNetEncoding::URL.Encode(c.Text)) << c.Text;
    EXPECT_EQ(c.Text, TNetEncoding::URL.Decode(c.Encoded)) << c.Encoded;
  }
}

TEST(NetEncodingTest, DecodeAcceptsWhatEncodeDoesNotProduce) {
  const UrlCase cases[] = {
      {"\xC3\xA9", "%c3%a9"},       // lower-case hex
      {"\xC3\xA9", "%C3%a9"},
      {"a b", "a%20b"},             // space as %20
      {"a/b~c", "a/b~c"},           // unescaped reserved characters pass through
      {"  ", "++"},
      {"%", "%25"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Text, TNetEncoding::URL.Decode(c.Encoded)) << c.Encoded;
}

TEST(NetEncodingTest, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string encoded = TNetEncoding::URL.Encode(all);
  // A space has to leave as '+', so no raw space may be left in the output.
  for (char ch : encoded) EXPECT_NE(' ', ch);
  EXPECT_EQ(all, TNetEncoding::URL.Decode(encoded));
}

TEST(NetEncodingTest, DecodedBytesAreKeptEvenWhenNotUTF8) {
  std::string decoded = TNetEncoding::URL.Decode("%FF%C3x");
  EXPECT_EQ("\xFF\xC3x", decoded);
  EXPECT_FALSE(IsValidUTF8(decoded));
}

TEST(NetEncodingTest, MalformedEscapesRaise) {
  const struct {
    const char* Text;
    const char* Message;
  } cases[] = {
      {"%", "Invalid URL escape sequence '%' at offset 0"},
      {"ab%", "Invalid URL escape sequence '%' at offset 2"},
      {"ab%4", "Invalid URL escape sequence '%4' at offset 2"},
      {"%4G", "Invalid URL escape sequence '%4G' at offset 0"},
      {"%G4", "Invalid URL escape sequence '%G4' at offset 0"},
      {"%%41", "Invalid URL escape sequence '%%4' at offset 0"},
      {"%41%-1", "Invalid URL escape sequence '%-1' at offset 3"},
      {"% 41", "Invalid URL escape sequence '% 4' at offset 0"},
  };
  // The message quotes up to three characters from the '%' and counts the offset in the encoded
  // text: "%41%-1" has one good escape, so the bad one is reported at 3, not at 1, the length
  // decoded so far.
  for (const auto& c : cases) {
    try {
      TNetEncoding::URL.Decode(c.Text);
      ADD_FAILURE() << c.Text << " was accepted";
    } catch (const EConvertError& E) {
      EXPECT_EQ(c.Message, E.Message());
    }
  }
}

}  // namespace
