#include "lib/gameplay/Korvane.Xml.Document.h"

#include <algorithm>
#include <memory>

#include "platform/rtl/Clock.h"
#include "platform/rtl/FileErrors.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/StreamRest.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/Unicode.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TQv_XmlDocument, "Korvane.Xml.Document")

namespace {

// Reads bytes the caller keeps, without copying them.
class TBorrowedMemoryStream : public TCustomMemoryStream {
 public:
  TBorrowedMemoryStream(const void* AData, size_t ASize) {
    SetPointer(const_cast<void*>(AData), static_cast<Int64>(ASize));
  }
  Int64 Write(const void*, Int64) override { throw EStreamError("Stream write error"); }
};

std::string Suffix(const TQv_XmlDocument* pDocument, Int64 pPosition) {
  return " [\"" + (pDocument ? pDocument->filename() : std::string()) + "\" at " + std::to_string(pPosition) + "]";
}

}  // namespace

void QvXmlNameFile(Exception& pError, const std::string& pFileName) {
  // A message with the library's suffix names its document there: the file
  // name goes into a suffix that has none.
  const std::string& message = pError.Message();
  const size_t at = message.rfind(" [\"");
  const bool suffixed = at != std::string::npos && message.back() == ']' &&
                        message.find("\" at ", at) != std::string::npos &&
                        message.find(']', at) == message.size() - 1;
  if (!suffixed) {
    NameFileIn(pError, pFileName);
    return;
  }
  if (!pFileName.empty() && message.compare(at, 8, " [\"\" at ") == 0)
    pError.SetMessage(message.substr(0, at + 3) + pFileName + message.substr(at + 3));
}

void QvXmlInvalidValue(const TQv_XmlNode* pNode, std::string_view pExpected) {
  // A long value is cut (at a character's start) so the message stays short.
  std::string value = pNode->getRawValue();
  if (value.size() > 40) {
    size_t cut = 40;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
    value = value.substr(0, cut) + "...";
  }
  std::string what = "invalid value \"" + value + "\" of ";
  const TQv_XmlNode* parent = pNode->parent();
  if (pNode->kind() == qvAttribute || pNode->kind() == qvNamespace) {
    what += "attribute \"" + pNode->getQualifiedName() + "\"";
    if (parent) what += " of element \"" + parent->getQualifiedName() + "\"";
  } else {
    what += "element \"" + pNode->getQualifiedName() + "\"";
  }
  Int64 position = pNode->position();
  if (position < 0 && parent) position = parent->position();
  throw EInvalidCast(what + " - " + std::string(pExpected) + " expected" +
                     Suffix(pNode->document(), std::max<Int64>(position, 0)));
}

void QvXmlSkipped(const TQv_XmlNode* pNode) {
  if (!pNode || pNode->kind() != qvDefault) return;
  std::string what = "skipped element \"" + pNode->getQualifiedName() + "\"";
  if (const TQv_XmlNode* parent = pNode->parent(); parent && !parent->name().empty())
    what += " in \"" + parent->getQualifiedName() + "\"";
  const TQv_XmlDocument* document = pNode->document();
  const Integer line = document ? document->lineOf(pNode->position()) : 0;
  const std::string file = document ? document->filename() : std::string();
  std::string where = file.empty() ? std::string() : "\"" + file + "\"";
  if (line > 0) where += (where.empty() ? "line " : " line ") + std::to_string(line);
  if (!where.empty()) what += " [" + where + "]";
  Log::w(what);
}

Integer TQv_XmlDocument::lineOf(Int64 pPosition) const {
  if (pPosition < 0 || pPosition > ftext_length) return 0;
  return 1 + static_cast<Integer>(std::upper_bound(fline_starts.begin(), fline_starts.end(), pPosition) -
                                  fline_starts.begin());
}

EQv_XmlParseError::EQv_XmlParseError(const TQv_XmlDocument* pDocument, const TQv_StreamReader* pStream,
                                     std::string_view pMessage)
    : Exception(std::string(pMessage) + Suffix(pDocument, pStream ? pStream->position() : 0)) {}

