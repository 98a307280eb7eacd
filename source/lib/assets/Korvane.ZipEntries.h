// Removing entries from an open zip archive in place: the entry's bytes are
// cut out of the stream and the entries behind it move down, their local
// header offsets lowered by the removed size. The central directory is
// written when the archive is closed.
//
// Removals may also be collected as gaps and closed later in one pass
// (CloseZipGaps); the stream then ends with exactly the bytes that removing
// the same entries one by one gives, while each byte behind the gaps moves
// once instead of once per removal.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/Zip.h"

namespace Korvane {

// Byte ranges [first, second) of removed entries not yet closed.
using TZipGaps = std::vector<std::pair<int64_t, int64_t>>;

// Removes the first entry named AName from AZip (open for writing): the
// entry runs from its local header to the next entry's local header (or to
// the end of the file data). Without AGaps the bytes behind it move down at
// once (1 MiB at a time) and the stream ends at the new end of file data;
// with AGaps the range is recorded there and nothing moves. A missing name
// changes nothing.
void DeleteZipEntry(Korvane::Platform::TZipFile* AZip, const std::string& AName, TZipGaps* AGaps = nullptr);
// Removes the first entry of each name in ANames in one pass (missing and
// repeated names change nothing more), as DeleteZipEntry does for one: the
// directory is edited once and, without AGaps, the bytes behind the removed
// entries move once.
void DeleteZipEntries(Korvane::Platform::TZipFile* AZip, const std::vector<std::string>& ANames,
                      TZipGaps* AGaps = nullptr);

// Closes the gaps recorded by DeleteZipEntry: moves every byte behind them
// down, lowers the entries' offsets and the end of file data, and empties
// AGaps.
void CloseZipGaps(Korvane::Platform::TZipFile* AZip, TZipGaps& AGaps);

}  // namespace Korvane
