#pragma once

// The device's browser and its web-view app: each a headless Chromium of this machine behind its
// package, its DevTools server offered as one of the device's abstract sockets: the browser's
// `browserSocket`, the web view's `webViewSocket` and the app's process id.

#include "TestbedChromium.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk::testbed {

class PhoneHost;

class AdbBrowsers {
public:
    static constexpr std::string_view browserPackage = "com.android.chrome";
    static constexpr std::string_view browserSocket = "chrome_devtools_remote";
    static constexpr std::string_view webViewPackage = "local.obrisk.testbed.webview";
    static constexpr std::string_view webViewSocket = "webview_devtools_remote_";

    // Each one's package starts through `host` (its process id names the web view's socket).
    explicit AdbBrowsers(PhoneHost& host) : host_(host) { }
    ~AdbBrowsers();

    // Starts the browser with `url` (about:blank when empty) or opens `url` in a new tab of the
    // running one; false when it could not.
    bool openInBrowser(const std::string& url);
    // Starts the web-view app showing `url` (its own page when empty); a running one stays as it is.
    bool openWebView(const std::string& url);
    void stopBrowser();
    void stopWebView();
    // A connection to the device socket `name` when it is the browser's or the web view's (-1 while
    // none of that name runs); nothing for any other name.
    std::optional<int> connect(std::string_view name);
    // /proc/net/unix as the device shows it, with the browser's and the web view's sockets while
    // they run.
    std::string unixSocketTable();

private:
    struct Browser : TestbedChromium {
        int devicePID = 0; // the package's process on the device
    };
    // Ends `running` (the browser or the web view), once no start is under way.
    void stop(std::optional<Browser>& running);

    PhoneHost& host_;
    // One start or stop of either at a time; `mutex_` guards the two briefly.
    std::mutex starting_;
    std::mutex mutex_;
    std::optional<Browser> browser_; // under `mutex_`
    std::optional<Browser> webView_; // under `mutex_`
};

} // namespace obrisk::testbed