EQv_XmlParseError EQv_XmlParseError::CreateFmt(const TQv_XmlDocument* pDocument, const TQv_StreamReader* pStream,
                                               std::string_view pMessage, std::initializer_list<TVarRec> pArgs) {
  return EQv_XmlParseError(pDocument, pStream, Format(pMessage, pArgs));
}

EQv_XmlStoringError::EQv_XmlStoringError(const TQv_XmlDocument* pDocument, const TQv_StreamWriter*,
                                         std::string_view pMessage)
    : Exception(std::string(pMessage) + Suffix(pDocument, 0)) {}

EQv_XmlStoringError EQv_XmlStoringError::CreateFmt(const TQv_XmlDocument* pDocument,
                                                   const TQv_StreamWriter* pStream, std::string_view pMessage,
                                                   std::initializer_list<TVarRec> pArgs) {
  return EQv_XmlStoringError(pDocument, pStream, Format(pMessage, pArgs));
}

// ---------------------------------------------------------------------------
// The document

TQv_XmlDocument::TQv_XmlDocument() : fformat(TFormatSettings::Create("en-US")) {}

TQv_XmlDocument::~TQv_XmlDocument() {
  if (froot) std::exchange(froot, nullptr)->Free();
}

TValue TQv_XmlDocument::StringToValue(const std::string& pData) const {
  if (pData.empty()) return TValue();
  const char c = pData[0];
  if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) {
    double d;
    if (pData.find('.') == std::string::npos) {
      Integer i;
      if (TryStrToInt(pData, i)) return TValue::From(i);
      // Exponent form without a decimal point, as the writer gives 1E-6.
      if (pData.find_first_of("eE") != std::string::npos && TryStrToFloat(pData, d, fformat))
        return TValue::From(d);
      return TValue::From(pData);
    }
    if (TryStrToFloat(pData, d, fformat)) return TValue::From(d);
    return TValue::From(pData);
  }
  if (c == 'T' || c == 't' || c == 'F' || c == 'f') {
    if (SameText(pData, "true")) return TValue::From(true);
    if (SameText(pData, "false")) return TValue::From(false);
  }
  return TValue::From(pData);
}

std::string TQv_XmlDocument::ValueToString(const TValue& pValue) const {
  if (pValue.IsEmpty()) return "(empty)";
  if (pValue.Kind() == tkFloat) {
    if (pValue.TypeInfo()->Name == "TDateTime") return FormatDateTime("c", pValue.AsExtended(), fformat);
    return FloatToStr(pValue.AsExtended(), fformat);
  }
  return pValue.ToString();
}

// ---------------------------------------------------------------------------
// The parser

class TQv_XmlDocument::TParser {
 public:
  TParser(TQv_XmlDocument* pDocument, TQv_StreamReader* pReader)
      : fdoc(pDocument), fr(pReader), fstep(std::max<Integer>(1, pDocument->ftoken_buffer_size)),
        fbudget(ReaderBudget(QvXmlLoadBudget)) {}

  void run() { parseDocument(); }

  // What a text of pLength characters and pNodes nodes takes at most: each
  // character held as UTF-16 with room to grow, up to three bytes more in
  // the values made of it, and a line start; each node its object, name
  // and place in its parent's list.
  static Int64 cost(Int64 pLength, Int64 pNodes) {
    return pLength * 16 + pNodes * static_cast<Int64>(sizeof(TQv_XmlElement) + 64);
  }
  // Fails when the text read so far and the nodes made take more than the
  // budget.
  void charge() {
    if (cost(length(), fnodes) > fbudget)
      failFmt("XML document too large: more than %d bytes in memory", {fbudget});
  }

