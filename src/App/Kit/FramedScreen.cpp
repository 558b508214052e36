#include "App/Kit/FramedScreen.h"

#include "Devices/Contract/TouchFeedbackChannel.h"

#include <QWidget>

namespace obrisk {

namespace {

template <class Found>
void collectDepthFirst(QWidget* view, std::vector<Found*>& found, bool firstOnly) {
    if (view == nullptr || (firstOnly && !found.empty())) {
        return;
    }
    if (auto* match = dynamic_cast<Found*>(view)) {
        found.push_back(match);
    }
    for (QObject* child : view->children()) {
        if (auto* widget = qobject_cast<QWidget*>(child)) {
            collectDepthFirst(widget, found, firstOnly);
        }
    }
}

} // namespace

std::vector<FramedScreen*> framedScreens(QWidget* root) {
    std::vector<FramedScreen*> found;
    collectDepthFirst(root, found, false);
    return found;
}

FramedScreen* firstFramedScreen(QWidget* root) {
    std::vector<FramedScreen*> found;
    collectDepthFirst(root, found, true);
    return found.empty() ? nullptr : found.front();
}

std::shared_ptr<TouchFeedbackChannel> touchFeedbackIn(QWidget* root) {
    std::vector<TouchInput*> found;
    collectDepthFirst(root, found, true);
    return found.empty() ? nullptr : found.front()->touchFeedback();
}

} // namespace obrisk
