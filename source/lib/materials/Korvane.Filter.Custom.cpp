/*
 * Implements image filters as GLSL fragment shaders, together with the matrix and fold geometry
 * that feeds them, and registers them with TFilterManager when the module starts. Each filter
 * describes its parameters in FilterAttr and builds its shaders in Construct. Where a filter needs
 * geometry, CalcSize works it out from the parameters and the image size, and LoadShaders hands
 * the stored result to the shader, so CalcSize has to come first. The affine and perspective
 * filters share MatrixOutputSize, which fits the output to the transformed image and inverts the
 * matrix, since the shaders look up the source point for each output pixel.
 */
#include "lib/materials/Korvane.Filter.Custom.h"

#include <cmath>
#include <string>

#include "platform/graphics/Context3D.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneAffineFilter, "Korvane.Filter.Custom")
KORVANE_IMPLEMENT_CLASS(TKorvanePerspectiveFilter, "Korvane.Filter.Custom")
KORVANE_IMPLEMENT_CLASS(TKorvaneCropFilter, "Korvane.Filter.Custom")
KORVANE_IMPLEMENT_CLASS(TKorvaneGaussianBlurFilter, "Korvane.Filter.Custom")
KORVANE_IMPLEMENT_CLASS(TKorvaneGlowFilter, "Korvane.Filter.Custom")
KORVANE_IMPLEMENT_CLASS(TKorvaneInnerGlowFilter, "Korvane.Filter.Custom")
KORVANE_IMPLEMENT_CLASS(TKorvaneReflectionFilter, "Korvane.Filter.Custom")
KORVANE_IMPLEMENT_CLASS(TKorvaneSwipeFilter, "Korvane.Filter.Custom")

// ---- matrices ----

namespace {

// The matrix with its translation and projective entries exchanged: the
// ordinary row-vector form, where the product composes point maps.
TAffineMatrix Swapped(TAffineMatrix M) {
  // TAffineMatrix keeps the translation in m13 and m23 and the projective entries in m31 and m32.
  // Row-vector multiplication needs them the other way round, and a second call restores the
  // stored form.
  std::swap(M.m13, M.m31);
  std::swap(M.m23, M.m32);
  return M;
}

}  // namespace

// The result applies A first and then B. With A moving x by 2 (m13 = 2) and B scaling x by 3 (m11
// = 3), the product has m11 = 3 and m13 = 6, so x = 1 becomes 9, which is (1 + 2) * 3.
TAffineMatrix MatrixProduct(const TAffineMatrix& A, const TAffineMatrix& B) {
  const TAffineMatrix a = Swapped(A), b = Swapped(B);
  TAffineMatrix r;
  r.m11 = a.m11 * b.m11 + a.m12 * b.m21 + a.m13 * b.m31;
  r.m12 = a.m11 * b.m12 + a.m12 * b.m22 + a.m13 * b.m32;
  r.m13 = a.m11 * b.m13 + a.m12 * b.m23 + a.m13 * b.m33;
  r.m21 = a.m21 * b.m11 + a.m22 * b.m21 + a.m23 * b.m31;
  r.m22 = a.m21 * b.m12 + a.m22 * b.m22 + a.m23 * b.m32;
  r.m23 = a.m21 * b.m13 + a.m22 * b.m23 + a.m23 * b.m33;
  r.m31 = a.m31 * b.m11 + a.m32 * b.m21 + a.m33 * b.m31;
  r.m32 = a.m31 * b.m12 + a.m32 * b.m22 + a.m33 * b.m32;
  r.m33 = a.m31 * b.m13 + a.m32 * b.m23 + a.m33 * b.m33;
  return Swapped(r);
}

// Takes radians and relies on a new TAffineMatrix being the identity, as only four entries are
// set. The point (1, 0) goes to (cos, sin), so with y downwards a positive angle turns clockwise.
TAffineMatrix MatrixRotation(Single AAngle) {
  TAffineMatrix r;
  const Single c = std::cos(AAngle), s = std::sin(AAngle);
  r.m11 = c;
  r.m12 = s;
  r.m21 = -s;
  r.m22 = c;
  return r;
}

TPointF MatrixTransform(const TAffineMatrix& M, TPointF APoint) {
  const Single x = APoint.X * M.m11 + APoint.Y * M.m21 + M.m13;
  const Single y = APoint.X * M.m12 + APoint.Y * M.m22 + M.m23;
  // The divisor takes m33 as 1 without reading it, so a matrix passed here must be scaled that
  // way. For an affine matrix w is 1 and the division is skipped; w = 0 returns the undivided
  // point instead of dividing by zero.
  const Single w = APoint.X * M.m31 + APoint.Y * M.m32 + 1;
  if (w == 0 || w == 1) return {x, y};
  return {x / w, y / w};
}

Single MatrixDeterminant(const TAffineMatrix& M) {
  // Expansion along the first row. For an affine matrix (m31 = m32 = 0, m33 = 1) it comes down to
  // m11 * m22 - m12 * m21: 1 for a rotation, 4 for a uniform scale of 2.
  return M.m11 * (M.m22 * M.m33 - M.m23 * M.m32) - M.m12 * (M.m21 * M.m33 - M.m23 * M.m31) +
         M.m13 * (M.m21 * M.m32 - M.m22 * M.m31);
}

