// Multilingual texts: the language ids the framework knows with their
// indexes, and TKorvaneLanguageMap, one text in several languages with its
// XML and JSON forms.
#pragma once

#include <memory>
#include <string>

#include "lib/KorvaneBase.h"
#include "lib/gameplay/Korvane.Xml.Node.h"
#include "platform/objects/Containers.h"
#include "platform/rtl/Json.h"
#include "platform/objects/Object.h"

namespace Korvane {

// "en-us" 0, "en-uk" 1, "de-de" 2, "de-at" 3, "de-ch" 4 (case-sensitive);
// index 0 is the fallback both ways.
Integer LanguageIndexOf(const std::string& AId);
std::string LanguageIdOf(Integer AIndex);

// Language id to text. The XML operations and the copying part of Assign
// hold the map's monitor (TMonitor on the map object).
class TKorvaneLanguageMap : public TObject, public TDictionary<std::string, std::string> {
  KORVANE_CLASS(TKorvaneLanguageMap, TObject)
 public:
  // The object's life (the dictionary's own ends with it).
  using TObject::Life;
  TKorvaneLanguageMap() = default;

  // Reads one text from ANode: a leaf element (its text under its "id" or
  // "lang" attribute, added to the map), or an element with "lang"
  // children (the map is cleared and filled from them).
  virtual void FromXml(TQv_XmlElement* ANode);
  // Writes one "lang" element per entry, each holding the text in a CDATA
  // section, into a new element ATagName (type="multilingual") under
  // AParent when ACreateTag, else into AParent; returns that element.
  // AParent is required (EArgumentNilException).
  virtual TQv_XmlElement* ToXml(const std::string& ATagName, bool ACreateTag, TQv_XmlElement* AParent);
  // Clears the map and copies ASrc's entries (nothing when ASrc is this map).
  virtual void Assign(const TKorvaneLanguageMap* ASrc);

  // {"Values": [{"Key": id, "Value": text}, ...]}; the caller owns it.
  std::unique_ptr<TJSONObject> ToJSON() const;
  // Clears the map and reads ToJSON's form; elements of another shape are
  // skipped.
  void FromJSON(const TJSONObject* AData);
};

}  // namespace Korvane
