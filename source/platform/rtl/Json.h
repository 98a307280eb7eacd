// The JSON object model: an owning tree of values, a strict parser and the
// compact writer.
//
// Every value is a heap object owned by its parent (an array or an object
// pair); the parser hands the root to the caller as a unique_ptr. Lookups
// return raw pointers into the tree, valid while the tree lives. Text is
// UTF-8 throughout. Numbers keep their text exactly as read, so "1.50" and
// "-0" are written back unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/rtl/Memory.h"
#include "platform/rtl/Types.h"

namespace Korvane::Platform {

class TJSONObject;
class TJSONArray;
class TJSONPair;

namespace JsonDetail {
class TReader;

// Walks a vector of owned items, yielding plain pointers (range-for over an
// array's values or an object's pairs).
template <class TOwned, class TItem>
class TPtrIterator {
 public:
  using Base = typename std::vector<std::unique_ptr<TOwned>>::const_iterator;
  using iterator_category = std::forward_iterator_tag;
  using value_type = TItem*;
  using difference_type = std::ptrdiff_t;
  using pointer = TItem**;
  using reference = TItem*;

  TPtrIterator() = default;
  explicit TPtrIterator(Base AIt) : FIt(AIt) {}
  TItem* operator*() const { return FIt->get(); }
  TPtrIterator& operator++() {
    ++FIt;
    return *this;
  }
  TPtrIterator operator++(int) {
    TPtrIterator old = *this;
    ++FIt;
    return old;
  }
  friend bool operator==(const TPtrIterator& A, const TPtrIterator& B) { return A.FIt == B.FIt; }

 private:
  Base FIt{};
};
}  // namespace JsonDetail

// Base of every JSON value.
class TJSONValue {
 public:
  TJSONValue() = default;
  TJSONValue(const TJSONValue&) = delete;
  TJSONValue& operator=(const TJSONValue&) = delete;
  virtual ~TJSONValue() = default;

  // Compact JSON text: no white space, "/" and every character outside
  // printable ASCII escaped, so the text is plain ASCII.
  std::string ToJSON() const;
  // The same text as ToJSON.
  std::string ToString() const { return ToJSON(); }
  // The UTF-8 bytes of ToJSON.
  TBytes ToBytes() const;
  // The value as plain text: a string's characters unquoted, a number's
  // text, "true", "false" or "null"; empty for objects and arrays.
  virtual std::string Value() const = 0;
  // A deep copy of the same class.
  virtual std::unique_ptr<TJSONValue> Clone() const = 0;
  virtual bool Null() const { return false; }

  // Reads this value as T without raising: std::string (strings and
  // numbers), int32_t and int64_t (numbers with an integral value in range),
  // double (numbers), bool (true and false), TJSONObject* and TJSONArray*
  // (const pointers on a const value). Returns false and leaves AValue
  // unchanged when the value is of another kind.
  template <class T>
  bool TryGetValue(T& AValue) const {
    return ReadAs(this, AValue);
  }
  template <class T>
  bool TryGetValue(T& AValue) {
    return ReadAs(this, AValue);
  }

  // Appends ToJSON's text to AOut.
  virtual void AppendJSON(std::string& AOut) const = 0;

 protected:
  static bool ReadAs(const TJSONValue* AValue, std::string& AOut);
  static bool ReadAs(const TJSONValue* AValue, int32_t& AOut);
  static bool ReadAs(const TJSONValue* AValue, int64_t& AOut);
  static bool ReadAs(const TJSONValue* AValue, double& AOut);
  static bool ReadAs(const TJSONValue* AValue, bool& AOut);
  static bool ReadAs(const TJSONValue* AValue, const TJSONObject*& AOut);
  static bool ReadAs(const TJSONValue* AValue, const TJSONArray*& AOut);
  static bool ReadAs(TJSONValue* AValue, TJSONObject*& AOut);
  static bool ReadAs(TJSONValue* AValue, TJSONArray*& AOut);
};

// A string value. Holds UTF-8 text; the writer escapes it.
class TJSONString : public TJSONValue {
 public:
  TJSONString() = default;
  explicit TJSONString(std::string_view AValue) : FValue(AValue) {}
  explicit TJSONString(std::string&& AValue) : FValue(std::move(AValue)) {}
  explicit TJSONString(const char* AValue) : FValue(AValue ? AValue : "") {}

