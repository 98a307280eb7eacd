// The binary node container: header and version gate, both record layouts,
// every property code, plain and compressed arrays, object ids, and the
// refusals of damaged data.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/formats/fbx/Korvane.FBX.Types.h"
#include "lib/formats/fbx/FbxTestWriter.h"
#include "platform/rtl/Log.h"

using namespace Korvane;
using namespace FbxTest;

namespace {

// Builds small FBX files in memory with the test writer, reads them back through
// ReadFBXFileStructure, and compares the resulting tree, or the message of the exception raised,
// with what was written. Read runs the reader over a byte buffer and fills a TReadResult, whose
// two node pointers point into its own Tree and so must not outlive it. ReadError does the same
// with a fresh result and turns the outcome into a string, which lets tables of damaged inputs be
// checked in one loop. Several tests overwrite bytes at fixed offsets, so they depend on the exact
// record layout the writer produces. One test reads installed sample files from disk and is
// skipped when they are absent.
struct TReadResult {
  TFBXNodeTree Tree;
  TFBXNode* Connections = nullptr;
  TFBXNode* Objects = nullptr;
};

// Passing the same AResult twice reads a second file into the tree that the first one filled; with
// ASeparated set, that is how the animation-only test joins two files.
void Read(const TBytes& ABytes, TReadResult& AResult, bool ASeparated = false) {
  TBytesStream s(ABytes);
  ReadFBXFileStructure(&s, AResult.Tree, ASeparated, AResult.Connections, AResult.Objects);
}

// Only Exception is caught. A failure of another type leaves this function and fails the calling
// test, so a returned text also proves that the reader raised its own kind of error.
std::string ReadError(const TBytes& ABytes) {
  TReadResult r;
  try {
    Read(ABytes, r);
  } catch (const Exception& E) {
    return E.Message();
  }
  return "(no error)";
}

// The bytes of a file with one top-level node holding the given properties.
TBytes OneNode(uint32_t AVersion, std::vector<Prop> AProps) {
  // AProps is a by-value copy, so it can be moved into the node; callers may keep using the vector
  // they passed.
  return Writer(AVersion).Write({Node("N", std::move(AProps))});
}

}  // namespace

TEST(FbxNodeTest, VersionGateAcceptsSevenOneToSevenSevenAndLogsTheExperimentalOnes) {
  struct {
    uint32_t Version;
    std::string Logged;  // the gate's own line, empty when silent
  } cases[] = {{7100, ""},
               {7200, ""},
               {7300, ""},
               {7400, ""},
               {7500, "FBX format v7.5 detected - Entering experimental mode"},
               {7600, "FBX format v7.6 detected - Entering experimental mode"},
               {7700, "FBX format v7.7 detected - Entering experimental mode"}};
  // Each version gets its own log capture and tree, so lines[0] and lines[1] belong to this read
  // alone. The header line comes first for every version, and a second line is compared only if
  // there is one; otherwise the empty string stands for silence.
  for (const auto& c : cases) {
    TLogCapture log;
    TReadResult r;
    Read(OneNode(c.Version, {Prop::I(1)}), r);
    const auto lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "\"Kaydara FBX Binary  \", Version: " + std::to_string(c.Version));
    EXPECT_EQ(lines.size() > 1 ? lines[1] : std::string(), c.Logged) << c.Version;
    // Copied to a local because EXPECT_EQ takes its arguments by reference, and a packed member
    // may not be aligned for one.
    const uint32_t version = r.Tree.Header.Version;  // a packed member
    EXPECT_EQ(version, c.Version);
  }
  // 7350 and 7450 lie between accepted versions, so the gate has to compare exact values; a plain
  // range test from 7100 to 7700 would let them through.
  for (uint32_t bad : {6100u, 7350u, 7450u, 8000u, 0u})
    EXPECT_EQ(ReadError(OneNode(bad, {})),
              "version " + std::to_string(bad) + " of FBX format not supported (only v7.1 - v7.7)");
}

