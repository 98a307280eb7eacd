#include "lib/assets/Korvane.ZipEntries.h"

#include <algorithm>

using namespace Korvane::Platform;

namespace Korvane {

namespace {

constexpr int64_t MoveChunk = int64_t{1} << 20;

// Moves ACount bytes from ASource down to ATarget (ATarget < ASource).
void MoveDown(TStream* AStream, int64_t ASource, int64_t ATarget, int64_t ACount, TBytes& ABuffer) {
  if (ACount <= 0 || ASource == ATarget) return;
  if (ABuffer.empty()) ABuffer.resize(static_cast<size_t>(MoveChunk));
  int64_t done = 0;
  while (done < ACount) {
    const int64_t n = std::min<int64_t>(MoveChunk, ACount - done);
    AStream->SetPosition(ASource + done);
    AStream->ReadBuffer(ABuffer.data(), n);
    AStream->SetPosition(ATarget + done);
    AStream->WriteBuffer(ABuffer.data(), n);
    done += n;
  }
}

}  // namespace

void DeleteZipEntry(TZipFile* AZip, const std::string& AName, TZipGaps* AGaps) {
  const int index = AZip->IndexOf(AName);
  if (index < 0) return;
  std::vector<TZipHeader>& entries = AZip->FileInfos();
  const uint32_t start = entries[static_cast<size_t>(index)].LocalHeaderOffset;
  const int64_t endFileData = AZip->EndFileData();
  // The next entry in the stream starts where this one ends.
  uint32_t next = static_cast<uint32_t>(std::min<int64_t>(endFileData, 0xFFFFFFFFll));
  for (const TZipHeader& h : entries)
    if (h.LocalHeaderOffset > start && h.LocalHeaderOffset <= next) next = h.LocalHeaderOffset;
  entries.erase(entries.begin() + index);
  // An entry that claims to lie behind the end of the file data has nothing
  // to cut; the directory still loses it.
  if (next < start || static_cast<int64_t>(start) > endFileData) {
    AZip->SetEndFileData(endFileData);
    return;
  }
  if (AGaps) {
    AGaps->emplace_back(start, next);
    AZip->SetEndFileData(endFileData);
    return;
  }
  const uint32_t removed = next - start;
  for (TZipHeader& h : entries)
    if (h.LocalHeaderOffset > start) h.LocalHeaderOffset -= removed;
  TStream* stream = AZip->Stream();
  TBytes buffer;
  MoveDown(stream, next, start, endFileData - next, buffer);
  const int64_t newEnd = endFileData - removed;
  stream->SetSize(newEnd);
  stream->SetPosition(newEnd);
  AZip->SetEndFileData(newEnd);
}

void CloseZipGaps(TZipFile* AZip, TZipGaps& AGaps) {
  if (AGaps.empty()) return;
  // Gaps overlap where an entry was removed after the one behind it: their
  // union is what the removals one by one cut out.
  std::sort(AGaps.begin(), AGaps.end());
  TZipGaps merged;
  for (const auto& gap : AGaps) {
    if (!merged.empty() && gap.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, gap.second);
    else
      merged.push_back(gap);
  }
  AGaps.clear();
  // Bytes removed before each gap's end, for the offsets behind it.
  std::vector<int64_t> removedBefore(merged.size());
  int64_t removed = 0;
  for (size_t i = 0; i < merged.size(); ++i) {
    removed += merged[i].second - merged[i].first;
    removedBefore[i] = removed;
  }
  const int64_t endFileData = AZip->EndFileData();
  TStream* stream = AZip->Stream();
  TBytes buffer;
  for (size_t i = 0; i < merged.size(); ++i) {
    const int64_t from = merged[i].second;
    const int64_t to = i + 1 < merged.size() ? merged[i + 1].first : endFileData;
    MoveDown(stream, from, from - removedBefore[i], to - from, buffer);
  }
  for (TZipHeader& h : AZip->FileInfos()) {
    // The gaps that end at or before the entry's start lie before it.
    auto it = std::upper_bound(merged.begin(), merged.end(), static_cast<int64_t>(h.LocalHeaderOffset),
                               [](int64_t AOffset, const std::pair<int64_t, int64_t>& AGap) { return AOffset < AGap.second; });
    const size_t count = static_cast<size_t>(it - merged.begin());
    if (count > 0) h.LocalHeaderOffset -= static_cast<uint32_t>(removedBefore[count - 1]);
  }
  const int64_t newEnd = endFileData - removed;
  stream->SetSize(newEnd);
  stream->SetPosition(newEnd);
  AZip->SetEndFileData(newEnd);
}

}  // namespace Korvane
