// Shared by the fuzz targets: a stream that is not a memory stream, so the
// readers take their general path (no direct memory access, short reads,
// optionally no seeking), as over a file, a pipe or a decompression stream;
// a file holding the input, for the readers' road through a file's view;
// text without fresh GUIDs; and a check of the packed number arrays of a
// JSON tree.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Streams.h"

namespace FuzzSupport {

using namespace Korvane::Platform;

class TPieceStream : public TStream {
 public:
  // Reads hand out 1 to APiece bytes at a time, varying; without
  // ASeekable only the position can be asked for.
  TPieceStream(const uint8_t* AData, size_t ASize, int64_t APiece, bool ASeekable)
      : FData(AData), FSize(static_cast<int64_t>(ASize)), FPiece(std::max<int64_t>(1, APiece)),
        FSeekable(ASeekable) {}

  int64_t Read(void* ABuffer, int64_t ACount) override {
    if (ACount <= 0 || FPosition >= FSize) return 0;
    FTurn = FTurn * 7 + 3;
    const int64_t piece = 1 + static_cast<int64_t>(FTurn % static_cast<uint64_t>(FPiece));
    const int64_t n = std::min({ACount, piece, FSize - FPosition});
    std::memcpy(ABuffer, FData + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { throw EStreamError("Invalid stream operation"); }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override {
    if (AOrigin == soCurrent && AOffset == 0) return FPosition;
    if (!FSeekable) throw EStreamError("Invalid stream operation");
    int64_t base = AOrigin == soBeginning ? 0 : AOrigin == soCurrent ? FPosition : FSize;
    int64_t target;
    if (__builtin_add_overflow(base, AOffset, &target) || target < 0)
      throw EStreamError("Invalid stream position");
    FPosition = target;
    return FPosition;
  }

 private:
  const uint8_t* FData;
  int64_t FSize;
  int64_t FPiece;
  bool FSeekable;
  int64_t FPosition = 0;
  uint64_t FTurn = 0;
};

// The path of a file of this process (removed when it ends) that holds the
// ASize bytes at AData; AExtension ends its name. Each call writes it anew.
inline const std::string& InputFile(const uint8_t* AData, size_t ASize, const char* AExtension) {
  static const struct TInputFile {
    std::string Path;
    explicit TInputFile(const char* AExtension)
        : Path(TPath::Combine(TPath::GetTempPath(), "fuzz-input-" + std::to_string(::getpid()) + AExtension)) {}
    ~TInputFile() { ::unlink(Path.c_str()); }
  } file(AExtension);
  TFileStream out(file.Path, fmCreate);
  out.WriteBuffer(AData, static_cast<int64_t>(ASize));
  return file.Path;
}

// The text with every braced GUID (assets are given fresh ones) as "{}".
inline std::string WithoutGuids(std::string AText) {
  constexpr size_t length = 38;  // {8-4-4-4-12}
  std::string out;
  for (size_t i = 0; i < AText.size();) {
    bool guid = AText[i] == '{' && i + length <= AText.size() && AText[i + length - 1] == '}';
    for (size_t k = 1; guid && k + 1 < length; ++k) {
      const char c = AText[i + k];
      guid = (k == 9 || k == 14 || k == 19 || k == 24) ? c == '-' : std::isxdigit(static_cast<unsigned char>(c)) != 0;
    }
    if (guid) {
      out += "{}";
      i += length;
    } else {
      out += AText[i++];
    }
  }
  return out;
}

// Aborts unless every packed array of the tree under AValue reads as the
// numbers it holds: each element node gives back its double exactly, and
// the nodes' text is the array's own.
inline void CheckPackedArrays(const TJSONValue* AValue) {
  if (auto* o = dynamic_cast<const TJSONObject*>(AValue)) {
    // Packed members read as the pairs made of them.
    const TJSONPackedMembers* packed = o->PackedMembers();
    if (packed && packed->Count() != static_cast<size_t>(o->Count())) std::abort();
    size_t m = 0;
    for (const TJSONPair* p : *o) {
      if (packed) {
        auto* a = dynamic_cast<const TJSONArray*>(p->JsonValue());
        if (!a || p->JsonString()->Value() != packed->Name(m)) std::abort();
        const std::span<const double> numbers = packed->Numbers(m++);
        if (static_cast<size_t>(a->Count()) != numbers.size()) std::abort();
        for (size_t i = 0; i < numbers.size(); ++i) {
          const double d = dynamic_cast<const TJSONNumber*>(a->Items(static_cast<int>(i)))->AsDouble();
          if (std::memcmp(&d, &numbers[i], sizeof d) != 0) std::abort();
        }
      }
      CheckPackedArrays(p->JsonValue());
    }
    return;
  }
  auto* a = dynamic_cast<const TJSONArray*>(AValue);
  if (!a) return;
  if (!a->Packed()) {
    for (const TJSONValue* e : *a) CheckPackedArrays(e);
    return;
  }
  const std::span<const double> numbers = a->PackedNumbers();
  if (static_cast<size_t>(a->Count()) != numbers.size()) std::abort();
  std::string text = "[";
  size_t i = 0;
  for (const TJSONValue* e : *a) {
    auto* n = dynamic_cast<const TJSONNumber*>(e);
    if (!n || i >= numbers.size()) std::abort();
    const double d = n->AsDouble();
    if (std::memcmp(&d, &numbers[i], sizeof d) != 0) std::abort();
    if (i++) text += ',';
    text += n->ToJSON();
  }
  if (i != numbers.size() || text + "]" != a->ToJSON()) std::abort();
}

}  // namespace FuzzSupport
