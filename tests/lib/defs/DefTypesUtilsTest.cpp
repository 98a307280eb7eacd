/*
 * Checks the text helpers that write and read points, colours, matrices, number arrays, flag sets
 * and component names, and the helper that copies vertex and index buffers into mesh data. Exact
 * strings pin the written form, and the readers are fed short, overlong and unreadable text to fix
 * what they fall back to. Some tests change process-wide state, namely the number settings, the
 * hook that judges component names and the hook that makes a buffer copy fail, and put it back
 * before they end. The copy-failure test steers its hook through two globals, which have to be set
 * before the copy is called.
 */
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "lib/defs/Korvane.DefTypes.Utils.h"
#include "platform/graphics/MeshData.h"
#include "platform/objects/Component.h"
#include "platform/rtl/Exceptions.h"

using namespace Korvane;

namespace {

// Restores the process's number settings when it ends.
struct TSettingsGuard {
  // The copy is taken when the guard is constructed, so the guard has to be declared before the
  // test assigns FormatSettings.
  TFormatSettings Saved = FormatSettings;
  ~TSettingsGuard() { FormatSettings = Saved; }
};

// EXPECT_FLOAT_EQ allows a few units in the last place, so values parsed from decimal text need
// not match bit for bit.
void ExpectPoint(const TPoint3D& AExpected, const TPoint3D& AActual) {
  EXPECT_FLOAT_EQ(AExpected.X, AActual.X);
  EXPECT_FLOAT_EQ(AExpected.Y, AActual.Y);
  EXPECT_FLOAT_EQ(AExpected.Z, AActual.Z);
}

TEST(DefTypesUtilsTest, WritersUseSevenDecimalsAndFourForColours) {
  EXPECT_EQ("0.0000000 1.0000000 0.0000000", Point3DToStr({0, 1, 0}));
  EXPECT_EQ("1.0000 1.0000 1.0000 1.0000", ColorFToStr({1, 1, 1, 1}));
  // Passing false leaves out the alpha component, so three numbers are written instead of four.
  EXPECT_EQ("0.5000 0.2500 0.1250", ColorFToStr({0.5f, 0.25f, 0.125f, 1}, false));
  EXPECT_EQ("-1.5000000,2.2500000,0.1000000,1.0000000", Vector3DToStr({-1.5f, 2.25f, 0.1f, 1}, ','));
  // 0.70710678 rounds up at the seventh decimal and is written as 0.7071068. The imaginary part
  // comes first and the real part last.
  EXPECT_EQ("0.0000000 0.0000000 0.7071068 0.7071068",
            Quaternion3DToStr({{0, 0, 0.70710678f}, 0.70710678f}));
  EXPECT_EQ("0.2500000 -3.0000000", PointFToStr({0.25f, -3}));
  // The byte writer puts a blank after each number, the last one included. The integer and float
  // writers put blanks only between numbers.
  EXPECT_EQ("1 2 255 ", ByteArrayToStr(std::vector<Byte>{1, 2, 255}));
  EXPECT_EQ("", ByteArrayToStr(std::vector<Byte>{}));
  EXPECT_EQ("-1 0 2147483647", IntArrayToStr(std::vector<Integer>{-1, 0, 2147483647}));
  EXPECT_EQ("0.5000000 2.0000000", FloatArrayToStr(std::vector<Single>{0.5f, 2}));
  EXPECT_EQ("1.0000000 2.0000000 3.0000000 4.0000000 5.0000000 6.0000000",
            Point3DArrayToStr(std::vector<TPoint3D>{{1, 2, 3}, {4, 5, 6}}));
  // Negative zero and values that round to zero carry no sign.
  EXPECT_EQ("0.0000000 0.0000000 0.0000000", Point3DToStr({-0.0f, -0.00000001f, 0}));
}

TEST(DefTypesUtilsTest, NumbersIgnoreTheProcessSettings) {
  TSettingsGuard guard;
  // German settings use a comma as the decimal separator, so a helper that consulted them would
  // write 1,5000000 and misread "1.5".
  FormatSettings = TFormatSettings::Create("de-DE");
  EXPECT_EQ("1.5000000 0.0000000 0.0000000", Point3DToStr({1.5f, 0, 0}));
  ExpectPoint({1.5f, 2.5f, 0}, StrToPoint3D("1.5 2.5"));
  EXPECT_EQ(0.25f, StrToFloatArray("0.25")[0]);
}

TEST(DefTypesUtilsTest, FixedReadersSplitAtCommasOrBlanks) {
  // Blanks around a comma and runs of blanks or tabs count as one separator, so the four spellings
  // give the same point.
  for (const char* text : {"1.5,2.5,3.5", "1.5 2.5 3.5", " 1.5 , 2.5 , 3.5 ", "1.5  2.5\t 3.5"}) {
    SCOPED_TRACE(text);
    ExpectPoint({1.5f, 2.5f, 3.5f}, StrToPoint3D(text));
  }
  // Numbers beyond the third are ignored, and missing ones stay zero.
  ExpectPoint({1, 2, 3}, StrToPoint3D("1 2 3 4 5"));
  ExpectPoint({7, 0, 0}, StrToPoint3D("7"));
  ExpectPoint({0, 0, 0}, StrToPoint3D("a b c"));
  // An unreadable part reads as zero but keeps its place, so the 5 still lands in Y.
  ExpectPoint({0, 5, 0}, StrToPoint3D("x,5"));
  ExpectPoint({0, 0, 0}, StrToPoint3D(""));
  TVector3D v = StrToVector3D("1 2 3 4");
  EXPECT_EQ((TVector3D{1, 2, 3, 4}), v);
  TQuaternion3D q = StrToQuaternion3D("0.1,0.2,0.3,0.9");
  EXPECT_FLOAT_EQ(0.3f, q.ImagPart.Z);
  EXPECT_FLOAT_EQ(0.9f, q.RealPart);
  EXPECT_EQ((TPointF{4, -1}), StrToPointF("4 -1 9"));
}

TEST(DefTypesUtilsTest, ArrayReadersSplitAtBlanksOnly) {
  // A tab does not separate here, unlike in the fixed readers. The whole text is one unreadable
  // part and yields a single zero; the comma in "1,5" has the same effect.
  EXPECT_EQ((std::vector<Single>{0}), StrToFloatArray("1\t2\t3"));
  EXPECT_EQ((std::vector<Single>{1, 0, 3}), StrToFloatArray("  1   x 3 "));
  EXPECT_EQ((std::vector<Single>{0}), StrToFloatArray("1,5"));
  EXPECT_TRUE(StrToFloatArray("   ").empty());
  // A leading $ or 0x marks hexadecimal, so $10 is 16 and 0xFF is 255. 2.5 is no integer and
  // becomes 0 instead of being rounded.
  EXPECT_EQ((std::vector<Integer>{16, -3, 0, 255}), StrToIntArray("$10 -3 2.5 0xFF"));
  // Integers outside the byte range keep their low eight bits: 256 becomes 0 and -1 becomes 255.
  // The unreadable x becomes 0.
  EXPECT_EQ((TBytes{1, 2, 0, 255, 0}), StrToByteArray("1 2 256 -1 x"));
  EXPECT_TRUE(StrToByteArray("").empty());
  // Seven numbers make two whole points, and the left-over 7 is dropped.
  std::vector<TPoint3D> points = StrToPoint3DArray("1 2 3 4 5 6 7");
  ASSERT_EQ(2u, points.size());
  ExpectPoint({4, 5, 6}, points[1]);
  // 600 numbers: the array grows past its first steps.
  std::string many;
  // The text ends in a blank, which must not add a 601st element.
  for (int i = 0; i < 600; ++i) many += std::to_string(i) + " ";
  std::vector<Single> values = StrToFloatArray(many);
  ASSERT_EQ(600u, values.size());
  EXPECT_EQ(599.0f, values.back());
}

TEST(DefTypesUtilsTest, MatrixTextRowByRowAndArraysColumnByColumn) {
  EXPECT_EQ(TMatrix3D::Identity(), StrToMatrix3D(""));
  EXPECT_EQ(TMatrix3D::Identity(), StrToMatrix3D("   "));
  // The thirteenth to fifteenth numbers fill m41 to m43, the fourth row, where the translation
  // sits.
  TMatrix3D m = StrToMatrix3D("1 0 0 0 0 1 0 0 0 0 1 0 5 6 7 1");
  EXPECT_EQ(5.0f, m.m41);
  EXPECT_EQ(6.0f, m.m42);
  EXPECT_EQ(7.0f, m.m43);
  EXPECT_EQ(1.0f, m.m44);
  std::string sixteen = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16";
  TMatrix3D rows = StrToMatrix3D(sixteen);
  EXPECT_EQ((std::vector<Single>{1, 2, 3, 4}), (std::vector<Single>{rows.m11, rows.m12, rows.m13, rows.m14}));
  // The array reader fills columns first: 1, 2, 3, 4 go down the first column, so the first row
  // reads 1, 5, 9, 13. The seventeenth number starts no second matrix.
  std::vector<TMatrix3D> columns = StrToMatrix3DArray(sixteen + " 99");
  ASSERT_EQ(1u, columns.size());
  EXPECT_EQ((std::vector<Single>{1, 5, 9, 13}),
            (std::vector<Single>{columns[0].m11, columns[0].m12, columns[0].m13, columns[0].m14}));
  // Fewer than sixteen numbers leave the rest of the identity.
  TMatrix3D part = StrToMatrix3D("2");
  EXPECT_EQ(2.0f, part.m11);
  EXPECT_EQ(1.0f, part.m22);
  // Written and read back.
  TMatrix3D t = TMatrix3D::CreateTranslation({1.25f, -2, 3});
  EXPECT_EQ("1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 "
            "0.0000000 0.0000000 1.0000000 0.0000000 1.2500000 -2.0000000 3.0000000 1.0000000",
            Matrix3DToStr(t));
  // Exact equality is fair here because 1.25, -2 and 3 survive seven decimals without rounding.
  EXPECT_EQ(t, StrToMatrix3D(Matrix3DToStr(t)));
  // The text is appended to the builder that is passed in, and the result holds what the builder
  // contained before as well.
  TStringBuilder builder("M=");
  EXPECT_EQ("M=" + Matrix3DToStr(t), Matrix3DToStr(t, ' ', &builder));
}

TEST(DefTypesUtilsTest, SetTexts) {
  EXPECT_EQ("Vertical,Horizontal",
            TextureFlippingsToStr({TTextureFlipping::Vertical, TTextureFlipping::Horizontal}));
  EXPECT_EQ("", TextureFlippingsToStr({}));
  // Case is ignored, and empty or unknown names are skipped. Blanks are not trimmed, so "
  // Horizontal" after a comma and a blank counts as unknown and only Vertical remains.
  struct Case {
    const char* Text;
    TTextureFlippings Expected;
  } cases[] = {
      {"Horizontal", {TTextureFlipping::Horizontal}},
      {"Vertical, Horizontal", {TTextureFlipping::Vertical}},
      {"vertical", {TTextureFlipping::Vertical}},
      {"Vertical,,Horizontal,Diagonal", {TTextureFlipping::Vertical, TTextureFlipping::Horizontal}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Expected, StrToTextureFlippings(c.Text)) << c.Text;

  // Sixteen set bits select the sixteen vertex formats, so the expected text pins both their names
  // and their order.
  TVertexFormats all = TVertexFormats::FromBits(0xFFFF);
  EXPECT_EQ("Vertex,Normal,Color0,Color1,Color2,Color3,ColorF0,ColorF1,ColorF2,ColorF3,TexCoord0,TexCoord1,"
            "TexCoord2,TexCoord3,BiNormal,Tangent",
            VertexFormatsToStr(all));
  EXPECT_EQ(all, StrToVertexFormats(VertexFormatsToStr(all)));
  EXPECT_EQ((TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Tangent}), StrToVertexFormats("tangent,Bogus,VERTEX"));
  EXPECT_EQ(TVertexFormats{}, StrToVertexFormats(std::string(300, 'x')));
}

TEST(DefTypesUtilsTest, ComponentNames) {
  // A leading digit gets an underscore put before it, and the blank and the hyphen are each
  // replaced by one.
  EXPECT_EQ("_3D_Model_1", SanitizeComponentName("3D Model-1"));
  EXPECT_EQ("", SanitizeComponentName(""));
  EXPECT_EQ("Caf_", SanitizeComponentName("Caf\xC3\xA9"));          // one UTF-16 code unit
  // The literal is split before the b because a hexadecimal escape would otherwise take that
  // letter as another digit.
  EXPECT_EQ("a__b", SanitizeComponentName("a\xF0\x9F\x98\x80" "b"));  // a surrogate pair
  // Sizes are counted in UTF-16 bytes, not in the UTF-8 bytes of the argument: one code unit gives
  // 2, a surrogate pair 4 and three letters 6.
  EXPECT_EQ(2, StringByteSize("\xC3\xA9"));
  EXPECT_EQ(4, StringByteSize("\xF0\x9F\x98\x80"));
  EXPECT_EQ(6, StringByteSize("abc"));

  TComponent* owner = TComponent::Create(nullptr);
  TComponent* a = TComponent::Create(owner);
  a->SetName("Cube");
  TComponent* b = TComponent::Create(owner);
  b->SetName("Cube_1");
  TComponent* child = TComponent::Create(owner);
  // The suffix is added to the last name tried, not to the first one: Cube is taken, Cube_1 is
  // taken, so the answer is Cube_1_1 and not Cube_2.
  EXPECT_EQ("Cube_1_1", GetUniqueComponentName(owner, "Cube"));
  EXPECT_EQ("Cube_1_1", GetUniqueComponentName(child, "Cube"));  // asks the owners too
  EXPECT_EQ("Cube", GetUniqueComponentName(nullptr, "Cube"));
  EXPECT_FALSE(IsComponentNameFree(owner, "cube"));
  // The hook is process-wide, so it is saved and put back. While it answers true, even a name held
  // by a sibling counts as free.
  auto saved = IsUniqueGlobalComponentNameProc;
  IsUniqueGlobalComponentNameProc = [](std::string_view) { return true; };
  EXPECT_TRUE(IsComponentNameFree(owner, "Cube"));
  IsUniqueGlobalComponentNameProc = saved;
  owner->Free();
}

TEST(DefTypesUtilsTest, FloatArrayHelpers) {
  // Each value is divided by the last one: 2/8, 4/8 and 8/8.
  EXPECT_EQ((std::vector<Single>{0.25f, 0.5f, 1}), DivideByLastValue(std::vector<Single>{2, 4, 8}));
  EXPECT_TRUE(DivideByLastValue(std::vector<Single>{}).empty());
  EXPECT_EQ(8.0f, ArrayLastValue(std::vector<Single>{2, 4, 8}));
  EXPECT_EQ(0.0f, ArrayLastValue(std::vector<Single>{}));
}

TEST(DefTypesUtilsTest, MeshDataCopy) {
  TVertexBuffer* vb = TVertexBuffer::Create(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::ColorF0}, 2);
  vb->SetVertices(1, {1, 2, 3});
  TIndexBuffer* ib = TIndexBuffer::Create(3, TIndexFormat::UInt32);
  // 70000 does not fit in sixteen bits, so it survives the copy only if the target also takes over
  // the 32-bit index format.
  ib->SetIndices(2, 70000);
  TMeshData* data = TMeshData::Create();
  DirtyHackApplyMeshDataBuffers(data, vb, ib);
  EXPECT_EQ(vb->Format(), data->VertexBuffer()->Format());
  EXPECT_EQ(2, data->VertexBuffer()->Length());
  // Different addresses show that the bytes were copied, so the caller still has to free its own
  // buffers below.
  EXPECT_NE(vb->Buffer(), data->VertexBuffer()->Buffer());
  EXPECT_EQ((TPoint3D{1, 2, 3}), data->VertexBuffer()->Vertices(1));
  EXPECT_EQ(TIndexFormat::UInt32, data->IndexBuffer()->Format());
  EXPECT_EQ(70000, data->IndexBuffer()->Indices(2));
  // The far side is the largest Z, the 3 of the vertex set above, so the box reflects the copied
  // vertices.
  EXPECT_EQ(3.0f, data->BoundingBox().Far);
  // An empty index buffer leaves the mesh data's indices as they are.
  TIndexBuffer* empty = TIndexBuffer::Create(0, TIndexFormat::UInt16);
  DirtyHackApplyMeshDataBuffers(data, nullptr, empty);
  EXPECT_EQ(3, data->IndexBuffer()->Length());
  // Null mesh data is accepted and the call simply returns.
  DirtyHackApplyMeshDataBuffers(nullptr, vb, ib);
  data->Free();
  vb->Free();
  ib->Free();
  empty->Free();
}

