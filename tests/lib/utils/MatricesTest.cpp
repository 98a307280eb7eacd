/*
 * Checks the 3x3 matrix type: row and column access, conversion to and from the platform's
 * matrices, rotation, products and the inverse. Vectors are treated as rows, so the first row of a
 * rotation is where the X axis ends up. ExpectMat compares row by row, with a tolerance of 0 where
 * the result has to be exact.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "lib/utils/Korvane.Utils.Matrices.h"
#include "platform/rtl/Exceptions.h"

using namespace Korvane;

namespace {

void ExpectMat(const TMat3& AExpected, const TMat3& AActual, float ATol = 1e-6f) {
  for (Integer r = 0; r < 3; ++r) {
    EXPECT_NEAR(AExpected.GetRow(r).X, AActual.GetRow(r).X, ATol) << r;
    EXPECT_NEAR(AExpected.GetRow(r).Y, AActual.GetRow(r).Y, ATol) << r;
    EXPECT_NEAR(AExpected.GetRow(r).Z, AActual.GetRow(r).Z, ATol) << r;
  }
}

const TMat3 Identity = TMat3::Create(1, 0, 0, 0, 1, 0, 0, 0, 1);

TEST(MatricesTest, CreateZeroAndRows) {
  ExpectMat(TMat3::Create(0, 0, 0, 0, 0, 0, 0, 0, 0), TMat3::Create(0), 0);
  TMat3 m;
  m.SetRows({1, 2, 3}, {4, 5, 6}, {7, 8, 9});
  EXPECT_EQ((TPoint3D{2, 5, 8}), m.Column1());
  EXPECT_EQ((TPoint3D{4, 5, 6}), m.GetRow(1));
  // GetRow returns a reference, so writing through it changes the matrix itself; row 2 is ez.
  m.GetRow(2).X = 70;
  EXPECT_EQ(70, m.ez.X);
  EXPECT_THROW(m.GetRow(3), EAssertionFailed);
  EXPECT_THROW(m.GetRow(-1), EAssertionFailed);
  TMatrix platform = m;
  EXPECT_EQ(6.0f, platform.m23);
  TMat3 back = platform;
  ExpectMat(m, back, 0);
  TMatrix3D m4 = m.ToMatrix3D();
  for (float v : {m4.m14, m4.m24, m4.m34, m4.m41, m4.m42, m4.m43}) EXPECT_EQ(0.0f, v);
  EXPECT_EQ(1.0f, m4.m44);
  EXPECT_EQ(8.0f, m4.m32);
}

TEST(MatricesTest, AxisRotationAndProducts) {
  TMat3 r;
  r._Set({0, 0, 1}, static_cast<float>(Pi / 2));
  ExpectMat(TMat3::Create(0, 1, 0, -1, 0, 0, 0, 0, 1), r);
  // Both operand orders give the same row-vector product. Putting the matrix on the left does not
  // switch to column vectors, which would turn the other way.
  TPoint3D p = r * TPoint3D{1, 0, 0}, q = TPoint3D{1, 0, 0} * r;
  EXPECT_EQ((TPoint3D{0, 1, 0}), p);
  EXPECT_EQ(p, q);
  // Agrees with the platform's rotation in the row-vector convention.
  TMat3 a;
  // (1, 2, 2) has length 3, so _Set gets a unit axis here, while the platform call below is given
  // the raw one.
  a._Set(TPoint3D{1, 2, 2} / 3, 0.7f);
  TMatrix3D platform = TMatrix3D::CreateRotation({1, 2, 2}, 0.7f);
  ExpectMat(TMat3::Create(platform.m11, platform.m12, platform.m13, platform.m21, platform.m22, platform.m23,
                          platform.m31, platform.m32, platform.m33),
            a, 1e-6f);
  ExpectMat(TMat3::Create(0, 2, 0, -2, 0, 0, 0, 0, 2), r * 2);
  ExpectMat(Identity * 2, Identity + Identity);
  ExpectMat(TMat3::Create(0), r - r);
  // (r * r) turns by pi.
  ExpectMat(TMat3::Create(-1, 0, 0, 0, -1, 0, 0, 0, 1), r * r);
}

TEST(MatricesTest, Inverse) {
  ExpectMat(Identity, Identity.Inverse(), 0);
  TMat3 r;
  r._Set(TPoint3D{2, -1, 2} / 3, 1.3f);
  // Columns passed as rows give the transpose, which for a pure rotation equals the inverse.
  TMat3 transpose = TMat3::Create(r.Column0(), r.Column1(), r.Column2());
  ExpectMat(transpose, r.Inverse(), 1e-6f);
  // The determinant is 2 * 12 - 3 = 21, so a true inverse exists.
  TMat3 m = TMat3::Create(2, 0, 1, 0, 3, 0, 1, 0, 4);
  ExpectMat(Identity, m * m.Inverse(), 1e-6f);
  // A singular matrix gives the identity instead of infinities.
  ExpectMat(Identity, TMat3::Create(1, 2, 3, 2, 4, 6, 0, 0, 1).Inverse(), 0);
  ExpectMat(Identity, TMat3::Create(0).Inverse(), 0);
}

}  // namespace
