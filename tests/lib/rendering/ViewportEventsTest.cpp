// The form table's control events (FormTable.h) on the viewport: it
// overrides the mouse, wheel, paint and resize roads of a control, drawing
// and picking in them, and a handler that frees the viewport, its form or
// the form's owner ends each call there.
#include <gtest/gtest.h>

#include "EventHandlers.h"
#include "lib/rendering/Korvane.Viewport.h"
#include "platform/forms/FormTable.h"

using namespace Korvane;
using namespace FormTable;

namespace {

const TTabledClasses kControlClasses{"TControl", {"TKorvaneViewport"}};

TEST(ViewportEventsTest, AViewportsHandlerThatFreesItItsFormOrItsOwnerEndsTheCall) {
  RunControlEvents([](TComponent* AOwner) -> TControl* {
    auto* viewport = TKorvaneViewport::Create(AOwner);
    viewport->SetUseFixedFrameRate(false);  // frames are drawn by the form's paint
    return viewport;
  });
}

}  // namespace