  std::string Value() const override { return FValue; }
  std::unique_ptr<TJSONValue> Clone() const override;
  void AppendJSON(std::string& AOut) const override;

 protected:
  friend class TJSONObject;  // compares pair names in place
  std::string FValue;
};

// A number. Keeps its text as read or built; the readers convert it on
// demand without regard to the process's locale. A number made by Shortest
// keeps its double instead and makes its text only when asked, so trees
// built from binary data carry no text per number.
class TJSONNumber : public TJSONString {
 public:
  // A number holding AValue itself. Its text is the shortest that reads back
  // to AValue, an integral value below 2^53 in magnitude as integer text
  // ("3", "-0"); AsDouble gives AValue exactly. NaN and infinities have no
  // JSON number form: EArgumentException.
  static std::unique_ptr<TJSONNumber> Shortest(double AValue);

  explicit TJSONNumber(int32_t AValue);
  explicit TJSONNumber(int64_t AValue);
  // The text of FloatToStr with the invariant settings (15 significant
  // digits). NaN and infinities have no JSON form: EArgumentException.
  explicit TJSONNumber(double AValue);
  // AText must follow the JSON number grammar exactly (no sign "+", no
  // leading zeros, no white space); anything else raises EConvertError.
  explicit TJSONNumber(std::string_view AText);
  explicit TJSONNumber(const char* AText) : TJSONNumber(std::string_view(AText ? AText : "")) {}

  // The integral value. Text with a fraction or exponent is accepted when
  // its value is a whole number ("3.0", "1e3"); "1.5" or a value outside the
  // range raises EConvertError.
  int32_t AsInt() const;
  int64_t AsInt64() const;
  // The nearest double; values beyond the range give an infinity or zero
  // of the right sign.
  double AsDouble() const;
  // AsInt64 without raising.
  bool TryAsInt64(int64_t& AValue) const;
  // Whether the number holds a double (made by Shortest, or read from
  // binary data) rather than text of its own.
  bool HoldsDouble() const { return FValue.empty(); }  // numbers of text never have empty text

  // The number's text.
  std::string Value() const override;
  std::unique_ptr<TJSONValue> Clone() const override;
  void AppendJSON(std::string& AOut) const override;

 private:
  friend class JsonDetail::TReader;
  friend class TJSONArray;  // makes the nodes of packed numbers
  struct TVerbatim {};
  // Text already known to be a valid number.
  TJSONNumber(std::string&& AText, TVerbatim) : TJSONString(std::move(AText)) {}
  // A number holding a finite double; its text stays empty.
  explicit TJSONNumber(double AValue, TVerbatim) : FDouble(AValue) {}

  double FDouble = 0;
};

namespace JsonDetail {
// Appends the text of the finite double AValue: an integral value below
// 2^53 in magnitude as integer text ("3", "-0"), any other the shortest
// text that reads back to the same double ("0.1", "1e+300").
void AppendShortestFloat(std::string& AOut, double AValue);
}  // namespace JsonDetail

class TJSONBool : public TJSONValue {
 public:
  explicit TJSONBool(bool AValue) : FValue(AValue) {}
  bool AsBoolean() const { return FValue; }
  std::string Value() const override { return FValue ? "true" : "false"; }
  std::unique_ptr<TJSONValue> Clone() const override;
  void AppendJSON(std::string& AOut) const override;

