// Helpers of the COLLADA reader tests: documents written inline and the
// sample documents of the system's test-model package.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/formats/collada/Korvane.DAE.Loader.h"
#include "lib/formats/collada/Korvane.DAE.Model.h"
#include "platform/rtl/Paths.h"

namespace DAETest {

using namespace Korvane;

// The folder of the sample documents (Debian's assimp-testmodels).
inline const std::string SampleFolder = "/usr/share/assimp/models/Collada/";

// A COLLADA 1.4.1 document around ABody, with single quotes made double.
inline std::string Doc(std::string ABody) {
  for (char& c : ABody)
    if (c == '\'') c = '"';
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">" +
         ABody + "</COLLADA>";
}

inline TKorvaneLoadOptions Options(const std::string& APath = "test.dae") {
  return TKorvaneLoadOptions::Create(APath, nullptr, nullptr);
}

// A refusal of the document read as APath, naming it.
inline std::string Named(const std::string& AMessage, const std::string& APath = "test.dae") {
  return AMessage + " (file \"" + APath + "\")";
}

// A model read from the text; failures propagate.
inline TObjectPtr<TDAEModel> Read(const std::string& AText, const TKorvaneLoadOptions& AOptions = Options()) {
  TObjectPtr<TDAEModel> model(TDAEModel::Create());
  TBytesStream stream(TBytes(AText.begin(), AText.end()));
  model->LoadFromStream(&stream, AOptions.FileInfo.PathOrUID, AOptions);
  return model;
}

// The message of the exception of class E that ACall raises.
template <class E, class F>
std::string ErrorOf(F&& ACall) {
  try {
    ACall();
  } catch (const E& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return std::string("<other exception> ") + e.what();
  }
  return "<no error>";
}

// A triangle mesh "g" of four positions (a unit quad in z = 0) with the
// given primitives; the positions' source is "g-pos", the <vertices> "g-v".
inline std::string QuadGeometry(const std::string& APrimitives, const std::string& AExtraSources = "") {
  return "<library_geometries><geometry id='g' name='quad'><mesh>"
         "<source id='g-pos'><float_array id='g-pos-a' count='12'>0 0 0 1 0 0 1 1 0 0 1 0</float_array>"
         "<technique_common><accessor source='#g-pos-a' count='4' stride='3'/></technique_common></source>" +
         AExtraSources + "<vertices id='g-v'><input semantic='POSITION' source='#g-pos'/></vertices>" + APrimitives +
         "</mesh></geometry></library_geometries>";
}

inline Integer IndexCount(TMeshDef* AMesh) { return AMesh->IndexSource() ? AMesh->IndexSource()->Length() : 0; }
inline Integer VertexCount(TMeshDef* AMesh) { return AMesh->VertexSource() ? AMesh->VertexSource()->Length() : 0; }

}  // namespace DAETest
