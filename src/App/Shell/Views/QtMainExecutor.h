#pragma once

// The app's main executor on the Qt event loop: posted work runs on the thread of the
// application object, in the order posted, between the loop's other events.
//
//   QtMainExecutor main;                  // before the application: it outlives the queued work
//   QApplication app(argc, argv);
//   spawnDetached(main.executor(), work(), "work");
//
// Work posted while no application exists, or while it is being destroyed, is dropped. Light
// header.

#include "Runtime/MainExecutor.h"

namespace obrisk {

class QtMainExecutor final : public MainExecutor {
public:
    void post(std::function<void()> work) override;
    bool isMainThread() const override;
};

} // namespace obrisk
