// The binary FBX container: the 27-byte header, node records in their two
// layouts (13-byte fixed part up to version 7400, 25-byte from 7500), the
// typed properties with plain and zlib-compressed arrays, and the node tree
// the document reader (Korvane.FBX.Model) interprets.
//
// The reader takes the whole stream into memory once (or reads a memory
// stream in place) and walks it with a bounded cursor. Files are hostile:
// every length and count is checked against the bytes that remain (array
// byte counts in 64 bits), compressed arrays inflate into exactly their
// element bytes and no further (at most MaxInflationRatio times their stored
// size, within the tree's inflation budget), every record must advance and
// end inside its parent and the stream, nesting stops at MaxFBXNodeNesting,
// an unknown array encoding is refused and a short read raises. All
// failures raise Exception with a message naming what was wrong.
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/KorvaneBase.h"
#include "platform/graphics/Colors.h"
#include "platform/graphics/Types3D.h"
#include "platform/objects/Value.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FileView.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/Memory.h"
#include "platform/rtl/Streams.h"

namespace Korvane::Platform {
class TZInflatingBlock;
}

namespace Korvane {

using UInt32 = uint32_t;

// Key times are signed 64-bit tick counts, this many to the second.
inline constexpr Int64 FBXTimeUnit = 46186158000LL;
// Deepest nesting of node records the reader accepts.
inline constexpr int MaxFBXNodeNesting = 128;
// A zlib stream cannot inflate to more than about 1032 times its size.
inline constexpr Int64 MaxInflationRatio = 1040;
// All compressed arrays of one file together inflate to at most this many
// times the file's size (real arrays compress a few times).
inline constexpr Int64 MaxFileInflationRatio = 256;
// The most a stream that cannot tell its size may give of a file (4 GiB;
// tests lower it): one that gives more is refused.
inline int64_t MaxFBXStreamSize = int64_t{4} << 30;
// Threads that inflate the compressed arrays of a node at most.
inline constexpr size_t MaxFBXInflationThreads = 4;
// Compressed arrays of at least this many bytes may arrive while the model
// is built (TFBXNodeTree::DeferLargeArrays), at most this many at a time
// (the largest).
inline constexpr size_t FBXArrivingArrayBytes = size_t{512} << 10;
inline constexpr size_t MaxFBXArrivingArrays = 8;

#pragma pack(push, 1)
struct TFBXHeader {
  char Kaydara[21] = {};
  Byte Signature[2] = {};
  UInt32 Version = 0;
};
#pragma pack(pop)
// The array header of the array property codes.
struct TFBXArray {
  UInt32 ArrayLength = 0;
  UInt32 Encoding = 0;
  UInt32 CompressedLength = 0;
};
static_assert(sizeof(TFBXHeader) == 27 && sizeof(TFBXArray) == 12);

// The fixed part of a node record, widened to 64 bits whatever the layout.
struct TFBXNodeFixedRecord {
  UInt64 EndOffset = 0;
  UInt64 NumProperties = 0;
  UInt64 PropertyListLength = 0;
  Byte NameLength = 0;

  bool IsNull() const { return EndOffset == 0 && NumProperties == 0 && PropertyListLength == 0 && NameLength == 0; }
  // 13 bytes for versions below 7500, 25 from 7500 on.
  static Integer Size(UInt32 AVersion) { return AVersion >= 7500 ? 25 : 13; }
};

// Payload bytes: arrays may be many megabytes, and are inflated or copied
// into their storage without being zeroed first.
using TFBXBytes = TUnfilledBytes;

// The in-memory copy of one property.
struct TFBXPropertyRecord {
  char TypeCode = 0;
  TFBXArray ArrayType;  // zero for scalars
  UInt32 Size = 0;      // byte length of S and R payloads
  TFBXBytes Data;       // the payload; arrays hold their element bytes
};

class TFBXNode;
struct TFBXArrival;

// The elements of an i or l array, read in place as 64-bit integers (never
// more than the data holds); empty for any other property.
struct TFBXIndexArray {
  const uint8_t* Data = nullptr;
  size_t Count = 0;
  bool Wide = false;  // l: 64-bit elements

