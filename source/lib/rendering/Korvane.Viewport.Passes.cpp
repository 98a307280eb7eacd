// The viewport's list of render-pass controllers.
#include "lib/rendering/Korvane.Viewport.h"

#include "lib/context/Korvane.Context.h"

namespace Korvane {

bool RenderPassOwnerArea(TComponent*, TPoint&, Single&) { return false; }

bool TKorvaneViewport::ApplyFrameworkLight(TKorvaneContext*, TLight*) { return false; }

TKorvaneRenderPassController* TKorvaneViewport::PassControllerOf(TComponent*) { return nullptr; }
bool TKorvaneViewport::IsIgnoredByPass(TRenderPass*, TControl3D*) { return false; }
void TKorvaneViewport::UnlinkRenderPass(TKorvaneRenderPassController*) {}
void TKorvaneViewport::AddRenderPass(TKorvaneRenderPassController*) {}
void TKorvaneViewport::RemoveRenderPass(TKorvaneRenderPassController*) {}
void TKorvaneViewport::UpdateRenderPasses() {}
void TKorvaneViewport::UpdateRenderPassesOnResize() {}
void TKorvaneViewport::CleanupRenderPasses(TKorvaneRenderPassController*) {}

}  // namespace Korvane