void InvertMatrix(TAffineMatrix& M) {
  const Single det = MatrixDeterminant(M);
  // A singular matrix, such as the zero matrix of a degenerate perspective, becomes the identity,
  // so the shaders still get finite numbers.
  if (std::abs(static_cast<double>(det)) < 1e-40) {
    M = TAffineMatrix::Identity();
    return;
  }
  // The entries are overwritten one by one while later ones still need the old values, hence the
  // copy. The cofactors are placed for the stored form with its translation in m13 and m23: m11 =
  // 2, m22 = 1, m13 = 6 inverts to m11 = 0.5, m13 = -3, which takes x = 8 back to 1.
  const TAffineMatrix m = M;
  const Single f = 1 / det;
  M.m11 = (m.m22 * m.m33 - m.m23 * m.m32) * f;
  M.m12 = -(m.m12 * m.m33 - m.m23 * m.m31) * f;
  M.m13 = (m.m21 * m.m23 - m.m13 * m.m22) * f;
  M.m21 = -(m.m21 * m.m33 - m.m13 * m.m32) * f;
  M.m22 = (m.m11 * m.m33 - m.m13 * m.m31) * f;
  M.m23 = -(m.m11 * m.m23 - m.m13 * m.m12) * f;
  M.m31 = (m.m12 * m.m32 - m.m22 * m.m31) * f;
  M.m32 = -(m.m11 * m.m32 - m.m21 * m.m31) * f;
  M.m33 = (m.m11 * m.m22 - m.m21 * m.m12) * f;
}

// ---- shaders ----

namespace {

// Uniforms in the shader sources carry a leading underscore that the names given to Var and
// SetShaderVariable lack: _Input here is "Input" there. Renaming one means renaming the other.
const std::string Header = "#version 130\nin vec2 TEX0;\nuniform sampler2D _Input;\n";

// Vectors are single values (size 1); other kinds need no size.
TContextShaderVariable Var(const char* AName, TContextShaderVariableKind AKind, Integer AIndex = 0) {
  return TContextShaderVariable::Create(AName, AKind, AIndex, AKind == TContextShaderVariableKind::Vector ? 1 : 0);
}
const TContextShaderVariable InputVar = Var("Input", TContextShaderVariableKind::Texture, 0);
const TContextShaderVariable WidthVar = Var("Width", TContextShaderVariableKind::Float);
const TContextShaderVariable FillColorVar = Var("FillColor", TContextShaderVariableKind::Vector);

// Pixels at the affine map's inverse; p and q have y downwards.
const std::string AffineShader = Header + R"(uniform vec3 _Matrix1;
uniform vec3 _Matrix2;
void main() {
  vec3 p = vec3(TEX0.x, 1.0 - TEX0.y, 1.0);
  vec2 q = vec2(dot(_Matrix1, p), dot(_Matrix2, p));
  if (q.x >= 0.0 && q.x <= 1.0 && q.y >= 0.0 && q.y <= 1.0)
    gl_FragColor = texture2D(_Input, vec2(q.x, 1.0 - q.y));
  else
    gl_FragColor = vec4(0.0);
}
)";

// The same with the projective divide.
const std::string ProjectiveShader = Header + R"(uniform vec3 _Matrix1;
uniform vec3 _Matrix2;
uniform vec3 _Matrix3;
void main() {
  vec3 p = vec3(TEX0.x, 1.0 - TEX0.y, 1.0);
  float z = dot(_Matrix3, p);
  vec2 q = vec2(dot(_Matrix1, p), dot(_Matrix2, p));
  if (z != 1.0) q /= z;
  if (q.x >= 0.0 && q.x <= 1.0 && q.y >= 0.0 && q.y <= 1.0)
    gl_FragColor = texture2D(_Input, vec2(q.x, 1.0 - q.y));
  else
    gl_FragColor = vec4(0.0);
}
)";

// The corners arrive in texture coordinates (y upwards).
const std::string CropShader = Header + R"(uniform vec2 _LeftTop;
uniform vec2 _RightBottom;
void main() {
  vec2 p = vec2(TEX0.x, 1.0 - TEX0.y) * (_RightBottom - _LeftTop) + _LeftTop;
  if (p.x >= 0.0 && p.x <= 1.0 && p.y >= 0.0 && p.y <= 1.0)
    gl_FragColor = texture2D(_Input, p);
  else
    gl_FragColor = vec4(0.0);
}
)";

