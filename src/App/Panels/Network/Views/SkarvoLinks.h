#pragma once

// What the network pane opens outside the app: the companion studio app (when it is installed) and
// the companion product's web page. The views take them as values so that tests see the calls
// instead of starting programs.
//
//   SkarvoLinks links = SkarvoLinks::live();
//   if (links.studioInstalled()) links.openStudio();
//
// Main thread only.

#include <functional>
#include <string>

namespace obrisk {

struct SkarvoLinks {
    static constexpr char productPage[] = "https://getskarvo.com/";

    // Asked afresh each time a view draws.
    std::function<bool()> studioInstalled;
    std::function<void()> openStudio;
    std::function<void(const std::string& address)> openPage;

    // The studio's desktop entry, and the desktop's browser for pages.
    static SkarvoLinks live();
};

} // namespace obrisk
