// Writes dialogue systems as XML files.
#pragma once

#include <string>

#include "lib/KorvaneBase.h"
#include "lib/gameplay/Korvane.Xml.Document.h"
#include "platform/rtl/Streams.h"

namespace Korvane {

class TKorvaneDialogueSystem;
class TKorvaneDialogueItem;
class TKorvaneDialogueCustomItem;
class TKorvaneDialogueParameterizedItem;
class TKorvaneDialogueItemCollection;

class TKorvaneDialogueWriter : public TObject {
  KORVANE_CLASS(TKorvaneDialogueWriter, TObject)
 public:
  TKorvaneDialogueWriter();

  // Nothing when either argument is null; the text is indented UTF-8 from
  // position 0.
  void SaveToStream(TKorvaneDialogueSystem* ASystem, TStream* AStream);
  void SaveToFile(TKorvaneDialogueSystem* ASystem, const std::string& AFileName);

 private:
  TQv_XmlElement* NewElement(TQv_XmlElement* AParent, const std::string& AName);
  void WriteCommon(TQv_XmlElement* ANode, TKorvaneDialogueCustomItem* AItem);
  void WriteParams(TQv_XmlElement* AParent, TKorvaneDialogueParameterizedItem* AItem);
  // The items of ACollection and all their nested items under AItems,
  // without recursion (a conversation nests as deep as it is long).
  void WriteItems(TQv_XmlElement* AItems, TKorvaneDialogueItemCollection* ACollection);
  // One item without its nested items.
  TQv_XmlElement* WriteItem(TQv_XmlElement* AParent, TKorvaneDialogueItem* AItem);

  TKorvaneDialogueSystem* FSystem = nullptr;
  TQv_XmlDocument* FDocument = nullptr;
};

}  // namespace Korvane