// 19 taps, k = -9 .. 9, along AXIS (1.0, 0.0) or (0.0, 1.0).
std::string GaussianShader(const char* AAxis) {
  // AAxis is pasted in as GLSL text, so it must be a vec2 expression. Tap i lies (i - 9) / _Width
  // away from the pixel, and the clamp makes taps beyond the border read the border instead of
  // wrapping round.
  return Header + "uniform float _Width;\n" +
         "const float W[19] = float[19](0.03887254, 0.04317348, 0.04736194, 0.05131925, 0.05492492, 0.05806265,\n"
         "  0.06062653, 0.06252690, 0.06369559, 0.03887254, 0.06369559, 0.06252690, 0.06062653, 0.05806265,\n"
         "  0.05492492, 0.05131925, 0.04736194, 0.04317348, 0.03887254);\n"
         "void main() {\n"
         "  vec4 sum = vec4(0.0);\n"
         "  for (int i = 0; i < 19; i++)\n"
         "    sum += W[i] * texture2D(_Input, clamp(TEX0 + " + AAxis + " * (float(i - 9) / _Width), 0.0, 1.0));\n"
         "  gl_FragColor = sum;\n"
         "}\n";
}

// The glow kernel's sum of alpha along AXIS, 15 taps, then AOUTPUT.
std::string GlowShader(const char* AAxis, const std::string& AUniforms, const char* AOutput) {
  // The kernel is symmetric, so eight weights indexed by abs(k) serve all 15 taps. AOutput is GLSL
  // text that may use the sum a, and whatever uniforms it names must be declared through
  // AUniforms.
  return Header + "uniform float _Width;\n" + AUniforms +
         "const float W[8] = float[8](0.09885297, 0.09689555, 0.09125279, 0.08256894, 0.07178199, 0.05995736,\n"
         "  0.04811690, 0.03453786);\n"
         "void main() {\n"
         "  float a = 0.0;\n"
         "  for (int k = -7; k <= 7; k++)\n"
         "    a += W[abs(k)] * texture2D(_Input, clamp(TEX0 + " + AAxis + " * (float(k) / _Width), 0.0, 1.0)).a;\n"
         "  gl_FragColor = " + AOutput + ";\n"
         "}\n";
}

// The input is read upside down and fades with the distance from the top edge. With _Length 0.5, a
// pixel a quarter of the way down has f = 0.5 and keeps half its colour; from the middle down the
// result is transparent. Alpha is scaled along with the colour.
const std::string ReflectionShader = Header + R"(uniform float _Opacity;
uniform float _Length;
void main() {
  vec4 c = texture2D(_Input, vec2(TEX0.x, 1.0 - TEX0.y));
  float f = clamp((1.0 - TEX0.y) / _Length, 0.0, 1.0);
  gl_FragColor = c * (1.0 - f) * _Opacity;
}
)";

// The geometry has y downwards; tex() samples such a point.
const std::string SwipeShader = Header + R"(uniform sampler2D _Target;
uniform sampler2D _Back;
uniform vec2 _APoint;
uniform vec2 _A1Point;
uniform vec2 _BPoint;
uniform vec2 _CPoint;
uniform vec2 _LineAB;
uniform vec2 _LineAB1;
uniform float _K;
uniform float _Len;
vec4 tex(sampler2D s, vec2 p) { return texture2D(s, vec2(p.x, 1.0 - p.y)); }
float cross2(vec2 a, vec2 b) { return a.x * b.y - a.y * b.x; }
bool inside(vec2 p, vec2 p1, vec2 p2, vec2 p3) {
  float c1 = cross2(p1 - p, p2 - p), c2 = cross2(p2 - p, p3 - p), c3 = cross2(p3 - p, p1 - p);
  return (c1 > 0.0 && c2 > 0.0 && c3 > 0.0) || (c1 < 0.0 && c2 < 0.0 && c3 < 0.0);
}
vec4 colorAt(vec2 P, vec2 X) {
  if (inside(P, _APoint, _BPoint, _CPoint)) {
    vec2 pk = vec2(P.x * _K, P.y), ak = vec2(_APoint.x * _K, _APoint.y), a1k = vec2(_A1Point.x * _K, _A1Point.y);
    vec2 n = normalize(ak - a1k);
    vec2 S = pk - 2.0 * n * dot(n, pk);
    vec2 N = a1k - 2.0 * n * dot(n, a1k);
    S = S - (N - ak);
    S.y = 1.0 - S.y;
    S.x = S.x / _K;
    return tex(_Back, S);
  }
  if (inside(P, _A1Point, _BPoint, _CPoint)) return tex(_Target, X);
  return tex(_Input, P);
}
void main() {
  vec2 X = vec2(TEX0.x, 1.0 - TEX0.y);
  float l0 = _LineAB.x * X.x + _LineAB.y;
  float l1 = _LineAB1.x * X.x + _LineAB1.y;
  vec4 color;
  if ((l0 <= X.y && X.y <= l1) || (l0 >= X.y && X.y >= l1)) {
    float cx = (X.y - _LineAB1.y) / _LineAB1.x;
    float kx = length(_APoint - _A1Point) / (_CPoint - _A1Point).x;
    float L = kx * (cx - X.x);
    float bend = 0.1 * (L * L * L * L) / (_Len * _Len * _Len);
    vec2 P = X + bend * normalize(_A1Point - _APoint);
    if (P.x < 0.0 || P.x > 1.0 || P.y < 0.0 || P.y > 1.0)
      color = tex(_Target, X);
    else
      color = colorAt(P, X);
  } else {
    color = colorAt(X, X);
  }
  if (abs(l1 - X.y) < 0.001) color = colorAt(X, X);
  gl_FragColor = color;
}
)";

