// A small writer of binary FBX files for tests, fuzz seeds and benchmarks:
// node records of 13 bytes (versions below 7500) or 25 bytes (from 7500),
// every property code, plain and zlib-compressed arrays, and helpers that
// build the objects, properties and connections of a document. It can also
// write what a sound file never holds (wrong offsets, unknown codes), so
// that the reader's refusals can be shown.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/Types.h"
#include "platform/rtl/ZLib.h"

namespace FbxTest {

using Korvane::Platform::TBytes;

// Appends ACount bytes. Grown by resize and filled by memcpy: GCC 12's
// optimiser, given vector::insert of a range into a vector it can see is
// empty or small, warns of overflows on a path that never runs.
inline void Append(TBytes& ABytes, const void* AData, size_t ACount) {
  if (ACount == 0) return;
  const size_t at = ABytes.size();
  ABytes.resize(at + ACount);
  std::memcpy(ABytes.data() + at, AData, ACount);
}

// One property: its code and its payload bytes as the file holds them
// (arrays: header and data).
struct Prop {
  char Code = 'I';
  TBytes Payload;

  // The raw bytes of AValue (the file's byte order is the machine's:
  // little-endian).
  template <class T>
  static void Put(TBytes& ABytes, const T& AValue) {
    Append(ABytes, &AValue, sizeof(T));
  }
  template <class T>
  static Prop Scalar(char ACode, T AValue) {
    Prop p{ACode, {}};
    Put(p.Payload, AValue);
    return p;
  }
  static Prop C(bool V) { return Scalar<uint8_t>('C', V ? 1 : 0); }
  static Prop Y(int16_t V) { return Scalar('Y', V); }
  static Prop I(int32_t V) { return Scalar('I', V); }
  static Prop F(float V) { return Scalar('F', V); }
  static Prop D(double V) { return Scalar('D', V); }
  static Prop L(int64_t V) { return Scalar('L', V); }
  static Prop Text(char ACode, const std::string& AText) {
    Prop p{ACode, {}};
    Put(p.Payload, static_cast<uint32_t>(AText.size()));
    Append(p.Payload, AText.data(), AText.size());
    return p;
  }
  static Prop S(const std::string& AText) { return Text('S', AText); }
  static Prop R(const TBytes& ABytes) { return Text('R', std::string(ABytes.begin(), ABytes.end())); }
  // An array of ACount elements whose bytes are AData; compressed with
  // zlib when ACompress. AEncoding overrides the encoding written.
  static Prop Array(char ACode, uint32_t ACount, const void* AData, size_t ABytes, bool ACompress,
                    int64_t AEncoding = -1) {
    Prop p{ACode, {}};
    const auto* d = static_cast<const uint8_t*>(AData);
    TBytes body(d, d + ABytes);
    if (ACompress) body = Korvane::Platform::ZCompress(body);
    Put(p.Payload, ACount);
    Put(p.Payload, static_cast<uint32_t>(AEncoding >= 0 ? AEncoding : (ACompress ? 1 : 0)));
    Put(p.Payload, static_cast<uint32_t>(ACompress ? body.size() : 0));
    Append(p.Payload, body.data(), body.size());
    return p;
  }
  template <class T>
  static Prop Arr(char ACode, const std::vector<T>& AValues, bool ACompress = false) {
    return Array(ACode, static_cast<uint32_t>(AValues.size()), AValues.data(), AValues.size() * sizeof(T), ACompress);
  }
  static Prop Fa(const std::vector<float>& V, bool Z = false) { return Arr('f', V, Z); }
  static Prop Da(const std::vector<double>& V, bool Z = false) { return Arr('d', V, Z); }
  static Prop Ia(const std::vector<int32_t>& V, bool Z = false) { return Arr('i', V, Z); }
  static Prop La(const std::vector<int64_t>& V, bool Z = false) { return Arr('l', V, Z); }
  static Prop Ba(const std::vector<uint8_t>& V, bool Z = false) { return Arr('b', V, Z); }
};

struct Node {
  std::string Name;
  std::vector<Prop> Props;
  std::vector<Node> Children;
  // A null record closes the child list (always when there are children).
  bool NullRecord = false;

  Node() = default;
  Node(std::string AName, std::vector<Prop> AProps = {}, std::vector<Node> AChildren = {})
      : Name(std::move(AName)), Props(std::move(AProps)), Children(std::move(AChildren)) {}
  Node& Add(Node AChild) {
    Children.push_back(std::move(AChild));
    return Children.back();
  }
};

// Writes files of one version.
class Writer {
 public:
  explicit Writer(uint32_t AVersion = 7400) : Version(AVersion) {}
  uint32_t Version;

  TBytes Write(const std::vector<Node>& ATop, bool AFooter = true) const {
    const char magic[21] = "Kaydara FBX Binary  ";
    TBytes out(magic, magic + 21);
    out.push_back(0x1A);
    out.push_back(0x00);
    Prop::Put(out, Version);
    for (const Node& n : ATop) WriteNode(out, n);
    WriteNull(out);
    if (AFooter) {
      // Bytes after the closing null record are not read.
      for (int i = 0; i < 16; ++i) out.push_back(static_cast<uint8_t>(0xF0 + i));
    }
    return out;
  }

