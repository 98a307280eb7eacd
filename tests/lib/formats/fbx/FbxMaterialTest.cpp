// Materials and textures: colours and factors, shading kinds, texture
// channels, files found beside the model and embedded content.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/formats/fbx/FbxTestDocs.h"

using namespace Korvane;
using namespace FbxTest;

namespace {

// Loads small documents holding one material, "Skin", and checks the definition found as
// "SkinMat": its colours, its kind, and the textures attached to it. LoadMaterial sets the
// material's own properties, while WithTextures connects texture objects to it by property name.
// The material belongs to its model, so LoadMaterial hands the model back through AModel; a
// further load into the same pointer ends the earlier material. TTempFolder supplies real files
// for the tests in which textures are looked up beside the model.
TMaterialDef* LoadMaterial(std::vector<Node> AProps, std::unique_ptr<TFBXModel>& AModel) {
  AModel = LoadDoc({Material(10, "Skin", std::move(AProps))}, {});
  return AModel->GetMaterial("SkinMat");
}

// A folder of its own with empty files at the given relative paths.
struct TTempFolder {
  std::filesystem::path Path;
  // The folder is named after the run's random seed and the current test, so a test can have only
  // one at a time.
  explicit TTempFolder(std::initializer_list<const char*> AFiles) {
    Path = std::filesystem::temp_directory_path() /
           ("fbx-tex-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run may have left under the same name; a stray file could otherwise
    // be found as a texture.
    std::filesystem::remove_all(Path);
    for (const char* f : AFiles) {
      std::filesystem::create_directories((Path / f).parent_path());
      // The single byte is no image, so these files suit only tests that look at names, channels
      // and counts.
      std::ofstream(Path / f) << "x";
    }
  }
  ~TTempFolder() { std::filesystem::remove_all(Path); }
  // No file is written at this path. It only tells the loader which folder to search for textures.
  std::string Model() const { return (Path / "model.fbx").string(); }
};

Node Texture(int64_t AId, const std::string& AName, const std::string& ARelative) {
  return Object("Texture", AId, AName, "Texture", "", {Node("RelativeFilename", {Prop::S(ARelative)})});
}

// The material of a document with textures connected under the names.
std::unique_ptr<TFBXModel> WithTextures(const std::string& AModelFile,
                                        const std::vector<std::pair<std::string, std::string>>& ATextures) {
  // The material has id 10 and the textures count up from 20, so the texture list keeps the order
  // of ATextures.
  std::vector<Node> objects = {Material(10, "Skin")};
  std::vector<Node> connections;
  int64_t id = 20;
  for (const auto& [property, file] : ATextures) {
    objects.push_back(Texture(id, "T" + std::to_string(id), file));
    connections.push_back(OP(id, 10, property));
    ++id;
  }
  return LoadModel(Writer(7400).Write(Document(objects, connections)), AModelFile);
}

// Gives the path under which the file was found, not the reference written in the document.
std::string AssetFile(TTextureDef* ATexture) {
  return static_cast<TKorvaneTextureAsset*>(ATexture->AssetRef())->OriginalFilename();
}

}  // namespace

TEST(FbxMaterialTest, ColoursAndFactorsComeFromTheMaterialProperties) {
  std::unique_ptr<TFBXModel> m;
  TMaterialDef* mat = LoadMaterial({P("DiffuseColor", "Color", {Prop::D(0), Prop::D(0), Prop::D(0)}),
                                    P("SpecularColor", "Color", {Prop::D(0.5), Prop::D(0.25), Prop::D(1)}),
                                    P("Shininess", "double", {Prop::D(20)}), P("Opacity", "double", {Prop::D(1)}),
                                    P("Reflectivity", "double", {Prop::D(0.00005)}),
                                    P("ShadingModel", "KString", {Prop::S("phong")})},
                                   m);
  ASSERT_NE(mat, nullptr);
  EXPECT_FLOAT_EQ(mat->Diffuse.R, 211.0f / 255);  // black keeps the model's grey
  EXPECT_FLOAT_EQ(mat->Specular.G, 0.25f);
  EXPECT_FLOAT_EQ(mat->SpecPow, 20);
  // An opacity of 1 is fully opaque, so opacity stays unused; the reflectivity of 0.00005 is
  // likewise too small to switch reflection on.
  EXPECT_FALSE(mat->UseOpacity);
  EXPECT_FALSE(mat->UseReflection);
  EXPECT_EQ(mat->Kind(), mkDefault);  // kinds compare exactly

  // This load replaces the model in m, so mat must be assigned anew before it is used again.
  mat = LoadMaterial({P("TransparencyFactor", "double", {Prop::D(0.5)}), P("Reflectivity", "double", {Prop::D(0.5)}),
                      P("ShadingModel", "KString", {Prop::S("Blinn")})},
                     m);
  // At 0.5 the factor and its complement are equal, so this value does not show which of the two
  // is stored.
  EXPECT_FLOAT_EQ(mat->Opacity, 0.5f);
  EXPECT_TRUE(mat->UseOpacity);
  EXPECT_TRUE(mat->UseReflection);
  EXPECT_EQ(mat->Kind(), mkBlinnPhong);

  // A colour stored as a vector is not a colour.
  EXPECT_EQ(LoadDocError({Material(10, "Skin", {P3("DiffuseColor", "Vector3D", 1, 1, 1)})}, {}),
            Named("Invalid class typecast"));
  // A material without children is no material.
  m = LoadDoc({Object("Material", 10, "Bare", "Material", "")}, {});
  EXPECT_EQ(m->GetMaterial("BareMat"), nullptr);
}

// Here the name of a property on the material decides the kind, with no texture connected. The
// prefix counts only at the start: "3dsMax|main|metalness_map" matches, while the same name behind
// another "3dsMax|" does not. The prefix alone is not enough either, as "Maya|DiffuseTexture"
// shows.
TEST(FbxMaterialTest, PhysicallyBasedPropertyNamesMakeThePBRKind) {
  const struct {
    const char* Name;
    bool PBR;
  } cases[] = {{"Maya|baseColor", true},
               {"Maya|TEX_ao_map", true},
               {"Maya|DiffuseTexture", false},
               {"3dsMax|Parameters|bump_map", true},
               {"3dsMax|main|metalness_map", true},
               {"3dsMax|main|specular_map", true},
               {"3dsMax|3dsMax|main|metalness_map", false},
               {"NormalMap", false}};
  for (const auto& c : cases) {
    std::unique_ptr<TFBXModel> m;
    TMaterialDef* mat = LoadMaterial({P(c.Name, "Number", {Prop::D(1)})}, m);
    // Comparing the two truth values checks both directions: names that must give the kind and
    // names that must not.
    EXPECT_EQ(mat->Kind() == mkPBR, c.PBR) << c.Name;
  }
}

TEST(FbxMaterialTest, TextureChannelsFollowTheConnectionAndDecideTheKind) {
  // Both files exist, so a missing texture in the cases below is due to its channel and not to a
  // failed search.
  TTempFolder dir({"a.png", "b.png"});
  // A normal map together with a specular map makes the PBR kind, a normal map alone only
  // mkNormalMap. A texture on "TransparentColor" is dropped. "Maya|metalness" as a connection name
  // leaves the kind at default, unlike the property names tested above.
  const struct {
    std::vector<std::pair<std::string, std::string>> Textures;
    TMaterialDefKind Kind;
    bool UseSpecular;
    size_t Count;
  } cases[] = {
      {{{"NormalMap", "a.png"}, {"SpecularColor", "b.png"}}, mkPBR, false, 2},
      {{{"NormalMap", "a.png"}}, mkNormalMap, false, 1},
      {{{"Bump", "a.png"}}, mkDefault, true, 1},
      {{{"TransparentColor", "a.png"}}, mkDefault, false, 0},
      {{{"Maya|metalness", "a.png"}, {"", "b.png"}}, mkDefault, false, 2},
  };
  for (const auto& c : cases) {
    auto m = WithTextures(dir.Model(), c.Textures);
    TMaterialDef* mat = m->GetMaterial("SkinMat");
    EXPECT_EQ(mat->Kind(), c.Kind) << c.Textures[0].first;
    EXPECT_EQ(mat->UseSpecular, c.UseSpecular) << c.Textures[0].first;
    // The texture list is null when no texture was taken, which counts as 0 here.
    EXPECT_EQ(mat->Textures() ? static_cast<size_t>(mat->Textures()->Count()) : 0u, c.Count) << c.Textures[0].first;
  }
  // Loads the last case again for its channels: the connection without a property name falls back
  // to diffuse.
  auto m = WithTextures(dir.Model(), {{"Maya|metalness", "a.png"}, {"", "b.png"}});
  TMaterialDef* mat = m->GetMaterial("SkinMat");
  EXPECT_EQ(mat->Textures()->Items(0)->Channel(), TColorChannelDef::Metalness);
  EXPECT_EQ(mat->Textures()->Items(1)->Channel(), TColorChannelDef::Diffuse);
}

TEST(FbxMaterialTest, TextureFilesAreFoundBesideTheModelInAnyCase) {
  // Each file stands for one way of finding it: by its relative path, by bare name beside the
  // model, in the textures folder, and with different letter case.
  TTempFolder dir({"maps/wood.png", "flat.png", "textures/deep.png", "DrkWood2.JPG"});
  const std::string root = dir.Path.string() + "/";
  // For "D:\projects\OBJ\drkwood2.jpg" the folders do not exist, so only the last part counts, and
  // it matches DrkWood2.JPG whatever the case. The path found carries the spelling on disk, not
  // that of the reference.
  const struct {
    std::string Reference;
    std::string Found;  // empty: no file
  } cases[] = {
      {"maps/wood.png", root + "maps/wood.png"},
      {"elsewhere/flat.png", root + "flat.png"},
      {"deep.png", root + "textures/deep.png"},
      {"D:\\projects\\OBJ\\drkwood2.jpg", root + "DrkWood2.JPG"},
      {"MAPS\\WOOD.PNG", root + "maps/wood.png"},
      {root + "maps/wood.png", root + "maps/wood.png"},
      {"missing.png", ""},
  };
  for (const auto& c : cases) {
    auto m = WithTextures(dir.Model(), {{"DiffuseColor", c.Reference}});
    TMaterialDef* mat = m->GetMaterial("SkinMat");
    if (c.Found.empty()) {
      // A texture whose file is not found and which has no embedded content is not attached at
      // all.
      EXPECT_EQ(mat->Textures(), nullptr) << c.Reference;
    } else {
      ASSERT_NE(mat->Textures(), nullptr) << c.Reference;
      EXPECT_EQ(AssetFile(mat->Textures()->Items(0)), c.Found);
    }
  }
}

TEST(FbxMaterialTest, EmbeddedContentMakesTheTextureWhenNoFileIsFound) {
  // A 1x1 TGA image as the video's content.
  const TBytes tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 32, 8, 10, 20, 30, 255};
  // The video object carries the image bytes. The connections below lead from it to the texture
  // and from there to the material's diffuse colour.
  auto video = [&](int64_t AId) {
    return Object("Video", AId, "Vid", "Video", "Clip", {Node("Content", {Prop::R(tga)})});
  };
  // Runs once with a file name that leads nowhere and once with no file name, since the asset
  // takes its name from a different place in each case.
  for (bool named : {true, false}) {
    std::vector<Node> texChildren = {Node("Type", {Prop::S("TextureVideoClip")})};
    if (named) texChildren.push_back(Node("RelativeFilename", {Prop::S("gone.tga")}));
    auto m = LoadDoc({Material(10, "Skin"), Object("Texture", 20, "Tex", "Texture", "", texChildren), video(30)},
                     {OP(20, 10, "DiffuseColor"), OO(30, 20)});
    TMaterialDef* mat = m->GetMaterial("SkinMat");
    ASSERT_NE(mat->Textures(), nullptr) << named;
    auto* asset = static_cast<TKorvaneTextureAsset*>(mat->Textures()->Items(0)->AssetRef());
    // Named after the last place looked, or after the texture object with
    // the extension of its bytes.
    EXPECT_EQ(asset->Filename(), named ? "gone.tga" : "Tex.tga");
    // With no file on disk, the embedded bytes are the only source of the image, so the asset must
    // already hold them.
    EXPECT_TRUE(asset->Cached());
  }
}

TEST(FbxMaterialTest, LayeredTexturesGiveTheirFirstTexture) {
  TTempFolder dir({"a.png", "b.png"});
  auto m = LoadModel(
      Writer(7400).Write(Document({Material(10, "Skin"), Object("LayeredTexture", 40, "Layers", "LayeredTexture", ""),
                                   Texture(20, "A", "a.png"), Texture(21, "B", "b.png")},
                                  {OP(40, 10, "NormalMap"), OO(20, 40), OO(21, 40)})),
      dir.Model());
  TMaterialDef* mat = m->GetMaterial("SkinMat");
  ASSERT_NE(mat->Textures(), nullptr);
  // Both files exist, yet only the first texture of the layers is taken; b.png is left out.
  ASSERT_EQ(mat->Textures()->Count(), 1);
  // The layered texture is connected to "NormalMap", but the texture taken from it arrives on the
  // diffuse channel.
  EXPECT_EQ(mat->Textures()->Items(0)->Channel(), TColorChannelDef::Diffuse);
  EXPECT_EQ(AssetFile(mat->Textures()->Items(0)), dir.Path.string() + "/a.png");
}
