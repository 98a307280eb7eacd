// The texture and bitmap pools: slot defaults, the format and wrap rules,
// copies between the pools, the slot limit and slot names, and handlers of
// the pool's events that free it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EventHandlers.h"
#include "lib/materials/Korvane.Material.Pools.h"
#include "lib/materials/Korvane.Material.Source.h"

using namespace Korvane;

namespace {

// GoogleTest builds a new fixture for each test, so both pools start empty and no entry or
// recorded name carries over from one test to the next.
struct PoolsTest : testing::Test {
  TObjectPtr<TKorvaneBitmapPool> Bitmaps{TKorvaneBitmapPool::Create(nullptr)};
  TObjectPtr<TKorvaneTexturePool> Textures{TKorvaneTexturePool::Create(nullptr)};
  std::vector<std::string> Updates;

  // Attached on request rather than in the fixture's setup, so a test can prepare its pool first
  // and record only the reports that follow.
  void Listen() { Bitmaps->OnUpdate = TNotifyEvent(this, &PoolsTest::Updated); }
  void Updated(TObject* ASender) {
    // The event hands over a plain TObject. A sender that is no bitmap entry, or a null one, gives
    // null here and is recorded as "?", so it still counts and shows up in a comparison of names.
    auto* entry = dynamic_cast<TKorvaneBitmapPoolEntry*>(ASender);
    Updates.push_back(entry ? entry->Name() : "?");
  }
  // Adds and names in two steps, and with Listen active both happen under the handler: a test that
  // counts reports has to clear Updates afterwards. The pool keeps ownership of the returned
  // entry.
  TKorvaneBitmapPoolEntry* AddBitmap(const std::string& AName) {
    TKorvaneBitmapPoolEntry* e = Bitmaps->Add();
    e->SetName(AName);
    return e;
  }
};

}  // namespace

TEST_F(PoolsTest, NewEntriesHaveTheirDefaults) {
  TKorvaneBitmapPoolEntry* b = Bitmaps->Add();
  EXPECT_EQ(TPixelFormatEx::RGBA8, b->InternalFormat());
  EXPECT_EQ(TPixelFormatEx::BGRA, b->Format());
  EXPECT_EQ(dtUnsignedByte, b->DataType());
  EXPECT_EQ((TPointF{1, 1}), b->Tiling());
  EXPECT_EQ(TContextShaderKind::PixelShader, b->ShaderKind());
  EXPECT_EQ(TKorvaneTextureKind::Texture2D, b->TextureKind());
  for (TKorvaneTextureWrap w : {b->WrapS(), b->WrapT(), b->WrapR()}) EXPECT_EQ(TKorvaneTextureWrap::Clamp, w);
  EXPECT_EQ(TTextureFilter::Linear, b->MinFilter());
  EXPECT_EQ(TTextureFilter::Linear, b->MagFilter());
  EXPECT_EQ(0u, b->BorderColor());
  // The bitmap is set up to match.
  EXPECT_EQ(TPixelFormatEx::RGBA8, b->Bitmap()->Components());
  EXPECT_EQ(TPixelFormatEx::BGRA, b->Bitmap()->Format());

  // A texture entry starts with neither formats nor a texture, while a bitmap entry has its own
  // bitmap and working formats from the start.
  TKorvaneTexturePoolEntry* t = Textures->Add();
  EXPECT_EQ(TPixelFormatEx::None, t->InternalFormat());
  EXPECT_EQ(TPixelFormatEx::None, t->Format());
  EXPECT_EQ(dtByte, t->DataType());
  EXPECT_EQ((TPointF{1, 1}), t->Tiling());
  EXPECT_EQ(nullptr, t->Texture());
}

TEST_F(PoolsTest, InternalFormatMovesFormatButFormatStaysAsGiven) {
  TKorvaneBitmapPoolEntry* b = AddBitmap("Slot");
  // One call changes three values: the internal format, the entry's Format, which goes from the
  // default BGRA to RGBA, and the bitmap's Components.
  b->SetInternalFormat(TPixelFormatEx::RGBA16F);
  EXPECT_EQ(TPixelFormatEx::RGBA16F, b->InternalFormat());
  EXPECT_EQ(TPixelFormatEx::RGBA, b->Format());
  EXPECT_EQ(TPixelFormatEx::RGBA16F, b->Bitmap()->Components());
  // Format is already RGBA after the step above, so this shows that giving it explicitly keeps it
  // and that the bitmap carries it too.
  b->SetFormat(TPixelFormatEx::RGBA);
  EXPECT_EQ(TPixelFormatEx::RGBA, b->Format());
  EXPECT_EQ(TPixelFormatEx::RGBA, b->Bitmap()->Format());
}

