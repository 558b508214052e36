#pragma once

// One recorded request of the web pane, two lines and 40 points tall: the method, the failure or
// status (red when the request failed, "…" while neither is known), the duration and the size at
// the end of the first line; the address, shortened in the middle, on the second. Its tooltip is
// the address; assistive technology reads method, address and outcome.
//
// Main thread only.

#include "DeviceControl/Protocol/ControlWebTypes.h"

#include <QColor>
#include <QWidget>

namespace obrisk {

class WebRequestRow final : public QWidget {
public:
    static constexpr int rowHeight = 40;

    explicit WebRequestRow(QWidget* parent = nullptr);

    void setRequest(const ControlWebRequest& request);
    const ControlWebRequest& request() const { return request_; }
    // What the first line shows after the method, its colour, the duration and the size.
    QString outcomeText() const;
    QColor outcomeColour() const;
    QString durationText() const;
    QString sizeText() const;

    QSize sizeHint() const override { return {240, rowHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ControlWebRequest request_;
};

} // namespace obrisk