TVector3D Vec2(TPointF APoint) { return {APoint.X, APoint.Y, 0, 0}; }

// The output-size step of the matrix filters.
void MatrixOutputSize(TAffineMatrix& AMatrix, TAffineMatrix& AInvMatrix, Integer& AWidth, Integer& AHeight) {
  Single maxX = -100, maxY = -100, minX = 100, minY = 100;
  for (TPointF corner : {TPointF{1, 1}, TPointF{0, 1}, TPointF{0, 0}, TPointF{1, 0}}) {
    const TPointF p = MatrixTransform(AMatrix, corner);
    if (p.X > maxX) maxX = p.X;
    if (p.Y > maxY) maxY = p.Y;
    if (p.X < minX) minX = p.X;
    if (p.Y < minY) minY = p.Y;
  }
  // AWidth and AHeight are overwritten by the next lines, and the scale below still needs the
  // input size.
  const Integer inputWidth = AWidth, inputHeight = AHeight;
  AWidth = TFilter::OutputSide(static_cast<double>(maxX - minX) * inputWidth);
  AHeight = TFilter::OutputSide(static_cast<double>(maxY - minY) * inputHeight);
  TAffineMatrix a;
  // Uses the size OutputSide returned rather than the raw extent, so the scale matches the pixels
  // really allotted. A side of 0 gives scale 0 instead of a division by zero; an affine matrix
  // then turns singular and its inverse becomes the identity.
  const Single sx = AWidth == 0 ? 0 : static_cast<Single>(inputWidth) / static_cast<Single>(AWidth);
  const Single sy = AHeight == 0 ? 0 : static_cast<Single>(inputHeight) / static_cast<Single>(AHeight);
  a.m11 = sx;
  a.m22 = sy;
  a.m13 = -minX * sx;
  a.m23 = -minY * sy;
  // Applied after the transform, so the bounding box lands on 0 to 1. For the box from -0.5 to 1.5
  // with an output of 400 from 200, sx is 0.5 and m13 is 0.25, which takes -0.5 to 0 and 1.5 to 1.
  AMatrix = MatrixProduct(AMatrix, a);
  AInvMatrix = AMatrix;
  InvertMatrix(AInvMatrix);
}

const TPointF PointMin{0, 0}, PointMax{65535, 65535};

}  // namespace

// ---- affine ----

TFilterRec TKorvaneAffineFilter::FilterAttr() {
  // The parameter names are the keys that CalcMatrix passes to ValueAsPoint and ValueAsFloat, so
  // they must agree. The numbers after the description of a float are its default, minimum and
  // maximum.
  return {"AffineTransform",
          "Applies an affine transform to an image.",
          {TFilterValueRec::CreatePoint("Center", "The center point of the rotation.", {150, 150}, PointMin, PointMax),
           TFilterValueRec::CreateFloat("Rotation", "Rotation angle in degrees.", 0, -180, 180),
           TFilterValueRec::CreateFloat("Scale", "Scale value as floating.", 1, 0.05f, 4)}};
}

void TKorvaneAffineFilter::Construct() {
  inherited::Construct();
  FAntiAlise = true;
  FShaders = {FilterShader("affine.fps", AffineShader,
                           {InputVar, Var("Matrix1", TContextShaderVariableKind::Float3),
                            Var("Matrix2", TContextShaderVariableKind::Float3)})};
}

void TKorvaneAffineFilter::CalcMatrix(Integer AWidth, Integer AHeight) {
  const Single w = static_cast<Single>(AWidth), h = static_cast<Single>(AHeight);
  const TPointF c = ValueAsPoint("Center");
  // Degrees to radians, as MatrixRotation expects: 90 becomes about 1.5708.
  const Single t = ValueAsFloat("Rotation") * 0.017453292f;
  TAffineMatrix t1, s1, s2, t2, s3;
  t1.m13 = -c.X / w;
  t1.m23 = -c.Y / h;
  s1.m11 = w;
  s1.m22 = h;
  s2.m11 = 1 / w;
  s2.m22 = 1 / h;
  t2.m13 = c.X / w;
  t2.m23 = c.Y / h;
  s3.m11 = s3.m22 = ValueAsFloat("Scale");
  // Applied from the inside out: centre to the origin, unit square to pixels, rotate, back to
  // units, centre back, then scale. Rotating in pixels keeps a non-square image from being skewed.
  // On 200 x 100 with centre (100, 50) and 90 degrees, pixel (200, 50) goes to (100, 150), still
  // 100 pixels from the centre. The scale works about (0, 0), but MatrixOutputSize moves the box
  // back to the origin, so only the size changes.
  FMatrix = MatrixProduct(
      MatrixProduct(MatrixProduct(MatrixProduct(MatrixProduct(t1, s1), MatrixRotation(t)), s2), t2), s3);
}

void TKorvaneAffineFilter::CalcSize(Integer& AWidth, Integer& AHeight) {
  CalcMatrix(AWidth, AHeight);
  MatrixOutputSize(FMatrix, FInvMatrix, AWidth, AHeight);
}