TEST_F(PoolsTest, SetPixelFormatKeepsALoadedImageInTheSameFormats) {
  TKorvaneBitmapPoolEntry* b = AddBitmap("Slot");
  // Sized before Listen, so this change of the image is not recorded, and the entry holds an image
  // when the formats are set.
  b->Bitmap()->SetSize(2, 2);
  Listen();
  // The two formats and the data type equal the entry's defaults, so the whole call is dropped,
  // including the new kind and the protect flag, which do differ.
  b->SetPixelFormat(TKorvaneTextureKind::CubeMap, TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, dtUnsignedByte, true);
  EXPECT_EQ(TKorvaneTextureKind::Texture2D, b->TextureKind());
  EXPECT_FALSE(b->ProtectFormatSettings());
  EXPECT_TRUE(Updates.empty());
  // Other formats are taken, set on the bitmap and reported.
  b->SetPixelFormat(TKorvaneTextureKind::CubeMap, TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, dtUnsignedByte, true);
  EXPECT_EQ(TKorvaneTextureKind::CubeMap, b->TextureKind());
  EXPECT_EQ(TKorvaneTextureKind::CubeMap, b->Bitmap()->Kind);
  EXPECT_TRUE(b->Bitmap()->ProtectFormatSettings);
  // Kind, format and flag changed together, yet the pool hears of it once.
  EXPECT_EQ(std::vector<std::string>{"Slot"}, Updates);
  // The silent form stores without touching the bitmap.
  b->SetPixelFormatNoUpdate(TKorvaneTextureKind::Texture2D, TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA,
                            dtUnsignedByte, false);
  // The entry and its bitmap now disagree on purpose: Texture2D is stored in the entry while the
  // bitmap keeps CubeMap from the call before.
  EXPECT_EQ(TKorvaneTextureKind::Texture2D, b->TextureKind());
  EXPECT_EQ(TKorvaneTextureKind::CubeMap, b->Bitmap()->Kind);
  EXPECT_EQ(1u, Updates.size());
}

TEST_F(PoolsTest, WrappingTheRAxisDependsOnTheKindAndTheForm) {
  // The two flags say whether a wrap mode reaches the bitmap's R axis when it is given as one
  // value for all axes or as three separate values.
  struct TCase {
    TKorvaneTextureKind Kind;
    bool OneValueSetsR, ThreeValuesSetR;
  };
  // Array2D is the row where the forms differ: one value reaches R, three values do not. Texture2D
  // takes R from neither form and the 3D kinds take it from both.
  const TCase cases[] = {{TKorvaneTextureKind::Texture2D, false, false},
                         {TKorvaneTextureKind::Texture3D, true, true},
                         {TKorvaneTextureKind::ImageTexture3D, true, true},
                         {TKorvaneTextureKind::Array2D, true, false}};
  for (const TCase& c : cases) {
    TKorvaneBitmapPoolEntry* b = AddBitmap("Slot");
    b->SetTextureKind(c.Kind);
    b->SetTextureWrapping(TKorvaneTextureWrap::MirroredRepeat);
    // The entry stores R for each kind in the table; only what is passed on to the bitmap depends
    // on the kind.
    EXPECT_EQ(TKorvaneTextureWrap::MirroredRepeat, b->WrapR());
    EXPECT_EQ(TKorvaneTextureWrap::MirroredRepeat, b->Bitmap()->WrapS);
    EXPECT_EQ(c.OneValueSetsR, b->Bitmap()->WrapR == TKorvaneTextureWrap::MirroredRepeat) << int(c.Kind);
    // Each step uses a mode the steps before did not use, so a value left over on the bitmap's R
    // axis cannot be mistaken for one that was just set.
    b->SetTextureWrapping(TKorvaneTextureWrap::Repeated, TKorvaneTextureWrap::Repeated, TKorvaneTextureWrap::Repeated);
    EXPECT_EQ(c.ThreeValuesSetR, b->Bitmap()->WrapR == TKorvaneTextureWrap::Repeated) << int(c.Kind);
    // The extended form gives three wrap values and follows the three-value rule, so for Array2D
    // the bitmap's R axis stays untouched here as well.
    b->SetExtendedProperties(TKorvaneTextureWrap::ClampToBorder, TKorvaneTextureWrap::ClampToBorder,
                             TKorvaneTextureWrap::ClampToBorder, TTextureFilter::Nearest, TTextureFilter::Nearest,
                             0xFF00FF00, {});
    EXPECT_EQ(c.ThreeValuesSetR, b->Bitmap()->WrapR == TKorvaneTextureWrap::ClampToBorder) << int(c.Kind);
    EXPECT_EQ(TTextureFilter::Nearest, b->Bitmap()->MinFilter);
    EXPECT_EQ(0xFF00FF00u, b->BorderColor());
  }
}

