// A model loaded from a KVN file through the loader registry into a scene
// and drawn on llvmpipe: its meshes, with the material the factory made for
// their definition, reach the frame buffer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "../context/DrawGLFixtures.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/formats/kvn/Korvane.KVN.Exporter.h"
#include "lib/scene/Korvane.Model.h"

using namespace Korvane;
using namespace Korvane::DrawFixtures;
namespace fs = std::filesystem;

namespace {

// A quad two units in front of the default camera, larger than the view,
// over the left half only, painted green without lighting.
const char* const PanelText = R"KVN({"Type":"Korvane.DefTypes.TModelDef","Id":"panel",
"Materials":[{"Type":"Korvane.DefTypes.TMaterialDef","Id":"paint","Kind":9,"UseTexturing":false,"UseTexture0":false,"UseLighting":false,"Diffuse":"0 1 0 1","Ambient":"0 0 0 1","Emissive":"0 0 0 1","DoubleSided":true}],
"Children":[{"Type":"Korvane.DefTypes.TMeshDef","Id":"left","VertexFormat":"Vertex,Normal","VertexCount":4,"VerticesDataType":"Values","Vertices":{"Positions":[-8,-8,-2,0,-8,-2,0,8,-2,-8,8,-2],"Normals":[0,0,1,0,0,1,0,0,1,0,0,1]},"IndexFormat":1,"IndexCount":6,"IndicesDataType":"Values","Indices":[0,1,2,0,2,3],"Material":"paint"}]})KVN";

// The smallest viewport a model can be parented to: it hands out the context, has no camera of its
// own and ignores redraw requests, as the tests draw explicitly. The context is borrowed, so it
// must outlive the host; the tests ensure this by declaring T first.
class THost : public TFmxObject, public IViewport3D {
 public:
  THost(TComponent* AOwner, TContext3D* AContext) : TFmxObject(AOwner), FContext(AContext) {}
  TObject* GetObject() override { return this; }
  TContext3D* GetContext() override { return FContext; }
  TCamera* GetCurrentCamera() override { return nullptr; }
  void NeedRender() override {}
  TPointF ScreenToLocal(const TPointF& AP) override { return AP; }

 private:
  TContext3D* FContext;
};

// Draws a mesh before its sub-meshes, depth first. Meshes() lists direct children, hence the
// recursion.
void RenderTree(TKorvaneMesh* AMesh) {
  AMesh->RenderInternal();
  for (TKorvaneMesh* m : AMesh->Meshes()) RenderTree(m);
}

TEST(ModelDrawGLTest, AModelLoadedFromAFileDrawsItsMeshes) {
  std::string pattern = (fs::temp_directory_path() / "korvane-modeldraw-XXXXXX").string();
  // mkdtemp replaces the XXXXXX inside the string's own buffer, so the folder name may be taken
  // from pattern only after this call.
  ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
  const fs::path folder = pattern;
  {
    std::unique_ptr<TJSONValue> v = TJSONObject::ParseJSONValue(std::string_view(PanelText));
    // Freed at the end of this block, so what is drawn later can come only from the saved file.
    TObjectPtr<TModelDef> def(new TModelDef());
    def->FromJSON(static_cast<TJSONObject*>(v.get()));
    TKorvaneKVNExporter::SaveModelDefToFile(def.get(), (folder / "panel.kvn").string(), TKorvaneKVNFormat::JSONFormat,
                                            {});
  }

  TTextureContext T{8, 8};
  ASSERT_NE(T.Context, nullptr);
  TObjectPtr<THost> host(FinishConstruction(new THost(nullptr, T.Context)));
  TKorvaneModel* model = TKorvaneModel::Create(host.get());
  model->SetParent(host.get());
  model->LoadFromFile(nullptr, (folder / "panel.kvn").string(), {});
  // Removed before the assertions below, whose early return would otherwise leave the folder
  // behind.
  fs::remove_all(folder);
  ASSERT_EQ(1u, model->Meshes().size());
  TKorvaneMesh* mesh = model->Meshes()[0];
  ASSERT_NE(nullptr, mesh->MaterialSource());
  // The mesh owns the material made for it.
  EXPECT_EQ(mesh, mesh->MaterialSource()->Owner());

  ASSERT_TRUE(T.Context->BeginSceneRendering());
  // With depth test, face culling and blending off, neither depth, winding nor alpha can change
  // which pixels the quad fills.
  T.Context->SetContextStates({TContextState::csZTestOff, TContextState::csAllFace, TContextState::csAlphaBlendOff});
  T.Context->Clear(0xFF000000);
  model->RenderInternal();
  RenderTree(mesh);
  // Read back while the scene is still open.
  const std::vector<TAlphaColor> pixels = Pixels(T.Context);
  T.Context->EndSceneRendering();
  EXPECT_EQ(GL_NO_ERROR, glGetError());
  // Left of the middle green, right of it the background.
  const TAlphaColor left = pixels[4 * 8 + 1];
  // The index is row * 8 + column: 38 is row 4, column 6, and left at 33 is column 1 of that row.
  // Both keep clear of the quad's edge between columns 3 and 4.
  const TAlphaColor right = pixels[4 * 8 + 6];
  // Colours are ARGB: a shift by 8 gives green, by 16 red. The limits leave room for rounding,
  // while the black background would still fail the green check.
  EXPECT_GT((left >> 8) & 0xFF, 0x80u) << std::hex << left;
  EXPECT_LT((left >> 16) & 0xFF, 0x40u) << std::hex << left;
  // Exact, since nothing may have drawn here.
  EXPECT_EQ(0xFF000000u, right) << std::hex << right;
}

