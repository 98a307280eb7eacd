// The demo's assets, made from code so that they are reproducible: the reef
// (COLLADA 1.4.1 text), the skinned and animated fish (binary FBX 7400,
// through the FBX test writer) and the particle sprite (128 x 128 PNG with
// alpha). The program DemoAssets writes them (Main.cpp); the demo's tests
// check the shapes and that the committed files are what this code makes.
//
// The scene's frame is used as it stands (neither reader converts axes or
// units): up is -Y, so the reef's floor lies at y = 0 and its rocks rise
// towards negative Y, all within 8 units of the origin.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/rtl/Types.h"

namespace DemoAssets {

struct Mesh {
  std::vector<double> Points;  // x, y, z
  std::vector<double> Normals;  // one per point
  std::vector<int> Triangles;  // point indices, counter-clockwise seen from where the normals point
};

struct ReefPart {
  std::string Name;
  Mesh Shape;
  double R, G, B;  // the diffuse colour (components may exceed one)
};

// The reef's floor, rocks and corals.
std::vector<ReefPart> ReefParts();
// The reef as a COLLADA document.
std::string ReefDocument(const std::vector<ReefPart>& AParts);
// The fish as a binary FBX file.
Korvane::Platform::TBytes FishDocument();

// Writes ADemoDir/assets/reef/reef-mod.dae, ADemoDir/assets/fish/fish.fbx
// and ADemoDir/resources/particle.png; raises std::runtime_error or the
// platform's exceptions on failure.
void WriteAll(const std::filesystem::path& ADemoDir);

}  // namespace DemoAssets
