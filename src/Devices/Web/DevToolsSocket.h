#pragma once

// The DevTools sockets of an Android device, read from its unix-socket table, and the names of the
// processes behind them, read from a `ps -o PID,NAME` listing. Pure readers: input they cannot use
// gives fewer records, never an error.
//
//   auto sockets = DevToolsSocket::parse(grepOfProcNetUnix);   // browsers first, web views last
//   sockets[0].pid();                                           // 812 for webview_devtools_remote_812
//   sockets[0].fallbackBrowser();                               // "WebView", "Chrome", "opera", …
//                                                               // ("Browser" for "_devtools_remote")

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

struct DevToolsSocket {
    std::string name; // without the socket table's leading "@"

    static constexpr std::string_view marker = "_devtools_remote";
    static constexpr std::string_view pidMarker = "_devtools_remote_";
    static constexpr std::string_view webViewPrefix = "webview_devtools_remote";
    // The browser of a socket whose name has nothing before the marker.
    static constexpr std::string_view genericBrowser = "Browser";

    // Listening abstract sockets whose names hold the marker, without repeats, browsers before web
    // views, each group in byte order of the names.
    static std::vector<DevToolsSocket> parse(std::string_view procNetUnix);
    // Process id to the first word of its name; header lines and other noise are skipped.
    static std::map<long long, std::string> parseProcesses(std::string_view listing);
    // 1 to 128 bytes of letters, digits, ".", "_" or "-".
    static bool isValid(std::string_view name) noexcept;

    bool isWebView() const noexcept { return name.starts_with(webViewPrefix); }
    std::optional<long long> pid() const;
    std::string fallbackBrowser() const;

    bool operator==(const DevToolsSocket&) const = default;
};

} // namespace obrisk
