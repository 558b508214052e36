#pragma once

// A holder that brings its one widget in from its own top edge with a fade, and takes it out the
// same way: the widget starts a whole height above where it rests (clipped by the holder) and
// slides down as it fades in. Under reduced motion it only fades. The holder takes the room its
// widget asks for as soon as it comes, and gives it back once the widget has faded out.
//
//   auto* strip = new TopEdgeSlide(new QLabel(QStringLiteral("Saved.")), parent);
//   strip->setShown(true);
//
// Until its first setShown it is shown and hidden like any widget. With setRoomFollows the room it
// takes opens and closes with the motion instead (the widget coming down through it), so what stands
// below moves with it rather than jumping. With setSlides(false) the widget stands still in its room
// and only fades, for a part that comes in place while what is below makes way.
//
// Main thread only.

#include <QWidget>

namespace obrisk {

class WidgetMotion;

class TopEdgeSlide : public QWidget {
public:
    explicit TopEdgeSlide(QWidget* body, QWidget* parent = nullptr);

    // Comes in or goes out with motion (at once while its window is not on screen).
    void setShown(bool shown);
    bool shown() const;
    void setRoomFollows(bool follows);
    void setSlides(bool slides);
    QWidget* body() const { return body_; }
    WidgetMotion& motion();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    // The share of its widget's height it takes now: 1, or how far in it is when the room follows.
    double room() const;
    int bodyHeight(int width) const;

    QWidget* body_ = nullptr;
    WidgetMotion* motion_ = nullptr;
    bool roomFollows_ = false;
    bool slides_ = true;
};

} // namespace obrisk
