// Definition base, transform definitions, the material reference, the model
// root's look-ups and the class table of the transform reader.
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/defs/Korvane.DefTypes.JsonAccess.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/rtl/Paths.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TCustomDef, "Korvane.DefTypes")
KORVANE_IMPLEMENT_CLASS(TTransformDef, "Korvane.DefTypes")
KORVANE_IMPLEMENT_CLASS(TMaterialRefDef, "Korvane.DefTypes")

namespace {

using DefJson::IsStringValue;
using DefJson::Member;

// Counts the nesting of "Children" and "Meshes" being read on this thread.
thread_local int GReadNesting = 0;

class TNestingGuard {
 public:
  explicit TNestingGuard(std::string_view AName) {
    if (GReadNesting >= MaxDefinitionNesting)
      throw EDefinitionReadError::CreateFmt("definition nesting of \"%s\" deeper than %d levels",
                                            {AName, MaxDefinitionNesting});
    ++GReadNesting;
  }
  ~TNestingGuard() { --GReadNesting; }
  TNestingGuard(const TNestingGuard&) = delete;
  TNestingGuard& operator=(const TNestingGuard&) = delete;
};

template <class T>
TTransformDef* MakeChild(TCustomDef* AOwner) {
  return T::Create(AOwner);
}

struct TChildClass {
  const char* Name;
  TTransformDef* (*Create)(TCustomDef* AOwner);
};

// The classes of children read from "Children" and "Meshes", in look-up
// order; any other "Type" gives a mesh.
const TChildClass ChildClasses[] = {
    {"Korvane.DefTypes.TTransformDef", &MakeChild<TTransformDef>},
    {"Korvane.DefTypes.TSegmentDef", &MakeChild<TSegmentDef>},
    {"Korvane.DefTypes.TArmatureDef", &MakeChild<TArmatureDef>},
    {"Korvane.DefTypes.TJointDef", &MakeChild<TJointDef>},
    {"Korvane.DefTypes.TSkinDef", &MakeChild<TSkinDef>},
    {"Korvane.DefTypes.TMeshDef", &MakeChild<TMeshDef>},
    {"Korvane.DefTypes.TVertexGroupDef", &MakeChild<TVertexGroupDef>},
    {"Korvane.DefTypes.TLightDef", &MakeChild<TLightDef>},
    {"Korvane.DefTypes.TCameraDef", &MakeChild<TCameraDef>},
};

}  // namespace

// ===========================================================================
// TCustomDef

Int64 TCustomDef::GetSize() { return static_cast<Int64>(InstanceSize()) + StringByteSize(FId); }

TObject* TCustomDef::GetAssetsPackage() {
  throw Exception::CreateFmt("TODO: override TCustomDef.GetAssetsPackage() in %s", {ClassName()});
}

std::unique_ptr<TJSONObject> TCustomDef::ToJSON() {
  auto o = std::make_unique<TJSONObject>();
  o->AddPair("Type", QualifiedClassName());
  o->AddPair("Id", FId);
  return o;
}

void TCustomDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  FId = GetJSONString(AValue, "Id", FId);
}

bool TCustomDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject* AValue) { return true; }

std::string TCustomDef::GetJSONValueText(const TJSONObject* AValue, std::string_view AName,
                                         const std::string& ADefault) {
  const TJSONValue* v = Member(AValue, AName);
  return v ? v->Value() : ADefault;
}

std::string TCustomDef::GetJSONString(const TJSONObject* AValue, std::string_view AName,
                                      const std::string& ADefault) {
  const TJSONValue* v = Member(AValue, AName);
  return IsStringValue(v) ? v->Value() : ADefault;
}

Double TCustomDef::GetJSONFloat(const TJSONObject* AValue, std::string_view AName, Double ADefault) {
  auto* n = dynamic_cast<const TJSONNumber*>(Member(AValue, AName));
  return n ? n->AsDouble() : ADefault;
}

Integer TCustomDef::GetJSONInteger(const TJSONObject* AValue, std::string_view AName, Integer ADefault) {
  auto* n = dynamic_cast<const TJSONNumber*>(Member(AValue, AName));
  return n ? StrToInt(n->Value()) : ADefault;
}

bool TCustomDef::GetJSONBoolean(const TJSONObject* AValue, std::string_view AName, bool ADefault) {
  auto* b = dynamic_cast<const TJSONBool*>(Member(AValue, AName));
  return b ? b->AsBoolean() : ADefault;
}

TPoint3D TCustomDef::GetJSONPoint3D(const TJSONObject* AValue, std::string_view AName, const TPoint3D& ADefault) {
  std::string text = GetJSONValueText(AValue, AName, "");
  return text.empty() ? ADefault : StrToPoint3D(text);
}

