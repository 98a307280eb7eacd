#include "lib/formats/collada/Korvane.DAE.Document.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/Format.h"
#include "platform/rtl/StreamRest.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/Unicode.h"

namespace Korvane {

namespace {

// No XML text starts with four zero bytes, in any encoding.
void CheckStart(const char* AData, size_t ASize) {
  if (ASize >= 4 && std::memcmp(AData, "\0\0\0\0", 4) == 0)
    throw EDAEDocumentError("COLLADA document: no XML text (it starts with zero bytes)");
}

// The part of a qualified name after its prefix ("dae:node" -> "node").
std::string_view LocalName(const char* AName) {
  std::string_view name(AName);
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool LocalNameIs(const pugi::xml_node& ANode, std::string_view AName) {
  return ANode.type() == pugi::node_element && LocalName(ANode.name()) == AName;
}

pugi::xml_attribute FindAttribute(const pugi::xml_node& ANode, std::string_view AName) {
  for (pugi::xml_attribute a = ANode.first_attribute(); a; a = a.next_attribute())
    if (LocalName(a.name()) == AName) return a;
  return {};
}

}  // namespace

std::string_view TDAEElement::Name() const { return FNode ? LocalName(FNode.name()) : std::string_view(); }

TDAEElement TDAEElement::Child(std::string_view AName) const {
  for (pugi::xml_node n = FNode.first_child(); n; n = n.next_sibling())
    if (LocalNameIs(n, AName)) return TDAEElement(n);
  return {};
}

TDAEElementList TDAEElement::Children(std::string_view AName) const {
  std::vector<pugi::xml_node> items;
  for (pugi::xml_node n = FNode.first_child(); n; n = n.next_sibling())
    if (LocalNameIs(n, AName)) items.push_back(n);
  return TDAEElementList(std::move(items));
}

TDAEElementList TDAEElement::ChildElements() const {
  std::vector<pugi::xml_node> items;
  for (pugi::xml_node n = FNode.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_element) items.push_back(n);
  return TDAEElementList(std::move(items));
}

bool TDAEElement::HasChildElements() const {
  for (pugi::xml_node n = FNode.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_element) return true;
  return false;
}

bool TDAEElement::HasAttribute(std::string_view AName) const {
  return static_cast<bool>(FindAttribute(FNode, AName));
}

std::string_view TDAEElement::Attribute(std::string_view AName) const {
  const pugi::xml_attribute a = FindAttribute(FNode, AName);
  return a ? std::string_view(a.value()) : std::string_view();
}

Integer TDAEElement::IntAttribute(std::string_view AName, Integer ADefault) const {
  const pugi::xml_attribute a = FindAttribute(FNode, AName);
  if (!a) return ADefault;
  return StrToInt(Trim(a.value()));
}

std::string_view TDAEElement::Text() const {
  for (pugi::xml_node n = FNode.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) return n.value();
  return {};
}

TDAEElement TDAEElementList::operator[](Integer AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EListError::CreateFmt("List index out of bounds (%d)", {AIndex});
  return TDAEElement(FItems[static_cast<size_t>(AIndex)]);
}

TDAEDocument::TDAEDocument() = default;
TDAEDocument::~TDAEDocument() = default;

void TDAEDocument::LoadFromStream(TStream* AStream) {
  if (!AStream) throw EDAEDocumentError("COLLADA document: no stream");
  // A file is parsed in a copy-on-write view of it: its pages come from the
  // system's file cache as the parser reaches them, with no copy and no
  // fresh memory but for the few the parser writes to.
  if (std::unique_ptr<TFileView> view = TFileView::Of(AStream)) {
    ReadUnchanged(view.get(), [&] { Parse(view->Data(), view->Size()); });
    AStream->Seek(0, TSeekOrigin::soEnd);
    FView = std::move(view);
    return;
  }
  // Read what the stream really holds, in pieces, instead of trusting a
  // size it reports; the reported rest only sizes the first piece. The
  // bytes go into one buffer that the parser then works in. No XML text
  // starts with four zero bytes (in any encoding): such a stream (one of
  // endless zeros, say) is refused before more is read.
  const int64_t rest = std::max<int64_t>(KnownRest(AStream), 0);
  const auto TooLarge = [] {
    throw EDAEDocumentError(Format("COLLADA document larger than %d bytes", {MaxStreamSize}));
  };
  if (rest > MaxStreamSize) TooLarge();
  size_t capacity = static_cast<size_t>(std::clamp<int64_t>(rest + 1, 4, int64_t{1} << 28));
  std::unique_ptr<char[]> data(new char[capacity]);
  size_t size = static_cast<size_t>(ReadAhead(AStream, data.get(), 4));
  CheckStart(data.get(), size);
  for (;;) {
    if (size == capacity) {
      // More than reported (or a stream that reports no size): grow, to no
      // more than a byte past the limit.
      const size_t larger = static_cast<size_t>(std::min<uint64_t>(
          capacity + std::max<size_t>(capacity, 1 << 16), static_cast<uint64_t>(MaxStreamSize) + 1));
      std::unique_ptr<char[]> grown(new char[larger]);
      std::memcpy(grown.get(), data.get(), size);
      data = std::move(grown);
      capacity = larger;
    }
    const int64_t got = AStream->Read(data.get() + size, static_cast<int64_t>(capacity - size));
    if (got <= 0) break;
    size += static_cast<size_t>(got);
    if (size > static_cast<uint64_t>(MaxStreamSize)) TooLarge();
  }
  Parse(data.get(), size);
  FBuffer = std::move(data);
}

void TDAEDocument::LoadFromFile(const std::string& AFileName) {
  TFileStream stream(AFileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&stream);
}

void TDAEDocument::LoadFromBuffer(const void* AData, size_t ASize) {
  std::unique_ptr<char[]> data(new char[ASize > 0 ? ASize : 1]);
  if (ASize > 0) std::memcpy(data.get(), AData, ASize);
  Parse(data.get(), ASize);
  FBuffer = std::move(data);
}

namespace {

// The parser tells UTF-16 and UTF-32 by their marks and a Latin-1 document
// by its declaration. Older exporters also write their names in an 8-bit
// code page under no declaration (or a UTF-8 one): bytes that are no UTF-8
// are then read as Latin-1, so that such names stay distinct.
pugi::xml_encoding EncodingOf(char*& AData, size_t& ASize) {
  const auto* b = reinterpret_cast<const unsigned char*>(AData);
  const bool wide = ASize >= 2 && (b[0] == 0 || b[1] == 0 || (b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE));
  if (wide || IsValidUTF8(std::string_view(AData, ASize))) return pugi::encoding_auto;
  if (ASize >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    AData += 3;
    ASize -= 3;
  }
  return pugi::encoding_latin1;
}

}  // namespace

void TDAEDocument::Parse(char* AData, size_t ASize) {
  CheckStart(AData, ASize);
  auto document = std::make_unique<pugi::xml_document>();
  // Whitespace-only text is not kept; everything else of the default set
  // (entities, CDATA, line ends) is. The parser works in the buffer, which
  // the document keeps.
  char* text = AData;
  size_t length = ASize;
  const pugi::xml_encoding encoding = EncodingOf(text, length);
  const pugi::xml_parse_result result = document->load_buffer_inplace(text, length, pugi::parse_default, encoding);
  if (!result)
    throw EDAEDocumentError(Format("COLLADA document: %s at offset %d",
                                   {std::string(result.description()), static_cast<Int64>(result.offset)}));
  const pugi::xml_node root = document->document_element();
  if (!root || LocalName(root.name()) != "COLLADA")
    throw EDAEDocumentError("COLLADA document: the root element is not \"COLLADA\"");
  FDocument = std::move(document);
  FSize = ASize;
}

void TDAEDocument::Consumed(std::string_view AText) const {
  if (FView) FView->Discard(AText.data(), AText.size());
}

TDAEElement TDAEDocument::Root() const {
  return FDocument ? TDAEElement(FDocument->document_element()) : TDAEElement();
}

}  // namespace Korvane
