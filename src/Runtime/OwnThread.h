#pragma once

// Blocking work (SQLite, file copies) awaited from a coroutine without holding up its executor:
// the job runs on a thread of its own and its exception, if any, is rethrown to the awaiter.
//
//   std::function<void()> job = [&store] { store.release(reservation); };
//   co_await runOnOwnThread(std::move(job));
//
// Name the callable in a local, as above, rather than writing the lambda inside the awaited call:
// g++ 12 destroys a capturing lambda passed straight into a co_awaited call twice (a double free
// once it captures anything with a destructor), and the named form leaves no temporary for a
// compiler to get wrong.
//
// The job must not touch the awaiting coroutine's frame after it may have been destroyed: give it
// copies or shared state. Moderately heavy: pulls Boost.Asio's awaitable.

#include <boost/asio/awaitable.hpp>

#include <functional>

namespace obrisk {

boost::asio::awaitable<void> runOnOwnThread(std::function<void()> job);

} // namespace obrisk
