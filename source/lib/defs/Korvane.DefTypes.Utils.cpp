/*
 * Converts definition values to text and back, and adds helpers for component names, mesh buffers
 * and file lookup. Float writers end in AppendNumber, either directly or through JoinNumbers, so a
 * single place applies the shared number settings. Readers of numbers go through ForEachToken: the
 * fixed-size ones by way of ReadFixed, matrices and point arrays by way of StrToFloatArray. Set
 * converters walk a name table whose index is the enum value. The settings object, built on first
 * use, is the one piece of state kept here.
 */
#include "lib/defs/Korvane.DefTypes.Utils.h"

#include <algorithm>

#include "platform/objects/FmxObject.h"

#include <exception>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/Unicode.h"

namespace Korvane {

namespace {

// Zeros in the pattern are digits that get written even when they are 0, so 0.5 becomes
// "0.5000000".
constexpr const char* CoordinateFormat = "0.0000000";
constexpr const char* ColorFormat = "0.0000";

// The cast matters where char is signed: bytes of 0x80 and up, as in UTF-8 text, would otherwise
// be negative and count as blank.
constexpr bool IsBlankChar(char c) { return static_cast<unsigned char>(c) <= ' '; }

// The result is a view into AToken, so the underlying text must outlive it. A token of blanks
// alone gives an empty view, because b runs up to e.
std::string_view TrimToken(std::string_view AToken) {
  size_t b = 0, e = AToken.size();
  while (b < e && IsBlankChar(AToken[b])) ++b;
  while (e > b && IsBlankChar(AToken[e - 1])) --e;
  return AToken.substr(b, e - b);
}

// Calls AProc with every trimmed, non-empty token of AText between
// separators ASeparator.
template <class F>
void ForEachToken(std::string_view AText, char ASeparator, F&& AProc) {
  size_t start = 0;
  const size_t n = AText.size();
  // The test is <= so that the piece after the last separator is visited too. With no separator
  // left, stop is n and start becomes n + 1, which ends the loop; an empty text makes one pass
  // with an empty token.
  while (start <= n) {
    size_t stop = AText.find(ASeparator, start);
    if (stop == std::string_view::npos) stop = n;
    std::string_view token = TrimToken(AText.substr(start, stop - start));
    if (!token.empty()) AProc(token);
    start = stop + 1;
  }
}

// The separator of the fixed-size readers.
char FixedSeparator(std::string_view AText) {
  // One comma anywhere decides for the whole text: "1, 2, 3" gives three tokens, but "1,2 3" gives
  // "1" and "2 3", and the second is no number and reads as 0.
  return AText.find(',') != std::string_view::npos ? ',' : ' ';
}

Single ReadSingle(std::string_view AToken) {
  double v;
  // v is read only after a successful parse, so it needs no starting value.
  if (!TryStrToFloat(AToken, v, DefTypesFormatSettings())) return 0;
  return static_cast<Single>(v);
}

Integer ReadInteger(std::string_view AToken) {
  Integer v;
  return TryStrToInt(AToken, v) ? v : 0;
}

// Up to ACount numbers of a fixed-size value, the rest 0.
template <size_t N>
void ReadFixed(std::string_view AText, Single (&AOut)[N]) {
  // Clearing first is what makes missing components 0. Skipped empty tokens leave no gap: "1,,3"
  // read into three numbers gives 1, 3, 0.
  for (Single& v : AOut) v = 0;
  size_t i = 0;
  ForEachToken(AText, FixedSeparator(AText), [&](std::string_view AToken) {
    // The index keeps counting past N, and the test drops surplus numbers instead of writing
    // beyond the array.
    if (i < N) AOut[i] = ReadSingle(AToken);
    ++i;
  });
}

void AppendNumber(std::string& AOut, Single AValue, const char* AFormat) {
  AOut += FormatFloat(AFormat, AValue, DefTypesFormatSettings());
}

std::string JoinNumbers(std::initializer_list<Single> AValues, char ASeparator, const char* AFormat) {
  std::string s;
  bool first = true;
  for (Single v : AValues) {
    // The separator goes in front of each number but the first, so none trails at the end.
    if (!first) s += ASeparator;
    first = false;
    AppendNumber(s, v, AFormat);
  }
  return s;
}

template <class E, size_t N>
std::string SetToStr(TSet<E> AValue, const char* const (&ANames)[N]) {
  std::string s;
  // The index doubles as the enum value, so ANames must list the names in declaration order,
  // starting at value 0. The output order follows the table, not the order in which values were
  // included.
  for (size_t i = 0; i < N; ++i) {
    if (!AValue.Contains(static_cast<E>(i))) continue;
    if (!s.empty()) s += ',';
    s += ANames[i];
  }
  return s;
}

template <class E, size_t N>
TSet<E> StrToSet(std::string_view AText, const char* const (&ANames)[N]) {
  TSet<E> result;
  if (AText.empty()) return result;
  size_t start = 0;
  while (start <= AText.size()) {
    size_t stop = AText.find(',', start);
    if (stop == std::string_view::npos) stop = AText.size();
    // Tokens are compared as they stand: "Vertical, Horizontal" yields only Vertical, because the
    // second token keeps its leading blank.
    std::string_view token = AText.substr(start, stop - start);
    if (token.size() <= 255)
      for (size_t i = 0; i < N; ++i)
        if (SameText(token, ANames[i])) {
          result.Include(static_cast<E>(i));
          break;
        }
    start = stop + 1;
  }
  return result;
}

const char* const TextureFlippingNames[] = {"Vertical", "Horizontal"};
const char* const VertexFormatNames[] = {"Vertex",    "Normal",    "Color0",    "Color1",   "Color2",  "Color3",
                                         "ColorF0",   "ColorF1",   "ColorF2",   "ColorF3",  "TexCoord0",
                                         "TexCoord1", "TexCoord2", "TexCoord3", "BiNormal", "Tangent"};
// Adding a vertex format without its name breaks the build here, before the index loops of
// SetToStr and StrToSet could miss it. The order of the names is not checked.
static_assert(std::size(VertexFormatNames) == VertexFormatCount);

}  // namespace

const TFormatSettings& DefTypesFormatSettings() {
  // A function-local static is initialised once, even when several threads make the first call.
  static const TFormatSettings settings = TFormatSettings::Create("en-US");
  return settings;
}

// ---------------------------------------------------------------------------

std::string Point3DToStr(const TPoint3D& AValue, char ASeparator) {
  return JoinNumbers({AValue.X, AValue.Y, AValue.Z}, ASeparator, CoordinateFormat);
}

TPoint3D StrToPoint3D(std::string_view AText) {
  Single v[3];
  ReadFixed(AText, v);
  return {v[0], v[1], v[2]};
}

std::string Vector3DToStr(const TVector3D& AValue, char ASeparator) {
  return JoinNumbers({AValue.X, AValue.Y, AValue.Z, AValue.W}, ASeparator, CoordinateFormat);
}

TVector3D StrToVector3D(std::string_view AText) {
  Single v[4];
  ReadFixed(AText, v);
  return {v[0], v[1], v[2], v[3]};
}

std::string Quaternion3DToStr(const TQuaternion3D& AValue, char ASeparator) {
  return JoinNumbers({AValue.ImagPart.X, AValue.ImagPart.Y, AValue.ImagPart.Z, AValue.RealPart}, ASeparator,
                     CoordinateFormat);
}

TQuaternion3D StrToQuaternion3D(std::string_view AText) {
  Single v[4];
  ReadFixed(AText, v);
  // The fourth number is the real part, so a text with just three numbers gives a real part of 0.
  return {{v[0], v[1], v[2]}, v[3]};
}

std::string ColorFToStr(const TAlphaColorF& AValue, bool AIncludeAlpha, char ASeparator) {
  if (AIncludeAlpha) return JoinNumbers({AValue.R, AValue.G, AValue.B, AValue.A}, ASeparator, ColorFormat);
  return JoinNumbers({AValue.R, AValue.G, AValue.B}, ASeparator, ColorFormat);
}

std::string PointFToStr(const TPointF& AValue, char ASeparator) {
  return JoinNumbers({AValue.X, AValue.Y}, ASeparator, CoordinateFormat);
}

TPointF StrToPointF(std::string_view AText) {
  Single v[2];
  ReadFixed(AText, v);
  return {v[0], v[1]};
}

std::string Matrix3DToStr(const TMatrix3D& AValue, char ASeparator, TStringBuilder* ABuilder) {
  std::string s;
  // Room for 12 characters per entry, a starting size only; longer numbers make the string grow.
  s.reserve(16 * 12);
  for (int i = 0; i < 16; ++i) {
    if (i > 0) s += ASeparator;
    // Row is i / 4 and column i % 4, so entry 6 is M[1][2]. StrToMatrix3D uses the same mapping.
    AppendNumber(s, AValue.M[i / 4][i % 4], CoordinateFormat);
  }
  if (!ABuilder) return s;
  ABuilder->Append(s);
  return ABuilder->ToString();
}

TMatrix3D StrToMatrix3D(std::string_view AText) {
  // This goes through the array reader, so commas do not split here as they do for points and
  // vectors.
  std::vector<Single> values = StrToFloatArray(AText);
  TMatrix3D m = TMatrix3D::Identity();
  // Starting from the identity, the text "2" changes M[0][0] to 2 and leaves the other fifteen
  // entries alone.
  for (size_t i = 0; i < values.size() && i < 16; ++i) m.M[i / 4][i % 4] = values[i];
  return m;
}

// ---------------------------------------------------------------------------

std::string FloatArrayToStr(std::span<const Single> AValues, char ASeparator) {
  std::string s;
  for (size_t i = 0; i < AValues.size(); ++i) {
    if (i > 0) s += ASeparator;
    AppendNumber(s, AValues[i], CoordinateFormat);
  }
  return s;
}

std::vector<Single> StrToFloatArray(std::string_view AText) {
  std::vector<Single> result;
  // An unreadable token still adds an element, so later numbers keep their positions: "1 x 3"
  // gives 1, 0, 3. Point and matrix arrays depend on this for their grouping.
  ForEachToken(AText, ' ', [&](std::string_view AToken) { result.push_back(ReadSingle(AToken)); });
  return result;
}

std::string IntArrayToStr(std::span<const Integer> AValues, char ASeparator) {
  std::string s;
  for (size_t i = 0; i < AValues.size(); ++i) {
    if (i > 0) s += ASeparator;
    s += IntToStr(AValues[i]);
  }
  return s;
}

std::vector<Integer> StrToIntArray(std::string_view AText) {
  std::vector<Integer> result;
  ForEachToken(AText, ' ', [&](std::string_view AToken) { result.push_back(ReadInteger(AToken)); });
  return result;
}

std::string Point3DArrayToStr(std::span<const TPoint3D> AValues, char ASeparator) {
  std::string s;
  for (size_t i = 0; i < AValues.size(); ++i) {
    if (i > 0) s += ASeparator;
    // Numbers within a point are parted by a blank whatever ASeparator is. StrToPoint3DArray
    // splits at blanks only, so text meant for it needs the blank between points as well.
    s += Point3DToStr(AValues[i], ' ');
  }
  return s;
}

std::vector<TPoint3D> StrToPoint3DArray(std::string_view AText) {
  std::vector<Single> values = StrToFloatArray(AText);
  // The integer division drops an incomplete triple: 7 numbers make 2 points and the last number
  // is unused.
  std::vector<TPoint3D> result(values.size() / 3);
  for (size_t i = 0; i < result.size(); ++i) result[i] = {values[3 * i], values[3 * i + 1], values[3 * i + 2]};
  return result;
}

std::vector<TMatrix3D> StrToMatrix3DArray(std::string_view AText) {
  std::vector<Single> values = StrToFloatArray(AText);
  // 35 numbers give 2 matrices and 3 unused numbers. Rounding down also keeps each 16-number span
  // below inside values.
  std::vector<TMatrix3D> result(values.size() / 16);
  for (size_t i = 0; i < result.size(); ++i)
    result[i] = TMatrix3D::Create(std::span<const Single>(values.data() + 16 * i, 16));
  return result;
}

std::string ByteArrayToStr(std::span<const Byte> AValues, char ASeparator) {
  std::string s;
  // A byte takes at most three digits plus the separator, so this reservation covers the whole
  // text.
  s.reserve(AValues.size() * 4);
  for (Byte b : AValues) {
    s += IntToStr(static_cast<Integer>(b));
    s += ASeparator;
  }
  return s;
}

// Values outside a byte wrap: "300" is stored as 44 and "-1" as 255.
TBytes StrToByteArray(std::string_view AText) {
  TBytes result;
  ForEachToken(AText, ' ',
               [&](std::string_view AToken) { result.push_back(static_cast<Byte>(ReadInteger(AToken) & 0xFF)); });
  return result;
}

// ---------------------------------------------------------------------------

std::string TextureFlippingsToStr(TTextureFlippings AValue) { return SetToStr(AValue, TextureFlippingNames); }

TTextureFlippings StrToTextureFlippings(std::string_view AText) {
  return StrToSet<TTextureFlipping>(AText, TextureFlippingNames);
}

std::string VertexFormatsToStr(TVertexFormats AValue) { return SetToStr(AValue, VertexFormatNames); }

TVertexFormats StrToVertexFormats(std::string_view AText) {
  return StrToSet<TVertexFormat>(AText, VertexFormatNames);
}

// ---------------------------------------------------------------------------

std::string SanitizeComponentName(std::string_view AName) {
  std::string result;
  result.reserve(AName.size());
  size_t pos = 0;
  while (pos < AName.size()) {
    char c = AName[pos];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
      result += c;
      ++pos;
      continue;
    }
    // One "_" per UTF-16 code unit of the character.
    char32_t cp = DecodeUTF8(AName, pos);
    // DecodeUTF8 has to move pos past the whole character, as this branch does not advance it
    // itself. A character above 0xFFFF takes two UTF-16 units and so gives two underscores.
    result += cp > 0xFFFF ? "__" : "_";
  }
  // Runs after the replacement, on the finished text: "2nd part" becomes "_2nd_part".
  if (!result.empty() && result[0] >= '0' && result[0] <= '9') result.insert(result.begin(), '_');
  return result;
}

