// An independent BSON decoder for tests, written from the published BSON
// layout (bsonspec.org, 1.1) and nothing of the framework: what the
// framework's writers produce is decoded here, so a test sees the bytes
// another program following that layout would see. Strict: every size must
// match the bytes it covers, array element names must be "0", "1", ... in
// order, and element types outside the handful a model file may hold are
// refused.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

namespace BsonLayout {

struct TElement {
  uint8_t Type = 0;  // 0x01 double, 0x02 string, 0x03 document, 0x04 array, 0x05 binary, 0x08 boolean, 0x0A null, 0x10 int32, 0x12 int64
  std::string Name;
  double Double = 0;
  int64_t Integer = 0;
  std::string Text;  // a string's characters, a binary element's bytes
  uint8_t Subtype = 0;
  std::vector<TElement> Elements;  // of a document or an array

  // The member named AName of a document, nullptr when there is none.
  const TElement* Member(const std::string& AName) const {
    for (const TElement& e : Elements)
      if (e.Name == AName) return &e;
    return nullptr;
  }
};

class TDecoder {
 public:
  TDecoder(const uint8_t* AData, size_t ASize) : FData(AData), FSize(ASize) {}

  // The document that fills the data exactly.
  TElement Document() {
    TElement root;
    root.Type = 0x03;
    ReadContainer(root, FSize);
    if (FPos != FSize) Fail("bytes after the document");
    return root;
  }

 private:
  [[noreturn]] void Fail(const std::string& AWhat) const {
    throw std::runtime_error(AWhat + " at byte " + std::to_string(FPos));
  }
  void Need(size_t ACount, size_t AEnd) const {
    if (FPos > AEnd || AEnd - FPos < ACount) Fail("element beyond its container");
  }
  template <class T>
  T Load(size_t AEnd) {
    Need(sizeof(T), AEnd);
    T v;
    std::memcpy(&v, FData + FPos, sizeof v);
    FPos += sizeof v;
    return v;
  }
  std::string CString(size_t AEnd) {
    const size_t start = FPos;
    while (FPos < AEnd && FData[FPos] != 0) ++FPos;
    if (FPos >= AEnd) Fail("unterminated name");
    return std::string(reinterpret_cast<const char*>(FData + start), FPos++ - start);
  }
  void ReadContainer(TElement& AContainer, size_t AEnd) {
    const size_t start = FPos;
    const auto size = Load<int32_t>(AEnd);
    if (size < 5 || static_cast<size_t>(size) > AEnd - start) Fail("container size");
    const size_t end = start + static_cast<size_t>(size) - 1;  // its closing byte
    while (FPos < end) {
      TElement e;
      e.Type = FData[FPos++];
      e.Name = CString(end);
      if (AContainer.Type == 0x04 && e.Name != std::to_string(AContainer.Elements.size()))
        Fail("array element named \"" + e.Name + "\"");
      switch (e.Type) {
        case 0x01: e.Double = Load<double>(end); break;
        case 0x02: {
          const auto length = Load<int32_t>(end);
          if (length < 1) Fail("string length");
          Need(static_cast<size_t>(length), end);
          if (FData[FPos + static_cast<size_t>(length) - 1] != 0) Fail("string without its zero byte");
          e.Text.assign(reinterpret_cast<const char*>(FData + FPos), static_cast<size_t>(length) - 1);
          FPos += static_cast<size_t>(length);
          break;
        }
        case 0x03:
        case 0x04: ReadContainer(e, end); break;
        case 0x05: {
          const auto length = Load<int32_t>(end);
          if (length < 0) Fail("binary length");
          e.Subtype = Load<uint8_t>(end);
          Need(static_cast<size_t>(length), end);
          e.Text.assign(reinterpret_cast<const char*>(FData + FPos), static_cast<size_t>(length));
          FPos += static_cast<size_t>(length);
          break;
        }
        case 0x08: {
          const auto b = Load<uint8_t>(end);
          if (b > 1) Fail("boolean byte");
          e.Integer = b;
          break;
        }
        case 0x0A: break;
        case 0x10: e.Integer = Load<int32_t>(end); break;
        case 0x12: e.Integer = Load<int64_t>(end); break;
        default: Fail("element type " + std::to_string(e.Type));
      }
      AContainer.Elements.push_back(std::move(e));
    }
    if (FPos != end || FData[FPos] != 0) Fail("container's closing byte");
    ++FPos;
  }

  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

inline TElement Decode(const std::vector<uint8_t>& AData, size_t AFrom = 0) {
  if (AFrom > AData.size()) throw std::runtime_error("no document");
  return TDecoder(AData.data() + AFrom, AData.size() - AFrom).Document();
}

// The bytes of one zlib stream (RFC 1950), inflated by zlib itself.
inline std::vector<uint8_t> Inflate(const uint8_t* AData, size_t ASize) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw std::runtime_error("inflateInit");
  std::vector<uint8_t> out;
  z.next_in = const_cast<Bytef*>(AData);
  z.avail_in = static_cast<uInt>(ASize);
  int rc = Z_OK;
  while (rc == Z_OK) {
    uint8_t chunk[1 << 16];
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("damaged zlib stream");
  return out;
}

// Where a model's JSON form, as stored in BSON, leaves the layout in which
// every number is a double element and each mesh's vertex index map is an
// object of arrays: the path of the first element that does, or "" when
// none does. Integers too large for a double's 53 bits may stand as int64.
inline std::string FirstDeparture(const TElement& AElement, const std::string& APath = "") {
  const std::string path = APath + "/" + AElement.Name;
  switch (AElement.Type) {
    case 0x05: return path + " (binary subtype " + std::to_string(AElement.Subtype) + ")";
    case 0x10: return path + " (int32)";
    case 0x12:
      if (AElement.Integer > -(int64_t{1} << 53) && AElement.Integer < (int64_t{1} << 53)) return path + " (int64)";
      break;
    case 0x03:
    case 0x04:
      if (AElement.Name == "PackedVertexIndexMap") return path;
      if (AElement.Name == "VertexIndexMap") {
        if (AElement.Type != 0x03) return path + " (no object)";
        for (const TElement& entry : AElement.Elements)
          if (entry.Type != 0x04 || entry.Name.empty() ||
              entry.Name.find_first_not_of("0123456789") != std::string::npos)
            return path + "/" + entry.Name + " (no entry)";
      }
      for (const TElement& e : AElement.Elements) {
        std::string departure = FirstDeparture(e, path);
        if (!departure.empty()) return departure;
      }
      break;
    default: break;
  }
  return "";
}

}  // namespace BsonLayout
