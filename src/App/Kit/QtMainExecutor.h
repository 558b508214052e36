#pragma once

// The app's main executor on the Qt event loop: posted work runs on the thread of the
// application object, in the order posted, between the loop's other events.
//
//   QtMainExecutor main;                  // before the application: it outlives the queued work
//   QApplication app(argc, argv);
//   spawnDetached(main.executor(), work(), "work");
//
// Work posted while no application exists, or while it is being destroyed, is dropped; so is work
// still queued when the executor goes (it would reach into the executor's own state). Light header.

#include "Runtime/MainExecutor.h"

#include <memory>

class QObject;

namespace obrisk {

class QtMainExecutor final : public MainExecutor {
public:
    QtMainExecutor();
    ~QtMainExecutor() override;

    void post(std::function<void()> work) override;
    bool isMainThread() const override;

private:
    // What posted work is queued for: the queue drops it with this object.
    std::unique_ptr<QObject> receiver_;
};

} // namespace obrisk