  size_t size() const { return Count; }
  bool empty() const { return Count == 0; }
  Int64 operator[](size_t AIndex) const {
    if (Wide) {
      int64_t v;
      std::memcpy(&v, Data + 8 * AIndex, 8);
      return v;
    }
    int32_t v;
    std::memcpy(&v, Data + 4 * AIndex, 4);
    return v;
  }
};

// The elements of an f or d array read in place as Singles (d converted
// like ToSingles; never more than the data holds); empty for any other
// property.
struct TFBXFloatArray {
  const uint8_t* Data = nullptr;
  size_t Count = 0;
  bool Wide = false;  // d: 64-bit elements

  size_t size() const { return Count; }
  Single operator[](size_t AIndex) const {
    if (Wide) {
      double v;
      std::memcpy(&v, Data + 8 * AIndex, 8);
      return static_cast<Single>(v);
    }
    float v;
    std::memcpy(&v, Data + 4 * AIndex, 4);
    return v;
  }
  // Item AIndex of three Singles (ToPoints' points: Count / 3 of them).
  TPoint3D Point(size_t AIndex) const { return {(*this)[3 * AIndex], (*this)[3 * AIndex + 1], (*this)[3 * AIndex + 2]}; }
  // Item AIndex of two Singles (ToPointFs' pairs: Count / 2 of them).
  TPointF Pair(size_t AIndex) const { return {(*this)[2 * AIndex], (*this)[2 * AIndex + 1]}; }
};

// One typed property of a node.
class TFBXProperty {
 public:
  explicit TFBXProperty(TFBXNode* ANode = nullptr) : Node(ANode) {}

  TFBXNode* Node;
  // An array still arriving (see TFBXArrival) holds its bytes only once
  // settled: the accessors below settle it first; Data.Data is read
  // directly only where no array arrives.
  TFBXPropertyRecord Data;
  TFBXArrival* Arrival = nullptr;

  char TypeCode() const { return Data.TypeCode; }
  bool IsArray() const;
  // The element size of an array code (f i 4, d l 8, b 1); 0 otherwise.
  static Integer ElementSize(char ACode);
  // Number of array elements (ArrayLength; the data always holds them).
  Integer Count() const { return static_cast<Integer>(Data.ArrayType.ArrayLength); }

  // C Boolean, Y 16-bit, I 32-bit, F Single, D Double, L 64-bit integer,
  // S the whole UTF-8 text (the #0 #1 class part included); R and arrays
  // give the empty value (their typed accessors below give them).
  TValue Value() const;
  // Only text values (Data becomes the UTF-8 bytes, Size their count, the
  // type code stays); any other kind raises Exception "failed to modify FBX
  // property value - unsupported type".
  void SetValue(const TValue& AValue);

  // The S or R bytes as text (empty for other codes).
  std::string AsText() const;
  // C Y I L as 64-bit, F D truncated toward zero; 0 for other codes.
  Int64 AsInt64() const;
  // C Y I L F D as a double; 0 for other codes.
  Double AsDouble() const;
  // f as is, d converted to Single; empty otherwise.
  std::vector<Single> ToSingles() const;
  // i as is, l cut to 32 bits; empty otherwise.
  std::vector<Integer> ToIntegers() const;
  // l as is, i widened; empty otherwise.
  std::vector<Int64> ToInt64s() const;
  // The same elements without a copy (valid while the property lives).
  TFBXIndexArray Indices() const;
  // f and d arrays without a copy (valid while the property lives).
  TFBXFloatArray Floats() const;
  // f and d arrays as points of three Singles (d converted like
  // ToSingles), a last incomplete point dropped; false for other codes.
  bool ToPoints(std::vector<TPoint3D>& APoints) const;
  // The same as pairs of Singles.
  bool ToPointFs(std::vector<TPointF>& APoints) const;

  // Diagnostics: {"TypeCode", "Size" (S R), "ArrayType" (arrays), "Data"}.
  std::unique_ptr<TJSONObject> ToJSON() const;

  // A reader that reads an array for the last time lets go of its data: it
  // is an empty array from then on. While it reads one from front to back,
  // it may give back the memory of the bytes it has read (ACount bytes
  // from AOffset) before that: they must not be read again (they read as
  // zero).
  void Release();
  void DiscardRead(size_t AOffset, size_t ACount);

