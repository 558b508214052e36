#pragma once

// What the panes keep in the settings: the card layout of each device kind, the tab chosen in each
// group and the width of each column. Without settings nothing is read and nothing kept.
//
//   PaneSettings kept(&settings);
//   PaneLayout layout = kept.layout("simulator");
//   kept.keepTab(PaneGroup::debug, ToolPanel::logs);
//
// Main thread only. Light header.

#include "App/Panes/PaneCatalogue.h"
#include "App/Panes/PaneLayout.h"

#include <map>
#include <optional>
#include <string>

namespace obrisk {

class Settings;

class PaneSettings {
public:
    explicit PaneSettings(Settings* settings) : settings_(settings) { }

    // The layout kept for the kind's key; cards of panels kept before cards were grouped become their
    // group's card, and names the catalogue does not know are dropped.
    PaneLayout layout(const std::string& kindKey) const;
    void keepLayout(const std::string& kindKey, const PaneLayout& layout);
    // The tabs kept for groups they belong to.
    std::map<PaneGroup, ToolPanel> tabs() const;
    void keepTab(PaneGroup group, ToolPanel panel);
    // The widths kept above zero, as they were written.
    std::map<PaneSide, double> widths() const;
    // Writes only a width that differs from the kept one.
    void keepWidth(PaneSide side, double width);

private:
    Settings* settings_;
};

} // namespace obrisk
