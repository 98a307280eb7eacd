// The JSON token layer: abstract token writers and readers with their
// states, the text writer and reader, the object writer that builds a tree
// (Json.h) from tokens, and a text writer into a string builder.
//
// A writer keeps the stack of open containers and checks the order of the
// calls (EJsonWriterException); subclasses emit the bytes. A reader yields
// one token per Read; its depth is capped at MaxDepth (EJsonReaderException),
// so hostile input cannot exhaust the stack of any consumer. Copying tokens
// (TJsonWriter::WriteToken) runs in a loop, not by recursion.
//
// Numbers: integer tokens carry an Int64, float tokens a double. The text
// writer and the object writer render a double with JsonFloatToStr: an
// integral value below 2^53 in magnitude as integer text ("3", "-0"), any
// other the shortest text that reads back to the same double ("0.1",
// "1e+300"); NaN and infinities have no JSON text (EJsonWriterException).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/Types.h"

namespace Korvane::Platform {

enum class TJsonToken {
  None, StartObject, StartArray, StartConstructor, PropertyName, Comment, Raw, Integer, Float, String,
  Boolean, Null, Undefined, EndObject, EndArray, EndConstructor, Date, Bytes, Oid, RegEx, DBRef,
  CodeWScope, MinKey, MaxKey
};
// The token's name ("StartObject", ...).
std::string JsonTokenName(TJsonToken AToken);

enum class TJsonContainerType { None, Object, Array, Constructor };
enum class TJsonFormatting { None, Indented };
// Null: empty strings and byte arrays are left out by writers that support it.
enum class TJsonEmptyValueHandling { Empty, Null };
enum class TJsonBinaryType : uint8_t { Generic = 0, Function = 1, BinaryOld = 2, UUIDOld = 3, UUID = 4, MD5 = 5, UserDefined = 0x80 };

// Values of the extended token kinds.
struct TJsonDateTime {
  TDateTime Value = 0;  // UTC
};
struct TJsonOid {
  uint8_t Bytes[12] = {};
};
struct TJsonRegEx {
  std::string RegEx;
  std::string Options;
};
struct TJsonDBRef {
  std::string Ref;
  TJsonOid Id;
};
// Code with a scope of name/value texts.
struct TJsonCodeWScope {
  std::string Code;
  std::vector<std::pair<std::string, std::string>> Scope;
};

// The text of a double in JSON (see the header comment).
std::string JsonFloatToStr(double AValue);

class EJsonException : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EJsonException"; }
  [[noreturn]] void RaiseCopy() const override { throw *this; }
};

class EJsonWriterException : public EJsonException {
 public:
  EJsonWriterException(std::string_view AMessage, std::string_view APath = {})
      : EJsonException(AMessage), FPath(APath) {}
  const std::string& Path() const { return FPath; }
  const char* ClassName() const noexcept override { return "EJsonWriterException"; }
  [[noreturn]] void RaiseCopy() const override { throw *this; }

 private:
  std::string FPath;
};

// A reader's failure with where it happened: a text reader's line and
// column (from 1), a binary reader's byte offset as LinePosition on line 0.
class EJsonReaderException : public EJsonException {
 public:
  EJsonReaderException(std::string_view AMessage, int64_t ALineNumber = 0, int64_t ALinePosition = 0)
      : EJsonException(AMessage), FLineNumber(ALineNumber), FLinePosition(ALinePosition) {}
  int64_t LineNumber() const { return FLineNumber; }
  int64_t LinePosition() const { return FLinePosition; }
  const char* ClassName() const noexcept override { return "EJsonReaderException"; }
  [[noreturn]] void RaiseCopy() const override { throw *this; }

 private:
  int64_t FLineNumber;
  int64_t FLinePosition;
};

// Text output into a string builder.
class TStringWriter {
 public:
  explicit TStringWriter(TStringBuilder* ABuilder) : FBuilder(ABuilder) {}
  void Write(std::string_view AText) { FBuilder->Append(AText); }
  void Write(char AChar) { FBuilder->Append(AChar); }
  TStringBuilder* Builder() const { return FBuilder; }
  std::string ToString() const { return FBuilder->ToString(); }

 private:
  TStringBuilder* FBuilder;
};

class TJsonReader;