  // An array still arriving is waited for whole; one that failed raises
  // its error (every time). Nothing for other properties.
  void Settle() const;
  // Floats() and Indices() without settling: the data arrives front to
  // back, Arrived telling how far.
  TFBXFloatArray ArrivingFloats() const;
  TFBXIndexArray ArrivingIndices() const;
  // Waits until the first ABytes bytes of the data are there (asking for
  // some more ahead) and returns how many are, at least ABytes; an array
  // that ends or fails before them raises as Settle does. All the data's
  // bytes when nothing arrives.
  size_t Arrived(size_t ABytes) const;
};

class TFBXDefinition;
class TFBXNode;

// The children of one name, in file order.
struct TFBXNodeList {
  std::string Name;
  std::vector<std::unique_ptr<TFBXNode>> Items;
};

// A value of a "P" entry of "Properties70" or of a property template.
struct TFBXValue {
  enum class TKind { Empty, Boolean, Integer, Float, Text, Color, Point, Vector };
  TKind Kind = TKind::Empty;
  Int64 Int = 0;
  Double Float = 0;
  std::string Text;
  TAlphaColorF Color;
  TVector3D Vector;  // points keep W 0

  bool IsEmpty() const { return Kind == TKind::Empty; }
  bool IsNumber() const { return Kind == TKind::Boolean || Kind == TKind::Integer || Kind == TKind::Float; }
  // The conversions give the type's zero for the empty value and raise
  // EInvalidCast for a value of another kind.
  Double AsFloat() const;
  Int64 AsInt64() const;
  std::string AsString() const;
  TAlphaColorF AsColor() const;
  TPoint3D AsPoint() const;
  TVector3D AsVector() const;
};

enum TFBXNodeType { ntUnknown, ntMesh, ntNull, ntLimbNode, ntSkin, ntCluster, ntLine, ntNurbsCurve };
enum TFBXInheritType { eInheritRrSs, eInheritRSrs, eInheritRrs, eInheritUndef };

// The node records of one file read with one cursor.
struct TFBXNodeTree;
class TFBXCache;
class TFBXNodeReader;

// One node record: its name, properties and children.
class TFBXNode {
 public:
  explicit TFBXNode(TFBXNode* AParent = nullptr) : Parent(AParent) {}
  TFBXNode(const TFBXNode&) = delete;
  TFBXNode& operator=(const TFBXNode&) = delete;

  TFBXNode* Parent;
  TFBXNodeFixedRecord Data;
  Int64 Id = 0;
  std::string Name;
  std::vector<TFBXProperty> Properties;
  std::vector<TFBXNodeList> Nodes;
  TFBXDefinition* Definition = nullptr;

  // Reads the property list and the children of a node whose fixed record
  // and name were read, and registers an object node (L, S, S) by its id.
  // Compressed arrays are sized and left to AReader.InflatePending, which
  // the caller runs before the data is used (also when this raises).
  void ReadData(TFBXNodeReader& AReader, Integer ADepth);

  // The children named AName, nil when there are none.
  const TFBXNodeList* FindNodes(std::string_view AName) const;
  TFBXNode* FindFirstNode(std::string_view AName) const;
  // Property AIndex of the first child named AName; nil.
  const TFBXProperty* FindNodeProperty(std::string_view AName, Integer AIndex) const;
  // Property AIndex of this node; nil outside the list.
  const TFBXProperty* Prop(Integer AIndex) const {
    return AIndex >= 0 && static_cast<size_t>(AIndex) < Properties.size() ? &Properties[static_cast<size_t>(AIndex)]
                                                                           : nullptr;
  }
  // Number of children of every name.
  size_t ChildCount() const;

  // Interpretations of object nodes and their "Properties70".
  TFBXNodeType NodeType() const;
  std::string NodeTypeStr() const;
  std::string NodeTypeCode() const;
  std::string NodeName() const;
  // The object-name part of NodeName.
  std::string ObjectName() const;
  // The value of a "P" node (name, type, label, flags, values...).
  TFBXValue GetPropertyValue() const;
  // The first "P" child of the "Properties70" children whose name part
  // equals AName (exactly, or ignoring case); nil.
  const TFBXNode* FindP(std::string_view AName, bool AIgnoreCase) const;