 private:
  // A node the parser made that no element took: released when its
  // construct is done (or failed), unless it became the root.
  class TOrphan {
   public:
    TOrphan() = default;
    TOrphan(TParser* pParser, TQv_XmlNode* pNode, bool pAttached) { watch(pParser, pNode, pAttached); }
    ~TOrphan() {
      if (!fnode || fnode == fparser->fdoc->froot) return;
      if (fnode == fparser->flastData) fparser->flastData = nullptr;
      fnode->Free();
    }
    // Frames move as their stack grows.
    TOrphan(TOrphan&& pOther) noexcept : fparser(pOther.fparser), fnode(std::exchange(pOther.fnode, nullptr)) {}
    TOrphan& operator=(TOrphan&&) = delete;
    void watch(TParser* pParser, TQv_XmlNode* pNode, bool pAttached) {
      fparser = pParser;
      fnode = pAttached ? nullptr : pNode;
    }

   private:
    TParser* fparser = nullptr;
    TQv_XmlNode* fnode = nullptr;
  };

  static bool isWhite(Integer c) { return c == 8 || c == 9 || c == 10 || c == 13 || c == 32; }
  static bool isNameChar(Integer c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  }

  Int64 pos() const { return fr->position(); }
  void setPos(Int64 p) { fr->setPosition(p); }
  Int64 length() const { return static_cast<Int64>(fr->bufferedText().size()); }
  // One more fill within the budget; false at the stream's end.
  bool fillMore() {
    if (!fr->fillMore()) return false;
    charge();
    return true;
  }
  // Fills until pLength characters are buffered or the stream is done.
  void ensure(Int64 pLength) {
    while (length() < pLength && fillMore()) {
    }
  }
  Integer charAt(Int64 p) {
    if (p < 0) return -1;
    ensure(p + 1);
    return p < length() ? fr->bufferedText()[static_cast<size_t>(p)] : -1;
  }
  Integer next() {
    const Int64 p = pos();
    setPos(p + 1);
    return charAt(p);
  }
  Integer current() { return charAt(pos()); }
  void back() { fr->revert(1); }

  [[noreturn]] void fail(std::string_view pMessage) { throw EQv_XmlParseError(fdoc, fr, pMessage); }
  [[noreturn]] void failFmt(std::string_view pMessage, std::initializer_list<TVarRec> pArgs) {
    throw EQv_XmlParseError::CreateFmt(fdoc, fr, pMessage, pArgs);
  }

  // Scans from the position while pKeep holds, reading ahead in steps of
  // token_buffer_size characters; returns where it stopped.
  template <class F>
  Int64 scanWhile(Int64 p, F pKeep) {
    for (;;) {
      const Int64 limit = p + fstep;
      ensure(limit);
      const char16_t* d = fr->bufferedText().data();
      const Int64 stop = std::min(limit, length());
      while (p < stop && pKeep(d[p])) ++p;
      if (p < stop || stop < limit) return p;
    }
  }

  void skipWhite() { setPos(scanWhile(pos(), [](char16_t c) { return isWhite(c); })); }

  std::string narrow(Int64 pFrom, Int64 pTo) const {
    std::string s;
    s.resize(static_cast<size_t>(pTo - pFrom));
    const char16_t* d = fr->bufferedText().data();
    for (Int64 i = pFrom; i < pTo; ++i) s[static_cast<size_t>(i - pFrom)] = static_cast<char>(d[i]);
    return s;
  }

  std::string readToken() {
    skipWhite();
    const Integer c = current();
    if (c <= 0) return std::string();
    if (!isNameChar(c)) {
      setPos(pos() + 1);
      fail("invalid character for token");
    }
    const Int64 from = pos();
    const Int64 to = scanWhile(from, [](char16_t ch) { return isNameChar(ch); });
    setPos(to);
    return narrow(from, to);
  }

  std::string readQuotedValue() {
    skipWhite();
    const Integer quote = next();
    if (quote == 0) {
      back();
      return std::string();
    }
    if (quote != '"' && quote != '\'') fail("invalid character");
    const Int64 from = pos();
    const Int64 to = scanWhile(from, [quote](char16_t ch) { return ch != quote; });
    if (to >= length()) {
      setPos(length());
      return std::string();
    }
    setPos(to + 1);
    return decode(from, to);
  }

