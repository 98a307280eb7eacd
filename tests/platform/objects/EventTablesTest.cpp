// Every event the platform headers declare is listed by a table of this
// program that frees its sender, container or owner from a handler, and
// every platform class that inherits a sender's events is run by its
// tables, so a new event or a new subclass cannot arrive untested. The
// reading of the headers is itself tested on crafted text.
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
    "TControl3D.OnDragDrop",
    "TControl3D.OnDragEnd",
    "TControl3D.OnDragEnter",
    "TControl3D.OnDragLeave",
    "TControl3D.OnDragOver",
    "TControl3D.OnMouseEnter",
    "TControl3D.OnMouseLeave",
};

TEST(EventTablesTest, EveryPlatformEventHasATable) {
  ExpectEveryEventTabled("platform", "TAnimation.OnProcess", kWithoutTable);
}

// Platform classes that inherit a sender's events and of which no object is
// made, with why.
const std::map<std::string, std::string> kNotConcrete = {
};

// Classes a sender's tables do not run yet ("Sender > Class"), with why.
// A class may leave this list only for a table, and no new class may join
// it.
const std::map<std::string, std::string> kNotRun = {
};

TEST(EventTablesTest, EveryPlatformClassThatInheritsASendersEventsIsRunByItsTables) {
  ExpectEveryClassRun("platform", "TAnimation > TCustomPropertyAnimation", kNotConcrete, kNotRun);
}

// The std::function callbacks of the platform headers: where a user's code
// runs in one, its table; otherwise why it needs none.
const std::map<std::string, std::string> kCallbacks = {
    {"Events.h: FCall", "an event's own storage of a function-object handler: the event tables"},
    {"Events.h: FFunctor", "an event's own storage of a function-object handler: the event tables"},
    {"Events.h: FFunctor()", "an event's own storage of a function-object handler: the event tables"},
    {"Events.h: functor", "the handler an event's call keeps alive while it runs: the event tables"},
    {"Object.h: Getter", "made by the class builder from the class's own accessor; no user handler"},
    {"Object.h: Setter", "made by the class builder from the class's own accessor; no user handler"},
    {"Object.h: TypedSetter", "made by the class builder from the class's own accessor; no user handler"},
    {"Object.h: StoredProc", "made by the class builder from the class's own predicate; no user handler"},
    {"Object.h: MakeEvent", "made by the class builder: binds a published method; no user handler"},
    {"Object.h: IsBoundTo", "made by the class builder: compares an event with a method; no user handler"},
    {"TypeInfo.h: GetObject", "made by the class builder for the field table; no user handler"},
    {"TypeInfo.h: SetObject", "made by the class builder for the field table; no user handler"},
    {"TypeInfo.h: CopyValue", "made by the class builder for the field table; no user handler"},
    {"Component.h: TGetChildProc", "the procedure a caller (the form writer) hands to GetChildren, run before it returns"},
    {"Component.h: IsUniqueGlobalComponentNameProc", "a yes-or-no question SetName asks before it changes anything"},
    {"Persistent.h: TReaderProc", "a class's own reader of an extra property (DefineProperty), run by the form reader"},
    {"Persistent.h: TWriterProc", "a class's own writer of an extra property (DefineProperty), run by the form writer"},
    {"Persistent.h: TStreamProc", "a class's own binary property reader or writer, run by the form filer"},
    {"StringList.h: TStringListSortCompare", "a comparison CustomSort calls while it sorts; it touches no object"},
    {"Streams.h: WriteFileReplacing()", "the caller's own writing of the new content, before the old file is touched"},
    {"Json.h: ParseJSONValue()", "the caller's own count of what the parser took, told before it returns"},
    {"Log.h: TLogSink", "the program's sink, told a line; the log keeps nothing of a line it handed out"},
    {"Dialogs.h: TExecuteHook", "the program's stand-in for the system dialog, told the dialog that asks"},
    {"Forms.h: CreateFormWith()", "table: FormEventsTest.AFormFreedWhileItIsCreatedIsNotTouchedAgain"},
    {"Messages.h: TMessageListener",
     "table: MessagesTest.UnsubscribingByIdOrMethodAlsoDuringDelivery, MessagesAreFreedWhenDisposedEvenIfAListenerRaises"},
    {"PlatformServices.h: TTimerProc",
     "the OnTimer handler of the service's TTimer: the TTimer table (EventSendersTest) frees the timer from it"},
    {"Tasks.h: TProc", "a task's work, run on a worker that owns what it captures (ModalAndControlsTest)"},
    {"Threads.h: TThreadProcedure",
     "table: ThreadsTest (FreeingTheTargetOfAPendingSynchronizeReleasesTheCaller, CallsQueuedByAThreadThatFreedItselfAreDropped, "
     "AnExceptionInAQueuedCallLeavesTheRestQueued)"},
    {"Threads.h: SetWakeMainThread()", "the application loop's own wake-up of the main thread; no user handler"},
    {"Threads.h: ProcessQueue()", "the application loop's own report of a queued call's exception; no user handler"},
};

