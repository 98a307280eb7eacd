/*
 * Carries out the list operations on one vector of string and pointer items. While the sorted flag
 * is set the items stay in CompareStrings order, because binary search relies on it: edits by
 * position are refused, and a change of case sensitivity sorts again. The readers of lines and
 * delimited text clear the list and feed each piece to AddObject, so a sorted list places and
 * filters what it loads. Name lookups scan from the front whatever the order.
 */
#include "platform/rtl/StringList.h"

#include <algorithm>
#include <utility>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace Korvane::Platform {

size_t TStringList::Checked(Integer AIndex) const {
  if (AIndex < 0 || AIndex >= Count())
    throw EListError::CreateFmt("List index out of bounds (%d)", {AIndex});
  return static_cast<size_t>(AIndex);
}

void TStringList::CheckNotSorted() const {
  if (FSorted) throw EListError("Operation not allowed on sorted list");
}

int TStringList::CompareStrings(std::string_view A, std::string_view B) const {
  return FCaseSensitive ? CompareStr(A, B) : CompareText(A, B);
}

Integer TStringList::AddObject(std::string_view AString, void* AObject) {
  Integer index = Count();
  // Find overwrites index with the first match or the insertion place; an unsorted list never gets
  // there and keeps index at Count(), so the item is appended.
  if (FSorted && Find(AString, index)) {
    // The item already present keeps its own object pointer; AObject is dropped.
    if (FDuplicates == dupIgnore) return index;
    if (FDuplicates == dupError) throw EListError("String list does not allow duplicates");
  }
  // With dupAccept a duplicate lands in front of its equals, since Find reports the first match.
  FItems.insert(FItems.begin() + index, TItem{std::string(AString), AObject});
  return index;
}

void TStringList::InsertObject(Integer AIndex, std::string_view AString, void* AObject) {
  CheckNotSorted();
  if (AIndex < 0 || AIndex > Count())
    throw EListError::CreateFmt("List index out of bounds (%d)", {AIndex});
  FItems.insert(FItems.begin() + AIndex, TItem{std::string(AString), AObject});
}

void TStringList::Delete(Integer AIndex) { FItems.erase(FItems.begin() + Checked(AIndex)); }

void TStringList::Exchange(Integer AIndex1, Integer AIndex2) {
  CheckNotSorted();
  std::swap(FItems[Checked(AIndex1)], FItems[Checked(AIndex2)]);
}

void TStringList::Move(Integer ACurIndex, Integer ANewIndex) {
  CheckNotSorted();
  size_t from = Checked(ACurIndex), to = Checked(ANewIndex);
  auto at = FItems.begin();
  // Of A B C D, Move(0, 2) rotates the first three to give B C A D, and Move(3, 1) rotates the
  // last three to give A D B C. Equal indexes change nothing.
  if (from < to)
    std::rotate(at + from, at + from + 1, at + to + 1);
  else if (to < from)
    std::rotate(at + to, at + from, at + from + 1);
}

void TStringList::SetStrings(Integer AIndex, std::string_view AString) {
  CheckNotSorted();
  FItems[Checked(AIndex)].FString = AString;
}

Integer TStringList::IndexOf(std::string_view AString) const {
  Integer index;
  if (FSorted) return Find(AString, index) ? index : -1;
  for (size_t i = 0; i < FItems.size(); ++i) {
    const std::string& s = FItems[i].FString;
    if (FCaseSensitive ? s == AString : SameText(s, AString)) return static_cast<Integer>(i);
  }
  return -1;
}

bool TStringList::Find(std::string_view AString, Integer& AIndex) const {
  if (!FSorted) {
    Integer i = IndexOf(AString);
    AIndex = i < 0 ? Count() : i;
    return i >= 0;
  }
  auto it = std::lower_bound(FItems.begin(), FItems.end(), AString,
                             [this](const TItem& AItem, std::string_view AKey) {
                               return CompareStrings(AItem.FString, AKey) < 0;
                             });
  AIndex = static_cast<Integer>(it - FItems.begin());
  // lower_bound stops at the first item not less than the key, which may be a greater one, so
  // equality is tested separately.
  return it != FItems.end() && CompareStrings(it->FString, AString) == 0;
}

