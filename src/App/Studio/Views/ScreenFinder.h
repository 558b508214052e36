#pragma once

// Finds the device picture Studio records inside a device view: the first simulator screen view or
// streamed phone view in the view or its children (depth first, in child order). A simulator's
// frames come from its frame feed, a phone view's pictures through the renderer tap; the app's
// left-button events on either are told as screen fractions.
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