void TKorvaneAffineFilter::LoadShaders() {
  TContext3D* context = FilterContext();
  context->SetShaders(FilterVertexShader(), FShaders[0]);
  // Each vector holds the factors of x, y and 1 for one output coordinate, the same sum as in
  // MatrixTransform. The translation therefore comes third, and the last 0 only fills up
  // TVector3D.
  context->SetShaderVariable("Matrix1", TVector3D{FInvMatrix.m11, FInvMatrix.m21, FInvMatrix.m13, 0});
  context->SetShaderVariable("Matrix2", TVector3D{FInvMatrix.m12, FInvMatrix.m22, FInvMatrix.m23, 0});
}

// ---- perspective ----

TFilterRec TKorvanePerspectiveFilter::FilterAttr() {
  return {"PerspectiveTransform",
          "Applies an perspective transform to an image.",
          {TFilterValueRec::CreatePoint("TopLeft", "Top left point of result transformation.", {0, 0}, PointMin,
                                        PointMax),
           TFilterValueRec::CreatePoint("TopRight", "Top right point of result transformation.", {300, 0}, PointMin,
                                        PointMax),
           TFilterValueRec::CreatePoint("BottomRight", "Bottom right point of result transformation.", {350, 300},
                                        PointMin, PointMax),
           TFilterValueRec::CreatePoint("BottomLeft", "Bottom left point of result transformation.", {0, 300},
                                        PointMin, PointMax)}};
}

void TKorvanePerspectiveFilter::Construct() {
  inherited::Construct();
  FAntiAlise = true;
  FShaders = {FilterShader("projective.fps", ProjectiveShader,
                           {InputVar, Var("Matrix1", TContextShaderVariableKind::Float3),
                            Var("Matrix2", TContextShaderVariableKind::Float3),
                            Var("Matrix3", TContextShaderVariableKind::Float3)})};
}

// Finds the projective map that takes the unit square's corners (0,0), (1,0), (1,1) and (0,1) to
// TopLeft, TopRight, BottomRight and BottomLeft, each divided by the image size.
void TKorvanePerspectiveFilter::CalcMatrix(Integer AWidth, Integer AHeight) {
  const Single w = static_cast<Single>(AWidth), h = static_cast<Single>(AHeight);
  auto corner = [&](const char* AName) {
    const TPointF p = ValueAsPoint(AName);
    return TPointF{p.X / w, p.Y / h};
  };
  const TPointF p0 = corner("TopLeft"), p1 = corner("TopRight"), p2 = corner("BottomRight"),
                p3 = corner("BottomLeft");
  const Single dx1 = p1.X - p2.X, dx2 = p3.X - p2.X, dy1 = p1.Y - p2.Y, dy2 = p3.Y - p2.Y;
  const Single den = dx1 * dy2 - dx2 * dy1;
  // Both are 0 when the corners form a parallelogram; g and hh are then 0 as well and the map is
  // purely affine.
  const Single sx = p0.X - p1.X + p2.X - p3.X, sy = p0.Y - p1.Y + p2.Y - p3.Y;
  // den is the cross product of the two edges meeting at BottomRight. It is 0 when that corner
  // lies on one line with its neighbours, and then g and hh cannot be solved for.
  if (den == 0) {
    FMatrix = TAffineMatrix::Zero();
    return;
  }
  // The default corners on a 300 x 300 image give g = 0 and hh = -1/7. The corner (1, 1) then has
  // the divisor 6/7, and x = 1 / (6/7) = 7/6, which is the 350 pixels asked for BottomRight.
  const Single g = (sx * dy2 - sy * dx2) / den, hh = (dx1 * sy - dy1 * sx) / den;
  FMatrix.m11 = p1.X - p0.X + g * p1.X;
  FMatrix.m12 = p1.Y - p0.Y + g * p1.Y;
  FMatrix.m13 = p0.X;
  FMatrix.m21 = p3.X - p0.X + hh * p3.X;
  FMatrix.m22 = p3.Y - p0.Y + hh * p3.Y;
  FMatrix.m23 = p0.Y;
  FMatrix.m31 = g;
  FMatrix.m32 = hh;
  FMatrix.m33 = 1;
}

void TKorvanePerspectiveFilter::CalcSize(Integer& AWidth, Integer& AHeight) {
  CalcMatrix(AWidth, AHeight);
  MatrixOutputSize(FMatrix, FInvMatrix, AWidth, AHeight);
}

void TKorvanePerspectiveFilter::LoadShaders() {
  TContext3D* context = FilterContext();
  context->SetShaders(FilterVertexShader(), FShaders[0]);
  context->SetShaderVariable("Matrix1", TVector3D{FInvMatrix.m11, FInvMatrix.m21, FInvMatrix.m13, 0});
  context->SetShaderVariable("Matrix2", TVector3D{FInvMatrix.m12, FInvMatrix.m22, FInvMatrix.m23, 0});
  // Unlike in MatrixTransform, m33 is sent too, because an inverse need not have 1 there. The
  // shader divides by this whole sum, so a factor common to all nine entries cancels out.
  context->SetShaderVariable("Matrix3", TVector3D{FInvMatrix.m31, FInvMatrix.m32, FInvMatrix.m33, 0});
}

// ---- crop ----