 private:
  bool FValue;
};

// The parser makes true and false values of these two classes.
class TJSONTrue : public TJSONBool {
 public:
  TJSONTrue() : TJSONBool(true) {}
  std::unique_ptr<TJSONValue> Clone() const override;
};

class TJSONFalse : public TJSONBool {
 public:
  TJSONFalse() : TJSONBool(false) {}
  std::unique_ptr<TJSONValue> Clone() const override;
};

class TJSONNull : public TJSONValue {
 public:
  std::string Value() const override { return "null"; }
  std::unique_ptr<TJSONValue> Clone() const override;
  bool Null() const override { return true; }
  void AppendJSON(std::string& AOut) const override;
};

// The numbers a packed array or object holds. Large ones get pages of their
// own (see AllocateBlock), and growing the store writes nothing before the
// numbers do.
using TJsonNumberStore = std::vector<double, TUnfilledBlockAllocator<double>>;

// Numbers back to back in memory, little-endian, all of one kind: the number
// blocks of binary formats. The block does not own its bytes.
enum class TJsonNumberKind : uint8_t { Float32, UInt32, Float64 };

struct TJsonNumberBlock {
  const uint8_t* Data = nullptr;
  size_t Count = 0;
  TJsonNumberKind Kind = TJsonNumberKind::Float64;
  // The bytes are the reader's scratch, valid only until it reads on: whoever
  // keeps the block copies them.
  bool Scratch = false;
  // When set, the reader's block of room the scratch bytes start: whoever
  // keeps them may take it over (leaving it empty) instead of copying them
  // when they fill it (see TakesRoom).
  TLargeBlock* Room = nullptr;

  size_t Width() const { return Kind == TJsonNumberKind::Float64 ? 8 : 4; }
  size_t Bytes() const { return Count * Width(); }
  // Whether the bytes start Room and leave little of it unused (a
  // sixteenth), so that keeping the room costs about what a copy would.
  bool TakesRoom() const {
    return Room && Room->Data() == Data && Room->Size() >= Bytes() && Room->Size() - Bytes() <= Room->Size() / 16;
  }
  // The number AIndex (below Count) as a double (exactly: every kind fits).
  double At(size_t AIndex) const {
    switch (Kind) {
      case TJsonNumberKind::Float32: return Load<float>(Data + AIndex * 4);
      case TJsonNumberKind::UInt32: return Load<uint32_t>(Data + AIndex * 4);
      case TJsonNumberKind::Float64: break;
    }
    return Load<double>(Data + AIndex * 8);
  }

 private:
  template <class T>
  static T Load(const uint8_t* AData) {
    T v;
    std::memcpy(&v, AData, sizeof v);  // the hosts we build for are little-endian
    return v;
  }
};

// An array. An array of numbers read from BSON or JSON text is held packed:
// its elements are plain doubles, each behaving as TJSONNumber::Shortest of
// its value would (same text, same conversions), with no node per element;
// a number in scientific form whose text is not that of Shortest ("1.5E-5",
// as FloatToStr writes small values) and whose value is no whole number
// keeps its text beside it, so its node is the one the text makes.
// Readers of numeric data take them in one piece through PackedNumbers; the
// element nodes are made on the first call of Items or of the iterators
// (once, also when several threads read the same array), and any change of
// the array turns it into an ordinary one. An array packed from a number
// block keeps the block's form (4 bytes a number for floats and integers):
// readers that know the form take it through PackedBlock, PackedNumbers
// makes the doubles on its first call.
class TJSONArray : public TJSONValue {
 public:
  using iterator = JsonDetail::TPtrIterator<TJSONValue, TJSONValue>;
  using const_iterator = JsonDetail::TPtrIterator<TJSONValue, const TJSONValue>;

  TJSONArray() = default;
  // A packed array of ANumbers. A NaN or an infinity has no JSON number
  // form: EArgumentException.
  explicit TJSONArray(std::vector<double>&& ANumbers);
  explicit TJSONArray(TJsonNumberStore&& ANumbers);
  // A packed array of ABlock's numbers. With AView it reads them where they
  // lie: whoever makes it keeps the block's bytes alive and unchanged while
  // the array lives (a clone holds its own copy); else it copies them. A NaN
  // or an infinity: EArgumentException.
  TJSONArray(const TJsonNumberBlock& ABlock, bool AView);

