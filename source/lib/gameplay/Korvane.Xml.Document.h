// The XML document: the tree's root, number formats and text-to-value
// conversion, loading (the parser) and saving, and the library's two
// exception classes.
//
// Reading and writing agree: the writer escapes "&", "<", ">" and (in
// attribute values) the double quote, writes leading and trailing control
// characters of element text as character references, splits CDATA text at
// "]]>" into adjacent sections, and writes namespace declarations in their
// "xmlns:" form; the parser decodes the five predefined entities and
// character references in element text and attribute values (any other "&"
// stays as written, so files written without escaping still read) and joins
// a CDATA section that directly follows another into one node. There are
// no user-defined entities, so nothing can expand.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/KorvaneBase.h"
#include "lib/gameplay/Korvane.Xml.Node.h"
#include "lib/gameplay/Korvane.Xml.Parser.h"
#include "lib/gameplay/Korvane.Xml.Writer.h"
#include "platform/rtl/Events.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/objects/Persistent.h"

namespace Korvane {

// Elements nested deeper than this are refused by the parser (with the
// position) and the writer. Parsing, writing and releasing a tree walk it
// without recursion, so the limit costs heap, not machine stack.
inline constexpr int QvXmlMaxNesting = 65536;

// The most memory loading a document may take: its text, the values made
// of it and the nodes of its tree. Loading stops beyond it, or beyond what
// the process can hold (ReaderBudget), with EQv_XmlParseError "XML document
// too large", from a file or from a stream of any length. Tests lower it.
inline Int64 QvXmlLoadBudget = Int64{1} << 30;

// Message, then " [\"<file name>\" at <position>]". The message is formatted
// before the suffix is appended.
class EQv_XmlParseError : public Exception {
 public:
  using Exception::Exception;
  EQv_XmlParseError() = default;
  EQv_XmlParseError(const TQv_XmlDocument* pDocument, const TQv_StreamReader* pStream, std::string_view pMessage);
  static EQv_XmlParseError CreateFmt(const TQv_XmlDocument* pDocument, const TQv_StreamReader* pStream,
                                     std::string_view pMessage, std::initializer_list<TVarRec> pArgs);
  const char* ClassName() const noexcept override { return "EQv_XmlParseError"; }
  [[noreturn]] void RaiseCopy() const override { throw *this; }
};

// As EQv_XmlParseError, always at position 0.
class EQv_XmlStoringError : public Exception {
 public:
  using Exception::Exception;
  EQv_XmlStoringError() = default;
  EQv_XmlStoringError(const TQv_XmlDocument* pDocument, const TQv_StreamWriter* pStream, std::string_view pMessage);
  static EQv_XmlStoringError CreateFmt(const TQv_XmlDocument* pDocument, const TQv_StreamWriter* pStream,
                                       std::string_view pMessage, std::initializer_list<TVarRec> pArgs);
  const char* ClassName() const noexcept override { return "EQv_XmlStoringError"; }
  [[noreturn]] void RaiseCopy() const override { throw *this; }
};

// A gameplay system's refusal of the XML file pFileName names it: a message
// with the library's suffix gets the file name there when the document had
// none (read from a stream); any other names it as NameFileIn does.
void QvXmlNameFile(Exception& pError, const std::string& pFileName);

// Runs pRead, a gameplay system's reading of the XML file pFileName: what
// it raises names the file (QvXmlNameFile).
template <class F>
decltype(auto) QvXmlReadingFile(const std::string& pFileName, F&& pRead) {
  try {
    return std::forward<F>(pRead)();
  } catch (Exception& E) {
    QvXmlNameFile(E, pFileName);
    throw;
  }
}

// Asked before the parser creates a node; a node returned in pNode is used
// as it is (see TQv_XmlDocument).
using TQv_OnCreateNode =
    TEvent<void(TQv_XmlDocument* pSender, TQv_StreamReader* pStream, TQv_XmlNode* pCurrent,
                const std::string& pNamespace, const std::string& pName, TQv_XmlNodeKind pKind,
                TQv_XmlNode*& pNode)>;

class TQv_XmlDocument : public TPersistent {
  KORVANE_CLASS(TQv_XmlDocument, TPersistent)
 public:
  TQv_XmlDocument();

  Integer token_buffer_size() const { return ftoken_buffer_size; }
  // At least 1.
  void set_token_buffer_size(Integer pValue) { ftoken_buffer_size = pValue < 1 ? 1 : pValue; }
  const TFormatSettings& format() const { return fformat; }
  void setFormat(const TFormatSettings& pValue) { fformat = pValue; }
  const std::string& filename() const { return ffilename; }
  void setFilename(std::string pValue) { ffilename = std::move(pValue); }
  // The line (from 1) of a node's position in the text last loaded, 0 for
  // a position that is not in it (a node made in code).
  Integer lineOf(Int64 pPosition) const;
  Integer node_count() const { return fnode_count; }
  // Whether written text may hold control characters other than tab, line
  // feed and carriage return: true by default (this library reads them
  // back); the gameplay systems' files refuse them, as other XML readers
  // would not read them.
  bool control_characters() const { return fcontrol_characters; }
  void set_control_characters(bool pValue) { fcontrol_characters = pValue; }
  // The document releases its root when it goes; setRoot does not release
  // a root it replaces.
  TQv_XmlNode* root() const { return froot; }
  void setRoot(TQv_XmlNode* pValue) { froot = pValue; }

  // A handler may free the document, or the node being read into: the
  // load then raises and touches neither.
  TQv_OnCreateNode onCreateNode;

  // Text to typed value: empty, Integer, Double, Boolean or the text.
  TValue StringToValue(const std::string& pData) const;
  // Typed value to text (floating-point values with format()).
  std::string ValueToString(const TValue& pValue) const;

  // Loading never clears the document: load into a fresh one. Without an
  // XML declaration the first top-level element becomes the root.
  virtual void loadFromStream(TStream* pStream);
  // UTF-8 text.
  virtual void loadFromString(const std::string& pData);
  virtual void loadFromBytes(const TBytes& pData);
  virtual void loadFromFile(const std::string& pFilename);

  // Nothing without a stream or a root.
  virtual void saveToStream(TStream* pStream, bool pBeautify);
  virtual TBytes saveToBytes(bool pBeautify);
  virtual void saveToFile(const std::string& pFilename, bool pBeautify);
  // The UTF-8 text.
  virtual std::string saveToString(bool pBeautify);

 protected:
  ~TQv_XmlDocument() override;

 private:
  class TParser;

  Integer ftoken_buffer_size = 16;
  TFormatSettings fformat;
  std::string ffilename;
  Integer fnode_count = 0;
  // Where each line after the first starts in the text last loaded, and
  // the text's length.
  std::vector<Int64> fline_starts;
  Int64 ftext_length = -1;
  bool fcontrol_characters = true;
  TQv_XmlNode* froot = nullptr;
};

}  // namespace Korvane
