/*
 * Exercises the object runtime through a few small classes and records declared here: class
 * metadata, creation steps, the class registry, properties and events reached by name, and TValue
 * conversions. The classes get their property tables in the KORVANE_IMPLEMENT_CLASS blocks, and
 * the tests look those tables up through ClassInfo or ClassType. TShape writes its creation steps
 * into a trace string and TCube overrides some of them and counts destructions, so order and
 * lifetime can be read from plain fields. The counter and the failure switch in TCube are static
 * and shared between tests, so a test compares the counter with a value taken beforehand and puts
 * the switch back.
 */
#include "platform/objects/Object.h"
#include "platform/graphics/Types3D.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>

namespace ObjectTestTypes {

using namespace Korvane::Platform;

enum TShade { shLight, shMedium, shDark };
// The names stand in the order of the enumerators: shDark has ordinal 2 and reads as the third
// name, so both lists have to change together.
KORVANE_ENUM(TShade, "shLight", "shMedium", "shDark")
using TShades = TSet<TShade>;

struct TSpot {
  float X = 0, Y = 0;
  // Compares both floats exactly, which lets a test check in one step that a whole record went
  // through a property.
  bool operator==(const TSpot&) const = default;
};
KORVANE_RECORD(TSpot)

// Records the order in which construction steps reach the most derived class.
class TShape : public TObject {
  KORVANE_CLASS(TShape, TObject)
 public:
  TShape() = default;
  // Each step appends its name and a semicolon, so the string tells both which override ran and in
  // what order.
  std::string Trace;
  int Width() const { return FWidth; }
  void SetWidth(int AValue) {
    FWidth = AValue;
    // Counts calls of the setter, not changes of value: setting the same width again counts too. A
    // property write that went straight into the field would leave this at 0.
    ++Changes;
  }
  int Changes = 0;
  std::string Caption;
  TShade Shade = shMedium;
  TShades Shades{shLight};
  double Opacity = 1.0;
  TSpot Spot;
  TEvent<void(TObject*)> OnClick;

 protected:
  // ClassName() and Rebuild() both resolve to the most derived class here, so a TCube traces
  // "Construct:TCube;TCube.Rebuild;" although this body belongs to TShape. A C++ constructor could
  // not do that, since a virtual call made there stops at the class being constructed.
  void Construct() override {
    inherited::Construct();
    Trace += "Construct:" + ClassName() + ";";
    Rebuild();
  }
  void AfterConstruction() override { Trace += "After;"; }
  virtual void Rebuild() { Trace += "TShape.Rebuild;"; }

 private:
  // Has to equal the Default(10) registered for Width, or a fresh TShape would no longer count as
  // being at its default.
  int FWidth = 10;
};

class TCube : public TShape {
  KORVANE_CLASS(TCube, TShape)
 public:
  TCube() = default;
  // The parameter list matches the signature of OnClick, so this method can be bound to that
  // event.
  void Clicked(TObject*) { ++Clicks; }
  int Clicks = 0;
  // Static because the failure must be chosen before the object exists. While it is true every
  // TCube creation throws, so whoever sets it must clear it again.
  static bool FailInConstruct;
  static int Destroyed;
  ~TCube() override { ++Destroyed; }

 protected:
  void Construct() override {
    inherited::Construct();
    // Thrown after the C++ constructor has finished, so the language does not destroy the object
    // by itself; the code that runs Construct has to do it.
    if (FailInConstruct) throw EConvertError("cube failed");
  }
  // Leaves out the inherited call, so "TShape.Rebuild;" does not appear in the trace of a TCube.
  void Rebuild() override { Trace += "TCube.Rebuild;"; }
};
bool TCube::FailInConstruct = false;
int TCube::Destroyed = 0;

// The pure virtual Run keeps this class from being instantiated, yet it has class info and can be
// registered like the others.
class TAbstractThing : public TObject {
  KORVANE_CLASS(TAbstractThing, TObject)
 public:
  virtual void Run() = 0;
};

// Small before Value forces padding: where a double is aligned to eight bytes, Value starts at
// offset 8, not 1. A field table that merely added up sizes would therefore give wrong offsets.
struct TFielded {
  int8_t Small;
  double Value;
  std::array<float, 3> Triple;
  bool Flag;
};
// The order of this list is the order of the field table, which the test reads by index. TSpot is
// declared without such a list and has no table.
KORVANE_RECORD_FIELDS(TFielded, KORVANE_FIELD(TFielded, Small), KORVANE_FIELD(TFielded, Value),
                      KORVANE_FIELD(TFielded, Triple), KORVANE_FIELD(TFielded, Flag))

}  // namespace ObjectTestTypes

