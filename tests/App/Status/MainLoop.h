#pragma once

// The app's main loop stood in by an io_context on a thread of its own, for tests that drive
// coroutines from it while moving a virtual clock by hand.
//
//   MainLoop main;
//   boost::asio::co_spawn(main.io, work(), boost::asio::detached);
//   main.onMain([&] { readings.follow(true); });   // runs on the loop, waits for it

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <thread>

namespace obrisk::testing {

struct MainLoop {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard =
        boost::asio::make_work_guard(io);
    std::thread thread{[this] { io.run(); }};

    ~MainLoop() {
        guard.reset();
        io.stop();
        thread.join();
    }
    template <class Work>
    void onMain(Work work) {
        boost::asio::post(io, boost::asio::use_future(std::move(work))).get();
    }
};

} // namespace obrisk::testing
