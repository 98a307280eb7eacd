// The XML parser on arbitrary bytes: it must never crash and fail only with
// its own parse error. Whatever it accepts must write out (unless it holds a
// document-type declaration, which cannot be written) as text that reads
// back to the same tree and writes again to the same text. The typed
// getters and the language map read every element without crashing. The
// same bytes from a stream that cannot tell its size and reads forward only
// give the same tree or the same error, and from a file the same tree or an
// error too; the load's budget is lowered so that large trees reach it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "lib/gameplay/Korvane.Utils.Language.h"
#include "lib/gameplay/Korvane.Xml.Document.h"

using namespace Korvane;

namespace {

// Says what went wrong and with which text, then stops.
[[noreturn]] void Fail(const char* AReason, const std::string& AText) {
  std::fprintf(stderr, "%s\n%s\n", AReason, AText.c_str());
  std::abort();
}

// Trees nest as deep as QvXmlMaxNesting: they are walked without recursion.
// Calls AVisit(element) in pre-order and ALeave(element) after its children.
template <class V, class L>
void Walk(TQv_XmlElement* ARoot, V AVisit, L ALeave) {
  std::vector<std::pair<TQv_XmlElement*, size_t>> open;
  AVisit(ARoot);
  open.emplace_back(ARoot, 0);
  while (!open.empty()) {
    TQv_XmlElement* e = open.back().first;
    const size_t next = open.back().second++;
    if (!e->nodes() || next >= e->nodes()->size()) {
      ALeave(e);
      open.pop_back();
      continue;
    }
    TQv_XmlElement* child = (*e->nodes())[next];
    AVisit(child);
    open.emplace_back(child, 0);
  }
}

bool HasDocType(TQv_XmlElement* ARoot) {
  bool found = false;
  Walk(ARoot, [&](TQv_XmlElement* e) { found = found || e->kind() == qvDocType; }, [](TQv_XmlElement*) {});
  return found;
}

// The tree as text; a declaration's attributes are left out (only three of
// them are written, with defaults).
void Dump(TQv_XmlElement* ARoot, std::string& AOut) {
  Walk(
      ARoot,
      [&](TQv_XmlElement* e) {
        AOut += std::to_string(e->kind()) + "<" + e->getQualifiedName() + ">[" + e->getRawValue() + "]";
        if (e->kind() != qvDocument) {
          if (e->namespaces())
            for (const auto& pair : *e->namespaces()) AOut += " ns " + pair.Key + "=" + pair.Value->getRawValue();
          if (e->attributes())
            for (const auto& pair : *e->attributes())
              if (pair.Value->kind() != qvNamespace) AOut += " " + pair.Key + "=" + pair.Value->getRawValue();
        }
        AOut += "{";
      },
      [&](TQv_XmlElement*) { AOut += "}"; });
}

void ReadValues(TQv_XmlElement* AElement, TKorvaneLanguageMap* AMap) {
  if (AElement->attributes()) {
    for (const auto& pair : *AElement->attributes()) {
      std::string s;
      Integer i;
      bool b;
      double d;
      float f;
      TValue v;
      (void)AElement->getAttribute(pair.Key, v);
      (void)AElement->getAttribute(pair.Key, d);
      (void)AElement->attribute(pair.Key);
      try { (void)AElement->getAttribute(pair.Key, s); } catch (const EInvalidCast&) {}
      try { (void)AElement->getAttribute(pair.Key, i); } catch (const EInvalidCast&) {}
      try { (void)AElement->getAttribute(pair.Key, b); } catch (const EInvalidCast&) {}
      try { (void)AElement->getAttribute(pair.Key, f); } catch (const EInvalidCast&) {}
    }
  }
  try {
    AMap->FromXml(AElement);
  } catch (const EInvalidCast&) {
  }
}

// The tree ALoad reads into a new document, or "!" and the error.
template <class L>
std::string Read(size_t ASize, L ALoad) {
  TObjectPtr<TQv_XmlDocument> doc(TQv_XmlDocument::Create());
  doc->set_token_buffer_size(static_cast<Integer>(ASize % 23) + 1);
  try {
    ALoad(doc.get());
  } catch (const EQv_XmlParseError& e) {
    return std::string("!") + e.what();
  }
  std::string dump;
  if (auto* root = dynamic_cast<TQv_XmlElement*>(doc->root())) Dump(root, dump);
  return dump;
}

// The tree read from a stream that cannot tell its size, or the error.
std::string FromUnsized(const uint8_t* AData, size_t ASize) {
  FuzzSupport::TPieceStream stream(AData, ASize, 1 + static_cast<int64_t>(ASize % 5000), false);
  return Read(ASize, [&](TQv_XmlDocument* ADoc) { ADoc->loadFromStream(&stream); });
}

// The tree read from a file, or the error (which names the file).
std::string FromFile(const uint8_t* AData, size_t ASize) {
  const std::string& path = FuzzSupport::InputFile(AData, ASize, ".xml");
  return Read(ASize, [&](TQv_XmlDocument* ADoc) { ADoc->loadFromFile(path); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A megabyte for the input's loads, which trees of many nodes reach; the
  // text written of what was read is read back within the usual budget.
  static const Int64 usual = QvXmlLoadBudget;
  QvXmlLoadBudget = Int64{1} << 20;
  TObjectPtr<TQv_XmlDocument> doc(TQv_XmlDocument::Create());
  doc->set_token_buffer_size(static_cast<Integer>(size % 23) + 1);
  const std::string unsized = FromUnsized(data, size);
  const std::string file = FromFile(data, size);
  try {
    doc->loadFromBytes(TBytes(data, data + size));
  } catch (const EQv_XmlParseError& e) {
    if (unsized != std::string("!") + e.what()) Fail("a different error from a stream", e.what() + ("\n" + unsized));
    if (file.empty() || file[0] != '!') Fail("a file read what memory refused", e.what() + ("\n" + file));
    return 0;
  }
  // The parser makes elements only.
  auto* root = dynamic_cast<TQv_XmlElement*>(doc->root());
  {
    std::string dump;
    if (root) Dump(root, dump);
    if (dump != unsized) Fail("a different tree from a stream", dump + "\n" + unsized);
    if (dump != file) Fail("a different tree from a file", dump + "\n" + file);
  }
  QvXmlLoadBudget = usual;
  if (!root) return 0;
  {
    TObjectPtr<TKorvaneLanguageMap> map(TKorvaneLanguageMap::Create());
    Walk(root, [&](TQv_XmlElement* e) { ReadValues(e, map.get()); }, [](TQv_XmlElement*) {});
  }
  std::string expected;
  Dump(root, expected);
  for (bool beautify : {false, true}) {
    std::string text;
    try {
      text = doc->saveToString(beautify);
    } catch (const EQv_XmlStoringError&) {
      if (HasDocType(root)) return 0;
      Fail("a tree the parser built must be writable", expected);
    }
    TObjectPtr<TQv_XmlDocument> again(TQv_XmlDocument::Create());
    try {
      again->loadFromString(text);
    } catch (const EQv_XmlParseError& e) {
      Fail(e.what(), text);
    }
    std::string actual;
    auto* back = dynamic_cast<TQv_XmlElement*>(again->root());
    if (!back) Fail("no root after writing", text);
    Dump(back, actual);
    if (actual != expected) Fail("a different tree after writing", expected + "\n" + actual + "\n" + text);
    if (again->saveToString(beautify) != text) Fail("different text when written again", text);
  }
  return 0;
}