// The abstract token writer.
class TJsonWriter {
 public:
  enum class TState { Start, Property, ObjectStart, Object, ArrayStart, Array, ConstructorStart, Constructor, Closed, Error };

  TJsonWriter() = default;
  TJsonWriter(const TJsonWriter&) = delete;
  TJsonWriter& operator=(const TJsonWriter&) = delete;
  virtual ~TJsonWriter() = default;

  TState WriteState() const { return FState; }
  // Number of open containers.
  int Top() const { return static_cast<int>(FStack.size()); }
  TJsonContainerType Peek() const { return FStack.empty() ? TJsonContainerType::None : FStack.back(); }
  TJsonEmptyValueHandling EmptyValueHandling = TJsonEmptyValueHandling::Empty;

  // Forgets every open container: the writer starts again.
  virtual void Rewind();
  // Closes every open container.
  virtual void Close();
  virtual void Flush() {}
  virtual void WriteComment(std::string_view AComment);
  virtual void WriteStartObject();
  virtual void WriteEndObject();
  virtual void WriteStartArray();
  virtual void WriteEndArray();
  virtual void WriteStartConstructor(std::string_view AName);
  virtual void WriteEndConstructor();
  virtual void WritePropertyName(std::string_view AName);
  virtual void WriteNull();
  virtual void WriteRaw(std::string_view AJson);
  virtual void WriteRawValue(std::string_view AJson);
  virtual void WriteUndefined();
  virtual void WriteValue(std::string_view AValue);
  void WriteValue(const char* AValue) { WriteValue(std::string_view(AValue ? AValue : "")); }
  void WriteValue(const std::string& AValue) { WriteValue(std::string_view(AValue)); }
  virtual void WriteValue(int32_t AValue);
  virtual void WriteValue(uint32_t AValue);
  virtual void WriteValue(int64_t AValue);
  virtual void WriteValue(uint64_t AValue);
  virtual void WriteValue(float AValue);
  virtual void WriteValue(double AValue);
  virtual void WriteValue(long double AValue);
  virtual void WriteValue(bool AValue);
  virtual void WriteValue(char AValue);
  virtual void WriteValue(uint8_t AValue);
  virtual void WriteValue(const TJsonDateTime& AValue);
  virtual void WriteValue(const TGUID& AValue);
  virtual void WriteValue(const TBytes& AValue, TJsonBinaryType ABinaryType = TJsonBinaryType::Generic);
  virtual void WriteValue(const TJsonOid& AValue);
  virtual void WriteValue(const TJsonRegEx& AValue);
  virtual void WriteValue(const TJsonDBRef& AValue);
  virtual void WriteValue(const TJsonCodeWScope& AValue);
  virtual void WriteMinKey();
  virtual void WriteMaxKey();
  // An array of floats, as its start, a WriteValue(double) per element and
  // its end would write it (which is what this does unless overridden).
  virtual void WriteFloatArray(std::vector<double>&& AValues);
  // A number block's numbers as an array of floats (WriteFloatArray of
  // them, unless overridden).
  virtual void WriteNumberBlock(const TJsonNumberBlock& ABlock);
  // Closes the innermost open container.
  void WriteEnd();

  // Writes the reader's current token and, when AWriteChildren, everything
  // nested in it (a property name: its value too), reading the reader on to
  // the token's end. On a reader that has not started it reads and copies
  // everything.
  void WriteToken(TJsonReader* AReader, bool AWriteChildren = true);

 protected:
  // Bookkeeping for a container start, a value and a property name (state
  // checks; the text writer's separators and indentation run in the hooks).
  void InternalWriteStart(TJsonToken AToken, TJsonContainerType AType);
  void InternalWriteValue(TJsonToken AToken);
  void InternalWritePropertyName(std::string_view AName);
  void InternalWriteComment();
  // Pops the innermost container of AType (a property without a value gets
  // a null first) and calls WriteEnd(token).
  void InternalWriteEnd(TJsonContainerType AType);
  // Hook after a container was popped, with its end token.
  virtual void WriteEnd(TJsonToken AToken);
  // Text writer hooks.
  virtual void WriteValueDelimiter() {}
  virtual void WriteIndent() {}
  virtual void WriteIndentSpace() {}
  // True when an empty string or byte array is to be left out.
  bool SkipEmpty(size_t ASize) const { return ASize == 0 && EmptyValueHandling == TJsonEmptyValueHandling::Null; }
  [[noreturn]] void Fail(std::string_view AMessage);