  TPoint3D LclTranslation() const;
  TPoint3D LclRotation() const;
  TPoint3D LclScaling() const;
  TPoint3D GeometricScaling() const;
  TPoint3D GeometricRotation() const;
  TPoint3D GeometricTranslation() const;
  TVector3D PreRotation() const { return VectorProperty("PreRotation"); }
  TVector3D PostRotation() const { return VectorProperty("PostRotation"); }
  TVector3D ScalingOffset() const { return VectorProperty("ScalingOffset"); }
  TVector3D ScalingPivot() const { return VectorProperty("ScalingPivot"); }
  TVector3D RotationOffset() const { return VectorProperty("RotationOffset"); }
  TVector3D RotationPivot() const { return VectorProperty("RotationPivot"); }
  TVector3D InvScalingPivot() const { return VectorProperty("ScalingPivotInverse"); }
  TVector3D InvRotationPivot() const { return VectorProperty("RotationPivotInverse"); }
  TFBXInheritType InheritType() const;
  TMatrix3D EvaluateLocalTransform() const { return TMatrix3D::Identity(); }
  // For a LimbNode model, the node on the other side of its first OO
  // connection to a LimbNode model (the connections of ACache); nil for
  // any other node or without one.
  TFBXNode* GetParent(const TFBXCache* ACache) const;

  // Diagnostics: {"Name", "Properties", "Nodes"}.
  std::unique_ptr<TJSONObject> ToJSON() const;

 private:
  TPoint3D TransformProperty(std::string_view AName, const TPoint3D& ADefault, std::string_view ALimits) const;
  TVector3D VectorProperty(std::string_view AName) const;
};

// A property template of the "Definitions" section: the default values of
// one object type.
class TFBXDefinition {
 public:
  std::string Id;
  std::string TypeCode;
  // Property name exactly as in the file -> value, in file order.
  std::vector<std::pair<std::string, TFBXValue>> Properties;

  // True and the value when the template has a property of exactly AProp.
  bool GetPropertyValue(std::string_view AProp, TFBXValue& AValue) const;
  // The same, names compared ignoring case.
  bool GetPropertyValueIgnoreCase(std::string_view AProp, TFBXValue& AValue) const;
  // Adds a property; a name present already raises EListError.
  void AddProperty(const std::string& AName, const TFBXValue& AValue);
};

// A large compressed array inflated by a thread of its own into its
// property's storage while the model is built.
struct TFBXArrival {
  // ASource keeps the bytes APacked lies in (nil when the caller does);
  // AView is the view of a file they lie in (nil when none).
  TFBXArrival(TFBXProperty* AProperty, std::span<const uint8_t> APacked, size_t ABytes,
              std::shared_ptr<const void> ASource, const TFileView* AView = nullptr);
  ~TFBXArrival();
  TFBXProperty* Property;
  size_t Bytes;
  std::shared_ptr<const void> Source;       // until settled
  const TFileView* View;                    // until settled
  std::unique_ptr<TZInflatingBlock> Block;  // until settled
  std::exception_ptr Error;                  // once settled
  bool Settled = false;
  // Waits for the rest, ends the thread and keeps the array's error
  // (EZDecompressionError, or the one of an array shorter than its count;
  // EReadError when the file its bytes were viewed in changed meanwhile);
  // a failed array keeps its storage until SettleArrays.
  void Settle();
};

// The top-level nodes of one or more files read into one tree.
struct TFBXNodeTree {
  TFBXHeader Header;
  TFBXNode* Root = nullptr;
  std::vector<std::unique_ptr<TFBXNode>> Nodes;
  std::unordered_map<Int64, TFBXNode*> NodeByHash;
  // With DeferLargeArrays, ReadFBXFileStructure leaves the largest
  // compressed arrays arriving (in file order) while the caller builds the
  // model from the tree, keeping the file's bytes they inflate from until
  // they are settled (a stream in memory is the caller's to keep); the
  // caller runs SettleArrays before it ends, also when it fails. Without,
  // every array is inflated when its top-level node has been read.
  bool DeferLargeArrays = false;
  size_t ArrivingArrayBytes = FBXArrivingArrayBytes;  // the smallest left arriving (tests lower it)
  std::vector<std::unique_ptr<TFBXArrival>> Arrivals;
  // Waits for every arriving array; raises the first failed array's error
  // in file order (its data is left empty). Meant for a load's end and its
  // failure: an array that failed takes precedence over what else went
  // wrong, as it would have had it been inflated when read.
  void SettleArrays();
  // Settles, without waiting, the arrays that have arrived whole (or
  // failed): the file's bytes they kept go as soon as none needs them.
  void SettleArrived();
  ~TFBXNodeTree();
  // Bytes that compressed arrays may still inflate to across the tree
  // (tests lower it); each file also to at most MaxFileInflationRatio times
  // its size.
  Int64 InflationBudget = Int64{2} << 30;

