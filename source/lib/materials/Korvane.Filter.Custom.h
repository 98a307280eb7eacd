// The framework's image filters. When the module starts it empties the
// platform's filter registry and registers its eight filters in their
// categories: "Geometry" (affine, perspective, crop), "Blur" (Gaussian),
// "Style" (glow, inner glow, reflection) and "Transition" (swipe). Each
// renders passes of fixed GLSL fragment shaders, registered once per process
// under their fixed names and shared by every instance.
//
// Geometry is worked out in normalised image coordinates with y downwards
// ((0, 0) top left, (1, 1) bottom right); the shaders turn TEX0, which runs
// upwards, into those coordinates.
#pragma once

#include "lib/KorvaneBase.h"
#include "platform/graphics/Filters.h"

namespace Korvane {

// A 3x3 matrix of the filters, stored row by row. A point (x, y) maps to
// (x m11 + y m21 + m13, x m12 + y m22 + m23), divided by
// w = x m31 + y m32 + 1 unless w is exactly 0 or 1.
struct TAffineMatrix {
  Single m11 = 1, m12 = 0, m13 = 0;
  Single m21 = 0, m22 = 1, m23 = 0;
  Single m31 = 0, m32 = 0, m33 = 1;

  static TAffineMatrix Identity() { return {}; }
  static TAffineMatrix Zero() { return {0, 0, 0, 0, 0, 0, 0, 0, 0}; }
};

// The point map of A followed by that of B: MatrixTransform(Product(A, B), p)
// = MatrixTransform(B, MatrixTransform(A, p)) (for affine A and B, and for a
// projective A followed by an affine B).
TAffineMatrix MatrixProduct(const TAffineMatrix& A, const TAffineMatrix& B);
// Identity with m11 = cos, m12 = sin, m21 = -sin, m22 = cos (radians).
TAffineMatrix MatrixRotation(Single AAngle);
TPointF MatrixTransform(const TAffineMatrix& M, TPointF APoint);
Single MatrixDeterminant(const TAffineMatrix& M);
// Inverts the point map in place (up to a common factor, which the
// projective divide cancels); a matrix whose determinant is below 1e-40 in
// magnitude becomes the identity.
void InvertMatrix(TAffineMatrix& M);

// The affine and perspective filters share their output-size step: the
// matrix maps the input's corners into a box that becomes the output, and
// FMatrix is then composed with the map of that box onto the output.
class TKorvaneAffineFilter : public TFilter {
  KORVANE_CLASS(TKorvaneAffineFilter, TFilter)
 public:
  TKorvaneAffineFilter() = default;
  static TFilterRec FilterAttr();
  const TFilterClass* FilterClass() const override { return FilterClassOf<TKorvaneAffineFilter>(); }
  const TAffineMatrix& Matrix() const { return FMatrix; }
  const TAffineMatrix& InvMatrix() const { return FInvMatrix; }

 protected:
  void Construct() override;
  void CalcSize(Integer& AWidth, Integer& AHeight) override;
  void LoadShaders() override;
  // Fills FMatrix for an input of AWidth x AHeight.
  virtual void CalcMatrix(Integer AWidth, Integer AHeight);
  TAffineMatrix FMatrix;
  TAffineMatrix FInvMatrix;
};

class TKorvanePerspectiveFilter : public TFilter {
  KORVANE_CLASS(TKorvanePerspectiveFilter, TFilter)
 public:
  TKorvanePerspectiveFilter() = default;
  static TFilterRec FilterAttr();
  const TFilterClass* FilterClass() const override { return FilterClassOf<TKorvanePerspectiveFilter>(); }
  const TAffineMatrix& Matrix() const { return FMatrix; }
  const TAffineMatrix& InvMatrix() const { return FInvMatrix; }

