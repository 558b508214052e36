#pragma once

// The geometry of the stage: how large the device (picture plus bezel) is drawn for the person's
// preferred size, where the welcome window goes, where the picture sits in its area, and the
// fixed bands around the picture that the stage window, the root view, the window follower and
// the device windows all lay out against. Pure arithmetic, callable from any thread.
//
//   ShellSize phone = StageLayout::phoneSize(780, ShellSize{1170, 2532});   // 368 x 780
//   ShellRect welcome = StageLayout::welcomeFrame({720, 450}, {0, 0, 1440, 900});
//   double factor = StageLayout::fitFactor(780, ShellSize{1170, 2532}, {0, 0, 1600, 1000}, {});
//   std::optional<ShellRect> picture = PictureGeometry::rect({1000, 2000}, {600, 800});
//
// Light header: standard library only.

#include "App/Panes/PaneLayout.h"
#include "App/Stage/ScreenMetrics.h"
#include "Devices/Contract/PictureGeometry.h"
#include "Devices/Contract/ShellGeometry.h"

#include <optional>

namespace obrisk {

namespace StageLayout {

// How much wider than its narrowest each pane column is (the pane store's stored width less 290).
using SideExtra = PaneSideExtra;

inline constexpr double toolbarBand = 56; // above the picture area: the floating toolbar
inline constexpr double actionBarBand = 52; // below the picture: the device action bar...
inline constexpr double footerBand = 40; // ...over the footer
inline constexpr double bottomBand = actionBarBand + footerBand; // 92
inline constexpr double bands = toolbarBand + bottomBand; // 148
inline constexpr double sideSlots = 612; // the two pane-column slots beside the picture, 306 each
inline constexpr double sideSlot = sideSlots / 2;
inline constexpr double narrowestPane = 290;
inline constexpr double bezel = PictureGeometry::bezel; // the device frame around the picture, on every side
inline constexpr double bezelPair = PictureGeometry::bezelPair;
inline constexpr double smallestPictureArea = 560; // lowest picture area a fitted stage window has
inline constexpr double welcomeWidth = 440;
inline constexpr double welcomeHeight = 600;
inline constexpr double footerWidth = 612;

// The device drawn on the stage: the picture plus a bezel on each side, its long edge no larger
// than `longEdge` nor than the picture itself (small pictures are not enlarged). Without a usable
// picture (absent, or a side that is not above 0), a portrait device of aspect 1:2.
ShellSize phoneSize(double longEdge, std::optional<ShellSize> picture);

// The welcome window: at most 440 x 600, centred on `centre` where it fits, pushed inside `area`
// otherwise; only its origin is made whole.
ShellRect welcomeFrame(ShellPoint centre, ShellRect area);

// Actual Size: the long edge at which the picture shows one device pixel per screen pixel on a
// screen of `scale` device pixels per point (bezel included); none without a picture.
std::optional<double> actualSizeEdge(std::optional<ShellSize> picture, double scale);

// Fit to Screen: the zoom factor by which the drawn device (phoneSize) grows or shrinks so that
// it, the bands above and below it, the pane slots and the columns' extra width fit the visible
// screen area.
double fitFactor(double longEdge, std::optional<ShellSize> picture, ScreenArea screen, SideExtra extra);

} // namespace StageLayout

} // namespace obrisk
