#pragma once

// Blocking work (SQLite, file copies) awaited from a coroutine without holding up its executor:
// the job runs on a thread of its own and its exception, if any, is rethrown to the awaiter.
//
//   co_await runOnOwnThread([&store] { store.release(reservation); });
//
// The job must not touch the awaiting coroutine's frame after it may have been destroyed: give it
// copies or shared state. Moderately heavy: pulls Boost.Asio's awaitable.

#include <boost/asio/awaitable.hpp>

#include <functional>

namespace obrisk {

boost::asio::awaitable<void> runOnOwnThread(std::function<void()> job);

} // namespace obrisk
