// Every event the lib headers declare is listed by a table of this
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
    "TKorvaneBitmapPool.OnRemoving",
    "TKorvaneBitmapPool.OnUpdate",
    "TKorvaneDialogueSystem.OnBeginDialogueItem",
    "TKorvaneDialogueSystem.OnBeginDialogueItemEvent",
    "TKorvaneDialogueSystem.OnBeginItemTimeout",
    "TKorvaneDialogueSystem.OnEndDialogueItem",
    "TKorvaneDialogueSystem.OnEndDialogueItemEvent",
    "TKorvaneDialogueSystem.OnEndItemTimeout",
    "TKorvaneDialogueSystem.OnPauseDialogue",
    "TKorvaneDialogueSystem.OnSkipAvailability",
    "TKorvaneDialogueSystem.OnSkippedDialogue",
    "TKorvaneDialogueSystem.OnStartDialogue",
    "TKorvaneDialogueSystem.OnStopDialogue",
    "TKorvaneDuplicator.OnDuplicate",
    "TKorvaneInventory.OnAddManufacturing",
    "TKorvaneInventory.OnItemNotify",
    "TKorvaneInventory.OnLoadResource",
    "TKorvaneInventoryManufacturer.OnNotify",
    "TKorvaneInventoryManufacturer.OnProduced",
    "TKorvaneLoadOptions.OnStatus",
    "TKorvaneParticleEmitter.OnDispose",
    "TKorvaneParticleEmitter.OnEmitted",
    "TKorvaneParticleEmitter.OnProcess",
    "TKorvaneParticleEmitter.OnStart",
    "TKorvaneParticleEmitter.OnStop",
    "TKorvanePath3DData.OnChanged",
    "TKorvaneRenderPassController.OnBeginRender",
    "TKorvaneRenderPassController.OnBeginSetup",
    "TKorvaneRenderPassController.OnEndRender",
    "TKorvaneRenderPassController.OnEndSetup",
    "TKorvaneSmoothCameraController.OnAfterModify",
    "TKorvaneSmoothCameraController.OnBeforeModify",
    "TKorvaneZipFile.OnProgress",
    "TRenderPass.OnApplyMaterial",
    "TRenderPass.OnBeginRendering",
    "TRenderPass.OnEndRendering",
    "TRenderer.OnCreateCompositeTexture",
};

TEST(EventTablesTest, EveryFrameworkEventHasATable) {
  ExpectEveryEventTabled("lib", "TKorvaneTimer.OnTimer", kWithoutTable);
}

}  // namespace
