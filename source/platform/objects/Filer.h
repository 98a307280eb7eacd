// Form streaming: TWriter writes a component tree as form text, TReader
// reads it back, both driven by the published-property table.
//
//   form       = object EOF
//   object     = "object" [Name ":"] ClassName property* object* "end"
//   property   = PropertyPath "=" value        (PropertyPath: Ident {"." Ident})
//   value      = Integer | Float | string | Ident | set | binary | collection | list
//   string     = ( "'" {char | "''"} "'" | "#" Digits )+    ('a'#13#10'b')
//   set        = "[" [Ident {"," Ident}] "]"
//   binary     = "{" {HexDigit HexDigit | blank} "}"
//   collection = "<" {"item" property* "end"} ">"
//   list       = "(" {value} ")"                (extra properties only)
//
// Keywords (object, end, item, nil, True, False) and all names are matched
// ignoring case. Integer: [+-]digits; Float: [+-]digits[.digits][e[+-]digits],
// or INF, -INF, NAN. Identifiers in values name enumeration values,
// components (a component of the form, "Owner" for the form itself, or
// "Form.Component" for a component of another global form), event handlers
// (published methods of the form) and nil.
//
// Writing. Each object is written as its header, its published properties in
// table order that are stored (IsStored) and not at a start value
// (IsStartValue: the declared default when a new object of the class holds
// it too; a property without a declared default, or whose default a new
// object does not hold, is always written), then
// the extra properties of its DefineProperties, then the components its
// GetChildren reports, as nested blocks indented two spaces per level. Lines
// end with sLineBreak ("\r\n"). Read-only properties are written only when
// they hold an object: a collection ("Items = <...>", left out when empty), a
// persistent sub-object or a sub-component (csSubComponent, owned by the
// object) whose properties are written with a dotted prefix ("Position.X").
// Other components are references, written by name; nil references, records
// and dynamic arrays are not written. Events are written as the name of the
// root's published method they call, when they call one. Floats are written
// in the shortest form that reads back to the same value (std::to_chars;
// Single properties in the shortest form for a float), with "." and an
// exponent such as "1e+20". Strings are quoted with '' for a quote; control
// characters are written as #<code> outside the quotes; other bytes are
// copied as they are.
//
// Reading. The root is either given (filled: its class in the header is not
// checked) or created from the header's class through the class registry.
// Every other object block creates a component of a registered TComponent
// class (EClassNotFound "Class %s not found (line N)" otherwise), owned by
// the root, named, and linked with SetParentComponent to the enclosing
// object. Components read carry csLoading and csReading while they are read.
// References and event handlers are resolved once the whole text is read.
// Then csReading is cleared and Loaded runs on every component read,
// innermost first: nested components before their enclosing ones, the root
// last (TComponent::Loaded clears csLoading). When reading fails, the
// components created by the read are freed again (the root too, when the
// reader created it); values already set on a given root stay, except
// references to the freed components, which are set back to nil.
//
// Errors raise EReadError "<message> (line N)". Unknown properties ("Property
// %s does not exist"), values that do not fit the property ("Invalid property
// value"), writes to read-only properties, unresolved references ("Unresolved
// reference to %s") and unknown event handlers ("Method %s not found") are
// first offered to OnError: a handler that sets AHandled skips the property.
// Exceptions from setters and constructors keep their class and get the
// object, the property and the line added to their message. The text is
// limited: nesting 256 levels, identifiers 1024 characters, strings 1 MiB,
// binary values MaxFormBinarySize, the whole text MaxFormTextSize. The
// writer refuses what the reader would: a binary value or a whole text
// beyond those raises EWriteError, so that every text written reads back.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/objects/Collections.h"
#include "platform/objects/Component.h"
#include "platform/rtl/Events.h"
#include "platform/rtl/Streams.h"

namespace Korvane::Platform {

inline constexpr int MaxFormNesting = 256;
inline constexpr size_t MaxFormIdentLength = 1024;
inline constexpr size_t MaxFormStringLength = size_t{1} << 20;
// A binary value holds up to 1.25 GiB: a model's stored data (a deflated
// definition body of up to 1 GiB) fits. The text holds such a value as hex
// digits, 64 on a line, with room for its lines' indentation. Tests lower
// them to reach them.
inline size_t MaxFormBinarySize = size_t{1280} << 20;
inline size_t MaxFormTextSize = size_t{4} << 30;

class TWriter : public TFiler {
 public:
  TWriter() = default;

  // Writes ARoot with its properties and children. Raises EWriteError
  // "Nesting too deep" for a tree deeper than MaxFormNesting (a cycle).
  void WriteRootComponent(TComponent* ARoot);
  // The text written so far.
  const std::string& Text() const { return FText; }
  TComponent* Root() const { return FRoot; }

