// The XML node tree: nodes, element-like nodes (elements, declarations,
// CDATA sections, comments), attributes and namespace declarations.
//
// An element owns its children, its attributes and its namespace
// declarations. A declaration is listed both among the attributes and the
// namespaces; it is released once, and taking it out of one list (remove or
// clear) takes it out of the other as well.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/KorvaneBase.h"
#include "platform/objects/Containers.h"
#include "platform/objects/Persistent.h"
#include "platform/objects/TypeInfo.h"
#include "platform/objects/Value.h"

namespace Korvane {

enum TQv_XmlNodeKind : uint8_t {
  qvDefault,
  qvDocument,
  qvDocType,
  qvStylesheet,
  qvData,
  qvComment,
  qvAttribute,
  qvNamespace
};
KORVANE_ENUM(TQv_XmlNodeKind, "qvDefault", "qvDocument", "qvDocType", "qvStylesheet", "qvData",
             "qvComment", "qvAttribute", "qvNamespace")

class TQv_XmlDocument;
class TQv_StreamWriter;
class TQv_XmlElement;
class TQv_XmlAttribute;
class TQv_XmlNamespace;

class TQv_XmlNode : public TPersistent {
  KORVANE_CLASS(TQv_XmlNode, TPersistent)
 public:
  TQv_XmlNode(TQv_XmlDocument* pDocument, TQv_XmlNode* pParent, std::string pNamespace, std::string pName);

  TQv_XmlDocument* document() const { return fdocument; }
  TQv_XmlNode* parent() const { return fparent; }
  void setParent(TQv_XmlNode* pValue) { fparent = pValue; }
  TQv_XmlNodeKind kind() const { return fkind; }
  void setKind(TQv_XmlNodeKind pValue) { fkind = pValue; }
  // The namespace prefix ("namespace" of the design), empty when none.
  const std::string& getNamespace() const { return fnamespace; }
  void setNamespace(std::string pValue) { fnamespace = std::move(pValue); }
  const std::string& name() const { return fname; }
  void setName(std::string pValue) { fname = std::move(pValue); }
  bool closed() const { return fclosed; }
  void setClosed(bool pValue) { fclosed = pValue; }
  // Where the parser read the node (the character position of its "<" or
  // of its name), -1 for a node that was not read from text.
  Int64 position() const { return fposition; }
  void setPosition(Int64 pValue) { fposition = pValue; }

  // The text as a typed value (the document's StringToValue), and the text
  // form of a typed value stored as the text.
  virtual TValue getValue() const;
  virtual void setValue(const TValue& pValue);
  virtual const std::string& getRawValue() const { return fvalue; }
  virtual void setRawValue(std::string pValue) { fvalue = std::move(pValue); }
  // Appends to the text (the parser joins text runs this way).
  void appendRawValue(std::string_view pValue) { fvalue.append(pValue); }

  // The name, or prefix ":" name.
  virtual std::string getQualifiedName() const;
  // Whether the prefix is declared here or above.
  virtual bool defined(const std::string& pNamespace) const;
  virtual void toStream(TQv_StreamWriter* pStream) = 0;

  bool equals(const std::string& pNamespace, const std::string& pName) const {
    return fnamespace == pNamespace && fname == pName;
  }

 protected:
  ~TQv_XmlNode() override = default;

  TQv_XmlDocument* fdocument;
  TQv_XmlNode* fparent;
  TQv_XmlNodeKind fkind = qvDefault;
  std::string fnamespace;
  std::string fname;
  std::string fvalue;
  bool fclosed = false;
  Int64 fposition = -1;
};

// Raises EInvalidCast for a value of pNode that is not of the type a reader
// needs: 'invalid value "lots" of attribute "quantity" of element "item" -
// Integer expected', with the library's file name and position suffix.
[[noreturn]] void QvXmlInvalidValue(const TQv_XmlNode* pNode, std::string_view pExpected);

// Tells the user (Log::w) that a reader skipped pNode, an element it does
// not read where it stands: 'skipped element "Dialogue" in "dialogues"
// [line 3]', with the document's file name before the line when it has
// one. Nodes of other kinds (comments, CDATA) are skipped without a word.
void QvXmlSkipped(const TQv_XmlNode* pNode);

// Makes an element-like node; the parser makes every node it creates itself
// through QvXmlElementClass, which holds NewXmlElement<TQv_XmlElement>.
using TQv_XmlNodeClass = TQv_XmlElement* (*)(TQv_XmlDocument* pDocument, TQv_XmlNode* pParent,
                                              const std::string& pNamespace, const std::string& pName);
template <class T>
TQv_XmlElement* NewXmlElement(TQv_XmlDocument* pDocument, TQv_XmlNode* pParent, const std::string& pNamespace,
                              const std::string& pName) {
  return T::template Create<T>(pDocument, pParent, pNamespace, pName);
}
extern TQv_XmlNodeClass QvXmlElementClass;

// The children of an element, in order.
class TQv_XmlNodes : public TList<TQv_XmlElement*> {};

using TQv_XmlAttributes = TDictionary<std::string, TQv_XmlAttribute*>;
using TQv_XmlNamespaces = TDictionary<std::string, TQv_XmlNamespace*>;

class TQv_XmlElement : public TQv_XmlNode {
  KORVANE_CLASS(TQv_XmlElement, TQv_XmlNode)
 public:
  // Joins an element parent's children at once.
  TQv_XmlElement(TQv_XmlDocument* pDocument, TQv_XmlNode* pParent, std::string pNamespace, std::string pName);