TEST(FbxNodeTest, EveryPropertyCodeReadsBackInBothLayouts) {
  // One version from each side of the layout change: records carry 32-bit fields at 7400 and
  // 64-bit fields at 7500.
  for (uint32_t version : {7400u, 7500u}) {
    SCOPED_TRACE(version);
    TReadResult r;
    // The values are picked to expose a wrong width or sign: -70000 does not fit 16 bits, 2^40
    // does not fit 32, and 1.5 and -2.25 are exact in binary, so they can be compared without a
    // tolerance.
    Read(OneNode(version, {Prop::C(true), Prop::Y(-12), Prop::I(-70000), Prop::F(1.5f), Prop::D(-2.25),
                           Prop::L(int64_t{1} << 40), Prop::S("text"), Prop::R({1, 2, 0, 255})}),
         r);
    const TFBXNode* n = r.Tree.Root;
    ASSERT_EQ(n->Properties.size(), 8u);
    EXPECT_TRUE(n->Properties[0].Value().AsBoolean());
    EXPECT_EQ(n->Properties[1].Value().AsInteger(), -12);
    EXPECT_EQ(n->Properties[2].Value().AsInteger(), -70000);
    EXPECT_EQ(n->Properties[3].Value().AsExtended(), 1.5);
    EXPECT_EQ(n->Properties[4].Value().AsExtended(), -2.25);
    EXPECT_EQ(n->Properties[5].Value().AsInt64(), int64_t{1} << 40);
    EXPECT_EQ(n->Properties[6].Value().AsString(), "text");
    EXPECT_EQ(n->Properties[6].Data.Size, 4u);
    // Raw data has no value form: the bytes stay in the record's Data and Value() is empty. The
    // zero byte in the middle shows that the length, not a terminator, bounds the copy.
    EXPECT_EQ(n->Properties[7].Data.Data, (TFBXBytes{1, 2, 0, 255}));
    EXPECT_TRUE(n->Properties[7].Value().IsEmpty());
    // The fixed part of a record is three integers and one byte for the name length: 3 * 4 + 1 =
    // 13 bytes, or 3 * 8 + 1 = 25 from 7500 on.
    EXPECT_EQ(n->Data.Size(version), version >= 7500 ? 25 : 13);
  }
}

TEST(FbxNodeTest, ArraysReadTheSameStoredPlainOrCompressed) {
  const std::vector<float> floats = {0.5f, -1, 3.25f, 1e30f, 0};
  const std::vector<double> doubles = {0.125, -7};
  const std::vector<int32_t> ints = {1, -2, 2147483647};
  // The shift binds tighter than the bitwise or, so the first value is 2^33 + 5. Its low 32 bits
  // are 5, which is what the narrowing check below expects.
  const std::vector<int64_t> longs = {int64_t{1} << 33 | 5, -3};
  const std::vector<uint8_t> bools = {1, 0, 7};
  // Both passes expect the same elements, so only the Encoding field may tell the stored forms
  // apart.
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress);
    TReadResult r;
    Read(OneNode(7400, {Prop::Fa(floats, compress), Prop::Da(doubles, compress), Prop::Ia(ints, compress),
                        Prop::La(longs, compress), Prop::Ba(bools, compress)}),
         r);
    const auto& p = r.Tree.Root->Properties;
    ASSERT_EQ(p.size(), 5u);
    EXPECT_EQ(p[0].ToSingles(), floats);
    EXPECT_EQ(p[0].Count(), 5);
    // Doubles are narrowed to Single on request; 0.125 and -7 survive that exactly, so the
    // comparison can be exact too.
    EXPECT_EQ(p[1].ToSingles(), (std::vector<Single>{0.125f, -7}));
    EXPECT_EQ(p[2].ToIntegers(), ints);
    EXPECT_EQ(p[2].ToInt64s(), (std::vector<Int64>{1, -2, 2147483647}));
    EXPECT_EQ(p[3].ToInt64s(), longs);
    EXPECT_EQ(p[3].ToIntegers(), (std::vector<Integer>{5, -3}));  // cut to 32 bits
    // The 7 comes back as 7: a boolean array keeps its stored bytes and does not reduce them to 0
    // and 1.
    EXPECT_EQ(p[4].Data.Data, (TFBXBytes{1, 0, 7}));  // one byte per element
    EXPECT_EQ(p[4].Data.ArrayType.Encoding, compress ? 1u : 0u);
  }
}