  int Count() const {
    return static_cast<int>(FPacked ? (FHasBlock ? FBlock.Count : FNumbers.size()) : FElements.size());
  }
  // The value at AIndex; EArgumentOutOfRangeException outside 0..Count-1.
  TJSONValue* Items(int AIndex);
  const TJSONValue* Items(int AIndex) const;

  // True while the array is held packed.
  bool Packed() const { return FPacked; }
  // The elements of a packed array; empty for any other array.
  std::span<const double> PackedNumbers() const {
    return FPacked ? std::span<const double>(Numbers()) : std::span<const double>();
  }
  // The block of an array packed from one, nullptr for any other array.
  const TJsonNumberBlock* PackedBlock() const { return FPacked && FHasBlock ? &FBlock : nullptr; }

  // Appends a value and takes ownership of it (nullptr raises
  // EArgumentNilException). Each Add returns the array.
  TJSONArray* Add(TJSONValue* AValue);
  TJSONArray* Add(std::unique_ptr<TJSONValue> AValue);
  TJSONArray* Add(std::string_view AValue);
  TJSONArray* Add(const char* AValue);
  TJSONArray* Add(int32_t AValue);
  TJSONArray* Add(int64_t AValue);
  TJSONArray* Add(double AValue);
  TJSONArray* Add(bool AValue);

  // Takes the value at AIndex out of the array and hands it to the caller.
  std::unique_ptr<TJSONValue> Remove(int AIndex);

  iterator begin() { return iterator(Elements().cbegin()); }
  iterator end() { return iterator(Elements().cend()); }
  const_iterator begin() const { return const_iterator(Elements().cbegin()); }
  const_iterator end() const { return const_iterator(Elements().cend()); }

  std::string Value() const override { return {}; }
  std::unique_ptr<TJSONValue> Clone() const override;
  void AppendJSON(std::string& AOut) const override;

 private:
  friend class JsonDetail::TReader;
  // The element nodes, made from the packed numbers on first use.
  const std::vector<std::unique_ptr<TJSONValue>>& Elements() const {
    if (FPacked) std::call_once(FNodesMade, [this] { MakeNodes(); });
    return FElements;
  }
  void MakeNodes() const;
  // The packed numbers as doubles, made from the block on first use.
  const TJsonNumberStore& Numbers() const {
    if (FHasBlock) std::call_once(FNumbersMade, [this] { MakeNumbers(); });
    return FNumbers;
  }
  void MakeNumbers() const;
  // Before a change: the nodes exist and the array is no longer packed.
  void Unpack();

  mutable std::vector<std::unique_ptr<TJSONValue>> FElements;
  mutable TJsonNumberStore FNumbers;
  // Of a packed array: the texts of its numbers that are not their
  // doubles' shortest, by rising index.
  std::vector<std::pair<size_t, std::string>> FTexts;
  bool FPacked = false;
  mutable std::once_flag FNodesMade;
  // An array packed from a number block: the block (over FBlockCopy when
  // the array holds its own bytes).
  bool FHasBlock = false;
  TJsonNumberBlock FBlock;
  TLargeBlock FBlockCopy;
  mutable std::once_flag FNumbersMade;
};

// A member of an object: its name and its owned value.
class TJSONPair {
 public:
  // AValue must not be nullptr (EArgumentNilException).
  TJSONPair(std::string_view AName, std::unique_ptr<TJSONValue> AValue);
  TJSONPair(std::string&& AName, std::unique_ptr<TJSONValue> AValue);
  TJSONPair(const TJSONPair&) = delete;
  TJSONPair& operator=(const TJSONPair&) = delete;

  TJSONString* JsonString() { return &FJsonString; }
  const TJSONString* JsonString() const { return &FJsonString; }
  TJSONValue* JsonValue() { return FJsonValue.get(); }
  const TJSONValue* JsonValue() const { return FJsonValue.get(); }

  // "name":value
  void AppendJSON(std::string& AOut) const;
  std::unique_ptr<TJSONPair> Clone() const;

