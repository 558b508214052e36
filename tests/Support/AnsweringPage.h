#pragma once

// Waits until a page behind a DevTools server answers the protocol. The first session a page's
// renderer gets starts its inspector there, which takes seconds on a loaded machine: a test waits for
// that here, with a generous limit, before it hands the page to the product, whose commands keep
// their own short limits.
//
//   ASSERT_TRUE(testing::pageAnswers(port, "chrome_devtools_remote/T1"));  // a page id's target
//   std::string first = testing::firstAnsweringPage(port);                 // "" if none came

#include "Devices/Web/CDPConnection.h"
#include "Devices/Web/DevToolsTarget.h"
#include "Devices/Web/LoopbackDevTools.h"
#include "Runtime/Actor.h"
#include "Runtime/Executors.h"

#include "BoundedWait.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace obrisk::testing {

inline constexpr std::chrono::seconds pageAnswerLimit{90};

// Whether the page `target` (a target id, or a page id ending in one) of the server at `port`
// answered one evaluation within `limit`.
inline bool pageAnswers(std::uint16_t port, std::string target,
                        std::chrono::seconds limit = pageAnswerLimit) {
    if (const auto at = target.rfind('/'); at != std::string::npos) {
        target = target.substr(at + 1);
    }
    ExecutorPool pool{1};
    const Executor executor = pool.executor();
    auto page =
        CDPConnection::make(executor, LoopbackDevTools::webSocket(executor, port, target),
                            [](std::string, JSONValue) -> boost::asio::awaitable<void> { co_return; });
    page->start();
    bool answered = false;
    try {
        settled(submitTo(executor, page->call("Runtime.evaluate", JSONObject{{"expression", "1"}}, limit)),
                "the page's answer", limit + std::chrono::seconds(10));
        answered = true;
    } catch (const std::exception&) { }
    settled(submitTo(executor, page->close()), "the page's connection to close");
    return answered;
}

// The first page the server at `port` lists, once it answers (within `limit` in all); "" when
// none did.
inline std::string firstAnsweringPage(std::uint16_t port, std::chrono::seconds limit = pageAnswerLimit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    ExecutorPool pool{1};
    std::string first;
    eventually(
        [&] {
            try {
                const std::string list =
                    settled(submitTo(pool.executor(),
                                     LoopbackDevTools::get(pool.executor(), port, "/json/list", limit)),
                            "the page list", limit + std::chrono::seconds(10));
                const auto pages = DevToolsTarget::parse(list);
                if (!pages.empty()) {
                    first = pages.front().id;
                }
            } catch (const std::exception&) { }
            return !first.empty();
        },
        limit);
    const auto left =
        std::chrono::duration_cast<std::chrono::seconds>(end - std::chrono::steady_clock::now());
    if (first.empty() || !pageAnswers(port, first, std::max(left, std::chrono::seconds(1)))) {
        return "";
    }
    return first;
}

} // namespace obrisk::testing