  // The raw text up to pTerminator; the position ends at the terminator, or
  // beyond the end without one (the text is then empty).
  std::u16string_view readUntilText(std::u16string_view pTerminator) {
    const Int64 from = pos();
    Int64 searchFrom = from;
    for (;;) {
      ensure(searchFrom + fstep + static_cast<Int64>(pTerminator.size()));
      std::u16string_view text(fr->bufferedText());
      const size_t at = text.find(pTerminator, static_cast<size_t>(searchFrom));
      if (at != std::u16string_view::npos) {
        setPos(static_cast<Int64>(at));
        return text.substr(static_cast<size_t>(from), at - static_cast<size_t>(from));
      }
      // Nothing up to here: go on where a terminator could still begin.
      const Int64 scanned = static_cast<Int64>(text.size());
      if (!fillMore()) {
        setPos(length());
        return std::u16string_view();
      }
      searchFrom = std::max(searchFrom, scanned - static_cast<Int64>(pTerminator.size()) + 1);
    }
  }

  // Decodes the predefined entities and character references; any other
  // "&" stays as it is. A reference to NUL, to a surrogate or beyond
  // U+10FFFF names no character: it fails at its end.
  std::string decode(Int64 pFrom, Int64 pTo) {
    std::u16string_view text = std::u16string_view(fr->bufferedText()).substr(
        static_cast<size_t>(pFrom), static_cast<size_t>(pTo - pFrom));
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
      const size_t amp = text.find(u'&', i);
      AppendUTF16AsUTF8(out, text.substr(i, (amp == std::u16string_view::npos ? text.size() : amp) - i));
      if (amp == std::u16string_view::npos) break;
      i = amp + 1;
      const size_t semi = text.find(u';', i);
      if (semi == std::u16string_view::npos || semi - i > 10) {
        out += '&';
        continue;
      }
      const std::u16string_view ref = text.substr(i, semi - i);
      char32_t cp = 0;
      bool ok = true;
      if (ref == u"amp") cp = '&';
      else if (ref == u"lt") cp = '<';
      else if (ref == u"gt") cp = '>';
      else if (ref == u"quot") cp = '"';
      else if (ref == u"apos") cp = '\'';
      else if (ref.size() >= 2 && ref[0] == u'#') {
        const bool hex = ref[1] == u'x';
        const size_t start = hex ? 2 : 1;
        ok = ref.size() > start;
        for (size_t k = start; ok && k < ref.size(); ++k) {
          const char16_t ch = ref[k];
          int digit;
          if (ch >= u'0' && ch <= u'9') digit = ch - u'0';
          else if (hex && ch >= u'a' && ch <= u'f') digit = ch - u'a' + 10;
          else if (hex && ch >= u'A' && ch <= u'F') digit = ch - u'A' + 10;
          else { ok = false; break; }
          // Saturates: every value above U+10FFFF is refused alike.
          cp = std::min<char32_t>(cp * (hex ? 16 : 10) + static_cast<char32_t>(digit), 0x110000);
        }
        if (ok && (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)) {
          setPos(pFrom + static_cast<Int64>(semi) + 1);
          failFmt("invalid character reference \"&%s;\"", {UTF16ToUTF8(ref)});
        }
      } else {
        ok = false;
      }
      if (!ok) {
        out += '&';
        continue;
      }
      AppendUTF8(out, cp);
      i = semi + 1;
    }
    return out;
  }

  // The node the document's handler supplies, if any. The handler may free
  // the document, or the node being read into (with the tree above it):
  // the load then ends with an error and touches neither.
  TQv_XmlNode* askHandler(TQv_XmlNode* pCurrent, const std::string& pNamespace, const std::string& pName,
                          TQv_XmlNodeKind pKind) {
    TQv_XmlNode* n = nullptr;
    if (!fdoc->onCreateNode) return n;
    const TLifeWatch current = pCurrent ? pCurrent->Life() : TLifeWatch();
    if (!Fire(fdoc->onCreateNode, fdoc, fdoc, fr, pCurrent, pNamespace, pName, pKind, n) ||
        (pCurrent && !current.Alive()))
      throw Exception("the XML document or the node being read was freed while the document was read");
    return n;
  }

  TQv_XmlNode* create(TQv_XmlNode* pCurrent, const std::string& pNamespace, const std::string& pName,
                      TQv_XmlNodeKind pKind, bool& pSupplied) {
    counted();
    TQv_XmlNode* n = askHandler(pCurrent, pNamespace, pName, pKind);
    pSupplied = n != nullptr;
    if (n) return n;
    TQv_XmlElement* e = QvXmlElementClass(fdoc, pCurrent, pNamespace, pName);
    e->setKind(pKind);
    return e;
  }

  static bool isElement(const TQv_XmlNode* n) { return dynamic_cast<const TQv_XmlElement*>(n) != nullptr; }

  // The content being read: a node (none at the top level) whose markup
  // opened it. Nesting is kept here rather than on the machine stack.
  struct TFrame {
    TQv_XmlNode* node = nullptr;
    int depth = 0;         // of the elements its content holds
    bool declaration = false;
    std::string prefix;    // of an element: checked when its content ends
    std::string name;
    TOrphan orphan;
  };
  // Frames go innermost first, also when a failure unwinds them.
  struct TFrames : std::vector<TFrame> {
    ~TFrames() {
      while (!empty()) pop_back();
    }
  };
  enum class TMarkup { Continue, Ended, Opened };

  void parseDocument() {
    TFrames frames;
    frames.emplace_back();
    while (!frames.empty()) {
      if (!parseContent(frames)) continue;  // a child's content comes first
      // The content of the innermost frame ended: check what it read.
      for (;;) {
        TFrame& frame = frames.back();
        const bool declaration = frame.declaration;
        if (frame.node && !frame.declaration) {
          if (!frame.prefix.empty() && !frame.node->defined(frame.prefix))
            failFmt("namespace \"%s\" not defined for tag \"%s\"", {frame.prefix, frame.name});
          if (!frame.node->closed()) failFmt("tag \"%s\" not closed", {frame.node->getQualifiedName()});
        }
        frames.pop_back();
        // The declaration's content is the rest of the document.
        if (!declaration || frames.empty()) break;
      }
    }
  }

  // Reads the content of the innermost frame: true when it ended, false
  // when markup opened a new frame.
  bool parseContent(TFrames& pFrames) {
    for (;;) {
      TQv_XmlNode* const node = pFrames.back().node;
      const Integer c = next();
      if (c <= 0) return true;
      if (isWhite(c)) continue;
      if (c == '<') {
        switch (parseMarkup(pFrames)) {
          case TMarkup::Ended: return true;
          case TMarkup::Opened: return false;
          case TMarkup::Continue: continue;
        }
      }
      if (c == '>') fail("invalid character \">\" found");
      if (!node) fail("node values only allowed for element nodes");
      if (node->closed()) fail("invalid character found");
      if (!isElement(node)) fail("node values only allowed for element nodes");
      back();
      Int64 from = pos();
      Int64 to = scanWhile(from, [](char16_t ch) { return ch != 0 && ch != '<' && ch != '>'; });
      setPos(to);
      const char16_t* d = fr->bufferedText().data();
      while (from < to && d[from] <= 32) ++from;
      while (to > from && d[to - 1] <= 32) --to;
      node->appendRawValue(decode(from, to));
    }
  }

  void readQualifiedName(std::string& pPrefix, std::string& pName) {
    pPrefix.clear();
    pName = readToken();
    if (current() == ':') {
      setPos(pos() + 1);
      pPrefix = std::move(pName);
      pName = readToken();
    }
  }

  TMarkup parseMarkup(TFrames& pFrames) {
    TQv_XmlNode* const pNode = pFrames.back().node;
    const int pDepth = pFrames.back().depth;
    const Int64 start = pos() - 1;
    ++fdoc->fnode_count;
    const Integer c = next();
    if (c == '/') {
      if (!isElement(pNode)) fail("parent node is not a xml element");
      std::string prefix, name;
      readQualifiedName(prefix, name);
      if (!pNode->equals(prefix, name))
        failFmt("failed to close tag \"%s\" - closing tag \"%s\" found instead", {pNode->name(), name});
      if (next() != '>') failFmt("invalid character in closing tag %s", {name});
      pNode->setClosed(true);
      return TMarkup::Ended;
    }
    if (c <= 0) return TMarkup::Continue;
    if (c == '!') return parseSpecial(pNode, start), TMarkup::Continue;
    if (c == '?') {
      const std::string name = readToken();
      if (current() == ':') fail("namespace declaration not allowed for xml core node");
      if (name != "xml" && name != "xml-stylesheet") fail("xml header expected");
      if (fdoc->froot) fail("xml header already exist");
      counted();
      const TQv_XmlNodeKind kind = name == "xml-stylesheet" ? qvStylesheet : qvDocument;
      TQv_XmlNode* n = askHandler(pNode, std::string(), name, kind);
      if (!n) {
        n = QvXmlElementClass(fdoc, nullptr, std::string(), name);
        n->setKind(kind);
      }
      n->setPosition(start);
      fdoc->froot = n;
      if (!parseTagHead(n)) return TMarkup::Ended;
      TFrame frame;
      frame.node = n;
      frame.declaration = true;
      pFrames.push_back(std::move(frame));
      return TMarkup::Opened;
    }
    // An element.
    back();
    std::string prefix, name;
    readQualifiedName(prefix, name);
    if (name.empty()) {
      if (prefix.empty()) fail("invalid char in tag name");
      failFmt("incomplete namespace declaration \"%s\" for tag name", {prefix});
    }
    if (pDepth >= QvXmlMaxNesting) fail("maximum nesting depth exceeded");
    bool supplied;
    TQv_XmlNode* n = create(pNode, prefix, name, qvDefault, supplied);
    n->setPosition(start);
    // Without a declaration the first top-level element is the root.
    if (!pNode && !fdoc->froot) fdoc->froot = n;
    TFrame frame;
    frame.node = n;
    frame.depth = pDepth + 1;
    frame.orphan.watch(this, n, supplied || isElement(pNode));
    frame.prefix = std::move(prefix);
    frame.name = std::move(name);
    const bool content = parseTagHead(n);
    pFrames.push_back(std::move(frame));
    // Without content the element's checks come at once.
    return content ? TMarkup::Opened : TMarkup::Ended;
  }

  // After "<!": comments, CDATA sections, document-type declarations.
  void parseSpecial(TQv_XmlNode* pNode, Int64 pStart) {
    const Integer c = next();
    bool supplied;
    if (c == '-') {
      if (next() != '-') fail("\"<!--\" expected for valid comment, but \"<!-\" found");
      TQv_XmlNode* n = create(pNode, std::string(), "COMMENT", qvComment, supplied);
      n->setPosition(pStart);
      TOrphan orphan(this, n, supplied || isElement(pNode));
      n->setRawValue(UTF16ToUTF8(readUntilText(u"-->")));
      if (next() != '-') fail("invalid character found - \"-\" expected");
      if (next() != '-') fail("invalid character found - \"-\" expected");
      if (next() != '>') fail("invalid character found - \">\" expected");
      n->setClosed(true);
      return;
    }
    if (c == '[') {
      if (readToken() != "CDATA") fail("invalid character - \"CDATA[\" expected behind \"<![\"");
      if (next() != '[') fail("invalid character - \"[\" expected behind \"<![CDATA\"");
      // A section that directly follows another one continues it (the
      // writer splits text holding "]]>" this way).
      auto* parent = dynamic_cast<TQv_XmlElement*>(pNode);
      const bool joins = flastData && pStart == flastDataEnd && parent && parent->nodes() &&
                         !parent->nodes()->empty() && parent->nodes()->back() == flastData;
      if (joins) {
        flastData->appendRawValue(UTF16ToUTF8(readUntilText(u"]]>")));
        closeData();
        return;
      }
      TQv_XmlNode* n = create(pNode, std::string(), "CDATA", qvData, supplied);
      n->setPosition(pStart);
      TOrphan orphan(this, n, supplied || parent);
      n->setRawValue(UTF16ToUTF8(readUntilText(u"]]>")));
      closeData();
      n->setClosed(true);
      flastData = n;
      return;
    }
    if (c == 'D' || c == 'd') {
      const std::string name = readToken();
      if (UpperCase(std::string(1, 'D') + name) != "DOCTYPE")
        fail("\"<!DOCTYPE\" expected for valid doctype-definition, but \"<!D?\" found");
      TQv_XmlNode* n = create(pNode, std::string(), "DOCTYPE", qvDocType, supplied);
      n->setPosition(pStart);
      TOrphan orphan(this, n, supplied || isElement(pNode));
      const Int64 from = pos();
      const Int64 to = scanWhile(from, [](char16_t ch) { return ch != '>'; });
      setPos(to);
      n->setRawValue(UTF16ToUTF8(std::u16string_view(fr->bufferedText()).substr(
          static_cast<size_t>(from), static_cast<size_t>(to - from))));
      if (next() != '>') fail("invalid character found - \">\" expected");
      n->setClosed(true);
      return;
    }
    // Anything else is skipped; what follows is read as content.
  }

  void closeData() {
    if (next() != ']') fail("invalid character found - \"]\" expected");
    if (next() != ']') fail("invalid character found - \"]\" expected");
    if (next() != '>') fail("invalid character found - \">\" expected");
    flastDataEnd = pos();
  }

  // Attributes and the end of a start tag; true when content follows.
  bool parseTagHead(TQv_XmlNode* pNode) {
    for (;;) {
      const Integer c = next();
      if (isWhite(c)) continue;
      if (c == 0) fail("unexpected end of data (#0)");
      if (c < 0) fail("unexpected end of data (#$FFFF)");
      if (c == '/') {
        pNode->setClosed(true);
        if (next() != '>') fail("\">\" expected behind \"/\"");
        return false;
      }
      if (c == '>') return true;
      if (c == '?') {
        if (pNode->kind() != qvDocument && pNode->kind() != qvStylesheet)
          fail("invalid charater \"?\" - only allowed for xml header tag");
        if (next() != '>') fail("invalid charater - \">\" expected behind \"?\"");
        return true;
      }
      back();
      const Int64 at = pos();
      std::string prefix, name;
      readQualifiedName(prefix, name);
      if (name.empty()) {
        if (prefix.empty()) fail("missing attribute name - invalid character found");
        failFmt("incomplete namespace declaration \"%s\" for attribute name", {prefix});
      }
      auto* element = dynamic_cast<TQv_XmlElement*>(pNode);
      counted();
      if (prefix == "xmlns") {
        if (!element) failFmt("failed to define namespace in none element node \"%s\"", {pNode->getQualifiedName()});
        TQv_XmlNamespace* declaration = TQv_XmlNamespace::Create(fdoc, pNode, std::string(), name);
        declaration->setPosition(at);
        parseValue(declaration, "invalid character while parsing namespace \"%s\"");
        continue;
      }
      TQv_XmlNode* attribute = askHandler(pNode, prefix, name, qvAttribute);
      const bool supplied = attribute != nullptr;
      if (!attribute) attribute = TQv_XmlAttribute::Create(fdoc, pNode, prefix, name);
      attribute->setPosition(at);
      try {
        if (!supplied) parseValue(attribute, "invalid character while parsing attribute \"%s\"");
        if (!prefix.empty() && !attribute->defined(prefix))
          failFmt("namespace \"%s\" not defined for attribute \"%s\"", {prefix, name});
      } catch (...) {
        if (auto* a = dynamic_cast<TQv_XmlAttribute*>(attribute); a && element) element->removeAttribute(a);
        attribute->Free();
        throw;
      }
      // An attribute of a node that is not an element has no home.
      if (!element && !supplied) attribute->Free();
    }
  }

  void parseValue(TQv_XmlNode* pNode, std::string_view pMessage) {
    for (;;) {
      const Integer c = next();
      if (isWhite(c)) continue;
      if (c == 0) fail("unexpected end of data (#0)");
      if (c < 0) fail("unexpected end of data (#$FFFF)");
      if (c == '/' || c == '>') {
        back();
        return;
      }
      if (c == '=') {
        pNode->setRawValue(readQuotedValue());
        return;
      }
      failFmt(pMessage, {pNode->getQualifiedName()});
    }
  }

  // One node more.
  void counted() {
    ++fnodes;
    charge();
  }

  TQv_XmlDocument* fdoc;
  TQv_StreamReader* fr;
  Int64 fstep;
  Int64 fbudget;
  Int64 fnodes = 0;
  TQv_XmlNode* flastData = nullptr;
  Int64 flastDataEnd = -1;
};

