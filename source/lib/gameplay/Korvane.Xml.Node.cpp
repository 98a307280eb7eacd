/*
 * Holds an XML tree in memory and writes it out as text. Creating a node with an element as its
 * parent lists it there through Construct, and that element then releases it. Node content is
 * stored as text, and typed reads and writes go through the document's conversions. A namespace
 * declaration is normally listed in two maps of its element, under attributes and under
 * namespaces, so code that releases from one map checks the other first. Writing starts at
 * toStream, which calls writeHead and writeTail around the children of an element and keeps its
 * own stack instead of recursing.
 */
#include "lib/gameplay/Korvane.Xml.Node.h"

#include <cmath>
#include <vector>

#include "lib/gameplay/Korvane.Xml.Document.h"
#include "lib/gameplay/Korvane.Xml.Writer.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/Unicode.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TQv_XmlNode, "Korvane.Xml.Node")
KORVANE_IMPLEMENT_CLASS(TQv_XmlElement, "Korvane.Xml.Node")
KORVANE_IMPLEMENT_CLASS(TQv_XmlAttribute, "Korvane.Xml.Node")
KORVANE_IMPLEMENT_CLASS(TQv_XmlNamespace, "Korvane.Xml.Node")

TQv_XmlNodeClass QvXmlElementClass = &NewXmlElement<TQv_XmlElement>;

