// Every event the lib headers declare is listed by a table of this
// program that frees its sender, container or owner from a handler, and
// every framework class that inherits a sender's events (the platform's
// or its own) is run by a table of this program, so a new event or a new
// subclass cannot arrive untested.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "EventHandlers.h"

namespace {

// Events without a table yet.
// An event may leave this list only for a table, and no new event may join
// it.
const std::set<std::string> kWithoutTable = {
};

TEST(EventTablesTest, EveryFrameworkEventHasATable) {
  ExpectEveryEventTabled("lib", "TKorvaneTimer.OnTimer", kWithoutTable);
}

// Framework classes that inherit a sender's events and of which no object
// is made as such, with why.
const std::map<std::string, std::string> kNotConcrete = {
    {"TKorvaneControl", "abstract: each control of the framework loads itself from its own definition; every one is run"},
    {"TKorvaneTransform", "abstract: each transform loads its own children; every one is run"},
    {"TPropertyKeyAnimation", "abstract: each typed key animation gives its keys' loading and transform; every one is run"},
    {"TTypedKeyAnimation", "a template: its five classes of key animation are run"},
    {"TCustomLayeredMaterial", "abstract: the count and the items of the layers are its subclass's; TKorvaneLayeredMaterial is run"},
    {"TKorvaneRenderPassGlobalIllum",
     "an internal pass: only the composite renderer runs it (a viewport registers no internal pass of its user's), "
     "and the renderer makes TKorvaneRenderPassEmbeddedGlobalIllum, which overrides nothing of it; that one is run"},
};

// Classes a sender's tables do not run yet ("Sender > Class").
// A class may leave this list only for a table, and no new class may join
// it.
const std::map<std::string, std::string> kNotRun = {
};

TEST(EventTablesTest, EveryFrameworkClassThatInheritsASendersEventsIsRunByItsTables) {
  ExpectEveryClassRun("lib", "TAnimation > TPoint3DKeyAnimation", kNotConcrete, kNotRun);
}

// The std::function callbacks of the framework headers: where a user's
// code runs in one, its table; otherwise why it needs none.
const std::map<std::string, std::string> kCallbacks = {
    {"Korvane.Utils.Dialogue.System.h: TKorvaneDialogueMethod",
     "table: DialogueRuntimeTest.HostEventsMayFreeTheDialogueTheyReport (\"Method\")"},
    {"Korvane.Context.Types.h: TContextErrorHook",
     "the program's hook, told a failure of AContext before it raises or is passed over; the failing call goes on "
     "with the context, so the hook may not free it"},
    {"Korvane.Utils.Zip.h: TStreamConstructor",
     "a compression handler the program registers, asked for an entry's stream before the entry is read or "
     "written; the stream it gives is owned by the caller (ZipEventsTest runs the entries' streams)"},
    {"Korvane.Mesh.h: TMeshMaterialFactory",
     "the material factory the framework registers, asked for a mesh's material source while the mesh loads"},
    {"Korvane.Control.h: TComponentSearchFunc", "a yes-or-no filter the caller hands to the deep search, run before it returns"},
    {"Korvane.Animation.h: TComponentMap", "the duplicator's own map of copied components, asked while it copies"},
    {"Korvane.DefTypes.h: TTransformTraverseProc", "the caller's own visit of a definition tree, run before the walk returns"},
    {"Korvane.DefTypes.h: TUnifyInterpolatorTransformationProc",
     "the loader's own step of unifying an interpolator's keys, run before it returns"},
    {"Korvane.DefTypes.h: QueueMainThreadStep()", "a loader's own step queued for the main thread; no user handler"},
    {"Korvane.DefTypes.h: Run()", "the loader's own runner of its work; no user handler"},
    {"Korvane.Animation.Caching.h: Run()", "the caching's own runner of its work; no user handler"},
    {"Korvane.Utils.Points.h: ReadMapJson()", "the map's own filling from a parsed object, run before it returns"},
    {"Korvane.Context.Types.OpenGL.h: GetOpenGLErrors()", "the context's own reader of the GL error code"},
};

TEST(EventTablesTest, EveryFrameworkCallbackHasATableOrAReason) {
  ExpectEveryCallbackListed("lib", kCallbacks);
}

}  // namespace
