#include "portable/analysis/AVAudioDecoder.h"

#include "keloCore/Thread.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cstring>
#include <string>

namespace {
constexpr int kOutputSampleRate = 44100;
// Steps of one getSamples call that deliver nothing (packets of other
// streams, frames still buffering) before it returns a count of 0, so that a
// caller checking for a stop request gets control back.
constexpr int kMaxIdleStepsPerCall = 64;
// A codec that reports errors this many times in a row without taking new
// input is stuck; its audio is taken as ended.
constexpr int kMaxDecodeErrorsInARow = 100;

bool isMonoInput(int channels) { return channels == 1; }

// The channel layout the resampler is given for an input.
void inputLayout(AVChannelLayout* layout, int channels, uint64_t channelMask) {
    if (channelMask && av_popcount64(channelMask) == channels)
        av_channel_layout_from_mask(layout, channelMask);
    else
        av_channel_layout_default(layout, channels);
}

// Input that the resampler would only copy: float samples at the output
// rate in the output's channel layout (mono or stereo, nothing to mix), one
// plane per channel. Integer samples are left to the resampler, whose
// conversion loops are as fast as a plain one.
bool canCopy(int channels, uint64_t channelMask, int sampleRate, int sampleFormat) {
    if (sampleRate != kOutputSampleRate || (channels != 1 && channels != 2))
        return false;
    // One channel of packed float is one plane.
    if (sampleFormat != AV_SAMPLE_FMT_FLTP && !(sampleFormat == AV_SAMPLE_FMT_FLT && channels == 1))
        return false;
    AVChannelLayout in = {}, out = {};
    inputLayout(&in, channels, channelMask);
    av_channel_layout_default(&out, channels);
    const bool sameLayout = av_channel_layout_compare(&in, &out) == 0;
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    return sameLayout;
}
}  // namespace

AVAudioDecoder::~AVAudioDecoder() { cleanup(); }

void AVAudioDecoder::globalInitialize() {
    // FFmpeg 5 registers its formats and codecs itself and needs no lock
    // manager; only its console chatter is turned off.
    av_log_set_level(AV_LOG_QUIET);
}

