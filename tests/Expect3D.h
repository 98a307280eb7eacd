// Assertions on 3D values shared by the tests of several layers.
#pragma once

#include <gtest/gtest.h>

#include "platform/graphics/Types3D.h"

namespace Korvane::Test {

// Compares 3D values component by component with the non-fatal EXPECT_NEAR, so one call reports
// each component that is off. ATol is absolute: near 1000 adjacent floats lie about 6e-5 apart, so
// the default 1e-5f demands equality there.
inline void ExpectPoint(const Platform::TPoint3D& AExpected, const Platform::TPoint3D& AActual,
                        float ATol = 1e-5f) {
  EXPECT_NEAR(AExpected.X, AActual.X, ATol);
  EXPECT_NEAR(AExpected.Y, AActual.Y, ATol);
  EXPECT_NEAR(AExpected.Z, AActual.Z, ATol);
}

inline void ExpectVector(const Platform::TVector3D& AExpected, const Platform::TVector3D& AActual,
                         float ATol = 1e-5f) {
  EXPECT_NEAR(AExpected.X, AActual.X, ATol);
  EXPECT_NEAR(AExpected.Y, AActual.Y, ATol);
  EXPECT_NEAR(AExpected.Z, AActual.Z, ATol);
  // W counts too: vectors that agree in X, Y and Z but hold W 0 and 1 fail.
  EXPECT_NEAR(AExpected.W, AActual.W, ATol);
}

inline void ExpectMatrix(const Platform::TMatrix3D& AExpected, const Platform::TMatrix3D& AActual,
                         float ATol = 1e-5f) {
  // The expression text in a failure reads the same for each element, so the indices are streamed:
  // a mismatch at M[2][3] adds "2,3".
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      EXPECT_NEAR(AExpected.M[i][j], AActual.M[i][j], ATol) << i << "," << j;
}

}  // namespace Korvane::Test
