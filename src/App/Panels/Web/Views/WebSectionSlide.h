#pragma once

// The web pane's list area: the console list on the leading side, the request list on the
// trailing side, one of them shown. On a switch the one coming in slides from its own edge while
// it fades in, and the one going out slides back towards its own edge while it fades out, on the
// gentle spring; with less motion they only fade. Whatever lies outside the area is clipped.
//
//   auto* area = new WebSectionSlide(consoleList, requestList, parent);
//   area->setCurrent(WebSectionSlide::trailing);
//
// Main thread only.

#include <QWidget>

#include <array>

namespace obrisk {

class WidgetMotion;

class WebSectionSlide final : public QWidget {
public:
    enum Side { leading = 0, trailing = 1 };

    WebSectionSlide(QWidget* leadingPage, QWidget* trailingPage, QWidget* parent = nullptr);

    // Brings that side's page in (at once while the window is not on screen).
    void setCurrent(Side side);
    Side current() const { return current_; }
    QWidget* currentPage() const { return pages_[current_]; }
    QWidget* page(Side side) const { return pages_[side]; }
    // Each page's motion, for the tests' clocks.
    WidgetMotion& motion(Side side) { return *motions_[side]; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    std::array<QWidget*, 2> pages_;
    std::array<WidgetMotion*, 2> motions_{};
    Side current_ = leading;
};

} // namespace obrisk
