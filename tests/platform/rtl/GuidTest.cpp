/*
 * Follows a TGUID through its uses: creation by NewGuid, text output, parsing, and service as a
 * key in ordered and hashed containers. TryStringToGUID reports bad text by returning false, while
 * StringToGUID and TGUID::Create raise EConvertError, and one table of bad strings is run through
 * all three. Random values are also sent through text and back, which ties the generator to the
 * parser.
 */
#include "platform/rtl/Guid.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/rtl/Exceptions.h"

using namespace Korvane::Platform;

namespace {

// The first two bytes of D4 form the fourth group of the text and the other six the last one. The
// digits climb to F and then fall, so swapped bytes or fields would show.
const TGUID kSample{0x01234567, 0x89AB, 0xCDEF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};

TEST(GuidTest, TextRoundTrip) {
  EXPECT_EQ("{01234567-89AB-CDEF-FEDC-BA9876543210}", kSample.ToString());
  EXPECT_EQ(kSample.ToString(), GUIDToString(kSample));
  EXPECT_EQ(kSample, TGUID::Create("{01234567-89AB-CDEF-FEDC-BA9876543210}"));
  // Lower case is accepted on input, though ToString writes upper case.
  EXPECT_EQ(kSample, StringToGUID("{01234567-89ab-cdef-fedc-ba9876543210}"));
  EXPECT_EQ("{00000000-0000-0000-0000-000000000000}", TGUID::Empty().ToString());
  EXPECT_TRUE(TGUID::Empty().IsEmpty());
  EXPECT_FALSE(kSample.IsEmpty());
  // Only the very last byte is set, which catches an IsEmpty that does not look at the whole
  // value.
  TGUID last{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  EXPECT_FALSE(last.IsEmpty());
  EXPECT_EQ(last, StringToGUID(last.ToString()));
}

TEST(GuidTest, MalformedTextRaises) {
  // Each string breaks one rule of the 38-character form. The last has the right length but a zero
  // byte inside, so its size is passed explicitly, and its literal is split because "\00" would be
  // read as a single octal escape.
  const std::string bad[] = {
      "",
      "01234567-89AB-CDEF-FEDC-BA9876543210",      // no braces
      "{01234567-89AB-CDEF-FEDC-BA9876543210",     // no closing brace
      "{01234567-89AB-CDEF-FEDC-BA9876543210}x",   // trailing character
      " {01234567-89AB-CDEF-FEDC-BA9876543210}",   // leading space
      "{0123456-789AB-CDEF-FEDC-BA9876543210}",    // dash one place early
      "{01234567-89AB-CDEF-FEDCBA-9876543210}",    // last dash misplaced
      "{01234567_89AB-CDEF-FEDC-BA9876543210}",    // wrong separator
      "{0123456G-89AB-CDEF-FEDC-BA9876543210}",    // not hex
      "{01234567-89AB-CDEF-FEDC-BA987654321 }",    // space for a digit
      "{+1234567-89AB-CDEF-FEDC-BA9876543210}",    // sign
      "(01234567-89AB-CDEF-FEDC-BA9876543210)",    // wrong brackets
      std::string("{01234567-89AB-CDEF-FEDC-BA98765432\0" "0}", 38),
  };
  for (const auto& text : bad) {
    TGUID g = kSample;
    EXPECT_FALSE(TryStringToGUID(text, g)) << text;
    EXPECT_EQ(kSample, g) << "a failed parse must not change the result";
    try {
      StringToGUID(text);
      ADD_FAILURE() << text << " was accepted";
    } catch (const EConvertError& E) {
      EXPECT_EQ("'" + text + "' is not a valid GUID value", E.Message());
    }
    EXPECT_THROW(TGUID::Create(text), EConvertError);
  }
}

TEST(GuidTest, NewGuidIsRandomVersion4) {
  std::set<TGUID> seen;
  for (int i = 0; i < 200; ++i) {
    TGUID g = TGUID::NewGuid();
    // The top four bits of D3 hold the version, 4, and the top two bits of D4[0] the variant,
    // binary 10, so that byte lies between 0x80 and 0xBF.
    EXPECT_EQ(0x4000, g.D3 & 0xF000) << g.ToString();
    EXPECT_EQ(0x80, g.D4[0] & 0xC0) << g.ToString();
    EXPECT_EQ(g, StringToGUID(g.ToString()));
    EXPECT_TRUE(seen.insert(g).second) << "duplicate " << g.ToString();
  }
}

TEST(GuidTest, NewGuidFromManyThreads) {
  // Guards only the shared set. Each thread fills its own vector without the lock, so that the
  // NewGuid calls can really overlap.
  std::mutex lock;
  std::unordered_set<TGUID> all;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      std::vector<TGUID> mine;
      for (int i = 0; i < 500; ++i) mine.push_back(TGUID::NewGuid());
      std::lock_guard<std::mutex> guard(lock);
      all.insert(mine.begin(), mine.end());
    });
  for (auto& t : threads) t.join();
  // Read without the lock, which is fine once all threads are joined. 4 * 500 values remain only
  // if none repeats.
  EXPECT_EQ(2000u, all.size());
}

TEST(GuidTest, OrdersFieldByFieldAndKeysMaps) {
  // All later fields are at their maximum, yet a sorts before b because D1 decides first.
  const TGUID a{1, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  const TGUID b{2, 0, 0, {}};
  const TGUID c{2, 0, 1, {}};
  const TGUID d{2, 0, 1, {0, 0, 0, 0, 0, 0, 0, 1}};
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_LT(c, d);
  EXPECT_NE(c, d);
  std::map<TGUID, int> ordered{{d, 4}, {b, 2}, {a, 1}, {c, 3}};
  int expected = 1;
  // Inserted as 4, 2, 1, 3, the values must come out as 1 to 4 in key order.
  for (const auto& [key, value] : ordered) EXPECT_EQ(expected++, value);
  // Five go in and four stay, since the copy of d equals d.
  std::unordered_set<TGUID> hashed{a, b, c, d, TGUID(d)};
  EXPECT_EQ(4u, hashed.size());
  EXPECT_EQ(1u, hashed.count(StringToGUID(c.ToString())));
  // c and d differ only in their last byte, so the hash has to take that byte in.
  EXPECT_NE(std::hash<TGUID>()(c), std::hash<TGUID>()(d));
}

}  // namespace
