/*
 * Keeps a 3D path as a flat list of records, each a kind and a point, fills it from drawing calls,
 * text or a binary stream, and moves a control along it. A curve is three CurveTo records in a
 * row, two control points and the end, and flattening and text output step over the three
 * together. Edits report through DoChanged, whose OnChanged handler may free the path, so
 * operations of several steps watch their own life. The animation flattens its path at Start and
 * builds a spline over the same points; ProcessAnimation then samples one of the two and can turn
 * the control along its way.
 */
#include "lib/animation/Korvane.Utils.Path.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numbers>

#include "platform/objects/Filer.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/Strings.h"
#include "platform/scene3d/Controls3D.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvanePath3DData, "Korvane.Utils.Path", [](TClassBuilder<TKorvanePath3DData>& B) {
  using T = TKorvanePath3DData;
  // Kept out of the stream as text, because DefineProperties stores the same points in binary
  // under the name Path.
  B.Property("Data", &T::Data, &T::SetData).Stored(false);
  B.Property("StyleLookup", &T::StyleLookup, &T::SetStyleLookup).Default("");
})

KORVANE_IMPLEMENT_CLASS(TKorvanePath3DAnimation, "Korvane.Utils.Path",
                        [](TClassBuilder<TKorvanePath3DAnimation>& B) {
                          using T = TKorvanePath3DAnimation;
                          B.Property("Path", &T::Path, &T::SetPath);
                          B.Property("Rotate", &T::Rotate, &T::SetRotate).Default(false);
                          B.Property("SplineType", &T::SplineType, &T::SetSplineType);
                        })

