#include "App/Shell/TerminationSignal.h"

#include "Runtime/MainExecutor.h"
#include "Runtime/Signals.h"
#include "Runtime/Worker.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <thread>

namespace obrisk {

struct TerminationSignal::Watch {
    Watch(MainExecutor& main, std::function<void()> request)
        : main(main), request(std::move(request)), signals(context, SIGTERM, SIGINT) { }

    void arm() {
        signals.async_wait([this](const boost::system::error_code& error, int) {
            if (error) {
                return; // the watch is going
            }
            main.post(request);
            arm();
        });
    }

    MainExecutor& main;
    std::function<void()> request;
    boost::asio::io_context context;
    boost::asio::signal_set signals;
    Worker worker;
};

TerminationSignal::TerminationSignal(MainExecutor& main, std::function<void()> request)
    : watch_(std::make_unique<Watch>(main, std::move(request))) {
    ignoreSigpipe();
    watch_->arm();
    watch_->worker = Worker("signal.watch", [watch = watch_.get()] { watch->context.run(); });
}

TerminationSignal::~TerminationSignal() {
    boost::asio::post(watch_->context, [watch = watch_.get()] {
        boost::system::error_code ignored;
        watch->signals.cancel(ignored);
        watch->signals.clear(ignored);
    });
    watch_->worker.join();
}

} // namespace obrisk
