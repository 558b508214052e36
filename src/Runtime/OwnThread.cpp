#include "Runtime/OwnThread.h"

#include "Runtime/Await.h"

#include <exception>
#include <thread>

namespace obrisk {

namespace ownthread_detail {

// (An exception_ptr of its own would read as the completion's error to Asio, hence the wrapper.)
struct JobOutcome {
    std::exception_ptr error;
};

} // namespace ownthread_detail

boost::asio::awaitable<void> runOnOwnThread(std::function<void()> job) {
    using ownthread_detail::JobOutcome;
    auto start = [job = std::move(job)](Resolver<JobOutcome> resolve) {
        std::thread([job, resolve = std::move(resolve)] {
            JobOutcome outcome;
            try {
                job();
            } catch (...) {
                outcome.error = std::current_exception();
            }
            resolve(outcome);
        }).detach();
    };
    JobOutcome outcome = co_await awaitCallback<JobOutcome>(start);
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
}

} // namespace obrisk