 private:
  TJSONString FJsonString;
  std::unique_ptr<TJSONValue> FJsonValue;
};

// The members of an object held packed (see TJSONObject): their names and
// their arrays' numbers, back to back.
class TJSONPackedMembers {
 public:
  size_t Count() const { return FNameEnds.size(); }
  std::string_view Name(size_t AIndex) const {
    const size_t start = AIndex ? FNameEnds[AIndex - 1] : 0;
    return std::string_view(reinterpret_cast<const char*>(FNames.data()), FNames.size())
        .substr(start, FNameEnds[AIndex] - start);
  }
  std::span<const double> Numbers(size_t AIndex) const {
    const size_t start = AIndex ? FNumberEnds[AIndex - 1] : 0;
    return std::span<const double>(FNumbers).subspan(start, FNumberEnds[AIndex] - start);
  }
  // Whether a member of this name may be packed: decimal digits, at most
  // 9 and without a leading zero (or "0"), as an index map's keys are.
  static bool Packable(std::string_view AName);

 private:
  friend class TJSONObject;
  TUnfilledBytes FNames;
  // Where each member's name and numbers end (an object larger than these
  // can count is not packed).
  TLargeVector<uint32_t> FNameEnds;
  TJsonNumberStore FNumbers;
  TLargeVector<uint32_t> FNumberEnds;
};

// An object: pairs in the order they were added. Names need not be unique;
// adding a name that exists appends a second pair, and lookups by name find
// the first pair with exactly that (case-sensitive) name.
//
// An object that readers build from BSON or JSON text whose members are all
// arrays of numbers under names of a few digits (a map from indices to
// lists of indices, as definitions store their vertex index maps) is held
// packed: its members' names and numbers back to back, with no pair, array
// or node per member. Readers of such maps take them through
// PackedMembers; the pairs are made on the first use of anything else
// (once, also when several threads read the same object), and any change
// turns it into an ordinary object.
class TJSONObject : public TJSONValue {
 public:
  using iterator = JsonDetail::TPtrIterator<TJSONPair, TJSONPair>;
  using const_iterator = JsonDetail::TPtrIterator<TJSONPair, const TJSONPair>;

  // Deepest nesting of objects and arrays the parser accepts.
  static constexpr int MaxDepth = 512;

  TJSONObject() = default;

  int Count() const { return static_cast<int>(FPacked ? FPackedMembers->Count() : FPairs.size()); }
  // The pair at AIndex; EArgumentOutOfRangeException outside 0..Count-1.
  TJSONPair* Pairs(int AIndex);
  const TJSONPair* Pairs(int AIndex) const;

  // Appends a pair, taking ownership of AValue (nullptr raises
  // EArgumentNilException). Each AddPair returns the object.
  TJSONObject* AddPair(std::string_view AName, TJSONValue* AValue);
  TJSONObject* AddPair(std::string_view AName, std::unique_ptr<TJSONValue> AValue);
  TJSONObject* AddPair(std::string_view AName, std::string_view AValue);
  TJSONObject* AddPair(std::string_view AName, const char* AValue);
  TJSONObject* AddPair(std::string_view AName, int32_t AValue);
  TJSONObject* AddPair(std::string_view AName, int64_t AValue);
  TJSONObject* AddPair(std::string_view AName, double AValue);
  TJSONObject* AddPair(std::string_view AName, bool AValue);

  // The first pair named AName, or nullptr.
  TJSONPair* Get(std::string_view AName);
  const TJSONPair* Get(std::string_view AName) const;
  // The value of the first pair named AName, or nullptr.
  TJSONValue* GetValue(std::string_view AName);
  const TJSONValue* GetValue(std::string_view AName) const;
  TJSONValue* Values(std::string_view AName) { return GetValue(AName); }
  const TJSONValue* Values(std::string_view AName) const { return GetValue(AName); }

  // Takes the first pair named AName out of the object and hands it to the
  // caller; nullptr when there is none.
  std::unique_ptr<TJSONPair> RemovePair(std::string_view AName);