namespace {

// Which buffer's assignment fails, and how.
enum class TFailing { Vertices, Indices };
TFailing GFailing = TFailing::Vertices;
bool GFailWithBadAlloc = false;

// Installed as the fault hook for buffer assignment. It throws only for the kind of buffer chosen
// in GFailing and returns for the other, which lets that copy go ahead.
void FailAssign(const TObject* ABuffer) {
  const bool vertices = dynamic_cast<const TVertexBuffer*>(ABuffer) != nullptr;
  if (vertices != (GFailing == TFailing::Vertices)) return;
  if (GFailWithBadAlloc) throw std::bad_alloc();
  throw Exception("no room for the copy");
}

}  // namespace

// Both kinds of exception must come out as the library's Exception with the helper's name in
// front. Only a vertex failure also says which copy failed.
TEST(DefTypesUtilsTest, MeshDataCopyFailuresNameWhereTheyHappened) {
  struct TCase {
    TFailing Failing;
    bool BadAlloc;
    const char* Message;
  };
  const TCase cases[] = {
      {TFailing::Vertices, false, "DirtyHackApplyMeshDataBuffers() : failed to copy vertex data to buffer: no room for the copy"},
      {TFailing::Indices, false, "DirtyHackApplyMeshDataBuffers() : no room for the copy"},
      {TFailing::Vertices, true, "DirtyHackApplyMeshDataBuffers() : failed to copy vertex data to buffer: std::bad_alloc"},
      {TFailing::Indices, true, "DirtyHackApplyMeshDataBuffers() : std::bad_alloc"},
  };
  TVertexBuffer* vb = TVertexBuffer::Create(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal}, 3);
  TIndexBuffer* ib = TIndexBuffer::Create(6, TIndexFormat::UInt32);
  for (const TCase& c : cases) {
    // A fresh object for each case keeps vertices copied in one case from hiding a failure in the
    // next.
    TMeshData* data = TMeshData::Create();
    const TVertexFormats formatBefore = data->VertexBuffer()->Format();
    GFailing = c.Failing;
    GFailWithBadAlloc = c.BadAlloc;
    Platform::Detail::MeshBufferAssignFault = FailAssign;
    // This placeholder would show up in the message comparison if nothing were thrown.
    std::string message = "<none>";
    try {
      DirtyHackApplyMeshDataBuffers(data, vb, ib);
    } catch (const Exception& e) {
      message = e.Message();
    }
    // The hook is process-wide, so it is cleared before the checks and before later copies can run
    // into it.
    Platform::Detail::MeshBufferAssignFault = nullptr;
    EXPECT_EQ(c.Message, message);
    // The failing buffer is left as it was; the vertices went first.
    EXPECT_EQ(c.Failing == TFailing::Vertices ? 0 : 3, data->VertexBuffer()->Length());
    EXPECT_EQ(c.Failing == TFailing::Vertices ? formatBefore : vb->Format(), data->VertexBuffer()->Format());
    EXPECT_EQ(0, data->IndexBuffer()->Length());
    data->Free();
  }
  vb->Free();
  ib->Free();
}

}  // namespace
