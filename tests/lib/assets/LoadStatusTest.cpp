// The load options carry a status event for callers and readers that want
// one; the framework's own loaders (KVN, FBX, COLLADA) never call it, so a
// handler that would free what is being loaded cannot reach a load.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "EventHandlers.h"
#include "lib/assets/Korvane.Loader.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/formats/kvn/Korvane.KVN.Exporter.h"
#include "lib/scene/Korvane.Model.h"
#include "platform/rtl/Paths.h"

using namespace Korvane;

namespace {

const TTabledEvents kLoadEvents{"TKorvaneLoadOptions.OnStatus"};

class LoadStatusTest : public ::testing::TestWithParam<THandlerKind> {};

TEST_P(LoadStatusTest, NoLoaderCallsTheStatusEvent) {
  const std::string fish = std::string(KORVANE_DEMO_ASSETS) + "/fish/fish.fbx";
  const std::string reef = std::string(KORVANE_DEMO_ASSETS) + "/reef/reef-mod.dae";
  const std::string kvn = TPath::Combine(TPath::GetTempPath(), "load-status-" + std::to_string(::getpid()) + ".kvn");
  {
    TObjectPtr<TModelDef> def(TKorvaneLoader::LoadUndefinedModelDefFromFile(nullptr, reef));
    TKorvaneKVNExporter::SaveModelDefToFile(def.get(), kvn, TKorvaneKVNFormat::BSONFormat, {});
  }
  for (const std::string& file : {fish, reef, kvn}) {
    SCOPED_TRACE(file + ", " + HandlerKindName(GetParam()));
    TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
    THandlerHost<TKorvaneLoadingStatus> host;
    // Were it called, the handler would free the model being built.
    host.Arm([&] { owner.reset(); });
    TKorvaneLoadOptions options = TKorvaneLoadOptions::Create(file, {}, host.Event(GetParam()), nullptr, nullptr);
    TObjectPtr<TModelDef> def(TKorvaneLoader::LoadUndefinedModelDefFromFile(options));
    ASSERT_NE(nullptr, def);
    TKorvaneModel* model = TKorvaneLoader::LoadUndefinedModelFromFile(owner.get(), options);
    ASSERT_NE(nullptr, model);
    EXPECT_EQ(0, host.Calls());
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner.get(), model->Owner());
  }
  DeleteFile(kvn);
}

INSTANTIATE_TEST_SUITE_P(Table, LoadStatusTest, ::testing::Values(THandlerKind::Member, THandlerKind::Lambda));

}  // namespace
