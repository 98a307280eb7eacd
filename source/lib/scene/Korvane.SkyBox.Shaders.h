// The GLSL texts of the sky box material: fixed pieces joined in a fixed
// order (version line, fog defines, texture functions, the uniform block,
// the fog function, then the stage's own inputs, outputs and main).
#pragma once

#include <string>

namespace Korvane::SkyBoxShaders {

// "SkyBox-%d.fvs": the cube-map sky's vertex stage.
std::string CubeMapVertex();
// "SkyBoxProc-%d.fvs": the vertex stage of the procedural and blank skies.
std::string ProcVertex();
// The pixel stages; AFogLoops: the fog's steps are loops of at most one
// turn, so that llvmpipe computes only the mode set (the same values; the
// material's named stages below, drawn with PassWorkSkipping).
// "SkyBox-%d.fps": the cube map sampled along the object-space position.
std::string CubeMapPixel(bool AFogLoops = false);
// "SkyBoxProc-%d.fps": the procedural sky.
std::string ProcPixel(bool AFogLoops = false);
// "SkyBoxBlank-%d.fps": one fogged colour.
std::string BlankPixel(bool AFogLoops = false);

}  // namespace Korvane::SkyBoxShaders
