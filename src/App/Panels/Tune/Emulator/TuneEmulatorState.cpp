/*
 * Reads what is known about one emulator and works out which parts of its section show. refresh()
 * clears its results, then reads the pending operation, the saved tuning, the guest heap and the
 * trim status one after another, each only where it applies. A reported failure ends the refresh,
 * so the fields after it stay empty. content() changes nothing: it derives the visible rows and
 * switches from those fields, the target and the busy text. The sources sit behind the functions
 * in Reads, so the order of reading doesn't depend on where the values come from.
 */
#include "App/Panels/Tune/Emulator/TuneEmulatorState.h"

#include "App/Model/Coordinator/FleetTool.h"
#include "App/Shared/ToolError.h"
#include "Devices/Android/Guest/EmulatorGuestTrim.h"
#include "Devices/Common/Tools.h"
#include "Runtime/Offload.h"
#include "Runtime/Text.h"

#include <charconv>
#include <exception>
#include <memory>
#include <utility>

namespace obrisk {

namespace tuneEmulatorStateDetail {

// One read's value, or its failure.
template <class T>
struct Answer {
    // For the pending operation T is itself an optional: a value that holds nothing means the read
    // succeeded and found no operation, while no value at all means it failed.
    std::optional<T> value;
    std::exception_ptr failure;
};

// Turns a throwing read into a result, so refresh() can look at `stop` before it handles the
// failure, and can carry on after a heap read that failed.
template <class T>
boost::asio::awaitable<Answer<T>> answer(boost::asio::awaitable<T> read) {
    Answer<T> got;
    try {
        got.value = co_await std::move(read);
    } catch (...) {
        got.failure = std::current_exception();
    }
    co_return got;
}

} // namespace tuneEmulatorStateDetail

TuneEmulatorState::Reads TuneEmulatorState::Reads::over(
    DeviceOwnership& store, std::shared_ptr<FleetService> service, const Tools& tools,
    std::function<boost::asio::awaitable<GuestTrimState::Status>(std::string avd)> guestTrimStatus) {
    Reads reads;
    reads.pendingOperation = [&store](const std::string& avd) { return store.pendingEmulatorOperation(avd); };
    reads.tuning = [service = std::move(service)](const std::string& avd) {
        return service->emulatorTuning(avd);
    };
    reads.heapProperty = [&tools](std::string serial, std::stop_token stop) {
        // The serial is passed with -s because adb refuses a shell command without one when
        // several devices are attached.
        return tools.run(tools.androidHome() / "platform-tools" / "adb",
                         {"-s", std::move(serial), "shell", "getprop", "dalvik.vm.heapsize"}, heapTimeout,
                         std::nullopt, std::move(stop));
    };
    reads.guestTrimStatus = std::move(guestTrimStatus);
    return reads;
}

TuneEmulatorState::Reads TuneEmulatorState::Reads::standard(FleetTool& fleet, const Tools& tools) {
    DeviceOwnership& store =
        fleet.services().ownership ? *fleet.services().ownership : DeviceOwnership::shared();
    std::shared_ptr<FleetService> service =
        fleet.services().service ? fleet.services().service : std::make_shared<FleetService>();
    return over(store, std::move(service), tools,
                [](std::string avd) { return EmulatorGuestTrim::shared().status(std::move(avd)); });
}

std::string TuneEmulatorState::avdName(const DeviceTarget& target) {
    std::string_view id = target.id;
    // "avd:Pixel_Lean" gives "Pixel_Lean"; an id without the prefix is returned whole.
    if (id.starts_with("avd:")) {
        id.remove_prefix(4);
    }
    return std::string(id);
}

std::optional<std::int64_t> TuneEmulatorState::guestHeap(std::string_view output) {
    std::string_view reported = text::trimUnicode(output, text::UnicodeSpace::whiteSpace);
    // "256m" with a line end trims to "256m" and gives 256. Other units, such as "1g", are not
    // converted and give none.
    if (!reported.ends_with('m')) {
        return std::nullopt;
    }
    reported.remove_suffix(1);
    // A sign may lead, as in any decimal integer; nothing else may stand around the digits.
    std::string digits(reported);
    // std::from_chars takes a leading minus but no plus, so the plus is removed by hand. Without
    // the inner check "+-5" would then pass as -5.
    if (digits.starts_with('+')) {
        digits.erase(0, 1);
        if (digits.starts_with('-')) {
            return std::nullopt;
        }
    }
    std::int64_t value = 0;
    auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // std::from_chars stops at the first character that is no digit without reporting an error, so
    // "12x" is caught only by the comparison of `end`. A number too large for 64 bits comes back
    // as a failure.
    if (digits.empty() || failure != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

std::string TuneEmulatorState::heapText(std::int64_t mebibytes) {
    return std::to_string(mebibytes) + " MiB";
}

TuneEmulatorState::Content TuneEmulatorState::content(const DeviceTarget& target,
                                                      const std::optional<std::string>& busy) const {
    // Both can be false: such a target gets neither the stopped controls nor the guest part.
    const bool ready = target.availability.kind == DeviceAvailability::Kind::ready;
    const bool stopped = target.availability.kind == DeviceAvailability::Kind::stopped;
    Content shown;
    shown.profileLine =
        androidProfile ? std::string(displayName(*androidProfile)) : std::string(profileUnavailable);
    if (requestedHeap) {
        shown.heapRows.push_back({std::string(requestLabel), heapText(*requestedHeap)});
        if (ready) {
            shown.heapRows.push_back({std::string(guestLabel),
                                      effectiveHeap ? heapText(*effectiveHeap) : std::string(unavailable)});
        }
    }
    shown.error = settingsError;
    shown.stoppedControls = stopped;
    shown.release = stopped && operation.has_value();
    shown.confirmation = stopped && recoveryConfirmation.has_value();
    // This doesn't depend on the target being stopped; `stoppedControls` decides whether the boots
    // are shown at all. A pending operation blocks them because it still holds the AVD's claims.
    shown.bootEnabled = !busy && !operation;
    shown.hostSection = stopped;
    if (ready && androidStatus) {
        shown.guest = androidStatus->hasActiveReceipt ? Guest::restore : Guest::trim;
    }
    if ((ready || stopped) && androidProfile == EmulatorProfile::slim) {
        // The suffix makes a device that goes from ready to stopped change from "<id>:true" to
        // "<id>:false", so the snapshot section is made anew.
        shown.snapshotIdentity = target.deviceID + (ready ? ":true" : ":false");
    }
    shown.actionsEnabled = !busy;
    return shown;
}

boost::asio::awaitable<void> TuneEmulatorState::refresh(DeviceTarget target, bool busy, Reads reads,
                                                        std::stop_token stop, std::function<void()> changed) {
    using namespace tuneEmulatorStateDetail;
    // Clearing comes before the busy check, so a refresh on a busy device leaves these fields
    // empty instead of showing old values.
    settingsError.reset();
    androidStatus.reset();
    operation.reset();
    requestedHeap.reset();
    effectiveHeap.reset();
    changed();
    if (busy) {
        co_return;
    }
    const std::string avd = avdName(target);
    // Shows a failed read's text; says whether the read failed.
    auto failed = [&](const std::exception_ptr& failure) {
        if (failure) {
            settingsError = ToolError::describe(failure);
            changed();
        }
        return static_cast<bool>(failure);
    };

    if (target.availability.kind == DeviceAvailability::Kind::stopped) {
        // The closure holds its own copies of the function and the name, so it touches nothing of
        // this state while it runs off the main thread.
        std::function<std::optional<Operation>()> read = [find = reads.pendingOperation, avd] {
            return find(avd);
        };
        Answer<std::optional<Operation>> pending =
            co_await answer(offload(std::move(read), "pending emulator operation"));
        // The order matters: failed() writes `settingsError`, so it may run only when no stop was
        // requested. The checks further down follow the same order.
        if (stop.stop_requested() || failed(pending.failure)) {
            co_return;
        }
        operation = std::move(*pending.value);
        changed();
    }

    std::function<EmulatorTuning()> read = [find = reads.tuning, avd] { return find(avd); };
    Answer<EmulatorTuning> tuning = co_await answer(offload(std::move(read), "emulator tuning"));
    if (stop.stop_requested() || failed(tuning.failure)) {
        co_return;
    }
    androidProfile = tuning.value->profile;
    requestedHeap = tuning.value->options ? tuning.value->options->heapMiB : std::nullopt;
    changed();
    // The remaining reads ask the running guest, so they need a ready device, and a standard
    // profile skips them.
    if (tuning.value->profile == EmulatorProfile::standard || !target.availability.isReady()) {
        co_return;
    }

    if (requestedHeap) {
        // A failed read is not reported: the guest's row reads "Unavailable".
        Answer<std::string> output = co_await answer(reads.heapProperty(target.deviceID, stop));
        if (stop.stop_requested()) {
            co_return;
        }
        // A failed read and an answer that guestHeap() can't parse end up the same, as no value.
        effectiveHeap = output.value ? guestHeap(*output.value) : std::nullopt;
        changed();
    }

    Answer<GuestTrimState::Status> status = co_await answer(reads.guestTrimStatus(avd));
    if (stop.stop_requested() || failed(status.failure)) {
        co_return;
    }
    androidStatus = std::move(status.value);
    changed();
}

std::optional<TuneEmulatorState::Operation> TuneEmulatorState::confirmRelease() {
    // The exchange empties the confirmation, so a second call gives none and one confirmation
    // can't release twice.
    return std::exchange(recoveryConfirmation, std::nullopt);
}

} // namespace obrisk
