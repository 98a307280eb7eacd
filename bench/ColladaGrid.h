// The generated COLLADA documents of the COLLADA benchmarks: a grid with
// positions, normals and texture coordinates in one <triangles>, and the
// quad grid of QuadGrid.h as three <polylist> elements of quads, one per
// material, as modelling suites export a mesh (accessor sources, params,
// effects, materials and the scene instance binding them).
#pragma once

#include <cstdio>
#include <random>
#include <string>

#include "QuadGrid.h"

namespace ColladaGrid {

// 354 x 354 quads: 250,632 triangles.
inline constexpr int Side250k = 354;

// The trailing space separates values, so callers build a list by plain repeated calls and need no
// separator logic. Six significant digits are kept: 353.00712 is written as "353.007 ".
inline void Append(std::string& AOut, double AValue) {
  char buffer[32];
  // n excludes the terminating zero. The longest result, such as "-1.23457e-308 ", has 14
  // characters, so n stays below the 32 bytes of the buffer and the append reads only what was
  // written.
  const int n = std::snprintf(buffer, sizeof buffer, "%.6g ", AValue);
  AOut.append(buffer, static_cast<size_t>(n));
}

// A grid of ASide x ASide quads (two triangles each) with a vertex per grid
// point, one normal per quad and a texture coordinate per grid point.
inline std::string GridDocument(int ASide) {
  // A side of ASide quads has ASide + 1 points: 2 quads a side give 9 points, 354 give 126,025.
  // ASide must be at least 1, because the texture coordinates divide by it.
  const int points = (ASide + 1) * (ASide + 1);
  std::string positions, normals, uvs, p;
  // The fixed seed makes each run with the same standard library produce the same text, so timings
  // of different runs refer to the same input.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> jitter(-0.01, 0.01);
  // Rows are the outer loop, so point (x, y) becomes entry y * (ASide + 1) + x of both positions
  // and uvs. The corner lambda computes the same number, and the two must change together.
  for (int y = 0; y <= ASide; ++y)
    for (int x = 0; x <= ASide; ++x) {
      // The jitter moves a point by at most 0.01 while neighbours are 1 apart, so no quad folds
      // over. Even at 354 the six digits leave three decimals, enough for the jitter to show in
      // the text.
      Append(positions, x + jitter(rng));
      Append(positions, y + jitter(rng));
      Append(positions, jitter(rng));
      Append(uvs, static_cast<double>(x) / ASide);
      Append(uvs, static_cast<double>(y) / ASide);
    }
  // Normals are numbered by quad, row by row, as q is below. They stay exactly 0 0 1 and ignore
  // the small tilt that the jitter gives a quad.
  for (int q = 0; q < ASide * ASide; ++q) normals += "0 0 1 ";
  // Writes one corner as position, normal and texture index, in the order of the offsets 0, 1 and
  // 2 declared by the inputs. With ASide = 2, corner(1, 1, 0) has v = 1 * 3 + 1 = 4 and writes "4
  // 0 4 ".
  auto corner = [&](int AX, int AY, int AQuad) {
    const int v = AY * (ASide + 1) + AX;
    p += std::to_string(v) + ' ' + std::to_string(AQuad) + ' ' + std::to_string(v) + ' ';
  };
  for (int y = 0; y < ASide; ++y)
    for (int x = 0; x < ASide; ++x) {
      const int q = y * ASide + x;
      // Both triangles share the diagonal from (x, y) to (x + 1, y + 1) and run counter-clockwise
      // seen from +Z, which agrees with the normal 0 0 1. The comma operator evaluates left to
      // right, so the corners reach p in this order.
      corner(x, y, q), corner(x + 1, y, q), corner(x + 1, y + 1, q);
      corner(x, y, q), corner(x + 1, y + 1, q), corner(x, y + 1, q);
    }
  const int triangles = 2 * ASide * ASide;
  // A float_array count is in single numbers and an accessor count in whole tuples: for ASide = 2
  // the positions have 27 and 9. These counts come from formulas, not from the strings, so a
  // change to the loops above needs a matching change here.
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

// A quad mesh of QuadGrid.h: positions per control point, texture
// coordinates as the mesh has them, a normal per corner (in corner order over the whole
// mesh, as exporters number them), and one <polylist> of quads per material
// whose corners name position, normal and texture coordinate.
inline std::string QuadPolylistDocument(const QuadGrid::TGrid& g) {
  std::string positions, normals, uvs;
  for (double v : g.Points) Append(positions, v);
  for (double v : g.UVs) Append(uvs, v);
  // Entry c of the normal source belongs to corner c of the whole mesh, which lets the polylists
  // below use the corner number itself as the normal index.
  for (size_t c = 0; c < g.Corners.size(); ++c)
    for (size_t k = 0; k < 3; ++k) Append(normals, g.Normal(c, k));
  // Points and UVs are flat arrays of three and two numbers an entry, hence the divisions. The
  // texture coordinates have their own count because they are indexed separately from the
  // positions.
  const size_t points = g.Points.size() / 3, corners = g.Corners.size(), uvCount = g.UVs.size() / 2;
  // Builds a whole source element from ACount tuples of AStride numbers. AValues must hold exactly
  // ACount * AStride numbers, since both counts are written without looking at the text: 4 pairs
  // of stride 2 give a float_array count of 8 and an accessor count of 4.
  auto source = [](const std::string& AId, const std::string& AValues, size_t ACount, const char* AParams, int AStride) {
    return "<source id=\"" + AId + "\"><float_array id=\"" + AId + "-a\" count=\"" +
           std::to_string(ACount * static_cast<size_t>(AStride)) + "\">" + AValues +
           "</float_array><technique_common><accessor source=\"#" + AId + "-a\" count=\"" + std::to_string(ACount) +
           "\" stride=\"" + std::to_string(AStride) + "\">" + AParams + "</accessor></technique_common></source>";
  };
  const char* xyz = "<param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/>";
  std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
      "version=\"1.4.1\">\n<asset><unit name=\"meter\" meter=\"1\"/><up_axis>Z_UP</up_axis></asset>\n"
      "<library_effects>";
  // Effects, materials, polylists and the scene's bindings are written by separate loops and tied
  // together just by the names built from m. A changed name pattern in one of them must be
  // repeated in the others.
  for (int m = 0; m < QuadGrid::Materials; ++m) {
    text += "<effect id=\"Mat" + std::to_string(m) + "-effect\"><profile_COMMON><technique sid=\"common\"><phong>"
            "<diffuse><color sid=\"diffuse\">";
    // Red goes up with the material: 0.2, 0.5, 0.8 for m = 0, 1, 2. The space that Append leaves
    // separates it from the green value that follows.
    Append(text, 0.2 + 0.3 * m);
    text += "0.5 0.8 1</color></diffuse><shininess><float sid=\"shininess\">20</float></shininess></phong>"
            "</technique></profile_COMMON></effect>";
  }
  text += "</library_effects>\n<library_materials>";
  for (int m = 0; m < QuadGrid::Materials; ++m)
    text += "<material id=\"Mat" + std::to_string(m) + "-material\" name=\"Mat" + std::to_string(m) +
            "\"><instance_effect url=\"#Mat" + std::to_string(m) + "-effect\"/></material>";
  text += "</library_materials>\n<library_geometries><geometry id=\"grid-mesh\" name=\"grid\"><mesh>\n" +
          source("grid-positions", positions, points, xyz, 3) + "\n" +
          source("grid-normals", normals, corners, xyz, 3) + "\n" +
          source("grid-map", uvs, uvCount, "<param name=\"S\" type=\"float\"/><param name=\"T\" type=\"float\"/>", 2) +
          "\n<vertices id=\"grid-vertices\"><input semantic=\"POSITION\" source=\"#grid-positions\"/></vertices>\n";
  // Goes over all quads once per material and picks those whose entry in Quads equals m. A quad
  // with a number outside 0 to Materials - 1 would appear in no polylist.
  for (int m = 0; m < QuadGrid::Materials; ++m) {
    std::string vcount, p;
    // The count stands in the opening tag but is known only after the pass, so vcount and p are
    // collected first and the element is put together afterwards.
    size_t count = 0;
    for (size_t q = 0; q < g.Quads.size(); ++q) {
      if (g.Quads[q] != m) continue;
      ++count;
      vcount += "4 ";
      for (size_t k = 0; k < 4; ++k) {
        // Numbered over the whole mesh, not within this polylist: quad 5 has corners 20 to 23 even
        // if it is the first of its material. Corners, UVIndex and the normal source all rely on
        // that numbering.
        const size_t c = 4 * q + k;
        p += std::to_string(g.Corners[c]) + ' ' + std::to_string(c) + ' ' + std::to_string(g.UVIndex[c]) + ' ';
      }
    }
    text += "<polylist material=\"Mat" + std::to_string(m) + "-material\" count=\"" + std::to_string(count) +
            "\"><input semantic=\"VERTEX\" source=\"#grid-vertices\" offset=\"0\"/>"
            "<input semantic=\"NORMAL\" source=\"#grid-normals\" offset=\"1\"/>"
            "<input semantic=\"TEXCOORD\" source=\"#grid-map\" offset=\"2\" set=\"0\"/><vcount>" +
            vcount + "</vcount><p>" + p + "</p></polylist>\n";
  }
  text += "</mesh></geometry></library_geometries>\n<library_visual_scenes><visual_scene id=\"scene\">"
          "<node id=\"grid\" name=\"grid\" type=\"NODE\"><instance_geometry url=\"#grid-mesh\"><bind_material>"
          "<technique_common>";
  // Each symbol repeats the material attribute of a polylist, and the target points to the
  // material's id. Here both use the same text, apart from the # of the reference.
  for (int m = 0; m < QuadGrid::Materials; ++m)
    text += "<instance_material symbol=\"Mat" + std::to_string(m) + "-material\" target=\"#Mat" + std::to_string(m) +
            "-material\"/>";
  text += "</technique_common></bind_material></instance_geometry></node></visual_scene></library_visual_scenes>\n"
          "<scene><instance_visual_scene url=\"#scene\"/></scene>\n</COLLADA>\n";
  return text;
}

inline std::string QuadPolylistDocument(int ASide) { return QuadPolylistDocument(QuadGrid::Make(ASide)); }

// The subdivided closed surface of QuadGrid::MakeSphere in the same layout,
// flat shaded unless AFlat is false (about 30 MB at full size).
inline std::string SpherePolylistDocument(int A = QuadGrid::SphereA, int B = QuadGrid::SphereB,
                                          int C = QuadGrid::SphereC, bool AFlat = true) {
  return QuadPolylistDocument(QuadGrid::MakeSphere(A, B, C, AFlat));
}

}  // namespace ColladaGrid
