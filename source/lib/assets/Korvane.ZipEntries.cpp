#include "lib/assets/Korvane.ZipEntries.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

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
  DeleteZipEntries(AZip, {AName}, AGaps);
}

void DeleteZipEntries(TZipFile* AZip, const std::vector<std::string>& ANames, TZipGaps* AGaps) {
  // Each mention of a name removes the first entry of that name not removed
  // yet, as removing them one after the other does.
  std::unordered_map<std::string_view, int> mentions;
  for (const std::string& name : ANames) ++mentions[name];
  std::vector<int> indices;
  std::unordered_map<std::string_view, int> repeated;
  for (const auto& [name, count] : mentions) {
    if (count > 1) {
      repeated.emplace(name, count);
    } else if (const int index = AZip->IndexOf(name); index >= 0) {
      indices.push_back(index);
    }
  }
  if (!repeated.empty()) {
    const std::vector<TZipHeader>& all = AZip->FileInfos();
    for (size_t i = 0; i < all.size(); ++i) {
      const std::string_view name(reinterpret_cast<const char*>(all[i].FileName.data()), all[i].FileName.size());
      const auto it = repeated.find(name);
      if (it == repeated.end() || it->second == 0) continue;
      indices.push_back(static_cast<int>(i));
      --it->second;
    }
  }
  if (indices.empty()) return;
  std::sort(indices.begin(), indices.end());
  std::vector<TZipHeader>& entries = AZip->FileInfos();
  const int64_t endFileData = AZip->EndFileData();
  // Each removed entry runs from its local header to the next entry's in
  // the stream (or to the end of the file data).
  std::vector<uint32_t> starts;
  starts.reserve(entries.size());
  for (const TZipHeader& h : entries) starts.push_back(h.LocalHeaderOffset);
  std::sort(starts.begin(), starts.end());
  const auto limit = static_cast<uint32_t>(std::min<int64_t>(endFileData, 0xFFFFFFFFll));
  TZipGaps gaps;
  std::vector<bool> removed(entries.size(), false);
  for (const int index : indices) {
    removed[static_cast<size_t>(index)] = true;
    const uint32_t start = entries[static_cast<size_t>(index)].LocalHeaderOffset;
    auto next = std::upper_bound(starts.begin(), starts.end(), start);
    const uint32_t end = next != starts.end() && *next <= limit ? *next : limit;
    // An entry that claims to lie behind the end of the file data has
    // nothing to cut; the directory still loses it.
    if (end < start || static_cast<int64_t>(start) > endFileData || end == start) continue;
    gaps.emplace_back(start, end);
  }
  size_t kept = 0;
  for (size_t i = 0; i < entries.size(); ++i)
    if (!removed[i]) {
      if (kept != i) entries[kept] = std::move(entries[i]);
      ++kept;
    }
  entries.resize(kept);
  AZip->SetEndFileData(endFileData);
  if (AGaps) {
    AGaps->insert(AGaps->end(), gaps.begin(), gaps.end());
    return;
  }
  CloseZipGaps(AZip, gaps);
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
