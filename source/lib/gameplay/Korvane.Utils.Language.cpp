/*
 * Converts between language ids and indexes, and moves a language-to-text map to and from XML and
 * JSON. The XML reader, the JSON reader and Assign all fill the map through Clear and
 * AddOrSetValue, whose notifications may run handlers that free the map. They therefore take a
 * TLifeWatch before the first change and test it before touching the map again. The two writers
 * only iterate over the entries.
 */
#include "lib/gameplay/Korvane.Utils.Language.h"

#include <array>
#include <mutex>

#include "platform/objects/Threads.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneLanguageMap, "Korvane.Utils.Language")

namespace {

// The position in this array is the index both lookups use, so reordering or inserting entries
// changes what an already stored index means.
constexpr std::array<const char*, 5> kLanguageIds = {"en-us", "en-uk", "de-de", "de-at", "de-ch"};

// A JSON number also passes the cast to TJSONString, so it is excluded explicitly. A null pointer
// fails the first cast, which makes a missing pair return false.
bool IsJsonString(const TJSONValue* AValue) {
  return dynamic_cast<const TJSONString*>(AValue) && !dynamic_cast<const TJSONNumber*>(AValue);
}

}  // namespace

Integer LanguageIndexOf(const std::string& AId) {
  for (size_t i = 0; i < kLanguageIds.size(); ++i)
    if (AId == kLanguageIds[i]) return static_cast<Integer>(i);
  // An unknown id gives the same result as "en-us": "de-AT" returns 0 because of its capitals,
  // while "de-at" returns 3.
  return 0;
}

std::string LanguageIdOf(Integer AIndex) {
  // Negative values are rejected before the cast to size_t below; -1 and 5 both give "en-us".
  if (AIndex < 0 || AIndex >= static_cast<Integer>(kLanguageIds.size())) return kLanguageIds[0];
  return kLanguageIds[static_cast<size_t>(AIndex)];
}

void TKorvaneLanguageMap::FromXml(TQv_XmlElement* ANode) {
  if (!ANode) return;
  // A handler of the map's notifications may free it: nothing of it is
  // touched after that, its monitor included.
  const TLifeWatch life = Life();
  TMonitorLock lock(this, life);
  if (!ANode->nodes()) {
    std::string key;
    // A leaf adds to the existing entries without clearing them; "id" is tried before "lang".
    if (ANode->getAttribute("id", key) || ANode->getAttribute("lang", key))
      AddOrSetValue(key, ANode->getRawValue());
    else
      Clear();  // the list form without entries: a map stored empty
    return;
  }
  Clear();
  for (TQv_XmlElement* child : *ANode->nodes()) {
    if (!life.Alive()) return;
    if (child->name() != "lang") {
      QvXmlSkipped(child);
      continue;
    }
    std::string id;
    if (!child->getAttribute("id", id)) continue;
    if (!child->nodes()) {
      AddOrSetValue(id, child->getRawValue());
      continue;
    }
    // Only the first CDATA child counts. A "lang" element that has children but no CDATA among
    // them adds no entry.
    for (TQv_XmlElement* data : *child->nodes()) {
      if (data->kind() != qvData) continue;
      AddOrSetValue(id, data->getRawValue());
      break;
    }
  }
}

TQv_XmlElement* TKorvaneLanguageMap::ToXml(const std::string& ATagName, bool ACreateTag, TQv_XmlElement* AParent) {
  if (!AParent) throw EArgumentNilException("AParent");
  TMonitorLock lock(this);
  TQv_XmlElement* target = AParent;
  if (ACreateTag) {
    target = QvXmlElementClass(AParent->document(), AParent, std::string(), ATagName);
    target->setAttribute("type", "multilingual");
  }
  for (const auto& pair : *this) {
    TQv_XmlElement* lang = QvXmlElementClass(AParent->document(), target, std::string(), "lang");
    lang->setAttribute("id", pair.Key);
    TQv_XmlElement* data = QvXmlElementClass(AParent->document(), lang, std::string(), std::string());
    data->setKind(qvData);
    data->setRawValue(pair.Value);
  }
  return target;
}

void TKorvaneLanguageMap::Assign(const TKorvaneLanguageMap* ASrc) {
  // Without this check, self-assignment would clear the entries before they could be copied.
  if (ASrc == this) return;
  const TLifeWatch life = Life();
  Clear();
  if (!life.Alive()) return;
  TMonitorLock lock(this, life);
  // A null source leaves the map empty, since Clear has already run.
  if (!ASrc) return;
  for (const auto& pair : *ASrc) {
    AddOrSetValue(pair.Key, pair.Value);
    if (!life.Alive()) return;
  }
}

std::unique_ptr<TJSONObject> TKorvaneLanguageMap::ToJSON() const {
  auto result = std::make_unique<TJSONObject>();
  auto values = std::make_unique<TJSONArray>();
  for (const auto& pair : *this) {
    auto entry = std::make_unique<TJSONObject>();
    entry->AddPair("Key", std::make_unique<TJSONString>(pair.Key));
    entry->AddPair("Value", std::make_unique<TJSONString>(pair.Value));
    values->Add(std::move(entry));
  }
  result->AddPair("Values", std::move(values));
  return result;
}

void TKorvaneLanguageMap::FromJSON(const TJSONObject* AData) {
  const TLifeWatch life = Life();
  Clear();
  if (!life.Alive() || !AData) return;
  const auto* values = dynamic_cast<const TJSONArray*>(AData->GetValue("Values"));
  if (!values) return;
  for (const TJSONValue* element : *values) {
    const auto* entry = dynamic_cast<const TJSONObject*>(element);
    if (!entry) continue;
    const TJSONValue* key = entry->GetValue("Key");
    const TJSONValue* value = entry->GetValue("Value");
    // Both must be real strings, so {"Key": "de-de", "Value": 5} is skipped and reading goes on
    // with the next element.
    if (!IsJsonString(key) || !IsJsonString(value)) continue;
    AddOrSetValue(key->Value(), value->Value());
    if (!life.Alive()) return;
  }
}

}  // namespace Korvane
