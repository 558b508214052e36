#pragma once

// The model's pasteboard, file picker and the stage's screen questions answered by Qt: the
// application clipboard, the file dialog (a window of its own), the focus window's pixel ratio and
// the usable area of its screen (else of the primary screen).
//
//   services.pasteboard = std::make_shared<QtPasteboard>();
//   AppModelParts::Options options{.screens = std::make_shared<QtScreenMetrics>()};
//
// Main thread only, with a QGuiApplication running.

#include "App/Model/DesktopServices.h"
#include "App/Stage/ScreenMetrics.h"

namespace obrisk {

class QtPasteboard final : public Pasteboard {
public:
    std::optional<std::string> text() const override;
    void setPNG(std::string bytes) override;
};

class QtFilePicker final : public FilePicker {
public:
    boost::asio::awaitable<std::optional<std::filesystem::path>>
    chooseToOpen(FileOpenRequest request) override;
};

class QtScreenMetrics final : public ScreenMetrics {
public:
    std::optional<double> keyWindowScale() const override;
    std::optional<ScreenArea> visibleArea() const override;
};

} // namespace obrisk