  std::vector<TJsonContainerType> FStack;
  TState FState = TState::Start;
  // Set by InternalWriteEnd for WriteEnd: the closed container held nothing.
  bool FEndOfEmpty = false;

 private:
  void AutoComplete(TJsonToken AToken);
};

// JSON text. Formatting Indented puts one member or element per line,
// indented by Indentation IndentChars per level, a blank after the colon,
// lines ended by CR LF, closing brackets on their own line; an empty
// container stays "{}" or "[]". Strings are UTF-8 with the quote
// character, the backslash and the control characters below U+0020
// escaped (\b \t \n \f \r, others \u00XX).
class TJsonTextWriter : public TJsonWriter {
 public:
  explicit TJsonTextWriter(TStringWriter* AWriter) : FWriter(AWriter) {}

  TJsonFormatting Formatting = TJsonFormatting::None;
  int Indentation = 4;
  char IndentChar = ' ';
  char QuoteChar = '"';
  bool QuoteName = true;

  void WriteComment(std::string_view AComment) override;
  void WriteStartObject() override;
  void WriteStartArray() override;
  void WriteStartConstructor(std::string_view AName) override;
  void WriteEndObject() override { InternalWriteEnd(TJsonContainerType::Object); }
  void WriteEndArray() override { InternalWriteEnd(TJsonContainerType::Array); }
  void WriteEndConstructor() override { InternalWriteEnd(TJsonContainerType::Constructor); }
  void WritePropertyName(std::string_view AName) override;
  void WriteNull() override;
  void WriteRaw(std::string_view AJson) override { FWriter->Write(AJson); }
  void WriteRawValue(std::string_view AJson) override;
  void WriteUndefined() override;
  using TJsonWriter::WriteValue;
  void WriteValue(std::string_view AValue) override;
  void WriteValue(int32_t AValue) override { WriteValue(static_cast<int64_t>(AValue)); }
  void WriteValue(uint32_t AValue) override { WriteValue(static_cast<uint64_t>(AValue)); }
  void WriteValue(int64_t AValue) override;
  void WriteValue(uint64_t AValue) override;
  void WriteValue(float AValue) override { WriteValue(static_cast<double>(AValue)); }
  void WriteValue(double AValue) override;
  void WriteValue(long double AValue) override { WriteValue(static_cast<double>(AValue)); }
  void WriteValue(bool AValue) override;
  void WriteValue(char AValue) override { WriteValue(std::string_view(&AValue, 1)); }
  void WriteValue(uint8_t AValue) override { WriteValue(static_cast<uint64_t>(AValue)); }
  // ISO 8601 text "yyyy-mm-ddThh:nn:ss.zzzZ".
  void WriteValue(const TJsonDateTime& AValue) override;
  // The braced GUID text.
  void WriteValue(const TGUID& AValue) override;
  // Base64 text.
  void WriteValue(const TBytes& AValue, TJsonBinaryType ABinaryType = TJsonBinaryType::Generic) override;
  void WriteValue(const TJsonOid& AValue) override;
  void WriteValue(const TJsonRegEx& AValue) override;
  void WriteValue(const TJsonDBRef& AValue) override;
  void WriteValue(const TJsonCodeWScope& AValue) override;
  void WriteMinKey() override;
  void WriteMaxKey() override;

 protected:
  void WriteEnd(TJsonToken AToken) override;
  void WriteValueDelimiter() override { FWriter->Write(','); }
  void WriteIndent() override;
  void WriteIndentSpace() override { FWriter->Write(' '); }
  void WriteQuoted(std::string_view AText);

  TStringWriter* FWriter;
};

// The abstract token reader.
class TJsonReader {
 public:
  enum class TState {
    Start, Complete, Property, ObjectStart, Object, ArrayStart, Array, Closed, PostValue, ConstructorStart,
    Constructor, Error, Finished
  };
  // Deepest nesting of containers a reader accepts.
  static constexpr int MaxDepth = 256;

