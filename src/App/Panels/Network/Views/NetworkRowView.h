#pragma once

// One captured request in the network list, two lines in its 40-point row: the method, the status
// (red when the request failed; "failed" or "…" while there is no status), then at the end the
// duration and the size; under them the host and path, shortened in the middle. The whole row is
// one button, lit while the pointer is over it. Assistive technology reads "GET api.test/v1, 200"
// ("…, no status" without one).
//
//   auto* row = new NetworkRowView(parent);
//   row->setRow(networkRow);
//   row->onClick = [&] { session->select(networkRow.id); };
//
// Main thread only.

#include "App/Kit/WidgetMotion.h"
#include "App/Panes/Views/HoverRow.h"
#include "SkarvoClient/NetworkRow.h"

#include <QColor>

#include <functional>
#include <string>

namespace obrisk {

class NetworkRowView final : public HoverRow {
public:
    explicit NetworkRowView(QWidget* parent = nullptr);

    void setRow(const NetworkRow& row);
    const NetworkRow& row() const { return row_; }
    std::function<void()> onClick;

    static std::string statusText(const NetworkRow& row);
    // The file-style byte count, empty without a size.
    static std::string sizeText(const NetworkRow& row);
    static std::string accessibilityLabel(const NetworkRow& row);
    QColor statusColour() const;

    // Fades the row in from nothing (a request the list eases in); `settle` ends a fade at once, for
    // a row taken over by another request.
    void fadeIn(const MotionValue::Clock& clock);
    void settle();
    bool isFading() const { return fade_ != nullptr && fade_->isMoving(); }
    // The hover highlight, the primary colour at 7 %, comes and goes linearly in 0.12 s.
    static constexpr double hoverOpacity = 0.07;
    MotionValue& hoverMotion() { return hover_; }
    QColor hoverFill() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hoverChanged() override;

private:
    NetworkRow row_;
    MotionValue* fade_ = nullptr;
    MotionValue hover_{StageMotion::quick, 0};
};

} // namespace obrisk