TEST(FbxNodeTest, ByteArraysOfCodeCReadAsBytesWithTheChecksOfBooleanArrays) {
  const std::vector<uint8_t> bytes = {0x89, 'P', 0, 255};
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress);
    TReadResult r;
    // The integer after the array is a probe. If the reader took too many or too few bytes for the
    // array, the next type code would be read from the wrong place.
    Read(OneNode(7400, {Prop::Arr('c', bytes, compress), Prop::I(7)}), r);
    const auto& p = r.Tree.Root->Properties;
    ASSERT_EQ(p.size(), 2u);
    EXPECT_TRUE(p[0].IsArray());
    EXPECT_EQ(p[0].Data.Data, TFBXBytes(bytes.begin(), bytes.end()));
    EXPECT_EQ(p[0].Count(), 4);
    EXPECT_EQ(p[1].Value().AsInteger(), 7);  // the array's end was found
    // CompressedLength shows as 0 for the plain form, while the packed form shows the length found
    // in the record. The first two bytes print as numbers: 0x89 is 137 and 'P' is 80.
    EXPECT_EQ(p[0].ToJSON()->ToString(),
              std::string(R"({"TypeCode":"c","ArrayType":{"ArrayLength":4,"Encoding":)") + (compress ? "1" : "0") +
                  R"(,"CompressedLength":)" + std::to_string(compress ? p[0].Data.ArrayType.CompressedLength : 0) +
                  R"(},"Data":[137,80,0,255]})");
  }
  // Offset 54 is where the array's elements start: 27 bytes of header, 13 of record, 1 of name, 1
  // type code and 12 for the three array fields. The huge counts have to be refused from the sizes
  // alone, before memory for 0x40000000 elements is asked for.
  const struct {
    const char* What;
    TBytes Bytes;
    std::string Message;
  } cases[] = {
      {"longer than the file", OneNode(7400, {Prop::Array('c', 0x40000000, "", 0, false)}),
       "unexpected end of FBX data reading property data at offset 54"},
      {"compressed, claiming too much",
       OneNode(7400, {Prop::Array('c', 0x40000000, std::vector<uint8_t>(8).data(), 8, true)}),
       "compressed FBX array of 1073741824 elements exceeds its data"},
      {"unknown encoding", OneNode(7400, {Prop::Array('c', 1, "\0", 1, false, 2)}), "invalid array encoding found: 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadError(c.Bytes), c.Message) << c.What;
}

TEST(FbxNodeTest, ObjectNamesKeepTheirClassPartAndExtractToTheName) {
  TReadResult r;
  Read(OneNode(7400, {Prop::S(ObjName("Cube", "Model"))}), r);
  // 4 bytes of name, 2 separator bytes and 5 of class make 11. The property keeps all of them;
  // cutting the name out is left to ExtractFBXObjectName.
  EXPECT_EQ(r.Tree.Root->Properties[0].Value().AsString().size(), 11u);
  // The explicit lengths matter: a literal holding a zero byte would otherwise end there. "a\1b"
  // has the byte 1 without a zero before it and is still cut, and a name that starts with the
  // separator comes out empty.
  const struct {
    std::string In, Out;
  } cases[] = {{ObjName("Cube", "Model"), "Cube"},
               {"plain", "plain"},
               {"", ""},
               {std::string("a\1b", 3), "a"},
               {std::string("\0\1Model", 7), ""}};
  for (const auto& c : cases) EXPECT_EQ(ExtractFBXObjectName(c.In), c.Out);
}

TEST(FbxNodeTest, ChildrenAreGroupedByNameInFileOrderAndNullRecordsEndLists) {
  Node parent("Parent", {Prop::I(1)});
  parent.Add(Node("A", {Prop::I(1)}));
  parent.Add(Node("B", {Prop::I(2)}));
  parent.Add(Node("A", {Prop::I(3)}));
  // Its name length is 0, as in a null record, but its other fields are not, so it must be kept as
  // a child and must not end the list.
  parent.Add(Node("", {Prop::I(4)}));  // a name of length 0
  Node empty("Empty");
  empty.NullRecord = true;  // a child list that starts with its null record
  for (uint32_t version : {7400u, 7700u}) {
    TReadResult r;
    Read(Writer(version).Write({Node("First"), parent, empty}), r);
    ASSERT_EQ(r.Tree.Nodes.size(), 3u);
    const TFBXNode* p = r.Tree.Nodes[1].get();
    // The two "A" children share one list although "B" stands between them; inside the list they
    // keep file order, 1 before 3.
    const TFBXNodeList* as = p->FindNodes("A");
    ASSERT_NE(as, nullptr);
    ASSERT_EQ(as->Items.size(), 2u);
    EXPECT_EQ(as->Items[0]->Properties[0].AsInt64(), 1);
    EXPECT_EQ(as->Items[1]->Properties[0].AsInt64(), 3);
    EXPECT_EQ(as->Items[1]->Parent, p);
    EXPECT_EQ(p->FindFirstNode("")->Properties[0].AsInt64(), 4);
    EXPECT_EQ(p->FindNodeProperty("B", 0)->AsInt64(), 2);
    // "B" has a single property, so index 1 is out of range and yields null, the same answer as
    // for a name that is not found.
    EXPECT_EQ(p->FindNodeProperty("B", 1), nullptr);
    EXPECT_EQ(p->FindNodeProperty("b", 0), nullptr);  // names compare exactly
    EXPECT_EQ(r.Tree.Nodes[2]->ChildCount(), 0u);
  }
  // A null record right after the first node ends the file.
  TBytes bytes = Writer(7400).Write({Node("First")}, false);
  TBytes more = Writer(7400).Write({Node("Second")});
  // The second file's nodes are appended without its 27-byte header, so they follow the first
  // file's null record directly. A reader that went on past that record would find "Second" and
  // report two nodes.
  bytes.insert(bytes.end(), more.begin() + 27, more.end());
  TReadResult r;
  Read(bytes, r);
  EXPECT_EQ(r.Tree.Nodes.size(), 1u);
}

TEST(FbxNodeTest, PropertyListLengthZeroGivesNoPropertiesWhateverTheCountSays) {
  TBytes bytes = OneNode(7400, {});
  const uint32_t count = 5;
  // The count sits 4 bytes into the record, after the end offset. The list length, 8 bytes in,
  // stays 0, so a reader that trusted the count would take the bytes after the name for five
  // properties. The copy goes through memcpy because offset 31 is not aligned for a 32-bit store.
  std::memcpy(bytes.data() + 27 + 4, &count, 4);  // NumProperties of the first record
  TReadResult r;
  Read(bytes, r);
  EXPECT_TRUE(r.Tree.Root->Properties.empty());
}

TEST(FbxNodeTest, ObjectNodesRegisterByIdAndTheLaterOfTwoTakesTheId) {
  TReadResult r;
  // Four models probe which nodes get an id: two complete ones share id 10, one has a number where
  // the class text belongs, and one stops after two properties.
  Read(Writer(7400).Write(Document(
           {Object("Model", 10, "a", "Model", "Mesh"), Object("Model", 10, "b", "Model", "Mesh"),
            Node("Model", {Prop::L(11), Prop::S("c"), Prop::I(0)}), Node("Model", {Prop::L(12), Prop::S("d")})},
           {})),
       r);
  ASSERT_NE(r.Objects, nullptr);
  const TFBXNodeList* models = r.Objects->FindNodes("Model");
  ASSERT_EQ(models->Items.size(), 4u);
  // The map points to the second node with id 10, yet the first one keeps its Id field. Code that
  // goes from a node to the map by Id can therefore arrive at a different node.
  EXPECT_EQ(r.Tree.NodeByHash.at(10), models->Items[1].get());
  EXPECT_EQ(models->Items[0]->Id, 10);
  EXPECT_EQ(models->Items[2]->Id, 0);
  // A node of the wrong shape is still read and listed under its name; it just has Id 0 and no
  // entry in the map.
  EXPECT_EQ(models->Items[3]->Id, 0);
  EXPECT_EQ(r.Tree.NodeByHash.count(11), 0u);
  // Id 0 belongs to the root, which is the first top-level node. A lookup of 0 therefore finds the
  // root, not one of the nodes left without an id.
  EXPECT_EQ(r.Tree.NodeByHash.at(0), r.Tree.Root);
  EXPECT_EQ(r.Tree.Root->Name, "FBXHeaderExtension");
  EXPECT_EQ(r.Connections, r.Tree.Nodes.back().get());
}

TEST(FbxNodeTest, AnimationOnlyFilesJoinTheTreeUnderAFreeIdAndMustShareTheVersion) {
  TReadResult r;
  Read(Writer(7400).Write(Document({Object("Model", 1, "a", "Model", "Null")}, {})), r);
  // Taken before the second read, this count is also the index of the first node the second file
  // adds.
  const size_t before = r.Tree.Nodes.size();
  TBytes second = Writer(7400).Write(Document({}, {}));
  Read(second, r, true);
  EXPECT_EQ(r.Tree.Nodes.size(), before + 3);
  // The joined file's first node goes into the map under the lowest id not in use: 0 is the root
  // and 1 is the model, so it gets 2. The root stays that of the first file.
  EXPECT_EQ(r.Tree.NodeByHash.at(2), r.Tree.Nodes[before].get());  // 1 is taken
  EXPECT_EQ(r.Tree.Root, r.Tree.Nodes[0].get());
  TBytes other = Writer(7500).Write(Document({}, {}));
  // The inner handler checks the text and rethrows, so EXPECT_THROW can still confirm that an
  // exception came out; a read that did not raise would fail here.
  EXPECT_THROW(
      {
        try {
          Read(other, r, true);
        } catch (const Exception& E) {
          EXPECT_EQ(E.Message(), "failed to load separated file - versions are not equal");
          throw;
        }
      },
      Exception);
  EXPECT_EQ(r.Tree.Nodes.size(), before + 3);  // refused before any node
}

TEST(FbxNodeTest, TextValuesAreTheOnlyOnesThatCanBeWritten) {
  TReadResult r;
  Read(OneNode(7400, {Prop::S("old"), Prop::I(3)}), r);
  TFBXProperty& p = r.Tree.Root->Properties[0];
  // The new text is longer than the old one, so Size has to follow it from 3 to 11, while the type
  // code stays 'S'.
  p.SetValue(TValue::From(std::string("longer text")));
  EXPECT_EQ(p.Value().AsString(), "longer text");
  EXPECT_EQ(p.Data.Size, 11u);
  EXPECT_EQ(p.TypeCode(), 'S');
  try {
    p.SetValue(TValue::From(3));
    // Reached only if SetValue accepted the integer, so a missing refusal counts as a failure.
    FAIL();
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "failed to modify FBX property value - unsupported type");
  }
}

