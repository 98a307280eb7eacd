// Every raw pointer field to an object that the platform headers declare
// says how it holds that object (tests/PointerFields.h): a field that is
// neither owned, a back link nor watched cannot arrive unnoticed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "PointerFields.h"

namespace {

// "Class.Field" to "kind: why".
const std::map<std::string, std::string> kPointerFields = {
    // Animation.h
    {"TAnimationTimer.FList", "notified: an animation takes itself out (RemoveAnimation) as it stops or goes"},
    {"TAnimationTimer.FTimer", "owned: the platform timer it makes"},
    {"TPropertyPathTarget.Instance", "lent: the result of one path resolution"},
    // Dialogs.h
    {"TOpenDialog.FFiles", "owned: the holder frees it (Dialogs.cpp)"},
    // Forms.h
    {"TControl.FEffectBitmap", "owned: the holder frees it (Forms.cpp)"},
    {"TControl.FMargins", "owned: the holder frees it (Forms.cpp)"},
    {"TControl.FPosition", "owned: the holder frees it (Forms.cpp)"},
    {"TControl.FTempCanvas", "lent: the canvas of one paint, given back as it ends"},
    {"TCustomForm.FBuffer", "owned: the holder frees it (Forms.cpp)"},
    {"TCustomForm.FCanvas", "owned: the holder frees it (Forms.cpp)"},
    {"TCustomForm.FCaptured", "notified: cleared by the holder's Notification as it goes (Forms.cpp)"},
    {"TCustomForm.FFocused", "notified: cleared by the holder's Notification as it goes (Forms.cpp)"},
    {"TCustomForm.FPressed", "notified: cleared by the holder's Notification as it goes (Forms.cpp)"},
    {"TCustomForm.FWindow", "owned: the holder frees it (Forms.cpp)"},
    // StdCtrls.h
    {"TComboBox.FItems", "owned: the holder frees it (StdCtrls.cpp)"},
    {"TListBox.FItems", "owned: the holder frees it (StdCtrls.cpp)"},
    {"TMemo.FLines", "owned: the holder frees it (StdCtrls.cpp)"},
    // Bitmap.h
    {"TBitmap.FCanvas", "owned: the holder frees it (Bitmap.cpp)"},
    // Canvas.h
    {"TCanvas.FBackBuffer", "owned: the holder frees it (Canvas.cpp)"},
    {"TCanvas.FBitmap", "back link: the bitmap or window that owns the canvas"},
    {"TCanvas.FWindow", "back link: the bitmap or window that owns the canvas"},
    // Context3D.h
    {"TDrawing.FContext", "watched: the context, with its life watched beside it"},
    {"TContext3D.FColorMaterial", "owned: the holder frees it (Context3D.cpp)"},
    {"TContext3D.FParent", "back link: the window the context draws into, whose owner made the context for it"},
    {"TContext3D.FTexture", "back link: the texture the context renders into, whose owner made the context for it"},
    // Filters.h
    {"TFilter.FBitmapTextures", "owned: the holder frees it (Filters.cpp)"},
    {"TFilter.FContext", "lent: the context of the pass being rendered"},
    {"TFilter.FInputFilter", "notified: the filter manager clears it as the input filter goes (RemoveFilter)"},
    {"TFilter.FInputTexture", "owned: the holder frees it (Filters.cpp)"},
    {"TFilter.FOutputBitmap", "owned: the holder frees it (Filters.cpp)"},
    {"TFilter.FShaders",
     "registry: a shader of the shader registry, registered under the holder's own names and unregistered by it, or shared and kept for the program's life"},
    {"TTarget.Context", "lent: a pass's target"},
    {"TTarget.Texture", "lent: a pass's target"},
    // ImageList.h
    {"TBitmapItem.FBitmap", "owned: the holder frees it (ImageList.cpp)"},
    {"TCustomDestinationItem.FLayers", "owned: the holder frees it (ImageList.cpp)"},
    {"TCustomSourceItem.FMultiResBitmap", "owned: the holder frees it (ImageList.cpp)"},
    {"TImageList.FCache", "owned: the holder frees it (ImageList.cpp)"},
    {"TImageList.FDestination", "owned: the holder frees it (ImageList.cpp)"},
    {"TImageList.FSource", "owned: the holder frees it (ImageList.cpp)"},
    // Materials.h
    {"TCustomMaterial.FPixelShader",
     "registry: a shader of the shader registry, registered under the holder's own names and unregistered by it, or shared and kept for the program's life"},
    {"TCustomMaterial.FVertexShader",
     "registry: a shader of the shader registry, registered under the holder's own names and unregistered by it, or shared and kept for the program's life"},
    {"TMaterialSource.FMaterial", "owned: the holder frees it (Materials.cpp)"},
    {"TMaterialSource.FNotifiers", "notified: cleared by the holder's Notification as it goes (Materials.cpp)"},
    // MeshData.h
    {"TMeshData.FIndexBuffer", "owned: the holder frees it (MeshData.cpp)"},
    {"TMeshData.FVertexBuffer", "owned: the holder frees it (MeshData.cpp)"},
    // Texture.h
    {"TTextureBitmap.FTexture", "owned: the holder frees it (Texture.cpp)"},
    // Collections.h
    {"TCollection.FItems", "owned: its items"},
    {"TCollectionItem.FCollection", "back link: the collection that owns the item"},
    {"TCollectionItem.FCreateCollection", "back link: the collection that owns the item"},
    {"TOwnedCollection.FOwner", "back link: the persistent that owns the collection"},
    // Component.h
    {"TComponent.FComponents", "owned: its components"},
    {"TComponent.FCreateOwner", "back link: its owner"},
    {"TFreeNotify.Component", "notified: free notifications both ways: each side's removes the other"},
    {"TComponent.FListeners", "notified: cleared by the holder's Notification as it goes (Component.cpp)"},
    {"TComponent.FOwner", "back link: its owner"},
    // Filer.h
    {"TWriter.FRoot", "lent: the root of one write"},
    // FmxObject.h
    {"TFmxObject.FChildren", "owned: its children"},
    {"TFmxObject.FParent", "back link: its parent"},
    // Threads.h
    {"TMonitorLock.FObject", "watched: the locked object, with its life watched beside it"},
    // UITypes.h
    {"TDragObject.Source", "lent: the source of one drag"},
    // Controls3D.h
    {"TCamera.FTarget",
     "notified: cleared by the holder's Notification as it goes (Controls3D.cpp), whatever owners either moves to"},
    {"TControl3D.FPosition", "owned: the holder frees it (Controls3D.cpp)"},
    {"TControl3D.FRotationAngle", "owned: the holder frees it (Controls3D.cpp)"},
    {"TControl3D.FRotationCenter", "owned: the holder frees it (Controls3D.cpp)"},
    {"TControl3D.FScale", "owned: the holder frees it (Controls3D.cpp)"},
    {"TCustomMesh.FData", "owned: the holder frees it (Controls3D.cpp)"},
    {"TCustomMesh.FMaterialSource", "notified: cleared by the holder's Notification as it goes (Controls3D.cpp)"},
    {"TProxyObject.FSourceObject",
     "notified: cleared by the holder's Notification as it goes (Controls3D.cpp); the draw source while it draws"},
};

// The reading of the check on a small tree of headers: raw pointers to
// objects (directly, in containers, through an alias) are found; watched,
// owning and non-object ones are not.
TEST(PointerFieldsTest, FindsRawPointersToObjectsAndNothingElse) {
  namespace fs = std::filesystem;
  // The tree lives under the test framework's temporary directory with a fixed name, so two runs
  // at the same time on one machine would share it and disturb each other.
  const fs::path root = fs::path(testing::TempDir()) / "pointer-fields";
  // Removes what an interrupted run may have left, since a stale header in the tree could add
  // fields to the result. Nothing happens when the directory does not exist.
  fs::remove_all(root);
  // Creates the root and the folder in it together. The header sits one level down so that the
  // result shows the path is given relative to the root, folder included, and that the folder is
  // entered.
  fs::create_directories(root / "area");
  // The header is only read as text and never compiled, so its types need not be complete. FRaw,
  // FConst, FList and FAliased reach objects directly, through const, in a vector and through an
  // alias; TOther counts although it derives from TObject only by way of TThing. TList2 has no
  // base class but offers Life(), and a pointer to it counts too, while TPlain has neither and
  // does not. The stream is a temporary that closes at the end of this statement, so the file is
  // complete before it is read.
  std::ofstream(root / "area" / "Fields.h") << R"(
class TObject { public: TLifeWatch Life() const; };
class TList2 { public: TLifeWatch Life() const { return FLife.Watch(); } };
class TThing : public TObject {};
class TOther : public TThing {};
struct TPlain {};
using TThings = TDictionary<std::string, TThing*>;
class THolder : public TObject {
 public:
  TThing* Get() const { return FRaw; }  // a function, no field
 private:
  TThing* FRaw = nullptr;
  const TOther* FConst;
  std::vector<TOther*> FList;
  TThings FAliased;
  TList2* FContainer = nullptr;
  TKept<TThing> FKept;
  std::unique_ptr<TThing> FOwned;
  TObjectList<TThing> FOwnedList;
  std::function<void(TThing*)> FCallback;
  TPlain* FPlain = nullptr;
  std::string* FText = nullptr;
  std::vector<int*> FNumbers;
  // TThing* FCommented;
};
)";
  // Keyed by "Class.Field", so the order in which the fields are found does not matter to the
  // comparison.
  std::map<std::string, std::string> found;
  // Joins the header and the pointee into one string, such as "area/Fields.h TThing", so that a
  // single comparison covers the field, where it was found and the class it points to.
  for (const auto& [field, where] : PointerFields::RawObjectPointerFields(root.string()))
    found[field] = where.Header + " " + where.Pointee;
  // Just five of the fields are expected. For FAliased the pointee is TThing, the class behind the
  // alias, and not the alias name TThings. Left out are the owning and watching holders (FKept,
  // FOwned, FOwnedList), the callback that merely takes a pointer, pointers to types that are not
  // objects (FPlain, FText, FNumbers), the function Get and the field inside a comment. A new kind
  // of holder needs a field in the text above and, if it should be found, an entry here.
  const std::map<std::string, std::string> expected = {
      {"THolder.FRaw", "area/Fields.h TThing"},         {"THolder.FConst", "area/Fields.h TOther"},
      {"THolder.FList", "area/Fields.h TOther"},        {"THolder.FAliased", "area/Fields.h TThing"},
      {"THolder.FContainer", "area/Fields.h TList2"},
  };
  // Compares the maps as a whole, so a field found by mistake fails the test just as a missed one
  // does.
  EXPECT_EQ(expected, found);
  // A failed expectation above does not end the test, so the tree is removed in that case as well.
  fs::remove_all(root);
}

// Ties the table to the real headers. Whoever adds a raw pointer field to an object in a platform
// header also adds an entry under "Class.Field", with its kind before the colon and the reason
// after it. The kinds in use are owned, back link, notified, watched, lent and registry. The entry
// is a statement about lifetime, so it has to change when the way the field is cleared or freed
// changes, even if the declaration stays the same.
TEST(PointerFieldsTest, EveryPlatformPointerFieldSaysHowItHoldsItsObject) {
  // The field named here is itself a key of the table, listed as a back link, so renaming it in
  // the component class means changing both this argument and that entry.
  ExpectEveryPointerFieldHeld("platform", "TComponent.FOwner", kPointerFields);
}

}  // namespace
