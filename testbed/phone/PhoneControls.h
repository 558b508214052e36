#pragma once

// The pieces every screen and the system chrome are made of: the layout's measures, the ways a node
// paints itself, and the common controls (lists that scroll, text fields, switch and chevron rows,
// the navigation bar, large titles, filled buttons, pages of big buttons). The controls that react
// read and change the phone's state.

#include "PhoneScene.h"
#include "PhoneState.h"
#include "PhoneStyle.h"

#include <functional>
#include <string>

namespace obrisk::testbed {

using PhonePaint = std::function<void(QPainter&, const PhoneNode&)>;

constexpr double phoneNavHeight = 44;
constexpr double phoneRowHeight = 48;
constexpr double phoneLargeTitleHeight = 56;

// The status bar's height, the safe area below the content and the inset at the sides (landscape
// keeps clear of the rounded corners).
double phoneStatusHeight(const PhoneRect& bounds);
double phoneSafeBottom(const PhoneRect& bounds);
double phoneSideInset(const PhoneRect& bounds);

PhonePaint phoneFillPaint(QColor colour);
PhonePaint phoneRoundedPaint(QColor colour, double radius);
// The node's label in one line, elided when it does not fit.
PhonePaint phoneTextPaint(QFont font, QColor colour,
                          Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);
// Text wrapped over several lines inside the node's frame.
PhonePaint phoneWrappedPaint(QFont font, QColor colour,
                             Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop);
// A hairline along the node's bottom, `inset` from its left.
PhonePaint phoneSeparatorPaint(const PhoneStyle& look, double inset);
void phoneDrawChevron(QPainter& painter, QPointF at, double size, QColor colour);

// One row of a grouped list: the rounded section card behind it is drawn by the section.
PhoneNode phoneSectionCard(const std::string& key, const PhoneRect& frame, const PhoneStyle& style);
// A wide button filled with one colour, its title in white (darker while pressed).
PhoneNode phoneFilledButton(const std::string& key, PhoneRect frame, const std::string& title, QColor colour,
                            bool pressed, const PhoneStyle& look, std::function<void()> tap);
// The large title at the top of a root page's scrolling content.
PhoneNode phoneLargeTitle(const std::string& key, double x, double top, double width,
                          const std::string& title, const PhoneStyle& look);
// A row with a label and its value, right-aligned.
PhoneNode phoneValueRow(const std::string& key, const PhoneRect& frame, const std::string& label,
                        const std::string& value, const PhoneStyle& look);
// The bar behind an inline title once a large title has scrolled away.
void phoneInlineTitle(PhoneNode& bar, const PhoneRect& bounds, const std::string& title,
                      const PhoneStyle& look);

// A vertical list whose content is `contentHeight` tall, scrolled by the front app's offset for `key`;
// `fill` adds the content, given where its top is drawn.
PhoneNode phoneScroller(PhoneState& s, const std::string& key, const PhoneRect& frame, double contentHeight,
                        const std::function<void(PhoneNode&, double top)>& fill);
// A field whose text is the app's text under `key`; a long press offers to paste.
PhoneNode phoneTextField(PhoneState& s, const std::string& key, const PhoneRect& frame,
                         const std::string& placeholder, bool multiline);
// A row with the app's switch under `key`; `onChange` hears each flip.
PhoneNode phoneSwitchRow(PhoneState& s, const std::string& key, const PhoneRect& frame,
                         const std::string& label, std::function<void(bool)> onChange = {});
PhoneNode phoneChevronRow(PhoneState& s, const std::string& key, const PhoneRect& frame,
                          const std::string& label, const std::string& value, std::function<void()> tap);
// The bar with the page's title and a back button naming the page before (none when empty).
PhoneNode phoneNavigationBar(PhoneState& s, const PhoneRect& bounds, const std::string& title,
                             const std::string& back);

// A page of large buttons under a title and a line about the app, with a status line under the
// buttons (Alerts, Chatter, the network demo).
class PhoneButtonPage {
public:
    PhoneButtonPage(const PhoneStyle& look, const PhoneRect& bounds, const PhoneRect& content,
                    const std::string& key, const std::string& title, const std::string& about,
                    std::string pressedKey);

    void button(const std::string& key, const std::string& title, QColor colour, std::function<void()> tap);
    // The page with its status line `key` and its bar.
    PhoneNode finish(const std::string& key, const std::string& status, PhoneNode bar);

private:
    PhoneStyle look_;
    double inset_, width_, y_;
    PhoneNode screen_;
    std::string pressedKey_;
};

} // namespace obrisk::testbed
