// ModelToPng MODEL PNG: loads a model file (COLLADA .dae, binary FBX or KVN),
// shows it through a viewport made in code, with a camera and a point light,
// renders one frame (offscreen when there is no display: none is needed)
// and writes it to PNG. Exits with 0, or prints the reason and exits with 1.
#include <cstdio>

#include "lib/rendering/Korvane.Viewport.h"
#include "lib/scene/Korvane.Camera.h"
#include "lib/scene/Korvane.Light.h"
#include "lib/scene/Korvane.Model.h"
#include "platform/forms/Forms.h"

using namespace Korvane;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ModelToPng MODEL PNG\n");
    return 1;
  }
  try {
    Application->Initialize();
    TObjectPtr<TCustomForm> form(TCustomForm::CreateNew<TForm>(nullptr));
    form->SetClientSize(640, 360);

    // The viewport fills its form. Frames are drawn when asked (RenderManual)
    // instead of by the frame timer, which only the program's loop would run.
    TKorvaneViewport* viewport = TKorvaneViewport::Create(form.get());
    viewport->SetUseFixedFrameRate(false);
    viewport->SetColor(0xFF203040);

    // Y points down the screen: the camera stands above (-Y) and in front of
    // the origin and looks at it; the light shines from beside the camera.
    TDummy* target = TDummy::Create(form.get());
    target->SetParent(viewport);
    TKorvaneCamera* camera = TKorvaneCamera::Create(form.get());
    camera->SetParent(viewport);
    camera->Position()->SetPoint({0, -8, -16});
    camera->SetTarget(target);
    viewport->SetCamera(camera);
    viewport->SetUsingDesignCamera(false);
    TKorvaneLight* light = TKorvaneLight::Create(form.get());
    light->SetParent(viewport);
    light->SetLightType(TLightType::Point);
    light->Position()->SetPoint({4, -12, -14});

    // No package: the model's definition and textures belong to the model.
    TKorvaneModel* model = TKorvaneModel::Create(form.get());
    model->SetParent(viewport);
    model->LoadFromFile(nullptr, argv[1], {});

    form->Show();
    viewport->RenderManual();
    viewport->FrameBitmap()->SaveToFile(argv[2]);
  } catch (const Exception& E) {
    std::fprintf(stderr, "ModelToPng: %s: %s\n", E.ClassName(), E.Message().c_str());
    return 1;
  }
  return 0;
}
