// The interpretations of object nodes: type, names, "Properties70" values
// and the transform values with their templates.
#include <algorithm>

#include "lib/formats/fbx/Korvane.FBX.Types.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

// Interprets the generic properties of a node as an object's type, name and typed values. Named
// values come from the "P" children of "Properties70": FindP locates the entry and
// GetPropertyValue converts it by its declared type. TransformProperty and VectorProperty prefer
// the node's own entry and fall back to the template in Definition, then to a default. The
// template also supplies the limits applied to the local transform values.
TFBXNodeType TFBXNode::NodeType() const {
  const TFBXProperty* p = Prop(2);
  if (!p) return ntUnknown;
  const std::string t = p->AsText();
  if (t == "Mesh") return ntMesh;
  if (t == "Null") return ntNull;
  if (t == "LimbNode") return ntLimbNode;
  if (t == "Skin") return ntSkin;
  if (t == "Cluster") return ntCluster;
  if (t == "Line") return ntLine;
  if (t == "NurbsCurve") return ntNurbsCurve;
  return ntUnknown;
}

// Only "Mesh" is renamed. A type that NodeType reports as ntUnknown still comes back here as its
// text.
std::string TFBXNode::NodeTypeStr() const {
  const TFBXProperty* p = Prop(2);
  if (!p) return {};
  std::string t = p->AsText();
  return t == "Mesh" ? "FbxMesh" : t;
}

// AsText gives text for string and raw properties only, so a node that starts with a numeric id
// yields an empty string.
std::string TFBXNode::NodeTypeCode() const {
  const TFBXProperty* p = Prop(0);
  return p ? p->AsText() : std::string();
}

// The whole stored text, including what follows a 0 or 1 byte; ObjectName cuts it there.
std::string TFBXNode::NodeName() const {
  const TFBXProperty* p = Prop(1);
  return p ? p->AsText() : std::string();
}

std::string TFBXNode::ObjectName() const { return ExtractFBXObjectName(NodeName()); }

namespace {

// The value of property AIndex of a "P" node as a value of its own code.
TFBXValue ScalarValue(const TFBXProperty& AProp) {
  TFBXValue v;
  // Upper-case codes are single values. Arrays and raw data match no case and leave the value as
  // constructed.
  switch (AProp.TypeCode()) {
    case 'C':
      v.Kind = TFBXValue::TKind::Boolean;
      v.Int = AProp.AsInt64();
      break;
    case 'Y':
    case 'I':
    case 'L':
      v.Kind = TFBXValue::TKind::Integer;
      v.Int = AProp.AsInt64();
      break;
    case 'F':
    case 'D':
      v.Kind = TFBXValue::TKind::Float;
      v.Float = AProp.AsDouble();
      break;
    case 'S':
      v.Kind = TFBXValue::TKind::Text;
      v.Text = AProp.AsText();
      break;
    default:
      break;
  }
  return v;
}

}  // namespace

