#include "DeviceControl/Screen/FrameOCR.h"

#include "Runtime/Await.h"
#include "Runtime/SerialQueue.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <unordered_map>
#include <utility>

namespace obrisk {

namespace frameocr_detail {

// (An exception_ptr of its own would read as the completion's error to Asio, hence the wrapper.)
struct ReadOutcome {
    std::optional<ControlOCRResult> result;
    std::exception_ptr error;
};

} // namespace frameocr_detail

// What the queue's jobs share. Every job holds it, so a FrameOCR that goes while readings are queued
// leaves them to finish, and the last job lets go of the queue from its own thread.
struct FrameOCR::Core {
    std::unique_ptr<TextRecognizer> recognizer;
    // Only the queue's jobs touch these two.
    std::optional<std::string> frameID;
    std::unordered_map<ControlOCROptions, ControlOCRResult> results;
    SerialQueue queue{"ocr"};

    ControlOCRResult read(const ControlOCROptions& options, const NewestFrame& newestFrame,
                          const TakeSnapshot& snapshot) {
        std::string newest = newestFrame();
        if (frameID == newest) {
            if (auto hit = results.find(options); hit != results.end()) {
                ControlOCRResult cached = hit->second;
                cached.cached = true;
                return cached;
            }
        }
        Snapshot captured = snapshot();
        std::vector<TextObservation> observations = recognizer->recognize(
            captured.picture, settings(options, captured.picture.width, captured.picture.height));
        ControlOCRResult result(captured.frameID, FrameOCR::blocks(observations), false);

        if (frameID != captured.frameID) {
            results.clear();
        }
        frameID = captured.frameID;
        if (results.size() >= cacheLimit) {
            results.clear();
        }
        results.insert_or_assign(options, result);
        return result;
    }
};

FrameOCR::FrameOCR(std::unique_ptr<TextRecognizer> recognizer) : core_(std::make_shared<Core>()) {
    core_->recognizer = std::move(recognizer);
}

// Queued readings hold the core, so the last of them lets go of it on the queue's own thread.
FrameOCR::~FrameOCR() = default;

boost::asio::awaitable<ControlOCRResult> FrameOCR::read(ControlOCROptions options, NewestFrame newestFrame,
                                                        TakeSnapshot snapshot) {
    using frameocr_detail::ReadOutcome;
    auto start = [core = core_, options, newestFrame = std::move(newestFrame),
                  snapshot = std::move(snapshot)](Resolver<ReadOutcome> resolve) mutable {
        core->queue.post([core, options, newestFrame = std::move(newestFrame), snapshot = std::move(snapshot),
                          resolve = std::move(resolve)]() mutable {
            ReadOutcome outcome;
            try {
                outcome.result = core->read(options, newestFrame, snapshot);
            } catch (...) {
                outcome.error = std::current_exception();
            }
            resolve(std::move(outcome));
        });
    };
    ReadOutcome outcome = co_await awaitCallback<ReadOutcome>(std::move(start));
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    co_return std::move(*outcome.result);
}

RecognitionSettings FrameOCR::settings(const ControlOCROptions& options, int width, int height) {
    RecognitionSettings settings;
    settings.level = options.accurate ? RecognitionLevel::accurate : RecognitionLevel::fast;
    settings.detectLanguage = options.detectLanguage;
    if (options.maxEdge && *options.maxEdge >= 1) {
        int longest = std::max(width, height);
        if (longest > *options.maxEdge) {
            settings.scale = static_cast<double>(*options.maxEdge) / longest;
        }
    }
    return settings;
}

std::vector<ControlTextBlock> FrameOCR::blocks(const std::vector<TextObservation>& observations) {
    std::vector<ControlTextBlock> blocks;
    blocks.reserve(observations.size());
    for (const TextObservation& observation : observations) {
        if (!observation.top) {
            continue;
        }
        blocks.push_back(
            ControlTextBlock{observation.top->text,
                             UnitRect{observation.x, observation.y, observation.width, observation.height},
                             observation.top->confidence});
    }
    return blocks;
}

} // namespace obrisk
