// Shared helpers of the XML tests: documents from text, a canonical dump
// of a tree for comparisons, and the check of what the gameplay readers
// tell of the elements they skip.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "lib/gameplay/Korvane.Xml.Document.h"
#include "platform/rtl/Log.h"

namespace Korvane::Testing {

using TDocumentPtr = TObjectPtr<TQv_XmlDocument>;

inline TDocumentPtr NewDocument() { return TDocumentPtr(TQv_XmlDocument::Create()); }

inline TDocumentPtr Parse(const std::string& AText, Integer ATokenBufferSize = 16) {
  TDocumentPtr doc = NewDocument();
  doc->set_token_buffer_size(ATokenBufferSize);
  doc->loadFromString(AText);
  return doc;
}

// Kind, qualified name, text, attributes and declarations in order, then
// the children, one node per line.
inline void DumpTo(const TQv_XmlNode* ANode, std::string& AOut, int ADepth = 0) {
  if (!ANode) {
    AOut += "(none)\n";
    return;
  }
  AOut += std::string(static_cast<size_t>(ADepth) * 2, ' ') + std::to_string(ANode->kind()) + " " +
          ANode->getQualifiedName() + " [" + ANode->getRawValue() + "]";
  if (const auto* e = dynamic_cast<const TQv_XmlElement*>(ANode)) {
    if (e->namespaces())
      for (const auto& pair : *e->namespaces()) AOut += " xmlns:" + pair.Key + "=" + pair.Value->getRawValue();
    if (e->attributes())
      for (const auto& pair : *e->attributes())
        if (pair.Value->kind() != qvNamespace) AOut += " " + pair.Key + "=" + pair.Value->getRawValue();
    AOut += "\n";
    if (e->nodes())
      for (const TQv_XmlElement* child : *e->nodes()) DumpTo(child, AOut, ADepth + 1);
  } else {
    AOut += "\n";
  }
}

inline std::string Dump(const TQv_XmlNode* ANode) {
  std::string out;
  DumpTo(ANode, out);
  return out;
}

// The element under pParent made as writers make them.
inline TQv_XmlElement* NewElement(TQv_XmlDocument* ADocument, TQv_XmlNode* AParent, const std::string& AName,
                                  TQv_XmlNodeKind AKind = qvDefault) {
  TQv_XmlElement* e = QvXmlElementClass(ADocument, AParent, std::string(), AName);
  e->setKind(AKind);
  return e;
}

// A declaration node with version, encoding and standalone, made the root.
inline TQv_XmlElement* NewDeclaration(TQv_XmlDocument* ADocument) {
  TQv_XmlElement* decl = NewElement(ADocument, nullptr, "xml", qvDocument);
  ADocument->setRoot(decl);
  decl->addAttribute("version", "1.0");
  decl->addAttribute("encoding", "UTF-8");
  decl->addAttribute("standalone", "yes");
  return decl;
}

// A file of a gameplay system with one element its reader skips, and the
// line the user's log must show for it.
struct TSkippedElementCase {
  const char* Body;
  const char* Logged;
};

// Loads each case's body through ALoad (which also checks what was read)
// and expects exactly the case's line in the user's log.
template <class F>
void ExpectSkippedElementsLogged(std::initializer_list<TSkippedElementCase> ACases, F ALoad) {
  for (const TSkippedElementCase& c : ACases) {
    SCOPED_TRACE(c.Body);
    TLogCapture log;
    ALoad(std::string(c.Body));
    EXPECT_EQ(std::vector<std::string>{c.Logged}, log.Lines());
  }
}

}  // namespace Korvane::Testing
