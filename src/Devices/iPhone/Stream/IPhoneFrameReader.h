#pragma once

// The video thread's loop over the bridge's standard output: video goes straight to the decoder
// under the generation of the last accepted event, and each event with a rising generation first
// resets the decoder (so the new stream waits for a key frame) and then reaches `onEvent`. Returns
// at the end of the output, on a read error, or on a payload length above 32 MiB.

#include "Devices/iPhone/Bridge/IPhoneBridgeWire.h"

#include <functional>

namespace obrisk {

class IPhoneFrameDecoder;

namespace IPhoneFrameReader {

using OnEvent = std::function<void(const IPhoneBridgeWire::FrameEvent&)>;

// Blocks on `descriptor` until the stream ends.
void read(int descriptor, IPhoneFrameDecoder& decoder, const OnEvent& onEvent);

} // namespace IPhoneFrameReader

} // namespace obrisk
