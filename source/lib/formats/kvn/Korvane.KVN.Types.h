// The KVN file header: 32 bytes, little-endian, before the model's body.
#pragma once

#include <cstdint>

#include "lib/KorvaneBase.h"
#include "platform/rtl/Types.h"

namespace Korvane {

enum class TKorvaneKVNFormat : int32_t { BSONFormat = 0, JSONFormat = 1 };

enum class TKorvaneKVNOption { None, Zipped, Beautified, FastestCompression, MaxCompression };
using TKorvaneKVNOptions = TSet<TKorvaneKVNOption>;

struct TKorvaneKVNHeader {
  char Exporter[12];   // "Korvane3D " and two reserved zero bytes
  uint32_t Version;    // 3
  double Timestamp;    // local date and time of the writer's creation
  int32_t Format;      // TKorvaneKVNFormat
  uint8_t Options;     // bit n: option n
  uint8_t Reserved[3];

  // The tag, version 3, the clock's time, AFormat, and {Zipped} when
  // AZipped (otherwise no options).
  static TKorvaneKVNHeader Create(bool AZipped, TKorvaneKVNFormat AFormat);

  TKorvaneKVNOptions GetOptions() const { return TKorvaneKVNOptions::FromBits(Options); }
  void SetOptions(TKorvaneKVNOptions AValue) { Options = static_cast<uint8_t>(AValue.Bits() & 0xFF); }
};
static_assert(sizeof(TKorvaneKVNHeader) == 32, "the KVN header is 32 bytes");

inline constexpr char KVNExporterTag[] = "Korvane3D ";
inline constexpr uint32_t KVNVersion = 3;

}  // namespace Korvane
