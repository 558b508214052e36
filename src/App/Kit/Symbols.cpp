#include "App/Kit/Symbols.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QtMath>

#include <cmath>
#include <functional>

namespace obrisk::Symbols {

namespace {

// Draws on the 24-unit grid with the pen and brush of `colour`.
struct Glyph {
    QPainter& p;
    QColor colour;
    double width;

    void pen() const {
        QPen pen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
    }
    void line(double x1, double y1, double x2, double y2) const {
        pen();
        p.drawLine(QPointF(x1, y1), QPointF(x2, y2));
    }
    void lines(std::initializer_list<QPointF> points) const {
        pen();
        QPainterPath path;
        bool first = true;
        for (const QPointF& point : points) {
            if (first) {
                path.moveTo(point);
                first = false;
            } else {
                path.lineTo(point);
            }
        }
        p.drawPath(path);
    }
    void shape(std::initializer_list<QPointF> points, bool filled) const {
        QPolygonF polygon(points);
        if (filled) {
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
        } else {
            pen();
        }
        p.drawPolygon(polygon);
    }
    void rect(double x, double y, double w, double h, double r, bool filled = false) const {
        if (filled) {
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
        } else {
            pen();
        }
        p.drawRoundedRect(QRectF(x, y, w, h), r, r);
    }
    void circle(double cx, double cy, double r, bool filled = false) const {
        if (filled) {
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
        } else {
            pen();
        }
        p.drawEllipse(QPointF(cx, cy), r, r);
    }
    // An arc (degrees, counter-clockwise from three o'clock, y up as the toolkit counts) and, when
    // asked, an arrowhead at its end pointing along it.
    void arc(double cx, double cy, double r, double startDeg, double spanDeg, bool arrow = false) const {
        pen();
        QRectF box(cx - r, cy - r, 2 * r, 2 * r);
        QPainterPath path;
        path.arcMoveTo(box, startDeg);
        path.arcTo(box, startDeg, spanDeg);
        p.drawPath(path);
        if (!arrow) {
            return;
        }
        double end = qDegreesToRadians(startDeg + spanDeg);
        QPointF tip(cx + r * std::cos(end), cy - r * std::sin(end));
        // The tangent, in the direction of travel.
        double sign = spanDeg >= 0 ? 1 : -1;
        QPointF along(-std::sin(end) * sign, -std::cos(end) * sign);
        QPointF across(along.y(), -along.x());
        double size = 3.2;
        lines({tip - along * size + across * size, tip, tip - along * size - across * size});
    }
    void head(QPointF tip, QPointF from, double size = 4) const {
        QPointF d = tip - from;
        double length = std::hypot(d.x(), d.y());
        if (length == 0) {
            return;
        }
        QPointF along = d / length;
        QPointF across(-along.y(), along.x());
        lines({tip - along * size + across * size, tip, tip - along * size - across * size});
    }
    void arrow(double x1, double y1, double x2, double y2, double size = 4) const {
        line(x1, y1, x2, y2);
        head({x2, y2}, {x1, y1}, size);
    }
    void slash() const { line(4, 3, 20, 21); }
};

using Drawing = std::function<void(const Glyph&)>;

void eye(const Glyph& g) {
    g.pen();
    QPainterPath lid;
    lid.moveTo(2.5, 12);
    lid.quadTo(12, 2.5, 21.5, 12);
    lid.quadTo(12, 21.5, 2.5, 12);
    g.p.drawPath(lid);
    g.circle(12, 12, 2.8, true);
}

void speaker(const Glyph& g) {
    g.shape({{3, 9.5}, {6.5, 9.5}, {11, 5.5}, {11, 18.5}, {6.5, 14.5}, {3, 14.5}}, false);
}
// A globe: its outline, one meridian and the equator.
void globe(const Glyph& g) {
    g.circle(12, 12, 9);
    g.pen();
    g.p.drawEllipse(QRectF(8, 3, 8, 18));
    g.line(3, 12, 21, 12);
}
void magnifier(const Glyph& g) {
    g.circle(10.5, 10.5, 6.5);
    g.line(15.2, 15.2, 20, 20);
}
void phone(const Glyph& g) {
    g.rect(7, 2.5, 10, 19, 2.5);
    g.line(10.5, 5, 13.5, 5);
}
void crownUpright(const Glyph& g) {
    g.rect(9, 7, 6, 10, 1.8);
    g.line(9, 10.3, 15, 10.3);
    g.line(9, 13.7, 15, 13.7);
}
void plug(const Glyph& g) {
    g.rect(7, 7, 10, 7, 2);
    g.line(10, 3.5, 10, 7);
    g.line(14, 3.5, 14, 7);
    g.line(12, 14, 12, 21);
}
void wifiArcs(const Glyph& g, double cx, double cy, double scale) {
    g.circle(cx, cy, 1.3 * scale, true);
    for (double r : {4.5, 8.5, 12.5}) {
        g.arc(cx, cy, r * scale, 50, 80);
    }
}
void hammerShape(const Glyph& g) {
    g.rect(5, 4, 13, 5, 1.5);
    g.line(12, 9, 12, 21);
}

const QHash<QString, Drawing>& drawings() {
    static const QHash<QString, Drawing> table{
        {"sidebar.left",
         [](const Glyph& g) {
             g.rect(3, 5, 18, 14, 3);
             g.line(9, 5, 9, 19);
             g.line(5, 8.5, 7, 8.5);
             g.line(5, 11.5, 7, 11.5);
         }},
        {"link",
         [](const Glyph& g) {
             g.p.save();
             g.p.translate(12, 12);
             g.p.rotate(-45);
             g.rect(-10, -3, 10.5, 6, 3);
             g.rect(-0.5, -3, 10.5, 6, 3);
             g.p.restore();
         }},
        {"scope",
         [](const Glyph& g) {
             g.circle(12, 12, 7);
             g.line(12, 2.5, 12, 6.5);
             g.line(12, 17.5, 12, 21.5);
             g.line(2.5, 12, 6.5, 12);
             g.line(17.5, 12, 21.5, 12);
             g.circle(12, 12, 1.4, true);
         }},
        // The inspector's: an empty screen, live reading, a copy and its done mark, a narrowed search.
        {"viewfinder",
         [](const Glyph& g) {
             g.lines({{4, 9}, {4, 4}, {9, 4}});
             g.lines({{15, 4}, {20, 4}, {20, 9}});
             g.lines({{20, 15}, {20, 20}, {15, 20}});
             g.lines({{9, 20}, {4, 20}, {4, 15}});
         }},
        {"dot.radiowaves.left.and.right",
         [](const Glyph& g) {
             g.circle(12, 12, 1.8, true);
             g.arc(12, 12, 5, 135, 90);
             g.arc(12, 12, 5, -45, 90);
             g.arc(12, 12, 9, 140, 80);
             g.arc(12, 12, 9, -40, 80);
         }},
        {"checkmark",
         [](const Glyph& g) {
             g.lines({{5, 12.5}, {10, 17.5}, {19, 6.5}});
         }},
        {"doc.on.doc",
         [](const Glyph& g) {
             g.rect(8, 7, 11, 14, 2);
             g.lines({{5, 16}, {5, 5}, {7, 3}, {15, 3}});
         }},
        {"line.3.horizontal.decrease",
         [](const Glyph& g) {
             g.line(4, 7, 20, 7);
             g.line(7, 12, 17, 12);
             g.line(10, 17, 14, 17);
         }},
        {"xmark",
         [](const Glyph& g) {
             g.line(6.5, 6.5, 17.5, 17.5);
             g.line(17.5, 6.5, 6.5, 17.5);
         }},
        {"minus", [](const Glyph& g) { g.line(6, 12, 18, 12); }},
        {"film",
         [](const Glyph& g) {
             g.rect(4, 3, 16, 18, 2);
             g.line(8, 3, 8, 21);
             g.line(16, 3, 16, 21);
             for (double y : {7.5, 12.0, 16.5}) {
                 g.line(4, y, 8, y);
                 g.line(16, y, 20, y);
             }
         }},
        {"stop.circle.fill",
         [](const Glyph& g) {
             g.circle(12, 12, 9.5, true);
             g.p.setBrush(Qt::white);
             g.p.setPen(Qt::NoPen);
             g.p.drawRoundedRect(QRectF(8.5, 8.5, 7, 7), 1.2, 1.2);
         }},
        {"stop.fill", [](const Glyph& g) { g.rect(6, 6, 12, 12, 2.2, true); }},
        {"play.fill",
         [](const Glyph& g) {
             g.shape({{7, 4.5}, {19.5, 12}, {7, 19.5}}, true);
         }},
        {"pause.fill",
         [](const Glyph& g) {
             g.rect(6, 5, 4.2, 14, 1.2, true);
             g.rect(13.8, 5, 4.2, 14, 1.2, true);
         }},
        {"house",
         [](const Glyph& g) {
             g.lines({{3.5, 11.5}, {12, 4}, {20.5, 11.5}});
             g.lines({{6, 9.5}, {6, 20}, {18, 20}, {18, 9.5}});
             g.lines({{10, 20}, {10, 14.5}, {14, 14.5}, {14, 20}});
         }},
        {"lock",
         [](const Glyph& g) {
             g.lines({{8, 11}, {8, 8}});
             g.arc(12, 8, 4, 180, -180);
             g.lines({{16, 8}, {16, 11}});
             g.rect(5.5, 11, 13, 10, 2, true);
         }},
        {"speaker.plus",
         [](const Glyph& g) {
             speaker(g);
             g.line(14.5, 12, 20.5, 12);
             g.line(17.5, 9, 17.5, 15);
         }},
        {"speaker.minus",
         [](const Glyph& g) {
             speaker(g);
             g.line(14.5, 12, 20.5, 12);
         }},
        {"button.vertical.right.press",
         [](const Glyph& g) {
             g.rect(5, 3, 11, 18, 2.5);
             g.rect(17.5, 6.5, 2.6, 6, 1.3, true);
         }},
        {"digitalcrown.arrow.counterclockwise",
         [](const Glyph& g) {
             crownUpright(g);
             g.arc(12, 12, 9, 30, 120, true);
         }},
        {"digitalcrown.arrow.clockwise",
         [](const Glyph& g) {
             crownUpright(g);
             g.arc(12, 12, 9, 150, -120, true);
         }},
        {"digitalcrown.horizontal.press",
         [](const Glyph& g) {
             g.rect(6, 11, 12, 7, 2);
             g.line(10, 11, 10, 18);
             g.line(14, 11, 14, 18);
             g.arrow(12, 2.5, 12, 8, 3);
         }},
        {"chevron.backward",
         [](const Glyph& g) {
             g.lines({{15, 5}, {8, 12}, {15, 19}});
         }},
        {"chevron.left",
         [](const Glyph& g) {
             g.lines({{15, 5}, {8, 12}, {15, 19}});
         }},
        {"chevron.right",
         [](const Glyph& g) {
             g.lines({{9, 5}, {16, 12}, {9, 19}});
         }},
        {"rotate.right",
         [](const Glyph& g) {
             g.rect(4, 10, 12, 10, 2);
             g.arc(12, 11, 7, 150, -120, true);
         }},
        {"camera",
         [](const Glyph& g) {
             g.rect(3, 7, 18, 13, 3);
             g.lines({{8, 7}, {9.5, 4.5}, {14.5, 4.5}, {16, 7}});
             g.circle(12, 13.5, 3.8);
         }},
        {"record.circle",
         [](const Glyph& g) {
             g.circle(12, 12, 9);
             g.circle(12, 12, 5, true);
         }},
        {"magnifyingglass", [](const Glyph& g) { magnifier(g); }},
        {"plus.magnifyingglass",
         [](const Glyph& g) {
             magnifier(g);
             g.line(8, 10.5, 13, 10.5);
             g.line(10.5, 8, 10.5, 13);
         }},
        {"minus.magnifyingglass",
         [](const Glyph& g) {
             magnifier(g);
             g.line(8, 10.5, 13, 10.5);
         }},
        {"1.magnifyingglass",
         [](const Glyph& g) {
             magnifier(g);
             g.lines({{9.3, 8.6}, {10.9, 7.4}, {10.9, 13.6}});
         }},
        {"arrow.down.right.and.arrow.up.left",
         [](const Glyph& g) {
             g.arrow(4, 4, 10, 10, 3.5);
             g.arrow(20, 20, 14, 14, 3.5);
         }},
        {"arrow.up.left.and.arrow.down.right",
         [](const Glyph& g) {
             g.arrow(10, 10, 4, 4, 3.5);
             g.arrow(14, 14, 20, 20, 3.5);
         }},
        {"iphone", [](const Glyph& g) { phone(g); }},
        {"iphone.gen3", [](const Glyph& g) { phone(g); }},
        {"apps.iphone",
         [](const Glyph& g) {
             phone(g);
             // Four app tiles on the screen.
             for (auto [x, y] :
                  {std::pair{9.6, 9.0}, std::pair{12.6, 9.0}, std::pair{9.6, 12.0}, std::pair{12.6, 12.0}}) {
                 g.rect(x, y, 1.8, 1.8, 0.5);
             }
         }},
        {"hand.point.up",
         [](const Glyph& g) {
             g.rect(10, 2.5, 4, 11, 2);
             g.rect(6, 10.5, 12, 11, 4.5);
         }},
        {"macwindow",
         [](const Glyph& g) {
             g.rect(3, 5, 18, 14, 2.5);
             g.line(3, 9, 21, 9);
             for (double x : {5.6, 7.6, 9.6}) {
                 g.circle(x, 7, 0.55, true);
             }
         }},
        {"macwindow.on.rectangle",
         [](const Glyph& g) {
             // The window in front hides the corner of the one behind.
             g.pen();
             QPainterPath behind;
             behind.moveTo(8, 9);
             behind.lineTo(8, 5);
             behind.quadTo(8, 3, 10, 3);
             behind.lineTo(19, 3);
             behind.quadTo(21, 3, 21, 5);
             behind.lineTo(21, 11);
             behind.quadTo(21, 13, 19, 13);
             behind.lineTo(16, 13);
             g.p.drawPath(behind);
             g.rect(3, 9, 13, 11, 2);
             g.line(3, 12.5, 16, 12.5);
         }},
        {"arrow.clockwise", [](const Glyph& g) { g.arc(12, 12, 7.5, 100, -300, true); }},
        {"play",
         [](const Glyph& g) {
             g.shape({QPointF(7, 4.5), QPointF(19, 12), QPointF(7, 19.5)}, false);
         }},
        {"stop", [](const Glyph& g) { g.rect(5.5, 5.5, 13, 13, 2.2); }},
        {"trash",
         [](const Glyph& g) {
             g.line(4, 6.5, 20, 6.5);
             g.lines({QPointF(9, 6.5), QPointF(9.5, 3.5), QPointF(14.5, 3.5), QPointF(15, 6.5)});
             g.lines({QPointF(6, 6.5), QPointF(7, 20.5), QPointF(17, 20.5), QPointF(18, 6.5)});
             g.line(10, 10, 10, 17);
             g.line(14, 10, 14, 17);
         }},
        {"bell.badge",
         [](const Glyph& g) {
             g.lines({QPointF(4, 17), QPointF(6.5, 14), QPointF(6.5, 10), QPointF(8, 6.5), QPointF(12, 4.5),
                      QPointF(16, 6.5), QPointF(17.5, 10), QPointF(17.5, 14), QPointF(20, 17),
                      QPointF(4, 17)});
             g.line(10, 20, 14, 20);
             g.circle(18.5, 5, 2.5, true);
         }},
        {"rotate.left",
         [](const Glyph& g) {
             g.rect(8, 10, 12, 10, 2);
             g.arc(12, 11, 7, 30, 120, true);
         }},
        {"arrow.uturn.down",
         [](const Glyph& g) {
             g.lines({QPointF(7, 14), QPointF(7, 8)});
             g.arc(11.5, 8, 4.5, 180, -180);
             g.lines({QPointF(16, 8), QPointF(16, 19)});
             g.lines({QPointF(12.5, 15.5), QPointF(16, 19), QPointF(19.5, 15.5)});
         }},
        {"sun.max",
         [](const Glyph& g) {
             g.circle(12, 12, 4);
             for (int i = 0; i < 8; ++i) {
                 double angle = i * 3.14159265358979 / 4;
                 g.line(12 + 6.5 * std::cos(angle), 12 + 6.5 * std::sin(angle), 12 + 9 * std::cos(angle),
                        12 + 9 * std::sin(angle));
             }
         }},
        {"moon",
         [](const Glyph& g) {
             g.pen();
             QPainterPath crescent;
             crescent.addEllipse(QRectF(4, 4, 16, 16));
             QPainterPath bite;
             bite.addEllipse(QRectF(9, 1, 14, 14));
             g.p.drawPath(crescent.subtracted(bite));
         }},
        {"chevron.up",
         [](const Glyph& g) {
             g.lines({QPointF(6, 15), QPointF(12, 9), QPointF(18, 15)});
         }},
        {"doc",
         [](const Glyph& g) {
             g.lines({QPointF(14, 3), QPointF(6, 3), QPointF(6, 21), QPointF(18, 21), QPointF(18, 7),
                      QPointF(14, 3), QPointF(14, 7), QPointF(18, 7)});
         }},
        {"plus",
         [](const Glyph& g) {
             g.line(12, 4.5, 12, 19.5);
             g.line(4.5, 12, 19.5, 12);
         }},
        {"ellipsis",
         [](const Glyph& g) {
             for (double x : {5.5, 12.0, 18.5}) {
                 g.circle(x, 12, 1.5, true);
             }
         }},
        {"app.dashed",
         [](const Glyph& g) {
             g.pen();
             QPen dashed = g.p.pen();
             dashed.setStyle(Qt::DashLine);
             g.p.setPen(dashed);
             g.p.setBrush(Qt::NoBrush);
             g.p.drawRoundedRect(QRectF(4, 4, 16, 16), 4.5, 4.5);
         }},
        {"arrow.uturn.backward",
         [](const Glyph& g) {
             g.pen();
             QPainterPath path;
             path.moveTo(19, 19);
             path.lineTo(19, 14);
             path.cubicTo(19, 10, 17, 8, 13, 8);
             path.lineTo(5, 8);
             g.p.drawPath(path);
             g.head({5, 8}, {9, 8});
         }},
        {"hand.raised.slash",
         [](const Glyph& g) {
             g.rect(7, 9, 11, 12, 4.5);
             g.line(9.5, 9, 9.5, 4.5);
             g.line(12.5, 9, 12.5, 3.5);
             g.line(15.5, 9, 15.5, 4.5);
             g.slash();
         }},
        {"square.and.arrow.down",
         [](const Glyph& g) {
             g.lines({{8, 10}, {4.5, 10}, {4.5, 21}, {19.5, 21}, {19.5, 10}, {16, 10}});
             g.arrow(12, 3, 12, 15.5);
         }},
        {"square.and.arrow.up",
         [](const Glyph& g) {
             g.lines({{8, 10}, {4.5, 10}, {4.5, 21}, {19.5, 21}, {19.5, 10}, {16, 10}});
             g.arrow(12, 15.5, 12, 3);
         }},
        {"exclamationmark.triangle",
         [](const Glyph& g) {
             g.shape({{12, 3}, {21.5, 20}, {2.5, 20}}, false);
             g.line(12, 9, 12, 13.5);
             g.circle(12, 16.8, 1.1, true);
         }},
        {"rectangle.dashed",
         [](const Glyph& g) {
             QPen pen(g.colour, g.width, Qt::CustomDashLine, Qt::RoundCap, Qt::RoundJoin);
             pen.setDashPattern({1.5, 2.2});
             g.p.setPen(pen);
             g.p.setBrush(Qt::NoBrush);
             g.p.drawRoundedRect(QRectF(3.5, 6, 17, 12), 2.5, 2.5);
         }},
        {"cable.connector", [](const Glyph& g) { plug(g); }},
        {"cable.connector.slash",
         [](const Glyph& g) {
             plug(g);
             g.slash();
         }},
        {"cable.connector.horizontal",
         [](const Glyph& g) {
             g.rect(7, 7, 7, 10, 2);
             g.line(14, 10, 17.5, 10);
             g.line(14, 14, 17.5, 14);
             g.line(3, 12, 7, 12);
         }},
        {"dial.medium",
         [](const Glyph& g) {
             g.circle(12, 12, 8.5);
             g.line(12, 12, 16, 8);
             g.circle(12, 12, 1.3, true);
             g.line(12, 5.5, 12, 6.8);
             g.line(5.5, 12, 6.8, 12);
             g.line(18.5, 12, 17.2, 12);
         }},
        {"wifi", [](const Glyph& g) { wifiArcs(g, 12, 18.5, 1); }},
        {"waveform.path",
         [](const Glyph& g) {
             g.lines({{2.5, 12}, {6, 12}, {8.5, 5}, {12, 19}, {15, 8}, {17.5, 12}, {21.5, 12}});
         }},
        {"cpu",
         [](const Glyph& g) {
             g.rect(6, 6, 12, 12, 2);
             g.rect(9.5, 9.5, 5, 5, 1, true);
             for (double at : {9.0, 12.0, 15.0}) {
                 g.line(at, 2.5, at, 6);
                 g.line(at, 18, at, 21.5);
                 g.line(2.5, at, 6, at);
                 g.line(18, at, 21.5, at);
             }
         }},
        {"memorychip",
         [](const Glyph& g) {
             g.rect(3, 7, 18, 9, 1.5);
             for (double x : {7.0, 10.5, 14.0, 17.5}) {
                 g.line(x, 16, x, 19.5);
             }
             g.rect(6.5, 9.5, 4, 4, 0.8, true);
             g.rect(13.5, 9.5, 4, 4, 0.8, true);
         }},
        {"arrow.up.arrow.down",
         [](const Glyph& g) {
             g.arrow(8, 20, 8, 4);
             g.arrow(16, 4, 16, 20);
         }},
        {"point.3.connected.trianglepath.dotted",
         [](const Glyph& g) {
             g.circle(12, 4.5, 2.2, true);
             g.circle(4.5, 18.5, 2.2, true);
             g.circle(19.5, 18.5, 2.2, true);
             g.line(10.8, 6.8, 5.8, 16.2);
             g.line(13.2, 6.8, 18.2, 16.2);
             for (double x : {8.5, 12.0, 15.5}) {
                 g.circle(x, 18.5, 0.8, true);
             }
         }},
        {"battery.100percent",
         [](const Glyph& g) {
             g.rect(2.5, 7, 17, 10, 2.5);
             g.rect(4.5, 9, 13, 6, 1.2, true);
             g.line(21.5, 10.5, 21.5, 13.5);
         }},
        {"internaldrive",
         [](const Glyph& g) {
             g.rect(3, 6, 18, 12, 2.5);
             g.line(3, 13, 21, 13);
             g.circle(17, 15.5, 1, true);
         }},
        {"wifi.exclamationmark",
         [](const Glyph& g) {
             wifiArcs(g, 10, 18.5, 0.8);
             g.line(20.5, 7, 20.5, 13.5);
             g.circle(20.5, 17, 1.1, true);
         }},
        {"lock.iphone",
         [](const Glyph& g) {
             g.rect(6, 2.5, 12, 19, 2.5);
             g.arc(12, 10.5, 2.2, 180, -180);
             g.rect(9, 10.5, 6, 5, 1, true);
         }},
        {"video.slash",
         [](const Glyph& g) {
             g.rect(3, 7, 12.5, 10, 2.5);
             g.shape({{15.5, 10.5}, {21, 7.5}, {21, 16.5}, {15.5, 13.5}}, false);
             g.slash();
         }},
        {"hammer", [](const Glyph& g) { hammerShape(g); }},
        {"chevron.down",
         [](const Glyph& g) {
             g.lines({{6, 9}, {12, 15}, {18, 9}});
         }},
        {"text.alignleft",
         [](const Glyph& g) {
             g.line(4, 6, 20, 6);
             g.line(4, 10, 15, 10);
             g.line(4, 14, 20, 14);
             g.line(4, 18, 13, 18);
         }},
        {"accessibility",
         [](const Glyph& g) {
             g.circle(12, 12, 9.5);
             g.circle(12, 7.5, 1.5, true);
             g.lines({{7, 10}, {12, 11}, {17, 10}});
             g.line(12, 11, 12, 14.5);
             g.lines({{9.5, 18.5}, {12, 14.5}, {14.5, 18.5}});
         }},
        {"waveform.path.ecg",
         [](const Glyph& g) {
             g.lines({{2, 12}, {7, 12}, {9, 7}, {12, 18}, {14.5, 9}, {16.5, 12}, {22, 12}});
         }},
        {"tuningfork",
         [](const Glyph& g) {
             g.lines({{9, 3}, {9, 11}, {12, 14}, {15, 11}, {15, 3}});
             g.line(12, 14, 12, 21);
         }},
        {"shippingbox",
         [](const Glyph& g) {
             // A parcel: the lid's line across, the tape down the middle of the lid.
             g.shape({{4, 8}, {7, 4}, {17, 4}, {20, 8}, {20, 20}, {4, 20}}, false);
             g.line(4, 8, 20, 8);
             g.lines({{10, 4}, {10, 12}, {14, 12}, {14, 4}});
         }},
        {"atom",
         [](const Glyph& g) {
             // Three orbits about a nucleus.
             g.circle(12, 12, 1.6, true);
             g.pen();
             for (double turn : {0.0, 60.0, 120.0}) {
                 g.p.save();
                 g.p.translate(12, 12);
                 g.p.rotate(turn);
                 g.p.drawEllipse(QPointF(0, 0), 9.5, 3.8);
                 g.p.restore();
             }
         }},
        {"bird",
         [](const Glyph& g) {
             // A bird in flight: two wings meeting at the body.
             g.lines({{3, 9}, {7, 7}, {12, 13}, {17, 7}, {21, 9}});
             g.lines({{10, 14}, {12, 17}, {14, 14}});
         }},
        {"folder",
         [](const Glyph& g) {
             g.shape({{3, 6}, {9, 6}, {11, 8}, {21, 8}, {21, 19}, {3, 19}}, false);
         }},
        {"folder.badge.plus",
         [](const Glyph& g) {
             g.lines({{14, 19}, {3, 19}, {3, 6}, {9, 6}, {11, 8}, {21, 8}, {21, 12}});
             g.line(19, 14.5, 19, 21.5);
             g.line(15.5, 18, 22.5, 18);
         }},
        {"play",
         [](const Glyph& g) {
             g.shape({{8, 5}, {19.5, 12}, {8, 19}}, false);
         }},
        {"bookmark",
         [](const Glyph& g) {
             g.shape({{6.5, 3.5}, {17.5, 3.5}, {17.5, 20.5}, {12, 16}, {6.5, 20.5}}, false);
         }},
        {"globe",
         [](const Glyph& g) {
             g.circle(12, 12, 9);
             g.line(3, 12, 21, 12);
             g.pen();
             g.p.drawEllipse(QRectF(8, 3, 8, 18));
         }},
        {"hammer.slash",
         [](const Glyph& g) {
             hammerShape(g);
             g.slash();
         }},
        {"arrow.triangle.2.circlepath",
         [](const Glyph& g) {
             g.arc(12, 12, 7.5, 160, -130, true);
             g.arc(12, 12, 7.5, -20, -130, true);
         }},
        {"arrow.up.forward.app",
         [](const Glyph& g) {
             g.lines({{11, 5.5}, {6.5, 5.5}});
             g.pen();
             g.p.drawRoundedRect(QRectF(3.5, 5.5, 15, 15), 3, 3);
             g.arrow(10.5, 13.5, 20, 4, 4);
         }},
        {"bolt.horizontal",
         [](const Glyph& g) {
             g.shape({{2.5, 13}, {11, 6.5}, {11, 10.5}, {21.5, 11}, {13, 17.5}, {13, 13.5}}, true);
         }},
        // The agents pane's and the agent capsules'.
        {"tray",
         [](const Glyph& g) {
             g.lines({{3, 13}, {8, 13}, {9.5, 16}, {14.5, 16}, {16, 13}, {21, 13}});
             g.lines({{3, 13}, {6, 5}, {18, 5}, {21, 13}, {21, 19}, {3, 19}, {3, 13}});
         }},
        {"terminal",
         [](const Glyph& g) {
             g.rect(2.5, 4, 19, 16, 3);
             g.lines({{6.5, 9}, {9.5, 12}, {6.5, 15}});
             g.line(11.5, 15.5, 16.5, 15.5);
         }},
        {"square.stack.3d.up",
         [](const Glyph& g) {
             g.shape({{12, 3}, {21, 7.5}, {12, 12}, {3, 7.5}}, false);
             g.lines({{3, 12}, {12, 16.5}, {21, 12}});
             g.lines({{3, 16.5}, {12, 21}, {21, 16.5}});
         }},
        {"chevron.left.forwardslash.chevron.right",
         [](const Glyph& g) {
             g.lines({{7, 7}, {2.5, 12}, {7, 17}});
             g.lines({{17, 7}, {21.5, 12}, {17, 17}});
             g.line(14, 5, 10, 19);
         }},
        {"cursorarrow.rays",
         [](const Glyph& g) {
             g.shape({{10, 10}, {20.5, 14}, {16, 15.5}, {14.5, 20}}, false);
             g.line(7.5, 2.5, 7.5, 5);
             g.line(2.5, 7.5, 5, 7.5);
             g.line(3.8, 3.8, 5.5, 5.5);
             g.line(11.2, 3.8, 9.5, 5.5);
             g.line(3.8, 11.2, 5.5, 9.5);
         }},
        {"checkmark.circle.fill",
         [](const Glyph& g) {
             g.circle(12, 12, 9.5, true);
             Glyph mark{g.p, Qt::white, g.width * 1.2};
             mark.lines({{7.5, 12.5}, {10.5, 15.5}, {16.5, 8.5}});
         }},
        {"xmark.circle.fill",
         [](const Glyph& g) {
             g.circle(12, 12, 9.5, true);
             Glyph mark{g.p, Qt::white, g.width * 1.2};
             mark.line(8.5, 8.5, 15.5, 15.5);
             mark.line(15.5, 8.5, 8.5, 15.5);
         }},
        {"exclamationmark.triangle.fill",
         [](const Glyph& g) {
             g.p.setPen(QPen(g.colour, g.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
             g.p.setBrush(g.colour);
             g.p.drawPolygon(QPolygonF({QPointF(12, 3), QPointF(21.5, 20), QPointF(2.5, 20)}));
             Glyph mark{g.p, Qt::white, g.width * 1.2};
             mark.line(12, 9, 12, 14);
             mark.circle(12, 17, 0.9, true);
         }},
        {"sparkle",
         [](const Glyph& g) {
             QPainterPath star;
             star.moveTo(12, 2);
             star.quadTo(13, 11, 22, 12);
             star.quadTo(13, 13, 12, 22);
             star.quadTo(11, 13, 2, 12);
             star.quadTo(11, 11, 12, 2);
             g.p.setPen(Qt::NoPen);
             g.p.setBrush(g.colour);
             g.p.drawPath(star);
         }},
        {"ladybug",
         [](const Glyph& g) {
             g.pen();
             g.p.drawEllipse(QRectF(5.5, 7, 13, 14.5));
             g.p.drawEllipse(QRectF(9, 3, 6, 5));
             g.line(12, 8.5, 12, 21);
             g.circle(9, 12, 1, true);
             g.circle(15, 12, 1, true);
             g.circle(9, 16.5, 1, true);
             g.circle(15, 16.5, 1, true);
         }},
        {"slider.horizontal.3",
         [](const Glyph& g) {
             for (auto [y, x] : {std::pair{6.0, 15.0}, std::pair{12.0, 8.0}, std::pair{18.0, 13.0}}) {
                 g.line(3, y, 21, y);
                 g.circle(x, y, 2.3, true);
             }
         }},
        {"gauge.with.dots.needle.33percent",
         [](const Glyph& g) {
             g.arc(12, 15, 9, 0, 180);
             g.line(12, 15, 8, 9.5);
             g.circle(12, 15, 1.6, true);
             g.circle(5, 13, 0.7, true);
             g.circle(19, 13, 0.7, true);
             g.circle(12, 8.2, 0.7, true);
         }},
        {"square.grid.2x2",
         [](const Glyph& g) {
             for (auto [x, y] :
                  {std::pair{4.0, 4.0}, std::pair{13.0, 4.0}, std::pair{4.0, 13.0}, std::pair{13.0, 13.0}}) {
                 g.rect(x, y, 7, 7, 1.8);
             }
         }},
        {"network",
         [](const Glyph& g) {
             globe(g);
             g.line(5, 7.5, 19, 7.5);
             g.line(5, 16.5, 19, 16.5);
         }},
        // A page's requests that are not read on this kind of device.
        {"network.slash",
         [](const Glyph& g) {
             globe(g);
             g.slash();
         }},
        {"wand.and.rays",
         [](const Glyph& g) {
             g.line(4, 20, 14.5, 9.5);
             g.line(17, 2.5, 17, 5);
             g.line(17, 9.5, 17, 12);
             g.line(20.5, 7, 22, 7);
             g.line(12, 7, 13.5, 7);
             g.line(19.5, 4.2, 20.7, 3);
             g.line(19.5, 9.8, 20.7, 11);
         }},
        // The device list's forms, row controls and ways in.
        {"smartphone",
         [](const Glyph& g) {
             g.rect(7, 2.5, 10, 19, 2);
             g.circle(12, 5.2, 0.8, true);
         }},
        {"ipad",
         [](const Glyph& g) {
             g.rect(4.5, 3, 15, 18, 2.2);
             g.circle(12, 18.5, 0.8, true);
         }},
        {"applewatch",
         [](const Glyph& g) {
             g.rect(7, 6.5, 10, 11, 2.8);
             g.line(9, 6.5, 9.5, 2.5);
             g.line(15, 6.5, 14.5, 2.5);
             g.line(9, 17.5, 9.5, 21.5);
             g.line(15, 17.5, 14.5, 21.5);
         }},
        {"tv",
         [](const Glyph& g) {
             g.rect(3, 5, 18, 12, 2);
             g.line(8, 20, 16, 20);
         }},
        {"checklist",
         [](const Glyph& g) {
             for (double y : {6.0, 12.0, 18.0}) {
                 g.lines({{3.5, y}, {5, y + 1.5}, {7.5, y - 1.5}});
                 g.line(11, y, 20.5, y);
             }
         }},
        {"square.on.square",
         [](const Glyph& g) {
             g.rect(8, 8, 12.5, 12.5, 2);
             g.lines({{16, 5.5}, {16, 5}, {15, 3.5}, {5, 3.5}, {3.5, 5}, {3.5, 15}, {5, 16}, {5.5, 16}});
         }},
        {"photo",
         [](const Glyph& g) {
             g.rect(3, 5, 18, 14, 2);
             g.circle(8.5, 9.5, 1.6);
             g.lines({{3.5, 17}, {9, 12}, {13, 15.5}, {16, 13}, {20.5, 17}});
         }},
        {"rectangle.split.2x1",
         [](const Glyph& g) {
             g.rect(3, 6, 18, 12, 2);
             g.line(12, 6, 12, 18);
         }},
        {"power",
         [](const Glyph& g) {
             g.arc(12, 13, 7.5, 125, 290);
             g.line(12, 3.5, 12, 12);
         }},
        {"eraser",
         [](const Glyph& g) {
             g.shape({{4, 15}, {13, 6}, {20, 13}, {13.5, 19.5}, {8.5, 19.5}}, false);
             g.line(8.5, 10.5, 15.5, 17.5);
             g.line(13.5, 19.5, 20, 19.5);
         }},
        {"stop.circle",
         [](const Glyph& g) {
             g.circle(12, 12, 9);
             g.rect(9, 9, 6, 6, 1.2, true);
         }},
        {"text.bubble",
         [](const Glyph& g) {
             g.shape({{3.5, 4.5}, {20.5, 4.5}, {20.5, 16}, {10, 16}, {6, 20}, {6, 16}, {3.5, 16}}, false);
             g.line(7.5, 8.5, 16.5, 8.5);
             g.line(7.5, 12, 13.5, 12);
         }},
        {"eye", eye},
        {"wifi.slash",
         [](const Glyph& g) {
             wifiArcs(g, 12, 18.5, 1);
             g.slash();
         }},
        {"eye.slash",
         [](const Glyph& g) {
             eye(g);
             g.slash();
         }},
        {"text.badge.xmark",
         [](const Glyph& g) {
             g.line(3, 6, 14, 6);
             g.line(3, 11, 11, 11);
             g.line(3, 16, 9, 16);
             g.line(14.5, 13.5, 20.5, 19.5);
             g.line(20.5, 13.5, 14.5, 19.5);
         }},
        {"rectangle.compress.vertical",
         [](const Glyph& g) {
             g.rect(4, 9.5, 16, 5, 1.5);
             g.lines({{9, 2.5}, {12, 5.5}, {15, 2.5}});
             g.line(12, 1.5, 12, 5.5);
             g.lines({{9, 21.5}, {12, 18.5}, {15, 21.5}});
             g.line(12, 22.5, 12, 18.5);
         }},
        {"text.line.first.and.arrowtriangle.forward",
         [](const Glyph& g) {
             g.shape({{3, 3.5}, {8, 6.5}, {3, 9.5}}, true);
             g.line(11, 6.5, 21, 6.5);
             g.line(3, 12.5, 21, 12.5);
             g.line(3, 18.5, 16, 18.5);
         }},
        {"exclamationmark.circle",
         [](const Glyph& g) {
             g.circle(12, 12, 9);
             g.line(12, 7, 12, 13);
             g.circle(12, 16.5, 0.9, true);
         }},
        {"checkmark.circle",
         [](const Glyph& g) {
             g.circle(12, 12, 9);
             g.lines({{7.8, 12.3}, {10.7, 15.2}, {16.2, 8.8}});
         }},
        {"macbook.and.iphone",
         [](const Glyph& g) {
             g.rect(2.5, 5, 13, 9, 1.5);
             g.line(1, 17, 15, 17);
             g.rect(16.5, 8, 6, 11, 1.5);
         }},
    };
    return table;
}

} // namespace

bool known(const QString& name) {
    return drawings().contains(name);
}

void paint(QPainter& painter, const QRectF& box, const QString& name, const QColor& colour, double weight) {
    double side = std::min(box.width(), box.height());
    if (side <= 0) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
    painter.scale(side / 24, side / 24);
    // Thin icons keep a readable stroke: about 1.3 pixels at 13 pixels, thicker when large.
    double width = 1.7 * weight * std::max(1.0, 13.0 / side * 0.9);
    Glyph glyph{painter, colour, width};
    auto found = drawings().find(name);
    if (found != drawings().end()) {
        found.value()(glyph);
    } else {
        // Said once per name, so a session's check finds a view asking for a symbol never drawn.
        static QSet<QString> told;
        if (!told.contains(name)) {
            told.insert(name);
            qWarning("Symbols: no drawing for \"%s\"", qPrintable(name));
        }
        glyph.circle(12, 12, 5);
    }
    painter.restore();
}

QPixmap pixmap(const QString& name, double size, const QColor& colour, double devicePixelRatio) {
    int pixels = static_cast<int>(std::ceil(size * devicePixelRatio));
    if (pixels <= 0) {
        return {}; // nothing to paint on: a painter would refuse the empty picture
    }
    QPixmap image(pixels, pixels);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(painter, QRectF(0, 0, size, size), name, colour);
    return image;
}

} // namespace obrisk::Symbols
