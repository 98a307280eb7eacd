/*
 * Builds the 32-byte header of a KVN file from a zeroed struct.
 */
#include "lib/formats/kvn/Korvane.KVN.Types.h"

#include <cstring>

#include "platform/rtl/Clock.h"

namespace Korvane {

TKorvaneKVNHeader TKorvaneKVNHeader::Create(bool AZipped, TKorvaneKVNFormat AFormat) {
  TKorvaneKVNHeader h{};
  // Copies the ten characters of the tag without its terminator, so the last two of the twelve
  // bytes stay zero.
  std::memcpy(h.Exporter, KVNExporterTag, sizeof KVNExporterTag - 1);
  h.Version = KVNVersion;
  h.Timestamp = Now();
  h.Format = static_cast<int32_t>(AFormat);
  if (AZipped) h.SetOptions({TKorvaneKVNOption::Zipped});
  return h;
}

}  // namespace Korvane