void AVAudioDecoder::init(const boost::filesystem::path& path, long long expectedSampleCount) {
    cleanup();
    if (path.empty())
        throw NoFileException();
    _currentSampleCount = 0;
    _expectedTotalSampleCount = expectedSampleCount;
    _endOfInput = _codecDrained = _resamplerFlushed = _ended = _resamplerPending = _packetHeld = false;
    _copying = _frameHeld = false;
    _frameOffset = 0;
    _decodeErrorsInARow = 0;

    // Only regular files (symbolic links followed): FFmpeg would block
    // forever on a FIFO without writer and fail late on a directory.
    boost::system::error_code error;
    if (!boost::filesystem::is_regular_file(boost::filesystem::status(path, error)))
        throw AudioDecoderException();
    _path = path.string();
    const bool stated = ::stat(_path.c_str(), &_fileBefore) == 0;

    try {
        // The path is a file name, never a URL: the "file:" prefix keeps a
        // name like "concat:a|b" or "http:..." from selecting another
        // protocol, and the whitelist stops playlists and references inside
        // the file from opening anything but local files.
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        const std::string url = "file:" + path.string();
        int result = avformat_open_input(&_formatContext, url.c_str(), nullptr, &options);
        av_dict_free(&options);
        if (result < 0) {
            _formatContext = nullptr;
            throw AudioDecoderException();
        }
        if (stated)
            _digest.emplace(_formatContext);
        if (avformat_find_stream_info(_formatContext, nullptr) < 0)
            throw AudioDecoderException();
        _streamIndex = av_find_best_stream(_formatContext, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (_streamIndex < 0) {
            _streamIndex = -1;
            throw AudioDecoderException();
        }
        const AVStream* stream = _formatContext->streams[_streamIndex];
        if (!avcodec_find_decoder(stream->codecpar->codec_id))
            throw AudioDecoderException();
        const uint32_t tag = stream->codecpar->codec_tag;
        if (stream->codecpar->codec_id == AV_CODEC_ID_AAC &&
            (tag == MKTAG('d', 'r', 'm', 's') || tag == MKTAG('D', 'R', 'M', 'S')))
            throw ProtectedException();

        _privateOpenCodec();

        _frame = av_frame_alloc();
        _packet = av_packet_alloc();
        if (!_frame || !_packet)
            throw AudioDecoderException();

        AVChannelLayout layout = {};  // empty: the copy below releases what it holds first
        if (_codecContext->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
            av_channel_layout_copy(&layout, &_codecContext->ch_layout);
        else
            av_channel_layout_default(&layout, _codecContext->ch_layout.nb_channels);
        const bool configured =
            _privateConfigureConversion(layout.nb_channels, layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0,
                                       _codecContext->sample_rate, _codecContext->sample_fmt);
        av_channel_layout_uninit(&layout);
        if (!configured)
            throw AudioDecoderException();
    } catch (const AudioDecoderException&) {
        cleanup();
        throw;
    }
}

void AVAudioDecoder::_privateOpenCodec() {
    const AVStream* stream = _formatContext->streams[_streamIndex];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    _codecContext = avcodec_alloc_context3(codec);
    if (!_codecContext || avcodec_parameters_to_context(_codecContext, stream->codecpar) < 0)
        throw AudioDecoderException();
    _codecContext->pkt_timebase = stream->time_base;

    // Gains that a format applies while decoding would change what is
    // measured: the loudness is that of the stored audio.
    AVDictionary* options = nullptr;
    if (codec->id == AV_CODEC_ID_OPUS && _codecContext->extradata && _codecContext->extradata_size >= 19)
        AV_WL16(_codecContext->extradata + 16, 0);  // the Opus header's output gain (Q7.8 dB)
    if (codec->id == AV_CODEC_ID_AC3 || codec->id == AV_CODEC_ID_EAC3)
        av_dict_set(&options, "drc_scale", "0", 0);  // no dynamic range compression

    // Codecs are opened on the main thread, the worker waiting for it.
    int result = -1;
    AVCodecContext* context = _codecContext;
    kelo::Thread::callOnMainThread([&result, context, codec, &options] { result = avcodec_open2(context, codec, &options); },
                                   true);
    av_dict_free(&options);
    if (result != 0)
        throw AudioDecoderException();
}

bool AVAudioDecoder::_privateConfigureConversion(int channels, uint64_t channelMask, int sampleRate, int sampleFormat) {
    // What an earlier resampler still holds in its filter is dropped with it.
    swr_free(&_resampler);
    _resamplerPending = false;
    _copying = false;
    if (channels <= 0 || sampleRate <= 0 || sampleFormat < 0)
        return false;
    if (_copyAllowed && canCopy(channels, channelMask, sampleRate, sampleFormat)) {
        _copying = true;
    } else if (!_privateCreateResampler(channels, channelMask, sampleRate, sampleFormat)) {
        return false;
    }
    _inChannels = channels;
    _inChannelMask = channelMask;
    _inSampleRate = sampleRate;
    _inSampleFormat = sampleFormat;
    _mono = isMonoInput(channels);
    return true;
}

bool AVAudioDecoder::_privateCreateResampler(int channels, uint64_t channelMask, int sampleRate, int sampleFormat) {
    _resampler = swr_alloc();
    if (!_resampler)
        return false;
    AVChannelLayout in = {};
    inputLayout(&in, channels, channelMask);
    // Sources of more than two channels are mixed down to stereo by the
    // resampler; mono stays mono and is copied into both buffers.
    AVChannelLayout out = {};
    av_channel_layout_default(&out, isMonoInput(channels) ? 1 : 2);
    bool ok = av_opt_set_chlayout(_resampler, "in_chlayout", &in, 0) >= 0 &&
              av_opt_set_int(_resampler, "in_sample_rate", sampleRate, 0) >= 0 &&
              av_opt_set_sample_fmt(_resampler, "in_sample_fmt", static_cast<AVSampleFormat>(sampleFormat), 0) >= 0 &&
              av_opt_set_chlayout(_resampler, "out_chlayout", &out, 0) >= 0 &&
              av_opt_set_int(_resampler, "out_sample_rate", kOutputSampleRate, 0) >= 0 &&
              av_opt_set_sample_fmt(_resampler, "out_sample_fmt", AV_SAMPLE_FMT_FLTP, 0) >= 0 &&
              av_opt_set_int(_resampler, "dither_method", 0, 0) >= 0 && swr_init(_resampler) >= 0;
    av_channel_layout_uninit(&in);
    if (!ok)
        swr_free(&_resampler);
    return ok;
}

unsigned int AVAudioDecoder::_privateCopyHeldFrame(float* left, float* right, unsigned int capacity) {
    if (!_frameHeld)
        return 0;
    const int available = _frame->nb_samples - _frameOffset;
    const unsigned int count = available > 0 ? std::min(static_cast<unsigned int>(available), capacity) : 0;
    if (count > 0) {
        // Planes of float samples (canCopy()): mono goes into both buffers.
        const size_t offset = static_cast<size_t>(_frameOffset) * sizeof(float);
        const size_t bytes = count * sizeof(float);
        std::memcpy(left, _frame->extended_data[0] + offset, bytes);
        std::memcpy(right, _frame->extended_data[_mono ? 0 : 1] + offset, bytes);
    }
    _frameOffset += static_cast<int>(count);
    if (_frameOffset >= _frame->nb_samples) {
        av_frame_unref(_frame);
        _frameHeld = false;
        _frameOffset = 0;
    }
    return count;
}

unsigned int AVAudioDecoder::_privateConvert(const AVFrame* frame, float* left, float* right, unsigned int capacity) {
    uint8_t* out[2] = {reinterpret_cast<uint8_t*>(left), reinterpret_cast<uint8_t*>(right)};
    int converted;
    if (frame) {
        converted = swr_convert(_resampler, out, static_cast<int>(capacity),
                                const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    } else {
        // No new input, but not a flush: only what the resampler buffered.
        const uint8_t* none[AV_NUM_DATA_POINTERS] = {};
        converted = swr_convert(_resampler, out, static_cast<int>(capacity), none, 0);
    }
    if (converted <= 0) {
        _resamplerPending = false;
        return 0;
    }
    _resamplerPending = static_cast<unsigned int>(converted) == capacity;
    if (_mono)
        std::memcpy(right, left, static_cast<size_t>(converted) * sizeof(float));
    return static_cast<unsigned int>(converted);
}

unsigned int AVAudioDecoder::_privateFlushResampler(float* left, float* right, unsigned int capacity) {
    uint8_t* out[2] = {reinterpret_cast<uint8_t*>(left), reinterpret_cast<uint8_t*>(right)};
    const int converted = swr_convert(_resampler, out, static_cast<int>(capacity), nullptr, 0);
    if (converted <= 0) {
        _resamplerPending = false;
        return 0;
    }
    _resamplerPending = static_cast<unsigned int>(converted) == capacity;
    if (_mono)
        std::memcpy(right, left, static_cast<size_t>(converted) * sizeof(float));
    return static_cast<unsigned int>(converted);
}

bool AVAudioDecoder::getSamples(float* left, float* right, unsigned int capacity, unsigned int* count) {
    unsigned int delivered = 0;
    bool goesOn = true;
    if (_ended || !_codecContext || (!_copying && !_resampler)) {
        goesOn = false;
    } else if (capacity > 0) {
        for (int step = 0; step < kMaxIdleStepsPerCall && delivered == 0; ++step) {
            // Samples of the last frame that did not fit into the buffers.
            if (_frameHeld) {
                delivered = _privateCopyHeldFrame(left, right, capacity);
                if (delivered > 0)
                    break;
            }
            if (_resamplerPending) {
                delivered = _resamplerFlushed ? _privateFlushResampler(left, right, capacity)
                                              : _privateConvert(nullptr, left, right, capacity);
                if (delivered > 0)
                    break;
            }
            if (_codecDrained) {
                // The resampler's filter still holds the last few samples.
                if (!_resamplerFlushed && _resampler) {
                    _resamplerFlushed = true;
                    delivered = _privateFlushResampler(left, right, capacity);
                    if (delivered > 0)
                        break;
                }
                goesOn = false;
                break;
            }

            int result = avcodec_receive_frame(_codecContext, _frame);
            if (result == 0) {
                _decodeErrorsInARow = 0;
                int channels = _frame->ch_layout.nb_channels;
                uint64_t mask = _frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? _frame->ch_layout.u.mask : 0;
                if (channels != _inChannels || mask != _inChannelMask || _frame->sample_rate != _inSampleRate ||
                    _frame->format != _inSampleFormat) {
                    // The stream changed its format midway: convert the rest
                    // with a conversion set up for the new one.
                    if (!_privateConfigureConversion(channels, mask, _frame->sample_rate, _frame->format)) {
                        av_frame_unref(_frame);
                        goesOn = false;
                        break;
                    }
                }
                if (_copying) {
                    // The frame is kept until all of it is delivered.
                    _frameHeld = true;
                    _frameOffset = 0;
                    delivered = _privateCopyHeldFrame(left, right, capacity);
                } else {
                    delivered = _privateConvert(_frame, left, right, capacity);
                    av_frame_unref(_frame);
                }
                continue;
            }
            if (result == AVERROR_EOF) {
                _codecDrained = true;
                continue;
            }
            if (result != AVERROR(EAGAIN)) {
                // A damaged packet: its frame is lost, decoding goes on.
                if (++_decodeErrorsInARow >= kMaxDecodeErrorsInARow)
                    _codecDrained = true;
                continue;
            }

            // The codec wants input.
            if (_endOfInput) {
                _codecDrained = true;  // asked to drain, yet wants more: nothing comes
                continue;
            }
            if (!_packetHeld) {
                const int read = av_read_frame(_formatContext, _packet);
                if (read < 0) {
                    // The end of the file, or a read error taken as the end:
                    // drain what the codec still holds.
                    _endOfInput = true;
                    struct stat after;
                    if (_digest && read == AVERROR_EOF && ::stat(_path.c_str(), &after) == 0)
                        AudioPacketDigest::remember(_fileBefore, after, *_digest);
                    _digest.reset();
                    if (avcodec_send_packet(_codecContext, nullptr) < 0)
                        _codecDrained = true;
                    continue;
                }
                if (_digest)
                    _digest->add(_packet);
                if (_packet->stream_index != _streamIndex) {
                    av_packet_unref(_packet);
                    continue;
                }
                _packetHeld = true;
            }
            result = avcodec_send_packet(_codecContext, _packet);
            if (result == AVERROR(EAGAIN))
                continue;  // frames are waiting; the packet stays held
            av_packet_unref(_packet);
            _packetHeld = false;
            _decodeErrorsInARow = 0;
            // An error here is a damaged packet: it is skipped.
        }
    }
    if (!goesOn)
        _ended = true;
    if (count)
        *count = delivered;
    _currentSampleCount += delivered;
    return goesOn || delivered > 0;
}

void AVAudioDecoder::cleanup() {
    _digest.reset();
    swr_free(&_resampler);
    _copying = _frameHeld = false;
    _frameOffset = 0;
    if (_packet) {
        av_packet_unref(_packet);
        av_packet_free(&_packet);
    }
    _packetHeld = false;
    av_frame_free(&_frame);
    avcodec_free_context(&_codecContext);
    _streamIndex = -1;
    if (_formatContext)
        avformat_close_input(&_formatContext);
}