// A green triangle in the middle of the view whose normals point along +x.
const char* const TriangleText = R"KVN({"Type":"Korvane.DefTypes.TModelDef","Id":"tri",
"Materials":[{"Type":"Korvane.DefTypes.TMaterialDef","Id":"paint","Kind":9,"UseTexturing":false,"UseTexture0":false,"UseLighting":false,"Diffuse":"0 1 0 1","Ambient":"0 0 0 1","Emissive":"0 0 0 1","DoubleSided":true}],
"Children":[{"Type":"Korvane.DefTypes.TMeshDef","Id":"tri","VertexFormat":"Vertex,Normal","VertexCount":3,"VerticesDataType":"Values","Vertices":{"Positions":[-0.5,-0.5,-2,0.5,-0.5,-2,0,0.5,-2],"Normals":[1,0,0,1,0,0,1,0,0]},"IndexFormat":1,"IndexCount":3,"IndicesDataType":"Values","Indices":[0,1,2],"Material":"paint"}]})KVN";

// Fill, wireframe and normals each get a pure colour, so counting pixels by colour tells which of
// them was drawn. The normals lie across the view; pointing at the camera they would be seen
// nearly end-on and could cover hardly a pixel.
TEST(ModelDrawGLTest, TheModelsWireframeAndNormalsSwitchesDrawOverItsMeshes) {
  TTextureContext T{32, 32};
  ASSERT_NE(T.Context, nullptr);
  TObjectPtr<THost> host(FinishConstruction(new THost(nullptr, T.Context)));
  TKorvaneModel* model = TKorvaneModel::Create(host.get());
  model->SetParent(host.get());
  {
    std::unique_ptr<TJSONValue> v = TJSONObject::ParseJSONValue(std::string_view(TriangleText));
    auto* def = new TModelDef();
    def->FromJSON(static_cast<TJSONObject*>(v.get()));
    model->LoadFromDefinition(def);  // the model's own from here on
  }
  ASSERT_EQ(1u, model->Meshes().size());
  TKorvaneMesh* mesh = model->Meshes()[0];
  // Has no owner, so this pointer frees it; the model only refers to it.
  TObjectPtr<TColorMaterialSource> red(TColorMaterialSource::Create(nullptr));
  red->SetColor(0xFFFF0000);
  model->SetWireframeMaterial(red.get());
  model->NormalsColor = 0xFF0000FF;

  struct TCase {
    const char* Name;
    bool Wireframe, Normals;
  } cases[] = {{"plain", false, false}, {"wireframe", true, false}, {"normals", false, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    model->SetWireframe(c.Wireframe);
    model->ShowNormals = c.Normals;
    mesh->ShowNormals = false;  // inside a model the model's switch counts
    ASSERT_TRUE(T.Context->BeginSceneRendering());
    T.Context->SetContextStates({TContextState::csZTestOff, TContextState::csAllFace, TContextState::csAlphaBlendOff});
    // Cleared for each case, or the red lines of "wireframe" would still be there when "normals"
    // is counted.
    T.Context->Clear(0xFF000000);
    // Only the mesh is rendered, so the switches set on the model must take effect through it.
    mesh->RenderInternal();
    const std::vector<TAlphaColor> pixels = Pixels(T.Context);
    T.Context->EndSceneRendering();
    EXPECT_EQ(GL_NO_ERROR, glGetError());
    int green = 0, wire = 0, normals = 0;
    for (TAlphaColor p : pixels) {
      // Each comparison adds 0 or 1, and only exact colours count.
      green += p == 0xFF00FF00;
      wire += p == 0xFFFF0000;
      normals += p == 0xFF0000FF;
    }
    // Holds in every case: the lines are added to the filled triangle and do not replace it.
    EXPECT_GT(green, 0);
    // Checked both ways: a switch that is on must leave some pixels of its colour, one that is off
    // none at all.
    EXPECT_EQ(c.Wireframe, wire > 0) << wire;
    EXPECT_EQ(c.Normals, normals > 0) << normals;
  }
  // red is declared after host and so destroyed before it; the model lets go of the material while
  // both still live.
  model->SetWireframeMaterial(nullptr);
}

}  // namespace