void TStringList::Sort() {
  if (FSorted) return;
  std::stable_sort(FItems.begin(), FItems.end(), [this](const TItem& A, const TItem& B) {
    return CompareStrings(A.FString, B.FString) < 0;
  });
}

void TStringList::CustomSort(const TStringListSortCompare& ACompare) {
  if (FSorted || FItems.size() < 2) return;
  // Heap sort by index: every index it passes is in range whatever the
  // comparison answers, and the list holds its items at all times.
  auto less = [&](size_t A, size_t B) {
    return ACompare(*this, static_cast<Integer>(A), static_cast<Integer>(B)) < 0;
  };
  // Sinks the item at ARoot, swapping it with its larger child until neither child is larger;
  // items from AEnd on are not touched.
  auto siftDown = [&](size_t ARoot, size_t AEnd) {
    for (;;) {
      size_t child = 2 * ARoot + 1;
      if (child >= AEnd) return;
      if (child + 1 < AEnd && less(child, child + 1)) ++child;
      if (!less(ARoot, child)) return;
      std::swap(FItems[ARoot], FItems[child]);
      ARoot = child;
    }
  };
  const size_t n = FItems.size();
  // Starts at the last item that has a child; with five items the roots are 1, then 0.
  for (size_t i = n / 2; i-- > 0;) siftDown(i, n);
  for (size_t end = n - 1; end > 0; --end) {
    std::swap(FItems[0], FItems[end]);
    siftDown(0, end);
  }
}

void TStringList::SetSorted(bool AValue) {
  // Sorting comes before the flag is set because Sort returns at once on a list marked sorted.
  if (AValue && !FSorted) Sort();
  FSorted = AValue;
}

void TStringList::SetCaseSensitive(bool AValue) {
  if (AValue == FCaseSensitive) return;
  FCaseSensitive = AValue;
  if (FSorted) {
    // Lowered for the moment, or Sort would return without applying the new comparison.
    FSorted = false;
    Sort();
    FSorted = true;
  }
}

// ---------------------------------------------------------------------------
// Text forms.

std::string TStringList::Text() const {
  size_t size = 0;
  for (const TItem& item : FItems) size += item.FString.size() + FLineBreak.size();
  std::string out;
  out.reserve(size);
  for (const TItem& item : FItems) {
    out += item.FString;
    out += FLineBreak;
  }
  return out;
}

void TStringList::SetText(std::string_view AText) {
  Clear();
  // An empty LineBreak must count as any break: searching for it would match at i every time and
  // the loop would not advance.
  const bool anyBreak =
      FLineBreak == "\r\n" || FLineBreak == "\n" || FLineBreak == "\r" || FLineBreak.empty();
  size_t i = 0;
  const size_t n = AText.size();
  while (i < n) {
    size_t end, next;
    if (anyBreak) {
      end = AText.find_first_of("\r\n", i);
      if (end == std::string_view::npos) {
        end = next = n;
      } else {
        next = end + 1;
        // CR LF counts as one break, so a, CR LF, LF, b gives a, an empty line and b.
        if (AText[end] == '\r' && next < n && AText[next] == '\n') ++next;
      }
    } else {
      end = AText.find(FLineBreak, i);
      if (end == std::string_view::npos) end = n;
      next = end == n ? n : end + FLineBreak.size();
    }
    // On a sorted list with dupError a repeated line raises here, with the lines before it already
    // added.
    AddObject(AText.substr(i, end - i), nullptr);
    i = next;
  }
}

std::string TStringList::Delimited(char ADelimiter, char AQuote, bool AStrict) const {
  // Without the two quotes, a list of one empty string would read back as an empty list.
  if (FItems.size() == 1 && FItems[0].FString.empty()) return std::string(2, AQuote);
  std::string out;
  for (size_t i = 0; i < FItems.size(); ++i) {
    const std::string& s = FItems[i].FString;
    if (i > 0) out += ADelimiter;
    bool quote = std::any_of(s.begin(), s.end(), [&](char c) {
      return c == ADelimiter || c == AQuote || static_cast<unsigned char>(c) < ' ' ||
             (c == ' ' && !AStrict);
    });
    if (quote)
      out += AnsiQuotedStr(s, AQuote);
    else
      out += s;
  }
  return out;
}

