#include "App/Panes/Views/PaneTask.h"

namespace obrisk {

PaneTask::~PaneTask() {
    task_.cancel();
}

void PaneTask::follow(bool onScreen, Key key) {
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
