#pragma once

// The live panel's column of tiles: frame rate, the host cost of a simulator or emulator (CPU,
// memory, network), connection, battery and storage, drawn from LiveTilesContent. Each tile is a
// rounded card with its title and symbol, its reading, a note, and a chart of the last minute or
// a storage bar.
//
//   auto* tiles = new LiveTilesView(panel);
//   tiles->setContent(LiveTilesContent::of(status));   // hides itself when there is nothing
//
// Main thread only.

#include "App/Status/LiveTiles.h"

#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QPainter;
class QRectF;
class QVBoxLayout;

namespace obrisk {

class MotionValue;
class WidgetMotion;

class LiveTileView : public QWidget {
public:
    static constexpr int chartHeight = 40;
    static constexpr int padding = 12;

    explicit LiveTileView(QWidget* parent = nullptr);
    void setTile(const LiveTile& tile);
    const LiveTile& tile() const { return tile_; }
    QSize sizeHint() const override;
    // A reading that changes rolls: the old figure moves up and fades as the new one comes in from
    // below, on the gentle spring (a 0.12 s cross-fade under reduced motion). The texts it rolls
    // from, while it rolls.
    MotionValue& roll() const { return *roll_; }
    const std::string& rollingValue() const { return oldValue_; }
    const std::string& rollingNote() const { return oldNote_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int contentHeight() const;
    // `now` in `row`, or, while it rolls, `before` on its way out and `now` on its way in.
    void drawRolling(QPainter& painter, const QRectF& row, int align, const std::string& before,
                     const std::string& now) const;
    LiveTile tile_;
    MotionValue* roll_ = nullptr;
    std::string oldValue_;
    std::string oldNote_;
};

class LiveTilesView : public QWidget {
public:
    explicit LiveTilesView(QWidget* parent = nullptr);
    void setContent(const LiveTilesContent& content);
    const LiveTilesContent& content() const { return content_; }
    // The shown tiles, in order.
    const std::vector<LiveTileView*>& tiles() const { return views_; }
    // How the tile of that kind came in (it fades in on the gentle spring); none before it first came.
    WidgetMotion* arrival(LiveTile::Kind kind) const;
    // The clock the tiles' comings and goings read (a test's); the live clock without one.
    void setMotionClock(std::function<double()> clock);

private:
    LiveTilesContent content_;
    QVBoxLayout* column_ = nullptr;
    std::vector<LiveTileView*> views_; // shown, in order
    std::map<LiveTile::Kind, LiveTileView*> byKind_;
    std::map<LiveTile::Kind, WidgetMotion*> arrivals_;
    std::function<double()> motionClock_;
};

} // namespace obrisk