bool IsComponentNameFree(TComponent* AObject, std::string_view AName) {
  // A hook that is set gives the final answer; neither the global lookup nor the owner walk runs
  // then.
  if (IsUniqueGlobalComponentNameProc) return IsUniqueGlobalComponentNameProc(AName);
  if (FindGlobalComponent(AName) != nullptr) return false;
  // Up the owners; a component without owner asks its parent. Mixed owner
  // and parent chains may loop, so each component is asked once.
  std::vector<TComponent*> seen;
  for (TComponent* c = AObject; c != nullptr;) {
    if (std::find(seen.begin(), seen.end(), c) != seen.end()) break;
    seen.push_back(c);
    if (c->FindComponent(AName) != nullptr) return false;
    TComponent* next = c->Owner();
    // The parent is asked for only when there is no owner, and only TFmxObject has one to offer.
    // Any other component without owner ends the walk.
    if (!next)
      if (auto* fmx = dynamic_cast<TFmxObject*>(c)) next = fmx->Parent();
    c = next;
  }
  return true;
}

std::string GetUniqueComponentName(TComponent* AObject, std::string_view AName) {
  // Cleaning comes before the test so that the name checked is the name returned. The suffix holds
  // only allowed characters and needs no second cleaning.
  std::string name = SanitizeComponentName(AName);
  while (!IsComponentNameFree(AObject, name)) name += "_1";
  return name;
}

