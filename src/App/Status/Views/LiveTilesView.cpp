#include "App/Status/Views/LiveTilesView.h"

#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/Symbols.h"
#include "App/Kit/WidgetMotion.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace obrisk {

namespace livetiles_detail {

constexpr int titleHeight = 14;
constexpr int valueHeight = 18;
constexpr int noteHeight = 15;
constexpr int barHeight = 6;
constexpr int rowGap = 6;

// A note under the value rather than beside it.
bool noteBelow(const LiveTile& tile) {
    return tile.kind == LiveTile::Kind::connection;
}

// The battery's row runs on from its value: the charging state, then the health.
bool noteRunsOn(const LiveTile& tile) {
    return tile.kind == LiveTile::Kind::battery;
}

// The room between the items of a row that runs on.
constexpr int itemGap = 8;

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// Readings roll when they change: the figures of the frame rate and the host cost, and the
// connection's bit rate (its link and codec are names, not figures, and change at once).
bool valueRolls(const LiveTile& tile) {
    using Kind = LiveTile::Kind;
    return tile.kind == Kind::frameRate || tile.kind == Kind::cpu || tile.kind == Kind::memory ||
           tile.kind == Kind::network;
}

bool noteRolls(const LiveTile& tile) {
    return tile.kind == LiveTile::Kind::network || tile.kind == LiveTile::Kind::connection;
}

} // namespace livetiles_detail

