#include "lib/context/Korvane.Context.Rendering.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TRenderPass, "Korvane.Context.Rendering")

void TRenderPasses::ValueNotify(TRenderPass* const& AValue, TCollectionNotification AAction) {
  TDictionary::ValueNotify(AValue, AAction);
  if (AAction == cnRemoved && AValue && !AValue->Id.empty()) AValue->Free();
}

TRenderContext TRenderContext::Create(TContext3D*, TObject* AViewport, TRenderListProc ADefaultRenderingProc,
                                      TRenderListProc AListRenderingProc) {
  return {AViewport, ADefaultRenderingProc, AListRenderingProc};
}

TKorvaneFogSettings TKorvaneFogSettings::Create(bool AEnabled, Byte AMode, Single ADensity, Single AStart,
                                                Single AEnd) {
  return {AEnabled, AMode, ADensity, AStart, AEnd, TAlphaColorF::Create(0, 0, 0, 1)};
}

}  // namespace Korvane