// ---------------------------------------------------------------------------
// Loading and saving

void TQv_XmlDocument::loadFromStream(TStream* pStream) {
  TQv_StreamReader* reader = TQv_StreamReader::Create(pStream, true);
  try {
    // The document is the whole stream; one that cannot go back to its
    // start (a pipe, a stream that reads forward only) is read from where
    // it stands.
    try {
      pStream->SetPosition(0);
    } catch (const EStreamError&) {
    }
    TParser(this, reader).run();
    // Positions are indexes into the decoded text, which the reader holds
    // whole: the line starts turn them into lines for the user's messages.
    const std::u16string_view text = reader->bufferedText();
    fline_starts.clear();
    for (size_t at = text.find(u'\n'); at != std::u16string_view::npos; at = text.find(u'\n', at + 1))
      fline_starts.push_back(static_cast<Int64>(at + 1));
    ftext_length = static_cast<Int64>(text.size());
  } catch (...) {
    reader->Free();
    throw;
  }
  reader->Free();
}

void TQv_XmlDocument::loadFromString(const std::string& pData) {
  TBorrowedMemoryStream stream(pData.data(), pData.size());
  loadFromStream(&stream);
}

void TQv_XmlDocument::loadFromBytes(const TBytes& pData) {
  TBorrowedMemoryStream stream(pData.data(), pData.size());
  loadFromStream(&stream);
}