namespace {

using TKind = TKorvanePathPoint3DKind;
constexpr Double TwoPi = 2 * std::numbers::pi;

// Guards the text and stream readers. PlainNumber would write an infinity or NaN as letters, which
// TPathTextReader::Number does not take as part of a number.
bool Finite(const TPoint3D& P) { return std::isfinite(P.X) && std::isfinite(P.Y) && std::isfinite(P.Z); }

// The RotationAngle (degrees) that turns a control whose rotation was reset
// so that its axes x, y, z point along the rows of ARotation. The platform
// composes the angles as steps about X, then Y, then Z, each multiplied onto
// the stored quaternion; with row vectors the matrix is Rz(g) Ry(b) Rx(a),
// whose last row, where the z axis lands, is (sin b, -cos b sin a,
// cos b cos a). That row gives a and b; g is what remains,
// Rz(g) = ARotation (Ry(b) Rx(a))^-1. Along +-x (cos b = 0) a is free and
// g takes up the rest.
TPoint3D RotationAngleOf(const TMatrix3D& ARotation) {
  const Double zx = ARotation.m31, zy = ARotation.m32, zz = ARotation.m33;
  // With both components near 0, atan2 would return an angle made of rounding noise. Taking 0
  // keeps the result steady.
  const Double a = std::fabs(zy) < 1e-7 && std::fabs(zz) < 1e-7 ? 0 : std::atan2(-zy, zz);
  // hypot is not negative, so b stays between -90 and 90 degrees. A z axis landing on (1, 0, 0)
  // gives b = 90, one landing on (0, 0, 1) gives a = b = 0.
  const Double b = std::atan2(zx, std::hypot(zy, zz));
  const TMatrix3D yx = TMatrix3D::CreateRotation({0, 1, 0}, static_cast<Single>(b)) *
                       TMatrix3D::CreateRotation({1, 0, 0}, static_cast<Single>(a));
  // Rz(g) = ARotation yx^T: its first row is (cos g, sin g, 0).
  const Double cg = Double{ARotation.m11} * yx.m11 + Double{ARotation.m12} * yx.m12 + Double{ARotation.m13} * yx.m13;
  const Double sg = Double{ARotation.m11} * yx.m21 + Double{ARotation.m12} * yx.m22 + Double{ARotation.m13} * yx.m23;
  // Only the ratio of the two sums counts, so rows slightly off unit length do not disturb the
  // angle.
  const Double g = std::atan2(sg, cg);
  constexpr Double Degrees = 180 / std::numbers::pi;
  return {static_cast<Single>(a * Degrees), static_cast<Single>(b * Degrees), static_cast<Single>(g * Degrees)};
}

// Plain decimal with at most 15 significant digits and no exponent, so the
// reader takes back every value it writes.
std::string PlainNumber(Double AValue) {
  if (std::isnan(AValue)) return "NAN";
  if (std::isinf(AValue)) return AValue < 0 ? "-INF" : "INF";
  // Negative zero also compares equal to 0 and is written without its sign.
  if (AValue == 0) return "0";
  char buf[64];
  // One digit before the point and 14 after it make the 15 significant digits. The text is then
  // taken apart: 12.5 comes as 1.25000000000000e+01.
  auto r = std::to_chars(buf, buf + sizeof(buf), AValue, std::chars_format::scientific, 14);
  std::string s(buf, r.ptr);
  bool negative = s[0] == '-';
  if (negative) s.erase(0, 1);
  size_t e = s.find('e');
  int exponent = std::atoi(s.c_str() + e + 1);
  // Joins the digits on both sides of the point, which sits at index 1. Trailing zeros go next, so
  // 12.5 is left with the digits 125.
  std::string digits = s.substr(0, 1) + s.substr(2, e - 2);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // Number of digits before the decimal point. 12.5 has exponent 1, so point is 2 and the result
  // 12.5; 1500 has digits 15 and point 4, so two zeros are appended; 0.05 has digit 5 and point
  // -1, so one zero goes between "0." and the 5.
  int point = exponent + 1;
  std::string out;
  if (point <= 0)
    out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  else if (static_cast<size_t>(point) >= digits.size())
    out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  else
    out = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  return negative ? "-" + out : out;
}

void AppendPoint(std::string& AText, const TPoint3D& P) {
  AText += PlainNumber(P.X);
  AText += ',';
  AText += PlainNumber(P.Y);
  AText += ',';
  AText += PlainNumber(P.Z);
  // The blank parts this point from the next one inside a curve, where no command letter stands
  // between them.
  AText += ' ';
}

// A cubic Bezier in power form, A t^3 + B t^2 + C t + S, so that evaluating a sample takes few
// operations. At 0 it gives S; at 1 the coefficients add up to the end point, because A is defined
// as what remains. The values 0, 1, 2, 3 on one axis give C = 3, B = 0, A = 0, a plain 3t.
struct TBezier {
  TPoint3D A, B, C, S;
  TBezier(const TPoint3D& AS, const TPoint3D& AC1, const TPoint3D& AC2, const TPoint3D& AE) {
    C = (AC1 - AS) * 3.0f;
    B = (AC2 - AC1) * 3.0f - C;
    A = AE - AS - C - B;
    S = AS;
  }
  TPoint3D At(Single T) const { return A * (T * T * T) + B * (T * T) + C * T + S; }
  // AN >= 2 samples from t = 0 to t = 1, t accumulated in single precision.
  void Sample(Integer AN, std::vector<TPoint3D>& APoints) const {
    APoints.clear();
    Single step = 1.0f / static_cast<Single>(AN - 1);
    Single t = 0;
    for (Integer i = 0; i < AN; ++i) {
      // Adding up step in single precision may miss 1, so the last sample is taken at exactly 1
      // and the curve meets its end point.
      APoints.push_back(At(i == AN - 1 ? 1.0f : t));
      t += step;
    }
  }
  // How many samples flattening takes at the flatness AFlatness.
  Integer SampleCount(Single AFlatness) const {
    std::vector<TPoint3D> probe;
    // Six samples give five chords, whose summed length stands in for the curve's length. One
    // sample is then allowed for each AFlatness of it: a length of 10 at 0.25 takes 40.
    Sample(6, probe);
    Double length = 0;
    for (size_t i = 1; i < probe.size(); ++i) length += probe[i - 1].Distance(probe[i]);
    Double n = std::nearbyint(length / AFlatness);  // halves to even
    // The negated test also catches NaN before it can reach the integer cast. A result of 0 tells
    // the callers to use the straight line to the end point.
    if (!(n > 1)) return 0;
    return n > TKorvanePath3DData::MaxCurveSamples ? TKorvanePath3DData::MaxCurveSamples : static_cast<Integer>(n);
  }
};

// The three points of the Bezier triple starting at AIndex; the list's
// index error when it is cut short.
void CheckTriple(size_t AIndex, size_t ACount) {
  // With a count of 5, index 2 passes, as its triple ends at 4, and index 3 throws.
  if (AIndex + 2 >= ACount) throw EArgumentOutOfRangeException("Argument out of range");
}

// The samples each curve of APath takes at the flatness AFlatness, in path
// order, within MaxFlattenedPoints for the whole path.
std::vector<Integer> CurveSampleCounts(const std::vector<TKorvanePathPoint3D>& APath, Single AFlatness) {
  std::vector<Integer> counts;
  Int64 curvePoints = 0, otherPoints = 0;
  TPoint3D current;
  for (size_t i = 0; i < APath.size();) {
    const auto& e = APath[i];
    if (e.Kind != TKorvanePathPoint3DKind::CurveTo) {
      // As the flattening goes: a Close leaves the current point where it is.
      if (e.Kind != TKorvanePathPoint3DKind::Close) current = e.Point;
      ++otherPoints;
      ++i;
      continue;
    }
    CheckTriple(i, APath.size());
    const Integer n = TBezier(current, APath[i].Point, APath[i + 1].Point, APath[i + 2].Point).SampleCount(AFlatness);
    counts.push_back(n);
    // A curve without samples still counts two points, since FlattenToPolygon may add both its
    // start and its end.
    curvePoints += n > 1 ? n : 2;
    current = APath[i + 2].Point;
    i += 3;
  }
  // Points that are not part of curves are kept as they are, so the curves share what is left. If
  // the path has more plain points than the limit, the budget is 0 and the curves become straight
  // lines.
  const Int64 budget = std::max<Int64>(0, TKorvanePath3DData::MaxFlattenedPoints - otherPoints);
  if (curvePoints > budget) {
    const Double scale = static_cast<Double>(budget) / static_cast<Double>(curvePoints);
    for (Integer& n : counts) {
      // The counts shrink by one common factor, rounded down. With room for 100 and a need of 400
      // the scale is 0.25: a count of 40 becomes 10, a count of 6 becomes 1 and then 0.
      n = static_cast<Integer>(std::floor(static_cast<Double>(n) * scale));
      if (n < 2) n = 0;
    }
  }
  return counts;
}

// The text reader of `Data`.
class TPathTextReader {
 public:
  // Tabs and line breaks become blanks once at the start, so the scanning methods need to know a
  // single kind of white space.
  explicit TPathTextReader(std::string AText) : FText(std::move(AText)) {
    for (char& c : FText)
      if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  bool AtEnd() const { return FPos >= FText.size(); }
  void SkipSpaces() {
    while (FPos < FText.size() && FText[FPos] == ' ') ++FPos;
  }
  // The run of command letters at the position (empty when none).
  std::string Commands() {
    SkipSpaces();
    static constexpr std::string_view Letters = "zmlchvsqtaZMLCHVSQTA";
    size_t start = FPos;
    while (FPos < FText.size() && Letters.find(FText[FPos]) != std::string_view::npos) ++FPos;
    // Letters that touch come back as one run, so "ZM1,0,0" yields "ZM". SetData carries them out
    // in turn, and the last one finds its numbers behind the run.
    return FText.substr(start, FPos - start);
  }
  Single Number() {
    SkipSpaces();
    size_t start = FPos;
    while (FPos < FText.size()) {
      char c = FText[FPos];
      // A minus belongs to the number only at its start or right after an e. So "1-2" reads as 1
      // and then -2, while "1e-5" stays one number.
      bool take = (c >= '0' && c <= '9') || c == '.' || c == 'e' || (c == '-' && FPos == start) ||
                  (c == '-' && FPos > start && FText[FPos - 1] == 'e');
      if (!take) break;
      ++FPos;
    }
    std::string token = FText.substr(start, FPos - start);
    SkipSpaces();
    Double value = StrToFloat(token, TFormatSettings::Invariant());
    auto single = static_cast<Single>(value);
    // A value such as 1e39 fits a Double but not a Single; it is refused here instead of entering
    // the path as infinity.
    if (!std::isfinite(single)) throw EConvertError("'" + token + "' is not a valid floating point value");
    return single;
  }
  void SkipSeparators() {
    while (FPos < FText.size() && (FText[FPos] == ',' || FText[FPos] == ' ')) ++FPos;
  }
  TPoint3D Point() {
    SkipSeparators();
    // Text that ends after a command letter gives the zero point, so a closing "L" draws a line to
    // the origin and "l" repeats the last point.
    if (AtEnd()) return {};
    TPoint3D p;
    p.X = Number();
    SkipSeparators();
    p.Y = Number();
    SkipSeparators();
    p.Z = Number();
    // Moves on to the next group or command, which MoreArguments and AtEnd count on, as they look
    // at the current character alone.
    SkipSeparators();
    return p;
  }
  // Whether another argument group follows.
  bool MoreArguments() const {
    if (AtEnd()) return false;
    char c = FText[FPos];
    // For "L1,2,3 4,5,6" the digit 4 stands here after the first point, so SetData reads a second
    // line under the same letter.
    return (c >= '0' && c <= '9') || c == '-';
  }

 private:
  std::string FText;
  size_t FPos = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Building

void TKorvanePath3DData::DoChanged(bool AResetBounds) {
  // The box is only marked stale. GetBounds works it out at the next request, so a run of edits
  // costs one pass.
  if (AResetBounds) FRecalcBounds = true;
  // The handler may free this path, so a caller that goes on after DoChanged needs a life watch
  // taken beforehand.
  Fire(OnChanged, this, this);  // nothing follows
}

// The point that relative commands count from. After a Close it is the start of the closed figure,
// which ClosePath stores in its record; on an empty path it is the origin.
TPoint3D TKorvanePath3DData::LastPoint() const { return FPathData.empty() ? TPoint3D{} : FPathData.back().Point; }

const TKorvanePathPoint3D& TKorvanePath3DData::GetPoint(Integer AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EArgumentOutOfRangeException("Argument out of range");
  return FPathData[static_cast<size_t>(AIndex)];
}

void TKorvanePath3DData::MoveTo(const TPoint3D& APoint) {
  Add(TKind::MoveTo, APoint);
  // Remembered for a later ClosePath, and stored before DoChanged because the path may be gone
  // afterwards.
  FStartPoint = APoint;
  DoChanged(true);
}

void TKorvanePath3DData::MoveToRel(const TPoint3D& APoint) { MoveTo(LastPoint() + APoint); }

void TKorvanePath3DData::LineTo(const TPoint3D& APoint) {
  Add(TKind::LineTo, APoint);
  DoChanged(true);
}

void TKorvanePath3DData::LineToRel(const TPoint3D& APoint) { LineTo(LastPoint() + APoint); }

void TKorvanePath3DData::HLineTo(Single AX) {
  // Read before the new record is added, so the line keeps the Y and Z of the current point.
  TPoint3D last = LastPoint();
  LineTo({AX, last.Y, last.Z});
}

void TKorvanePath3DData::HLineToRel(Single AX) { LineToRel({AX, 0, 0}); }

void TKorvanePath3DData::VLineTo(Single AY) {
  TPoint3D last = LastPoint();
  LineTo({last.X, AY, last.Z});
}

void TKorvanePath3DData::VLineToRel(Single AY) { LineToRel({0, AY, 0}); }

void TKorvanePath3DData::CurveTo(const TPoint3D& AControlPoint1, const TPoint3D& AControlPoint2,
                                 const TPoint3D& AEndPoint) {
  // The three records go in before the one notification, so a handler does not meet a triple that
  // is cut short.
  Add(TKind::CurveTo, AControlPoint1);
  Add(TKind::CurveTo, AControlPoint2);
  Add(TKind::CurveTo, AEndPoint);
  DoChanged(true);
}

void TKorvanePath3DData::CurveToRel(const TPoint3D& AControlPoint1, const TPoint3D& AControlPoint2,
                                    const TPoint3D& AEndPoint) {
  // Read once, because the three offsets all count from the start of the curve and not from one
  // another.
  TPoint3D last = LastPoint();
  CurveTo(last + AControlPoint1, last + AControlPoint2, last + AEndPoint);
}

void TKorvanePath3DData::SmoothCurveTo(const TPoint3D& AControlPoint2, const TPoint3D& AEndPoint) {
  TPoint3D c1 = AControlPoint2;
  if (Count() >= 3) {
    TPoint3D last = LastPoint();
    // Mirrors the point before the last about the last, so that a curve following a curve leaves
    // in the direction the other arrived. A last point (4, 0, 0) with the control point (3, 1, 0)
    // before it gives (5, -1, 0). With fewer than three records the second control point serves as
    // the first too.
    c1 = last + (last - FPathData[FPathData.size() - 2].Point);
  }
  CurveTo(c1, AControlPoint2, AEndPoint);
}

void TKorvanePath3DData::SmoothCurveToRel(const TPoint3D& AControlPoint2, const TPoint3D& AEndPoint) {
  TPoint3D c1 = AControlPoint2;
  // Kept as an offset, since CurveToRel adds the last point itself.
  if (Count() >= 3) c1 = LastPoint() - FPathData[FPathData.size() - 2].Point;
  CurveToRel(c1, AControlPoint2, AEndPoint);
}

void TKorvanePath3DData::QuadCurveTo(const TPoint3D& AControlPoint, const TPoint3D& AEndPoint) {
  TPoint3D last = LastPoint();
  // Raises the quadratic curve to an equal cubic one: the new control points lie two thirds of the
  // way from each end to the old one. Start 0, control 3 and end 6 on one axis give 2 and 4.
  CurveTo(last / 3.0f + AControlPoint * (2.0f / 3.0f), AControlPoint * (2.0f / 3.0f) + AEndPoint / 3.0f, AEndPoint);
}

void TKorvanePath3DData::ClosePath() {
  // The record carries the figure's start, so that LastPoint is right for relative commands that
  // follow.
  Add(TKind::Close, FStartPoint);
  DoChanged(true);
}

void TKorvanePath3DData::AddPath(const TKorvanePath3DData* APath) {
  if (!APath || APath == this) {
    if (APath == this) {
      // Inserting a vector's own range into itself is not allowed, as growing it may move the
      // elements being read; hence the copy.
      std::vector<TKorvanePathPoint3D> copy = FPathData;
      FPathData.insert(FPathData.end(), copy.begin(), copy.end());
      DoChanged(true);
    }
    return;
  }
  FPathData.insert(FPathData.end(), APath->FPathData.begin(), APath->FPathData.end());
  DoChanged(true);
}

void TKorvanePath3DData::Clear() {
  FPathData.clear();
  FStartPoint = {};
  DoChanged(true);
}

// ---------------------------------------------------------------------------
// Shapes

void TKorvanePath3DData::AddEllipse(const TRectF& ARect) {
  Single cx = (ARect.Left + ARect.Right) / 2, cy = (ARect.Top + ARect.Bottom) / 2;
  // Distance of the control points from the quarter points along the tangents: half the side times
  // CurveKappa, so that a quarter curve follows the ellipse.
  Single kx = (ARect.Right - ARect.Left) / 2 * CurveKappa, ky = (ARect.Bottom - ARect.Top) / 2 * CurveKappa;
  Single l = ARect.Left, t = ARect.Top, r = ARect.Right, b = ARect.Bottom;
  // Each step tells OnChanged; a handler that frees the path ends the shape.
  const TLifeWatch life = Life();
  const auto curveTo = [&](const TPoint3D& A1, const TPoint3D& A2, const TPoint3D& AEnd) {
    if (life.Alive()) CurveTo(A1, A2, AEnd);
  };
  // Starts at the middle of the left side and passes the top, right and bottom back to it. The
  // last curve ends on the first point, and no Close record is added.
  MoveTo({l, cy, 0});
  curveTo({l, cy - ky, 0}, {cx - kx, t, 0}, {cx, t, 0});
  curveTo({cx + kx, t, 0}, {r, cy - ky, 0}, {r, cy, 0});
  curveTo({r, cy + ky, 0}, {cx + kx, b, 0}, {cx, b, 0});
  curveTo({cx - kx, b, 0}, {l, cy + ky, 0}, {l, cy, 0});
}

void TKorvanePath3DData::AddRectangle(const TRectF& ARect, Single AXRadius, Single AYRadius,
                                      const TCorners& ACorners, TCornerType ACornerType) {
  // Each step tells OnChanged; a handler that frees the path ends the shape.
  const TLifeWatch life = Life();
  const auto moveTo = [&](const TPoint3D& AP) {
    if (life.Alive()) MoveTo(AP);
  };
  const auto lineTo = [&](const TPoint3D& AP) {
    if (life.Alive()) LineTo(AP);
  };
  const auto curveTo = [&](const TPoint3D& A1, const TPoint3D& A2, const TPoint3D& AEnd) {
    if (life.Alive()) CurveTo(A1, A2, AEnd);
  };
  const auto closePath = [&] {
    if (life.Alive()) ClosePath();
  };
  const Single l = ARect.Left, t = ARect.Top, r = ARect.Right, b = ARect.Bottom;
  // If either radius is practically 0 no corner can be shaped, so the plain rectangle is drawn
  // whatever ACorners and ACornerType say.
  if (std::abs(AXRadius) < 1e-4f || std::abs(AYRadius) < 1e-4f) {
    moveTo({l, t, 0});
    lineTo({r, t, 0});
    lineTo({r, b, 0});
    lineTo({l, b, 0});
    closePath();
    return;
  }
  Single rx = AXRadius, ry = AYRadius;
  Single w = r - l, h = b - t;
  // Radii are cut to half the side so that two neighbouring corners meet without crossing: a width
  // of 10 with a radius of 8 uses 5.
  if (w - 2 * rx < 0) rx = w / 2;
  if (h - 2 * ry < 0) ry = h / 2;
  const Single hx = rx / 2, hy = ry / 2;
  auto P = [](Single X, Single Y) { return TPoint3D{X, Y, 0}; };
  auto shaped = [&](TCorner C) { return ACorners.Contains(C); };

  // Starts on the left side just below the top left corner and goes round by the top, right and
  // bottom. Each of the first three corners ends where its next side begins, so the lineTo calls
  // between them draw the straight parts.
  moveTo(P(l, t + ry));
  // Top left.
  if (!shaped(TCorner::TopLeft)) {
    // Corners not named in ACorners stay square: the outline runs into the true corner and on to
    // the point where the radius would have ended.
    lineTo(P(l, t));
    lineTo(P(l + rx, t));
  } else {
    switch (ACornerType) {
      case TCornerType::Bevel: lineTo(P(l + rx, t)); break;
      // The control points lie on the inner lines y = t + ry and x = l + rx, which bends the curve
      // into the rectangle. The default case puts them on the outer edges and so bends it
      // outwards.
      case TCornerType::InnerRound: curveTo(P(l + hx, t + ry), P(l + rx, t + hy), P(l + rx, t)); break;
      case TCornerType::InnerLine:
        lineTo(P(l + hx, t + ry));
        lineTo(P(l + rx, t + hy));
        lineTo(P(l + rx, t));
        break;
      default: curveTo(P(l, t + hy), P(l + hx, t), P(l + rx, t)); break;
    }
  }
  lineTo(P(r - rx, t));
  // Top right.
  if (!shaped(TCorner::TopRight)) {
    lineTo(P(r, t));
    lineTo(P(r, t + ry));
  } else {
    switch (ACornerType) {
      case TCornerType::Bevel: lineTo(P(r, t + ry)); break;
      case TCornerType::InnerRound: curveTo(P(r - rx, t + hy), P(r - hx, t + ry), P(r, t + ry)); break;
      case TCornerType::InnerLine:
        lineTo(P(r - rx, t + hy));
        lineTo(P(r - hx, t + ry));
        lineTo(P(r, t + ry));
        break;
      default: curveTo(P(r - hx, t), P(r, t + hy), P(r, t + ry)); break;
    }
  }
  lineTo(P(r, b - ry));
  // Bottom right.
  if (!shaped(TCorner::BottomRight)) {
    lineTo(P(r, b));
    lineTo(P(r - rx, b));
  } else {
    switch (ACornerType) {
      case TCornerType::Bevel: lineTo(P(r - rx, b)); break;
      case TCornerType::InnerRound: curveTo(P(r - hx, b - ry), P(r - rx, b - hy), P(r - rx, b)); break;
      case TCornerType::InnerLine:
        lineTo(P(r - hx, b - ry));
        lineTo(P(r - rx, b - hy));
        lineTo(P(r - rx, b));
        break;
      default: curveTo(P(r, b - hy), P(r - hx, b), P(r - rx, b)); break;
    }
  }
  lineTo(P(l + rx, b));
  // Bottom left; the rounded kinds end the figure themselves.
  if (!shaped(TCorner::BottomLeft)) {
    lineTo(P(l, b));
  } else {
    switch (ACornerType) {
      // Nothing to draw yet: the shared lineTo below runs from (l + rx, b) to (l, b - ry), which
      // is the bevel itself.
      case TCornerType::Bevel: break;
      case TCornerType::InnerRound:
        curveTo(P(l + rx, b - hy), P(l + hx, b - ry), P(l, b - ry));
        // The curve already ends at (l, b - ry), so the shared lineTo would add a line of no
        // length.
        closePath();
        return;
      case TCornerType::InnerLine:
        lineTo(P(l + rx, b - hy));
        lineTo(P(l + hx, b - ry));
        break;
      default:
        curveTo(P(l + hx, b), P(l, b - hy), P(l, b - ry));
        closePath();
        return;
    }
  }
  lineTo(P(l, b - ry));
  closePath();
}

// Appends an arc as curves of about a quarter turn at most, without telling OnChanged; AddArc and
// AddEllipticalArc do that once afterwards. With AOpen the arc is joined by a line, or by a move
// on an empty path. Without it the curves simply go on from the last record.
void TKorvanePath3DData::DrawArcPieces(const TPoint3D& ACenter, const TPoint3D& ARadius, Single AStartAngle,
                                       Single ASweepAngle, bool AOpen) {
  Double start = AStartAngle * std::numbers::pi / 180;
  Double sweep = ASweepAngle * std::numbers::pi / 180;
  // Takes whole turns off and keeps the sign: 450 degrees become 90, -450 become -90.
  start = start - std::trunc(start / TwoPi) * TwoPi;
  sweep = std::clamp(sweep, -TwoPi, TwoPi);
  // A sweep too small to draw, or NaN, adds no records. The callers see the unchanged count and
  // stay silent.
  if (!(std::abs(sweep) >= 1e-10)) return;
  const Double quarter = sweep < 0 ? -std::numbers::pi / 2 : std::numbers::pi / 2;
  Double covered = 0;
  Double a = start;
  bool first = true;
  for (int guard = 0; guard < 8; ++guard) {
    Double s = quarter;
    covered += s;
    // The last piece takes what remains. A sweep of 200 degrees gives 90, 90 and 20. The 0.01
    // radian allowance lets a piece run slightly over a quarter, so 90.3 degrees stay one curve
    // instead of leaving a sliver.
    bool last = std::abs(covered) >= std::abs(sweep) - 0.01;
    if (last) s = sweep - (covered - quarter);
    bool open = first && AOpen;
    if (s == 0) {
      TPoint3D p{static_cast<Single>(ACenter.X + ARadius.X * std::cos(a)),
                 static_cast<Single>(ACenter.Y - ARadius.Y * std::sin(a)), 0};
      if (open) Add(IsEmpty() ? TKind::MoveTo : TKind::LineTo, p);
      Add(TKind::LineTo, p);
    } else {
      // The piece is first laid out on the unit circle, from -s/2 to s/2 about the x axis. For a
      // quarter turn sb and cb are about 0.7071, kx is 0.3905 and ky 0.3166. The division by sb
      // needs s other than 0, which the branch above sees to.
      Double sb = std::sin(s / 2), cb = std::cos(s / 2);
      Double kx = (1 - cb) * 4 / 3;
      Double ky = sb - kx * cb / sb;
      Double sn = std::sin(a + s / 2), cs = std::cos(a + s / 2);
      const Double unit[4][2] = {{cb, -sb}, {cb + kx, -ky}, {cb + kx, ky}, {cb, sb}};
      TPoint3D mapped[4];
      for (int k = 0; k < 4; ++k) {
        Double ux = unit[k][0], uy = unit[k][1];
        // Turns the piece to the middle angle a + s/2, then stretches it by the radii and moves it
        // to the centre.
        mapped[k] = {static_cast<Single>(ACenter.X + ARadius.X * (ux * cs - uy * sn)),
                     static_cast<Single>(ACenter.Y + ARadius.Y * (ux * sn + uy * cs)), 0};
      }
      if (open) {
        bool empty = IsEmpty();
        Add(empty ? TKind::MoveTo : TKind::LineTo, mapped[0]);
        // Add does not set the start point as MoveTo does, and a later ClosePath needs it.
        if (empty) FStartPoint = mapped[0];
      }
      Add(TKind::CurveTo, mapped[1]);
      Add(TKind::CurveTo, mapped[2]);
      Add(TKind::CurveTo, mapped[3]);
    }
    a += s;
    first = false;
    if (last) break;
  }
}

void TKorvanePath3DData::AddArc(const TPoint3D& ACenter, const TPoint3D& ARadius, Single AStartAngle,
                                Single ASweepAngle) {
  size_t before = FPathData.size();
  DrawArcPieces(ACenter, ARadius, AStartAngle, ASweepAngle, true);
  // Fired once for the whole arc, and only if records were added.
  if (FPathData.size() != before) DoChanged(true);
}

void TKorvanePath3DData::AddEllipticalArc(const TPoint3D& ARadius, Single AAngle, bool ALargeFlag, bool ASweepFlag,
                                          const TPoint3D& AEnd) {
  const TPoint3D p1 = LastPoint();
  // With the ends in one place no arc between them is determined, so the path stays as it is.
  if (p1 == AEnd) return;
  Double rx = std::abs(ARadius.X), ry = std::abs(ARadius.Y);
  // Without a radius there is no ellipse: the straight line to the end.
  if (rx == 0 || ry == 0) {
    LineTo(AEnd);
    return;
  }
  const Double phi = AAngle * std::numbers::pi / 180;
  const Double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
  // Half the distance between the ends, turned next into the ellipse's own axes with the midpoint
  // as origin. There the start is (x1p, y1p) and the end its negative.
  const Double dx2 = (Double(p1.X) - AEnd.X) / 2, dy2 = (Double(p1.Y) - AEnd.Y) / 2;
  const Double x1p = cosPhi * dx2 + sinPhi * dy2;
  const Double y1p = -sinPhi * dx2 + cosPhi * dy2;
  Double lambda = x1p * x1p / (rx * rx) + y1p * y1p / (ry * ry);
  // Above 1 the ellipse is too small to reach both ends, so both radii grow until it just does.
  // Radii of 1 with ends 4 apart give a half distance of 2, lambda 4 and radii of 2.
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  const Double rx2 = rx * rx, ry2 = ry * ry;
  const Double num = rx2 * ry2 - rx2 * y1p * y1p - ry2 * x1p * x1p;
  const Double den = rx2 * y1p * y1p + ry2 * x1p * x1p;
  // After the radii have grown, num should be 0 but rounding can push it below; max keeps the
  // square root real.
  Double coef = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0;
  // Two ellipses of this size pass through both points. Equal flags take the one on the other side
  // of the chord.
  if (ALargeFlag == ASweepFlag) coef = -coef;
  const Double cxp = coef * rx * y1p / ry;
  const Double cyp = -coef * ry * x1p / rx;
  const Double cx = cosPhi * cxp - sinPhi * cyp + (Double(p1.X) + AEnd.X) / 2;
  const Double cy = sinPhi * cxp + cosPhi * cyp + (Double(p1.Y) + AEnd.Y) / 2;
  auto angle = [](Double UX, Double UY, Double VX, Double VY) {
    Double len = std::sqrt(UX * UX + UY * UY) * std::sqrt(VX * VX + VY * VY);
    // Rounding can carry the cosine just past 1, where acos would return NaN.
    Double c = len > 0 ? std::clamp((UX * VX + UY * VY) / len, -1.0, 1.0) : 1.0;
    Double r = std::acos(c);
    // acos gives no direction; the sign of the cross product says which way the turn from the
    // first vector to the second goes.
    return UX * VY - UY * VX < 0 ? -r : r;
  };
  const Double ux = (x1p - cxp) / rx, uy = (y1p - cyp) / ry;
  const Double vx = (-x1p - cxp) / rx, vy = (-y1p - cyp) / ry;
  const Double theta1 = angle(1, 0, ux, uy);
  Double dtheta = angle(ux, uy, vx, vy);
  // angle returns the shorter way round. If that runs against ASweepFlag, a whole turn is taken
  // off or added: 90 degrees without the flag become -270.
  if (!ASweepFlag && dtheta > 0) dtheta -= TwoPi;
  if (ASweepFlag && dtheta < 0) dtheta += TwoPi;

  size_t first = FPathData.size();
  // Drawn about the origin with its axes unturned, because DrawArcPieces knows no tilt. AOpen is
  // false, as the arc starts at the path's last point.
  DrawArcPieces({}, {static_cast<Single>(rx), static_cast<Single>(ry), 0}, static_cast<Single>(theta1 * 180 / std::numbers::pi),
                static_cast<Single>(dtheta * 180 / std::numbers::pi), false);
  const TMatrix m = TMatrix::CreateRotation(static_cast<Single>(phi)) *
                    TMatrix::CreateTranslation(static_cast<Single>(cx), static_cast<Single>(cy));
  // Only the records just added are tilted by phi and then moved to the centre, in that order; the
  // earlier path is left alone.
  for (size_t i = first; i < FPathData.size(); ++i) {
    TPoint3D p = FPathData[i].Point * m;
    FPathData[i].Point = {p.X, p.Y, 0};
  }
  if (FPathData.size() != first) DoChanged(true);
}

// ---------------------------------------------------------------------------
// Measuring and transforming

TBoundingBox TKorvanePath3DData::GetBounds() {
  if (!FRecalcBounds) return FBounds;
  std::vector<TPoint3D> points;
  points.reserve(FPathData.size());
  for (const auto& p : FPathData)
    if (p.Kind != TKind::Close) points.push_back(p.Point);
  // Control points are included, so the box encloses the curves but may be larger than what is
  // drawn. Close records are passed over.
  FBounds = points.empty() ? TBoundingBox::Empty() : TBoundingBox::Create(points);
  FRecalcBounds = false;
  return FBounds;
}

Single TKorvanePath3DData::GetLength(const TKorvanePolygon3D& APolygon) {
  Single length = 0;
  for (size_t i = 1; i < APolygon.size(); ++i) length += APolygon[i - 1].Distance(APolygon[i]);
  return length;
}

Single TKorvanePath3DData::GetLength() {
  TKorvanePolygon3D polygon;
  FlattenToPolygon(polygon, 0.25f);
  // The close markers separate figures and are no positions; left in, they would add distances to
  // a place the path does not visit.
  std::erase_if(polygon, [](const TPoint3D& P) { return P.X == ClosePolygon3D.X && P.Y == ClosePolygon3D.Y; });
  return GetLength(polygon);
}

void TKorvanePath3DData::Scale(Single AScaleX, Single AScaleY, Single AScaleZ) {
  if (IsEmpty()) return;
  for (auto& p : FPathData)
    if (p.Kind != TKind::Close) p.Point = p.Point * TPoint3D{AScaleX, AScaleY, AScaleZ};
  DoChanged(true);
}

void TKorvanePath3DData::Translate(Single ADX, Single ADY, Single ADZ) {
  if (IsEmpty()) return;
  for (auto& p : FPathData)
    if (p.Kind != TKind::Close) p.Point = p.Point + TPoint3D{ADX, ADY, ADZ};
  DoChanged(true);
}

void TKorvanePath3DData::ApplyMatrix(const TMatrix& AMatrix) {
  for (auto& p : FPathData)
    if (p.Kind != TKind::Close) p.Point = p.Point * AMatrix;
  DoChanged(true);
}

void TKorvanePath3DData::FitToBox(const TBoundingBox& ABox) {
  TBoundingBox bounds = GetBounds();
  Single ratio = 0;
  TBoundingBox fitted = bounds.FitInto(ABox, ratio);
  // A ratio this close to 0 has no usable inverse for the scaling below, so the path is left as it
  // is.
  if (std::abs(ratio) < 1e-4f) return;
  // Each step tells OnChanged; a handler that frees the path ends the fit.
  if (!Fire([&] { Translate(-bounds.Left, -bounds.Top, -bounds.Near); }, this)) return;
  // The corner was moved to the origin first, so scaling leaves it there and the last step can
  // place it. With bounds from 2 to 6 on one axis, a ratio of 2 and a fitted start of 10, the end
  // goes 6, 4, 2 and then 12.
  if (!Fire([&] { Scale(1 / ratio, 1 / ratio, 1 / ratio); }, this)) return;
  Translate(fitted.Left, fitted.Top, fitted.Near);
}

void TKorvanePath3DData::Flatten(Single AFlatness) {
  if (IsEmpty()) return;
  // SampleCount divides by the flatness, so zero and negative values are raised to 0.05.
  const Single f = std::max(AFlatness, 0.05f);
  // The new list is built beside the path from a copy. If a cut triple throws on the way, the path
  // is still what it was.
  std::vector<TKorvanePathPoint3D> old = FPathData;
  std::vector<TKorvanePathPoint3D> built;
  built.reserve(old.size());
  TPoint3D current, start;
  std::vector<TPoint3D> samples;
  const std::vector<Integer> counts = CurveSampleCounts(old, f);
  size_t curve = 0;
  size_t i = 0;
  while (i < old.size()) {
    const auto& e = old[i];
    switch (e.Kind) {
      case TKind::MoveTo:
        built.push_back({TKind::MoveTo, e.Point});
        current = start = e.Point;
        ++i;
        break;
      case TKind::LineTo:
        built.push_back({TKind::LineTo, e.Point});
        current = e.Point;
        ++i;
        break;
      case TKind::CurveTo: {
        CheckTriple(i, old.size());
        TBezier bezier(current, old[i].Point, old[i + 1].Point, old[i + 2].Point);
        // counts holds one entry for each curve in path order, so this index moves with the curves
        // and not with the records.
        const Integer n = counts[curve++];
        if (n > 1) {
          bezier.Sample(n, samples);
          for (const auto& p : samples) built.push_back({TKind::LineTo, p});
        } else {
          // Too short to sample: the curve becomes one line to its end point.
          built.push_back({TKind::LineTo, old[i + 2].Point});
        }
        current = old[i + 2].Point;
        i += 3;
        break;
      }
      case TKind::Close:
        built.push_back({TKind::Close, start});
        ++i;
        break;
    }
  }
  FPathData.swap(built);
  FStartPoint = start;
  FRecalcBounds = true;
  DoChanged(false);
}

TPoint3D TKorvanePath3DData::FlattenToPolygon(TKorvanePolygon3D& APolygon, Single AFlatness) {
  APolygon.clear();
  if (IsEmpty()) return {};
  const Single f = std::max(AFlatness, 0.05f);
  auto add = [&APolygon](const TPoint3D& P) {
    if (!APolygon.empty()) {
      const TPoint3D& l = APolygon.back();
      // Drops a point that repeats the one before. The first sample of a curve equals the point
      // where the previous segment ended and would otherwise make a segment of no length.
      if (std::abs(l.X - P.X) <= 1e-4f && std::abs(l.Y - P.Y) <= 1e-4f && std::abs(l.Z - P.Z) <= 1e-4f) return;
    }
    APolygon.push_back(P);
  };
  TPoint3D current, start;
  std::vector<TPoint3D> samples;
  const std::vector<Integer> counts = CurveSampleCounts(FPathData, f);
  size_t curve = 0;
  size_t i = 0;
  while (i < FPathData.size()) {
    const auto& e = FPathData[i];
    switch (e.Kind) {
      case TKind::MoveTo:
        // Marks the break between two figures; before the first one there is nothing to separate.
        if (!APolygon.empty()) add(ClosePolygon3D);
        add(e.Point);
        current = start = e.Point;
        ++i;
        break;
      case TKind::LineTo:
        add(e.Point);
        current = e.Point;
        ++i;
        break;
      case TKind::CurveTo: {
        CheckTriple(i, FPathData.size());
        TBezier bezier(current, FPathData[i].Point, FPathData[i + 1].Point, FPathData[i + 2].Point);
        const Integer n = counts[curve++];
        if (n > 1) {
          bezier.Sample(n, samples);
          for (const auto& p : samples) add(p);
        } else {
          // Normally the point is already there and add drops it. It matters when the path begins
          // with a curve and no move came before.
          add(current);
          add(FPathData[i + 2].Point);
        }
        current = FPathData[i + 2].Point;
        i += 3;
        break;
      }
      case TKind::Close:
        // Draws the line back to the start of the figure before the marker ends it.
        add(start);
        add(ClosePolygon3D);
        ++i;
        break;
    }
  }
  // The size returned comes from the path's own box with its control points, not from the
  // flattened polygon.
  TBoundingBox b = GetBounds();
  return {std::abs(b.Width()), std::abs(b.Height()), std::abs(b.Depth())};
}

bool TKorvanePath3DData::EqualsPath(const TKorvanePath3DData* APath) const {
  if (!APath || IsEmpty() || APath->IsEmpty()) return true;
  return FPathData == APath->FPathData;
}

// ---------------------------------------------------------------------------
// Text form

std::string TKorvanePath3DData::Data() const {
  std::string text;
  size_t i = 0;
  while (i < FPathData.size()) {
    const auto& e = FPathData[i];
    switch (e.Kind) {
      case TKind::MoveTo:
        // Capital letters mean absolute coordinates, so a path built from relative steps is
        // written with the points it arrived at.
        text += 'M';
        AppendPoint(text, e.Point);
        ++i;
        break;
      case TKind::LineTo:
        text += 'L';
        AppendPoint(text, e.Point);
        ++i;
        break;
      case TKind::CurveTo:
        // A triple cut short at the end is written with what it has.
        text += 'C';
        for (size_t k = 0; k < 3 && i < FPathData.size(); ++k, ++i) AppendPoint(text, FPathData[i].Point);
        break;
      case TKind::Close:
        text += "Z ";
        ++i;
        break;
    }
  }
  return text;
}

void TKorvanePath3DData::SetData(const std::string& AValue) {
  TPathTextReader reader(AValue);
  // Each step tells OnChanged; a handler that frees the path ends the
  // reading.
  const TLifeWatch life = Life();
  Clear();
  if (!life.Alive()) return;
  while (!reader.AtEnd()) {
    std::string commands = reader.Commands();
    // Where a command is expected and no command letter stands, reading stops and keeps what has
    // been built so far.
    if (commands.empty()) break;
    for (char command : commands) {
      // Remembers the length before the command, so that a command leading out of range can be
      // taken back whole.
      size_t before = FPathData.size();
      switch (command) {
        case 'M':
        case 'm': {
          TPoint3D p = reader.Point();
          if (command == 'M') MoveTo(p); else MoveToRel(p);
          // Further points after a move are lines: "M0,0,0 1,0,0" moves to the origin and draws
          // one line.
          while (life.Alive() && reader.MoreArguments()) {
            p = reader.Point();
            if (command == 'M') LineTo(p); else LineToRel(p);
          }
          break;
        }
        case 'L':
        case 'l':
          do {
            // The loop body runs at least once, so a letter without numbers at the end of the text
            // still adds its record.
            TPoint3D p = reader.Point();
            if (command == 'L') LineTo(p); else LineToRel(p);
          } while (life.Alive() && reader.MoreArguments());
          break;
        case 'H': HLineTo(reader.Number()); break;
        case 'h': HLineToRel(reader.Number()); break;
        case 'V': VLineTo(reader.Number()); break;
        case 'v': VLineToRel(reader.Number()); break;
        case 'C':
        case 'c':
          do {
            TPoint3D c1 = reader.Point();
            TPoint3D c2 = reader.Point();
            TPoint3D e = reader.Point();
            if (command == 'C') CurveTo(c1, c2, e); else CurveToRel(c1, c2, e);
          } while (life.Alive() && reader.MoreArguments());
          break;
        case 'S':
        case 's':
          do {
            TPoint3D c2 = reader.Point();
            TPoint3D e = reader.Point();
            if (command == 'S') SmoothCurveTo(c2, e); else SmoothCurveToRel(c2, e);
          } while (life.Alive() && reader.MoreArguments());
          break;
        case 'Q':
        case 'q':
          reader.Point();
          reader.Point();
          break;
        case 'T':
        case 't': reader.Point(); break;
        case 'A':
        case 'a': {
          // The arc takes a radius triple, one angle, a flag triple and the end, as in "A1,1,0 0
          // 0,1,0 2,0,0". Of the flags X is the large arc and Y the sweep, and a value other than
          // exactly 1 counts as unset.
          TPoint3D radius = reader.Point();
          Single angle = reader.Number();
          TPoint3D flags = reader.Point();
          TPoint3D end = reader.Point();
          // AddEllipticalArc takes an absolute end, so the relative form is converted here; the
          // radius and angle stay as read.
          if (command == 'a') end = LastPoint() + end;
          AddEllipticalArc(radius, angle, flags.X == 1, flags.Y == 1, end);
          break;
        }
        default:  // 'Z', 'z'
          ClosePath();
          break;
      }
      if (!life.Alive()) return;
      // Relative steps and arcs can leave the single range: such points
      // would be written as text that no reading accepts.
      for (size_t i = before; i < FPathData.size(); ++i)
        if (!Finite(FPathData[i].Point)) {
          FPathData.resize(before);
          // The box may have been worked out with the removed points, so it is marked stale again.
          // The throw that follows touches no member, and it does not matter if the handler frees
          // the path.
          DoChanged(true);
          throw EConvertError("Path point out of range");
        }
    }
  }
  DoChanged(true);
}

void TKorvanePath3DData::SetStyleLookup(const std::string& AValue) {
  if (AValue == FStyleLookup) return;
  FStyleLookup = AValue;
  // The name has no effect on the points, so the cached box stays valid.
  DoChanged(false);
}

// ---------------------------------------------------------------------------
// Streaming

void TKorvanePath3DData::Assign(TPersistent* ASource) {
  if (auto* source = dynamic_cast<TKorvanePath3DData*>(ASource)) {
    if (source != this) {
      // Only the points and the start point are taken over; StyleLookup and OnChanged remain those
      // of the target.
      FPathData = source->FPathData;
      FStartPoint = source->FStartPoint;
    }
    DoChanged(true);
    return;
  }
  inherited::Assign(ASource);
}

void TKorvanePath3DData::DefineProperties(TFiler* AFiler) {
  inherited::DefineProperties(AFiler);
  // The last argument keeps an empty path out of the stream.
  AFiler->DefineBinaryProperty(
      "Path", [this](TStream* S) { ReadPath(S); }, [this](TStream* S) { WritePath(S); }, !IsEmpty());
}

void TKorvanePath3DData::ReadPath(TStream* AStream) {
  // The rest of the stream is taken as belonging to this path, so other data may not follow it.
  const int64_t available = AStream->Size() - AStream->Position();
  if (available < 4) throw EReadError("Invalid path data: no point count");
  Cardinal count = 0;
  AStream->ReadBuffer(&count, 4);
  const int64_t rest = available - 4;
  // The size tells the layout: 13 bytes a point, or the 9 bytes of a path
  // without Z; the count must match the bytes that are there.
  int64_t record = 0;
  // The product is formed in 64 bits, so a huge count cannot wrap round to a match, and it is
  // refused before memory is asked for. Two points need 26 bytes, or 18 without Z.
  if (rest == int64_t(count) * 13)
    record = 13;
  else if (rest == int64_t(count) * 9)
    record = 9;
  else
    throw EReadError("Invalid path data: size does not match the point count");
  std::vector<TKorvanePathPoint3D> points(count);
  if (count > 0) {
    std::vector<Byte> bytes(static_cast<size_t>(rest));
    AStream->ReadBuffer(bytes.data(), rest);
    for (Cardinal i = 0; i < count; ++i) {
      const Byte* r = bytes.data() + int64_t(i) * record;
      if (r[0] > static_cast<Byte>(TKind::Close)) throw EReadError("Invalid path data: unknown point kind");
      Single xyz[3] = {0, 0, 0};
      // Copies 12 bytes or 8 past the kind byte. In the short layout Z keeps the 0 it was given
      // above.
      std::memcpy(xyz, r + 1, static_cast<size_t>(record - 1));
      TPoint3D p{xyz[0], xyz[1], xyz[2]};
      if (!Finite(p)) throw EReadError("Invalid path data: coordinate out of range");
      points[i] = {static_cast<TKind>(r[0]), p};
    }
  }
  // Exchanged only after the records have passed their checks, so a bad stream leaves the old path
  // in place.
  FPathData.swap(points);
  for (const auto& p : FPathData)
    if (p.Kind == TKind::MoveTo) FStartPoint = p.Point;
  DoChanged(true);
}

void TKorvanePath3DData::WritePath(TStream* AStream) const {
  Cardinal count = static_cast<Cardinal>(FPathData.size());
  AStream->WriteBuffer(&count, 4);
  if (count == 0) return;
  // Written in the layout with Z: one kind byte and three Singles of 4 bytes. The values are
  // copied as they lie in memory, and ReadPath takes them back the same way.
  std::vector<Byte> bytes(static_cast<size_t>(count) * 13);
  Byte* r = bytes.data();
  for (const auto& p : FPathData) {
    r[0] = static_cast<Byte>(p.Kind);
    const Single xyz[3] = {p.Point.X, p.Point.Y, p.Point.Z};
    std::memcpy(r + 1, xyz, 12);
    r += 13;
  }
  AStream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// ---------------------------------------------------------------------------
// Spline

TKorvaneSpline3D::TKorvaneSpline3D(const TKorvanePolygon3D& APolygon) {
  for (const auto& p : APolygon) {
    FValuesX.push_back(p.X);
    FValuesY.push_back(p.Y);
    FValuesZ.push_back(p.Z);
  }
  // Each axis is a curve of its own over the point index, so at a whole number i the three
  // together give polygon point i.
  MakeTangents(FValuesX, FTangentsX);
  MakeTangents(FValuesY, FTangentsY);
  MakeTangents(FValuesZ, FTangentsZ);
}

void TKorvaneSpline3D::MakeTangents(const std::vector<Single>& AValues, std::vector<TTangent>& ATangents) {
  // Kochanek-Bartels with tension, continuity and bias 0.
  constexpr Single Tension = 0, Continuity = 0, Bias = 0;
  const Integer h = static_cast<Integer>(AValues.size()) - 1;
  // Indexes beyond the ends repeat the outermost value, so the first and last segments need no
  // special case. For an empty list h is -1 and the loop below does not run.
  auto P = [&](Integer I) { return AValues[static_cast<size_t>(std::clamp(I, 0, h))]; };
  ATangents.resize(AValues.size());
  const Single k = (1 - Tension) / 2;
  for (Integer i = 0; i <= h; ++i) {
    TTangent& t = ATangents[static_cast<size_t>(i)];
    // Tangents belong to the segment from i to i + 1: Out at its start, In at its end. With the
    // parameters at 0 they are half of P(i+1) - P(i-1) and half of P(i+2) - P(i). The values 0, 1,
    // 4 give the first segment Out 0.5 and In 2.
    t.Out = k * ((1 + Bias) * (1 + Continuity) * (P(i) - P(i - 1)) + (1 - Bias) * (1 - Continuity) * (P(i + 1) - P(i)));
    t.In = k * ((1 + Bias) * (1 - Continuity) * (P(i + 1) - P(i)) +
                (1 - Bias) * (1 + Continuity) * (P(i + 2) - P(i + 1)));
  }
}

Single TKorvaneSpline3D::Evaluate(const std::vector<Single>& AValues, const std::vector<TTangent>& ATangents,
                                  Single AT) {
  if (AValues.empty()) return 0;
  const Integer h = static_cast<Integer>(AValues.size()) - 1;
  // The negated comparison turns NaN into 0 as well, before it can reach the integer cast.
  if (!(AT > 0)) AT = 0;
  // The last point starts no segment, so from there on its value is returned as it is.
  if (AT >= static_cast<Single>(h)) return AValues[static_cast<size_t>(h)];
  const Integer i = static_cast<Integer>(AT);
  const Integer j = std::min(i + 1, h);
  const Single s = AT - static_cast<Single>(i), s2 = s * s, s3 = s2 * s;
  const TTangent& t = ATangents[static_cast<size_t>(i)];
  // Cubic Hermite blend of the two values and their tangents, with s running from 0 to 1 inside
  // the segment. The values 0, 1, 4 at AT 0.5 give 0.0625 + 0.5 - 0.25 = 0.3125.
  return (2 * s3 - 3 * s2 + 1) * AValues[static_cast<size_t>(i)] + (s3 - 2 * s2 + s) * t.Out +
         (-2 * s3 + 3 * s2) * AValues[static_cast<size_t>(j)] + (s3 - s2) * t.In;
}

void TKorvaneSpline3D::SplineXYZ(Single AT, Single& AX, Single& AY, Single& AZ) const {
  AX = Evaluate(FValuesX, FTangentsX, AT);
  AY = Evaluate(FValuesY, FTangentsY, AT);
  AZ = Evaluate(FValuesZ, FTangentsZ, AT);
}

// ---------------------------------------------------------------------------
// Path animation

TKorvanePath3DAnimation::TKorvanePath3DAnimation(TComponent* AOwner) : TAnimation(AOwner) {}

void TKorvanePath3DAnimation::Construct() {
  inherited::Construct();
  // Created once and kept until the destructor, which is why SetPath copies into it without a null
  // test.
  FPath = TKorvanePath3DData::Create();
  FSplineType = TKorvaneSpline3DType::Linear;
}

TKorvanePath3DAnimation::~TKorvanePath3DAnimation() {
  delete FSpline;
  FSpline = nullptr;
  FreeAndNil(FPath);
}

void TKorvanePath3DAnimation::SetPath(TKorvanePath3DData* AValue) {
  // Null empties the animation's own path; otherwise the contents are copied. AValue is not kept
  // and stays the caller's.
  if (!AValue)
    FPath->Clear();
  else
    FPath->Assign(AValue);
}

void TKorvanePath3DAnimation::ParentChanged() {
  inherited::ParentChanged();
  // The control fixed at Start is only moved while it is still the parent.
  if (FObj && FObj != Parent()) FObj = nullptr;
}

void TKorvanePath3DAnimation::Start() {
  // A repeated start builds a new spline, so the one from the last run is freed first.
  delete FSpline;
  FSpline = nullptr;
  // Later changes to the path have no effect on a running animation, since frames read this
  // polygon and the spline made from it.
  FPath->FlattenToPolygon(FPolygon, 0.25f);
  // Markers left in would be visited as positions. They go before the spline is built, so that one
  // index means the same point in both.
  std::erase_if(FPolygon, [](const TPoint3D& P) { return P.X == ClosePolygon3D.X && P.Y == ClosePolygon3D.Y; });
  FSpline = new TKorvaneSpline3D(FPolygon);
  FObj = dynamic_cast<TControl3D*>(Parent());
  // The spline branch of ProcessAnimation adds its values to this place. It is taken before
  // inherited::Start, so a frame processed from there on finds everything ready.
  if (FObj) FStart = FObj->Position()->Point();
  inherited::Start();
}

void TKorvanePath3DAnimation::ProcessAnimation() {
  if (FPolygon.empty() || !FObj || !FSpline) return;
  // The place before this frame's move, needed below to tell whether and which way the control
  // went.
  const TPoint3D p0 = FObj->Position()->Point();
  const Single t = GetNormalizedTime();
  const Integer n = static_cast<Integer>(FPolygon.size()) - 1;
  // Overshooting easing curves would index past the ends.
  Single a = t * static_cast<Single>(n);
  if (!(a > 0)) a = 0;
  if (a > static_cast<Single>(n)) a = static_cast<Single>(n);
  TPoint3D position, direction;
  switch (FSplineType) {
    case TKorvaneSpline3DType::Linear: {
      const Integer i = std::min(static_cast<Integer>(std::floor(a)), n);
      const Single f = a - static_cast<Single>(i);
      const TPoint3D& pa = FPolygon[static_cast<size_t>(i)];
      // At the very end i equals n and both points are the same one, so the position is the last
      // point and the direction is zero.
      const TPoint3D& pb = FPolygon[static_cast<size_t>(std::min(i + 1, n))];
      position = pa + (pb - pa) * f;
      FObj->Position()->SetPoint(position);
      direction = pb - pa;
      break;
    }
    case TKorvaneSpline3DType::KochanekBartels: {
      Single x, y, z;
      FSpline->SplineXYZ(a, x, y, z);
      // Here the path is an offset from where the control stood at Start, whereas the Linear
      // branch sets the polygon's point itself.
      FObj->Position()->SetX(FStart.X + x);
      FObj->Position()->SetY(FStart.Y + y);
      FObj->Position()->SetZ(FStart.Z + z);
      position = FObj->Position()->Point();
      // Along the way, like the straight segments.
      direction = position - p0;
      break;
    }
    default:
      throw Exception("unsupported Spline3D type (only Linear or KochanekBartels allowed)");
  }
  direction = direction.Normalize();
  const TPoint3D moved = position - p0;
  const bool hasMoved = std::abs(moved.X) > MovementEpsilon || std::abs(moved.Y) > MovementEpsilon ||
                        std::abs(moved.Z) > MovementEpsilon;
  // A normalized direction has a length near 1, so 0.5 tells it from a zero vector. The first and
  // last moments, and frames that hardly move, keep the rotation they found.
  if (!FRotate || t == 0 || t == 1 || !hasMoved || !(direction.Length() > 0.5f)) return;
  // The look-at's z axis is the direction: the control's own z axis (its
  // forward) turns onto it, its x and y follow the look-at's. The view
  // matrix maps the world into the look-at's axes, the control needs the
  // inverse: the transposed rotation. The safe look-at takes another
  // ceiling for a direction along (1, 1, 1).
  const TMatrix3D view = TMatrix3D::CreateLookAtDirSafeRH(position, direction, {1, 1, 1});
  TMatrix3D turn = TMatrix3D::Identity();
  turn.m11 = view.m11, turn.m12 = view.m21, turn.m13 = view.m31;
  turn.m21 = view.m12, turn.m22 = view.m22, turn.m23 = view.m32;
  turn.m31 = view.m13, turn.m32 = view.m23, turn.m33 = view.m33;
  // RotationAngle holds the steps taken: start again from no rotation so
  // that the angles describe the turn itself.
  FObj->ResetRotationAngle();
  FObj->RotationAngle()->SetPoint(RotationAngleOf(turn));
}

namespace {
// A static object ties the registration to the program's life: the constructor makes the animation
// class known during static initialization, and the destructor withdraws it.
struct TPathRegistration {
  TPathRegistration() { RegisterClasses({TKorvanePath3DAnimation::ClassInfo()}); }
  ~TPathRegistration() { UnRegisterClasses({TKorvanePath3DAnimation::ClassInfo()}); }
} PathRegistration;
}  // namespace

}  // namespace Korvane