  // The value of an extra property: each write proc given to DefineProperty
  // writes exactly one (EWriteError otherwise). A list counts as one value:
  // the values written between WriteListBegin and WriteListEnd are its
  // elements, each on a line of its own; lists nest.
  void WriteListBegin();
  void WriteListEnd();
  void WriteString(std::string_view AValue);
  void WriteInteger(Int64 AValue);
  void WriteFloat(double AValue);
  void WriteBoolean(bool AValue);
  void WriteIdent(std::string_view AValue);
  // A collection value ("<" items ">"), each item with its properties as a
  // published collection property writes them.
  void WriteCollection(TCollection* AValue);

  void DefineProperty(const std::string& AName, TReaderProc AReadData, TWriterProc AWriteData,
                      bool AHasData) override;
  void DefineBinaryProperty(const std::string& AName, TStreamProc AReadData,
                            TStreamProc AWriteData, bool AHasData) override;

 private:
  void WriteComponent(TComponent* AComponent, int ADepth);
  void WriteProperties(TPersistent* AInstance, const std::string& APrefix, int AIndent, int ADepth);
  void WriteProperty(TPersistent* AInstance, const TPropInfo* AProp, const std::string& APrefix,
                     int AIndent, int ADepth);
  void WriteObjectProperty(TPersistent* AInstance, const TPropInfo* AProp,
                           const std::string& APrefix, int AIndent, int ADepth);
  std::string ComponentReference(TComponent* AComponent) const;
  void WriteValue(std::string AText);
  void WriteCollectionItems(TCollection* ACollection, int AIndent, int ADepth);
  void Line(int AIndent, std::string_view AText);

  std::string FText;
  TComponent* FRoot = nullptr;
  // Where DefineProperty writes: the dotted prefix and the indentation.
  std::string FPropPath;
  int FIndent = 0;
  bool FWritingValue = false;
  std::vector<std::string> FValues;
  int FDepth = 0;
  // The text of the lists being written, innermost last.
  std::vector<std::string> FLists;
};

class TReader : public TFiler {
 public:
  using TReaderError = TEvent<void(TReader* AReader, const std::string& AMessage, bool& AHandled)>;

  explicit TReader(std::string AText);
  ~TReader() override;
  friend TComponent* ReadComponentFromStream(TStream* AStream, TComponent* ARoot, TComponent* AOwner);

  // Reads the text into ARoot, or into a new component of the header's class
  // owned by AOwner when ARoot is nullptr; returns the root (nullptr when a
  // property it set or a Loaded override freed it).
  TComponent* ReadRootComponent(TComponent* ARoot, TComponent* AOwner = nullptr);
  TComponent* Root() const;
  // Line of the token being read.
  int Line() const;

  // The value of an extra property, for the read procs given to
  // DefineProperty. Each reads the value once; a value of another kind
  // raises EReadError "Invalid property value (line N)". A list value is
  // read as ReadListBegin, the element reads while !EndOfList, then
  // ReadListEnd; lists nest up to MaxFormNesting.
  void ReadListBegin();
  bool EndOfList();
  void ReadListEnd();
  std::string ReadString();
  Integer ReadInteger();
  Int64 ReadInt64();
  double ReadFloat();
  bool ReadBoolean();
  std::string ReadIdent();
  // Reads a collection value into AValue: its items are cleared first and
  // read as for a published collection property.
  void ReadCollection(TCollection* AValue);

  void DefineProperty(const std::string& AName, TReaderProc AReadData, TWriterProc AWriteData,
                      bool AHasData) override;
  void DefineBinaryProperty(const std::string& AName, TStreamProc AReadData,
                            TStreamProc AWriteData, bool AHasData) override;

  // Recoverable errors (see above); the message includes the line.
  TReaderError OnError;

 protected:
  // True when the error was handled and reading goes on; the base asks
  // OnError.
  virtual bool Error(const std::string& AMessage);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;

  static void SetComponentState(TComponent* AComponent, TComponentStateItem AItem, bool AOn);
};

// The form text of ARoot.
std::string WriteComponentToText(TComponent* ARoot);
// Writes the form text (UTF-8) to AStream at its position.
void WriteComponentToStream(TStream* AStream, TComponent* ARoot);
// Reads form text into ARoot, or into a new root owned by AOwner when ARoot
// is nullptr (see TReader::ReadRootComponent); returns the root.
TComponent* ReadComponentFromText(std::string_view AText, TComponent* ARoot,
                                  TComponent* AOwner = nullptr);
// Reads the form text from AStream's position to its end (at most
// MaxFormTextSize bytes, less where the process cannot hold that much,
// ReaderBudget; EReadError "Form text too large" beyond). From a stream that
// cannot tell its size, a start that is no form text is refused before the
// rest is read.
TComponent* ReadComponentFromStream(TStream* AStream, TComponent* ARoot,
                                    TComponent* AOwner = nullptr);

}  // namespace Korvane::Platform