TMatrix3D TCustomDef::GetJSONMatrix3D(const TJSONObject* AValue, std::string_view AName,
                                      const TMatrix3D& ADefault) {
  std::string text = GetJSONValueText(AValue, AName, "");
  return text.empty() ? ADefault : StrToMatrix3D(text);
}

TAlphaColorF TCustomDef::GetJSONColor(const TJSONObject* AValue, std::string_view AName,
                                      const TAlphaColorF& ADefault) {
  std::string text = GetJSONValueText(AValue, AName, "");
  if (text.empty()) return ADefault;
  TVector3D v = StrToVector3D(text);
  return {v.X, v.Y, v.Z, v.W};
}

TGUID TCustomDef::GetJSONGUID(const TJSONObject* AValue, std::string_view AName, const TGUID& ADefault) {
  std::string text = GetJSONValueText(AValue, AName, "");
  return text.empty() ? ADefault : StringToGUID(text);
}

namespace {

bool AllFinite(std::span<const Single> AValues) {
  for (Single v : AValues)
    if (!std::isfinite(v)) return false;
  return true;
}

std::span<const Single> MatrixValues(const TMatrix3D& AValue) {
  static_assert(sizeof(TMatrix3D) == 16 * sizeof(Single));
  return {reinterpret_cast<const Single*>(&AValue), 16};
}

}  // namespace

void TCustomDef::CheckFiniteRead(std::span<const Single> AValues, std::string_view AMember) const {
  if (!AllFinite(AValues))
    throw EDefinitionReadError::CreateFmt("non-finite number in \"%s\" of %s \"%s\"", {AMember, ClassName(), FId});
}

void TCustomDef::CheckFiniteWrite(std::span<const Single> AValues, std::string_view AMember) const {
  if (!AllFinite(AValues))
    throw EDefinitionWriteError::CreateFmt("%s \"%s\" holds a non-finite number in \"%s\", which JSON cannot carry",
                                           {ClassName(), FId, AMember});
}

void TCustomDef::CheckFiniteRead(const TMatrix3D& AValue, std::string_view AMember) const {
  CheckFiniteRead(MatrixValues(AValue), AMember);
}

void TCustomDef::CheckFiniteWrite(const TMatrix3D& AValue, std::string_view AMember) const {
  CheckFiniteWrite(MatrixValues(AValue), AMember);
}

bool TCustomDef::HasJSONValue(const TJSONObject* AValue, std::string_view AName) {
  return Member(AValue, AName) != nullptr;
}

// ===========================================================================
// TTransformDef

TTransformDef::TTransformDef(TCustomDef* AOwner) { TTransformDef::SetOwnerDef(AOwner); }

TTransformDef::~TTransformDef() { FChildren.reset(); }

void TTransformDef::SetOwnerDef(TCustomDef* ADef) {
  FOwner = ADef;
  FOwnerId = ADef ? ADef->Id() : std::string();
}

TTransformDef* TTransformDef::GetOwner() {
  if (!FOwner) return nullptr;
  auto* owner = dynamic_cast<TTransformDef*>(FOwner);
  if (!owner) throw EInvalidCast("Invalid class typecast");
  return owner;
}

std::string TTransformDef::GetQualifiedComponentName() {
  std::string name = GetUniqueComponentName(nullptr, FId);
  if (FCopyCount > 0) name += "_Copy" + IntToStr(FCopyCount);
  return name;
}

TModelDef* TTransformDef::GetModel() {
  if (!FOwner) return nullptr;
  if (auto* model = dynamic_cast<TModelDef*>(FOwner)) return model;
  if (auto* transform = dynamic_cast<TTransformDef*>(FOwner)) return transform->GetModel();
  return nullptr;
}

Integer TTransformDef::AddChild(TTransformDef* ATransform) {
  if (!FChildren) FChildren = std::make_unique<TChildList>(true);
  if (FChildren->IndexOf(ATransform) >= 0) return -1;
  // A light or camera made with the model as owner is in the model's list;
  // put into the node tree, it is owned by the tree alone.
  if (auto* model = dynamic_cast<TModelDef*>(ATransform ? ATransform->GetOwnerRef() : nullptr))
    model->UnlistNode(ATransform);
  return FChildren->Add(ATransform);
}

void TTransformDef::AddMesh(TMeshDef* AMesh) { AddChild(AMesh); }

void TTransformDef::RemoveChild(TTransformDef* ATransform) {
  if (FChildren) FChildren->Remove(ATransform);
}