TEST_F(PoolsTest, SettingsAndImageChangesNotifyThePool) {
  Listen();
  TKorvaneBitmapPoolEntry* b = AddBitmap("Slot");  // added, then named
  // Adding and naming the entry have already reported, so the count starts again from zero.
  Updates.clear();
  b->SetTilingX(2);
  b->SetWrapS(TKorvaneTextureWrap::Repeated);
  b->SetMagFilter(TTextureFilter::Nearest);
  b->SetBorderColor(0xFF102030);
  b->Bitmap()->SetSize(4, 4);
  // Four setters on the entry and one resize made directly on its bitmap: the entry passes changes
  // of its image on to the pool as well.
  EXPECT_EQ(5u, Updates.size());
  // SetTilingX replaces X alone; Y keeps its default of 1.
  EXPECT_EQ((TPointF{2, 1}), b->Tiling());
  // Plain stores do not notify.
  b->SetIsDynamic(true);
  b->SetShaderKind(TContextShaderKind::VertexShader);
  EXPECT_EQ(5u, Updates.size());
}

TEST_F(PoolsTest, CopyingABitmapPoolKeepsOrderSettingsAndTextures) {
  TKorvaneBitmapPoolEntry* a = AddBitmap("Texture0");
  // Only this entry gets an image. The second one stays empty to show what the copy does without a
  // texture.
  a->Bitmap()->SetSize(2, 2);
  a->SetTiling(TPointF{3, 4});
  a->SetIgnoreInArray(true);
  TKorvaneBitmapPoolEntry* d = AddBitmap("DepthTexture");
  d->SetIsDynamic(true);
  d->SetWrapT(TKorvaneTextureWrap::ClampToEdge);
  CopyBitmapPool(Bitmaps.get(), Textures.get());
  ASSERT_EQ(2, Textures->Count());
  TKorvaneTexturePoolEntry* t0 = Textures->Items(0);
  EXPECT_EQ("Texture0", t0->Name());
  EXPECT_EQ((TPointF{3, 4}), t0->Tiling());
  EXPECT_TRUE(t0->IgnoreInArray());
  EXPECT_EQ(TPixelFormatEx::RGBA8, t0->InternalFormat());
  ASSERT_NE(nullptr, t0->Texture());
  // The texture pool refers to the bitmap's own texture and makes no copy of it, so the pointers
  // are equal.
  EXPECT_EQ(a->Bitmap()->Texture(), t0->Texture());
  EXPECT_EQ(0, Textures->IndexOfTexture(t0->Texture()));
  EXPECT_EQ("DepthTexture", Textures->Items(1)->Name());
  EXPECT_TRUE(Textures->Items(1)->IsDynamic());
  // Axis 1 is T, the one set through SetWrapT above.
  EXPECT_EQ(TKorvaneTextureWrap::ClampToEdge, Textures->Items(1)->Wrap(1));
  EXPECT_EQ(nullptr, Textures->Items(1)->Texture());  // an empty bitmap has no texture
  TObjectPtr<TTexture> other(TTexture::Create());
  // A texture that no entry holds gives -1, not an error.
  EXPECT_EQ(-1, Textures->IndexOfTexture(other.get()));

  // Between bitmap pools the image and the settings travel.
  TObjectPtr<TKorvaneBitmapPool> copy(TKorvaneBitmapPool::Create(nullptr));
  copy->Assign(Bitmaps.get());
  ASSERT_EQ(2, copy->Count());
  EXPECT_EQ("Texture0", copy->Items(0)->Name());
  EXPECT_EQ(2, copy->Items(0)->Bitmap()->Width());
  // The image is copied into a bitmap of the new pool's own: the width of 2 arrives, but the two
  // entries do not share the object.
  EXPECT_NE(a->Bitmap(), copy->Items(0)->Bitmap());
  EXPECT_TRUE(copy->Items(1)->IsDynamic());
}

