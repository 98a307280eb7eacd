// The extension list and the GPU memory query without a GPU context.
#include <gtest/gtest.h>

#include "lib/context/Korvane.Context.Extension.OpenGL.h"
#include "lib/context/Korvane.Context.Memory.OpenGL.h"
#include "platform/rtl/Exceptions.h"

using namespace Korvane;

namespace {

TEST(ContextExtensionTest, ExtensionStringIsSplitAtBlanks) {
  const struct {
    const char* Text;
    std::vector<std::string> Names;
  } cases[] = {
      // Drivers end the string with a blank: no empty name comes of it.
      {"GL_B GL_A ", {"GL_A", "GL_B"}},
      {"GL_B GL_A", {"GL_A", "GL_B"}},
      // Two adjacent blanks give one empty name.
      {"GL_A  GL_B", {"", "GL_A", "GL_B"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TStringList list;
    TOpenGLExtensions::SplitExtensionString(c.Text, list);
    EXPECT_TRUE(list.Sorted());
    std::vector<std::string> names;
    for (Integer i = 0; i < list.Count(); ++i) names.push_back(list.Strings(i));
    EXPECT_EQ(c.Names, names);
  }
}

TEST(ContextExtensionTest, WithoutThePlatformModulesTheClassesAreAbstract) {
  UnregisterOpenGLExtensions();
  UnregisterOpenGLMemoryManager();
  EXPECT_THROW(ExtensionsClass(), EAbstractError);
  EXPECT_THROW(TKorvaneMemoryManager::GetTotalMemory(), EAbstractError);
  EXPECT_THROW(TKorvaneMemoryManager::GetCurrentMemory(), EAbstractError);
  RegisterOpenGLExtensions();
  RegisterOpenGLMemoryManager();
  EXPECT_NE(nullptr, dynamic_cast<const TOpenGLMemoryManager*>(MemoryManagerClass()));
}

}  // namespace