void TTransformDef::ClearChildren() {
  if (FChildren) FChildren->Clear();
}

void TTransformDef::Traverse(bool ADeepTraverse, const TTransformTraverseProc& AProc) {
  if (!FChildren || !AProc) return;
  const Integer count = FChildren->Count();
  for (Integer i = 0; i < count && i < FChildren->Count(); ++i) {
    TTransformDef* child = FChildren->Items(i);
    if (!AProc(this, i, child)) break;
    if (ADeepTraverse) child->Traverse(true, AProc);
  }
}

TTransformDef* TTransformDef::FindChildById(const std::string& AId, bool AThrowException) {
  TTransformDef* found = nullptr;
  Traverse(true, [&](TTransformDef*, Integer, TTransformDef* AChild) {
    const std::string& id = AChild->Id();
    bool match = SameText(id, AId) || (!AId.empty() && AId[0] == '#' && SameText(id, AId.substr(1)));
    if (match) found = AChild;
    return !match;
  });
  if (!found && AThrowException) throw Exception::CreateFmt("transform with id \"%s\" not found", {AId});
  return found;
}

TMatrix3D TTransformDef::GetAbsoluteTransformation() {
  TTransformDef* owner = GetOwner();
  if (!owner) return FTransform;
  return owner->GetAbsoluteTransformation() * FTransform;
}

std::unique_ptr<TJSONObject> TTransformDef::ToJSON() {
  std::unique_ptr<TJSONObject> o = TCustomDef::ToJSON();
  if (FOwner)
    o->AddPair("Owner", FOwner->Id());
  else
    o->AddPair("Owner", new TJSONNull());
  CheckFiniteWrite(FTransform, "Transform");
  o->AddPair("Transform", Matrix3DToStr(FTransform, ' '));
  if (FChildren) {
    auto children = std::make_unique<TJSONArray>();
    for (TTransformDef* child : *FChildren) children->Add(child->ToJSON());
    o->AddPair("Children", std::move(children));
  }
  return o;
}

void TTransformDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  if (!FOwner) {
    FOwnerId = GetJSONString(AValue, "Owner", "");
    if (!FOwnerId.empty() && AModel) {
      TCustomDef* owner = AModel->FindDefById(FOwnerId);
      // An owner may not be the node itself or one of its descendants: the
      // owner chain would loop.
      bool cycle = false;
      for (TCustomDef* d = owner; d && !cycle;) {
        if (d == this) cycle = true;
        auto* t = dynamic_cast<TTransformDef*>(d);
        d = t ? t->FOwner : nullptr;
      }
      if (!cycle) FOwner = owner;
    }
  } else if (FOwnerId.empty()) {
    FOwnerId = FOwner->Id();
  }
  // Checked before it is taken: a refused read leaves no non-finite value behind.
  const TMatrix3D transform = GetJSONMatrix3D(AValue, "Transform", FTransform);
  CheckFiniteRead(transform, "Transform");
  FTransform = transform;
  if (auto* children = dynamic_cast<const TJSONArray*>(Member(AValue, "Children")))
    ReadChildren(AModel, children, "Children");
}

void TTransformDef::ReadChildren(TModelDef* AModel, const TJSONArray* AChildren, std::string_view AName) {
  TNestingGuard nesting(AName);
  for (const TJSONValue* element : *AChildren) {
    auto* o = dynamic_cast<const TJSONObject*>(element);
    if (!o) throw EInvalidCast("Invalid class typecast");
    TTransformDef* child = CreateChildByType(GetJSONString(o, "Type", ""), this);
    // A node of the tree is owned by the tree, not by the model's lists.
    if (auto* model = dynamic_cast<TModelDef*>(child->GetOwnerRef())) model->UnlistNode(child);
    try {
      child->FromJSON(AModel, o);
    } catch (...) {
      child->Free();
      throw;
    }
    AddChild(child);
  }
}

namespace {

// Filled while the modules start, read afterwards.
std::vector<TClass>& ReaderChildClasses() {
  static std::vector<TClass> classes;
  return classes;
}

}  // namespace

void TTransformDef::RegisterReaderChildClass(TClass AClass) { ReaderChildClasses().push_back(AClass); }

TTransformDef* TTransformDef::CreateChildByType(std::string_view AType, TCustomDef* AOwner) {
  for (const TChildClass& c : ChildClasses)
    if (AType == c.Name) return c.Create(AOwner);
  for (TClass reader : ReaderChildClasses()) {
    if (reader->QualifiedClassName() != AType) continue;
    for (TClass k = reader->ClassParent(); k; k = k->ClassParent())
      for (const TChildClass& c : ChildClasses)
        if (k->QualifiedClassName() == c.Name) return c.Create(AOwner);
  }
  return TMeshDef::Create(AOwner);
}