  TFBXNode* FindFirstNode(std::string_view AName) const;
  TFBXNode* FindLastNode(std::string_view AName) const;
};

// A compressed array waiting to be inflated into the storage its property
// holds for it: property AProperty of ANode.
struct TFBXInflation {
  TFBXNode* Node = nullptr;
  size_t Property = 0;
  const uint8_t* Packed = nullptr;
  size_t PackedSize = 0;
  size_t Bytes = 0;
  bool Arriving = false;  // left to a TFBXArrival
  std::exception_ptr Error;
};

// A bounded cursor over the bytes of one file.
class TFBXNodeReader {
 public:
  TFBXNodeReader(const uint8_t* AData, size_t ASize, UInt32 AVersion, TFBXNodeTree& ATree)
      : FData(AData), FSize(ASize), FVersion(AVersion), FTree(ATree) {}

  size_t Position() const { return FPos; }
  size_t Size() const { return FSize; }
  UInt32 Version() const { return FVersion; }
  TFBXNodeTree& Tree() { return FTree; }
  // The end the current node's reading may not pass.
  size_t Limit() const { return FLimit; }
  void SetLimit(size_t ALimit) { FLimit = ALimit; }

  // Raise "unexpected end of FBX data ..." when fewer than ACount bytes
  // remain before the limit.
  void Need(UInt64 ACount, const char* AWhat) const;
  const uint8_t* Take(size_t ACount, const char* AWhat);
  template <class T>
  T ReadValue(const char* AWhat) {
    T v;
    std::memcpy(&v, Take(sizeof(T), AWhat), sizeof(T));
    return v;
  }
  // A fixed record of the version's layout, then (unless null) its name.
  TFBXNodeFixedRecord ReadFixedRecord();
  std::string ReadName(Byte ALength) {
    const uint8_t* p = Take(ALength, "node name");
    return std::string(reinterpret_cast<const char*>(p), ALength);
  }
  // Checks a record's end offset: beyond the record's own start and the
  // current position, and within the limit.
  void CheckEndOffset(const TFBXNodeFixedRecord& ARecord, size_t ARecordStart) const;

  // The compressed arrays of a top-level node are inflated together once it
  // has been read (on several threads when they are large), each into the
  // storage its property sized for it. A failure raises as reading the
  // array would have: the first failing array in file order raises, and
  // failed arrays are left without data.
  void AddInflation(TFBXNode* ANode, size_t AProperty, const uint8_t* APacked, size_t APackedSize, size_t ABytes);
  // With AMayDefer and the tree's DeferLargeArrays, the largest arrays are
  // left arriving instead (see TFBXNodeTree).
  void InflatePending(bool AMayDefer = true);
  // What keeps the bytes being read (nil when the caller does), for the
  // arrays left arriving, and the view of the file they lie in (nil when
  // none).
  void SetSource(std::shared_ptr<const void> ASource, const TFileView* AView = nullptr) {
    FSource = std::move(ASource);
    FView = AView;
  }

 private:
  std::vector<TFBXInflation> FInflations;
  std::shared_ptr<const void> FSource;
  const TFileView* FView = nullptr;
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
  size_t FLimit = 0;
  UInt32 FVersion;
  TFBXNodeTree& FTree;
};

// Reads a whole file from the stream's start into ATree: the header and
// version gate, then the top-level nodes (see the source file). With
// ASeparated the header must carry ATree's version, the first node joins
// the tree under the smallest free id from 1 and Root stays. AConnections
// and AObjects receive the last top-level "Connections" and "Objects" (nil).
// A stream that cannot go back to its start or tell its size is read from
// where it stands: its header is checked before the rest is read, which is
// refused beyond MaxFBXStreamSize bytes ("FBX stream larger than <n>
// bytes").
void ReadFBXFileStructure(TStream* AStream, TFBXNodeTree& ATree, bool ASeparated, TFBXNode*& AConnections,
                          TFBXNode*& AObjects);

// The text before the first #0 or #1 (the whole text without either).
std::string ExtractFBXObjectName(std::string_view AText);

}  // namespace Korvane
