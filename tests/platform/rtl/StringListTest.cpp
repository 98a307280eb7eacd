/*
 * Drives TStringList through edits, sorting, text conversion and name=value access, comparing the
 * whole contents after most groups of steps. Of fills a list through Add and Items reads it back
 * by index, so the checks compare plain vectors. ExpectListError runs an action and pins both the
 * exception type and its message. Several tests carry one list through many steps, so each
 * expected value depends on the calls before it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/StringList.h"

using namespace Korvane::Platform;

namespace {

using V = std::vector<std::string>;

V Items(const TStringList& AList) {
  V v;
  for (Integer i = 0; i < AList.Count(); ++i) v.push_back(AList.Strings(i));
  return v;
}

// Adds in the default unsorted state, so the given order and equal strings survive; tests that
// need sorting switch it on afterwards.
TStringList Of(const V& AItems) {
  TStringList l;
  for (const auto& s : AItems) l.Add(s);
  return l;
}

// A missing exception is recorded without ending the test, so later checks still run. Another
// exception type is not caught here and fails the whole test.
template <class F>
void ExpectListError(F AAction, const char* AMessage) {
  try {
    AAction();
    ADD_FAILURE() << "no EListError, expected " << AMessage;
  } catch (const EListError& E) {
    EXPECT_EQ(AMessage, E.Message());
  }
}

TEST(StringListTest, EditingKeepsStringsAndObjectsTogether) {
  int a = 1, b = 2, c = 3;
  TStringList l;
  EXPECT_EQ(0, l.AddObject("a", &a));
  EXPECT_EQ(1, l.AddObject("b", &b));
  l.InsertObject(0, "c", &c);
  // Index 3 equals Count here, which Insert accepts as an append. Insert takes no object, so the
  // new slot holds null.
  l.Insert(3, "d");
  EXPECT_EQ((V{"c", "a", "b", "d"}), Items(l));
  EXPECT_EQ(&c, l.Objects(0));
  EXPECT_EQ(nullptr, l.Objects(3));

  l.Exchange(0, 2);
  EXPECT_EQ((V{"b", "a", "c", "d"}), Items(l));
  EXPECT_EQ(&b, l.Objects(0));
  // The target is the item's final index: "b" leaves slot 0, the others shift down, and it ends at
  // 3 with its object.
  l.Move(0, 3);  // forwards
  EXPECT_EQ((V{"a", "c", "d", "b"}), Items(l));
  EXPECT_EQ(&b, l.Objects(3));
  l.Move(2, 0);  // backwards
  EXPECT_EQ((V{"d", "a", "c", "b"}), Items(l));
  EXPECT_EQ(&a, l.Objects(1));
  l.Delete(1);
  EXPECT_EQ((V{"d", "c", "b"}), Items(l));
  l.SetStrings(0, "x");
  l.SetObjects(0, &a);
  EXPECT_EQ("x", l.Strings(0));
  EXPECT_EQ(&a, l.Objects(0));
  l.Clear();
  EXPECT_EQ(0, l.Count());
}

TEST(StringListTest, BadIndexesRaise) {
  TStringList l = Of({"a", "b"});
  ExpectListError([&] { l.Strings(2); }, "List index out of bounds (2)");
  ExpectListError([&] { l.Strings(-1); }, "List index out of bounds (-1)");
  ExpectListError([&] { l.Objects(5); }, "List index out of bounds (5)");
  ExpectListError([&] { l.SetStrings(2, "x"); }, "List index out of bounds (2)");
  ExpectListError([&] { l.Delete(2); }, "List index out of bounds (2)");
  // Inserting at 2 would be an append to this two-item list, so 3 is the first index too high.
  ExpectListError([&] { l.Insert(3, "x"); }, "List index out of bounds (3)");
  ExpectListError([&] { l.Exchange(0, 2); }, "List index out of bounds (2)");
  ExpectListError([&] { l.Move(0, 2); }, "List index out of bounds (2)");
  ExpectListError([&] { l.Names(7); }, "List index out of bounds (7)");
  EXPECT_EQ((V{"a", "b"}), Items(l));
}

TEST(StringListTest, IndexOfHonoursCaseSensitivity) {
  TStringList l = Of({"Alpha", "beta", "alpha"});
  EXPECT_EQ(0, l.IndexOf("ALPHA"));
  EXPECT_EQ(1, l.IndexOf("Beta"));
  EXPECT_EQ(-1, l.IndexOf("gamma"));
  l.SetCaseSensitive(true);
  EXPECT_EQ(2, l.IndexOf("alpha"));
  EXPECT_EQ(-1, l.IndexOf("ALPHA"));
  Integer i = -5;
  EXPECT_TRUE(l.Find("alpha", i));  // unsorted: searched from the start
  EXPECT_EQ(2, i);
  // A failed search on an unsorted list still writes the index: Count, the place where Add would
  // append.
  EXPECT_FALSE(l.Find("x", i));
  EXPECT_EQ(3, i);
}

TEST(StringListTest, SortedListsAndDuplicates) {
  TStringList l = Of({"pear", "Apple", "fig", "apple"});
  l.SetSorted(true);
  EXPECT_EQ((V{"Apple", "apple", "fig", "pear"}), Items(l));  // stable, case-insensitive
  EXPECT_EQ(3, l.Add("orange"));
  EXPECT_EQ(0, l.Add("APPLE"));  // dupIgnore: the index of the first match
  EXPECT_EQ(5, l.Count());

  Integer i = -1;
  EXPECT_TRUE(l.Find("FIG", i));
  EXPECT_EQ(2, i);
  // On a sorted list a miss yields the insertion point: "grape" belongs after "fig" at 2, hence 3.
  EXPECT_FALSE(l.Find("grape", i));
  EXPECT_EQ(3, i);
  EXPECT_FALSE(l.Find("zz", i));
  EXPECT_EQ(5, i);
  EXPECT_EQ(4, l.IndexOf("PEAR"));

  l.SetDuplicates(dupAccept);
  // An accepted duplicate goes in front of its equals: "fig" stood at 2, so "Fig" takes 2 and
  // pushes it to 3.
  EXPECT_EQ(2, l.Add("Fig"));
  EXPECT_EQ((V{"Apple", "apple", "Fig", "fig", "orange", "pear"}), Items(l));
  l.SetDuplicates(dupError);
  ExpectListError([&] { l.Add("ORANGE"); }, "String list does not allow duplicates");
  EXPECT_EQ(6, l.Count());

  // The indexes are valid, so the errors come from the sorted state alone: these calls would put
  // text at a position chosen by the caller.
  for (auto action : std::initializer_list<std::function<void()>>{
           [&] { l.Insert(0, "a"); }, [&] { l.SetStrings(0, "a"); }, [&] { l.Exchange(0, 1); },
           [&] { l.Move(0, 1); }})
    ExpectListError(action, "Operation not allowed on sorted list");

  l.SetCaseSensitive(true);  // re-sorts by byte order
  EXPECT_EQ((V{"Apple", "Fig", "apple", "fig", "orange", "pear"}), Items(l));
  EXPECT_TRUE(l.Find("fig", i));
  EXPECT_EQ(3, i);
}

TEST(StringListTest, SortAndCustomSort) {
  TStringList l = Of({"ccc", "a", "bb", "B"});
  l.Sort();
  EXPECT_EQ((V{"a", "B", "bb", "ccc"}), Items(l));
  // The callback gets positions, not strings. Both sizes are cast before subtracting because
  // unsigned 1 - 3 would wrap; B minus A puts the longest first. "a" and "B" tie at length one, so
  // their order is not checked.
  l.CustomSort([](const TStringList& L, Integer A, Integer B) {
    return static_cast<int>(L.Strings(B).size()) - static_cast<int>(L.Strings(A).size());
  });
  EXPECT_EQ("ccc", l.Strings(0));
  EXPECT_EQ("bb", l.Strings(1));

  // A comparison that answers at random still leaves every item in the list.
  TStringList many;
  for (int k = 0; k < 500; ++k) many.Add(std::to_string(k));
  std::mt19937 rng(7);
  many.CustomSort(
      [&](const TStringList&, Integer, Integer) { return static_cast<int>(rng() % 3) - 1; });
  // The order after a random comparison is unpredictable, so both sides are sorted as strings; a
  // lost or repeated item would still show.
  V sorted = Items(many);
  std::sort(sorted.begin(), sorted.end());
  V expected;
  for (int k = 0; k < 500; ++k) expected.push_back(std::to_string(k));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, sorted);
}

TEST(StringListTest, TextJoinsAndSplitsLines) {
  TStringList l = Of({"a", "", "b"});
  EXPECT_EQ("a\r\n\r\nb\r\n", l.Text());
  EXPECT_EQ("", TStringList().Text());

  // "\r\n" is one break, while "\n\r" is two and leaves an empty line between. A final break ends
  // the last line without starting another.
  const struct {
    const char* Text;
    V Lines;
  } cases[] = {
      {"a\r\nb", {"a", "b"}},     {"a\nb\n", {"a", "b"}},   {"a\r\rb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}}, {"\r\n", {""}},           {"", {}},
      {"a\r\n\r\n", {"a", ""}},   {"\n\nx", {"", "", "x"}}, {"one", {"one"}},
  };
  for (const auto& c : cases) {
    l.SetText(c.Text);
    EXPECT_EQ(c.Lines, Items(l)) << c.Text;
  }

  // A custom break replaces the usual ones, so "\n" stays inside the first item.
  l.SetLineBreak("|");
  l.SetText("a\nb|c||");
  EXPECT_EQ((V{"a\nb", "c", ""}), Items(l));
  EXPECT_EQ("a\nb|c||", l.Text());
}

TEST(StringListTest, DelimitedTextQuotesWhatNeedsIt) {
  // A lone empty item is written as two quotes, since empty text stands for an empty list. Strict
  // mode leaves blanks unquoted but still quotes tabs, quotes and the delimiter.
  const struct {
    V Items;
    bool Strict;
    const char* Text;
  } cases[] = {
      {{"a", "b"}, false, "a,b"},
      {{"a b", "c"}, false, "\"a b\",c"},
      {{"a b", "c"}, true, "a b,c"},
      {{"a,b"}, true, "\"a,b\""},
      {{"say \"hi\""}, true, "\"say \"\"hi\"\"\""},
      {{""}, false, "\"\""},
      {{"a", ""}, false, "a,"},
      {{"", "", ""}, true, ",,"},
      {{"x\ty"}, true, "\"x\ty\""},
      {{}, false, ""},
  };
  for (const auto& c : cases) {
    TStringList l = Of(c.Items);
    l.SetStrictDelimiter(c.Strict);
    EXPECT_EQ(c.Text, l.DelimitedText());
  }
  TStringList l = Of({"a;b", "it's"});
  l.SetDelimiter(';');
  l.SetQuoteChar('\'');
  EXPECT_EQ("'a;b';'it''s'", l.DelimitedText());
  EXPECT_EQ("a;b,it's", l.CommaText());  // CommaText keeps to ',' and '"'
}

TEST(StringListTest, SetDelimitedTextReadsItBack) {
  // Outside strict mode blanks also separate items and are trimmed around them. A closing quote
  // ends its item even without a delimiter, so the last case gives three items.
  const struct {
    const char* Text;
    bool Strict;
    V Items;
  } cases[] = {
      {"a,b", false, {"a", "b"}},
      {"  a , b  ", false, {"a", "b"}},
      {"a b", false, {"a", "b"}},
      {"a b,c", true, {"a b", "c"}},
      {"a, b", true, {"a", " b"}},
      {"\"a,b\",c", false, {"a,b", "c"}},
      {"\"x\"\"y\"", false, {"x\"y"}},
      {"a,,b", false, {"a", "", "b"}},
      {"a,", false, {"a", ""}},
      {",a", true, {"", "a"}},
      {"a, ", false, {"a"}},
      {"", false, {}},
      {"   ", false, {}},
      {"\"\"", false, {""}},
      {"\"unterminated", false, {"unterminated"}},
      {"\"a\"b,c", false, {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    TStringList l;
    l.SetStrictDelimiter(c.Strict);
    l.SetDelimitedText(c.Text);
    EXPECT_EQ(c.Items, Items(l)) << c.Text;
  }

  // Whatever the items, the text reads back to the same items.
  const V tricky = {"",      " lead",    "trail ", "a,b", "q\"q", "tab\there", "line\r\nbreak",
                    "plain", "\xC3\xBC", "x;y",    "'"};
  for (bool strict : {false, true})
    for (char delimiter : {',', ';', '\t', ' '}) {
      TStringList l = Of(tricky);
      l.SetStrictDelimiter(strict);
      l.SetDelimiter(delimiter);
      std::string text = l.DelimitedText();
      TStringList back;
      back.SetStrictDelimiter(strict);
      back.SetDelimiter(delimiter);
      back.SetDelimitedText(text);
      EXPECT_EQ(tricky, Items(back)) << strict << " [" << delimiter << "] " << text;
    }

  TStringList l;
  l.SetDelimiter(';');
  l.SetStrictDelimiter(true);
  // CommaText ignores the ';' and the strict setting chosen above: the blank splits "c" from
  // "d;e".
  l.SetCommaText("\"a b\",c d;e");
  EXPECT_EQ((V{"a b", "c", "d;e"}), Items(l));
}

TEST(StringListTest, NameValuePairs) {
  TStringList l = Of({"a=1", "B=2", "c", "d=x=y", "=e"});
  EXPECT_EQ("a", l.Names(0));
  EXPECT_EQ("", l.Names(2));
  EXPECT_EQ("", l.ValueFromIndex(2));
  EXPECT_EQ("x=y", l.ValueFromIndex(3));
  EXPECT_EQ(1, l.IndexOfName("b"));
  EXPECT_EQ(-1, l.IndexOfName("c"));  // no separator: not a pair
  // "c" at 2 also reports an empty name, but the search skips it for lack of a separator and finds
  // "=e".
  EXPECT_EQ(4, l.IndexOfName(""));
  EXPECT_EQ("x=y", l.Values("D"));
  EXPECT_EQ("", l.Values("c"));

  l.SetValues("a", "9");
  l.SetValues("new", "v");
  // An empty value deletes the pair; for a name not in the list it does nothing.
  l.SetValues("B", "");
  l.SetValues("missing", "");
  EXPECT_EQ((V{"a=9", "c", "d=x=y", "=e", "new=v"}), Items(l));

  l.SetCaseSensitive(true);
  EXPECT_EQ(-1, l.IndexOfName("A"));
  l.SetNameValueSeparator(':');
  l.Add("k:v");
  EXPECT_EQ("v", l.Values("k"));
  // "a=9" is no longer a pair once the separator is ':'.
  EXPECT_EQ("", l.Values("a"));
}

TEST(StringListTest, ValuesOfASortedList) {
  TStringList l = Of({"m=2", "a=1", "z=3"});
  l.SetSorted(true);
  l.SetValues("m", "5");
  l.SetValues("b", "4");
  EXPECT_EQ((V{"a=1", "b=4", "m=5", "z=3"}), Items(l));

  // A refused change leaves the list as it was.
  TStringList d = Of({"k=1", "k=2"});
  d.SetSorted(true);
  d.SetDuplicates(dupError);
  // Changing "k=1" to "k=2" would duplicate the second item, so it is refused before the old one
  // is lost.
  ExpectListError([&] { d.SetValues("k", "2"); }, "String list does not allow duplicates");
  EXPECT_EQ((V{"k=1", "k=2"}), Items(d));
}

}  // namespace
