// The FFmpeg functions this system calls, each defined here with the signature its header declares
// (the compiler holds the two to each other): the first call maps the library, every call goes on to
// the library's own function. A function newly called elsewhere gets its line here; a link that misses
// one names it.

#include "Platform/FFmpeg/FFmpegLibraries.h"
#include "Runtime/LazyLibrary.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace obrisk::ffmpeg {
namespace {

constinit LazyLibrary avformat(OBRISK_SONAME(libavformat, LIBAVFORMAT_VERSION_MAJOR), "FFmpeg");
constinit LazyLibrary avcodec(OBRISK_SONAME(libavcodec, LIBAVCODEC_VERSION_MAJOR), "FFmpeg");
constinit LazyLibrary avutil(OBRISK_SONAME(libavutil, LIBAVUTIL_VERSION_MAJOR), "FFmpeg");
constinit LazyLibrary swscale(OBRISK_SONAME(libswscale, LIBSWSCALE_VERSION_MAJOR), "FFmpeg");

} // namespace

std::string unavailable() {
    for (LazyLibrary* library : {&avutil, &avcodec, &avformat, &swscale}) {
        if (std::string why = library->unavailable(); !why.empty()) {
            return why;
        }
    }
    return {};
}

} // namespace obrisk::ffmpeg

#define OBRISK_FFMPEG(library, result, name, parameters, arguments)                                          \
    OBRISK_LAZY_FUNCTION(obrisk::ffmpeg::library, result, name, parameters, arguments)

// avformat
OBRISK_FFMPEG(avformat, int, av_find_best_stream,
              (AVFormatContext * ic, enum AVMediaType type, int wanted_stream_nb, int related_stream,
               const AVCodec** decoder_ret, int flags),
              (ic, type, wanted_stream_nb, related_stream, decoder_ret, flags))
OBRISK_FFMPEG(avformat, int, av_interleaved_write_frame, (AVFormatContext * s, AVPacket* pkt), (s, pkt))
OBRISK_FFMPEG(avformat, int, av_read_frame, (AVFormatContext * s, AVPacket* pkt), (s, pkt))
OBRISK_FFMPEG(avformat, int, av_seek_frame,
              (AVFormatContext * s, int stream_index, int64_t timestamp, int flags),
              (s, stream_index, timestamp, flags))
OBRISK_FFMPEG(avformat, uint8_t*, av_stream_new_side_data,
              (AVStream * stream, enum AVPacketSideDataType type, size_t size), (stream, type, size))
OBRISK_FFMPEG(avformat, int, av_write_frame, (AVFormatContext * s, AVPacket* pkt), (s, pkt))
OBRISK_FFMPEG(avformat, int, av_write_trailer, (AVFormatContext * s), (s))
OBRISK_FFMPEG(avformat, int, avformat_alloc_output_context2,
              (AVFormatContext * *ctx, const AVOutputFormat* oformat, const char* format_name,
               const char* filename),
              (ctx, oformat, format_name, filename))
OBRISK_FFMPEG(avformat, void, avformat_close_input, (AVFormatContext * *s), (s))
OBRISK_FFMPEG(avformat, int, avformat_find_stream_info, (AVFormatContext * ic, AVDictionary** options),
              (ic, options))
OBRISK_FFMPEG(avformat, void, avformat_free_context, (AVFormatContext * s), (s))
OBRISK_FFMPEG(avformat, AVStream*, avformat_new_stream, (AVFormatContext * s, const AVCodec* c), (s, c))
OBRISK_FFMPEG(avformat, int, avformat_open_input,
              (AVFormatContext * *ps, const char* url, const AVInputFormat* fmt, AVDictionary** options),
              (ps, url, fmt, options))
OBRISK_FFMPEG(avformat, int, avformat_query_codec,
              (const AVOutputFormat* ofmt, enum AVCodecID codec_id, int std_compliance),
              (ofmt, codec_id, std_compliance))
OBRISK_FFMPEG(avformat, int, avformat_write_header, (AVFormatContext * s, AVDictionary** options),
              (s, options))
OBRISK_FFMPEG(avformat, int, avio_closep, (AVIOContext * *s), (s))
OBRISK_FFMPEG(avformat, int, avio_open, (AVIOContext * *s, const char* url, int flags), (s, url, flags))
// avcodec
OBRISK_FFMPEG(avcodec, int, av_new_packet, (AVPacket * pkt, int size), (pkt, size))
OBRISK_FFMPEG(avcodec, AVPacket*, av_packet_alloc, (), ())
OBRISK_FFMPEG(avcodec, void, av_packet_free, (AVPacket * *pkt), (pkt))
OBRISK_FFMPEG(avcodec, void, av_packet_rescale_ts, (AVPacket * pkt, AVRational tb_src, AVRational tb_dst),
              (pkt, tb_src, tb_dst))
OBRISK_FFMPEG(avcodec, void, av_packet_unref, (AVPacket * pkt), (pkt))
OBRISK_FFMPEG(avcodec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
OBRISK_FFMPEG(avcodec, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id))
OBRISK_FFMPEG(avcodec, const AVCodec*, avcodec_find_encoder_by_name, (const char* name), (name))
OBRISK_FFMPEG(avcodec, void, avcodec_flush_buffers, (AVCodecContext * avctx), (avctx))
OBRISK_FFMPEG(avcodec, void, avcodec_free_context, (AVCodecContext * *avctx), (avctx))
OBRISK_FFMPEG(avcodec, int, avcodec_open2,
              (AVCodecContext * avctx, const AVCodec* codec, AVDictionary** options), (avctx, codec, options))
