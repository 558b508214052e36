#pragma once

// A stream's samples between the two forms they travel in: as the stream packs them (Annex-B units
// behind start codes, the stream's own format) and as a packet feed and a movie writer take them
// (units behind their lengths, the media layer's format).
//
//   SampleForms forms;                                   // one per thread that converts
//   packets->pass(forms.encoded(sample), keyFrame);      // the reader, onto the feed
//   recorder->append(forms.video(encoded), keyFrame);    // a recording, off it
//
// Each side's format is made once for as long as the samples keep one, so a run of samples shares
// it. Not thread-safe. Light header.

#include "Devices/Stream/AnnexBPacker.h"
#include "Platform/Media/EncodedSample.h"

#include <memory>

namespace obrisk {

class SampleForms {
public:
    EncodedSample encoded(const VideoSample& sample);
    VideoSample video(const EncodedSample& sample);

private:
    // The last format of each side and what it was made from.
    std::shared_ptr<const VideoFormat> fromVideo_;
    std::shared_ptr<const EncodedFormat> encoded_;
    std::shared_ptr<const EncodedFormat> fromEncoded_;
    std::shared_ptr<const VideoFormat> video_;
};

} // namespace obrisk
