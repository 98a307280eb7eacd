/*
 * Moves JSON between token streams, text and value trees. The base writer is a state machine: its
 * calls go through the InternalWrite methods, which check them against FState, keep the stack of
 * open containers and ask for delimiters and indentation; the text writer then adds characters and
 * the tree writer adds nodes. The base reader mirrors this: Read calls ReadInternal, the text
 * reader scans one token there, and SetToken updates the reader's own stack and state. WriteToken
 * joins the two sides by replaying a reader's tokens into a writer. A value or name out of place
 * puts the writer in its error state, an exception while reading does the same to the reader, and
 * Rewind starts either one afresh.
 */
#include "platform/rtl/JsonTokens.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/rtl/Clock.h"
#include "platform/rtl/Format.h"

namespace Korvane::Platform {

namespace {

// Indexed by the numeric value of TJsonToken, so the order here must follow the enum.
// JsonTokenName checks the index against this table's size.
const char* const TokenNames[] = {"None",     "StartObject", "StartArray", "StartConstructor", "PropertyName",
                                  "Comment",  "Raw",         "Integer",    "Float",            "String",
                                  "Boolean",  "Null",        "Undefined",  "EndObject",        "EndArray",
                                  "EndConstructor", "Date",  "Bytes",      "Oid",              "RegEx",
                                  "DBRef",    "CodeWScope",  "MinKey",     "MaxKey"};

// Indexed by the writer's TState in AutoComplete without a range check: a new state needs its name
// here, at the same position.
const char* const WriterStateNames[] = {"Start", "Property", "ObjectStart", "Object", "ArrayStart",
                                        "Array", "ConstructorStart", "Constructor", "Closed", "Error"};

bool IsStartToken(TJsonToken AToken) {
  return AToken == TJsonToken::StartObject || AToken == TJsonToken::StartArray ||
         AToken == TJsonToken::StartConstructor;
}

bool IsEndToken(TJsonToken AToken) {
  return AToken == TJsonToken::EndObject || AToken == TJsonToken::EndArray ||
         AToken == TJsonToken::EndConstructor;
}

TJsonToken EndTokenOf(TJsonContainerType AType) {
  switch (AType) {
    case TJsonContainerType::Object: return TJsonToken::EndObject;
    case TJsonContainerType::Array: return TJsonToken::EndArray;
    default: return TJsonToken::EndConstructor;
  }
}

// Standard Base64 with padding: three bytes become four characters of six bits. A rest of one or
// two bytes is filled up with zero bits and "=". The single byte 0x4D gives v = 0x4D0000, whose
// top two groups are 19 and 16, so the text is "TQ==".
std::string Base64(const TBytes& AData) {
  static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, the exact
  // length with padding.
  out.reserve((AData.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < AData.size(); i += 3) {
    const uint32_t v = (uint32_t{AData[i]} << 16) | (uint32_t{AData[i + 1]} << 8) | AData[i + 2];
    out += Alphabet[v >> 18];
    out += Alphabet[(v >> 12) & 63];
    out += Alphabet[(v >> 6) & 63];
    out += Alphabet[v & 63];
  }
  if (i < AData.size()) {
    // With two bytes left the third character still carries four bits of the second byte; with one
    // left it is padding.
    const bool two = i + 1 < AData.size();
    const uint32_t v = (uint32_t{AData[i]} << 16) | (two ? uint32_t{AData[i + 1]} << 8 : 0);
    out += Alphabet[v >> 18];
    out += Alphabet[(v >> 12) & 63];
    out += two ? Alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string HexOf(const uint8_t* AData, size_t ALength) {
  static const char Digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(ALength * 2);
  for (size_t i = 0; i < ALength; ++i) {
    out += Digits[AData[i] >> 4];
    out += Digits[AData[i] & 15];
  }
  return out;
}

// In this format "mm" is the month and "nn" the minutes. The "Z" is quoted literal text and
// nothing is converted here, so the value is written as it was given.
std::string IsoDate(TDateTime AValue) {
  return FormatDateTime("yyyy-mm-dd\"T\"hh:nn:ss.zzz\"Z\"", AValue);
}

// Both writers keep just the code text of such a value; its scope does not reach their output.
std::string CodeText(const TJsonCodeWScope& AValue) { return AValue.Code; }

// Appends the code point as one to four UTF-8 bytes, the lead byte holding the top bits and the
// others six bits apiece. U+20AC takes the three-byte branch and gives E2 82 AC. Surrogates are
// not filtered here: ReadString replaces unpaired ones with U+FFFD before it calls.
void AppendUtf8(std::string& AOut, uint32_t ACode) {
  if (ACode < 0x80) {
    AOut += static_cast<char>(ACode);
  } else if (ACode < 0x800) {
    AOut += static_cast<char>(0xC0 | (ACode >> 6));
    AOut += static_cast<char>(0x80 | (ACode & 0x3F));
  } else if (ACode < 0x10000) {
    AOut += static_cast<char>(0xE0 | (ACode >> 12));
    AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (ACode & 0x3F));
  } else {
    AOut += static_cast<char>(0xF0 | (ACode >> 18));
    AOut += static_cast<char>(0x80 | ((ACode >> 12) & 0x3F));
    AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (ACode & 0x3F));
  }
}

}  // namespace

std::string JsonTokenName(TJsonToken AToken) {
  const auto i = static_cast<size_t>(AToken);
  return i < std::size(TokenNames) ? TokenNames[i] : "None";
}

std::string JsonFloatToStr(double AValue) {
  // AppendShortestFloat expects a finite value, so the check comes first. Finite values give text
  // such as "0.1", or "3" for 3.0.
  if (!std::isfinite(AValue)) throw EJsonWriterException("invalid floating point value: NaN or infinity");
  std::string text;
  JsonDetail::AppendShortestFloat(text, AValue);
  return text;
}

// ---------------------------------------------------------------------------
// TJsonWriter

void TJsonWriter::Fail(std::string_view AMessage) { throw EJsonWriterException(AMessage); }

void TJsonWriter::Rewind() {
  FStack.clear();
  FState = TState::Start;
}

// Ends the open containers from the innermost out, through the same calls a user would make, so
// closing brackets are written and a property name still waiting for its value gets a null. The
// loop ends because each WriteEnd takes one entry off the stack.
void TJsonWriter::Close() {
  while (!FStack.empty()) WriteEnd();
  FState = TState::Closed;
}

void TJsonWriter::WriteEnd() {
  if (FStack.empty()) Fail("No token to close.");
  switch (FStack.back()) {
    case TJsonContainerType::Object: WriteEndObject(); break;
    case TJsonContainerType::Array: WriteEndArray(); break;
    default: WriteEndConstructor(); break;
  }
}

// Checks that AToken may come next and writes what must stand before it. Just two kinds matter: a
// property name, and everything else, which counts as a value. Derived writers reach this before
// they write their own text, so the delimiter and the indentation land in front of the item.
void TJsonWriter::AutoComplete(TJsonToken AToken) {
  const bool value = AToken != TJsonToken::PropertyName;
  switch (FState) {
    // At the root and right after a property name a value needs neither delimiter nor new line.
    case TState::Start:
      if (!value) break;
      return;
    case TState::Property:
      if (!value) break;
      return;
    case TState::ObjectStart:
    case TState::Object:
      if (value) break;
      // ObjectStart means no member has been written yet, so the first name gets no delimiter;
      // from the second on the state is Object. Arrays and constructors below work the same way
      // with their Start states.
      if (FState == TState::Object) WriteValueDelimiter();
      WriteIndent();
      return;
    case TState::ArrayStart:
    case TState::Array:
    case TState::ConstructorStart:
    case TState::Constructor:
      if (!value) break;
      if (FState == TState::Array || FState == TState::Constructor) WriteValueDelimiter();
      WriteIndent();
      return;
    default:
      break;
  }
  // The old state is kept for the message, since FState is overwritten before Fail throws. The
  // Error state then falls into the default branch here, so further values and names keep failing
  // until Rewind.
  const TState old = FState;
  FState = TState::Error;
  Fail(Format("Token %s in state %s would result in an invalid JSON object.",
              {JsonTokenName(AToken), WriterStateNames[static_cast<int>(old)]}));
}

// The check runs against the parent's state; after that the new container is pushed and its own
// Start state set. Swapping the two would test the container against itself.
void TJsonWriter::InternalWriteStart(TJsonToken AToken, TJsonContainerType AType) {
  AutoComplete(AToken);
  FStack.push_back(AType);
  FState = AType == TJsonContainerType::Object  ? TState::ObjectStart
           : AType == TJsonContainerType::Array ? TState::ArrayStart
                                                : TState::ConstructorStart;
}

// After a value the state depends on the container around it. For an object with one member the
// states run ObjectStart, Property, Object. With no container open the state goes back to Start,
// so this class by itself accepts several root values in a row.
void TJsonWriter::InternalWriteValue(TJsonToken AToken) {
  AutoComplete(AToken);
  switch (Peek()) {
    case TJsonContainerType::Object: FState = TState::Object; break;
    case TJsonContainerType::Array: FState = TState::Array; break;
    case TJsonContainerType::Constructor: FState = TState::Constructor; break;
    default: FState = TState::Start; break;
  }
}

void TJsonWriter::InternalWritePropertyName(std::string_view) {
  AutoComplete(TJsonToken::PropertyName);
  FState = TState::Property;
}

// A comment leaves the state as it is, so it does not count as an item: the next value gets the
// delimiter it would have had without the comment.
void TJsonWriter::InternalWriteComment() {
  if (FState == TState::Closed || FState == TState::Error) Fail("Token Comment is not valid in this state.");
}

// Common path of the three WriteEnd methods for containers. AType must match the innermost open
// container; a mismatch or an empty stack sets the Error state and raises.
void TJsonWriter::InternalWriteEnd(TJsonContainerType AType) {
  if (FStack.empty() || FStack.back() != AType) {
    FState = TState::Error;
    Fail("No token to close.");
  }
  // An object ended right after a property name gets null as the missing value, so the name is not
  // left dangling. This moves the state from Property to Object, which the next test relies on.
  if (FState == TState::Property) WriteNull();
  // Must be read before FState is replaced by the parent's state below. The text writer uses it to
  // keep an empty container on one line.
  FEndOfEmpty = FState == TState::ObjectStart || FState == TState::ArrayStart ||
                FState == TState::ConstructorStart;
  // Popped before the hook at the end runs, so a derived writer sees the outer container and
  // indents the closing bracket at its level.
  FStack.pop_back();
  switch (Peek()) {
    case TJsonContainerType::Object: FState = TState::Object; break;
    case TJsonContainerType::Array: FState = TState::Array; break;
    case TJsonContainerType::Constructor: FState = TState::Constructor; break;
    default: FState = TState::Start; break;
  }
  WriteEnd(EndTokenOf(AType));
}

// Hook for the closing mark, called by InternalWriteEnd once the stack and state are up to date.
// The base writes nothing.
void TJsonWriter::WriteEnd(TJsonToken) {}

// From here to WriteMaxKey the base methods only move the state machine and produce no output. The
// token passed on matters just for being a value or a property name, and for the text of an error
// message.
void TJsonWriter::WriteComment(std::string_view) { InternalWriteComment(); }
void TJsonWriter::WriteStartObject() { InternalWriteStart(TJsonToken::StartObject, TJsonContainerType::Object); }
void TJsonWriter::WriteEndObject() { InternalWriteEnd(TJsonContainerType::Object); }
void TJsonWriter::WriteStartArray() { InternalWriteStart(TJsonToken::StartArray, TJsonContainerType::Array); }
void TJsonWriter::WriteEndArray() { InternalWriteEnd(TJsonContainerType::Array); }
void TJsonWriter::WriteStartConstructor(std::string_view) {
  InternalWriteStart(TJsonToken::StartConstructor, TJsonContainerType::Constructor);
}
void TJsonWriter::WriteEndConstructor() { InternalWriteEnd(TJsonContainerType::Constructor); }
void TJsonWriter::WritePropertyName(std::string_view AName) { InternalWritePropertyName(AName); }
void TJsonWriter::WriteNull() { InternalWriteValue(TJsonToken::Null); }
// Raw text that does not stand for a value leaves the state untouched, unlike WriteRawValue, which
// takes the place of one value.
void TJsonWriter::WriteRaw(std::string_view) {}
void TJsonWriter::WriteRawValue(std::string_view) { InternalWriteValue(TJsonToken::Undefined); }
void TJsonWriter::WriteUndefined() { InternalWriteValue(TJsonToken::Undefined); }
void TJsonWriter::WriteValue(std::string_view) { InternalWriteValue(TJsonToken::String); }
void TJsonWriter::WriteValue(int32_t) { InternalWriteValue(TJsonToken::Integer); }
void TJsonWriter::WriteValue(uint32_t) { InternalWriteValue(TJsonToken::Integer); }
void TJsonWriter::WriteValue(int64_t) { InternalWriteValue(TJsonToken::Integer); }
void TJsonWriter::WriteValue(uint64_t) { InternalWriteValue(TJsonToken::Integer); }
void TJsonWriter::WriteValue(float) { InternalWriteValue(TJsonToken::Float); }
void TJsonWriter::WriteValue(double) { InternalWriteValue(TJsonToken::Float); }
void TJsonWriter::WriteValue(long double) { InternalWriteValue(TJsonToken::Float); }
void TJsonWriter::WriteValue(bool) { InternalWriteValue(TJsonToken::Boolean); }
void TJsonWriter::WriteValue(char) { InternalWriteValue(TJsonToken::String); }
void TJsonWriter::WriteValue(uint8_t) { InternalWriteValue(TJsonToken::Integer); }
void TJsonWriter::WriteValue(const TJsonDateTime&) { InternalWriteValue(TJsonToken::Date); }
void TJsonWriter::WriteValue(const TGUID&) { InternalWriteValue(TJsonToken::Bytes); }
void TJsonWriter::WriteValue(const TBytes&, TJsonBinaryType) { InternalWriteValue(TJsonToken::Bytes); }
void TJsonWriter::WriteValue(const TJsonOid&) { InternalWriteValue(TJsonToken::Oid); }
void TJsonWriter::WriteValue(const TJsonRegEx&) { InternalWriteValue(TJsonToken::RegEx); }
void TJsonWriter::WriteValue(const TJsonDBRef&) { InternalWriteValue(TJsonToken::DBRef); }
void TJsonWriter::WriteValue(const TJsonCodeWScope&) { InternalWriteValue(TJsonToken::CodeWScope); }
void TJsonWriter::WriteMinKey() { InternalWriteValue(TJsonToken::MinKey); }
void TJsonWriter::WriteMaxKey() { InternalWriteValue(TJsonToken::MaxKey); }

// Plain form of a bulk array: ordinary start, value and end calls. Writers that can store the
// numbers in one piece replace it, as the tree writer does.
void TJsonWriter::WriteFloatArray(std::vector<double>&& AValues) {
  WriteStartArray();
  for (double d : AValues) WriteValue(d);
  WriteEndArray();
}

// Widens the block to doubles, which is exact for its three kinds, and hands them on as a float
// array. Integers therefore go through the double path too, where 3.0 is still written as "3".
void TJsonWriter::WriteNumberBlock(const TJsonNumberBlock& ABlock) {
  std::vector<double> numbers(ABlock.Count);
  for (size_t i = 0; i < ABlock.Count; ++i) numbers[i] = ABlock.At(i);
  WriteFloatArray(std::move(numbers));
}

// Copies the reader's current token and, with AWriteChildren, all that belongs to it: a name's
// value, or a container up to its end token. If the reader has not read anything yet, the whole
// input is copied. The reader is left on the last token copied.
void TJsonWriter::WriteToken(TJsonReader* AReader, bool AWriteChildren) {
  // A property name is copied with its value.
  if (AReader->TokenType() == TJsonToken::PropertyName && AWriteChildren) {
    WritePropertyName(AReader->AsString());
    if (!AReader->Read()) return;
  }
  const TJsonToken first = AReader->TokenType();
  // Depth() leaves a start token's own container out. A start token at the root gives 0 and a
  // plain value inside a root object gives 1 + 1 = 2; the loop test compares these with the depth
  // after each token. The -1 for None keeps the loop going until Read returns false.
  const int initialDepth = first == TJsonToken::None ? -1 : IsStartToken(first) ? AReader->Depth()
                                                                              : AReader->Depth() + 1;
  std::vector<double> floats;
  TJsonNumberBlock block;
  do {
    switch (AReader->TokenType()) {
      case TJsonToken::None: break;
      case TJsonToken::StartObject: WriteStartObject(); break;
      case TJsonToken::StartArray:
        // Bulk forms are tried first, the raw block before the doubles, so long number arrays need
        // not be replayed token by token. If the reader offers neither, the array is copied
        // element by element.
        if (AWriteChildren && AReader->ReadNumberBlock(block))
          WriteNumberBlock(block);
        else if (AWriteChildren && AReader->ReadFloatArray(floats))
          WriteFloatArray(std::move(floats));
        else
          WriteStartArray();
        // The vector may have been moved from, which leaves its content unspecified; clearing
        // makes it ready for the next array.
        floats.clear();
        break;
      case TJsonToken::StartConstructor: WriteStartConstructor(AReader->AsString()); break;
      case TJsonToken::PropertyName: WritePropertyName(AReader->AsString()); break;
      case TJsonToken::Comment: WriteComment(AReader->AsString()); break;
      case TJsonToken::Raw: WriteRawValue(AReader->AsString()); break;
      case TJsonToken::Integer: WriteValue(AReader->AsInt64()); break;
      case TJsonToken::Float: WriteValue(AReader->AsDouble()); break;
      case TJsonToken::String: WriteValue(std::string_view(AReader->AsString())); break;
      case TJsonToken::Boolean: WriteValue(AReader->AsBoolean()); break;
      case TJsonToken::Null: WriteNull(); break;
      case TJsonToken::Undefined: WriteUndefined(); break;
      case TJsonToken::EndObject: WriteEndObject(); break;
      case TJsonToken::EndArray: WriteEndArray(); break;
      case TJsonToken::EndConstructor: WriteEndConstructor(); break;
      case TJsonToken::Date: WriteValue(TJsonDateTime{AReader->AsDateTime()}); break;
      case TJsonToken::Bytes: WriteValue(AReader->AsBytes(), AReader->BinaryType()); break;
      case TJsonToken::Oid: WriteValue(AReader->AsOid()); break;
      case TJsonToken::RegEx: WriteValue(AReader->AsRegEx()); break;
      case TJsonToken::DBRef: WriteValue(AReader->AsDBRef()); break;
      case TJsonToken::CodeWScope: WriteValue(AReader->AsCodeWScope()); break;
      case TJsonToken::MinKey: WriteMinKey(); break;
      case TJsonToken::MaxKey: WriteMaxKey(); break;
    }
  } while (initialDepth - 1 < AReader->Depth() - (IsEndToken(AReader->TokenType()) ? 1 : 0) && AWriteChildren &&
           AReader->Read());
}

// ---------------------------------------------------------------------------
// TJsonTextWriter

void TJsonTextWriter::WriteIndent() {
  // Without indented formatting the output has no line breaks at all.
  if (Formatting != TJsonFormatting::Indented) return;
  FWriter->Write(sLineBreak);
  // One run of IndentChar for the whole line; an Indentation of zero or less gives line breaks
  // without indentation.
  const size_t n = static_cast<size_t>(Top()) * static_cast<size_t>(Indentation > 0 ? Indentation : 0);
  FWriter->Write(std::string(n, IndentChar));
}

void TJsonTextWriter::WriteEnd(TJsonToken AToken) {
  // A container with items gets its closing bracket on a new line; an empty one stays together as
  // "{}" or "[]".
  if (!FEndOfEmpty) WriteIndent();
  FWriter->Write(AToken == TJsonToken::EndObject ? '}' : AToken == TJsonToken::EndArray ? ']' : ')');
}

// Escapes QuoteChar, the backslash and control characters below 0x20, and copies all other bytes
// as they are, so UTF-8 text passes through unchanged. With a single quote as QuoteChar, double
// quotes need no escape.
void TJsonTextWriter::WriteQuoted(std::string_view AText) {
  std::string out;
  out.reserve(AText.size() + 2);
  out += QuoteChar;
  for (char c : AText) {
    // Plain char may be signed, and then bytes of 0x80 and above would compare as less than 0x20
    // and be taken for control characters.
    const auto u = static_cast<unsigned char>(c);
    if (c == QuoteChar || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      switch (c) {
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default: {
          static const char Digits[] = "0123456789abcdef";
          out += "\\u00";
          out += Digits[u >> 4];
          out += Digits[u & 15];
        }
      }
    } else {
      out += c;
    }
  }
  out += QuoteChar;
  FWriter->Write(out);
}

void TJsonTextWriter::WriteComment(std::string_view AComment) {
  InternalWriteComment();
  FWriter->Write("/*");
  FWriter->Write(AComment);
  FWriter->Write("*/");
}

void TJsonTextWriter::WriteStartObject() {
  // The state call must come before the bracket, as it may write the delimiter and the line break
  // that stand in front of it. The other methods of this writer keep the same order.
  InternalWriteStart(TJsonToken::StartObject, TJsonContainerType::Object);
  FWriter->Write('{');
}

void TJsonTextWriter::WriteStartArray() {
  InternalWriteStart(TJsonToken::StartArray, TJsonContainerType::Array);
  FWriter->Write('[');
}

void TJsonTextWriter::WriteStartConstructor(std::string_view AName) {
  InternalWriteStart(TJsonToken::StartConstructor, TJsonContainerType::Constructor);
  FWriter->Write("new ");
  FWriter->Write(AName);
  FWriter->Write('(');
}

void TJsonTextWriter::WritePropertyName(std::string_view AName) {
  InternalWritePropertyName(AName);
  // Without QuoteName the name is written bare, with no escaping either.
  if (QuoteName)
    WriteQuoted(AName);
  else
    FWriter->Write(AName);
  FWriter->Write(':');
  if (Formatting == TJsonFormatting::Indented) WriteIndentSpace();
}

void TJsonTextWriter::WriteNull() {
  InternalWriteValue(TJsonToken::Null);
  FWriter->Write("null");
}

// AJson is written unparsed and counts as one value, so it should hold exactly one.
void TJsonTextWriter::WriteRawValue(std::string_view AJson) {
  InternalWriteValue(TJsonToken::Undefined);
  FWriter->Write(AJson);
}

// A bare word outside the JSON grammar; TJsonTextReader accepts just true, false and null as
// words.
void TJsonTextWriter::WriteUndefined() {
  InternalWriteValue(TJsonToken::Undefined);
  FWriter->Write("undefined");
}

void TJsonTextWriter::WriteValue(std::string_view AValue) {
  // Asked before the state moves: once InternalWriteValue has run, a delimiter may already be in
  // the output for a value that does not follow.
  if (SkipEmpty(AValue.size())) return;
  InternalWriteValue(TJsonToken::String);
  WriteQuoted(AValue);
}

void TJsonTextWriter::WriteValue(int64_t AValue) {
  InternalWriteValue(TJsonToken::Integer);
  FWriter->Write(std::to_string(AValue));
}

void TJsonTextWriter::WriteValue(uint64_t AValue) {
  InternalWriteValue(TJsonToken::Integer);
  FWriter->Write(std::to_string(AValue));
}

void TJsonTextWriter::WriteValue(double AValue) {
  // The text is made first so that a NaN or an infinity raises before the state changes or a
  // delimiter is written.
  const std::string text = JsonFloatToStr(AValue);
  InternalWriteValue(TJsonToken::Float);
  FWriter->Write(text);
}

void TJsonTextWriter::WriteValue(bool AValue) {
  InternalWriteValue(TJsonToken::Boolean);
  FWriter->Write(AValue ? "true" : "false");
}

void TJsonTextWriter::WriteValue(const TJsonDateTime& AValue) {
  InternalWriteValue(TJsonToken::Date);
  WriteQuoted(IsoDate(AValue.Value));
}

void TJsonTextWriter::WriteValue(const TGUID& AValue) {
  InternalWriteValue(TJsonToken::String);
  WriteQuoted(GUIDToString(AValue));
}

// The binary type is not written; whoever reads the text sees a plain Base64 string.
void TJsonTextWriter::WriteValue(const TBytes& AValue, TJsonBinaryType) {
  if (SkipEmpty(AValue.size())) return;
  InternalWriteValue(TJsonToken::Bytes);
  WriteQuoted(Base64(AValue));
}

// Two lower-case hex digits for each byte of the id, in the order they are stored.
void TJsonTextWriter::WriteValue(const TJsonOid& AValue) {
  InternalWriteValue(TJsonToken::Oid);
  WriteQuoted(HexOf(AValue.Bytes, sizeof AValue.Bytes));
}

void TJsonTextWriter::WriteValue(const TJsonRegEx& AValue) {
  InternalWriteValue(TJsonToken::RegEx);
  // Pattern "ab+" with options "i" is written as "/ab+/i"; backslashes in the pattern are then
  // doubled by WriteQuoted.
  WriteQuoted("/" + AValue.RegEx + "/" + AValue.Options);
}

void TJsonTextWriter::WriteValue(const TJsonDBRef& AValue) {
  InternalWriteValue(TJsonToken::DBRef);
  WriteQuoted(AValue.Ref);
}

void TJsonTextWriter::WriteValue(const TJsonCodeWScope& AValue) {
  InternalWriteValue(TJsonToken::CodeWScope);
  WriteQuoted(CodeText(AValue));
}

void TJsonTextWriter::WriteMinKey() {
  InternalWriteValue(TJsonToken::MinKey);
  FWriter->Write("MinKey");
}

void TJsonTextWriter::WriteMaxKey() {
  InternalWriteValue(TJsonToken::MaxKey);
  FWriter->Write("MaxKey");
}

// ---------------------------------------------------------------------------
// TJsonReader

void TJsonReader::Fail(std::string_view AMessage) const {
  throw EJsonReaderException(AMessage, LineNumber(), LinePosition());
}

// Moves to the next token; false at the end of the input. Any exception from ReadInternal passes
// on to the caller but first sets the Error state, so later calls return false instead of going on
// from a half-read token.
bool TJsonReader::Read() {
  if (FState == TState::Closed || FState == TState::Error) return false;
  try {
    return ReadInternal();
  } catch (...) {
    FState = TState::Error;
    throw;
  }
}

void TJsonReader::Close() {
  FState = TState::Closed;
  FTokenType = TJsonToken::None;
  FStack.clear();
}

void TJsonReader::Rewind() {
  FState = TState::Start;
  FTokenType = TJsonToken::None;
  FStack.clear();
}

// Steps over the current value. From a property name it first moves to the value; a container is
// read up to its own end token, and a plain value needs no further read. The caller's next Read
// then gives what follows.
void TJsonReader::Skip() {
  if (FTokenType == TJsonToken::PropertyName) Read();
  if (IsStartToken(FTokenType)) {
    const int depth = Depth();
    // On the matching end token Depth() is back at the value taken at the start token, while all
    // tokens between lie deeper.
    while (Read() && depth < Depth()) {
    }
  }
}

// A start token is already on the stack when it is current, so it is taken off again here.
// StartArray at the root and its EndArray thus both report 0, with the elements between them at 1.
// Skip and WriteToken depend on this.
int TJsonReader::Depth() const {
  const int n = static_cast<int>(FStack.size());
  return IsStartToken(FTokenType) ? n - 1 : n;
}

void TJsonReader::ClearValue() {
  FString.clear();
  FBytes.clear();
  FHasValue = false;
}

// An empty stack means the root value is complete, after which ReadInternal of the text reader
// allows nothing but white space.
void TJsonReader::SetPostValueState() { FState = FStack.empty() ? TState::Finished : TState::PostValue; }

// Makes AToken current and moves the state and the container stack along with it. For an object
// with one member the states are ObjectStart, Property, PostValue and, at the root, Finished.
void TJsonReader::SetToken(TJsonToken AToken, bool AHasValue) {
  FTokenType = AToken;
  FHasValue = AHasValue;
  auto push = [this](TJsonContainerType AType, TState AState) {
    // Tested before the push, so exactly MaxDepth containers may be open at once: with a limit of
    // 2, the third nested "[" raises.
    if (FStack.size() >= static_cast<size_t>(MaxDepth))
      Fail(Format("The reader's MaxDepth of %d has been exceeded.", {MaxDepth}));
    FStack.push_back(AType);
    FState = AState;
  };
  auto pop = [this, AToken](TJsonContainerType AType) {
    // An end token must close the innermost container, and one of the same kind.
    if (FStack.empty() || FStack.back() != AType)
      Fail(Format("JsonToken %s is not valid for closing JsonType %s.",
                  {JsonTokenName(AToken), FStack.empty() ? std::string("None") : std::string("container")}));
    FStack.pop_back();
    SetPostValueState();
  };
  switch (AToken) {
    case TJsonToken::StartObject: push(TJsonContainerType::Object, TState::ObjectStart); break;
    case TJsonToken::StartArray: push(TJsonContainerType::Array, TState::ArrayStart); break;
    case TJsonToken::StartConstructor: push(TJsonContainerType::Constructor, TState::ConstructorStart); break;
    case TJsonToken::PropertyName: FState = TState::Property; break;
    case TJsonToken::EndObject: pop(TJsonContainerType::Object); break;
    case TJsonToken::EndArray: pop(TJsonContainerType::Array); break;
    case TJsonToken::EndConstructor: pop(TJsonContainerType::Constructor); break;
    // Comments leave the state alone, so the next Read goes on as if they were not there.
    case TJsonToken::Comment:
    case TJsonToken::None: break;
    default: SetPostValueState(); break;
  }
}

// ---------------------------------------------------------------------------
// TJsonTextReader

TJsonTextReader::TJsonTextReader(std::string AText) : FText(std::move(AText)) { Rewind(); }

void TJsonTextReader::Rewind() {
  TJsonReader::Rewind();
  // A UTF-8 byte order mark is skipped, and FLineStart is set behind it so that it does not count
  // as part of the first line. The constructor goes through here for the same reason.
  FPos = FText.size() >= 3 && FText.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  FLineStart = FPos;
  FLine = 1;
}

// The one place where lines are counted: ReadString refuses raw control characters, so no line
// feed can be passed inside a string. Counting just "\n" makes "\r\n" a single line break.
void TJsonTextReader::SkipSpace() {
  while (FPos < FText.size()) {
    const char c = FText[FPos];
    if (c == '\n') {
      ++FPos;
      ++FLine;
      FLineStart = FPos;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      ++FPos;
    } else {
      break;
    }
  }
}

// Skips white space and returns the next character without consuming it; the caller advances FPos.
// The end of the text is an error here, so callers use it where something must follow.
char TJsonTextReader::PeekChar() {
  SkipSpace();
  if (FPos >= FText.size()) Fail("Unexpected end of JSON text.");
  return FText[FPos];
}

void TJsonTextReader::ReadString() {
  // FPos is at the opening quote.
  ++FPos;
  FString.clear();
  for (;;) {
    // Takes a whole run of ordinary characters in one append and stops at a quote, a backslash or
    // a control character.
    const size_t start = FPos;
    while (FPos < FText.size() && FText[FPos] != '"' && FText[FPos] != '\\' &&
           static_cast<unsigned char>(FText[FPos]) >= 0x20)
      ++FPos;
    FString.append(FText, start, FPos - start);
    if (FPos >= FText.size()) Fail("Unterminated string.");
    const char c = FText[FPos];
    if (c == '"') {
      ++FPos;
      return;
    }
    // The run ended at neither a quote nor a backslash, so this is a raw control character, which
    // JSON allows in strings only when escaped.
    if (c != '\\') Fail("Invalid character in string.");
    if (++FPos >= FText.size()) Fail("Unterminated string.");
    const char e = FText[FPos++];
    switch (e) {
      case '"': FString += '"'; break;
      case '\\': FString += '\\'; break;
      case '/': FString += '/'; break;
      case 'b': FString += '\b'; break;
      case 'f': FString += '\f'; break;
      case 'n': FString += '\n'; break;
      case 'r': FString += '\r'; break;
      case 't': FString += '\t'; break;
      case 'u': {
        // Reads four hex digits and moves FPos past them. FPos does not exceed the text's size, so
        // the subtraction cannot wrap around.
        auto hex4 = [this]() -> uint32_t {
          if (FText.size() - FPos < 4) Fail("Invalid Unicode escape.");
          uint32_t v = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = FText[FPos++];
            v <<= 4;
            if (h >= '0' && h <= '9') v |= static_cast<uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') v |= static_cast<uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') v |= static_cast<uint32_t>(h - 'A' + 10);
            else Fail("Invalid Unicode escape.");
          }
          return v;
        };
        uint32_t code = hex4();
        // Characters above U+FFFF come as two escapes, a high and a low surrogate. D83D and DE00
        // give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without its partner becomes
        // U+FFFD instead of an error.
        if (code >= 0xD800 && code < 0xDC00) {
          if (FText.size() - FPos >= 6 && FText[FPos] == '\\' && FText[FPos + 1] == 'u') {
            const size_t save = FPos;
            FPos += 2;
            const uint32_t low = hex4();
            if (low >= 0xDC00 && low < 0xE000) {
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else {
              FPos = save;
              code = 0xFFFD;
            }
          } else {
            code = 0xFFFD;
          }
        } else if (code >= 0xDC00 && code < 0xE000) {
          code = 0xFFFD;
        }
        AppendUtf8(FString, code);
        break;
      }
      default: Fail("Bad JSON escape sequence.");
    }
  }
}

// Checks the JSON grammar by hand, since from_chars alone is looser, and then converts the text:
// to an Integer token when it has no fraction or exponent and fits int64_t, otherwise to a Float.
// FPos must be at "-" or a digit.
void TJsonTextReader::ReadNumber() {
  const size_t start = FPos;
  const auto digit = [this]() { return FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9'; };
  if (FText[FPos] == '-') ++FPos;
  if (!digit()) Fail("Invalid number.");
  // A leading zero stands alone. For "01" the token is 0, and the next Read fails on the "1" that
  // follows.
  if (FText[FPos] == '0') {
    ++FPos;
  } else {
    while (digit()) ++FPos;
  }
  bool integral = true;
  bool negativeExponent = false;
  if (FPos < FText.size() && FText[FPos] == '.') {
    integral = false;
    ++FPos;
    if (!digit()) Fail("Invalid number.");
    while (digit()) ++FPos;
  }
  if (FPos < FText.size() && (FText[FPos] == 'e' || FText[FPos] == 'E')) {
    integral = false;
    ++FPos;
    if (FPos < FText.size() && (FText[FPos] == '+' || FText[FPos] == '-')) negativeExponent = FText[FPos++] == '-';
    if (!digit()) Fail("Invalid number.");
    while (digit()) ++FPos;
  }
  const char* first = FText.data() + start;
  const char* last = FText.data() + FPos;
  // "-0" stays a float: an integer has no negative zero.
  if (integral && !(last - first == 2 && first[0] == '-' && first[1] == '0')) {
    int64_t v = 0;
    // A whole number beyond int64_t, such as 9223372036854775808, fails here and falls through to
    // be read as a double.
    const auto r = std::from_chars(first, last, v);
    if (r.ec == std::errc() && r.ptr == last) {
      FInteger = v;
      SetToken(TJsonToken::Integer);
      return;
    }
  }
  double d = 0;
  const auto r = std::from_chars(first, last, d);
  // from_chars reports too large and too small alike and leaves d unchanged, so the exponent's
  // sign decides: "1e400" raises, while "1e-400" becomes 0 and "-1e-400" becomes -0.0.
  if (r.ec == std::errc::result_out_of_range) {
    if (!negativeExponent || integral) Fail("Number out of range.");
    d = *first == '-' ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || r.ptr != last) {
    Fail("Invalid number.");
  }
  FFloat = d;
  SetToken(TJsonToken::Float);
}

void TJsonTextReader::ReadLiteral() {
  // Advances FPos on a match only. What follows the word is not looked at here: after "truex" the
  // token is true, and the next Read rejects the "x".
  auto match = [this](std::string_view AWord) {
    if (FText.compare(FPos, AWord.size(), AWord) != 0) return false;
    FPos += AWord.size();
    return true;
  };
  if (match("true")) {
    FBoolean = true;
    SetToken(TJsonToken::Boolean);
  } else if (match("false")) {
    FBoolean = false;
    SetToken(TJsonToken::Boolean);
  } else if (match("null")) {
    SetToken(TJsonToken::Null);
  } else {
    Fail(Format("Unexpected character encountered while parsing value: %s.", {std::string(1, FText[FPos])}));
  }
}

// A value, or the end of an empty array.
bool TJsonTextReader::ReadValueOrEnd() {
  const char c = PeekChar();
  // Cleared before scanning, because ReadString fills FString for the new token.
  ClearValue();
  switch (c) {
    case '{': ++FPos; SetToken(TJsonToken::StartObject); return true;
    case '[': ++FPos; SetToken(TJsonToken::StartArray); return true;
    case '"': ReadString(); SetToken(TJsonToken::String); return true;
    case ']':
      // A closing bracket is accepted just after the opening one. After a comma the state is
      // PostValue, so "[1,]" is refused.
      if (FState != TState::ArrayStart) break;
      ++FPos;
      SetToken(TJsonToken::EndArray);
      return true;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        ReadNumber();
        return true;
      }
      ReadLiteral();
      return true;
  }
  Fail(Format("Unexpected character encountered while parsing value: %s.", {std::string(1, c)}));
}

bool TJsonTextReader::ReadInternal() {
  switch (FState) {
    case TState::Start:
      SkipSpace();
      // Empty text, or text of white space alone, ends quietly without a token and without an
      // error.
      if (FPos >= FText.size()) return false;
      return ReadValueOrEnd();
    case TState::Finished:
      SkipSpace();
      if (FPos < FText.size()) Fail("Additional text encountered after finished reading JSON content.");
      FTokenType = TJsonToken::None;
      return false;
    case TState::Property: {
      return ReadValueOrEnd();
    }
    case TState::ArrayStart:
      return ReadValueOrEnd();
    case TState::ObjectStart:
    case TState::PostValue: {
      char c = PeekChar();
      const bool inObject = Peek() == TJsonContainerType::Object;
      ClearValue();
      // Inside an object just "}" closes and inside an array just "]"; the wrong one falls through
      // and is reported as an unexpected character.
      if (c == (inObject ? '}' : ']')) {
        ++FPos;
        SetToken(inObject ? TJsonToken::EndObject : TJsonToken::EndArray);
        return true;
      }
      if (FState == TState::PostValue) {
        if (c != ',') Fail(Format("After parsing a value an unexpected character was encountered: %s.", {std::string(1, c)}));
        // Past the comma another item must follow. For an object the next character is read again
        // and has to be a quote, so a trailing comma as in {"a":1,} raises.
        ++FPos;
        if (!inObject) return ReadValueOrEnd();
        c = PeekChar();
      }
      if (!inObject) return ReadValueOrEnd();
      if (c != '"') Fail(Format("Invalid property identifier character: %s.", {std::string(1, c)}));
      ReadString();
      // The name stays in FString as the token's value until the next Read clears it; the colon is
      // consumed now, so in the Property state the value comes next.
      if (PeekChar() != ':') Fail("Invalid character after parsing property name.");
      ++FPos;
      SetToken(TJsonToken::PropertyName);
      return true;
    }
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// TJsonObjectWriter

std::unique_ptr<TJSONValue> TJsonObjectWriter::Extract() {
  // Taken out before Rewind, which would otherwise destroy the tree. The writer is then empty and
  // ready for another one.
  std::unique_ptr<TJSONValue> root = std::move(FRoot);
  Rewind();
  return root;
}

void TJsonObjectWriter::Rewind() {
  TJsonWriter::Rewind();
  FRoot.reset();
  // These are plain pointers into the tree just released, so they must go with it.
  FContainers.clear();
  FName.clear();
}

// Puts a finished node into the tree, as the root or into the innermost open container, and keeps
// the base writer's state in step. The state is checked before the node is attached, so a value in
// the wrong place raises with the tree unchanged.
void TJsonObjectWriter::AddValue(std::unique_ptr<TJSONValue> AValue, TJsonToken AToken) {
  // The base state machine would accept a second root value; the tree has room for one.
  if (FContainers.empty() && FRoot) Fail("A JSON tree holds one root value.");
  // Kept because AValue is moved into its parent below, while a container must still be reachable
  // for its own items. Ownership stays with the tree.
  TJSONValue* value = AValue.get();
  // The open containers are the writer's stack: its innermost kind tells
  // what the parent is (taken before a start pushes the new one).
  const bool intoObject = Peek() == TJsonContainerType::Object;
  if (IsStartToken(AToken))
    InternalWriteStart(AToken, AToken == TJsonToken::StartObject ? TJsonContainerType::Object
                                                                 : TJsonContainerType::Array);
  else
    InternalWriteValue(AToken);
  if (FContainers.empty())
    FRoot = std::move(AValue);
  else if (intoObject)
    static_cast<TJSONObject*>(FContainers.back())->AddPair(FName, std::move(AValue));
  else
    static_cast<TJSONArray*>(FContainers.back())->Add(std::move(AValue));
  // FContainers grows here and shrinks in WriteEnd, in step with the base stack, whose kinds tell
  // which class the pointers may be cast to.
  if (IsStartToken(AToken)) FContainers.push_back(value);
}

void TJsonObjectWriter::WriteStartObject() { AddValue(std::make_unique<TJSONObject>(), TJsonToken::StartObject); }
void TJsonObjectWriter::WriteStartArray() { AddValue(std::make_unique<TJSONArray>(), TJsonToken::StartArray); }
void TJsonObjectWriter::WriteStartConstructor(std::string_view) {
  Fail("A JSON tree holds no constructors.");
}

void TJsonObjectWriter::WriteEnd(TJsonToken) {
  if (!FContainers.empty()) FContainers.pop_back();
}

void TJsonObjectWriter::WritePropertyName(std::string_view AName) {
  InternalWritePropertyName(AName);
  // Kept until the value arrives, since a pair can only be made with both its name and its value.
  FName.assign(AName);
}

void TJsonObjectWriter::WriteNull() { AddValue(std::make_unique<TJSONNull>(), TJsonToken::Null); }

void TJsonObjectWriter::WriteRaw(std::string_view AJson) { WriteRawValue(AJson); }

// The text is parsed and its tree attached whole. Even if it is an object or an array it goes in
// as a finished value: Raw is no start token, so it is not opened and needs no end call.
void TJsonObjectWriter::WriteRawValue(std::string_view AJson) {
  std::unique_ptr<TJSONValue> v = TJSONObject::ParseJSONValue(AJson);
  if (!v) Fail("Raw JSON text does not parse.");
  AddValue(std::move(v), TJsonToken::Raw);
}

void TJsonObjectWriter::WriteValue(std::string_view AValue) {
  if (SkipEmpty(AValue.size())) return;
  AddValue(std::make_unique<TJSONString>(AValue), TJsonToken::String);
}
void TJsonObjectWriter::WriteValue(int64_t AValue) {
  AddValue(std::make_unique<TJSONNumber>(AValue), TJsonToken::Integer);
}
void TJsonObjectWriter::WriteValue(uint64_t AValue) {
  // Goes by way of its digits because TJSONNumber has no constructor for uint64_t; values above
  // the int64_t range, such as 18446744073709551615, are kept exactly.
  AddValue(std::make_unique<TJSONNumber>(std::string_view(std::to_string(AValue))), TJsonToken::Integer);
}
void TJsonObjectWriter::WriteValue(double AValue) {
  // Tested here so that callers get the writer's own exception rather than the EArgumentException
  // of Shortest.
  if (!std::isfinite(AValue)) Fail("invalid floating point value: NaN or infinity");
  AddValue(TJSONNumber::Shortest(AValue), TJsonToken::Float);
}
// The innermost open object if the array about to be written can be stored packed in it, else
// nullptr. A property name must be pending, and the object must accept that name in its present
// form.
TJSONObject* TJsonObjectWriter::PackingObject() const {
  if (FContainers.empty() || Peek() != TJsonContainerType::Object || WriteState() != TState::Property) return nullptr;
  auto* object = static_cast<TJSONObject*>(FContainers.back());
  return object->TakesPackedMember(FName) ? object : nullptr;
}

template <class TNumbers>
bool TJsonObjectWriter::AddPackedMember(const TNumbers& ANumbers) {
  TJSONObject* object = PackingObject();
  if (!object) return false;
  try {
    if (!object->AddPackedMember(FName, ANumbers)) return false;
  } catch (const EArgumentException&) {  // a NaN or an infinity
    Fail("invalid floating point value: NaN or infinity");
  }
  // The numbers are already in the object, so only the state has to move, from Property to Object.
  // No container is pushed, and therefore no WriteEndArray may follow.
  InternalWriteValue(TJsonToken::StartArray);
  return true;
}

void TJsonObjectWriter::WriteFloatArray(std::vector<double>&& AValues) {
  // The span merely looks at the vector, so when packing is declined the numbers are still there
  // to be moved into an array of their own.
  if (AddPackedMember(std::span<const double>(AValues))) return;
  std::unique_ptr<TJSONArray> array;
  try {
    array = std::make_unique<TJSONArray>(std::move(AValues));
  } catch (const EArgumentException&) {  // a NaN or an infinity
    Fail("invalid floating point value: NaN or infinity");
  }
  // Attached as a start token, which opens the array, and ended at once: the base state ends up as
  // after any complete array, with the numbers already inside.
  AddValue(std::move(array), TJsonToken::StartArray);
  WriteEndArray();
}
void TJsonObjectWriter::WriteNumberBlock(const TJsonNumberBlock& ABlock) {
  if (AddPackedMember(ABlock)) return;
  std::unique_ptr<TJSONArray> array;
  try {
    // The array may point straight into the block's bytes when views are switched on, and those
    // bytes must then outlive the tree. Scratch bytes are overwritten as the reader goes on, so
    // they are not viewed.
    array = std::make_unique<TJSONArray>(ABlock, FViewNumberBlocks && !ABlock.Scratch);
  } catch (const EArgumentException&) {  // a NaN or an infinity
    Fail("invalid floating point value: NaN or infinity");
  }
  AddValue(std::move(array), TJsonToken::StartArray);
  WriteEndArray();
}
void TJsonObjectWriter::WriteValue(bool AValue) {
  // Uses the same two classes as the parser, so built and parsed trees hold the same kinds of
  // nodes.
  if (AValue)
    AddValue(std::make_unique<TJSONTrue>(), TJsonToken::Boolean);
  else
    AddValue(std::make_unique<TJSONFalse>(), TJsonToken::Boolean);
}
void TJsonObjectWriter::WriteValue(const TJsonDateTime& AValue) {
  AddValue(std::make_unique<TJSONString>(IsoDate(AValue.Value)), TJsonToken::Date);
}
void TJsonObjectWriter::WriteValue(const TGUID& AValue) {
  AddValue(std::make_unique<TJSONString>(GUIDToString(AValue)), TJsonToken::String);
}
void TJsonObjectWriter::WriteValue(const TBytes& AValue, TJsonBinaryType ABinaryType) {
  if (SkipEmpty(AValue.size())) return;
  // A UUID of exactly the size of a TGUID becomes GUID text, its bytes copied as they lie without
  // reordering. Binary data of any other type or length is stored as Base64.
  if (ABinaryType == TJsonBinaryType::UUID && AValue.size() == sizeof(TGUID)) {
    TGUID g;
    std::memcpy(&g, AValue.data(), sizeof g);
    WriteValue(g);
    return;
  }
  AddValue(std::make_unique<TJSONString>(Base64(AValue)), TJsonToken::Bytes);
}
void TJsonObjectWriter::WriteValue(const TJsonOid& AValue) {
  AddValue(std::make_unique<TJSONString>(HexOf(AValue.Bytes, sizeof AValue.Bytes)), TJsonToken::Oid);
}
void TJsonObjectWriter::WriteValue(const TJsonRegEx& AValue) {
  AddValue(std::make_unique<TJSONString>("/" + AValue.RegEx + "/" + AValue.Options), TJsonToken::RegEx);
}
void TJsonObjectWriter::WriteValue(const TJsonDBRef& AValue) {
  AddValue(std::make_unique<TJSONString>(AValue.Ref), TJsonToken::DBRef);
}
void TJsonObjectWriter::WriteValue(const TJsonCodeWScope& AValue) {
  AddValue(std::make_unique<TJSONString>(CodeText(AValue)), TJsonToken::CodeWScope);
}

}  // namespace Korvane::Platform