namespace {

// A document's conversions; nodes without a document use a default one.
const TQv_XmlDocument* ConverterOf(const TQv_XmlDocument* pDocument) {
  if (pDocument) return pDocument;
  // Made on first use and kept for the life of the process. Nodes without a document share it, so
  // they convert with its default format and not with that of some loaded document.
  static TQv_XmlDocument* const standalone = TQv_XmlDocument::Create();
  return standalone;
}

bool IsNameChar(char c) {
  // ASCII only, and a colon is refused: getQualifiedName puts one between prefix and name, so a
  // colon inside either part would be read back as a different split.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

bool IsName(std::string_view s, bool pAllowEmpty) {
  if (s.empty()) return pAllowEmpty;
  for (char c : s)
    if (!IsNameChar(c)) return false;
  return true;
}

// Refuses names the parser would not read back.
void CheckName(const TQv_XmlNode* pNode, const TQv_StreamWriter* pStream, std::string_view pPrefix,
               std::string_view pName) {
  if (!IsName(pPrefix, true) || !IsName(pName, false))
    throw EQv_XmlStoringError::CreateFmt(pNode->document(), pStream, "invalid node name \"%s\"",
                                         {pNode->getQualifiedName()});
}

// Refuses a value the parser would not give back as it stands: text that is
// not UTF-8 (read back as U+FFFD), or element text holding NUL (which ends
// text, and "&#0;" names no character). Attribute values, CDATA sections and
// comments read NUL back as written.
void CheckValue(const TQv_XmlNode* pNode, const TQv_StreamWriter* pStream, std::string_view pValue,
                bool pElementText) {
  // NUL needs its own test because it is a valid UTF-8 character and would pass the next check.
  if (pElementText && pValue.find('\0') != std::string_view::npos)
    throw EQv_XmlStoringError::CreateFmt(pNode->document(), pStream, "invalid text of node \"%s\" - NUL character",
                                         {pNode->getQualifiedName()});
  if (!Platform::IsValidUTF8(pValue))
    throw EQv_XmlStoringError::CreateFmt(pNode->document(), pStream, "invalid text of node \"%s\" - not valid UTF-8",
                                         {pNode->getQualifiedName()});
  // A node without a document has no such setting and skips this test. The cast matters where char
  // is signed: the bytes of a multi-byte character would be negative and count as below 32.
  if (pNode->document() && !pNode->document()->control_characters())
    for (char c : pValue)
      if (static_cast<unsigned char>(c) < 32 && c != '\t' && c != '\n' && c != '\r')
        throw EQv_XmlStoringError::CreateFmt(pNode->document(), pStream,
                                             "invalid text of node \"%s\" - control character",
                                             {pNode->getQualifiedName()});
}

void AppendCharRef(std::string& pOut, unsigned char c) {
  pOut += "&#";
  pOut += std::to_string(c);
  pOut += ';';
}

// Attribute values: markup characters and the double quote as entities.
std::string EscapeAttribute(std::string_view pText) {
  std::string out;
  out.reserve(pText.size());
  for (char c : pText) {
    // One pass over the input, so the "&" of an entity just written is not escaped again: a<"b"
    // becomes a&lt;&quot;b&quot;.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Element text: markup characters as entities; the control characters and
// blanks at either end (which the parser trims) as character references.
std::string EscapeText(std::string_view pText) {
  // The range from first up to last is the text without its blank ends. For " a b" and a line
  // feed, first is 1 and last is 4, which gives "&#32;a b&#10;"; the inner blank stays as it is.
  // In text made of blanks alone both meet at the end, so the whole text becomes references.
  size_t first = 0, last = pText.size();
  while (first < last && static_cast<unsigned char>(pText[first]) <= 32) ++first;
  while (last > first && static_cast<unsigned char>(pText[last - 1]) <= 32) --last;
  std::string out;
  out.reserve(pText.size());
  for (size_t i = 0; i < pText.size(); ++i) {
    const char c = pText[i];
    if (i < first || i >= last) {
      AppendCharRef(out, static_cast<unsigned char>(c));
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Declared for the writer: a declaration object, or an "xmlns:" attribute
// (which the parser reads as one), here or above.
bool DeclaredForWriting(const TQv_XmlNode* pNode, const std::string& pPrefix) {
  // The walk starts at the node itself, so an element may use a prefix that it declares. An
  // attribute is not an element and is passed over to reach its owner.
  for (const TQv_XmlNode* n = pNode; n; n = n->parent()) {
    const auto* e = dynamic_cast<const TQv_XmlElement*>(n);
    if (!e) continue;
    if (e->namespaces() && e->namespaces()->ContainsKey(pPrefix)) return true;
    if (e->attributes()) {
      // Two keys can stand for prefix "a" here: an ordinary attribute listed as "xmlns:a", or a
      // namespace object listed as plain "a". The kind test on the second keeps an ordinary
      // attribute that happens to be called "a" from counting as a declaration.
      TQv_XmlAttribute* a = nullptr;
      if (e->attributes()->TryGetValue("xmlns:" + pPrefix, a) && a->kind() != qvNamespace) return true;
      if (e->attributes()->TryGetValue(pPrefix, a) && a->kind() == qvNamespace && a->getNamespace().empty())
        return true;
    }
  }
  return false;
}

// A line end separates nodes only in beautified text.
void LineEnd(TQv_StreamWriter* pStream) {
  if (pStream->beautified()) pStream->crlf();
}

bool IsDeclaration(const TQv_XmlAttribute* pAttr) {
  // An ordinary attribute with the prefix "xmlns" counts too, since its written form is that of a
  // declaration.
  return pAttr->kind() == qvNamespace || pAttr->getNamespace() == "xmlns";
}

}  // namespace

// ---------------------------------------------------------------------------
// TQv_XmlNode

TQv_XmlNode::TQv_XmlNode(TQv_XmlDocument* pDocument, TQv_XmlNode* pParent, std::string pNamespace,
                         std::string pName)
    : fdocument(pDocument), fparent(pParent), fnamespace(std::move(pNamespace)), fname(std::move(pName)) {}

// Nothing is cached: the type is worked out from the text on each call.
TValue TQv_XmlNode::getValue() const { return ConverterOf(fdocument)->StringToValue(getRawValue()); }

// The type of pValue is not kept, just its text. A string that looks like a number therefore comes
// back from getValue as a number.
void TQv_XmlNode::setValue(const TValue& pValue) { setRawValue(ConverterOf(fdocument)->ValueToString(pValue)); }

std::string TQv_XmlNode::getQualifiedName() const {
  // The element's maps use this text as key, and removal works it out again from the node. It must
  // not change while the node is listed, or the entry is no longer found.
  if (fnamespace.empty()) return fname;
  return fnamespace + ":" + fname;
}

bool TQv_XmlNode::defined(const std::string& pNamespace) const {
  return fparent ? fparent->defined(pNamespace) : false;
}

// ---------------------------------------------------------------------------
// TQv_XmlElement

TQv_XmlElement::TQv_XmlElement(TQv_XmlDocument* pDocument, TQv_XmlNode* pParent, std::string pNamespace,
                               std::string pName)
    : TQv_XmlNode(pDocument, pParent, std::move(pNamespace), std::move(pName)) {}

void TQv_XmlElement::Construct() {
  inherited::Construct();
  // With no parent, or one that is not an element, the node is listed nowhere and stays with
  // whoever created it.
  if (auto* parent = dynamic_cast<TQv_XmlElement*>(fparent)) parent->add(this);
}

TQv_XmlElement::~TQv_XmlElement() {
  // The attributes go before the namespaces: clearAttributes takes a declaration out of the
  // namespace map before releasing it, so clearNamespaces does not meet it again.
  clear();
  clearAttributes();
  clearNamespaces();
}

void TQv_XmlElement::add(TQv_XmlElement* pNode) {
  if (!fnodes) fnodes = new TQv_XmlNodes();
  // There is no test for duplicates, and the parent of pNode is not changed. A node created with
  // this element as parent is already listed; adding it again would make clear() release it twice.
  fnodes->push_back(pNode);
}

void TQv_XmlElement::remove(TQv_XmlElement* pNode) {
  if (!fnodes) return;
  // A node that is not a direct child is neither removed nor released. The list stays allocated
  // when its last child goes, so writeHead then writes a start and an end tag instead of the short
  // " />" form.
  auto it = std::find(fnodes->begin(), fnodes->end(), pNode);
  if (it == fnodes->end()) return;
  fnodes->erase(it);
  pNode->Free();
}

void TQv_XmlElement::clear() {
  TQv_XmlNodes* nodes = std::exchange(fnodes, nullptr);
  if (!nodes) return;
  // Without recursion (trees nest as deep as QvXmlMaxNesting): every element
  // hands its children over before it is released, first child first.
  std::vector<TQv_XmlElement*> pending(nodes->rbegin(), nodes->rend());
  delete nodes;
  while (!pending.empty()) {
    TQv_XmlElement* n = pending.back();
    pending.pop_back();
    // Taking the list away leaves the clear() in the child's destructor nothing to do, which is
    // what prevents recursion. With children A (holding A1 and A2) and B, the release order is A,
    // A1, A2, B. A parent is gone before its children, so a node's destructor must not use
    // fparent.
    if (TQv_XmlNodes* children = std::exchange(n->fnodes, nullptr)) {
      pending.insert(pending.end(), children->rbegin(), children->rend());
      delete children;
    }
    n->Free();
  }
}

TQv_XmlElement* TQv_XmlElement::find(const std::string& pTagname) const {
  if (!fnodes) return nullptr;
  for (TQv_XmlElement* n : *fnodes)
    if (n->name() == pTagname) return n;
  return nullptr;
}

TQv_XmlElement* TQv_XmlElement::find(TClass pClass) const {
  if (!fnodes) return nullptr;
  for (TQv_XmlElement* n : *fnodes)
    if (n->InheritsFrom(pClass)) return n;
  return nullptr;
}

void TQv_XmlElement::addAttribute(TQv_XmlAttribute* pAttr) {
  if (!fattributes) fattributes = new TQv_XmlAttributes();
  const std::string key = pAttr->getQualifiedName();
  TQv_XmlAttribute* old = nullptr;
  // The newer attribute wins and the older one is released, so pointers to it become invalid.
  // Adding the same object again must not release it, hence the comparison with pAttr.
  if (fattributes->TryGetValue(key, old) && old != pAttr) {
    fattributes->AddOrSetValue(key, pAttr);
    TQv_XmlNamespace* listed = nullptr;
    // An old declaration may still be in the namespace map. When a second namespace "a" is
    // created, this method replaces the first in fattributes but leaves it alive; addNamespace,
    // called next, replaces it in fnamespaces, finds it in neither map and releases it once.
    const bool stillDeclared = fnamespaces && fnamespaces->TryGetValue(old->getQualifiedName(), listed) &&
                               static_cast<TQv_XmlAttribute*>(listed) == old;
    if (!stillDeclared) old->Free();
    return;
  }
  fattributes->AddOrSetValue(key, pAttr);
}

TQv_XmlAttribute* TQv_XmlElement::attributeFor(const std::string& pIndex) {
  if (TQv_XmlAttribute* a = findAttribute(pIndex)) return a;
  // A new attribute takes the part before the first colon as prefix and the part up to a second
  // colon as name: "a:b:c" gives prefix "a" and name "b". Without a colon the prefix is empty.
  std::string prefix, name = pIndex;
  const size_t colon = pIndex.find(':');
  if (colon != std::string::npos) {
    prefix = pIndex.substr(0, colon);
    const size_t next = pIndex.find(':', colon + 1);
    name = pIndex.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
  }
  return TQv_XmlAttribute::Create(fdocument, this, prefix, name);
}

void TQv_XmlElement::addAttribute(const std::string& pAttr, const TValue& pValue) {
  // An existing attribute is kept and just gets the new value, so pointers to it stay valid. A new
  // one takes pAttr whole as its name, with no prefix split off as in attributeFor.
  TQv_XmlAttribute* a = findAttribute(pAttr);
  if (!a) a = TQv_XmlAttribute::Create(fdocument, this, std::string(), pAttr);
  a->setValue(pValue);
}
void TQv_XmlElement::addAttribute(const std::string& pAttr, const std::string& pValue) {
  addAttribute(pAttr, TValue::From(pValue));
}
void TQv_XmlElement::addAttribute(const std::string& pAttr, Integer pValue) {
  addAttribute(pAttr, TValue::From(pValue));
}
void TQv_XmlElement::addAttribute(const std::string& pAttr, bool pValue) {
  addAttribute(pAttr, TValue::From(pValue));
}
void TQv_XmlElement::addAttribute(const std::string& pAttr, Double pValue) {
  addAttribute(pAttr, TValue::From(pValue));
}
void TQv_XmlElement::addAttribute(const std::string& pAttr, Single pValue) {
  addAttribute(pAttr, TValue::From(pValue));
}

TQv_XmlAttribute* TQv_XmlElement::findAttribute(const std::string& pAttr) const {
  TQv_XmlAttribute* a = nullptr;
  if (fattributes) fattributes->TryGetValue(pAttr, a);
  return a;
}

namespace {
bool IsKind(const TValue& v, TTypeKind k) { return !v.IsEmpty() && v.Kind() == k; }
// The kind alone would also admit other enumerations, so the exact type is tested as well.
bool IsBoolean(const TValue& v) { return IsKind(v, tkEnumeration) && v.IsType<bool>(); }
}  // namespace

bool TQv_XmlElement::getAttribute(const std::string& pAttr, TValue& pValue) const {
  TQv_XmlAttribute* a = findAttribute(pAttr);
  // The result tells whether the attribute exists, not whether it has content: a missing one gives
  // false and an empty value, an existing one without text gives true.
  pValue = a ? a->getValue() : TValue();
  return a != nullptr;
}

bool TQv_XmlElement::getAttribute(const std::string& pAttr, std::string& pValue) const {
  TQv_XmlAttribute* a = findAttribute(pAttr);
  pValue.clear();
  if (!a) return false;
  const TValue v = a->getValue();
  if (v.IsEmpty()) return true;
  // The check is on the type derived from the text, so an attribute holding 42 counts as an
  // Integer here and is refused. attribute() and attribute_raw() return such content as text.
  if (!IsKind(v, tkUString)) QvXmlInvalidValue(a, "String");
  pValue = v.AsString();
  return true;
}

bool TQv_XmlElement::getAttribute(const std::string& pAttr, Integer& pValue) const {
  TQv_XmlAttribute* a = findAttribute(pAttr);
  pValue = 0;
  if (!a) return false;
  const TValue v = a->getValue();
  if (v.IsEmpty()) return true;
  // A floating-point value is refused too, not rounded.
  if (!IsKind(v, tkInteger)) QvXmlInvalidValue(a, "Integer");
  pValue = v.AsInteger();
  return true;
}

bool TQv_XmlElement::getAttribute(const std::string& pAttr, bool& pValue) const {
  TQv_XmlAttribute* a = findAttribute(pAttr);
  pValue = false;
  if (!a) return false;
  const TValue v = a->getValue();
  if (v.IsEmpty()) return true;
  if (!IsBoolean(v)) QvXmlInvalidValue(a, "Boolean");
  pValue = v.AsBoolean();
  return true;
}

bool TQv_XmlElement::getAttribute(const std::string& pAttr, Double& pValue) const {
  TQv_XmlAttribute* a = findAttribute(pAttr);
  if (!a) {
    pValue = 0;
    return false;
  }
  const TValue v = a->getValue();
  // More lenient than the other typed reads: a whole number is accepted, and content that does not
  // fit gives false instead of going to QvXmlInvalidValue.
  if (IsKind(v, tkInteger) || IsKind(v, tkFloat)) {
    pValue = v.AsExtended();
    return true;
  }
  if (!IsKind(v, tkUString)) return false;  // empty or Boolean: unchanged
  const TFormatSettings& format = ConverterOf(fdocument)->format();
  const std::string text = v.AsString();
  if (TryStrToFloat(text, pValue, format)) return true;
  // Second try for a decimal comma: where the format expects a point, "1,5" fails above and is
  // read here as "1.5". Every comma is replaced, so "1,234,5" becomes "1.234.5", which is no
  // number.
  return TryStrToFloat(StringReplace(text, ",", ".", {rfReplaceAll}), pValue, format);
}

bool TQv_XmlElement::getAttribute(const std::string& pAttr, Single& pValue) const {
  TQv_XmlAttribute* a = findAttribute(pAttr);
  pValue = 0;
  if (!a) return false;
  const TValue v = a->getValue();
  if (v.IsEmpty()) return true;
  // Text is refused here, without the decimal comma retry of the Double version. Whole numbers are
  // accepted, and the cast below rounds to Single precision.
  if (!IsKind(v, tkInteger) && !IsKind(v, tkFloat)) QvXmlInvalidValue(a, "Single");
  pValue = static_cast<Single>(v.AsExtended());
  return true;
}

void TQv_XmlElement::removeAttribute(TQv_XmlAttribute* pAttr) {
  if (!pAttr) return;
  // Takes the object out of both maps without releasing it, so the caller has to. Comparing the
  // objects, not just the keys, leaves a different attribute of the same name in place.
  const std::string key = pAttr->getQualifiedName();
  TQv_XmlAttribute* listed = nullptr;
  if (fattributes && fattributes->TryGetValue(key, listed) && listed == pAttr) fattributes->Remove(key);
  TQv_XmlNamespace* declared = nullptr;
  if (fnamespaces && fnamespaces->TryGetValue(key, declared) && static_cast<TQv_XmlAttribute*>(declared) == pAttr)
    fnamespaces->Remove(key);
}

void TQv_XmlElement::clearAttributes() {
  TQv_XmlAttributes* attributes = std::exchange(fattributes, nullptr);
  if (!attributes) return;
  for (const auto& pair : *attributes) {
    // A declaration has to leave the namespace map while it still exists, because its key is read
    // from it; otherwise that map would keep a pointer to a released object.
    if (fnamespaces && dynamic_cast<TQv_XmlNamespace*>(pair.Value)) {
      TQv_XmlNamespace* declared = nullptr;
      const std::string key = pair.Value->getQualifiedName();
      if (fnamespaces->TryGetValue(key, declared) && static_cast<TQv_XmlAttribute*>(declared) == pair.Value)
        fnamespaces->Remove(key);
    }
    pair.Value->Free();
  }
  delete attributes;
}

void TQv_XmlElement::addNamespace(TQv_XmlNamespace* pNamespace) {
  if (!fnamespaces) fnamespaces = new TQv_XmlNamespaces();
  const std::string key = pNamespace->getQualifiedName();
  TQv_XmlNamespace* old = nullptr;
  if (fnamespaces->TryGetValue(key, old) && old != pNamespace) {
    fnamespaces->AddOrSetValue(key, pNamespace);
    TQv_XmlAttribute* listed = nullptr;
    // The mirror of the test in addAttribute: the old declaration is released here unless the
    // attribute map still lists it.
    const bool stillListed =
        fattributes && fattributes->TryGetValue(key, listed) && listed == static_cast<TQv_XmlAttribute*>(old);
    if (!stillListed) old->Free();
    return;
  }
  fnamespaces->AddOrSetValue(key, pNamespace);
}

void TQv_XmlElement::removeNamespace(TQv_XmlNamespace* pNamespace) { removeAttribute(pNamespace); }

void TQv_XmlElement::clearNamespaces() {
  TQv_XmlNamespaces* namespaces = std::exchange(fnamespaces, nullptr);
  if (!namespaces) return;
  for (const auto& pair : *namespaces) {
    // Matters when this is called on its own: the attribute map may still list the declaration and
    // would release it a second time. In the destructor that map is already gone.
    TQv_XmlAttribute* listed = nullptr;
    const std::string key = pair.Value->getQualifiedName();
    if (fattributes && fattributes->TryGetValue(key, listed) && listed == static_cast<TQv_XmlAttribute*>(pair.Value))
      fattributes->Remove(key);
    pair.Value->Free();
  }
  delete namespaces;
}

TQv_XmlElement* TQv_XmlElement::searchUpwardsForNode(TClass pClass) const {
  // The element itself is not considered, and the search ends without a result at the first
  // ancestor that is not an element.
  for (TQv_XmlNode* n = fparent; n; n = n->parent()) {
    auto* e = dynamic_cast<TQv_XmlElement*>(n);
    if (!e) return nullptr;
    if (e->InheritsFrom(pClass)) return e;
  }
  return nullptr;
}

TQv_XmlElement* TQv_XmlElement::searchUpwardsForNode(const std::string& pTagName) const {
  for (TQv_XmlNode* n = fparent; n; n = n->parent()) {
    auto* e = dynamic_cast<TQv_XmlElement*>(n);
    if (!e) return nullptr;
    if (e->name() == pTagName) return e;
  }
  return nullptr;
}

std::string TQv_XmlElement::attribute(const std::string& pIndex) const {
  TQv_XmlAttribute* a = findAttribute(pIndex);
  if (!a) return std::string();
  // The text passes through its typed value, so a number comes out in the document's format and
  // may differ from the stored text. A missing attribute and an empty one look the same.
  return ConverterOf(fdocument)->ValueToString(a->getValue());
}

void TQv_XmlElement::setAttribute(const std::string& pIndex, const std::string& pValue) {
  const TQv_XmlDocument* converter = ConverterOf(fdocument);
  // Stores the converted form of pValue, not pValue itself; setAttribute_raw keeps the text
  // exactly.
  attributeFor(pIndex)->setRawValue(converter->ValueToString(converter->StringToValue(pValue)));
}

std::string TQv_XmlElement::attribute_raw(const std::string& pIndex) const {
  TQv_XmlAttribute* a = findAttribute(pIndex);
  return a ? a->getRawValue() : std::string();
}

void TQv_XmlElement::setAttribute_raw(const std::string& pIndex, const std::string& pValue) {
  attributeFor(pIndex)->setRawValue(pValue);
}

TQv_XmlNamespace* TQv_XmlElement::getNamespace(const std::string& pIndex) const {
  TQv_XmlNamespace* n = nullptr;
  if (fnamespaces) fnamespaces->TryGetValue(pIndex, n);
  return n;
}

bool TQv_XmlElement::defined(const std::string& pNamespace) const {
  // Up the elements in a loop; a parent of another kind answers itself.
  for (const TQv_XmlNode* n = this; n;) {
    const auto* e = dynamic_cast<const TQv_XmlElement*>(n);
    // This cannot call itself for the same node, since the walk begins at an element.
    if (!e) return n->defined(pNamespace);
    if (e->fnamespaces && e->fnamespaces->ContainsKey(pNamespace)) return true;
    n = e->fparent;
  }
  return false;
}

void TQv_XmlElement::writeAttributes(TQv_StreamWriter* pStream) {
  if (fkind == qvDocument) {
    // XML prescribes this order for a declaration. A missing entry is written with its default,
    // and attributes with other names are left out.
    static const char* const kNames[] = {"version", "encoding", "standalone"};
    static const char* const kDefaults[] = {"1.0", "UTF-8", "yes"};
    for (int i = 0; i < 3; ++i) {
      if (TQv_XmlAttribute* a = findAttribute(kNames[i])) {
        a->toStream(pStream);
      } else {
        pStream->write(std::string(" ") + kNames[i] + "=\"" + kDefaults[i] + "\"");
      }
    }
    return;
  }
  // Declarations first, so that each is known before the attributes and
  // names that use it (the parser reads a start tag in order).
  if (fnamespaces)
    for (const auto& pair : *fnamespaces) pair.Value->toStream(pStream);
  if (!fattributes) return;
  // Pass 0 writes the declarations still left in the attribute map, pass 1 the rest: with a:x
  // listed before xmlns:a, the output still has xmlns:a first.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& pair : *fattributes) {
      TQv_XmlAttribute* a = pair.Value;
      if (a->kind() == qvNamespace && fnamespaces) {
        TQv_XmlNamespace* listed = nullptr;
        if (fnamespaces->TryGetValue(a->getQualifiedName(), listed) && static_cast<TQv_XmlAttribute*>(listed) == a)
          continue;  // written above
      }
      if (IsDeclaration(a) == (pass == 0)) a->toStream(pStream);
    }
  }
}

void TQv_XmlElement::toStream(TQv_StreamWriter* pStream) {
  // Without recursion (trees nest as deep as QvXmlMaxNesting): the elements
  // whose children are being written wait on a stack of their own. Children
  // are written as TQv_XmlElement writes them.
  struct TOpen {
    // An element whose start is written and whose end is still due, with the index of its next
    // child and the kind of the child written last.
    TQv_XmlElement* element;
    size_t next;
    TQv_XmlNodeKind previous;
  };
  std::vector<TOpen> open;
  // A true result from writeHead promises a child list and a tail still to write, so fnodes is not
  // null for elements on the stack.
  if (writeHead(pStream)) open.push_back({this, 0, qvDefault});
  while (!open.empty()) {
    TOpen& top = open.back();
    if (top.next == top.element->fnodes->size()) {
      top.element->writeTail(pStream);
      open.pop_back();
      continue;
    }
    TQv_XmlElement* child = (*top.element->fnodes)[top.next];
    // Two CDATA sections written next to each other would read back as one.
    if (top.next > 0 && !pStream->beautified() && top.previous == qvData && child->kind() == qvData)
      pStream->write(" ");
    top.previous = child->kind();
    // Must happen before the push below: push_back may move the stack's storage, after which top
    // is no longer valid.
    ++top.next;
    if (child->writeHead(pStream)) open.push_back({child, 0, qvDefault});
  }
}

bool TQv_XmlElement::writeHead(TQv_StreamWriter* pStream) {
  const char* opening;
  switch (fkind) {
    case qvDefault: opening = "<"; break;
    case qvDocument:
    case qvStylesheet: opening = "<?"; break;
    case qvData: opening = "<![CDATA["; break;
    case qvComment: opening = "<!--"; break;
    default: throw EQv_XmlStoringError(fdocument, pStream, "invalid node kind");
  }
  // Only a document's top node can be a declaration.
  if ((fkind == qvDocument || fkind == qvStylesheet) && pStream->depth() > 0)
    throw EQv_XmlStoringError(fdocument, pStream, "invalid node kind");
  // Tested before enter(), so depth() still counts the levels above this node: 65536 passes and
  // 65537 is refused.
  if (pStream->depth() > QvXmlMaxNesting)  // one more level for a declaration
    throw EQv_XmlStoringError(fdocument, pStream, "maximum nesting depth exceeded");
  if (fkind == qvDocument && (fname != "xml" || !fnamespace.empty()))
    throw EQv_XmlStoringError::CreateFmt(fdocument, pStream, "invalid node name \"%s\"", {getQualifiedName()});
  if (fkind == qvStylesheet && (fname != "xml-stylesheet" || !fnamespace.empty()))
    throw EQv_XmlStoringError::CreateFmt(fdocument, pStream, "invalid node name \"%s\"", {getQualifiedName()});
  if (fkind == qvDefault) {
    CheckName(this, pStream, fnamespace, fname);
    if (!fnamespace.empty() && !DeclaredForWriting(this, fnamespace))
      throw EQv_XmlStoringError::CreateFmt(fdocument, pStream, "namespace \"%s\" not defined for tag \"%s\"",
                                           {fnamespace, fname});
  }
  if (fkind == qvComment && fvalue.find("-->") != std::string::npos)
    throw EQv_XmlStoringError(fdocument, pStream, "invalid comment text - \"-->\" not allowed");
  // The last check before output begins, so a node refused up to here has written nothing of
  // itself. Its attributes are checked later, while they are being written.
  CheckValue(this, pStream, fvalue, fkind == qvDefault || fkind == qvDocument || fkind == qvStylesheet);

  pStream->enter();
  pStream->write(opening, true);
  if (fkind == qvDefault || fkind == qvDocument || fkind == qvStylesheet) pStream->write(getQualifiedName());
  if (fkind != qvData && fkind != qvComment) writeAttributes(pStream);
  switch (fkind) {
    case qvDefault:
      // Three forms: "<a />" without content, "<a>text</a>" on one line, or an open element whose
      // children follow. The element's own text comes before its children.
      if (fnodes || !fvalue.empty()) {
        pStream->write(">");
        if (!fvalue.empty()) pStream->write(EscapeText(fvalue));
        if (fnodes) {
          LineEnd(pStream);
          pStream->indent();
          return true;
        }
        writeTail(pStream);
        // writeTail has already called leave(); going on to the end of the method would call it
        // twice.
        return false;
      }
      pStream->write(" />");
      LineEnd(pStream);
      break;
    case qvDocument:
    case qvStylesheet:
      pStream->write("?>");
      LineEnd(pStream);
      // Text read after a declaration belongs to it; write it back there.
      if (!fvalue.empty()) {
        pStream->write(EscapeText(fvalue));
        LineEnd(pStream);
      }
      if (fnodes) return true;
      break;
    case qvData: {
      // "]]>" cannot stand inside a section: end the section after "]]" and
      // go on in a new one, which the parser joins again.
      pStream->write(StringReplace(fvalue, "]]>", "]]]]><![CDATA[>", {rfReplaceAll}));
      pStream->write("]]>");
      LineEnd(pStream);
      break;
    }
    default:  // qvComment
      pStream->write(fvalue);
      pStream->write("-->");
      LineEnd(pStream);
      break;
  }
  pStream->leave();
  return false;
}

void TQv_XmlElement::writeTail(TQv_StreamWriter* pStream) {
  if (fkind == qvDefault) {
    // Undoes the indent() that writeHead did for an element with children. A declaration's
    // children were not indented and it has no end tag, so it just leaves its level.
    if (fnodes) pStream->outdent();
    pStream->write("</", fnodes != nullptr);
    pStream->write(getQualifiedName());
    pStream->write(">");
    LineEnd(pStream);
  }
  pStream->leave();
}

// ---------------------------------------------------------------------------
// TQv_XmlAttribute, TQv_XmlNamespace

TQv_XmlAttribute::TQv_XmlAttribute(TQv_XmlDocument* pDocument, TQv_XmlNode* pParent, std::string pNamespace,
                                   std::string pName)
    : TQv_XmlNode(pDocument, pParent, std::move(pNamespace), std::move(pName)) {
  fkind = qvAttribute;
}

void TQv_XmlAttribute::Construct() {
  inherited::Construct();
  // If the parent already has an attribute of this qualified name, that one is replaced and may be
  // released.
  if (auto* parent = dynamic_cast<TQv_XmlElement*>(fparent)) parent->addAttribute(this);
}

bool TQv_XmlAttribute::defined(const std::string& pNamespace) const {
  return fparent ? fparent->defined(pNamespace) : false;
}

void TQv_XmlAttribute::toStream(TQv_StreamWriter* pStream) {
  CheckName(this, pStream, fnamespace, fname);
  // The prefix "xmlns" is reserved by XML and needs no declaration of its own.
  if (!fnamespace.empty() && fnamespace != "xmlns" && !DeclaredForWriting(this, fnamespace))
    throw EQv_XmlStoringError::CreateFmt(fdocument, pStream, "namespace \"%s\" not defined for attribute \"%s\"",
                                         {fnamespace, fname});
  CheckValue(this, pStream, fvalue, false);
  pStream->write(" " + getQualifiedName() + "=\"" + EscapeAttribute(fvalue) + "\"");
}

TQv_XmlNamespace::TQv_XmlNamespace(TQv_XmlDocument* pDocument, TQv_XmlNode* pParent, std::string pNamespace,
                                   std::string pName)
    : TQv_XmlAttribute(pDocument, pParent, std::move(pNamespace), std::move(pName)) {
  fkind = qvNamespace;
}

void TQv_XmlNamespace::Construct() {
  // The inherited step lists the object as an attribute first; addNamespace relies on that order
  // when it decides whether to release a declaration being replaced.
  inherited::Construct();
  if (auto* parent = dynamic_cast<TQv_XmlElement*>(fparent)) parent->addNamespace(this);
}

void TQv_XmlNamespace::toStream(TQv_StreamWriter* pStream) {
  CheckName(this, pStream, fnamespace, fname);
  CheckValue(this, pStream, fvalue, false);
  // A declaration of "a" without a prefix is listed under "a" but written as xmlns:a, the form the
  // parser recognizes. With a prefix other than "xmlns" the qualified name is written unchanged.
  const std::string name = fnamespace.empty() || fnamespace == "xmlns" ? "xmlns:" + fname : getQualifiedName();
  pStream->write(" " + name + "=\"" + EscapeAttribute(fvalue) + "\"");
}

}  // namespace Korvane