TEST_F(PoolsTest, AssigningAnEntryToAnythingElseRaises) {
  TKorvaneBitmapPoolEntry* b = AddBitmap("Slot");
  TObjectPtr<TKorvaneBitmapPool> pool(TKorvaneBitmapPool::Create(nullptr));
  // A pool takes over the contents of another collection; a single entry is no collection, so the
  // assignment raises instead of adding it.
  EXPECT_THROW(pool->Assign(b), EConvertError);
  TKorvaneTexturePoolEntry* t = Textures->Add();
  EXPECT_THROW(pool->Assign(t), EConvertError);
}

TEST_F(PoolsTest, APoolHoldsSixteenSlotsWhicheverWayTheyCome) {
  // Fills the pool exactly to its limit, with Slot0 to Slot15, so the next Add is the first one
  // over it.
  for (int i = 0; i < MaxPoolTextures; ++i) AddBitmap("Slot" + std::to_string(i));
  try {
    Bitmaps->Add();
    // FAIL leaves the test by returning, so the handler below sees the exception of Add and not
    // this failure.
    FAIL() << "a seventeenth slot was added";
  } catch (const Exception& E) {
    EXPECT_EQ("failed to add bitmap to pool - maximum number of textures in pool reached = 16", E.Message());
  }
  // The refused Add leaves no half-made entry behind.
  EXPECT_EQ(MaxPoolTextures, Bitmaps->Count());

  for (int i = 0; i < MaxPoolTextures; ++i) Textures->Add();
  EXPECT_THROW(Textures->Add(), Exception);
  EXPECT_EQ(MaxPoolTextures, Textures->Count());

  // A larger collection assigned to a pool gives its first sixteen slots.
  TObjectPtr<TOwnedCollection> many(TOwnedCollection::Create(nullptr, TKorvaneBitmapPoolEntry::ClassInfo()));
  for (int i = 0; i < 20; ++i) static_cast<TKorvaneBitmapPoolEntry*>(many->Add())->SetName("M" + std::to_string(i));
  TObjectPtr<TKorvaneBitmapPool> pool(TKorvaneBitmapPool::Create(nullptr));
  pool->Assign(many.get());
  ASSERT_EQ(MaxPoolTextures, pool->Count());
  // Assign cuts off the surplus where Add would raise. M0 to M15 arrive in their order, and M16 to
  // M19 are left out.
  EXPECT_EQ("M15", pool->Items(15)->Name());
}

TEST_F(PoolsTest, SlotNamesMustBeIdentifiers) {
  struct TCase {
    const char* Name;
    bool Valid;
  };
  // A valid name starts with a letter or an underscore and goes on with letters, digits or
  // underscores. Spaces, punctuation and bytes outside ASCII are refused, which keeps foreign text
  // such as "x;discard" out of a slot name.
  const TCase cases[] = {{"Texture0", true},  {"_a1", true},        {"", false},        {"0Texture", false},
                         {"a b", false},      {"x;discard", false}, {"Tex[0]", false},  {"\xc3\xa4", false}};
  for (const TCase& c : cases) EXPECT_EQ(c.Valid, IsValidTextureSlotName(c.Name)) << c.Name;
  TKorvaneBitmapPoolEntry* b = AddBitmap("Good");
  EXPECT_THROW(b->SetName("bad name;"), Exception);
  // The name is checked before it is stored, so a refused rename leaves the old one in place.
  EXPECT_EQ("Good", b->Name());
  b->SetName("");  // an unnamed slot is never declared
  EXPECT_EQ("", b->Name());
}

