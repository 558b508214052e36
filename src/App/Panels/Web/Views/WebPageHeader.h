#pragma once

// The web pane's page header: the page's title ("Untitled page" when it has none), its address
// (shortened in the middle, selectable) and its browser with the engine when known, read by
// assistive technology as one element.
//
// Main thread only.

#include "DeviceControl/Protocol/ControlWebTypes.h"

#include <QWidget>

class QLabel;

namespace obrisk {

class WebPageHeader final : public QWidget {
public:
    explicit WebPageHeader(QWidget* parent = nullptr);

    void setPage(const ControlWebPage& page);
    QString titleText() const;
    QString urlText() const;
    QString browserText() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elideURL();

    QLabel* title_;
    QLabel* url_;
    QLabel* browser_;
    QString fullURL_;
};

} // namespace obrisk