TFilterRec TKorvaneCropFilter::FilterAttr() {
  return {"Crop",
          "The size and shape of the cropped image depend on the rectangle you specify.",
          {TFilterValueRec::CreatePoint("LeftTop", "Left-top corner of cropping rect", {0, 0}, PointMin, PointMax),
           TFilterValueRec::CreatePoint("RightBottom", "Right-bottom corner of cropping rect", {150, 150}, PointMin,
                                        PointMax)}};
}

void TKorvaneCropFilter::Construct() {
  inherited::Construct();
  FShaders = {FilterShader("crop.fps", CropShader,
                           {InputVar, Var("LeftTop", TContextShaderVariableKind::Float2),
                            Var("RightBottom", TContextShaderVariableKind::Float2)})};
}

// The incoming size is ignored; the rectangle alone decides. Corners (10, 20) and (160, 120) ask
// OutputSide for 150 by 100.
void TKorvaneCropFilter::CalcSize(Integer& AWidth, Integer& AHeight) {
  const TPointF lt = ValueAsPoint("LeftTop"), rb = ValueAsPoint("RightBottom");
  AWidth = OutputSide(static_cast<double>(rb.X) - lt.X);
  AHeight = OutputSide(static_cast<double>(rb.Y) - lt.Y);
}

// ---- Gaussian blur ----

TFilterRec TKorvaneGaussianBlurFilter::FilterAttr() {
  return {"GaussianBlur",
          "An effect that GaussianBlurs.",
          {TFilterValueRec::CreateFloat("BlurAmount", "The GaussianBlur factor.", 1, 0.01f, 10)}};
}

void TKorvaneGaussianBlurFilter::Construct() {
  inherited::Construct();
  // The order is the pass order, since LoadShaders picks FShaders[FPass]. Blurring along one axis
  // and then the other takes 19 + 19 samples a pixel where a square kernel would take 361.
  FShaders = {FilterShader("gaussianblurh.fps", GaussianShader("vec2(1.0, 0.0)"), {InputVar, WidthVar}),
              FilterShader("gaussianblurv.fps", GaussianShader("vec2(0.0, 1.0)"), {InputVar, WidthVar})};
  FPassCount = 2;
}

void TKorvaneGaussianBlurFilter::LoadShaders() {
  TContext3D* context = FilterContext();
  context->SetShaders(FilterVertexShader(), FShaders[FPass]);
  const TSize input = InputSize();
  const Single amount = ValueAsFloat("BlurAmount");
  // Makes neighbouring taps lie BlurAmount pixels apart along the axis of the pass: a side of 400
  // with amount 2 gives 200, and 1/200 of the side is 2 pixels. The outermost taps are then 18
  // pixels away.
  context->SetShaderVariable("Width", static_cast<Single>(FPass == 0 ? input.cx : input.cy) / amount);
}

// ---- glow and inner glow ----

namespace {

const char* const GlowH = "vec2(1.0, 0.0)";
const char* const GlowV = "vec2(0.0, 1.0)";

void LoadGlowShaders(TContext3D* AContext, TContextShader* AShader, Integer APass, TSize AInput, Single AAmount,
                     TAlphaColor AColor) {
  AContext->SetShaders(TFilter::FilterVertexShader(), AShader);
  // Taps lie 1.5 * AAmount pixels apart. The default 0.7 gives 1.05 pixels, so the glow reaches
  // about 7.35 pixels along each axis.
  AContext->SetShaderVariable("Width", static_cast<Single>(APass == 0 ? AInput.cx : AInput.cy) / AAmount / 1.5f);
  // Only the second-pass shaders declare this colour; the first pass merely gathers alpha.
  if (APass == 1) AContext->SetShaderVariable("FillColor", AColor);
}

TFilterRec GlowAttr(const char* AName) {
  return {AName,
          "An effect that add glow.",
          {TFilterValueRec::CreateFloat("BlurAmount", "The blur factor.", 0.7f, 0.01f, 10),
           TFilterValueRec::CreateColor("Color", "The glow color.", 0xFFFFD700)}};
}

}  // namespace

TFilterRec TKorvaneGlowFilter::FilterAttr() { return GlowAttr("GlowFilter"); }

void TKorvaneGlowFilter::Construct() {
  inherited::Construct();
  // The first pass leaves its sum in the alpha channel because the second pass sums alpha again.
  // The final output is the tinted glow alone, without the picture that cast it.
  FShaders = {FilterShader("glowh.fps", GlowShader(GlowH, "", "vec4(0.0, 0.0, 0.0, a)"), {InputVar, WidthVar}),
              FilterShader("glowv.fps", GlowShader(GlowV, "uniform vec4 _FillColor;\n", "_FillColor * a"),
                           {InputVar, WidthVar, FillColorVar})};
  FPassCount = 2;
}

void TKorvaneGlowFilter::LoadShaders() {
  LoadGlowShaders(FilterContext(), FShaders[FPass], FPass, InputSize(), ValueAsFloat("BlurAmount"),
                  ValueAsColor("Color"));
}

TFilterRec TKorvaneInnerGlowFilter::FilterAttr() { return GlowAttr("InnerGlowFilter"); }

