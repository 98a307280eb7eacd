// The gameplay systems of the dialogue and skills assets.
#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/gameplay/Korvane.Utils.Dialogue.System.h"
#include "lib/gameplay/Korvane.Utils.SkillSystem.h"

namespace Korvane {

namespace {

// The system held in AField, else one read from AStream (none for an empty
// stream). It is kept only once it has read the whole stream.
template <class S>
S* GameplaySystemOf(S*& AField, TMemoryStream* AStream) {
  if (AField) return AField;
  if (!AStream || AStream->Size() == 0) return nullptr;
  TObjectPtr<S> system(S::Create(nullptr));
  AStream->SetPosition(0);
  system->LoadFromStream(AStream);
  AField = system.release();
  return AField;
}

}  // namespace

TKorvaneDialogueAsset::~TKorvaneDialogueAsset() { FreeAndNil(FDialogueSystem); }

TKorvaneDialogueSystem* TKorvaneDialogueAsset::DialogueSystem() { return GameplaySystemOf(FDialogueSystem, FStream); }

TKorvaneSkillsAsset::~TKorvaneSkillsAsset() { FreeAndNil(FSkillSystem); }

TKorvaneSkillSystem* TKorvaneSkillsAsset::SkillSystem() { return GameplaySystemOf(FSkillSystem, FStream); }

}  // namespace Korvane
