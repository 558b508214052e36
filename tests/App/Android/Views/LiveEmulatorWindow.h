#pragma once

// The emulator's mirror view in a window of its own on the offscreen platform, live on the stand-in
// emulator behind a backend fixture, once its first frame is painted.
//
//   test::BackendFixture fixture;
//   test::LiveEmulatorWindow shown(fixture);
//   ASSERT_TRUE(shown.live);
//   EmulatorSurfaceWidget& host = shown.host();

#include "App/Android/Views/EmulatorScreenView.h"
#include "App/Android/Views/EmulatorWidgetView.h"
#include "EmulatorBackendFixture.h"
#include "QtTestApp.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include <memory>

namespace obrisk::test {

struct LiveEmulatorWindow {
    QWidget window;
    std::shared_ptr<EmulatorWidgetView> view;
    bool live = false;

    explicit LiveEmulatorWindow(BackendFixture& fixture,
                                std::shared_ptr<TouchFeedbackChannel> channel = nullptr)
        : view(std::make_shared<EmulatorWidgetView>(std::move(channel))) {
        fixture.pump = [] { QCoreApplication::processEvents(); };
        window.resize(420, 860);
        view->widget()->setParent(&window);
        view->widget()->setGeometry(window.rect());
        window.show();
        settleLayouts();
        EmulatorBackendServices services = fixture.services();
        services.makeView = [shown = view] { return shown; };
        fixture.make(services);
        fixture.run(fixture.backend->start());
        live = fixture.drive([&] { return host().screen()->paintedFrames() > 0; });
        EXPECT_TRUE(live) << "the emulator's first frame was never painted";
    }

    EmulatorSurfaceWidget& host() const { return *view->host(); }
};

} // namespace obrisk::test
