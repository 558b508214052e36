#pragma once

// Finds the device picture Studio records inside a device view: the first view that draws a
// device's picture (the kit's device screen view) in the view or its children (depth first, in child
// order). The pictures themselves come from the backend's sinks; the app's left-button events on
// the picture are told as screen fractions. The locator's screen is a surface's widget: the picture
// view inside it is looked for again at every question, so a watch begun before the picture came
// (or before its view was made anew) tells the events once a picture is there to land on.
//
//   StudioModel::shared().setLocator(studioScreenLocator());
//   std::optional<LocatedScreen> screen = findStudioScreen(window->centralWidget());
//
// Main thread only.

#include "App/Studio/LocatedScreen.h"

#include <optional>

class QWidget;

namespace obrisk {

std::optional<LocatedScreen> findStudioScreen(QWidget* view);
ScreenLocator studioScreenLocator();

} // namespace obrisk
