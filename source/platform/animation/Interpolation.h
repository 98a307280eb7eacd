// The easing curves of animations and the interpolation helpers.
//
// Every curve takes the time t within a duration D and maps it onto the
// range B to B + C: at t = 0 it gives B, at t = D it gives B + C (Elastic and
// Back overshoot on the way, Bounce rebounds). AnimationType picks the end
// where the curve eases: In at the start, Out at the end, InOut at both.
// A duration of 0 or less gives B + C for any t (the curve has finished).
#pragma once

#include "platform/animation/InterpolationTypes.h"
#include "platform/objects/TypeInfo.h"
#include "platform/rtl/Types.h"

namespace Korvane::Platform {

enum class TAnimationType { In, Out, InOut };
KORVANE_ENUM(TAnimationType, "In", "Out", "InOut")

Single InterpolateLinear(Single t, Single B, Single C, Single D);
Single InterpolateQuad(Single t, Single B, Single C, Single D, TAnimationType AType);
Single InterpolateCubic(Single t, Single B, Single C, Single D, TAnimationType AType);
Single InterpolateQuart(Single t, Single B, Single C, Single D, TAnimationType AType);
Single InterpolateQuint(Single t, Single B, Single C, Single D, TAnimationType AType);
Single InterpolateSine(Single t, Single B, Single C, Single D, TAnimationType AType);
Single InterpolateExpo(Single t, Single B, Single C, Single D, TAnimationType AType);
Single InterpolateCirc(Single t, Single B, Single C, Single D, TAnimationType AType);
// A: amplitude (0: C), P: period (0: 0.3 D, 0.45 D for InOut).
Single InterpolateElastic(Single t, Single B, Single C, Single D, Single A, Single P, TAnimationType AType);
// S: overshoot (0: 1.70158).
Single InterpolateBack(Single t, Single B, Single C, Single D, Single S, TAnimationType AType);
Single InterpolateBounce(Single t, Single B, Single C, Single D, TAnimationType AType);

// The curve of AInterpolation from 0 to 1 over ADuration at ATime; the
// time is clamped to 0..ADuration first, so a time past the end gives the
// curve's end value (1), never an extrapolation.
Single InterpolateCurve(TInterpolationType AInterpolation, TAnimationType AType, Single ATime, Single ADuration);

// AStart + (AStop - AStart) * T.
inline Single InterpolateSingle(Single AStart, Single AStop, Single T) { return AStart + (AStop - AStart) * T; }

}  // namespace Korvane::Platform