TEST(FbxNodeTest, DiagnosticJSONShowsNamesPropertiesAndChildren) {
  Node n("N", {Prop::S("s"), Prop::Ia({1, 2})});
  n.Add(Node("K", {Prop::C(false)}));
  TReadResult r;
  Read(Writer(7400).Write({n}), r);
  // The shape depends on the property: text carries a Size, a scalar only its Data, an array its
  // ArrayType fields. Children are grouped under their name, and a node without any prints "Nodes"
  // as null.
  EXPECT_EQ(r.Tree.Root->ToJSON()->ToString(),
            R"({"Name":"N","Properties":[{"TypeCode":"S","Size":1,"Data":"s"},)"
            R"({"TypeCode":"i","ArrayType":{"ArrayLength":2,"Encoding":0,"CompressedLength":0},"Data":[1,2]}],)"
            R"("Nodes":{"K":[{"Name":"K","Properties":[{"TypeCode":"C","Data":false}],"Nodes":null}]}})");
}

TEST(FbxNodeTest, DamagedDataIsRefusedWithAMessage) {
  const TBytes good = Writer(7400).Write({Node("N", {Prop::I(1)}, {Node("C", {Prop::I(2)})})});
  // Works on a copy, so each case damages the good file in a single 32-bit field. Offset 27 is the
  // end offset of N, 27 + 8 the length of its property list, and 46 the end offset of its child.
  auto patched = [&](size_t AOffset, uint32_t AValue) {
    TBytes b = good;
    std::memcpy(b.data() + AOffset, &AValue, 4);
    return b;
  };
  // Offsets: node N at 27 (record 13, name 1, property 5), child C at 46.
  const struct {
    const char* What;
    TBytes Bytes;
    std::string Message;
  } cases[] = {
      {"unknown type code", OneNode(7400, {Prop{'Z', {}}}), "invalid typecode found: 90"},
      {"unknown encoding", OneNode(7400, {Prop::Array('f', 1, "\0\0\0\0", 4, false, 2)}),
       "invalid array encoding found: 2"},
      {"array longer than the file", OneNode(7400, {Prop::Array('d', 0x40000000, "", 0, false)}),
       "unexpected end of FBX data reading property data at offset 54"},
      {"compressed array claiming too much",
       OneNode(7400, {Prop::Array('d', 0x10000000, std::vector<uint8_t>(8).data(), 8, true)}),
       "compressed FBX array of 268435456 elements exceeds its data"},
      {"end offset before the record", patched(27, 20), "invalid end offset 20 of FBX node record at offset 27"},
      {"end offset beyond the file", patched(27, 100000), "invalid end offset 100000 of FBX node record at offset 27"},
      {"child ending beyond its parent", patched(46, 200), "invalid end offset 200 of FBX node record at offset 46"},
      {"property list beyond the node", patched(27 + 8, 1000),
       "unexpected end of FBX data reading property list at offset 41"},
      {"file shorter than the header", TBytes(good.begin(), good.begin() + 20),
       "unexpected end of FBX data reading header at offset 0"},
  };
  // The expected numbers follow from the bytes: 'Z' is 90, 0x10000000 is 268435456, and the
  // property list of N starts at 27 + 13 + 1 = 41.
  for (const auto& c : cases) EXPECT_EQ(ReadError(c.Bytes), c.Message) << c.What;

  // A compressed array whose data inflates to fewer bytes than it claims.
  const std::vector<float> three = {1, 2, 3};
  // Four floats claim 16 bytes, but the stream holds only 12. Here it is enough that the read
  // raises; the exact text is checked with the large arrays further down.
  TBytes shortArray = OneNode(7400, {Prop::Array('f', 4, three.data(), 12, true)});
  EXPECT_NE(ReadError(shortArray), "(no error)");
}

