#pragma once

// The inspector's input pause on the toolkit: while the person inspects, the input layer over a
// streamed picture is paused (its touch in progress cancelled, its keyboard focus given up),
// plain keys that no view of the stage window takes are swallowed, Escape ends inspecting and
// shortcuts with Control, Alt or Meta pass; apart from that it watches mouse-ups, scrolls and keys
// that reach a streamed picture, so the inspector re-reads after the person used the device.
//
//   tool->setInput(std::make_shared<QtInspectInput>());
//
// Main thread only.

#include "App/Panels/Inspector/InspectInput.h"

#include <QObject>
#include <QPointer>
#include <QWindow>

namespace obrisk {

class StreamInputWidget;

class QtInspectInput final : public QObject, public InspectInput {
public:
    QtInspectInput();
    ~QtInspectInput() override;

    void pause(std::shared_ptr<DeviceSurface> surface, std::function<void()> leave) override;
    void resume() override;
    std::int64_t watch(SurfaceNow surface, std::function<void()> onInput) override;
    void unwatch(std::int64_t id) override;

    // The first streamed picture's input layer in the widget's tree, the widget itself included.
    static StreamInputWidget* find(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool judgeKey(QWindow* window, QEvent* event);
    void noticeInput(QWindow* window, QEvent* event);

    QPointer<StreamInputWidget> paused_;
    QPointer<QWindow> pausedWindow_;
    bool hadKeys_ = false;
    bool keys_ = false; // the key judge is on
    std::function<void()> leave_;
    bool watching_ = false;
    SurfaceNow surface_;
    std::function<void()> onInput_;
};

} // namespace obrisk