OBRISK_FFMPEG(avcodec, int, avcodec_parameters_from_context,
              (AVCodecParameters * par, const AVCodecContext* codec), (par, codec))
OBRISK_FFMPEG(avcodec, int, avcodec_parameters_to_context,
              (AVCodecContext * codec, const AVCodecParameters* par), (codec, par))
OBRISK_FFMPEG(avcodec, int, avcodec_receive_frame, (AVCodecContext * avctx, AVFrame* frame), (avctx, frame))
OBRISK_FFMPEG(avcodec, int, avcodec_receive_packet, (AVCodecContext * avctx, AVPacket* avpkt), (avctx, avpkt))
OBRISK_FFMPEG(avcodec, int, avcodec_send_frame, (AVCodecContext * avctx, const AVFrame* frame),
              (avctx, frame))
OBRISK_FFMPEG(avcodec, int, avcodec_send_packet, (AVCodecContext * avctx, const AVPacket* avpkt),
              (avctx, avpkt))
// avutil
OBRISK_FFMPEG(avutil, AVBufferRef*, av_buffer_create,
              (uint8_t * data, size_t size, void (*release)(void*, uint8_t*), void* opaque, int flags),
              (data, size, release, opaque, flags))
OBRISK_FFMPEG(avutil, void, av_dict_free, (AVDictionary * *m), (m))
OBRISK_FFMPEG(avutil, int, av_dict_set_int, (AVDictionary * *pm, const char* key, int64_t value, int flags),
              (pm, key, value, flags))
OBRISK_FFMPEG(avutil, void, av_display_rotation_set, (int32_t * matrix, double angle), (matrix, angle))
OBRISK_FFMPEG(avutil, AVFrame*, av_frame_alloc, (), ())
OBRISK_FFMPEG(avutil, int, av_frame_apply_cropping, (AVFrame * frame, int flags), (frame, flags))
OBRISK_FFMPEG(avutil, void, av_frame_free, (AVFrame * *frame), (frame))
OBRISK_FFMPEG(avutil, int, av_frame_get_buffer, (AVFrame * frame, int align), (frame, align))
OBRISK_FFMPEG(avutil, int, av_frame_make_writable, (AVFrame * frame), (frame))
OBRISK_FFMPEG(avutil, void, av_frame_unref, (AVFrame * frame), (frame))
OBRISK_FFMPEG(avutil, int, av_log_get_level, (), ())
OBRISK_FFMPEG(avutil, void, av_log_set_level, (int level), (level))
OBRISK_FFMPEG(avutil, void*, av_mallocz, (size_t size), (size))
OBRISK_FFMPEG(avutil, int64_t, av_rescale_q, (int64_t a, AVRational bq, AVRational cq), (a, bq, cq))
OBRISK_FFMPEG(avutil, int, av_opt_set, (void* obj, const char* name, const char* val, int search_flags),
              (obj, name, val, search_flags))
OBRISK_FFMPEG(avutil, int, av_opt_set_double, (void* obj, const char* name, double val, int search_flags),
              (obj, name, val, search_flags))
OBRISK_FFMPEG(avutil, int, av_opt_set_int, (void* obj, const char* name, int64_t val, int search_flags),
              (obj, name, val, search_flags))
OBRISK_FFMPEG(avutil, const AVPixFmtDescriptor*, av_pix_fmt_desc_get, (enum AVPixelFormat pix_fmt), (pix_fmt))
OBRISK_FFMPEG(avutil, int, av_strerror, (int errnum, char* errbuf, size_t errbuf_size),
              (errnum, errbuf, errbuf_size))
// swscale
OBRISK_FFMPEG(swscale, struct SwsContext*, sws_alloc_context, (), ())
OBRISK_FFMPEG(swscale, void, sws_freeContext, (struct SwsContext * swsContext), (swsContext))
OBRISK_FFMPEG(swscale, struct SwsContext*, sws_getCachedContext,
              (struct SwsContext * context, int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW,
               int dstH, enum AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter, SwsFilter* dstFilter,
               const double* param),
              (context, srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param))
OBRISK_FFMPEG(swscale, struct SwsContext*, sws_getContext,
              (int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH,
               enum AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter, SwsFilter* dstFilter,
               const double* param),
              (srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param))
OBRISK_FFMPEG(swscale, int, sws_init_context,
              (struct SwsContext * sws_context, SwsFilter* srcFilter, SwsFilter* dstFilter),
              (sws_context, srcFilter, dstFilter))
OBRISK_FFMPEG(swscale, int, sws_scale,
              (struct SwsContext * c, const uint8_t* const* srcSlice, const int* srcStride, int srcSliceY,
               int srcSliceH, uint8_t* const* dst, const int* dstStride),
              (c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride))
OBRISK_FFMPEG(swscale, int, sws_scale_frame, (struct SwsContext * c, AVFrame* dst, const AVFrame* src),
              (c, dst, src))