// Large compressed arrays of one node are inflated together (on several
// threads): each reads what its plain copy stores, whichever of its
// neighbours are larger.
TEST(FbxNodeTest, LargeCompressedArraysOfANodeReadWhatTheirPlainCopiesStore) {
  std::vector<std::vector<double>> arrays;
  // Large, tiny and empty arrays are mixed on purpose, so that work finishing out of order, or an
  // array with nothing to inflate, would show up.
  for (size_t n : {size_t{300000}, size_t{7}, size_t{150000}, size_t{0}, size_t{220000}, size_t{90000}}) {
    std::vector<double> a(n);
    // Adding n gives each array its own values. Without it the arrays would share a common
    // beginning, and a result stored in a neighbour's place would be harder to notice.
    for (size_t i = 0; i < n; ++i) a[i] = static_cast<double>(i % 9973) * 0.37 + static_cast<double>(n);
    arrays.push_back(std::move(a));
  }
  std::vector<Prop> packed, plain;
  for (const auto& a : arrays) {
    packed.push_back(Prop::Da(a, true));
    plain.push_back(Prop::Da(a, false));
  }
  // The two files swap the roles of parent and child, so packed arrays are read once in an outer
  // node and once in a nested one; all four nodes must end up with the same contents.
  TReadResult z, p;
  Read(Writer(7400).Write({Node("N", packed, {Node("C", plain)})}), z);
  Read(Writer(7400).Write({Node("N", plain, {Node("C", packed)})}), p);
  for (TFBXNode* n : {z.Tree.Root, p.Tree.Root, z.Tree.Root->FindFirstNode("C"), p.Tree.Root->FindFirstNode("C")}) {
    ASSERT_EQ(n->Properties.size(), arrays.size());
    for (size_t i = 0; i < arrays.size(); ++i) {
      SCOPED_TRACE(i);
      const TFBXPropertyRecord& rec = n->Properties[i].Data;
      ASSERT_EQ(rec.Data.size(), arrays[i].size() * sizeof(double));
      // The data pointer of an empty vector may be null, which memcmp must not be given even for a
      // length of 0. The size check above already covers the empty array.
      if (!arrays[i].empty()) {
        EXPECT_EQ(0, std::memcmp(rec.Data.data(), arrays[i].data(), rec.Data.size()));
      }
    }
  }
}