  TJsonReader() = default;
  TJsonReader(const TJsonReader&) = delete;
  TJsonReader& operator=(const TJsonReader&) = delete;
  virtual ~TJsonReader() = default;

  // The next token; false at the end of the input.
  bool Read();
  virtual void Close();
  virtual void Rewind();
  // On a property name: passes over its value; on a container start: passes
  // over everything up to its end, which becomes the current token.
  virtual void Skip();
  // On a StartArray token whose elements are all Float tokens: reads them
  // into ANumbers in one go and makes the array's EndArray the current
  // token. Returns false and reads nothing when the array holds anything
  // else or is malformed (the token-by-token reading then reports it), and
  // for readers without this shortcut.
  virtual bool ReadFloatArray(std::vector<double>& ANumbers) { return false; }
  // On a StartArray token that stands for a number block of the input, or
  // (for readers that offer it) an array of numbers that the reader gives
  // as a block of their narrowest exact form: gives the block (its bytes
  // are the reader's data, valid while the data is, or its scratch, see
  // TJsonNumberBlock::Scratch) and makes the array's EndArray the current
  // token. Returns false and reads nothing otherwise, and for readers
  // without number blocks.
  virtual bool ReadNumberBlock(TJsonNumberBlock& ABlock) { return false; }

  TJsonToken TokenType() const { return FTokenType; }
  TState CurrentState() const { return FState; }
  // Containers around the current token (a start token counts outside).
  int Depth() const;

  // The current token's value: the text of a property name, string, comment,
  // raw text or code; the integer; the float; the Boolean; the bytes.
  const std::string& AsString() const { return FString; }
  int64_t AsInt64() const { return FInteger; }
  double AsDouble() const { return FFloat; }
  bool AsBoolean() const { return FBoolean; }
  TDateTime AsDateTime() const { return FFloat; }
  const TBytes& AsBytes() const { return FBytes; }
  TJsonBinaryType BinaryType() const { return FBinaryType; }
  const TJsonOid& AsOid() const { return FOid; }
  const TJsonRegEx& AsRegEx() const { return FRegEx; }
  const TJsonDBRef& AsDBRef() const { return FDBRef; }
  const TJsonCodeWScope& AsCodeWScope() const { return FCodeWScope; }
  // False for a token whose value was passed over by Skip.
  bool HasValue() const { return FHasValue; }

 protected:
  // Produces the next token through SetToken; false at the end.
  virtual bool ReadInternal() = 0;
  // Where an error happened (EJsonReaderException's fields).
  virtual int64_t LineNumber() const { return 0; }
  virtual int64_t LinePosition() const { return 0; }
  [[noreturn]] void Fail(std::string_view AMessage) const;
  TJsonContainerType Peek() const { return FStack.empty() ? TJsonContainerType::None : FStack.back(); }

  // Makes AToken the current token and moves the state (pushing and popping
  // containers, checking their kind and the depth cap). The value fields are
  // set by the caller before or after.
  void SetToken(TJsonToken AToken, bool AHasValue = true);
  void ClearValue();

  TState FState = TState::Start;
  TJsonToken FTokenType = TJsonToken::None;
  std::vector<TJsonContainerType> FStack;
  std::string FString;
  int64_t FInteger = 0;
  double FFloat = 0;
  bool FBoolean = false;
  bool FHasValue = false;
  TBytes FBytes;
  TJsonBinaryType FBinaryType = TJsonBinaryType::Generic;
  TJsonOid FOid;
  TJsonRegEx FRegEx;
  TJsonDBRef FDBRef;
  TJsonCodeWScope FCodeWScope;

 private:
  void SetPostValueState();
};

// JSON text (UTF-8, an optional byte order mark skipped). Numbers without
// fraction or exponent that fit an Int64 are Integer tokens, all others
// Float. Malformed text raises EJsonReaderException with line and column.
class TJsonTextReader : public TJsonReader {
 public:
  explicit TJsonTextReader(std::string AText);
  void Rewind() override;

 protected:
  bool ReadInternal() override;
  int64_t LineNumber() const override { return FLine; }
  int64_t LinePosition() const override { return static_cast<int64_t>(FPos - FLineStart) + 1; }

