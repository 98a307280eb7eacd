#include "platform/rtl/FileErrors.h"

#include <string>
#include <vector>

#include "platform/rtl/Zip.h"

namespace Korvane::Platform {

bool MatchesFormat(std::string_view AText, std::string_view AFormat) {
  // The literal pieces around the wildcards: the first starts the text, the
  // last ends it, the others follow one another in between.
  std::vector<std::string_view> pieces;
  size_t from = 0;
  for (size_t at = 0; at + 1 < AFormat.size(); ++at)
    if (AFormat[at] == '%' && (AFormat[at + 1] == 's' || AFormat[at + 1] == 'd' || AFormat[at + 1] == 'p')) {
      pieces.push_back(AFormat.substr(from, at - from));
      from = at + 2;
      ++at;
    }
  pieces.push_back(AFormat.substr(from));
  if (pieces.size() == 1) return AText == AFormat;
  const std::string_view first = pieces.front(), last = pieces.back();
  if (AText.size() < first.size() + last.size() || !AText.starts_with(first) || !AText.ends_with(last)) return false;
  std::string_view rest = AText.substr(first.size(), AText.size() - first.size() - last.size());
  for (size_t i = 1; i + 1 < pieces.size(); ++i) {
    const size_t at = rest.find(pieces[i]);
    if (at == std::string_view::npos) return false;
    rest.remove_prefix(at + pieces[i].size());
  }
  return true;
}

namespace {

// The platform's own wording, which the readers pass on as the platform's
// errors: an invalid cast, a list index, a duplicate key.
constexpr std::string_view PlatformFixedTexts[] = {
    "Invalid class typecast",
    "List index out of bounds (%d)",
    "Duplicates not allowed",
};

}  // namespace

void NameFileIn(Exception& AError, std::string_view AFileName, std::span<const std::string_view> AFixedTexts) {
  const std::string& message = AError.Message();
  if (AFileName.empty() || message.find(AFileName) != std::string::npos) return;
  // The zip archive's messages are all fixed.
  if (dynamic_cast<const EZipException*>(&AError)) return;
  for (std::span<const std::string_view> texts : {AFixedTexts, std::span<const std::string_view>(PlatformFixedTexts)})
    for (std::string_view fixed : texts)
      if (MatchesFormat(message, fixed)) return;
  AError.SetMessage(message + " (file \"" + std::string(AFileName) + "\")");
}

void RaiseFrom(const std::exception_ptr& AError, std::string_view AFileName,
               std::span<const std::string_view> AFixedTexts) {
  // Only the system's own refusals: what it converts (out of memory, say)
  // leaves as it came.
  try {
    std::rethrow_exception(AError);
  } catch (Exception& E) {
    NameFileIn(E, AFileName, AFixedTexts);
    throw;
  } catch (...) {
    RaiseFrom(AError);
  }
}

}  // namespace Korvane::Platform
