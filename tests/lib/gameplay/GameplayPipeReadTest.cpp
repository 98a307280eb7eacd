// The gameplay files read from a named pipe as from a file: what a system
// saved reads back through the pipe to the same text, and a broken file or
// one without an end read through it is refused with the pipe's name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "lib/gameplay/Korvane.Utils.Dialogue.Reader.h"
#include "lib/gameplay/Korvane.Utils.Dialogue.System.h"
#include "lib/gameplay/Korvane.Utils.Dialogue.Writer.h"
#include "lib/gameplay/Korvane.Utils.Inventory.h"
#include "lib/gameplay/Korvane.Utils.SkillSystem.h"
#include "lib/gameplay/Korvane.Xml.Document.h"
#include "platform/TempFolder.h"

using namespace Korvane;

namespace {

// Writes AText into the named pipe APipe from a thread while ALoad reads it
// (the pipe opens once both ends are there), then with AEndless blanks for
// as long as the pipe has a reader. Returns what ALoad raised, "" when it
// raised nothing. The writer ends when the reader closes the pipe, or
// without writing when ALoad never opened it.
std::string ThroughNamedPipe(const std::string& APipe, const std::string& AText, bool AEndless,
                             const std::function<void(const std::string&)>& ALoad) {
  std::atomic<bool> loaded{false};
  std::thread writer([&] {
    // A write into a pipe whose reader went fails instead of ending the
    // process.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    int fd;
    while ((fd = ::open(APipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
      if (loaded) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::fcntl(fd, F_SETFL, 0);
    auto put = [fd](const char* AData, size_t ASize) {
      for (size_t at = 0; at < ASize;) {
        const ssize_t n = ::write(fd, AData + at, ASize - at);
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
      }
      return true;
    };
    const std::string blanks(65536, ' ');
    if (put(AText.data(), AText.size()))
      while (AEndless && put(blanks.data(), blanks.size())) {
      }
    ::close(fd);
    const timespec now{};
    while (sigtimedwait(&pipeSignal, nullptr, &now) == SIGPIPE) {
    }
  });
  std::string error;
  try {
    ALoad(APipe);
  } catch (const Exception& E) {
    error = E.Message();
  }
  loaded = true;
  writer.join();
  return error;
}

struct TSystem {
  const char* Name;
  // Makes a system with some content and saves it to AFile.
  std::function<void(const std::string& AFile)> Save;
  // Loads AFile into a new system and returns what it saves as text.
  std::function<std::string(const std::string& AFile)> LoadAndSave;
};

template <class S>
std::string SavedText(S* ASystem) {
  TStringStream out;
  ASystem->SaveToStream(&out);
  return out.DataString();
}

std::string DialogueText(TKorvaneDialogueSystem* ASystem) {
  TStringStream out;
  TObjectPtr<TKorvaneDialogueWriter> writer(TKorvaneDialogueWriter::Create());
  writer->SaveToStream(ASystem, &out);
  return out.DataString();
}

const TSystem Systems[] = {
    {"dialogue system",
     [](const std::string& F) {
       TObjectPtr<TKorvaneDialogueSystem> s(TKorvaneDialogueSystem::Create(nullptr));
       s->Dialogues()->Add()->Items()->Add()->Text()->AddOrSetValue("en-us", "Hello, diver");
       s->SaveToFile(F);
     },
     [](const std::string& F) {
       TObjectPtr<TKorvaneDialogueSystem> s(TKorvaneDialogueSystem::Create(nullptr));
       s->LoadFromFile(F);
       return SavedText(s.get());
     }},
    {"dialogue reader",
     [](const std::string& F) {
       TObjectPtr<TKorvaneDialogueSystem> s(TKorvaneDialogueSystem::Create(nullptr));
       s->Dialogues()->Add()->Items()->Add()->Text()->AddOrSetValue("en-us", "Hello, reader");
       s->SaveToFile(F);
     },
     [](const std::string& F) {
       TObjectPtr<TKorvaneDialogueReader> reader(TKorvaneDialogueReader::Create());
       TObjectPtr<TKorvaneDialogueSystem> s(reader->LoadFromFile(F));
       return DialogueText(s.get());
     }},
    {"skill system",
     [](const std::string& F) {
       TObjectPtr<TKorvaneSkillSystem> s(TKorvaneSkillSystem::Create(nullptr));
       s->AddGroup()->AddSkill()->SetName("Swim");
       s->SaveToFile(F);
     },
     [](const std::string& F) {
       TObjectPtr<TKorvaneSkillSystem> s(TKorvaneSkillSystem::Create(nullptr));
       s->LoadFromFile(F);
       return SavedText(s.get());
     }},
    {"inventory",
     [](const std::string& F) {
       TObjectPtr<TKorvaneInventory> s(TKorvaneInventory::Create(nullptr));
       s->AddItemTemplate("shell")->Name()->AddOrSetValue("en-us", "Shell");
       s->SaveToFile(F);
     },
     [](const std::string& F) {
       TObjectPtr<TKorvaneInventory> s(TKorvaneInventory::Create(nullptr));
       s->LoadFromFile(F);
       return SavedText(s.get());
     }},
};

}  // namespace

TEST(GameplayPipeRead, EachSystemReadsANamedPipeAsItsFile) {
  TestFiles::TTempFolder folder("korvane-gameplay-pipe");
  const std::string file = folder / "saved.xml";
  const std::string pipe = folder / "pipe.xml";
  ASSERT_EQ(0, ::mkfifo(pipe.c_str(), 0600));
  for (const TSystem& system : Systems) {
    SCOPED_TRACE(system.Name);
    system.Save(file);
    const std::string expected = system.LoadAndSave(file);
    ASSERT_NE(std::string::npos, expected.find('<'));
    std::string text;
    {
      TStringStream whole;
      TFileStream in(file, fmOpenRead);
      whole.CopyFrom(&in, 0);
      text = whole.DataString();
    }
    std::string read;
    EXPECT_EQ("", ThroughNamedPipe(pipe, text, false, [&](const std::string& F) { read = system.LoadAndSave(F); }));
    EXPECT_EQ(expected, read);
    // Cut in the middle of a tag: refused, naming the pipe.
    const std::string error = ThroughNamedPipe(pipe, text.substr(0, text.rfind('<') + 2), false, system.LoadAndSave);
    EXPECT_NE(std::string::npos, error.find("\"" + pipe + "\"")) << error;
  }
}

// A file whose blanks never end, read through a named pipe, is refused
// once the document passes its budget, naming the pipe.
TEST(GameplayPipeRead, AFileWithoutAnEndIsRefusedAtTheBudget) {
  TestFiles::TTempFolder folder("korvane-gameplay-pipe");
  const std::string file = folder / "saved.xml";
  const std::string pipe = folder / "pipe.xml";
  ASSERT_EQ(0, ::mkfifo(pipe.c_str(), 0600));
  const Int64 budget = QvXmlLoadBudget;
  QvXmlLoadBudget = Int64{1} << 20;
  for (const TSystem& system : Systems) {
    SCOPED_TRACE(system.Name);
    system.Save(file);
    std::string text;
    {
      TStringStream whole;
      TFileStream in(file, fmOpenRead);
      whole.CopyFrom(&in, 0);
      text = whole.DataString();
    }
    // The text up to its root element's first child.
    const size_t declaration = text.find("?>");
    const size_t root = text.find('<', declaration == std::string::npos ? 0 : declaration);
    ASSERT_NE(std::string::npos, root);
    const std::string start = text.substr(0, text.find('>', root) + 1);
    const std::string error = ThroughNamedPipe(pipe, start, true, system.LoadAndSave);
    EXPECT_NE(std::string::npos, error.find("XML document too large")) << error;
    EXPECT_NE(std::string::npos, error.find("\"" + pipe + "\"")) << error;
  }
  QvXmlLoadBudget = budget;
}