  // Reads the value of the first pair named AName as T (see
  // TJSONValue::TryGetValue); false when there is no such pair.
  using TJSONValue::TryGetValue;
  template <class T>
  bool TryGetValue(std::string_view AName, T& AValue) const {
    const TJSONValue* v = GetValue(AName);
    return v != nullptr && ReadAs(v, AValue);
  }
  template <class T>
  bool TryGetValue(std::string_view AName, T& AValue) {
    TJSONValue* v = GetValue(AName);
    return v != nullptr && ReadAs(v, AValue);
  }

  iterator begin() { return iterator(PairList().cbegin()); }
  iterator end() { return iterator(PairList().cend()); }
  const_iterator begin() const { return const_iterator(PairList().cbegin()); }
  const_iterator end() const { return const_iterator(PairList().cend()); }

  std::string Value() const override { return {}; }
  std::unique_ptr<TJSONValue> Clone() const override;
  void AppendJSON(std::string& AOut) const override;

  // The members of an object held packed, nullptr for any other object.
  const TJSONPackedMembers* PackedMembers() const { return FPacked ? FPackedMembers.get() : nullptr; }
  // For readers that build trees: adds a member AName whose value is the
  // array of ANumbers (or of ABlock's numbers), packed when the object is
  // empty or packed and the name is packable. Returns false, adding
  // nothing, otherwise (the caller then adds an ordinary pair). A NaN or an
  // infinity has no JSON number form: EArgumentException.
  bool AddPackedMember(std::string_view AName, std::span<const double> ANumbers);
  bool AddPackedMember(std::string_view AName, const TJsonNumberBlock& ABlock);
  // Whether AddPackedMember would pack a member AName now.
  bool TakesPackedMember(std::string_view AName) const {
    return TJSONPackedMembers::Packable(AName) && (FPacked || (FPairs.empty() && !FUnpacked));
  }

  // Parses UTF-8 JSON text holding one value of any kind, with white space
  // around it. Returns nullptr for anything malformed: bad syntax, trailing
  // text, nesting deeper than MaxDepth, raw control characters in strings.
  // Bytes in strings that are not valid UTF-8 each become U+FFFD. A leading
  // UTF-8 byte order mark is skipped when AAllowBOM is set and is an error
  // otherwise. Never raises for bad input.
  static std::unique_ptr<TJSONValue> ParseJSONValue(std::string_view AText,
                                                    bool AAllowBOM = false);
  static std::unique_ptr<TJSONValue> ParseJSONValue(const TBytes& AData, bool AAllowBOM = false);
  static std::unique_ptr<TJSONValue> ParseJSONValue(const uint8_t* AData, size_t ALength,
                                                    bool AAllowBOM = false);
  // The same, telling AConsumed every few MiB how many bytes from AData on
  // have been read and are not read again (the tree holds copies of all it
  // takes), so that the caller may give back their memory while a long
  // text is parsed. With ANarrowFloats, an array all of whose numbers stand
  // for 32-bit floats (floats, or floats written with 15 significant
  // digits) is held as a block of those floats, and one of whole numbers in
  // [0, 2^32) as a block of such integers (see PackedBlock): for readers
  // that take such arrays as floats anyway, in half the memory; the floats'
  // own texts are not kept.
  static std::unique_ptr<TJSONValue> ParseJSONValue(const uint8_t* AData, size_t ALength, bool AAllowBOM,
                                                    const std::function<void(size_t)>& AConsumed,
                                                    bool ANarrowFloats = false);

 private:
  friend class JsonDetail::TReader;
  // The pairs, made from the packed members on first use.
  const std::vector<std::unique_ptr<TJSONPair>>& PairList() const {
    if (FPacked) std::call_once(FPairsMade, [this] { MakePairs(); });
    return FPairs;
  }
  void MakePairs() const;
  // Before a change: the pairs exist and the object is no longer packed.
  void Unpack();

  mutable std::vector<std::unique_ptr<TJSONPair>> FPairs;
  bool FPacked = false;
  bool FUnpacked = false;
  std::unique_ptr<TJSONPackedMembers> FPackedMembers;
  mutable std::once_flag FPairsMade;
};

}  // namespace Korvane::Platform
