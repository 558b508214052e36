#include "Runtime/DeviceWork.h"

#include "Runtime/Await.h"

#include <memory>

namespace obrisk {

namespace {

struct Race {
    OneShot<bool> answer;
    std::stop_source timers;
    std::vector<OneShot<>> tasks;
};

// Waits for the tasks one after another, in list order. A task that never ends must not keep the
// race alive through its waiter: the waiter holds it weakly.
void awaitFrom(const std::shared_ptr<Race>& race, std::size_t index) {
    if (index == race->tasks.size()) {
        race->answer.settle(true);
        return;
    }
    std::weak_ptr<Race> weak = race;
    race->tasks[index].whenSettled([weak, index](const Unit&) {
        if (auto alive = weak.lock()) {
            awaitFrom(alive, index + 1);
        }
    });
}

} // namespace

void DeviceWork::whenFinished(std::vector<OneShot<>> tasks, Clock::Duration timeLimit, OneShot<> quitting,
                              Clock& clock, std::function<void(bool)> done) {
    auto race = std::make_shared<Race>();
    race->tasks = std::move(tasks);
    // The first settle wins; the timers are then cancelled (a cancelled timer settles false, which
    // changes nothing any more).
    race->answer.whenSettled([race, done = std::move(done)](const bool& finished) {
        race->timers.request_stop();
        done(finished);
    });
    awaitFrom(race, 0);
    clock.sleepAsync(timeLimit, race->timers.get_token(), [race](bool) { race->answer.settle(false); });
    std::weak_ptr<Race> weak = race;
    quitting.whenSettled([weak, &clock](const Unit&) {
        auto race = weak.lock();
        if (!race || race->answer.isSettled()) {
            return;
        }
        clock.sleepAsync(quitGrace, race->timers.get_token(), [race](bool) { race->answer.settle(false); });
    });
}

boost::asio::awaitable<bool> DeviceWork::finished(std::vector<OneShot<>> tasks, Clock::Duration timeLimit,
                                                  OneShot<> quitting, Clock& clock) {
    auto start = [tasks = std::move(tasks), timeLimit, quitting, &clock](Resolver<bool> resolve) mutable {
        whenFinished(std::move(tasks), timeLimit, quitting, clock, std::move(resolve));
    };
    return awaitCallback<bool>(std::move(start));
}

} // namespace obrisk
