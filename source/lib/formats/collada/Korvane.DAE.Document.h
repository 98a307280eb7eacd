// The COLLADA document model: a thin typed view over a pugixml tree that
// offers exactly what the COLLADA reader asks of a document.
//
// - Elements are matched by their local name: a namespace prefix is ignored,
//   so documents of every COLLADA version read alike.
// - An absent child element reads as an empty element (no attributes, no
//   children, empty text); the reader tests absence only through
//   HasChildElements, HasAttribute or a list's Count.
// - Repeated children are ordered lists; an index outside a list raises
//   EListError.
// - Integer attributes have defaults when absent: "set", "offset" and
//   "count" 0, "stride" 1; present text that is no integer raises
//   EConvertError.
// - Parsing never loads a DTD, external entities or anything over a
//   network: pugixml knows only the five predefined entities and character
//   references. The encoding is detected from a byte-order mark or the first
//   bytes (UTF-8, UTF-16 and UTF-32 in both byte orders).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "lib/KorvaneBase.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FileView.h"
#include "platform/rtl/Streams.h"

namespace Korvane {

// A document that is no XML or whose root is not "COLLADA".
KORVANE_DECLARE_EXCEPTION(EDAEDocumentError, Exception);

class TDAEElementList;

// One element; a value type (a view into its document, which must outlive
// it). The default value is the empty element.
class TDAEElement {
 public:
  TDAEElement() = default;
  explicit TDAEElement(pugi::xml_node ANode) : FNode(ANode) {}

  // Whether the element exists in the document.
  bool Exists() const { return static_cast<bool>(FNode); }
  // The local name (without a namespace prefix); empty for an absent one.
  std::string_view Name() const;
  // The first child element of that local name; the empty element.
  TDAEElement Child(std::string_view AName) const;
  // The child elements of that local name, in document order.
  TDAEElementList Children(std::string_view AName) const;
  // Every child element, in document order.
  TDAEElementList ChildElements() const;
  bool HasChildElements() const;
  bool HasChild(std::string_view AName) const { return Child(AName).Exists(); }

  bool HasAttribute(std::string_view AName) const;
  // The attribute's text; empty when absent.
  std::string_view Attribute(std::string_view AName) const;
  // The attribute as an integer; ADefault when absent. Text that is no
  // 32-bit integer raises EConvertError.
  Integer IntAttribute(std::string_view AName, Integer ADefault) const;
  // "count", "offset", "set" (default 0) and "stride" (default 1).
  Integer Count() const { return IntAttribute("count", 0); }
  Integer Offset() const { return IntAttribute("offset", 0); }
  Integer Set() const { return IntAttribute("set", 0); }
  Integer Stride() const { return IntAttribute("stride", 1); }

  // The element's text (its first text or CDATA child); empty when none.
  std::string_view Text() const;

  pugi::xml_node Node() const { return FNode; }

 private:
  pugi::xml_node FNode;
};

// An ordered list of elements.
class TDAEElementList {
 public:
  TDAEElementList() = default;
  explicit TDAEElementList(std::vector<pugi::xml_node> AItems) : FItems(std::move(AItems)) {}

  Integer Count() const { return static_cast<Integer>(FItems.size()); }
  bool IsEmpty() const { return FItems.empty(); }
  // EListError "List index out of bounds (%d)" outside 0..Count-1.
  TDAEElement operator[](Integer AIndex) const;
  TDAEElement First() const { return (*this)[0]; }

  class Iterator {
   public:
    explicit Iterator(std::vector<pugi::xml_node>::const_iterator AIt) : FIt(AIt) {}
    TDAEElement operator*() const { return TDAEElement(*FIt); }
    Iterator& operator++() {
      ++FIt;
      return *this;
    }
    bool operator!=(const Iterator& AOther) const { return FIt != AOther.FIt; }

   private:
    std::vector<pugi::xml_node>::const_iterator FIt;
  };
  Iterator begin() const { return Iterator(FItems.begin()); }
  Iterator end() const { return Iterator(FItems.end()); }

 private:
  std::vector<pugi::xml_node> FItems;
};

// A parsed document with the root element "COLLADA".
class TDAEDocument {
 public:
  TDAEDocument();
  ~TDAEDocument();
  TDAEDocument(const TDAEDocument&) = delete;
  TDAEDocument& operator=(const TDAEDocument&) = delete;

  // The most a stream that is not a file may hold (a file is viewed, not
  // read; tests lower it): one that tells more is refused before it is
  // read, one that cannot tell its size once it has given more.
  static inline int64_t MaxStreamSize = int64_t{1} << 30;

  // Reads the rest of AStream (from its current position) and parses it;
  // EDAEDocumentError for malformed XML or another root element, for a
  // stream of more than MaxStreamSize bytes ("COLLADA document larger than
  // <n> bytes") and for one that starts with four zero bytes.
  void LoadFromStream(TStream* AStream);
  void LoadFromFile(const std::string& AFileName);
  void LoadFromBuffer(const void* AData, size_t ASize);

  TDAEElement Root() const;

  // Tells that the reader is done with AText, the text of one of the
  // document's elements (a large number list, say): the memory of a file
  // view's pages wholly inside it is given back. Such pages read as the
  // file holds them if touched again (without the parser's rewriting of
  // references and line ends), so the text must not be read again.
  void Consumed(std::string_view AText) const;
  // The bytes of the text the document was parsed from.
  size_t Size() const { return FSize; }
  // The view of the file the document was parsed in (null when it was
  // parsed otherwise): its reader reads the document through ReadUnchanged,
  // so that a change of the file since (names and texts may then read as
  // zeros) is the failure.
  const TFileView* View() const { return FView.get(); }

 private:
  // Parses the text in AData, which the caller keeps for the document's
  // life (names and values point into it).
  void Parse(char* AData, size_t ASize);

  // The text the document was parsed in: read into a buffer or a view of
  // the file. Both go after the document.
  std::unique_ptr<char[]> FBuffer;
  std::unique_ptr<TFileView> FView;
  std::unique_ptr<pugi::xml_document> FDocument;
  size_t FSize = 0;
};

}  // namespace Korvane
