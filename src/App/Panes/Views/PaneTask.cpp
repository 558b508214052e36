#include "App/Panels/Web/Views/WebPaneTask.h"

namespace obrisk {

WebPaneTask::~WebPaneTask() {
    task_.cancel();
}

void WebPaneTask::follow(bool onScreen, Key key) {
    if (!onScreen) {
        key_.reset();
        task_.cancel();
        task_ = {};
        return;
    }
    if (key_ && *key_ == key) {
        return;
    }
    key_ = key;
    task_.cancel();
    task_ = {};
    if (key.runs) {
        task_ = start_();
    }
}

} // namespace obrisk