TFBXValue TFBXNode::GetPropertyValue() const {
  TFBXValue v;
  // A "P" entry has its name at index 0, its type at 1 and its values from index 4, so five
  // properties are the least that hold a value.
  if (Properties.size() <= 4) return v;
  const std::string type = LowerCase(Properties[1].AsText());
  // Three numbers from the fifth property on; a missing one is bad data.
  auto three = [&]() {
    // Indexes 4, 5 and 6 are read, which takes seven properties.
    if (Properties.size() < 7)
      throw Exception(Format("missing values of property \"%s\"", {Properties[0].AsText()}));
    return TVector3D{static_cast<Single>(Properties[4].AsDouble()), static_cast<Single>(Properties[5].AsDouble()),
                     static_cast<Single>(Properties[6].AsDouble()), 0};
  };
  // For these types the stored code, not the type name, decides the kind: a "number" stored as 'D'
  // becomes Float, one stored as 'I' becomes Integer.
  if (type == "bool" || type == "double" || type == "enum" || type == "int" || type == "kstring" || type == "ktime" ||
      type == "number" || type == "short" || type == "ulonglong" || type == "weight")
    return ScalarValue(Properties[4]);
  if (type == "color" || type == "colorrgb") {
    const TVector3D c = three();
    v.Kind = TFBXValue::TKind::Color;
    // The entry carries three components; alpha is set to opaque.
    v.Color = TAlphaColorF{c.X, c.Y, c.Z, 1};
    return v;
  }
  if (type == "lcl translation" || type == "lcl rotation" || type == "lcl scaling" || type == "vector") {
    v.Kind = TFBXValue::TKind::Point;
    v.Vector = three();
    return v;
  }
  if (type == "vector3d") {
    v.Kind = TFBXValue::TKind::Vector;
    v.Vector = three();
    // W tells the two apart besides the kind: 1 here, 0 for the point types above.
    v.Vector.W = 1;
    return v;
  }
  if (type == "visibility") {
    v.Kind = TFBXValue::TKind::Float;
    v.Float = static_cast<Single>(Properties[4].AsDouble());
    return v;
  }
  const char first = type.empty() ? '\0' : type[0];
  // The first letter only chooses the log text. An unlisted type starting with 'w' is not logged
  // at all.
  if (std::string_view("bcdeiklnsuv").find(first) != std::string_view::npos && first != '\0')
    Log::d("TFBXNode.GetPropertyValue() : unknown property type \"%s\"", {type});
  else if (first != 'w')
    Log::d("TFBXModel.LoadMaterialFromNode.GetPropertyValue() : unknown property type \"%s\"", {type});
  return v;
}

const TFBXNode* TFBXNode::FindP(std::string_view AName, bool AIgnoreCase) const {
  const TFBXNodeList* groups = FindNodes("Properties70");
  if (!groups) return nullptr;
  // Goes through the groups in order and returns the first match, so a later entry of the same
  // name is not seen.
  for (const auto& props : groups->Items) {
    const TFBXNodeList* ps = props->FindNodes("P");
    if (!ps) continue;
    for (const auto& p : ps->Items) {
      const TFBXProperty* name = p->Prop(0);
      if (!name) continue;
      const std::string n = ExtractFBXObjectName(name->AsText());
      if (AIgnoreCase ? SameText(n, AName) : n == AName) return p.get();
    }
  }
  return nullptr;
}

TPoint3D TFBXNode::TransformProperty(std::string_view AName, const TPoint3D& ADefault,
                                     std::string_view ALimits) const {
  TPoint3D result = ADefault;
  TFBXValue v;
  // The node's own entry wins over the template. Case is ignored, so "lcl translation" also finds
  // "Lcl Translation".
  if (const TFBXNode* p = FindP(AName, true)) {
    v = p->GetPropertyValue();
    // AsPoint refuses the Vector kind, so it is relabelled first; W is dropped. A colour or a
    // number still raises there.
    if (v.Kind == TFBXValue::TKind::Vector) v.Kind = TFBXValue::TKind::Point;
    result = v.AsPoint();
  } else if (Definition && Definition->GetPropertyValueIgnoreCase(AName, v)) {
    if (v.Kind != TFBXValue::TKind::Point && v.Kind != TFBXValue::TKind::Vector)
      throw Exception(Format("invalid datatype for predefined value %s", {std::string(AName)}));
    result = {v.Vector.X, v.Vector.Y, v.Vector.Z};
  }
  // Limits are read from the template alone, even when the value came from the node, and count
  // only while the "Active" entry is above 0.
  if (ALimits.empty() || !Definition) return result;
  const std::string prefix(ALimits);
  TFBXValue active;
  if (!Definition->GetPropertyValue(prefix + "Active", active) || !active.IsNumber() || !(active.AsFloat() > 0))
    return result;
  Single* comps[3] = {&result.X, &result.Y, &result.Z};
  const char* axes[3] = {"X", "Y", "Z"};
  // With the prefix "Translation" the first axis reads "TranslationMinX" and "TranslationMaxX"; an
  // X of 12 under a maximum of 10 becomes 10. The maximum is applied last, so it wins over a
  // larger minimum. A missing limit leaves its side open.
  for (int i = 0; i < 3; ++i) {
    TFBXValue lim;
    if (Definition->GetPropertyValue(prefix + "Min" + axes[i], lim) && lim.IsNumber())
      *comps[i] = std::max(*comps[i], static_cast<Single>(lim.AsFloat()));
    if (Definition->GetPropertyValue(prefix + "Max" + axes[i], lim) && lim.IsNumber())
      *comps[i] = std::min(*comps[i], static_cast<Single>(lim.AsFloat()));
  }
  return result;
}