  // Created on first use; nullptr until then and after clear.
  TQv_XmlNodes* nodes() const { return fnodes; }
  TQv_XmlAttributes* attributes() const { return fattributes; }
  TQv_XmlNamespaces* namespaces() const { return fnamespaces; }

  virtual void add(TQv_XmlElement* pNode);
  // Takes the child out and releases it.
  virtual void remove(TQv_XmlElement* pNode);
  // Releases every child; the list is gone afterwards.
  virtual void clear();
  // The first direct child with that local name (the prefix is not compared).
  virtual TQv_XmlElement* find(const std::string& pTagname) const;
  // The first direct child of that class or a subclass.
  virtual TQv_XmlElement* find(TClass pClass) const;

  // Lists the attribute under its qualified name; an attribute listed there
  // before is released (unless it is the same object, or a namespace
  // declaration still listed among the namespaces).
  virtual void addAttribute(TQv_XmlAttribute* pAttr);
  // Finds or creates the attribute named pAttr (the whole text is the key)
  // and stores the value's text form.
  virtual void addAttribute(const std::string& pAttr, const TValue& pValue);
  virtual void addAttribute(const std::string& pAttr, const std::string& pValue);
  void addAttribute(const std::string& pAttr, const char* pValue) { addAttribute(pAttr, std::string(pValue)); }
  virtual void addAttribute(const std::string& pAttr, Integer pValue);
  virtual void addAttribute(const std::string& pAttr, bool pValue);
  virtual void addAttribute(const std::string& pAttr, Double pValue);
  virtual void addAttribute(const std::string& pAttr, Single pValue);

  // True and the converted value when the attribute exists; false and the
  // zero value when not. Conversions that do not fit raise EInvalidCast.
  virtual bool getAttribute(const std::string& pAttr, TValue& pValue) const;
  virtual bool getAttribute(const std::string& pAttr, std::string& pValue) const;
  virtual bool getAttribute(const std::string& pAttr, Integer& pValue) const;
  virtual bool getAttribute(const std::string& pAttr, bool& pValue) const;
  virtual bool getAttribute(const std::string& pAttr, Double& pValue) const;
  virtual bool getAttribute(const std::string& pAttr, Single& pValue) const;

  // Hands the object back unreleased (out of both lists for a declaration).
  virtual void removeAttribute(TQv_XmlAttribute* pAttr);
  virtual void clearAttributes();
  virtual void addNamespace(TQv_XmlNamespace* pNamespace);
  virtual void removeNamespace(TQv_XmlNamespace* pNamespace);
  virtual void clearNamespaces();

  // The nearest ancestor of that class (or with that name), provided the
  // walk meets only elements; nullptr otherwise.
  TQv_XmlElement* searchUpwardsForNode(TClass pClass) const;
  TQv_XmlElement* searchUpwardsForNode(const std::string& pTagName) const;

  // The attribute's typed value as text ("" when absent); writing stores
  // the normalised text of pValue, creating the attribute when absent.
  std::string attribute(const std::string& pIndex) const;
  void setAttribute(const std::string& pIndex, const std::string& pValue);
  // The same with the text as stored.
  std::string attribute_raw(const std::string& pIndex) const;
  void setAttribute_raw(const std::string& pIndex, const std::string& pValue);
  // The declaration listed under that prefix, or nullptr.
  TQv_XmlNamespace* getNamespace(const std::string& pIndex) const;
  using TQv_XmlNode::getNamespace;

  bool defined(const std::string& pNamespace) const override;
  void toStream(TQv_StreamWriter* pStream) override;

  TQv_XmlAttribute* findAttribute(const std::string& pAttr) const;

 protected:
  void Construct() override;
  ~TQv_XmlElement() override;

 private:
  TQv_XmlAttribute* attributeFor(const std::string& pIndex);
  void writeAttributes(TQv_StreamWriter* pStream);
  // The element up to its children (true: they follow), and after them.
  bool writeHead(TQv_StreamWriter* pStream);
  void writeTail(TQv_StreamWriter* pStream);

  TQv_XmlNodes* fnodes = nullptr;
  TQv_XmlAttributes* fattributes = nullptr;
  TQv_XmlNamespaces* fnamespaces = nullptr;
};

class TQv_XmlAttribute : public TQv_XmlNode {
  KORVANE_CLASS(TQv_XmlAttribute, TQv_XmlNode)
 public:
  // Kind qvAttribute; joins an element parent's attributes at once.
  TQv_XmlAttribute(TQv_XmlDocument* pDocument, TQv_XmlNode* pParent, std::string pNamespace, std::string pName);

  bool defined(const std::string& pNamespace) const override;
  void toStream(TQv_StreamWriter* pStream) override;

 protected:
  void Construct() override;
};

// A namespace declaration read from text has an empty prefix, the declared
// prefix as its name and the namespace URI as its value.
class TQv_XmlNamespace : public TQv_XmlAttribute {
  KORVANE_CLASS(TQv_XmlNamespace, TQv_XmlAttribute)
 public:
  // Kind qvNamespace; joins an element parent's attributes and namespaces.
  TQv_XmlNamespace(TQv_XmlDocument* pDocument, TQv_XmlNode* pParent, std::string pNamespace, std::string pName);

  // Whether its own name is the prefix.
  bool defined(const std::string& pNamespace) const override { return fname == pNamespace; }
  // Written in declaration form: "xmlns:" and the declared prefix.
  void toStream(TQv_StreamWriter* pStream) override;

 protected:
  void Construct() override;
};

}  // namespace Korvane