// A handler of the bitmap pool's events may free the pool, clear it or free
// its owner (a material source), on every road that reports: the pool then
// stops at once, frees each entry once and hands out no freed entry.
namespace {

const TTabledEvents kBitmapPoolEvents{"TKorvaneBitmapPool.OnUpdate", "TKorvaneBitmapPool.OnRemoving"};

// FreeOwner needs a pool that belongs to a material source; the other two actions work on a pool
// that stands alone. The order matches the texts in PoolCaseName.
enum class TPoolAction { FreePool, ClearPool, FreeOwner };
enum class TPoolRoad { Add, SetName, ChangeImage, Delete, Clear, Assign };

struct TPoolCase {
  bool Removing;  // OnRemoving, else OnUpdate
  TPoolRoad Road;
};

// Both text tables are indexed by the enum values, so a value added or moved in an enum needs the
// same change here. For example, {true, Delete} with ClearPool reads "OnRemoving on Delete: clear
// the pool, " followed by the handler kind.
std::string PoolCaseName(const TPoolCase& ACase, TPoolAction AAction, THandlerKind AKind) {
  static const char* roads[] = {"Add", "SetName", "a change of an image", "Delete", "Clear", "Assign"};
  static const char* actions[] = {"free the pool", "clear the pool", "free its owner"};
  return std::string(ACase.Removing ? "OnRemoving" : "OnUpdate") + " on " + roads[static_cast<int>(ACase.Road)] +
         ": " + actions[static_cast<int>(AAction)] + ", " + HandlerKindName(AKind);
}

class BitmapPoolEventsTest : public testing::TestWithParam<std::tuple<THandlerKind, TPoolAction>> {};

TEST_P(BitmapPoolEventsTest, APoolFreedOrClearedByItsHandlerStopsAtOnce) {
  const auto [kind, action] = GetParam();
  // OnRemoving is tried on the three roads that take entries out: Delete, Clear and Assign, which
  // replaces what the pool held. OnUpdate is tried on all six.
  const TPoolCase cases[] = {
      {false, TPoolRoad::Add},    {false, TPoolRoad::SetName}, {false, TPoolRoad::ChangeImage},
      {false, TPoolRoad::Delete}, {false, TPoolRoad::Clear},   {false, TPoolRoad::Assign},
      {true, TPoolRoad::Delete},  {true, TPoolRoad::Clear},    {true, TPoolRoad::Assign},
  };
  for (const TPoolCase& c : cases) {
    SCOPED_TRACE(PoolCaseName(c, action, kind));
    TKorvaneDefaultMaterialSource* owner = nullptr;
    TKorvaneBitmapPool* pool = nullptr;
    if (action == TPoolAction::FreeOwner) {
      owner = TKorvaneDefaultMaterialSource::Create(nullptr);
      pool = owner->Bitmaps();
    } else {
      pool = TKorvaneBitmapPool::Create(nullptr);
    }
    // The watches are taken while the objects live. After the event the raw pointers may dangle,
    // so whether they may still be used is asked of the watches.
    const TLifeWatch poolLife = pool->Life();
    const TLifeWatch ownerLife = owner ? owner->Life() : TLifeWatch();
    pool->Clear();
    // The pool is filled before the handler is attached, so preparing it cannot set off the
    // action.
    for (const char* name : {"A", "B"}) pool->Add()->SetName(name);
    TObjectPtr<TKorvaneBitmapPool> source(TKorvaneBitmapPool::Create(nullptr));
    for (const char* name : {"C", "D"}) source->Add()->SetName(name);

    THandlerHost<TNotifyEvent> host;
    (c.Removing ? pool->OnRemoving : pool->OnUpdate) = host.Event(kind);
    // The lambda refers to this loop's locals and runs inside the call made in the switch below,
    // while they are still in scope.
    host.Arm([&] {
      if (action == TPoolAction::FreePool)
        pool->Free();
      else if (action == TPoolAction::ClearPool)
        pool->Clear();
      else
        owner->Free();
    });
    TKorvaneBitmapPoolEntry* added = nullptr;
    switch (c.Road) {
      case TPoolRoad::Add:
        added = pool->Add();
        break;
      case TPoolRoad::SetName:
        pool->Items(0)->SetName("E");
        break;
      case TPoolRoad::ChangeImage:
        pool->Items(0)->Bitmap()->SetSize(4, 4);
        break;
      case TPoolRoad::Delete:
        pool->Delete(0);
        break;
      case TPoolRoad::Clear:
        pool->Clear();
        break;
      case TPoolRoad::Assign:
        pool->Assign(source.get());
        break;
    }
    // Without this check a road that never reported would pass, as nothing would have been freed
    // in the middle of it.
    EXPECT_TRUE(host.Ran()) << "the event fired";
    const bool poolGoes = action != TPoolAction::ClearPool;
    EXPECT_EQ(!poolGoes, poolLife.Alive());
    if (poolGoes) {
      EXPECT_EQ(nullptr, added) << "no freed entry is handed out";
    } else {
      // Whatever the pool still lists is whole, and what it handed out lives.
      for (int i = 0; i < pool->Count(); ++i) EXPECT_GE(pool->Items(i)->Index(), 0);
      if (added) {
        // After a clear in the middle of Add the result is either null or an entry that is still
        // in this pool, not one the clear has freed.
        EXPECT_EQ(pool, added->Collection());
      }
      // Reached only for ClearPool; with the other two actions the pool has gone already.
      pool->Free();
    }
    if (owner && ownerLife.Alive()) owner->Free();
  }
}

// An entry taken out of its pool (or moved into another) is shown to
// OnRemoving: a handler that frees the entry, the pool it leaves or the
// pool it goes to ends the move, and nothing that went is touched.
TEST(BitmapPoolMoveTest, AnEntryOrPoolTheRemovingHandlerFreedIsNotTouchedAgain) {
  enum class TFrees { Entry, Source, Target };
  static const char* const frees[] = {"frees the entry", "frees the pool it leaves", "frees the pool it goes to"};
  for (const bool move : {false, true})
    for (const TFrees what : {TFrees::Entry, TFrees::Source, TFrees::Target})
      for (const THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
        // There is no target without a move, which leaves five combinations, each run with both
        // kinds of handler.
        if (what == TFrees::Target && !move) continue;
        SCOPED_TRACE(std::string(move ? "moved, " : "taken out, ") + frees[static_cast<int>(what)] + ", " +
                     HandlerKindName(kind));
        TKorvaneBitmapPool* source = TKorvaneBitmapPool::Create(nullptr);
        TKorvaneBitmapPool* target = TKorvaneBitmapPool::Create(nullptr);
        TKorvaneBitmapPoolEntry* entry = source->Add();
        // A second entry makes the count of the source telling: if that pool survives, exactly
        // this entry must be left in it.
        source->Add()->SetName("kept");
        const TLifeWatch entryLife = entry->Life(), sourceLife = source->Life(), targetLife = target->Life();
        THandlerHost<TNotifyEvent> host;
        source->OnRemoving = host.Event(kind);
        host.Arm([&] {
          if (what == TFrees::Entry) entry->Free();
          else if (what == TFrees::Source) source->Free();
          else target->Free();
        });
        entry->SetCollection(move ? target : nullptr);
        EXPECT_TRUE(host.Ran());
        if (sourceLife.Alive()) {
          EXPECT_EQ(1, source->Count());
          source->Free();
        }
        if (targetLife.Alive()) {
          // The entry arrives only if it was being moved and is still alive. If the handler freed
          // it, the target stays empty.
          EXPECT_EQ(move && entryLife.Alive() ? 1 : 0, target->Count());
          target->Free();
        }
        // Comes last because a pool frees the entries it holds: once both pools are gone, an entry
        // still alive belongs to no pool and has to be freed here.
        if (entryLife.Alive()) entry->Free();
      }
}

// Two handler kinds times three actions give six runs, and each goes through the nine cases of the
// table.
INSTANTIATE_TEST_SUITE_P(Table, BitmapPoolEventsTest,
                         testing::Combine(testing::Values(THandlerKind::Member, THandlerKind::Lambda),
                                          testing::Values(TPoolAction::FreePool, TPoolAction::ClearPool,
                                                          TPoolAction::FreeOwner)));

}  // namespace