// The defaults are neutral: 0 for translation and rotation, 1 for scaling. The geometric variants
// pass an empty prefix and so are never limited.
TPoint3D TFBXNode::LclTranslation() const { return TransformProperty("lcl translation", {0, 0, 0}, "Translation"); }
TPoint3D TFBXNode::LclRotation() const { return TransformProperty("lcl rotation", {0, 0, 0}, "Rotation"); }
TPoint3D TFBXNode::LclScaling() const { return TransformProperty("lcl scaling", {1, 1, 1}, "Scaling"); }
TPoint3D TFBXNode::GeometricScaling() const { return TransformProperty("GeometricScaling", {1, 1, 1}, ""); }
TPoint3D TFBXNode::GeometricRotation() const { return TransformProperty("GeometricRotation", {0, 0, 0}, ""); }
TPoint3D TFBXNode::GeometricTranslation() const { return TransformProperty("GeometricTranslation", {0, 0, 0}, ""); }

TVector3D TFBXNode::VectorProperty(std::string_view AName) const {
  TFBXValue v;
  // Unlike the transform values, this name must match in case. A name found nowhere gives the zero
  // vector.
  if (const TFBXNode* p = FindP(AName, false)) {
    v = p->GetPropertyValue();
  } else if (!Definition || !Definition->GetPropertyValue(AName, v)) {
    return TVector3D{0, 0, 0, 0};
  }
  // AsVector refuses points, so they are converted by hand with W 0.
  if (v.Kind == TFBXValue::TKind::Point) return TVector3D{v.Vector.X, v.Vector.Y, v.Vector.Z, 0};
  return v.AsVector();
}

TFBXInheritType TFBXNode::InheritType() const {
  const TFBXNode* p = FindP("InheritType", false);
  if (!p) return eInheritUndef;
  const TFBXValue v = p->GetPropertyValue();
  // A value that is not a number becomes -1 and raises like an unknown one, while a missing entry
  // has already returned eInheritUndef.
  switch (v.IsNumber() ? v.AsInt64() : -1) {
    case 0:
      return eInheritRrSs;
    case 1:
      return eInheritRSrs;
    case 2:
      return eInheritRrs;
    default:
      throw Exception("unknown inherit type set in node property");
  }
}

// Matches case exactly. AValue is left untouched when nothing is found.
bool TFBXDefinition::GetPropertyValue(std::string_view AProp, TFBXValue& AValue) const {
  for (const auto& [name, value] : Properties)
    if (name == AProp) {
      AValue = value;
      return true;
    }
  return false;
}

bool TFBXDefinition::GetPropertyValueIgnoreCase(std::string_view AProp, TFBXValue& AValue) const {
  for (const auto& [name, value] : Properties)
    if (SameText(name, AProp)) {
      AValue = value;
      return true;
    }
  return false;
}

void TFBXDefinition::AddProperty(const std::string& AName, const TFBXValue& AValue) {
  TFBXValue dummy;
  // The check respects case, so two names differing only in case can both be added; the lookup
  // that ignores case then returns the one added first.
  if (GetPropertyValue(AName, dummy)) throw EListError("Duplicates not allowed");
  Properties.emplace_back(AName, AValue);
}

}  // namespace Korvane