using namespace ObjectTestTypes;

// Naming a field as both reader and writer makes a property work on it directly. Width alone has a
// setter method here, so only writes to Width move Changes.
KORVANE_IMPLEMENT_CLASS(TShape, "Korvane.Test.Shapes", [](TClassBuilder<TShape>& B) {
  B.Property("Width", &TShape::Width, &TShape::SetWidth).Default(10);
  B.Property("Caption", &TShape::Caption, &TShape::Caption).Default("");
  B.Property("Shade", &TShape::Shade, &TShape::Shade).Default(shMedium);
  B.Property("Shades", &TShape::Shades, &TShape::Shades);
  // The predicate decides whether the value is stored: 1.0 is not, 0.5 is.
  B.Property("Opacity", &TShape::Opacity, &TShape::Opacity).Stored([](const TShape* S) {
    return S->Opacity != 1.0;
  });
  B.Property("Spot", &TShape::Spot, &TShape::Spot);
  B.Property("OnClick", &TShape::OnClick, &TShape::OnClick);
  B.ReadOnly("Changes", &TShape::Changes);
})
KORVANE_IMPLEMENT_CLASS(TCube, "Korvane.Test.Shapes", [](TClassBuilder<TCube>& B) {
  B.Method("Clicked", &TCube::Clicked);
  // Reuses the accessors of TShape and changes only the default. The field still starts at 10, so
  // a fresh TCube is not at its default of 20.
  B.Property("Width", &TShape::Width, &TShape::SetWidth).Default(20);
})
KORVANE_IMPLEMENT_CLASS(TAbstractThing, "Korvane.Test.Shapes")