void TStringList::SetDelimited(std::string_view AText, char ADelimiter, char AQuote, bool AStrict) {
  Clear();
  const size_t n = AText.size();
  // A delimiter that is itself a blank, such as a tab, does not count as one, so it still
  // separates items.
  auto blank = [&](size_t AAt) {
    return !AStrict && AAt < n && static_cast<unsigned char>(AText[AAt]) <= ' ' &&
           AText[AAt] != ADelimiter;
  };
  size_t i = 0;
  while (blank(i)) ++i;
  while (i < n) {
    if (AText[i] == AQuote) {
      AddObject(AnsiExtractQuotedStr(AText, i, AQuote), nullptr);
    } else {
      // The run is empty only at a delimiter: with StrictDelimiter off, "a b,,c" gives a, b, an
      // empty item and c.
      size_t start = i;
      while (i < n && AText[i] != ADelimiter && !blank(i)) ++i;
      AddObject(AText.substr(start, i - start), nullptr);
    }
    while (blank(i)) ++i;
    if (i < n && AText[i] == ADelimiter) {
      if (i + 1 == n) AddObject("", nullptr);  // a delimiter at the end ends an empty item
      ++i;
      while (blank(i)) ++i;
    }
  }
}

std::string TStringList::DelimitedText() const {
  return Delimited(FDelimiter, FQuoteChar, FStrictDelimiter);
}

void TStringList::SetDelimitedText(std::string_view AText) {
  SetDelimited(AText, FDelimiter, FQuoteChar, FStrictDelimiter);
}

std::string TStringList::CommaText() const { return Delimited(',', '"', false); }

void TStringList::SetCommaText(std::string_view AText) { SetDelimited(AText, ',', '"', false); }

// ---------------------------------------------------------------------------
// Name=value pairs.

std::string TStringList::Names(Integer AIndex) const {
  const std::string& s = Strings(AIndex);
  size_t p = s.find(FNameValueSeparator);
  return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStringList::ValueFromIndex(Integer AIndex) const {
  const std::string& s = Strings(AIndex);
  size_t p = s.find(FNameValueSeparator);
  return p == std::string::npos ? std::string() : s.substr(p + 1);
}

Integer TStringList::IndexOfName(std::string_view AName) const {
  // Sorted order does not help here: whole strings are ordered, and a-b=1 comes before a=1 though
  // the name a is less than a-b.
  for (size_t i = 0; i < FItems.size(); ++i) {
    std::string_view s = FItems[i].FString;
    size_t p = s.find(FNameValueSeparator);
    if (p != std::string_view::npos && CompareStrings(s.substr(0, p), AName) == 0)
      return static_cast<Integer>(i);
  }
  return -1;
}

std::string TStringList::Values(std::string_view AName) const {
  Integer i = IndexOfName(AName);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValues(std::string_view AName, std::string_view AValue) {
  Integer i = IndexOfName(AName);
  if (AValue.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  // Built before an item changes, so AName and AValue may view the string being replaced.
  std::string pair;
  pair.reserve(AName.size() + 1 + AValue.size());
  pair.append(AName).append(1, FNameValueSeparator).append(AValue);
  if (i >= 0 && !FSorted) {
    FItems[static_cast<size_t>(i)].FString = std::move(pair);
    return;
  }
  if (i < 0) {
    Add(pair);
    return;
  }
  // Sorted: out and in again, putting the old pair back if the list refuses.
  TItem old = std::move(FItems[static_cast<size_t>(i)]);
  Delete(i);
  try {
    Add(pair);
  } catch (...) {
    // Add raised without inserting, so i is still the old pair's sorted place.
    FItems.insert(FItems.begin() + i, std::move(old));
    throw;
  }
}

}  // namespace Korvane::Platform