// ---------------------------------------------------------------------------

Int64 StringByteSize(std::string_view AText) { return static_cast<Int64>(UTF16Length(AText)) * 2; }

Single ArrayLastValue(std::span<const Single> AValues) { return AValues.empty() ? 0 : AValues.back(); }

std::vector<Single> DivideByLastValue(std::span<const Single> AValues) {
  std::vector<Single> result(AValues.size());
  // back() on an empty span is undefined, hence the early return.
  if (AValues.empty()) return result;
  // For 1, 2, 4 the reciprocal is 0.25 and the result 0.25, 0.5, 1.
  const Single reciprocal = 1.0f / AValues.back();
  for (size_t i = 0; i < AValues.size(); ++i) result[i] = AValues[i] * reciprocal;
  return result;
}

void DirtyHackApplyMeshDataBuffers(TMeshData* AData, const TVertexBuffer* AVertices, const TIndexBuffer* AIndices) {
  if (!AData) return;
  // Takes the text from Message() for the platform's Exception and from what() for other standard
  // exceptions.
  auto messageOf = [](const std::exception& E) -> std::string {
    if (auto* e = dynamic_cast<const Exception*>(&E)) return e->Message();
    return E.what();
  };
  try {
    if (AVertices) {
      // The inner handler adds the vertex prefix and throws again into the outer one, so a vertex
      // failure carries both prefixes while an index failure has only the outer.
      try {
        AData->VertexBuffer()->Assign(*AVertices);
      } catch (const std::exception& E) {
        throw Exception("failed to copy vertex data to buffer: " + messageOf(E));
      }
      // The bounds depend on the vertices, so they are marked for update after the copy, and only
      // when vertices were given.
      AData->BoundingBoxNeedsUpdate();
    }
    if (AIndices && AIndices->Length() > 0) AData->IndexBuffer()->Assign(*AIndices);
  } catch (const std::exception& E) {
    throw Exception("DirtyHackApplyMeshDataBuffers() : " + messageOf(E));
  }
}

