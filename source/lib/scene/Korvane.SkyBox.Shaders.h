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
// "SkyBox-%d.fps": the cube map sampled along the object-space position.
std::string CubeMapPixel();
// "SkyBoxProc-%d.fps": the procedural sky.
std::string ProcPixel();
// "SkyBoxBlank-%d.fps": one fogged colour.
std::string BlankPixel();

}  // namespace Korvane::SkyBoxShaders