// However the arrays of a node are inflated, the first failure in file order
// is the one that raises: a damaged array before a short one, a short one
// before a damaged one, a damaged array before a record that is refused.
TEST(FbxNodeTest, TheFirstFailureInFileOrderRaisesAmongLargeArrays) {
  std::vector<double> values(200000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i % 7919) * 1.5;
  const Prop good = Prop::Da(values, true);
  Prop damaged = good;
  // Flipping bits in the trailing checksum leaves the compressed data itself intact, so the error
  // appears only once the whole array has been inflated. That makes it a late failure, good for
  // testing the order.
  damaged.Payload.back() ^= 0x5A;  // the stream's checksum
  // Claims 200001 elements over data for 200000, so the stream is sound and only the count is
  // wrong.
  const Prop shorter = Prop::Array('d', static_cast<uint32_t>(values.size() + 1), values.data(),
                                   values.size() * sizeof(double), true);
  const Prop unknown{'Z', {}};
  const struct {
    const char* What;
    std::vector<Prop> Props;
    std::string Message;
  } cases[] = {
      {"damaged, then short", {good, damaged, good, shorter}, "incorrect data check"},
      {"short, then damaged", {shorter, good, damaged}, "compressed FBX array shorter than its element count"},
      {"damaged, then an unknown type code", {good, damaged, unknown}, "incorrect data check"},
      {"good arrays, then an unknown type code", {good, good, unknown}, "invalid typecode found: 90"},
  };
  // In the third case the bad type code can be noticed while earlier arrays still wait to be
  // inflated; the damaged array must win all the same. The last case shows that the type code is
  // reported once the arrays before it prove good.
  for (const auto& c : cases) EXPECT_EQ(ReadError(OneNode(7400, c.Props)), c.Message) << c.What;
}