// ===========================================================================
// TMaterialRefDef

std::unique_ptr<TJSONObject> TMaterialRefDef::ToJSON() {
  std::unique_ptr<TJSONObject> o = TCustomDef::ToJSON();
  if (FReference) o->AddPair("Reference", FReference->Id());
  return o;
}

bool TMaterialRefDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  bool result = TCustomDef::LateResolveFromJSON(AModel, AValue);
  if (!FReference && AModel) FReference = AModel->FindMaterialById(FId);
  return result;
}

// ===========================================================================
// Number lists and file paths

namespace {

// Bytes 0x01..0x20 separate the tokens of a number list.
inline bool IsListSeparator(unsigned char AChar) { return static_cast<unsigned char>(AChar - 1) < 0x20; }

// The run of decimal digits at AFirst, added to AMantissa (which wraps
// beyond 19 digits) and counted in ADigits; returns its end. Eight bytes
// are looked at together while that many remain.
inline const char* ReadDigitRun(const char* AFirst, const char* ALast, UInt64& AMantissa, int& ADigits) {
  static constexpr UInt64 Scale[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  constexpr UInt64 Nibbles = 0xF0F0F0F0F0F0F0F0ull, Zeros = 0x3030303030303030ull;
  const char* p = AFirst;
  while (ALast - p >= 8) {
    UInt64 chunk;
    std::memcpy(&chunk, p, sizeof chunk);
    if constexpr (std::endian::native == std::endian::big) chunk = __builtin_bswap64(chunk);
    // A byte is a digit when it and the byte six above it both lie in
    // 0x30..0x3F; a carry out of a byte comes only from one that is none,
    // so the bytes before the first that is none are judged right.
    const UInt64 other = ((chunk & Nibbles) ^ Zeros) | (((chunk + 0x0606060606060606ull) & Nibbles) ^ Zeros);
    const int n = other == 0 ? 8 : std::countr_zero(other) / 8;
    if (n == 0) break;
    // The n digits, the first in the lowest byte, moved up so that the
    // bytes after them drop out and zeros lead; then eight digits at once.
    UInt64 v = (chunk - Zeros) << (8 * (8 - n));
    v = v * 10 + (v >> 8);
    v = ((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32)) +
         ((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32))) >>
        32;
    AMantissa = AMantissa * Scale[n] + v;
    ADigits += n;
    p += n;
    if (n < 8) return p;
  }
  for (; p < ALast && static_cast<unsigned>(static_cast<unsigned char>(*p) - '0') < 10; ++p, ++ADigits)
    AMantissa = AMantissa * 10 + static_cast<UInt64>(*p - '0');
  return p;
}

// The value of the plain decimal token at AFirst,
// [-]digits[.digits][(e|E)[+|-]digits] followed by a separator or ALast,
// of at most 19 digits whose whole number (the digits without the point)
// is at most 2^53 and whose power of ten lies within 1e-22..1e22: both are
// doubles exactly, so one correctly rounded multiplication or division
// gives the correctly rounded value, which is what from_chars gives. The
// token is read in the one pass that finds its end, which is returned;
// nullptr for every other token (the caller then takes from_chars).
const char* ExactDecimal(const char* AFirst, const char* ALast, double& AValue) {
  static constexpr double Powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  auto digit = [](char C) { return static_cast<unsigned>(static_cast<unsigned char>(C) - '0') < 10; };
  const char* p = AFirst;
  const bool negative = p < ALast && *p == '-';
  if (negative) ++p;
  UInt64 mantissa = 0;  // wraps beyond 19 digits, which are refused
  int digits = 0, fraction = 0;
  p = ReadDigitRun(p, ALast, mantissa, digits);
  if (p < ALast && *p == '.') {
    const int before = digits;
    p = ReadDigitRun(p + 1, ALast, mantissa, digits);
    fraction = digits - before;
  }
  if (digits == 0 || digits > 19) return nullptr;
  int exponent = 0;
  if (p < ALast && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool below = p < ALast && *p == '-';
    if (p < ALast && (*p == '-' || *p == '+')) ++p;
    const char* const start = p;
    for (; p < ALast && digit(*p) && p - start < 4; ++p) exponent = exponent * 10 + (*p - '0');
    if (p == start) return nullptr;
    if (below) exponent = -exponent;
  }
  if ((p < ALast && !IsListSeparator(static_cast<unsigned char>(*p))) || mantissa > (UInt64{1} << 53)) return nullptr;
  const int power = exponent - fraction;
  if (power < -22 || power > 22) return nullptr;
  const auto whole = static_cast<double>(mantissa);
  const double value = power < 0 ? whole / Powers[-power] : whole * Powers[power];
  AValue = negative ? -value : value;
  return p;
}

}  // namespace

