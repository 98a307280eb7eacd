// The form table (FormTable.h) on the framework's tool windows: the log
// window, the progress window and the load-options window, each with a
// control of every class on it.
#include <gtest/gtest.h>

#include "EventHandlers.h"
#include "lib/assets/Korvane.Utils.Dialogs.h"
#include "platform/forms/FormTable.h"

using namespace Korvane;
using namespace FormTable;

namespace {

const TTabledClasses kFormClasses{"TCustomForm", {"TLoggingForm", "TProgressForm", "TLoadOptionsForm"}};

TEST(ToolWindowEventsTest, AToolWindowsHandlerThatFreesItOrItsOwnerEndsTheCall) {
  {
    SCOPED_TRACE("TLoggingForm");
    RunFormEvents(MakingForm<TLoggingForm>());
  }
  {
    SCOPED_TRACE("TProgressForm");
    RunFormEvents(MakingForm<TProgressForm>());
  }
  {
    SCOPED_TRACE("TLoadOptionsForm");
    RunFormEvents(MakingForm<TLoadOptionsForm>());
  }
}

}  // namespace
