// Helpers shared by the source files of the asset manager module.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Events.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/Streams.h"

namespace Korvane {

class TKorvaneArchiveReference;

namespace AssetsDetail {

inline const char* const AssetVersion = "1.3";

// The bare file name after the last "/" or "\" (files from other systems).
std::string BareFileName(const std::string& AName);
// The extension of the bare file name, with its dot; "" without one.
std::string FileExtension(const std::string& AName);
// The parts of an archive path split at "/" and "\" (empty parts kept).
std::vector<std::string> SplitArchivePath(const std::string& APath);

// A descriptor's compact text: members in order, strings escaped so that the
// text holds only ASCII (\" \/ \\ \b \t \n \f \r, \uXXXX upper-case for other
// code units below 32 and above 127), numbers as they are.
std::string DescriptorText(const Korvane::Platform::TJSONObject& AObject);
// URL form of descriptor texts, and back ("%%" decodes to "%"; a malformed
// escape raises EConvertError).
std::string DescriptorEncode(const std::string& AText);
std::string DescriptorDecode(const std::string& AText);

// The JSON object of the entry APath, or nil when the entry is missing or
// holds no JSON object.
std::unique_ptr<Korvane::Platform::TJSONObject> ReadDescriptor(TKorvaneArchiveReference* AArchive,
                                                              const std::string& APath);
// Replaces the entry APath by the descriptor's text.
void WriteDescriptor(TKorvaneArchiveReference* AArchive, const std::string& APath,
                     const Korvane::Platform::TJSONObject& AObject);
// Holds AArchive's batch (BeginBatch .. EndBatch) for a scope, so that the
// edits within it open the archive once; nothing for nil. A failure of
// EndBatch while another exception unwinds gives way to that one.
class TArchiveBatch {
 public:
  explicit TArchiveBatch(TKorvaneArchiveReference* AArchive);
  ~TArchiveBatch() noexcept(false);
  TArchiveBatch(const TArchiveBatch&) = delete;
  TArchiveBatch& operator=(const TArchiveBatch&) = delete;

 private:
  TKorvaneArchiveReference* FArchive;
  // A handler may free the manager, and the archive with it, meanwhile.
  Korvane::Platform::TLifeWatch FLife;
  int FUncaught;
};

// Replaces the entry APath by the whole of AData.
void ReplaceEntry(TKorvaneArchiveReference* AArchive, const std::string& APath, Korvane::Platform::TStream* AData);

}  // namespace AssetsDetail
}  // namespace Korvane
