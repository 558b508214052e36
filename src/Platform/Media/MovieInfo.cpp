#include "Platform/Media/MovieInfo.h"

#include "Platform/Media/AVErrorText.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace obrisk {

MovieInfo MovieInfo::read(const std::filesystem::path& file) {
    media::requireFFmpeg<Failure>();
    AVFormatContext* format = nullptr;
    media::avCheck<Failure>(avformat_open_input(&format, file.c_str(), nullptr, nullptr),
                            "The movie didn't open");
    MovieInfo info;
    int code = avformat_find_stream_info(format, nullptr);
    if (code >= 0) {
        if (format->duration > 0) {
            info.duration = static_cast<double>(format->duration) / AV_TIME_BASE;
        }
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            const AVStream* stream = format->streams[i];
            if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
                continue;
            }
            Video video{stream->codecpar->width, stream->codecpar->height, {}};
            std::uint32_t tag = stream->codecpar->codec_tag;
            for (int shift = 0; shift < 32 && tag; shift += 8) {
                video.codec.push_back(static_cast<char>((tag >> shift) & 0xFF));
            }
            info.video = video;
            break;
        }
    }
    avformat_close_input(&format);
    media::avCheck<Failure>(code, "The movie couldn't be read");
    return info;
}

} // namespace obrisk
