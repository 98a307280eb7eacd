// The generated COLLADA document of the COLLADA benchmarks: a grid with
// positions, normals and texture coordinates in one <triangles>, as
// exporters write it (accessor sources, params, the scene instance).
#pragma once

#include <cstdio>
#include <random>
#include <string>

namespace ColladaGrid {

// 354 x 354 quads: 250,632 triangles.
inline constexpr int Side250k = 354;

inline void Append(std::string& AOut, double AValue) {
  char buffer[32];
  const int n = std::snprintf(buffer, sizeof buffer, "%.6g ", AValue);
  AOut.append(buffer, static_cast<size_t>(n));
}

// A grid of ASide x ASide quads (two triangles each) with a vertex per grid
// point, one normal per quad and a texture coordinate per grid point.
inline std::string GridDocument(int ASide) {
  const int points = (ASide + 1) * (ASide + 1);
  std::string positions, normals, uvs, p;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> jitter(-0.01, 0.01);
  for (int y = 0; y <= ASide; ++y)
    for (int x = 0; x <= ASide; ++x) {
      Append(positions, x + jitter(rng));
      Append(positions, y + jitter(rng));
      Append(positions, jitter(rng));
      Append(uvs, static_cast<double>(x) / ASide);
      Append(uvs, static_cast<double>(y) / ASide);
    }
  for (int q = 0; q < ASide * ASide; ++q) normals += "0 0 1 ";
  auto corner = [&](int AX, int AY, int AQuad) {
    const int v = AY * (ASide + 1) + AX;
    p += std::to_string(v) + ' ' + std::to_string(AQuad) + ' ' + std::to_string(v) + ' ';
  };
  for (int y = 0; y < ASide; ++y)
    for (int x = 0; x < ASide; ++x) {
      const int q = y * ASide + x;
      corner(x, y, q), corner(x + 1, y, q), corner(x + 1, y + 1, q);
      corner(x, y, q), corner(x + 1, y + 1, q), corner(x, y + 1, q);
    }
  const int triangles = 2 * ASide * ASide;
  return "<?xml version=\"1.0\"?><COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">"
         "<library_geometries><geometry id=\"grid\"><mesh>"
         "<source id=\"pos\"><float_array id=\"pos-a\" count=\"" + std::to_string(3 * points) + "\">" + positions +
         "</float_array><technique_common><accessor source=\"#pos-a\" count=\"" + std::to_string(points) + "\" stride=\"3\">"
         "<param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/>"
         "</accessor></technique_common></source>"
         "<source id=\"nrm\"><float_array id=\"nrm-a\" count=\"" + std::to_string(3 * ASide * ASide) + "\">" + normals +
         "</float_array><technique_common><accessor source=\"#nrm-a\" count=\"" + std::to_string(ASide * ASide) + "\" stride=\"3\">"
         "<param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/>"
         "</accessor></technique_common></source>"
         "<source id=\"uv\"><float_array id=\"uv-a\" count=\"" + std::to_string(2 * points) + "\">" + uvs +
         "</float_array><technique_common><accessor source=\"#uv-a\" count=\"" + std::to_string(points) + "\" stride=\"2\">"
         "<param name=\"S\" type=\"float\"/><param name=\"T\" type=\"float\"/></accessor>"
         "</technique_common></source>"
         "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices>"
         "<triangles count=\"" + std::to_string(triangles) + "\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>"
         "<input semantic=\"NORMAL\" source=\"#nrm\" offset=\"1\"/><input semantic=\"TEXCOORD\" source=\"#uv\" "
         "offset=\"2\" set=\"0\"/><p>" + p + "</p></triangles></mesh></geometry></library_geometries>"
         "<library_visual_scenes><visual_scene id=\"s\"><node id=\"n\"><instance_geometry url=\"#grid\"/></node>"
         "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#s\"/></scene></COLLADA>";
}

}  // namespace ColladaGrid