// Compressed arrays that each keep to deflate's ratio may still add up to
// far more than a real file holds: one file's arrays inflate to at most
// MaxFileInflationRatio times its size, and what a file uses comes off the
// tree's budget.
TEST(FbxNodeTest, AFilesArraysInflateToAMultipleOfItsSizeAtMost) {
  const std::vector<double> zeros(65536, 0.0);
  std::vector<double> counting(4096);
  for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<double>(i);
  const TBytes bomb = OneNode(7400, {Prop::Da(zeros, true)});
  // Guards the test's own premise: 65536 zeros are 524288 bytes and must exceed what this small
  // file is allowed. If the ratio or the compressor changes, this line fails instead of the test
  // quietly losing its point.
  ASSERT_LT(static_cast<Int64>(bomb.size()) * MaxFileInflationRatio, static_cast<Int64>(zeros.size() * 8));
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix
  // and leaves the rest of the message open.
  EXPECT_EQ(0u, ReadError(bomb).rfind("compressed FBX arrays inflate to more than the file allows", 0))
      << ReadError(bomb);
  // Sixteen such arrays in a file sixteen times larger: refused as well.
  EXPECT_NE("(no error)", ReadError(OneNode(7400, std::vector<Prop>(16, Prop::Da(zeros, true)))));

  const TBytes real = OneNode(7400, {Prop::Da(counting, true)});
  ASSERT_GE(static_cast<Int64>(real.size()) * MaxFileInflationRatio, static_cast<Int64>(counting.size() * 8));
  TReadResult r;
  // Read before the file is, because reading lowers it. The 4096 doubles cost exactly 4096 * 8 =
  // 32768 bytes of the budget.
  const Int64 budget = r.Tree.InflationBudget;
  Read(real, r);
  EXPECT_EQ(budget - static_cast<Int64>(counting.size() * 8), r.Tree.InflationBudget);
}

TEST(FbxNodeTest, EveryTruncationOfAFileRaisesAndNothingElse) {
  Node n("N", {Prop::S("name"), Prop::Fa({1, 2, 3}, true), Prop::L(5)});
  n.Add(Node("C", {Prop::Ia({1, 2}), Prop::D(1)}));
  for (uint32_t version : {7400u, 7500u}) {
    const TBytes bytes = Writer(version).Write({n}, false);
    // Without its closing null record the file still reads: the reader
    // stops at the end of the data.
    for (size_t size = 0; size + Writer(version).RecordSize() < bytes.size(); ++size) {
      TBytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
      EXPECT_NE(ReadError(cut), "(no error)") << version << " " << size;
    }
  }
}

TEST(FbxNodeTest, NestingIsCapped) {
  auto nested = [](int ADepth) {
    Node n("D", {Prop::I(0)});
    // Builds from the inside out: each pass wraps a copy of the tree so far in a new node. ADepth
    // passes give ADepth + 1 nodes, so at the limit of 128 a chain of 129 reads and one of 130 is
    // refused: the outermost node does not count as a level.
    for (int i = 0; i < ADepth; ++i) n = Node("D", {Prop::I(i)}, {n});
    return Writer(7400).Write({n});
  };
  TReadResult r;
  EXPECT_NO_THROW(Read(nested(MaxFBXNodeNesting), r));
  EXPECT_EQ(ReadError(nested(MaxFBXNodeNesting + 1)), "FBX nodes nested deeper than 128 levels");
}

