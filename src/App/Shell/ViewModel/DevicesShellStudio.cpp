#include "App/Model/DevicesModel.h"
#include "App/Shell/ViewModel/DevicesShellModel.h"
#include "App/Studio/StudioModel.h"

namespace obrisk {

void DevicesShellModel::watchStudio() {
    StudioModel& studio = StudioModel::shared();
    studio.setDevices(&model_);
    auto tell = [this](const auto&) { changed(); };
    watches_.push_back(studio.recorder().isRecording.observe(tell));
    watches_.push_back(studio.isStopping.observe(tell));
    // Until the Studio panel shows its status line, its texts (a clip saved, a recording that
    // failed) reach the person as the stage's notice.
    watches_.push_back(studio.message.observe([this](const std::optional<std::string>& text) {
        if (text) {
            model_.setNotice(*text);
            run("studio-notice", [this](std::stop_token stop) { return model_.clearNoticeSoon(stop); });
        }
    }));
}

bool DevicesShellModel::isStudioRecording() const {
    return StudioModel::shared().recorder().isRecording.get();
}

void DevicesShellModel::toggleStudioRecording() {
    StudioModel& studio = StudioModel::shared();
    studio.setDevices(&model_);
    if (studio.recorder().isRecording.get()) {
        studio.stopRecording();
    } else {
        studio.startRecording();
    }
}

} // namespace obrisk