 protected:
  void Construct() override;
  void CalcSize(Integer& AWidth, Integer& AHeight) override;
  void LoadShaders() override;
  // The projective map of the unit square onto the four corners; all zeros
  // for a degenerate quadrilateral.
  virtual void CalcMatrix(Integer AWidth, Integer AHeight);
  TAffineMatrix FMatrix;
  TAffineMatrix FInvMatrix;
};

class TKorvaneCropFilter : public TFilter {
  KORVANE_CLASS(TKorvaneCropFilter, TFilter)
 public:
  TKorvaneCropFilter() = default;
  static TFilterRec FilterAttr();
  const TFilterClass* FilterClass() const override { return FilterClassOf<TKorvaneCropFilter>(); }

 protected:
  void Construct() override;
  // RightBottom - LeftTop; 0 where RightBottom lies left of or above
  // LeftTop.
  void CalcSize(Integer& AWidth, Integer& AHeight) override;
};

class TKorvaneGaussianBlurFilter : public TFilter {
  KORVANE_CLASS(TKorvaneGaussianBlurFilter, TFilter)
 public:
  TKorvaneGaussianBlurFilter() = default;
  static TFilterRec FilterAttr();
  const TFilterClass* FilterClass() const override { return FilterClassOf<TKorvaneGaussianBlurFilter>(); }

 protected:
  void Construct() override;
  void LoadShaders() override;
};

class TKorvaneGlowFilter : public TFilter {
  KORVANE_CLASS(TKorvaneGlowFilter, TFilter)
 public:
  TKorvaneGlowFilter() = default;
  static TFilterRec FilterAttr();
  const TFilterClass* FilterClass() const override { return FilterClassOf<TKorvaneGlowFilter>(); }

 protected:
  void Construct() override;
  void LoadShaders() override;
};

class TKorvaneInnerGlowFilter : public TFilter {
  KORVANE_CLASS(TKorvaneInnerGlowFilter, TFilter)
 public:
  TKorvaneInnerGlowFilter() = default;
  static TFilterRec FilterAttr();
  const TFilterClass* FilterClass() const override { return FilterClassOf<TKorvaneInnerGlowFilter>(); }

 protected:
  void Construct() override;
  void LoadShaders() override;
};

class TKorvaneReflectionFilter : public TFilter {
  KORVANE_CLASS(TKorvaneReflectionFilter, TFilter)
 public:
  TKorvaneReflectionFilter() = default;
  static TFilterRec FilterAttr();
  const TFilterClass* FilterClass() const override { return FilterClassOf<TKorvaneReflectionFilter>(); }

 protected:
  void Construct() override;
};

// A page turned from its nearest corner towards the mouse: the input is the
// page, "Target" shows beneath it and "Back" on the turned part.
class TKorvaneSwipeFilter : public TFilter {
  KORVANE_CLASS(TKorvaneSwipeFilter, TFilter)
 public:
  TKorvaneSwipeFilter() = default;
  static TFilterRec FilterAttr();
  const TFilterClass* FilterClass() const override { return FilterClassOf<TKorvaneSwipeFilter>(); }

  // The fold's geometry from the last output-size step whose fold line was
  // neither horizontal nor vertical (all 0 before the first): points in
  // normalised units, lines as (slope, intercept), K = width / height and
  // Length = fold depth / width.
  TPointF APoint() const { return FAPoint; }
  TPointF A1Point() const { return FA1Point; }
  TPointF BPoint() const { return FBPoint; }
  TPointF CPoint() const { return FCPoint; }
  TPointF LineAB() const { return FLineAB; }
  TPointF LineAB1() const { return FLineAB1; }
  Single K() const { return FK; }
  Single Length() const { return FLength; }

 protected:
  void Construct() override;
  // Works out the fold; the output keeps the input's size.
  void CalcSize(Integer& AWidth, Integer& AHeight) override;
  void LoadShaders() override;
  TPointF FAPoint, FA1Point, FBPoint, FCPoint, FLineAB, FLineAB1;
  Single FK = 0;
  Single FLength = 0;
};

// Empties the platform's filter registry and registers the eight filters.
// The module runs it once when it starts.
void ReregisterFilters();

}  // namespace Korvane