TEST(FbxNodeTest, RealFilesReadAndNonBinaryOnesAreRefused) {
  const std::filesystem::path dir = "/usr/share/assimp/models/FBX";
  if (!std::filesystem::exists(dir / "box.fbx")) GTEST_SKIP() << "assimp-testmodels is not installed";
  // Returns only the number of registered ids, since the tree and its nodes are gone when the call
  // ends.
  auto load = [&](const char* AName) {
    TFBXNodeTree tree;
    TFileStream s((dir / AName).string(), fmOpenRead);
    TFBXNode *c, *o;
    ReadFBXFileStructure(&s, tree, false, c, o);
    EXPECT_NE(c, nullptr) << AName;
    EXPECT_NE(o, nullptr) << AName;
    return tree.NodeByHash.size();
  };
  // The last two hold their thumbnail as a byte array of code 'c'.
  for (const char* f : {"box.fbx", "phong_cube.fbx", "global_settings.fbx", "spider.fbx",
                        "animation_with_skeleton.fbx", "huesitos.fbx", "boxWithCompressedCTypeArray.FBX",
                        "boxWithUncompressedCTypeArray.FBX"})
    EXPECT_GT(load(f), 3u) << f;
  auto error = [&](const char* AName) {
    try {
      load(AName);
    } catch (const Exception& E) {
      return E.Message();
    }
    return std::string("(no error)");
  };
  for (const char* f : {"cubes_nonames.fbx", "close_to_identity_transforms.fbx", "maxPbrMaterial_metalRough.fbx",
                        "box_orphant_embedded_texture.fbx", "embedded_ascii/box.FBX"})
    EXPECT_EQ(error(f), "ASCII FBX file not read (only binary FBX 7.1 - 7.7 is)") << f;
  // The file's version number is left open: only the beginning and the end of the message are
  // compared.
  const std::string m = error("transparentTest.fbx");
  EXPECT_EQ(m.rfind("version ", 0), 0u) << m;
  EXPECT_NE(m.find(" of FBX format not supported (only v7.1 - v7.7)"), std::string::npos) << m;
}

TEST(FbxNodeTest, TextFilesAreNamedAsASCIIFBX) {
  const std::string ascii = "ASCII FBX file not read (only binary FBX 7.1 - 7.7 is)";
  TBytes binary = OneNode(7400, {});
  TBytes unknownVersion = OneNode(6100, {});
  // Being text is decided from the content, before the header is demanded: "; FBX" is far shorter
  // than 27 bytes and still gets the ASCII message, not the one about an unexpected end. The
  // maker's name inside the text does not make a file binary. Control bytes at the start do rule
  // out text, and the zeros that follow them then read as version 0.
  const struct {
    std::string What;
    std::string Data;
    std::string Error;
  } cases[] = {
      {"comment header", "; FBX 7.4.0 project file\n; ----\nFBXHeaderExtension:  {\n}\n", ascii},
      {"byte order mark and blanks", "\xEF\xBB\xBF \r\n; FBX 6.1.0 project file\n", ascii},
      {"shorter than a binary header", "; FBX", ascii},
      {"no comment, the maker named", "FBXHeaderExtension:  {\n\tCreator: \"Kaydara FBX SDK\"\n}\n", ascii},
      {"binary of another version", std::string(unknownVersion.begin(), unknownVersion.end()),
       "version 6100 of FBX format not supported (only v7.1 - v7.7)"},
      {"control bytes before the name", std::string("\x01\x02Kaydara", 9) + std::string(40, '\0'),
       "version 0 of FBX format not supported (only v7.1 - v7.7)"},
      {"a binary file", std::string(binary.begin(), binary.end()), "(no error)"},
  };
  // Each string is turned into bytes by its full length, so the cases holding zero bytes arrive
  // whole.
  for (const auto& c : cases)
    EXPECT_EQ(ReadError(TBytes(c.Data.begin(), c.Data.end())), c.Error) << c.What;
}