void TKorvaneInnerGlowFilter::Construct() {
  inherited::Construct();
  // The first pass stores 1 - a, so the second one spreads the transparency around the shape and
  // the glow is strongest near the edges. Multiplying by the alpha of _Original keeps it inside
  // the shape. That texture needs index 1, as the input of the pass holds index 0.
  FShaders = {
      FilterShader("innerglowh.fps", GlowShader(GlowH, "", "vec4(0.0, 0.0, 0.0, 1.0 - a)"), {InputVar, WidthVar}),
      FilterShader("innerglowv.fps",
                   GlowShader(GlowV, "uniform sampler2D _Original;\nuniform vec4 _FillColor;\n",
                              "_FillColor * a * texture2D(_Original, TEX0).a"),
                   {InputVar, Var("Original", TContextShaderVariableKind::Texture, 1), WidthVar, FillColorVar})};
  FPassCount = 2;
}

void TKorvaneInnerGlowFilter::LoadShaders() {
  // The filter's input reaches the second pass as "Original" (bound by the
  // platform with every pass).
  LoadGlowShaders(FilterContext(), FShaders[FPass], FPass, InputSize(), ValueAsFloat("BlurAmount"),
                  ValueAsColor("Color"));
}

// ---- reflection ----

TFilterRec TKorvaneReflectionFilter::FilterAttr() {
  return {"ReflectionFilter",
          "An reflection effect.",
          {TFilterValueRec::CreateFloat("Opacity", "The opacity of result image.", 1, 0, 1),
           TFilterValueRec::CreateFloat("Length", "The length of reflection.", 0.5f, 0, 1)}};
}

void TKorvaneReflectionFilter::Construct() {
  inherited::Construct();
  FShaders = {FilterShader("Reflection.fps", ReflectionShader,
                           {InputVar, Var("Opacity", TContextShaderVariableKind::Float),
                            Var("Length", TContextShaderVariableKind::Float)})};
}

// ---- swipe ----

TFilterRec TKorvaneSwipeFilter::FilterAttr() {
  return {"SwipeTransition",
          "A swipe transition effect.",
          {TFilterValueRec::CreatePoint("MousePoint", "The point of coursor", {5, 5}, PointMin, PointMax),
           TFilterValueRec::CreatePoint("CornerPoint", "The point of corner", {0, 0}, PointMin, PointMax),
           TFilterValueRec::CreateFloat("Deep", "The deep of fold", 50, 0, 100),
           TFilterValueRec::CreateBitmap("Target", "Target desription"),
           TFilterValueRec::CreateBitmap("Back", "Back page texture")}};
}

void TKorvaneSwipeFilter::Construct() {
  inherited::Construct();
  // The target page arrives as the "Target" bitmap.
  FNeedInternalSecondTex.clear();
  const auto f2 = TContextShaderVariableKind::Float2;
  // The three textures need distinct indexes: the current page 0, the target page 1 and the back
  // of the sheet 2.
  FShaders = {FilterShader(
      "SwipeFlatTransition.fps", SwipeShader,
      {Var("APoint", f2), Var("A1Point", f2), Var("BPoint", f2), Var("CPoint", f2), Var("LineAB", f2),
       Var("LineAB1", f2), Var("K", TContextShaderVariableKind::Float), Var("Len", TContextShaderVariableKind::Float),
       InputVar, Var("Target", TContextShaderVariableKind::Texture, 1),
       Var("Back", TContextShaderVariableKind::Texture, 2)})};
}

