// The readers of the gameplay systems on arbitrary bytes: the first byte
// picks the reader, the rest is the file. A reader may refuse the input only
// with one of the platform's exceptions; whatever it accepts must save as
// text that reads back and saves again to the same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "lib/gameplay/Korvane.Utils.Dialogue.Reader.h"
#include "lib/gameplay/Korvane.Utils.Dialogue.System.h"
#include "lib/gameplay/Korvane.Utils.SkillSystem.h"
#include "platform/rtl/Clock.h"

using namespace Korvane;

namespace {

[[noreturn]] void Fail(const char* AReason, const std::string& AText) {
  std::fprintf(stderr, "%s\n%s\n", AReason, AText.c_str());
  std::abort();
}

// Loads AText into a new system and returns its saved text; refusals raise.
template <class S>
std::string LoadAndSave(const std::string& AText) {
  TObjectPtr<S> system(S::Create(nullptr));
  {
    TStringStream in(AText);
    system->LoadFromStream(&in);
  }
  TStringStream out;
  system->SaveToStream(&out);
  return out.DataString();
}

struct TGameplayReader {
  const char* Name;
  std::string (*Run)(const std::string& AText);
};

// New readers join at the end, so the seeds of the others keep their byte.
const TGameplayReader kReaders[] = {
    {"dialogues", &LoadAndSave<TKorvaneDialogueSystem>},
    {"skills", &LoadAndSave<TKorvaneSkillSystem>},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Loaded levelling processes keep their progress only while time stands.
  static const bool clock = (SetClock(std::make_shared<TManualClock>(1'000'000'000)), true);
  (void)clock;
  if (size == 0) return 0;
  const TGameplayReader& reader = kReaders[data[0] % (sizeof(kReaders) / sizeof(kReaders[0]))];
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string saved;
  try {
    saved = reader.Run(input);
  } catch (const Exception&) {
    return 0;
  }
  std::string again;
  try {
    again = reader.Run(saved);
  } catch (const Exception& e) {
    Fail(reader.Name, std::string("saved text does not read back: ") + e.what() + "\n" + saved);
  }
  if (again != saved) Fail(reader.Name, "saved text changes when read back:\n" + saved + "\n----\n" + again);
  return 0;
}
