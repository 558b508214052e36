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

#include <optional>
#include <vector>

class QVBoxLayout;

namespace obrisk {

class LiveTileView : public QWidget {
public:
    static constexpr int chartHeight = 40;
    static constexpr int padding = 12;

    explicit LiveTileView(QWidget* parent = nullptr);
    void setTile(const LiveTile& tile);
    const LiveTile& tile() const { return tile_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int contentHeight() const;
    LiveTile tile_;
};

class LiveTilesView : public QWidget {
public:
    explicit LiveTilesView(QWidget* parent = nullptr);
    void setContent(const LiveTilesContent& content);
    const LiveTilesContent& content() const { return content_; }
    // The shown tiles, in order.
    std::vector<LiveTileView*> tiles() const;

private:
    // The height of a tile with a chart, as the frame rate and host cost tiles have.
    int chartTileHeight();

    LiveTilesContent content_;
    QVBoxLayout* column_ = nullptr;
    std::vector<LiveTileView*> views_;
    // Keeps the room of the chart tiles still on their way, under the tiles, so that what lies
    // below the column (the panel's buttons) stays where the person saw it when they come.
    QWidget* pending_ = nullptr;
    std::optional<int> chartTileHeight_;
};

} // namespace obrisk