// Leaves the size as it is and computes the fold instead. The image corner a1 is thought to be
// dragged to the mouse point a, so the fold is the perpendicular bisector of the line between
// them. The fields are written only at the end, so every early return keeps the previous fold.
void TKorvaneSwipeFilter::CalcSize(Integer& AWidth, Integer& AHeight) {
  if (AWidth == 0 || AHeight == 0) return;
  const Single w = static_cast<Single>(AWidth), h = static_cast<Single>(AHeight);
  TPointF a = ValueAsPoint("MousePoint");
  const TPointF corner = ValueAsPoint("CornerPoint");
  // A mouse exactly on an edge is taken just inside.
  if (a.X == w)
    a.X = w - 0.1f;
  else if (a.X == 0)
    a.X = 0.1f;
  // Without this, a mouse on the corner's own edge, say both at Y 0, would give d.Y = 0 further
  // down and the fold would stop following it.
  if (a.Y == h)
    a.Y = h - 0.1f;
  else if (a.Y == 0)
    a.Y = 0.1f;
  // The nearest image corner.
  TPointF a1{corner.X - w / 2 > 0 ? w : 0, corner.Y - h / 2 > 0 ? h : 0};
  const Single length = ValueAsFloat("Deep");
  TPointF m = (a + a1) / 2;
  if (m.X < 0 || m.X > w || m.Y < 0 || m.Y > h) {
    // The fold would leave the image: keep its direction, through the
    // corner reflected into the image.
    TPointF b{0, 0};
    if (a1.X > m.X && m.X < 0) b.X = w;
    if (a1.Y > m.Y && m.Y < 0) b.Y = h;
    if (m.X > a1.X && m.X > w) b.X = -w;
    if (m.Y > a1.Y && m.Y > h) b.Y = -h;
    b = b + a1;
    const TPointF c = m - a1;
    if (c.X == 0 || c.Y == 0) return;
    // e is the slope of the drag from the corner to the midpoint, and f the slope of the fold
    // perpendicular to it. A drag along either axis has no finite value for one of them and was
    // turned away above.
    const Single e = c.Y / c.X, f = -c.X / c.Y;
    if (e - f == 0) return;
    const Single g = b.Y - b.X * e;
    TPointF p;
    // p is where the line through b along the drag meets the fold line through m, that is, the
    // foot of b on the fold.
    p.X = (m.Y - m.X * f - g) / (e - f);
    p.Y = e * p.X + g;
    // Mirrors b across the fold. With b as the new corner the midpoint becomes p, which lies on
    // the same line, so the fold itself does not move.
    a = 2 * p - b;
    a1 = b;
    m = (a + a1) / 2;
  }
  const TPointF d = (a - a1) / 2;
  // A fold line parallel to an edge keeps the last fold.
  if (d.Y == 0) return;
  // The fold as y = s * x + i through m. On 200 x 100 with corner (0, 0) and mouse (80, 40), m is
  // (40, 20), s is -2 and i is 100.
  const Single s = -d.X / d.Y, i = m.Y - m.X * s;
  // A horizontal fold never meets the edge at a1.Y, and cPoint below divides by s.
  if (s == 0) return;
  // Where the fold crosses the vertical and the horizontal edge through the corner: (0, 100) and
  // (50, 0) in that example. Together with a1 they bound the part of the page that is turned over.
  const TPointF bPoint{a1.X, s * a1.X + i};
  const TPointF cPoint{(a1.Y - i) / s, a1.Y};
  // A point Deep pixels from the fold towards the mouse. The second line runs through it parallel
  // to the fold, and the shader bends the page between the two. d has a length here because d.Y is
  // not 0.
  const TPointF q = m + length * d / d.Length();
  auto norm = [&](TPointF P) { return TPointF{P.X / w, P.Y / h}; };
  FAPoint = norm(a);
  FA1Point = norm(a1);
  FBPoint = norm(bPoint);
  FCPoint = norm(cPoint);
  // The lines in unit coordinates: x is measured in widths and y in heights, so the slope gains
  // the factor w / h. The example line becomes (-4, 1), which is 0 at x = 0.25, the same place as
  // pixel 50.
  FLineAB = {s * w / h, i / h};
  FLineAB1 = {s * w / h, (q.Y - q.X * s) / h};
  // Lets the shader stretch x to the scale of y before it mirrors a point across the fold; in
  // plain unit coordinates the reflection would be skewed on a non-square image.
  FK = w / h;
  FLength = length / w;
}

void TKorvaneSwipeFilter::LoadShaders() {
  TContext3D* context = FilterContext();
  context->SetShaders(FilterVertexShader(), FShaders[0]);
  // These are the values of the last fold that CalcSize completed, which may be older than the
  // current mouse point.
  context->SetShaderVariable("APoint", Vec2(FAPoint));
  context->SetShaderVariable("A1Point", Vec2(FA1Point));
  context->SetShaderVariable("BPoint", Vec2(FBPoint));
  context->SetShaderVariable("CPoint", Vec2(FCPoint));
  context->SetShaderVariable("LineAB", Vec2(FLineAB));
  context->SetShaderVariable("LineAB1", Vec2(FLineAB1));
  context->SetShaderVariable("K", FK);
  context->SetShaderVariable("Len", FLength);
  inherited::LoadShaders();
}

// ---- registration ----

void ReregisterFilters() {
  TFilterManager::UnInitialize();
  TFilterManager::RegisterFilter("Geometry", FilterClassOf<TKorvaneAffineFilter>());
  TFilterManager::RegisterFilter("Geometry", FilterClassOf<TKorvanePerspectiveFilter>());
  TFilterManager::RegisterFilter("Geometry", FilterClassOf<TKorvaneCropFilter>());
  TFilterManager::RegisterFilter("Blur", FilterClassOf<TKorvaneGaussianBlurFilter>());
  TFilterManager::RegisterFilter("Style", FilterClassOf<TKorvaneGlowFilter>());
  TFilterManager::RegisterFilter("Style", FilterClassOf<TKorvaneInnerGlowFilter>());
  TFilterManager::RegisterFilter("Style", FilterClassOf<TKorvaneReflectionFilter>());
  TFilterManager::RegisterFilter("Transition", FilterClassOf<TKorvaneSwipeFilter>());
}

namespace {

// The module replaces the platform's filters once, when it starts.
struct TFilterCustomModule {
  TFilterCustomModule() {
    // The counter is shared by all objects of this type, so another instance would not register
    // the filters again.
    static int starts = 0;
    if (starts++ == 0) ReregisterFilters();
  }
};
// Stands last on purpose: objects at namespace scope in one source file are built in the order
// they are written, so the shader sources and the point limits exist before registration starts.
TFilterCustomModule FilterCustomModule;

}  // namespace

}  // namespace Korvane
