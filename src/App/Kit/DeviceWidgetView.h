#pragma once

// What every device kind's view on Qt shares: the view is the device surface its backend drives
// (`Surface`, the kind's own interface) and owns one host widget (`Host`) that a mount shows. The
// host may be deleted by the toolkit first (a parent window at quit), so the view holds it guarded
// and each kind's calls do nothing once it is gone.
//
//   class AndroidWidgetView final : public DeviceWidgetView<AndroidStreamView, StreamSurfaceWidget> {...};
//   host_ = new StreamSurfaceWidget(feedback_);       // in the kind's constructor
//   QWidget* shown = view->widget();                  // what a mount hosts; the view owns it
//
// Main thread only.

#include "App/Kit/WidgetSurface.h"
#include "Devices/Contract/DeviceBackend.h"

#include <QPointer>

#include <memory>
#include <optional>

namespace obrisk {

template <class Surface, class Host>
class DeviceWidgetView : public Surface, public WidgetSurface {
public:
    // Deletes the host unless the toolkit already has.
    ~DeviceWidgetView() override { delete host_.data(); }

    QWidget* widget() const override { return host_; }
    Host* host() const { return host_; }

    // DeviceSurface
    std::shared_ptr<TouchFeedbackChannel> touchFeedback() const override { return feedback_; }
    std::optional<PictureSize> videoSize() const override {
        if (!host_) {
            return std::nullopt;
        }
        auto size = host_->videoSize();
        return size ? std::optional<PictureSize>(PictureSize{size->width, size->height}) : std::nullopt;
    }

protected:
    explicit DeviceWidgetView(std::shared_ptr<TouchFeedbackChannel> feedback)
        : feedback_(std::move(feedback)) { }

    const std::shared_ptr<TouchFeedbackChannel> feedback_;
    QPointer<Host> host_;
};

} // namespace obrisk