TEST(EventTablesTest, EveryPlatformCallbackHasATableOrAReason) {
  ExpectEveryCallbackListed("platform", kCallbacks);
}

// The reading of declarations, on crafted header text: each form an event
// may be declared in is found, and what is no event is not.
TEST(EventTablesTest, TheHeadersAreReadInEveryFormOfDeclaration) {
  const std::string header = R"(
namespace Korvane::Platform {
template <class S> class TEvent;
using TNotifyEvent = TEvent<void(TObject*)>;
typedef ::Korvane::Platform::TEvent<void(int)> TIntEvent;
using TCallback = std::function<void()>;
using TChained = TCallback;
}
using TOwnEvent = Korvane::Platform::TEvent<void()>;

class TPlain {
 public:
  TNotifyEvent OnPlain;
  TNotifyEvent OnFirst, OnSecond;
  TNotifyEvent OnBraced{};
  TNotifyEvent OnLambda = [](TObject*) { };
  Korvane::Platform::TNotifyEvent OnQualified;
  ::Korvane::Platform::TEvent<void(int)> OnRooted;
  static inline TNotifyEvent OnStatic;
  mutable TIntEvent OnMutable;
  TOwnEvent OnOwnAlias;
  public: TNotifyEvent OnAfterLabel;
  int A = 0; TNotifyEvent OnAfterAnother; TChained OnChainedAlias;
  std::function<void(int)> OnFunction;
  /* TNotifyEvent OnInABlockComment; */ // TNotifyEvent OnInAComment;
  const char* Text = "TNotifyEvent OnInAString;";
  TNotifyEvent OnMethod() const;
  void SetOnMethod(TNotifyEvent AValue);
  TNotifyEvent NotNamedOn;
  std::function<void()> Callback;
};

class KORVANE_EXPORT TFields final : public TPlain {
 public:
  void SetHandler(TNotifyEvent AHandler) { FOnHandled = AHandler; }
  TNotifyEvent OnGiven() const { return FOnGiven; }
  explicit TFields(TIntEvent AInit) : FOnInitialised(AInit) {}
 private:
  TNotifyEvent FOnHandled;
  TNotifyEvent FOnGiven;
  TIntEvent FOnInitialised;
  TNotifyEvent FOnKept;  // fired by the class for itself only
  void Run() { if (FOnKept) FOnKept(nullptr); }
};

template <class T, class U = int>
class TTemplated
    : public TFields {
  TNotifyEvent OnTemplated;
  struct TInner { TNotifyEvent OnInner; };
  void Body() {
    struct TLocal { int X; };
  }
  TNotifyEvent OnAfterInner;
};
enum class TKind { A, B };
TNotifyEvent OnOutsideAClass;
)";
  const std::set<std::string> expected = {
      "TPlain.OnPlain",         "TPlain.OnFirst",         "TPlain.OnSecond",          "TPlain.OnBraced",
      "TPlain.OnLambda",        "TPlain.OnQualified",     "TPlain.OnRooted",          "TPlain.OnStatic",
      "TPlain.OnMutable",       "TPlain.OnOwnAlias",      "TPlain.OnAfterLabel",      "TPlain.OnAfterAnother",
      "TPlain.OnChainedAlias",  "TPlain.OnFunction",      "TFields.OnHandled",        "TFields.OnGiven",
      "TFields.OnInitialised",  "TTemplated.OnTemplated", "TInner.OnInner",           "TTemplated.OnAfterInner",
  };
  EXPECT_EQ(expected, EventHeaders::DeclaredEventsIn({header}, {header}));

  // The classes and their bases, for the check that tables follow them.
  const auto classes = EventHeaders::ClassesIn({header}, {"crafted.h"});
  ASSERT_TRUE(classes.count("TFields"));
  EXPECT_EQ(std::set<std::string>{"TPlain"}, classes.at("TFields").Bases);
  ASSERT_TRUE(classes.count("TTemplated"));
  EXPECT_EQ(std::set<std::string>{"TFields"}, classes.at("TTemplated").Bases);
  EXPECT_TRUE(EventHeaders::DerivesFrom(classes, "TTemplated", "TPlain"));
  EXPECT_FALSE(EventHeaders::DerivesFrom(classes, "TPlain", "TFields"));
  EXPECT_FALSE(classes.count("T")) << "a template parameter is no class";
  EXPECT_FALSE(classes.count("TKind")) << "an enumeration is no class";
}

}  // namespace