 private:
  void SkipSpace();
  char PeekChar();
  void ReadString();
  void ReadNumber();
  void ReadLiteral();
  bool ReadValueOrEnd();
  std::string FText;
  size_t FPos = 0;
  size_t FLineStart = 0;
  int64_t FLine = 1;
};

// Builds a JSON object tree from the tokens written to it. Integers become
// numbers with their decimal text, floats numbers with JsonFloatToStr's
// text, dates ISO 8601 strings, bytes Base64 strings, GUID bytes the braced
// GUID, object ids hex strings, regular expressions "/pattern/options",
// code and DB references their text; undefined, min and max keys null.
class TJsonObjectWriter : public TJsonWriter {
 public:
  TJsonObjectWriter() = default;

  // The root value built so far (nullptr before the first token).
  TJSONValue* JSON() const { return FRoot.get(); }
  // Hands the root to the caller; the writer starts again.
  std::unique_ptr<TJSONValue> Extract();

  void Rewind() override;
  void WriteComment(std::string_view) override {}
  void WriteStartObject() override;
  void WriteStartArray() override;
  void WriteStartConstructor(std::string_view AName) override;
  void WriteEndObject() override { InternalWriteEnd(TJsonContainerType::Object); }
  void WriteEndArray() override { InternalWriteEnd(TJsonContainerType::Array); }
  void WriteEndConstructor() override { InternalWriteEnd(TJsonContainerType::Constructor); }
  void WritePropertyName(std::string_view AName) override;
  void WriteNull() override;
  void WriteRaw(std::string_view AJson) override;
  void WriteRawValue(std::string_view AJson) override;
  void WriteUndefined() override { WriteNull(); }
  using TJsonWriter::WriteValue;
  void WriteValue(std::string_view AValue) override;
  void WriteValue(int32_t AValue) override { WriteValue(static_cast<int64_t>(AValue)); }
  void WriteValue(uint32_t AValue) override { WriteValue(static_cast<int64_t>(AValue)); }
  void WriteValue(int64_t AValue) override;
  void WriteValue(uint64_t AValue) override;
  void WriteValue(float AValue) override { WriteValue(static_cast<double>(AValue)); }
  void WriteValue(double AValue) override;
  void WriteValue(long double AValue) override { WriteValue(static_cast<double>(AValue)); }
  void WriteValue(bool AValue) override;
  void WriteValue(char AValue) override { WriteValue(std::string_view(&AValue, 1)); }
  void WriteValue(uint8_t AValue) override { WriteValue(static_cast<int64_t>(AValue)); }
  void WriteValue(const TJsonDateTime& AValue) override;
  void WriteValue(const TGUID& AValue) override;
  void WriteValue(const TBytes& AValue, TJsonBinaryType ABinaryType = TJsonBinaryType::Generic) override;
  void WriteValue(const TJsonOid& AValue) override;
  void WriteValue(const TJsonRegEx& AValue) override;
  void WriteValue(const TJsonDBRef& AValue) override;
  void WriteValue(const TJsonCodeWScope& AValue) override;
  void WriteMinKey() override { WriteNull(); }
  void WriteMaxKey() override { WriteNull(); }
  // A packed array (see TJSONArray).
  void WriteFloatArray(std::vector<double>&& AValues) override;
  // A packed array in the block's form: a copy of its bytes, or with
  // SetViewNumberBlocks(true) the bytes where they lie (a block of the
  // reader's scratch is copied all the same), which whoever reads into this
  // writer then keeps alive and unchanged while the tree lives.
  void WriteNumberBlock(const TJsonNumberBlock& ABlock) override;
  void SetViewNumberBlocks(bool AValue) { FViewNumberBlocks = AValue; }

 protected:
  void WriteEnd(TJsonToken AToken) override;

 private:
  void AddValue(std::unique_ptr<TJSONValue> AValue, TJsonToken AToken);
  // The object the array of numbers written next joins as a packed member
  // (see TJSONObject), nullptr when it is added as an array of its own.
  TJSONObject* PackingObject() const;
  template <class TNumbers>
  bool AddPackedMember(const TNumbers& ANumbers);
  std::unique_ptr<TJSONValue> FRoot;
  std::vector<TJSONValue*> FContainers;
  std::string FName;
  bool FViewNumberBlocks = false;
};

}  // namespace Korvane::Platform