std::string ToLocalFilePath(std::string_view APath) {
  std::string out(APath);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

bool FindFileIgnoringCase(std::string& APath) {
  if (APath.empty()) return false;
  // An exact hit returns at once and leaves APath as it was written.
  if (FileExists(APath)) return true;
  // Walk the components from the first folder that exists, each matched
  // exactly or else ignoring case among the folder's entries.
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= APath.size()) {
    const size_t slash = APath.find('/', start);
    const size_t end = slash == std::string::npos ? APath.size() : slash;
    // Empty components are dropped, so "a//b" is searched as a, then b.
    if (end > start) parts.push_back(APath.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (parts.empty()) return false;
  std::string path = APath[0] == '/' ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const std::string exact = path + parts[i];
    // The exact spelling is tried first, so it wins over a sibling that differs only in case. All
    // but the last component must be folders.
    if (last ? FileExists(exact) : TDirectory::Exists(exact)) {
      path = last ? exact : exact + "/";
      continue;
    }
    // A relative path starts out empty, and "." serves only for listing; it does not enter the
    // resulting path.
    const std::string folder = path.empty() ? "." : path;
    if (!TDirectory::Exists(folder)) return false;
    // Files are listed for the last component and folders for the others, so a folder bearing the
    // wanted file's name is no match.
    const std::vector<std::string> entries =
        last ? TDirectory::GetFiles(folder) : TDirectory::GetDirectories(folder);
    std::string match;
    for (const std::string& e : entries)
      if (SameText(ExtractFileName(e), parts[i])) {
        match = ExtractFileName(e);
        break;
      }
    if (match.empty()) return false;
    path = last ? path + match : path + match + "/";
  }
  // Written only once all components have matched; on false the caller's path is unchanged. With
  // maps/wood.jpg on disk, "Maps/Wood.JPG" becomes "maps/wood.jpg".
  APath = path;
  return true;
}

}  // namespace Korvane