  size_t RecordSize() const { return Version >= 7500 ? 25 : 13; }

  void WriteNull(TBytes& AOut) const { AOut.insert(AOut.end(), RecordSize(), 0); }

  void WriteNode(TBytes& AOut, const Node& ANode) const {
    const size_t start = AOut.size();
    AOut.insert(AOut.end(), RecordSize(), 0);
    Append(AOut, ANode.Name.data(), ANode.Name.size());
    const size_t propStart = AOut.size();
    for (const Prop& p : ANode.Props) {
      AOut.push_back(static_cast<uint8_t>(p.Code));
      Append(AOut, p.Payload.data(), p.Payload.size());
    }
    const uint64_t propLen = AOut.size() - propStart;
    for (const Node& c : ANode.Children) WriteNode(AOut, c);
    if (!ANode.Children.empty() || ANode.NullRecord) WriteNull(AOut);
    const uint64_t end = AOut.size();
    uint8_t* r = AOut.data() + start;
    if (Version >= 7500) {
      const uint64_t count = ANode.Props.size();
      std::memcpy(r, &end, 8);
      std::memcpy(r + 8, &count, 8);
      std::memcpy(r + 16, &propLen, 8);
      r[24] = static_cast<uint8_t>(ANode.Name.size());
    } else {
      const uint32_t v[3] = {static_cast<uint32_t>(end), static_cast<uint32_t>(ANode.Props.size()),
                             static_cast<uint32_t>(propLen)};
      std::memcpy(r, v, 12);
      r[12] = static_cast<uint8_t>(ANode.Name.size());
    }
  }
};

// ---------------------------------------------------------------------------
// Document helpers

// "name\0\1Class", the way object names are stored.
inline std::string ObjName(const std::string& AName, const std::string& AClass) {
  return AName + std::string("\0\1", 2) + AClass;
}

// A "P" entry: name, type, label, flags, values.
inline Node P(const std::string& AName, const std::string& AType, std::vector<Prop> AValues) {
  Node n("P", {Prop::S(AName), Prop::S(AType), Prop::S(""), Prop::S("A")});
  for (Prop& v : AValues) n.Props.push_back(std::move(v));
  return n;
}
inline Node P3(const std::string& AName, const std::string& AType, double X, double Y, double Z) {
  return P(AName, AType, {Prop::D(X), Prop::D(Y), Prop::D(Z)});
}
inline Node Properties70(std::vector<Node> AEntries) { return Node("Properties70", {}, std::move(AEntries)); }

inline Node Object(const std::string& AElement, int64_t AId, const std::string& AName, const std::string& AClass,
                   const std::string& ASubType, std::vector<Node> AChildren = {}) {
  return Node(AElement, {Prop::L(AId), Prop::S(ObjName(AName, AClass)), Prop::S(ASubType)}, std::move(AChildren));
}
inline Node Model(int64_t AId, const std::string& AName, const std::string& AType, std::vector<Node> AProps = {}) {
  std::vector<Node> children;
  if (!AProps.empty()) children.push_back(Properties70(std::move(AProps)));
  return Object("Model", AId, AName, "Model", AType, std::move(children));
}
inline Node OO(int64_t AChild, int64_t AParent) { return Node("C", {Prop::S("OO"), Prop::L(AChild), Prop::L(AParent)}); }
inline Node OP(int64_t AChild, int64_t AParent, const std::string& AProperty) {
  return Node("C", {Prop::S("OP"), Prop::L(AChild), Prop::L(AParent), Prop::S(AProperty)});
}

// A layer element child: "MappingInformationType", "ReferenceInformationType"
// and the data and index children given.
inline Node LayerElement(const std::string& AName, const std::string& AMapping, const std::string& AReference,
                         std::vector<Node> AData) {
  Node n(AName, {Prop::I(0)});
  n.Add(Node("Version", {Prop::I(101)}));
  n.Add(Node("MappingInformationType", {Prop::S(AMapping)}));
  n.Add(Node("ReferenceInformationType", {Prop::S(AReference)}));
  for (Node& d : AData) n.Add(std::move(d));
  return n;
}

// A document: header extension, global settings, the objects and the
// connections.
inline std::vector<Node> Document(std::vector<Node> AObjects, std::vector<Node> AConnections,
                                  std::vector<Node> AGlobal = {}, std::vector<Node> ADefinitions = {}) {
  std::vector<Node> top;
  top.push_back(Node("FBXHeaderExtension", {}, {Node("FBXHeaderVersion", {Prop::I(1003)})}));
  if (!AGlobal.empty()) top.push_back(Node("GlobalSettings", {}, {Properties70(std::move(AGlobal))}));
  if (!ADefinitions.empty()) top.push_back(Node("Definitions", {}, std::move(ADefinitions)));
  top.push_back(Node("Objects", {}, std::move(AObjects)));
  top.push_back(Node("Connections", {}, std::move(AConnections)));
  return top;
}

}  // namespace FbxTest