void TQv_XmlDocument::loadFromFile(const std::string& pFilename) {
  TFileStream stream(pFilename, fmOpenRead | fmShareDenyNone);
  ffilename = pFilename;
  loadFromStream(&stream);
}

void TQv_XmlDocument::saveToStream(TStream* pStream, bool pBeautify) {
  if (!pStream || !froot) return;
  TQv_StreamWriter writer(pStream, pBeautify);
  // A comment or CDATA section alone would not read back as a document.
  if (froot->kind() != qvDefault && froot->kind() != qvDocument && froot->kind() != qvStylesheet)
    throw EQv_XmlStoringError(this, &writer, "invalid node kind");
  froot->toStream(&writer);
  writer.flush();
}

TBytes TQv_XmlDocument::saveToBytes(bool pBeautify) {
  TBytesStream stream;
  saveToStream(&stream, pBeautify);
  return stream.Bytes();
}

void TQv_XmlDocument::saveToFile(const std::string& pFilename, bool pBeautify) {
  ffilename = pFilename;
  WriteFileReplacing(pFilename, [this, pBeautify](TStream* AFile) { saveToStream(AFile, pBeautify); });
}

std::string TQv_XmlDocument::saveToString(bool pBeautify) {
  const TBytes bytes = saveToBytes(pBeautify);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace Korvane
