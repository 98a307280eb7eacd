// The XML parser on arbitrary bytes: it must never crash and fail only with
// its own parse error. Whatever it accepts must write out (unless it holds a
// document-type declaration, which cannot be written) as text that reads
// back to the same tree and writes again to the same text. The typed
// getters and the language map read every element without crashing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/gameplay/Korvane.Utils.Language.h"
#include "lib/gameplay/Korvane.Xml.Document.h"

using namespace Korvane;

namespace {

// Says what went wrong and with which text, then stops.
[[noreturn]] void Fail(const char* AReason, const std::string& AText) {
  std::fprintf(stderr, "%s\n%s\n", AReason, AText.c_str());
  std::abort();
}

bool HasDocType(const TQv_XmlNode* ANode) {
  if (ANode->kind() == qvDocType) return true;
  if (const auto* e = dynamic_cast<const TQv_XmlElement*>(ANode); e && e->nodes())
    for (const TQv_XmlElement* child : *e->nodes())
      if (HasDocType(child)) return true;
  return false;
}

// The tree as text; a declaration's attributes are left out (only three of
// them are written, with defaults).
void Dump(const TQv_XmlNode* ANode, std::string& AOut) {
  AOut += std::to_string(ANode->kind()) + "<" + ANode->getQualifiedName() + ">[" + ANode->getRawValue() + "]";
  const auto* e = dynamic_cast<const TQv_XmlElement*>(ANode);
  if (!e) return;
  if (e->kind() != qvDocument) {
    if (e->namespaces())
      for (const auto& pair : *e->namespaces()) AOut += " ns " + pair.Key + "=" + pair.Value->getRawValue();
    if (e->attributes())
      for (const auto& pair : *e->attributes())
        if (pair.Value->kind() != qvNamespace) AOut += " " + pair.Key + "=" + pair.Value->getRawValue();
  }
  AOut += "{";
  if (e->nodes())
    for (const TQv_XmlElement* child : *e->nodes()) Dump(child, AOut);
  AOut += "}";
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
  if (AElement->nodes())
    for (TQv_XmlElement* child : *AElement->nodes()) ReadValues(child, AMap);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TObjectPtr<TQv_XmlDocument> doc(TQv_XmlDocument::Create());
  doc->set_token_buffer_size(static_cast<Integer>(size % 23) + 1);
  try {
    doc->loadFromBytes(TBytes(data, data + size));
  } catch (const EQv_XmlParseError&) {
    return 0;
  }
  TQv_XmlNode* root = doc->root();
  if (!root) return 0;
  if (auto* e = dynamic_cast<TQv_XmlElement*>(root)) {
    TObjectPtr<TKorvaneLanguageMap> map(TKorvaneLanguageMap::Create());
    ReadValues(e, map.get());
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
    if (!again->root()) Fail("no root after writing", text);
    Dump(again->root(), actual);
    if (actual != expected) Fail("a different tree after writing", expected + "\n" + actual + "\n" + text);
    if (again->saveToString(beautify) != text) Fail("different text when written again", text);
  }
  return 0;
}
