// Reads dialogue systems from their XML files.
#pragma once

#include <string>
#include <unordered_map>

#include "lib/KorvaneBase.h"
#include "lib/gameplay/Korvane.Xml.Document.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Streams.h"

namespace Korvane {

class TKorvaneDialogueSystem;
class TKorvaneDialogueParentItem;
class TKorvaneDialogue;
class TKorvaneDialogueItem;
class TKorvaneDialogueParameterizedItem;
class TKorvaneDialogueCustomItem;
class TKorvaneDialogueCharacter;

KORVANE_DECLARE_EXCEPTION(EKorvaneDialogueReaderException, Exception);

class TKorvaneDialogueReader : public TObject {
  KORVANE_CLASS(TKorvaneDialogueReader, TObject)
 public:
  TKorvaneDialogueReader() = default;

  // A new system without owner filled from AStream; the caller owns it. A
  // failed read frees it and raises.
  TKorvaneDialogueSystem* LoadFromStream(TStream* AStream);
  TKorvaneDialogueSystem* LoadFromFile(const std::string& AFileName);
  // Adds the dialogues of AStream to ASystem and replaces its Id and
  // Language. What was read before a failure stays.
  void AddFromStream(TStream* AStream, TKorvaneDialogueSystem* ASystem);
  void AddFromFile(const std::string& AFileName, TKorvaneDialogueSystem* ASystem);

 private:
  void ReadDialogue(TQv_XmlElement* ANode);
  void ReadCharacters(TQv_XmlElement* ANode, TKorvaneDialogue* ADialogue);
  // The items under ANode and all their nested items, without recursion (a
  // conversation nests as deep as it is long).
  void ReadItems(TQv_XmlElement* ANode, TKorvaneDialogueParentItem* AParent);
  void ReadEvents(TQv_XmlElement* ANode, TKorvaneDialogueItem* AItem);
  void ReadParams(TQv_XmlElement* ANode, TKorvaneDialogueParameterizedItem* AItem);
  void ReadCommon(TQv_XmlElement* ANode, TKorvaneDialogueCustomItem* AItem);

  // The characters of the dialogue being read by id and by name (the first
  // of each), so that items find theirs in constant time.
  void IndexCharacter(TKorvaneDialogueCharacter* ACharacter);
  TKorvaneDialogueCharacter* FindCharacter(const std::string& AText) const;

  TKorvaneDialogueSystem* FSystem = nullptr;
  TQv_XmlDocument* FDocument = nullptr;
  std::unordered_map<std::string, TKorvaneDialogueCharacter*> FCharacterIds;
  std::unordered_map<std::string, TKorvaneDialogueCharacter*> FCharacterNames;
};

}  // namespace Korvane
