// Every event the platform headers declare is listed by a table of this
// program that frees its sender, container or owner from a handler, so a
// new event cannot arrive untested.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "EventHandlers.h"

namespace {

// Events without a table yet.
// An event may leave this list only for a table, and no new event may join
// it.
const std::set<std::string> kWithoutTable = {
    "TApplication.OnException",
    "TBitmap.OnChange",
    "TBounds.OnChange",
    "TCheckBox.OnChange",
    "TComboBox.OnChange",
    "TControl.OnKeyUp",
    "TControl.OnMouseMove",
    "TControl.OnResize",
    "TControl3D.OnClick",
    "TControl3D.OnDblClick",
    "TControl3D.OnDragDrop",
    "TControl3D.OnDragEnd",
    "TControl3D.OnDragEnter",
    "TControl3D.OnDragLeave",
    "TControl3D.OnDragOver",
    "TControl3D.OnKeyDown",
    "TControl3D.OnKeyUp",
    "TControl3D.OnMouseDown",
    "TControl3D.OnMouseEnter",
    "TControl3D.OnMouseLeave",
    "TControl3D.OnMouseMove",
    "TControl3D.OnMouseUp",
    "TControl3D.OnMouseWheel",
    "TControl3D.OnRender",
    "TCustomForm.OnCreate",
    "TCustomForm.OnDestroy",
    "TCustomForm.OnShow",
    "TEdit.OnChange",
    "TListBox.OnChange",
    "TMaterial.OnChange",
    "TPosition.OnChange",
    "TPosition3D.OnChange",
    "TPosition3D.OnChangeX",
    "TPosition3D.OnChangeY",
    "TPosition3D.OnChangeZ",
    "TReader.OnError",
    "TThread.OnTerminate",
    "TTimer.OnTimer",
    "TWindowHandle.OnClose",
    "TWindowHandle.OnCloseQuery",
    "TWindowHandle.OnKeyDown",
    "TWindowHandle.OnKeyUp",
    "TWindowHandle.OnMouseDown",
    "TWindowHandle.OnMouseMove",
    "TWindowHandle.OnMouseUp",
    "TWindowHandle.OnMouseWheel",
    "TWindowHandle.OnPaint",
    "TWindowHandle.OnResize",
    "TZCompressionStream.OnProgress",
    "TZDecompressionStream.OnProgress",
};

TEST(EventTablesTest, EveryPlatformEventHasATable) {
  const std::set<std::string> declared = DeclaredEvents(KORVANE_SOURCE_DIR, "platform");
  ASSERT_TRUE(declared.count("TAnimation.OnProcess")) << "the headers are read";
  std::string untested, stale, tabledAndListed;
  for (const std::string& e : declared)
    if (!TabledEvents().count(e) && !kWithoutTable.count(e)) untested += e + " ";
  for (const std::string& e : TabledEvents())
    if (!declared.count(e)) stale += e + " ";
  for (const std::string& e : kWithoutTable) {
    if (!declared.count(e)) stale += e + " ";
    if (TabledEvents().count(e)) tabledAndListed += e + " ";
  }
  EXPECT_EQ("", untested) << "events no table lists";
  EXPECT_EQ("", stale) << "listed events no header declares";
  EXPECT_EQ("", tabledAndListed) << "events with a table, still listed as without one";
}

}  // namespace