namespace {

TEST(ObjectTest, ClassIdentityAndNames) {
  TObjectPtr<TCube> cube(TCube::Create());
  EXPECT_EQ("TCube", cube->ClassName());
  EXPECT_EQ("Korvane.Test.Shapes.TCube", cube->QualifiedClassName());
  EXPECT_EQ("Korvane.Test.Shapes", cube->UnitName());
  EXPECT_TRUE(cube->InheritsFrom(TShape::ClassInfo()));
  EXPECT_TRUE(cube->InheritsFrom(TObject::ClassInfo()));
  EXPECT_FALSE(TShape::ClassInfo()->InheritsFrom(TCube::ClassInfo()));
  EXPECT_EQ(TShape::ClassInfo(), TCube::ClassInfo()->ClassParent());
  EXPECT_EQ(sizeof(TCube), cube->InstanceSize());
}

// "After;" closes both traces, so AfterConstruction runs once the whole Construct chain has
// returned, for the base class and the derived one.
TEST(ObjectTest, ConstructionReachesTheOverrides) {
  TObjectPtr<TCube> cube(TCube::Create());
  EXPECT_EQ("Construct:TCube;TCube.Rebuild;After;", cube->Trace);
  TObjectPtr<TShape> shape(TShape::Create());
  EXPECT_EQ("Construct:TShape;TShape.Rebuild;After;", shape->Trace);
}

TEST(ObjectTest, FailedConstructionDestroysTheObject) {
  TCube::FailInConstruct = true;
  // The counter runs on from test to test, so only its growth by one means anything.
  int before = TCube::Destroyed;
  EXPECT_THROW(TCube::Create(), EConvertError);
  // Cleared before the last check; the expectations do not end the test, so this line is reached
  // even when one of them fails.
  TCube::FailInConstruct = false;
  EXPECT_EQ(before + 1, TCube::Destroyed);
}

TEST(ObjectTest, FreeAndNilClearsTheReferenceFirst) {
  TCube* cube = TCube::Create();
  int before = TCube::Destroyed;
  FreeAndNil(cube);
  EXPECT_EQ(nullptr, cube);
  EXPECT_EQ(before + 1, TCube::Destroyed);
  FreeAndNil(cube);  // nil: nothing happens
}

TEST(ObjectTest, RegistryAndVirtualConstructor) {
  // For an unknown name GetClass returns null while FindClass raises. Both checks need TCube to be
  // unregistered when the test starts.
  EXPECT_EQ(nullptr, GetClass("TCube"));
  EXPECT_THROW(FindClass("TCube"), EClassNotFound);
  RegisterClasses({TShape::ClassInfo(), TCube::ClassInfo(), TAbstractThing::ClassInfo()});
  // A lookup ignores case and takes the short name or the one qualified by its unit.
  EXPECT_EQ(TCube::ClassInfo(), FindClass("tcube"));
  EXPECT_EQ(TCube::ClassInfo(), FindClass("Korvane.Test.Shapes.TCube"));
  TObjectPtr<TObject> made(FindClass("TCube")->CreateInstance());
  EXPECT_EQ("TCube", made->ClassName());
  EXPECT_EQ("Construct:TCube;TCube.Rebuild;After;", static_cast<TCube*>(made.get())->Trace);
  EXPECT_FALSE(TAbstractThing::ClassInfo()->CanCreate());
  EXPECT_THROW(TAbstractThing::ClassInfo()->CreateInstance(), EAbstractError);
  // Takes the classes out again, so that the checks at the top also hold when the test is repeated
  // in one run.
  UnRegisterClasses({TShape::ClassInfo(), TCube::ClassInfo(), TAbstractThing::ClassInfo()});
  EXPECT_EQ(nullptr, GetClass("TCube"));
}

TEST(ObjectTest, PropertiesGoThroughTheAccessors) {
  TObjectPtr<TCube> cube(TCube::Create());
  TClass c = cube->ClassType();
  const TPropInfo* width = c->FindProperty("WIDTH");
  ASSERT_NE(nullptr, width);
  EXPECT_EQ(tkInteger, width->PropType->Kind);
  width->SetValue(cube.get(), TValue::From(42));
  EXPECT_EQ(42, cube->Width());
  EXPECT_EQ(1, cube->Changes);  // the setter ran
  EXPECT_EQ(42, width->GetValue(cube.get()).AsInteger());
  EXPECT_THROW(width->SetValue(cube.get(), TValue::From(std::string("x"))), EInvalidCast);
  // Changes is found by name, but it was registered without a writer, so the refusal is a property
  // error and not a failed cast.
  EXPECT_THROW(c->FindProperty("Changes")->SetValue(cube.get(), TValue::From(1)), EPropertyError);
  EXPECT_EQ(nullptr, c->FindProperty("Missing"));

  // Enumerations, sets, records and events.
  c->FindProperty("Shade")->SetValue(cube.get(), TValue::From(shDark));
  EXPECT_EQ(shDark, cube->Shade);
  EXPECT_EQ("shDark", c->FindProperty("Shade")->GetValue(cube.get()).ToString());
  EXPECT_EQ("[shLight]", c->FindProperty("Shades")->GetValue(cube.get()).ToString());
  c->FindProperty("Spot")->SetValue(cube.get(), TValue::From(TSpot{1, 2}));
  EXPECT_EQ((TSpot{1, 2}), cube->Spot);
  EXPECT_EQ(tkRecord, c->FindProperty("Spot")->PropType->Kind);
  EXPECT_EQ("TSpot", c->FindProperty("Spot")->PropType->Name);

  const TMethodInfo* m = c->FindMethod("clicked");
  ASSERT_NE(nullptr, m);
  // MakeEvent binds the method entry to this cube and yields a value the event property accepts.
  // Calling OnClick then runs Clicked on the cube, and Clicks goes from 0 to 1.
  c->FindProperty("OnClick")->SetValue(cube.get(), m->MakeEvent(cube.get()));
  cube->OnClick(nullptr);
  EXPECT_EQ(1, cube->Clicks);
  // The way back: from the stored event value and its object to the same method entry.
  EXPECT_EQ(m, c->FindMethodFor(c->FindProperty("OnClick")->GetValue(cube.get()), cube.get()));
}

// A value of the property's own type goes straight to the setter; another
// type is converted as SetValue converts it, and refused the same way.
TEST(ObjectTest, TypedValuesGoThroughTheSetter) {
  TObjectPtr<TCube> cube(TCube::Create());
  TClass c = cube->ClassType();
  const TPropInfo* width = c->FindProperty("Width");
  width->SetTypedValue(cube.get(), 7);
  EXPECT_EQ(7, cube->Width());
  EXPECT_EQ(1, cube->Changes);
  width->SetTypedValue(cube.get(), int64_t{9});  // converted
  EXPECT_EQ(9, cube->Width());
  EXPECT_EQ(2, cube->Changes);
  EXPECT_THROW(width->SetTypedValue(cube.get(), std::string("x")), EInvalidCast);
  c->FindProperty("Spot")->SetTypedValue(cube.get(), TSpot{3, 4});
  EXPECT_EQ((TSpot{3, 4}), cube->Spot);
  c->FindProperty("Opacity")->SetTypedValue(cube.get(), 0.25);
  EXPECT_EQ(0.25, cube->Opacity);
  EXPECT_THROW(c->FindProperty("Changes")->SetTypedValue(cube.get(), 1), EPropertyError);
}

TEST(ObjectTest, PropertyOrderDefaultsAndStoredPredicates) {
  std::vector<std::string> names;
  // TShape declares eight properties and TCube declares Width again, yet the list has eight names
  // and not nine.
  for (const TPropInfo* p : TCube::ClassInfo()->Properties()) names.push_back(p->Name);
  // The redeclared Width keeps its place; base-class properties come first.
  EXPECT_EQ((std::vector<std::string>{"Width", "Caption", "Shade", "Shades", "Opacity", "Spot",
                                      "OnClick", "Changes"}),
            names);
  TObjectPtr<TCube> cube(TCube::Create());
  TObjectPtr<TShape> shape(TShape::Create());
  // The same name gives a different entry for each class, which is how the two defaults, 20 and
  // 10, exist side by side.
  const TPropInfo* cubeWidth = TCube::ClassInfo()->FindProperty("Width");
  const TPropInfo* shapeWidth = TShape::ClassInfo()->FindProperty("Width");
  EXPECT_TRUE(shapeWidth->IsDefault(shape.get()));   // 10 = 10
  EXPECT_FALSE(cubeWidth->IsDefault(cube.get()));    // 10 <> 20
  cube->SetWidth(20);
  EXPECT_TRUE(cubeWidth->IsDefault(cube.get()));
  const TPropInfo* opacity = TCube::ClassInfo()->FindProperty("Opacity");
  EXPECT_FALSE(opacity->IsStored(cube.get()));
  cube->Opacity = 0.5;
  EXPECT_TRUE(opacity->IsStored(cube.get()));
  EXPECT_TRUE(TCube::ClassInfo()->FindProperty("Caption")->IsDefault(cube.get()));
  EXPECT_TRUE(TCube::ClassInfo()->FindProperty("Shade")->IsDefault(cube.get()));
}

TEST(TypeInfoTest, RecordFieldTablesAndStaticArrays) {
  using ObjectTestTypes::TFielded;
  const TTypeInfo* type = TypeInfo<TFielded>();
  EXPECT_EQ(tkRecord, type->Kind);
  EXPECT_EQ(sizeof(TFielded), type->Size);
  ASSERT_NE(nullptr, type->Fields);
  // An ASSERT, because the lines below index up to f[3] and must not run on a shorter table.
  ASSERT_EQ(4u, type->Fields->size());
  const auto& f = *type->Fields;
  EXPECT_EQ("Small", f[0].Name);
  EXPECT_EQ(offsetof(TFielded, Value), f[1].Offset);
  EXPECT_EQ(ftDouble, f[1].Type->FloatType);
  EXPECT_EQ(tkArray, f[2].Type->Kind);
  EXPECT_EQ(3, f[2].Type->ElementCount);
  EXPECT_EQ(ftSingle, f[2].Type->ElementType->FloatType);
  EXPECT_EQ(offsetof(TFielded, Flag), f[3].Offset);
  EXPECT_EQ("Boolean", f[3].Type->Name);
  EXPECT_EQ(nullptr, TypeInfo<ObjectTestTypes::TSpot>()->Fields) << "a record without a field table";
}

TEST(ValueTest, ConversionsAndText) {
  EXPECT_TRUE(TValue().IsEmpty());
  EXPECT_EQ("(empty)", TValue().ToString());
  EXPECT_EQ("True", TValue::From(true).ToString());
  EXPECT_EQ("False", TValue::From(false).ToString());
  EXPECT_EQ("0.1", TValue::From(0.1).ToString());
  // The float nearest to 0.1 is not the double nearest to 0.1, and the difference shows once it is
  // printed with 15 significant digits.
  EXPECT_EQ("0.100000001490116", TValue::From(0.1f).ToString());
  EXPECT_EQ("-5", TValue::From(int64_t{-5}).ToString());
  EXPECT_EQ("18446744073709551615", TValue::From(UINT64_MAX).ToString());
  EXPECT_EQ("x", TValue::From('x').ToString());
  // Records hold their value and show only that they are records.
  TValue point = TValue::From(TPoint{3, 4});
  EXPECT_EQ("(record)", point.ToString());
  EXPECT_EQ((TPoint{3, 4}), point.AsType<TPoint>());
  EXPECT_EQ("(record)", TValue::From(TMatrix::Identity()).ToString());
  EXPECT_EQ(TMatrix::Identity(), TValue::From(TMatrix::Identity()).AsType<TMatrix>());

  // Integers fit smaller integer types only when in range, and read as floats.
  TValue big = TValue::From(int64_t{3000000000});
  // 3000000000 is above the int32_t maximum of 2147483647. The 7 below is also held as int64_t but
  // fits, so the value decides and not only the type.
  EXPECT_FALSE(big.IsType<int32_t>());
  EXPECT_TRUE(big.IsType<int64_t>());
  EXPECT_TRUE(TValue::From(int64_t{7}).IsType<int32_t>());
  EXPECT_DOUBLE_EQ(7.0, TValue::From(7).AsExtended());
  EXPECT_THROW(TValue::From(1.5).AsInteger(), EInvalidCast);
  EXPECT_THROW(TValue::From(1).AsString(), EInvalidCast);
  EXPECT_THROW(TValue::From(1).AsBoolean(), EInvalidCast);
  EXPECT_THROW(TValue::From(shDark).AsInteger(), EInvalidCast);
  EXPECT_EQ(2, TValue::From(shDark).AsOrdinal());
  EXPECT_EQ("x", TValue::From('x').AsString());
  EXPECT_EQ('y', TValue::From(std::string("y")).AsType<char>());
  EXPECT_FALSE(TValue::From(std::string("yz")).IsType<char>());

  // Objects read as any class they derive from; nil reads as any class.
  TObjectPtr<TCube> cube(TCube::Create());
  TValue o = TValue::From(cube.get());
  EXPECT_EQ(cube.get(), o.AsType<TShape*>());
  TObjectPtr<TShape> shape(TShape::Create());
  EXPECT_FALSE(TValue::From(shape.get()).IsType<TCube*>());
  EXPECT_TRUE(TValue::From(static_cast<TCube*>(nullptr)).IsType<TShape*>());
  // rfind with position 0 can match only at the start; the rest of the text is left unchecked
  // because it differs from run to run.
  EXPECT_EQ(0u, o.ToString().rfind("(TCube @ ", 0));
  EXPECT_EQ("[shLight,shDark]", TValue::From(TShades{shLight, shDark}).ToString());
}

// A TValue is a record type of its own: held in a value, it reads back as
// itself, and any value (the empty one too) reads as a TValue.
TEST(ValueTest, AValueIsARecordThatValuesHold) {
  const TTypeInfo* type = TypeInfo<TValue>();
  EXPECT_EQ(tkRecord, type->Kind);
  EXPECT_EQ("TValue", type->Name);
  // The outer value holds a TValue, not a string: its type info is that of TValue, and the string
  // is reached only by reading it as a TValue first.
  TValue held = TValue::From(TValue::From(std::string("gold")));
  EXPECT_EQ(type, held.TypeInfo());
  EXPECT_EQ(tkUString, held.AsType<TValue>().Kind());
  EXPECT_EQ("gold", held.AsType<TValue>().AsString());
  EXPECT_EQ(7, TValue::From(7).AsType<TValue>().AsInteger());
  EXPECT_TRUE(TValue().IsType<TValue>());
  EXPECT_TRUE(TValue::From(TValue()).AsType<TValue>().IsEmpty());
  EXPECT_FALSE(held.IsType<std::string>());
}

// A value does not own the object it holds: once the object is freed, the
// value and its copies read as holding none (of any class), never the
// freed object.
TEST(ValueTest, AnObjectFreedSinceReadsAsNone) {
  TCube* cube = TCube::Create();
  const TValue value = TValue::From(cube);
  const TValue copy = value;
  const TValue held = TValue::From(value);
  cube->Free();
  // The third value is taken out of held after the object was freed, so the nested value has to
  // notice the loss as well. The kind stays tkClass even though the text reads as empty.
  for (const TValue& v : {value, copy, held.AsType<TValue>()}) {
    EXPECT_EQ(tkClass, v.Kind());
    EXPECT_EQ(nullptr, v.AsType<TShape*>());
    EXPECT_TRUE(v.IsType<TCube*>());
    EXPECT_EQ(nullptr, v.AsObject());
    EXPECT_EQ("(empty)", v.ToString());
  }
}

}  // namespace
