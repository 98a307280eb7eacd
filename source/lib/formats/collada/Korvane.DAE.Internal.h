// Small text helpers shared by the parts of the COLLADA reader.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Korvane::DAEDetail {

// AText without one leading "#".
inline std::string WithoutHash(std::string_view AText) {
  if (!AText.empty() && AText.front() == '#') AText.remove_prefix(1);
  return std::string(AText);
}

// Trimmed, with carriage returns, line feeds and tabs made spaces.
std::string NormalizeText(std::string_view AText);

// Split at every single space; empty names between two spaces are kept.
std::vector<std::string> SplitAtSpaces(const std::string& AText);

// A x B, or INT64_MAX when that does not fit: counts multiplied by strides
// are compared with what the text holds, never wrapped.
inline int64_t TimesCapped(int64_t A, int64_t B) {
  int64_t product;
  return __builtin_mul_overflow(A, B, &product) ? INT64_MAX : product;
}

// The reader's messages whose wording is fixed: they stay as they are when
// a refusal names the file it was reading (NameFileIn).
inline constexpr std::array<std::string_view, 23> FixedTexts = {
    "Mesh-ID %s nicht gefunden. Datei ist beschädigt.",
    "Effekt-ID %s nicht gefunden. Datei ist beschädigt.",
    "transform with id \"%s\" not found",
    "unsupported input semantic type <%s>",
    "texture \"%s\" not found",
    "asset not assigned - failed to add texture def to material",
    "unsupported camera type",
    "failed to load controller instance - controller template %s not found",
    "failed to find skeleton joint: %s",
    "failed to link controller instance with armature - armature not found",
    "failed to read joint-vertex-weight list - joints not defined",
    "float_array value of \"%s\" contains not the correct number of elements (%d found, but %d expected)",
    "DAE file import: skin %s failed to find joint with id %s",
    "failed to get affected vertices and weights - joint not assigned",
    "failed to get affected vertices and weights - armature not assigned",
    "joint index for %s not found",
    "invalid weights array joint index",
    "joint #%d with id=%s not found",
    "joint %s|%s not found in model",
    "failed to resolve animation stage target reference for #%s",
    "TAnimationDef: Stage with id %s already exists",
    "failed to add multiple interpolator keys - array length differs",
    "TKorvaneLoaderDAE.LoadAnimationDefFromStream() failed - %s is not compatible with TDAEModel%s",
};

}  // namespace Korvane::DAEDetail