TLargeVector<Single> ParseFloatList(std::string_view AText) {
  TLargeVector<Single> result;
  if (AText.empty()) return result;
  // A token takes at least one byte and a separator: this many at most.
  result.reserve(AText.size() / 2 + 1);
  // The decimal separator of a token that is no plain number is the last
  // "." or "," of the text up to the token's end; it is brought up to date
  // only when such a token comes (scanned up to `scanned`).
  char separator = FormatSettings.DecimalSeparator;
  const char* scanned = AText.data();
  const char* p = AText.data();
  const char* const end = p + AText.size();
  for (;;) {
    // Empty tokens (runs of separators) give nothing.
    while (p < end && IsListSeparator(static_cast<unsigned char>(*p))) ++p;
    if (p >= end) break;
    double v;
    // Nearly every token of a model file is a short plain decimal.
    if (const char* const next = ExactDecimal(p, end, v)) {
      result.push_back(static_cast<Single>(v));
      p = next;
      continue;
    }
    const char* const start = p;
    while (p < end && !IsListSeparator(static_cast<unsigned char>(*p))) ++p;
    const std::string_view token(start, static_cast<size_t>(p - start));
    // Other plain decimal tokens go straight to from_chars, which is what
    // TryStrToFloat ends in; signs, commas, words and values beyond the
    // range take the full path.
    const char first = token[0] == '-' && token.size() > 1 ? token[1] : token[0];
    if ((first >= '0' && first <= '9') || first == '.') {
      const auto r = std::from_chars(token.data(), token.data() + token.size(), v, std::chars_format::general);
      if (r.ec == std::errc() && r.ptr == token.data() + token.size()) {
        result.push_back(static_cast<Single>(v));
        continue;
      }
    }
    for (; scanned < p; ++scanned)
      if (*scanned == '.' || *scanned == ',') separator = *scanned;
    Single value;
    if (token == "nan") {
      value = std::bit_cast<Single>(UInt32{0xFFC00000u});
    } else if (token == "-nan") {
      value = std::bit_cast<Single>(UInt32{0x7FC00000u});
    } else {
      TFormatSettings settings = FormatSettings;
      settings.DecimalSeparator = separator;
      value = TryStrToFloat(token, v, settings) ? static_cast<Single>(v) : 0;
    }
    result.push_back(value);
  }
  return result;
}

TLargeVector<Integer> ParseIntegerList(std::string_view AText) {
  TLargeVector<Integer> result;
  if (AText.empty()) return result;
  result.reserve(AText.size() / 2 + 1);
  const char* p = AText.data();
  const char* const end = p + AText.size();
  for (;;) {
    while (p < end && IsListSeparator(static_cast<unsigned char>(*p))) ++p;
    if (p >= end) break;
    const char* const start = p;
    // Up to nine decimal digits, with or without a minus, cannot overflow;
    // everything else (longer numbers, "+", hexadecimal, bad text) takes
    // StrToInt, which also raises for what is no integer.
    const bool negative = *p == '-';
    if (negative) ++p;
    const char* const digits = p;
    UInt32 value = 0;
    while (p < end && p - digits < 10 && static_cast<unsigned char>(*p - '0') < 10)
      value = value * 10 + static_cast<UInt32>(*p++ - '0');
    const size_t count = static_cast<size_t>(p - digits);
    if (count > 0 && count <= 9 && (p == end || IsListSeparator(static_cast<unsigned char>(*p)))) {
      result.push_back(negative ? -static_cast<Integer>(value) : static_cast<Integer>(value));
      continue;
    }
    while (p < end && !IsListSeparator(static_cast<unsigned char>(*p))) ++p;
    result.push_back(StrToInt(std::string_view(start, static_cast<size_t>(p - start))));
  }
  return result;
}

bool ResolveFilePath(std::string_view ABaseFolder, std::string& APath) {
  // Files written on other systems separate folders with "\".
  std::string path = StringReplace(APath, "\\", std::string(1, PathDelim), {rfReplaceAll});
  const std::string base(ABaseFolder);
  const std::string name = ExtractFileName(path);
  for (const std::string& candidate : {path, base + path, name, base + name}) {
    if (!candidate.empty() && FileExists(candidate)) {
      APath = candidate;
      return true;
    }
  }
  APath = path;
  return false;
}

}  // namespace Korvane
