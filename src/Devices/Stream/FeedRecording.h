#pragma once

// A movie recording fed by a device's frame feed: every picture the feed publishes goes into a buffer
// of the recorder's pool, at the recorder's size, and is appended with the time it was taken, so the
// movie plays at the pace the pictures came. A shared surface (the simulator's screen) is read in
// place under its read lock, one smaller than the movie lying at the movie's top left over black; a
// decoded picture (an iPhone's) is scaled to fit, centred over black. While the recorder is not ready
// for more, pictures are dropped.
//
//   FrameSubscription recording = FeedRecording::follow(*feed, recorder, clock);   // from the next picture
//   FrameSubscription recording =
//       FeedRecording::follow(*feed, recorder, clock, FeedRecording::From::shown);  // the one shown too
//   recording.reset();              // returns once no picture is being appended
//
// The recording runs on the feed's publishing thread (and, for the picture shown at the start, on the
// one that subscribes), one picture at a time; a feed's picture is never copied on its way to the
// recorder's buffer but for a decoded picture's conversion.

#include "Devices/Contract/FrameFeed.h"
#include "Devices/Stream/RecorderIntake.h"
#include "Runtime/Clock.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace obrisk {

namespace FeedRecording {

// Where a recording begins: with the next picture the feed publishes, or with the one it shows now.
enum class From { next, shown };

[[nodiscard]] FrameSubscription follow(FrameFeed& feed, std::shared_ptr<RecorderIntake> into, Clock& clock,
                                       From from = From::next);

// One picture into `into`, as the recording takes it; `fitted` is room for a picture that does not
// fill the movie, kept from one picture to the next.
void take(const DeviceFrame& frame, RecorderIntake& into, Clock& clock, std::vector<std::uint8_t>& fitted);

} // namespace FeedRecording

} // namespace obrisk
