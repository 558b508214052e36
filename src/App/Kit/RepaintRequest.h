#pragma once

// Asks a widget for a repaint from any thread (a stream's reader, a decoder): requests made while
// one is still waiting are folded into it. It knows the widget only until detach(), which the
// widget calls as it goes, so a late request asks nothing of a deleted widget.
//
//   auto repaint = std::make_shared<RepaintRequest>(this);     // in the widget's constructor
//   layer->setOnChange([repaint] { repaint->ask(); });           // any thread
//   repaint->detach();                                           // in the widget's destructor

#include <mutex>

class QWidget;

namespace obrisk {

class RepaintRequest {
public:
    explicit RepaintRequest(QWidget* widget) : widget_(widget) { }

    void ask();
    void detach();

private:
    std::mutex mutex_;
    QWidget* widget_;
    bool queued_ = false;
};

} // namespace obrisk
