#include "App/Panels/Web/Views/WebPresenceWatch.h"

#include "App/Panels/Web/WebTool.h"

#include <QEvent>
#include <QWidget>

#include <utility>

namespace obrisk {

WebPresenceWatch::WebPresenceWatch(std::shared_ptr<WebTool> tool, PaneEngagement engagement, QWidget* content)
    : QObject(content), tool_(std::move(tool)), engagement_(std::move(engagement)), content_(content),
      probing_([tool = tool_] { return tool->startPresenceWatch(); }) {
    content_->installEventFilter(this);
    watches_.push_back(engagement_.observe([this] { follow(); }));
    if (tool_->source()) {
        watches_.push_back(tool_->source()->observe([this] { follow(); }));
    }
    follow();
}

WebPresenceWatch::~WebPresenceWatch() {
    watches_.clear();
    probing_.follow(false, {});
}

bool WebPresenceWatch::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        follow();
    }
    return QObject::eventFilter(watched, event);
}

void WebPresenceWatch::follow() {
    // A collapsed card hides its content: on screen stands for expanded.
    const bool onScreen = content_->isVisible();
    std::optional<std::string> live = tool_->source() ? tool_->source()->liveKey() : std::nullopt;
    const bool runs = engagement_.engaged() && live.has_value();
    probing_.follow(onScreen, {.runs = runs, .liveKey = runs ? std::move(live) : std::nullopt});
}

} // namespace obrisk
