// TStringList: a list of strings, each with an object pointer, that can keep
// itself sorted, and reads and writes its contents as lines, delimited text
// and name=value pairs.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Types.h"

namespace Korvane::Platform {

enum TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList;
// Compares the items at two indexes: < 0, 0 or > 0.
using TStringListSortCompare =
    std::function<int(const TStringList& AList, Integer AIndex1, Integer AIndex2)>;

// Indexes are 0-based; a bad one raises EListError "List index out of bounds
// (<index>)". Strings compare with CompareText, or CompareStr when
// CaseSensitive (byte order, not a locale's collation). The object pointers
// are stored, never owned.
class TStringList {
 public:
  TStringList() = default;

  Integer Count() const { return static_cast<Integer>(FItems.size()); }

  // Adds at the end, or at the sorted place when Sorted: a duplicate is then
  // skipped (dupIgnore, returning the index of the one present), added
  // (dupAccept) or refused with EListError (dupError). Returns the index.
  Integer Add(std::string_view AString) { return AddObject(AString, nullptr); }
  Integer AddObject(std::string_view AString, void* AObject);
  // Insert, SetStrings, Exchange and Move would break the order of a sorted
  // list and raise EListError "Operation not allowed on sorted list".
  void Insert(Integer AIndex, std::string_view AString) { InsertObject(AIndex, AString, nullptr); }
  void InsertObject(Integer AIndex, std::string_view AString, void* AObject);
  void Delete(Integer AIndex);
  void Clear() { FItems.clear(); }
  void Exchange(Integer AIndex1, Integer AIndex2);
  // Moves the item at ACurIndex so that it ends at ANewIndex.
  void Move(Integer ACurIndex, Integer ANewIndex);

  const std::string& Strings(Integer AIndex) const { return FItems[Checked(AIndex)].FString; }
  void SetStrings(Integer AIndex, std::string_view AString);
  void* Objects(Integer AIndex) const { return FItems[Checked(AIndex)].FObject; }
  void SetObjects(Integer AIndex, void* AObject) { FItems[Checked(AIndex)].FObject = AObject; }

  // Index of the first matching string, -1 when none.
  Integer IndexOf(std::string_view AString) const;
  // Binary search of a sorted list: true with the index of the first match,
  // or false with the index where AString belongs. An unsorted list is
  // searched from the start (false then gives Count as the index).
  bool Find(std::string_view AString, Integer& AIndex) const;

  // Sorts by the list's comparison; a sorted list is left alone.
  void Sort();
  // Sorts by ACompare (which must not change the list); a sorted list is
  // left alone. Not stable.
  void CustomSort(const TStringListSortCompare& ACompare);

  bool Sorted() const { return FSorted; }
  // Turning Sorted on sorts the list.
  void SetSorted(bool AValue);
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates AValue) { FDuplicates = AValue; }
  bool CaseSensitive() const { return FCaseSensitive; }
  // A sorted list sorts itself again by the new comparison.
  void SetCaseSensitive(bool AValue);

  // Each string followed by LineBreak. Setting splits at CR, LF and CR LF
  // (or at LineBreak when that is something else); a break at the very end
  // adds no empty line.
  std::string Text() const;
  void SetText(std::string_view AText);
  const std::string& LineBreak() const { return FLineBreak; }
  void SetLineBreak(std::string_view AValue) { FLineBreak = AValue; }

  // The strings joined by Delimiter. A string is quoted with QuoteChar (and
  // inner quote characters doubled) when it holds the delimiter, the quote
  // character or a control character, or a space unless StrictDelimiter. A
  // list of one empty string gives two quote characters. Setting reads the
  // same form back; unless StrictDelimiter, blanks around items are skipped
  // and spaces separate items as well.
  std::string DelimitedText() const;
  void SetDelimitedText(std::string_view AText);
  // DelimitedText with ',' and '"', StrictDelimiter off.
  std::string CommaText() const;
  void SetCommaText(std::string_view AText);
  char Delimiter() const { return FDelimiter; }
  void SetDelimiter(char AValue) { FDelimiter = AValue; }
  char QuoteChar() const { return FQuoteChar; }
  void SetQuoteChar(char AValue) { FQuoteChar = AValue; }
  bool StrictDelimiter() const { return FStrictDelimiter; }
  void SetStrictDelimiter(bool AValue) { FStrictDelimiter = AValue; }

  // Name=value pairs. A string without the separator has an empty name and
  // value and matches no name.
  char NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(char AValue) { FNameValueSeparator = AValue; }
  std::string Names(Integer AIndex) const;
  std::string ValueFromIndex(Integer AIndex) const;
  Integer IndexOfName(std::string_view AName) const;
  // The value of the first pair named AName, "" when there is none.
  std::string Values(std::string_view AName) const;
  // Replaces the pair's value or adds "name=value"; an empty value deletes the
  // pair. In a sorted list the changed pair is taken out and added again.
  void SetValues(std::string_view AName, std::string_view AValue);

 private:
  struct TItem {
    std::string FString;
    void* FObject = nullptr;
  };

  size_t Checked(Integer AIndex) const;
  void CheckNotSorted() const;
  int CompareStrings(std::string_view A, std::string_view B) const;
  std::string Delimited(char ADelimiter, char AQuote, bool AStrict) const;
  void SetDelimited(std::string_view AText, char ADelimiter, char AQuote, bool AStrict);

  std::vector<TItem> FItems;
  bool FSorted = false;
  bool FCaseSensitive = false;
  TDuplicates FDuplicates = dupIgnore;
  std::string FLineBreak = sLineBreak;
  char FDelimiter = ',';
  char FQuoteChar = '"';
  bool FStrictDelimiter = false;
  char FNameValueSeparator = '=';
};

}  // namespace Korvane::Platform