LiveTileView::LiveTileView(QWidget* parent)
    : QWidget(parent), roll_(new MotionValue(StageMotion::gentle, 1, this)) {
    setObjectName(QStringLiteral("LiveTile"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    roll_->onChange = [this](double) {
        if (!roll_->isMoving()) {
            oldValue_.clear();
            oldNote_.clear();
        }
        update();
    };
}

void LiveTileView::setTile(const LiveTile& tile) {
    if (tile == tile_) {
        return;
    }
    using namespace livetiles_detail;
    const bool resized = noteBelow(tile) != noteBelow(tile_) || tile.chart != tile_.chart ||
                         tile.used.has_value() != tile_.used.has_value() ||
                         tile.note.empty() != tile_.note.empty();
    // The same tile with a new reading rolls to it; a tile that now stands for another one does not.
    const bool same = tile.kind == tile_.kind && !tile_.title.empty();
    const bool valueRoll = same && valueRolls(tile) && tile.value != tile_.value;
    const bool noteRoll = same && noteRolls(tile) && tile.note != tile_.note;
    if ((valueRoll || noteRoll) && MotionValue::playsIn(this)) {
        roll_->jump(0); // at rest there: this forgets any roll still on its way
        oldValue_ = valueRoll ? tile_.value : std::string();
        oldNote_ = noteRoll ? tile_.note : std::string();
        roll_->setTarget(1);
    }
    tile_ = tile;
    setToolTip(livetiles_detail::text(tile_.tooltip));
    setAccessibleName(livetiles_detail::text(tile_.title));
    // The figures and the chart are painted on the tile, so the tile tells its reading and what
    // the chart plots: an agent reading the window hears what a person sees.
    std::string heard = tile_.value;
    for (const std::string* part : {&tile_.state, &tile_.note, &tile_.chartLabel}) {
        if (!part->empty()) {
            heard += (heard.empty() ? "" : ". ") + *part;
        }
    }
    setAccessibleDescription(livetiles_detail::text(heard));
    if (resized) {
        setFixedHeight(sizeHint().height());
        updateGeometry();
    }
    update();
}

int LiveTileView::contentHeight() const {
    using namespace livetiles_detail;
    int height = titleHeight + rowGap + valueHeight;
    if (noteBelow(tile_) && !tile_.note.empty()) {
        height += rowGap + noteHeight;
    }
    if (tile_.chart) {
        height += rowGap + chartHeight;
    }
    if (tile_.used) {
        height += rowGap + barHeight;
    }
    return height;
}

QSize LiveTileView::sizeHint() const {
    return {320, contentHeight() + 2 * padding};
}

void LiveTileView::paintEvent(QPaintEvent*) {
    using namespace livetiles_detail;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ShellStyle::withAlpha(ShellStyle::primary(), 0.045));
    painter.drawRoundedRect(card, 12, 12);

    const double left = padding;
    const double width = this->width() - 2.0 * padding;
    double y = padding;
    // The title with its symbol.
    Symbols::paint(painter, QRectF(left, y + 1, 12, 12), text(tile_.symbol), ShellStyle::secondary());
    painter.setPen(ShellStyle::secondary());
    painter.setFont(ShellStyle::font(11, QFont::Medium));
    painter.drawText(QRectF(left + 17, y, width - 17, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     text(tile_.title));
    y += titleHeight + rowGap;
    // The reading, with its note beside it or below.
    painter.setPen(ShellStyle::primary());
    painter.setFont(ShellStyle::font(tile_.used ? 12 : 13));
    drawRolling(painter, QRectF(left, y, width, valueHeight), Qt::AlignLeft, oldValue_, tile_.value);
    // What runs on from the value, each item after the last one's text.
    double after = left + painter.fontMetrics().horizontalAdvance(text(tile_.value)) + itemGap;
    if (!tile_.state.empty()) {
        painter.setPen(ShellStyle::secondary());
        painter.drawText(QRectF(after, y, std::max(left + width - after, 0.0), valueHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, text(tile_.state));
        after += painter.fontMetrics().horizontalAdvance(text(tile_.state)) + itemGap;
    }
    if (!tile_.note.empty()) {
        painter.setPen(ShellStyle::secondary());
        painter.setFont(ShellStyle::font(11));
        if (noteRunsOn(tile_)) {
            painter.drawText(QRectF(after, y, std::max(left + width - after, 0.0), valueHeight),
                             Qt::AlignLeft | Qt::AlignVCenter, text(tile_.note));
        } else if (noteBelow(tile_)) {
            y += valueHeight + rowGap;
            drawRolling(painter, QRectF(left, y, width, noteHeight), Qt::AlignLeft, oldNote_, tile_.note);
            y += noteHeight - valueHeight;
        } else {
            drawRolling(painter, QRectF(left, y, width, valueHeight), Qt::AlignRight, oldNote_, tile_.note);
        }
    }
    y += valueHeight + rowGap;
    if (tile_.chart) {
        // The chart's own area, the tile's width: a hairline at its zero, and the reading's area
        // below the line, so a steady value reads as a filled band rather than a stray line.
        painter.setPen(QPen(ShellStyle::withAlpha(ShellStyle::primary(), 0.12), 1));
        painter.drawLine(QPointF(left, y + chartHeight - 0.5), QPointF(left + width, y + chartHeight - 0.5));
        std::vector<std::pair<double, double>> line = Sparkline::map(tile_.series, width, chartHeight);
        if (!line.empty()) {
            QPainterPath path;
            path.moveTo(left + line.front().first, y + line.front().second);
            for (std::size_t i = 1; i < line.size(); ++i) {
                path.lineTo(left + line[i].first, y + line[i].second);
            }
            QPainterPath area = path;
            area.lineTo(left + line.back().first, y + chartHeight);
            area.lineTo(left + line.front().first, y + chartHeight);
            area.closeSubpath();
            painter.save();
            painter.setClipRect(QRectF(left - 1, y - 1, width + 2, chartHeight + 2));
            painter.fillPath(area, ShellStyle::withAlpha(ShellStyle::accent(), 0.14));
            QPen pen(ShellStyle::accent(), 2, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(path);
            painter.restore();
        }
        y += chartHeight + rowGap;
    }
    if (tile_.used) {
        QRectF track(left, y, width, barHeight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ShellStyle::withAlpha(ShellStyle::primary(), 0.1));
        painter.drawRoundedRect(track, barHeight / 2.0, barHeight / 2.0);
        QRectF fill = track;
        fill.setWidth(width * std::clamp(*tile_.used, 0.0, 1.0));
        painter.setBrush(ShellStyle::accent());
        painter.drawRoundedRect(fill, barHeight / 2.0, barHeight / 2.0);
    }
}

void LiveTileView::drawRolling(QPainter& painter, const QRectF& row, int align, const std::string& before,
                               const std::string& now) const {
    using namespace livetiles_detail;
    const int flags = align | Qt::AlignVCenter;
    if (before.empty() || !roll_->isMoving()) {
        painter.drawText(row, flags, text(now));
        return;
    }
    // Under reduced motion the figures only cross-fade.
    const double in = std::clamp(roll_->value(), 0.0, 1.0);
    const double travel = ReducedMotion::isOn() ? 0 : row.height() * 0.6;
    painter.save();
    painter.setClipRect(row);
    painter.setOpacity(1 - in);
    painter.drawText(row.translated(0, -travel * in), flags, text(before));
    painter.setOpacity(in);
    painter.drawText(row.translated(0, travel * (1 - in)), flags, text(now));
    painter.restore();
}

LiveTilesView::LiveTilesView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("LiveTiles"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(10);
    setVisible(false);
}

void LiveTilesView::setContent(const LiveTilesContent& content) {
    if (content == content_ && !views_.empty()) {
        return;
    }
    content_ = content;
    // One view per kind of tile, so a tile keeps its view (and rolls its figures) while others
    // come and go around it: one that comes fades in, one that goes fades where it stood.
    std::vector<LiveTileView*> shown;
    for (const LiveTile& tile : content_.tiles) {
        LiveTileView*& view = byKind_[tile.kind];
        const bool arrives = view == nullptr || view->isHidden();
        if (view == nullptr) {
            view = new LiveTileView(this);
            view->hide();
            arrivals_[tile.kind] = new WidgetMotion(view, StageMotion::gentle, StageMotion::fade, view);
        }
        view->setTile(tile);
        view->setFixedHeight(view->sizeHint().height());
        column_->removeWidget(view);
        column_->addWidget(view);
        if (arrives) {
            WidgetMotion* arrival = arrivals_[tile.kind];
            if (motionClock_) {
                arrival->value().setClock(motionClock_);
            }
            arrival->setShown(true);
        }
        shown.push_back(view);
    }
    for (auto& [kind, view] : byKind_) {
        if (std::find(shown.begin(), shown.end(), view) == shown.end() && !view->isHidden()) {
            if (FadingPicture* gone = fadeOutPicture(view, this, StageMotion::gentle)) {
                gone->keepsOnTop = true;
                if (motionClock_) {
                    gone->motion().setClock(motionClock_);
                }
            }
            arrivals_[kind]->hideAtOnce();
        }
    }
    views_ = std::move(shown);
    setVisible(!content_.tiles.empty());
    // Tiles grow and shrink with their content: the panel must measure the column afresh.
    column_->invalidate();
    column_->activate();
    updateGeometry();
}

void LiveTilesView::setMotionClock(std::function<double()> clock) {
    motionClock_ = std::move(clock);
}

WidgetMotion* LiveTilesView::arrival(LiveTile::Kind kind) const {
    auto found = arrivals_.find(kind);
    return found == arrivals_.end() ? nullptr : found->second;
}

} // namespace obrisk
