// The container tables (ContainerTables.h) on the framework's lists and
// dictionaries: the roads every container has, through the class's own
// overrides of its notifications, and the roads the class adds (its own
// setters, Assign, reading JSON and XML, a group's assets, an emitter's
// influencers). A handler frees the container (with what owns it) or
// raises; what the container owned is freed once either way.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EventHandlers.h"
#include "lib/animation/Korvane.Particle.Emitter.h"
#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/context/Korvane.Context.Rendering.h"
#include "lib/gameplay/Korvane.Utils.Dialogue.Types.h"
#include "lib/gameplay/Korvane.Utils.Inventory.h"
#include "lib/gameplay/Korvane.Utils.Language.h"
#include "lib/gameplay/Korvane.Utils.Parameters.h"
#include "lib/gameplay/XmlTestHelpers.h"
#include "platform/objects/ContainerTables.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/Streams.h"

using namespace Korvane;
using namespace ContainerTables;

namespace {

// Each name here is also the first field of a subject run by a test below, so a class added or
// renamed here needs the same change there.
const TTabledClasses kDictionaryClasses{
    "TDictionary",
    {"TKorvaneParametersMap", "TKorvaneInventoryParameters", "TKorvaneLanguageMap", "TKorvaneInventoryLanguageMap",
     "TKorvaneDialogueVariables", "TKorvaneAssetDictionary", "TRenderPasses"}};
const TTabledClasses kListClasses{"TObjectList", {"TKorvaneParticleInfluencerList"}};

// A road of a dictionary class of its own, told to the key's handler and
// to the value's, at the pairs it lets go of and at those it adds.
template <class D, class K, class V>
void AddOwnRoad(std::vector<TDictionaryCase<D, K, V>>& ACases, const std::string& AName,
                const std::function<void(D*)>& ARun) {
  // Every road gives four cases, for the key's and the value's handler at a removal and at an
  // adding: "Assign" gives "Assign (letting go)" twice and "Assign (adding)" twice. So ARun must
  // do both to a filled map; a road that only adds is pushed by hand instead. ARun is captured by
  // value because the cases outlive this call.
  for (bool onKey : {true, false})
    for (TCollectionNotification action : {cnRemoved, cnAdded})
      ACases.push_back({AName + (action == cnRemoved ? " (letting go)" : " (adding)"), onKey, action,
                        [ARun](TDictionaryScene<D>& S, const std::function<K()>&, const std::function<V()>&,
                               const std::function<void(const TPair<K, V>&)>&) { ARun(S.Dictionary); }});
}

// A map of the class holding "a", "b", "c"; the value of each name comes
// from AValue.
template <class D, class V>
TDictionaryScene<D> ThreeNames(const std::function<V(int)>& AValue) {
  // The map stays a bare pointer, since a handler may free it in the middle of a case and a holder
  // here would free it again. The scene's second field is the way to free it otherwise.
  D* map = D::Create();
  for (int i = 0; i < 3; ++i) map->AddOrSetValue(std::string(1, static_cast<char>('a' + i)), AValue(i));
  return {map, [map] { map->Free(); }};
}

// A key the scene does not hold yet: with the three entries a scene starts with it is "n3", which
// meets neither "a" to "c" nor "pass0" to "pass2". Two calls without an adding between them give
// the same name.
template <class D>
std::string NewName(const TDictionaryScene<D>& AScene) {
  return "n" + std::to_string(AScene.Dictionary->Count());
}

// ---------------------------------------------------------------------------
// Parameter maps

template <class D>
TDictionarySubject<D, std::string, TValue> ParametersSubject(const char* AName) {
  // Of the two flags, the second is true in this file just for the dictionaries that free the
  // values they let go of (assets and render passes). The starting values are 0, 1 and 2, so the
  // new value, 7, can be told from them.
  return {AName, false, false,
          [] { return ThreeNames<D, TValue>([](int I) { return TValue::From<Integer>(I); }); },
          NewName<D>, [](const TDictionaryScene<D>&) { return TValue::From<Integer>(7); }};
}

// Returns the shared cases with Assign and FromJSON added, so that a test can append the roads
// only its own class has before it runs them.
template <class D>
std::vector<TDictionaryCase<D, std::string, TValue>> ParametersCases() {
  auto cases = DictionaryCases<D, std::string, TValue>();
  // The source's keys, "x" and "y", are not among the map's "a", "b" and "c", so the old pairs and
  // the new ones cannot be confused. The holder frees the source even when a handler raises out of
  // Assign.
  AddOwnRoad<D, std::string, TValue>(cases, "Assign", [](D* AMap) {
    TObjectPtr<TKorvaneParametersMap> source(TKorvaneParametersMap::Create());
    source->Add("x", TValue::From<Integer>(1));
    source->Add("y", TValue::From<Integer>(2));
    AMap->Assign(source.get());
  });
  AddOwnRoad<D, std::string, TValue>(cases, "FromJSON", [](D* AMap) {
    // The parsed tree belongs to json, which has to live until FromJSON is back. The cast is
    // unchecked and relies on the text being an object at its top level.
    const auto json = TJSONObject::ParseJSONValue(std::string_view(R"({"Values":[{"Key":"x","Value":1},{"Key":"y","Value":2}]})"));
    AMap->FromJSON(static_cast<const TJSONObject*>(json.get()));
  });
  return cases;
}

TEST(ContainerEventsTest, AParametersMapFreedByItsHandlerOrRaisedThroughStopsAtOnce) {
  RunDictionary(ParametersSubject<TKorvaneParametersMap>("TKorvaneParametersMap"),
                ParametersCases<TKorvaneParametersMap>());
}

TEST(ContainerEventsTest, AnItemsParametersFreedByItsHandlerOrRaisedThroughStopAtOnce) {
  auto cases = ParametersCases<TKorvaneInventoryParameters>();
  // Only the inventory's class gets this road, so it is added here and not in ParametersCases. The
  // document owns the root that is passed on and stays alive until the call ends, by return or by
  // raise.
  AddOwnRoad<TKorvaneInventoryParameters, std::string, TValue>(
      cases, "FromXml", [](TKorvaneInventoryParameters* AMap) {
        Testing::TDocumentPtr doc =
            Testing::Parse("<params><param id='x'>1</param><param id='y'>(empty)</param></params>");
        AMap->FromXml(static_cast<TQv_XmlElement*>(doc->root()));
      });
  RunDictionary(ParametersSubject<TKorvaneInventoryParameters>("TKorvaneInventoryParameters"), cases);
}

// ---------------------------------------------------------------------------
// Language maps

template <class D>
void LanguageMapTable(const char* AName) {
  // The starting values are "text 0" to "text 2", so "new text" is never one of them. Subject and
  // cases are built anew for each class the table is run with.
  TDictionarySubject<D, std::string, std::string> subject{
      AName, false, false, [] { return ThreeNames<D, std::string>([](int I) { return "text " + std::to_string(I); }); },
      NewName<D>, [](const TDictionaryScene<D>&) { return std::string("new text"); }};
  auto cases = DictionaryCases<D, std::string, std::string>();
  AddOwnRoad<D, std::string, std::string>(cases, "Assign", [](D* AMap) {
    TObjectPtr<TKorvaneLanguageMap> source(TKorvaneLanguageMap::Create());
    source->Add("en-us", "Hello");
    source->Add("de-de", "Hallo");
    AMap->Assign(source.get());
  });
  AddOwnRoad<D, std::string, std::string>(cases, "FromJSON", [](D* AMap) {
    const auto json = TJSONObject::ParseJSONValue(
        std::string_view(R"({"Values":[{"Key":"en-us","Value":"Hello"},{"Key":"de-de","Value":"Hallo"}]})"));
    AMap->FromJSON(static_cast<const TJSONObject*>(json.get()));
  });
  AddOwnRoad<D, std::string, std::string>(cases, "FromXml", [](D* AMap) {
    Testing::TDocumentPtr doc =
        Testing::Parse("<text type='multilingual'><lang id='en-us'>Hello</lang><lang id='de-de'>Hallo</lang></text>");
    AMap->FromXml(static_cast<TQv_XmlElement*>(doc->root()));
  });
  // Only an adding is expected of this road, so its two cases are pushed directly: AddOwnRoad
  // would also ask for a letting go.
  for (bool onKey : {true, false})
    cases.push_back({"FromXml of one text", onKey, cnAdded,
                     [](TDictionaryScene<D>& S, const std::function<std::string()>&,
                        const std::function<std::string()>&, const std::function<void(const TPair<std::string, std::string>&)>&) {
                       // Here the root itself carries the id and the text, where the road above
                       // reads them from lang children. It is one pair, "en-uk" with "Hi", under a
                       // key the map does not hold.
                       Testing::TDocumentPtr doc = Testing::Parse("<name id='en-uk'>Hi</name>");
                       S.Dictionary->FromXml(static_cast<TQv_XmlElement*>(doc->root()));
                     }});
  RunDictionary(subject, cases);
}

TEST(ContainerEventsTest, ALanguageMapFreedByItsHandlerOrRaisedThroughStopsAtOnce) {
  LanguageMapTable<TKorvaneLanguageMap>("TKorvaneLanguageMap");
  LanguageMapTable<TKorvaneInventoryLanguageMap>("TKorvaneInventoryLanguageMap");
}

// ---------------------------------------------------------------------------
// Dialogue variables: objects the map does not own.

TEST(ContainerEventsTest, DialogueVariablesFreedByTheirHandlerOrRaisedThroughLeaveTheirObjects) {
  using D = TKorvaneDialogueVariables;
  using V = TKept<TObject>;
  // Both flags are false because the map frees neither its names nor its objects. The components
  // are made without an owner, so no other component frees them either.
  TDictionarySubject<D, std::string, V> subject{
      "TKorvaneDialogueVariables", false, false,
      [] { return ThreeNames<D, V>([](int) -> V { return TComponent::Create(nullptr); }); }, NewName<D>,
      [](const TDictionaryScene<D>&) -> V { return TComponent::Create(nullptr); }};
  auto cases = DictionaryCases<D, std::string, V>();
  // The source's objects stay the test's: they are freed with the source.
  AddOwnRoad<D, std::string, V>(cases, "Assign", [](D* AVariables) {
    // Locals go in reverse order: y, x, then source. The source therefore outlives the objects it
    // lists, which is allowed only because this map does not own its values.
    TObjectPtr<D> source(D::Create());
    TObjectPtr<TComponent> x(TComponent::Create(nullptr)), y(TComponent::Create(nullptr));
    source->Add("x", x.get());
    source->Add("y", y.get());
    AVariables->Assign(source.get());
  });
  RunDictionary(subject, cases);
}

// ---------------------------------------------------------------------------
// A group's assets: the dictionary frees what it lets go of through its
// group, which goes with its package and manager.

TEST(ContainerEventsTest, AGroupsAssetsFreedWithTheirManagerOrRaisedThroughStillFreeWhatTheyLetGo) {
  using D = TKorvaneAssetDictionary;
  // Static, so that the lambdas below can use it without a capture. The same index picks the
  // package's group and the asset class made for it, and the two must stay in step.
  static const int kGroup = 4;
  TDictionarySubject<D, TGUID, TKorvaneAsset*> subject{
      "TKorvaneAssetDictionary", false, true,
      [] {
        // The scene shows the dictionary inside a group but frees the manager, because the
        // dictionary is not the test's to free: it goes with its group, package and manager.
        TKorvaneAssetsManager* manager = TKorvaneAssetsManager::Create(nullptr);
        TKorvaneAssetsPackage* package = manager->AddEmptyPackage("Watched");
        for (int i = 0; i < 3; ++i) {
          TStringStream text("notes " + std::to_string(i));
          package->GetAssetFromStream(kGroup, "notes" + std::to_string(i) + ".txt", &text);
        }
        return TDictionaryScene<D>{package->GetGroup(kGroup)->Assets(), [manager] { manager->Free(); }};
      },
      [](const TDictionaryScene<D>&) { return TGUID::NewGuid(); },
      [](const TDictionaryScene<D>& S) {
        // The new asset's group is read from the first asset in the dictionary, so this may be
        // called only while the dictionary holds at least one.
        return TKorvaneAsset::CreateAsset(AssetGroupClasses()[kGroup], S.Dictionary->Values()[0]->Group());
      }};
  // The group's roads are added to the shared ones because they reach the dictionary from outside.
  // The group is looked up through the first asset when the case runs, before the road changes
  // anything.
  auto cases = DictionaryCases<D, TGUID, TKorvaneAsset*>();
  // The group's own roads.
  const auto group = [](TDictionaryScene<D>& S) { return S.Dictionary->Values()[0]->Group(); };
  // Inside this loop TValue names the type of the function that makes a value, and hides the
  // TValue that the parameter maps store.
  for (bool onKey : {true, false}) {
    using TKey = const std::function<TGUID()>&;
    using TValue = const std::function<TKorvaneAsset*()>&;
    using TTook = const std::function<void(const TPair<TGUID, TKorvaneAsset*>&)>&;
    cases.push_back({"the group's AddEmptyAsset", onKey, cnAdded, [group](TDictionaryScene<D>& S, TKey, TValue, TTook) {
                       group(S)->AddEmptyAsset("empty.txt", false);
                     }});
    // V_() makes the asset at this point and AddAsset takes it over; the case keeps no pointer to
    // free afterwards.
    cases.push_back({"the group's AddAsset", onKey, cnAdded, [group](TDictionaryScene<D>& S, TKey, TValue V_, TTook) {
                       group(S)->AddAsset(V_());
                     }});
    cases.push_back({"the group's Clear", onKey, cnRemoved,
                     [group](TDictionaryScene<D>& S, TKey, TValue, TTook) { group(S)->Clear(false); }});
  }
  RunDictionary(subject, cases);
}

// ---------------------------------------------------------------------------
// A context's passes: the dictionary frees a pass it lets go of.

TEST(ContainerEventsTest, RenderPassesFreedByTheirHandlerOrRaisedThroughStillFreeWhatTheyLetGo) {
  using D = TRenderPasses;
  // The second flag is true, as this dictionary frees its passes. They are made with null
  // arguments, so the table needs no rendering context.
  TDictionarySubject<D, std::string, TRenderPass*> subject{
      "TRenderPasses", false, true,
      [] {
        // This class is made with new, so the scene frees it with delete, unlike the maps above
        // with their Create and Free.
        auto* passes = new TRenderPasses(nullptr);
        for (int i = 0; i < 3; ++i) passes->Add("pass" + std::to_string(i), TRenderPass::Create(nullptr, nullptr));
        return TDictionaryScene<D>{passes, [passes] { delete passes; }};
      },
      NewName<D>, [](const TDictionaryScene<D>&) { return TRenderPass::Create(nullptr, nullptr); }};
  RunDictionary(subject, DictionaryCases<D, std::string, TRenderPass*>());
}

// ---------------------------------------------------------------------------
// An emitter's influencers: the list owns them and goes with the emitter;
// an influencer leaves it when it is freed or moves to another emitter.

TEST(ContainerEventsTest, AnEmittersInfluencersFreedWithTheEmitterOrRaisedThroughStillFreeWhatTheyLetGo) {
  using L = TKorvaneParticleInfluencerList;
  using T = TKorvaneParticleInfluencer;
  TListSubject<L, T> subject{
      "TKorvaneParticleInfluencerList",
      [] {
        // The emitter makes its linear influencer.
        TKorvaneParticleEmitter* emitter = TKorvaneParticleEmitter::Create(nullptr);
        // With the influencer the emitter makes itself the list starts with three, so Items(1) in
        // the cases below has a neighbour on either side.
        for (int i = 0; i < 2; ++i) TKorvaneLinearParticleInfluencer::Create(emitter);
        return TListScene<L>{emitter->Influencers(), [emitter] { emitter->Free(); }};
      },
      // Owned by nobody, so that only the list frees it.
      [](const TListScene<L>&) -> T* { return TKorvaneLinearParticleInfluencer::Create(nullptr); }};
  auto cases = ListCases<L, T>();
  // Finds the emitter through the first influencer, so it has to be called while the list still
  // has one.
  const auto emitterOf = [](TListScene<L>& S) { return S.List->Items(0)->ParticleEmitter(); };
  using TMake = const std::function<T*()>&;
  // The influencer starts without an emitter; SetEmitter is what puts it on the list, so the
  // adding is reported from inside that call.
  cases.push_back({"an influencer made for the emitter", cnAdded, [emitterOf](TListScene<L>& S, TMake M) {
                     T* influencer = M();
                     influencer->SetEmitter(emitterOf(S));
                   }});
  // The only one of these four cases with a trailing true: the road begins with the influencer's
  // own Free, so the item is already going when the list lets go of it.
  cases.push_back(
      {"an influencer freed", cnExtracted, [](TListScene<L>& S, TMake) { S.List->Items(1)->Free(); }, true});
  // By the end the influencer belongs to the other emitter, whose holder frees both, also when a
  // handler raises.
  cases.push_back({"an influencer moved to another emitter", cnExtracted, [](TListScene<L>& S, TMake) {
                     TObjectPtr<TKorvaneParticleEmitter> other(TKorvaneParticleEmitter::Create(nullptr));
                     S.List->Items(1)->SetEmitter(other.get());
                   }});
  // The influencer, the emitter and the life watch are all taken before the notification, since a
  // handler may free the emitter during it. Afterwards only the watch is asked, and the influencer
  // is freed here just when it is still alive, so it is never freed twice.
  cases.push_back({"the emitter told of an influencer's removal", cnRemoved, [emitterOf](TListScene<L>& S, TMake) {
                     // As a stored influencer of another owner is: the emitter
                     // forgets it, which is not freed by the list.
                     T* influencer = S.List->Items(1);
                     TKorvaneParticleEmitter* emitter = emitterOf(S);
                     const TLifeWatch life = influencer->Life();
                     emitter->Notification(influencer, opRemove);
                     if (life.Alive()) influencer->Free();
                   }});
  RunList(subject, cases);
}

}  // namespace
