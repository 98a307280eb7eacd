// Filter values, inputs and the filter registry, without a GPU.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "platform/graphics/Filters.h"
#include "platform/graphics/Texture.h"
#include "platform/objects/Containers.h"

using namespace Korvane::Platform;

namespace {

// Holds one value of each type, so each typed getter and setter has a match and several
// mismatches. It sets up no shaders, which is enough for tests that never get as far as drawing.
class TValuesFilter : public TFilter {
  KORVANE_CLASS(TValuesFilter, TFilter)
 public:
  TValuesFilter() = default;
  static TFilterRec FilterAttr() {
    return {"Values",
            "A filter of every value type.",
            {TFilterValueRec::CreateFloat("Amount", "An amount.", 0.5f, 0, 2),
             TFilterValueRec::CreatePoint("Center", "A point.", {3, 4}, {0, 0}, {100, 100}),
             TFilterValueRec::CreateColor("Tint", "A colour.", 0xFF102030),
             TFilterValueRec::CreateBitmap("Overlay", "A bitmap.")}};
  }
  const TFilterClass* FilterClass() const override { return FilterClassOf<TValuesFilter>(); }
  // Gives the tests access to TFilter::OutputSide, the rounding of a computed side to whole
  // pixels.
  static Integer Side(double AValue) { return TFilter::OutputSide(AValue); }
};
KORVANE_IMPLEMENT_CLASS(TValuesFilter, "Korvane.Test.Filters")

class TOtherFilter : public TFilter {
  KORVANE_CLASS(TOtherFilter, TFilter)
 public:
  TOtherFilter() = default;
  // "Other" is the name the registry finds the class by; the class name "TOtherFilter" is
  // separate, and the registry test checks both.
  static TFilterRec FilterAttr() { return {"Other", "Another filter.", {}}; }
  const TFilterClass* FilterClass() const override { return FilterClassOf<TOtherFilter>(); }
};
KORVANE_IMPLEMENT_CLASS(TOtherFilter, "Korvane.Test.Filters")

class TThirdFilter : public TFilter {
  KORVANE_CLASS(TThirdFilter, TFilter)
 public:
  TThirdFilter() = default;
  // A third class lets one category hold two classes, which is needed to test their order.
  static TFilterRec FilterAttr() { return {"Third", "A third filter.", {}}; }
  const TFilterClass* FilterClass() const override { return FilterClassOf<TThirdFilter>(); }
};
KORVANE_IMPLEMENT_CLASS(TThirdFilter, "Korvane.Test.Filters")

TEST(FilterTest, ValuesStartAtTheirDefaultsAndAreReadAndWrittenByName) {
  TObjectPtr<TValuesFilter> filter(TValuesFilter::Create());
  ASSERT_EQ(4u, filter->Values().size());
  EXPECT_EQ(0.5f, filter->ValueAsFloat("Amount"));
  EXPECT_EQ((TPointF{3, 4}), filter->ValueAsPoint("Center"));
  EXPECT_EQ(0xFF102030u, filter->ValueAsColor("Tint"));
  // A bitmap value has no default picture, so it starts as null.
  EXPECT_EQ(nullptr, filter->ValueAsBitmap("Overlay"));

  filter->SetValueAsFloat("Amount", 1.5f);
  filter->SetValueAsPoint("Center", {7, 8});
  filter->SetValueAsColor("Tint", 0x80FFFFFF);
  TObjectPtr<TBitmap> bitmap(TBitmap::Create(2, 2));
  filter->SetValueAsBitmap("Overlay", bitmap.get());
  EXPECT_EQ(1.5f, filter->ValueAsFloat("Amount"));
  EXPECT_EQ((TPointF{7, 8}), filter->ValueAsPoint("Center"));
  EXPECT_EQ(0x80FFFFFFu, filter->ValueAsColor("Tint"));
  // The same pointer comes back: the value refers to the caller's bitmap and is not a copy of it.
  EXPECT_EQ(bitmap.get(), filter->ValueAsBitmap("Overlay"));
  // The class's own record keeps its defaults.
  EXPECT_EQ(0.5f, TValuesFilter::FilterAttr().Values[0].Value.Float);
}

TEST(FilterTest, UnknownNamesAndOtherTypesRaise) {
  TObjectPtr<TValuesFilter> filter(TValuesFilter::Create());
  EXPECT_THROW(filter->ValueAsFloat("amount"), EFilterException) << "names compare exactly";
  // Writing to an unknown name raises as reading does; it doesn't add a value.
  EXPECT_THROW(filter->SetValueAsFloat("Missing", 1), EFilterException);
  // From here on the names exist but hold another type. A float is not converted to a point, and a
  // null bitmap doesn't excuse the wrong type either.
  EXPECT_THROW(filter->ValueAsPoint("Amount"), EFilterException);
  EXPECT_THROW(filter->SetValueAsColor("Center", 0), EFilterException);
  EXPECT_THROW(filter->SetValueAsBitmap("Tint", nullptr), EFilterException);
  // The refused calls have left the value at its default.
  EXPECT_EQ(0.5f, filter->ValueAsFloat("Amount"));
}

TEST(FilterTest, InputsReplaceOneAnotherAndGiveTheInputSize) {
  TObjectPtr<TValuesFilter> filter(TValuesFilter::Create());
  // With no input of any kind the size is 0 x 0, not an error.
  EXPECT_EQ((TSize{0, 0}), filter->InputSize());
  TObjectPtr<TBitmap> bitmap(TBitmap::Create(30, 20));
  filter->SetInputBitmap(bitmap.get());
  EXPECT_EQ((TSize{30, 20}), filter->InputSize());
  TObjectPtr<TTexture> texture(TTexture::Create());
  texture->SetSize(8, 6);
  filter->SetInput(texture.get());
  // Bitmap and texture exclude each other: setting one drops the other, here the bitmap and a few
  // lines below the texture.
  EXPECT_EQ(nullptr, filter->InputBitmap());
  EXPECT_EQ((TSize{8, 6}), filter->InputSize());
  filter->SetInputBitmap(bitmap.get());
  EXPECT_EQ(nullptr, filter->Input());

  // An input filter comes first: its output size (nothing rendered yet: 0).
  TObjectPtr<TOtherFilter> upstream(TOtherFilter::Create());
  // Unlike a texture, an input filter hides the bitmap without dropping it. That is why 30 x 20 is
  // back at the end of the test, once the input filter is gone.
  filter->SetInputFilter(upstream.get());
  EXPECT_EQ((TSize{0, 0}), filter->InputSize());
  // A chain back to the filter itself is refused.
  EXPECT_THROW(upstream->SetInputFilter(filter.get()), EFilterException);
  // The shortest possible loop. As an input filter is rendered before the filter that uses it, a
  // loop would have no first filter to start with.
  EXPECT_THROW(filter->SetInputFilter(filter.get()), EFilterException);
  // The refused call must not leave half a link behind.
  EXPECT_EQ(nullptr, upstream->InputFilter());
  // A freed input filter leaves the chain.
  upstream.reset();
  EXPECT_EQ(nullptr, filter->InputFilter());
  EXPECT_EQ((TSize{30, 20}), filter->InputSize());
}

// Inputs and bitmap values are the user's: freed, the filter holds none
// of them (the input size reads 0).
TEST(FilterTest, AFreedInputOrBitmapValueIsNoneOfTheFilters) {
  TObjectPtr<TValuesFilter> filter(TValuesFilter::Create());
  // A raw pointer, because the test frees the bitmap itself halfway through; a TObjectPtr would
  // free it a second time.
  TBitmap* bitmap = TBitmap::Create(30, 20);
  filter->SetInputBitmap(bitmap);
  // One bitmap serves as both input and value, so a single Free has to clear two references.
  filter->SetValueAsBitmap("Overlay", bitmap);
  bitmap->Free();
  EXPECT_EQ(nullptr, filter->InputBitmap());
  EXPECT_EQ(nullptr, filter->ValueAsBitmap("Overlay"));
  EXPECT_EQ((TSize{0, 0}), filter->InputSize());
  // The same for a texture, which reaches the filter through another setter.
  TTexture* texture = TTexture::Create();
  texture->SetSize(8, 6);
  filter->SetInput(texture);
  texture->Free();
  EXPECT_EQ(nullptr, filter->Input());
  EXPECT_EQ((TSize{0, 0}), filter->InputSize());
}

TEST(FilterTest, EmptyInputRendersNothing) {
  TObjectPtr<TValuesFilter> filter(TValuesFilter::Create());
  // Nothing is set as input, so Render returns null before it needs a GPU.
  EXPECT_EQ(nullptr, filter->Render());
  // One side of zero is enough to make the input empty, even with a height of 5.
  TObjectPtr<TBitmap> empty(TBitmap::Create(0, 5));
  filter->SetInputBitmap(empty.get());
  TBitmap* output = filter->Apply();
  // Apply still hands out a bitmap when there is nothing to draw; callers test IsEmpty and not
  // null.
  ASSERT_NE(nullptr, output);
  EXPECT_TRUE(output->IsEmpty());
  EXPECT_EQ((TSize{0, 0}), filter->OutputSize());
}

TEST(FilterTest, OutputSidesRoundHalvesToEvenAndStayInRange) {
  // Halves go to the even neighbour: 99.5 and 100.5 both give 100, 0.5 gives 0 and 1.5 gives 2.
  // Negative numbers and NaN give 0, and whatever exceeds an Integer gives INT_MAX. The range has
  // to be checked before the conversion, since converting a double that doesn't fit is undefined
  // in C++.
  const struct {
    double Value;
    Integer Side;
  } cases[] = {{99.5, 100}, {100.5, 100}, {100.49, 100}, {0.4, 0}, {0.5, 0}, {1.5, 2}, {-3, 0},
               {std::nan(""), 0}, {1e12, INT_MAX}, {INFINITY, INT_MAX}, {-INFINITY, 0}};
  for (const auto& c : cases) EXPECT_EQ(c.Side, TValuesFilter::Side(c.Value)) << c.Value;
}

TEST(FilterManagerTest, RegistryKeepsCategoriesAndClassesInOrder) {
  // The registry is shared by the whole process, so the test empties it before it counts.
  TFilterManager::UnInitialize();
  EXPECT_EQ(0, TFilterManager::FilterClassCount());
  TFilterManager::RegisterFilter("Style", FilterClassOf<TValuesFilter>());
  TFilterManager::RegisterFilter("Blur", FilterClassOf<TOtherFilter>());
  TFilterManager::RegisterFilter("Style", FilterClassOf<TThirdFilter>());
  // A class can be registered once across all categories: TValuesFilter is already in "Style", so
  // "Blur" is refused too, and the count stays at 3.
  EXPECT_THROW(TFilterManager::RegisterFilter("Blur", FilterClassOf<TValuesFilter>()), EListError);
  EXPECT_EQ(3, TFilterManager::FilterClassCount());
  // Categories come in the order of their first registration, not sorted, and "Style" appears once
  // although two classes use it.
  EXPECT_EQ((std::vector<std::string>{"Style", "Blur"}), TFilterManager::FilterCategories());
  EXPECT_EQ((std::vector<const TFilterClass*>{FilterClassOf<TValuesFilter>(), FilterClassOf<TThirdFilter>()}),
            TFilterManager::FilterClassesByCategory("Style"));
  // An unknown category gives an empty list and doesn't raise.
  EXPECT_TRUE(TFilterManager::FilterClassesByCategory("Geometry").empty());
  const TFilterClass* other = TFilterManager::FilterClassByName("Other");
  ASSERT_EQ(FilterClassOf<TOtherFilter>(), other);
  EXPECT_EQ("TOtherFilter", other->ClassName());
  // Names compare exactly, and a miss returns null.
  EXPECT_EQ(nullptr, TFilterManager::FilterClassByName("other"));
  // The descriptor makes filters of its class.
  TObjectPtr<TFilter> made(other->CreateFilter());
  EXPECT_EQ("TOtherFilter", made->ClassName());
  // The filter leads back to the very descriptor that made it, so descriptors can be compared by
  // pointer.
  EXPECT_EQ(other, made->FilterClass());

  TFilterManager::UnInitialize();
  EXPECT_EQ(0, TFilterManager::FilterClassCount());
  EXPECT_TRUE(TFilterManager::FilterCategories().empty());
  // After the reset the class can be registered again, this time in another category than before.
  TFilterManager::RegisterFilter("Blur", FilterClassOf<TValuesFilter>());
  EXPECT_EQ(1, TFilterManager::FilterClassCount());
  // Leaves the registry empty for the tests that follow in the same process.
  TFilterManager::UnInitialize();
}

}  // namespace
