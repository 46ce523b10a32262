/*
 * Builds a small demo music library on disk. For each fixed recipe it synthesizes stereo noise
 * over a tone at a set RMS level and encodes it with FFmpeg as MP3, AAC in M4A, or AIFF.
 * synthesize() produces interleaved float samples, and encode() turns them into frames, sends them
 * through the encoder's send/receive API and muxes the packets. create() ties the steps together:
 * it writes each audio file under a temporary name and renames it into place. It then writes an
 * XML library, listing every track and two playlists, in the same way.
 */
#include "portable/library/DemoLibrary.h"

#include "keloCore/Array.h"
#include "keloCore/Boolean.h"
#include "keloCore/Data.h"
#include "keloCore/Date.h"
#include "keloCore/Dictionary.h"
#include "keloCore/Number.h"
#include "keloCore/String.h"
#include "keloCore/URL.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace {

// This is the sample rate for synthesis and for every encoder. It also fixes the 1/kRate time
// base, so a frame's pts equals the index of its first sample.
constexpr int kRate = 44100;

enum class Format { MP3, M4A, AIFF };

// One generated track. number and count give its position within its album, and format selects the
// muxer, encoder, file extension and listed bit rate.
struct Recipe {
    const char* name;
    const char* artist;
    const char* album;  // empty: a single
    int number, count;
    Format format;
    double levelDB;  // RMS level of the generated signal, dBFS
    double seconds;
    double toneHz;   // the tone mixed under the noise; it makes tracks sound apart
};

// Three albums of clearly different loudness and three singles. Within an
// album the levels differ a little, as they do on real records.
constexpr Recipe kRecipes[] = {
    {"Morning Fog", "The Quiet Ones", "Soft Hours", 1, 4, Format::MP3, -30, 9, 220},
    {"First Light", "The Quiet Ones", "Soft Hours", 2, 4, Format::MP3, -27, 8, 247},
    {"Tea Steam", "The Quiet Ones", "Soft Hours", 3, 4, Format::MP3, -29, 7, 262},
    {"Open Window", "The Quiet Ones", "Soft Hours", 4, 4, Format::MP3, -25, 8, 294},
    {"Rush Hour", "Full Volume", "City Lights", 1, 4, Format::M4A, -9, 8, 330},
    {"Sirens", "Full Volume", "City Lights", 2, 4, Format::M4A, -11, 7, 349},
    {"Neon Rain", "Full Volume", "City Lights", 3, 4, Format::M4A, -8, 9, 392},
    {"Last Train", "Full Volume", "City Lights", 4, 4, Format::M4A, -12, 8, 440},
    {"Level Road", "Even Keel", "Middle Ground", 1, 3, Format::AIFF, -18, 8, 196},
    {"Steady Hand", "Even Keel", "Middle Ground", 2, 3, Format::AIFF, -16, 7, 175},
    {"Calm Water", "Even Keel", "Middle Ground", 3, 3, Format::AIFF, -20, 9, 165},
    {"Loud Single", "Solo Shouter", "", 1, 1, Format::MP3, -10, 8, 523},
    {"Whisper Single", "Soft Voice", "", 1, 1, Format::M4A, -32, 8, 587},
    {"Plain Single", "Someone Else", "", 1, 1, Format::AIFF, -15, 7, 659},
};

// The buffer is zero-initialised so it is always terminated when returned.
std::string averror(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// FFmpeg signals failure with a negative result, so zero and positive counts pass through.
void check(int code, const std::string& what) {
    if (code < 0) throw std::runtime_error(what + ": " + averror(code));
}

// Stereo noise, low-passed so it sounds like a band rather than hiss, over a
// tone, scaled to the recipe's RMS level; deterministic for a given seed.
std::vector<float> synthesize(const Recipe& recipe, uint32_t seed) {
    // For example, 9 seconds at 44100 Hz gives 396900 frames and 793800 interleaved floats, stored
    // left then right.
    const size_t frames = static_cast<size_t>(recipe.seconds * kRate);
    std::vector<float> samples(frames * 2);
    // The seed is scrambled by a multiply-add into the starting state, so each seed yields a
    // different but repeatable sequence.
    uint32_t state = seed * 2654435761u + 1;
    auto noise = [&state] {
        // Each call advances a 32-bit multiply-add state, which wraps by unsigned arithmetic. It
        // then maps the top 24 bits to [-1, 1): 0 gives -1, and 2^24-1 gives just under 1.
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / double(1 << 24) * 2.0 - 1.0;
    };
    double lowL = 0, lowR = 0, sumSquares = 0;
    for (size_t i = 0; i < frames; ++i) {
        // A one-pole low-pass: each channel moves 8% of the way toward fresh noise per sample, and
        // the two channels draw separate noise values.
        lowL += 0.08 * (noise() - lowL);
        lowR += 0.08 * (noise() - lowR);
        const double t = double(i) / kRate;
        // Both channels share a tone of peak 0.5, whose envelope 0.6 ± 0.4 swings between 0.2 and
        // 1.0 at 1.5 Hz.
        const double tone = 0.5 * std::sin(2 * M_PI * recipe.toneHz * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 1.5 * t));
        const double l = 2.5 * lowL + tone, r = 2.5 * lowR + tone;
        samples[2 * i] = static_cast<float>(l);
        samples[2 * i + 1] = static_cast<float>(r);
        sumSquares += l * l + r * r;
    }
    // The RMS is taken over both channels, and scale maps it to the target level. For example, -20
    // dBFS is 10^(-20/20) = 0.1, so a signal of RMS 0.5 is multiplied by 0.2. A silent buffer
    // divides by 1 instead of 0.
    const double rms = std::sqrt(sumSquares / double(2 * frames));
    const double scale = std::pow(10.0, recipe.levelDB / 20.0) / (rms > 0 ? rms : 1);
    // Samples that scaling pushes beyond full scale are clipped to [-1, 1].
    for (float& s : samples) s = static_cast<float>(std::clamp(s * scale, -1.0, 1.0));
    // Short fades keep the encoders from starting and ending on a click.
    const size_t fade = kRate / 50;
    // Applies linear ramps from gain 0 at both ends. The i < frames test keeps indexes in range
    // for signals shorter than the fade.
    for (size_t i = 0; i < fade && i < frames; ++i) {
        const float g = float(i) / float(fade);
        for (int c = 0; c < 2; ++c) {
            samples[2 * i + c] *= g;
            samples[2 * (frames - 1 - i) + c] *= g;
        }
    }
    return samples;
}

// Closes the output file only if avio_open set pb, then frees the context.
struct FormatContextCloser {
    void operator()(AVFormatContext* context) const {
        if (context && context->pb) avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
// The av_*_free functions take the address of the pointer, so each deleter passes its local copy's
// address.
struct CodecContextCloser {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// Returns the first of planar float, planar 16-bit and interleaved 16-bit that the encoder lists,
// in that order. An encoder listing no formats gets interleaved 16-bit, and one listing none of
// the three throws.
AVSampleFormat chooseSampleFormat(const AVCodec* codec) {
    const AVSampleFormat preferred[] = {AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_S16};
    if (!codec->sample_fmts) return AV_SAMPLE_FMT_S16;
    for (AVSampleFormat want : preferred)
        for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
            if (*f == want) return want;
    throw std::runtime_error(std::string("no usable sample format for the encoder ") + codec->name);
}

// Copies count interleaved stereo frames into the frame's layout. Planar formats write channel c
// to data[c]; any other format is treated as interleaved 16-bit in data[0]. The 16-bit value is
// scaled by 32767 and rounded, so 0.5 becomes 16384.
void fillFrame(AVFrame* frame, const float* interleaved, int count) {
    for (int i = 0; i < count; ++i) {
        for (int c = 0; c < 2; ++c) {
            const float v = interleaved[2 * i + c];
            const auto s16 = static_cast<int16_t>(std::lrint(std::clamp(v * 32767.0f, -32768.0f, 32767.0f)));
            switch (frame->format) {
            case AV_SAMPLE_FMT_FLTP: reinterpret_cast<float*>(frame->data[c])[i] = v; break;
            case AV_SAMPLE_FMT_S16P: reinterpret_cast<int16_t*>(frame->data[c])[i] = s16; break;
            default: reinterpret_cast<int16_t*>(frame->data[0])[2 * i + c] = s16; break;
            }
        }
    }
}

// Drains every packet the encoder has ready. EAGAIN (more input needed) and EOF (flush complete)
// both end the loop normally. Timestamps are rescaled from the codec's time base to the stream's,
// which the muxer may change when writing the header.
void writePackets(AVCodecContext* codec, AVFormatContext* format, AVStream* stream, AVPacket* packet) {
    for (;;) {
        const int result = avcodec_receive_packet(codec, packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
        check(result, "encoding");
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        check(av_interleaved_write_frame(format, packet), "writing");
    }
}

// Follows FFmpeg's required order: configure and open the encoder, copy its parameters to the
// stream, open the file and write the header. Then it sends frames, flushes with a null frame and
// writes the trailer. Every failure throws, and the unique_ptrs free whatever was allocated.
void encode(const std::filesystem::path& path, Format kind, const Recipe& recipe, const std::vector<float>& samples) {
    const char* muxer = kind == Format::MP3 ? "mp3" : kind == Format::M4A ? "ipod" : "aiff";
    const AVCodec* codec = kind == Format::MP3   ? avcodec_find_encoder_by_name("libmp3lame")
                           : kind == Format::M4A ? avcodec_find_encoder(AV_CODEC_ID_AAC)
                                                 : avcodec_find_encoder(AV_CODEC_ID_PCM_S16BE);
    if (!codec) throw std::runtime_error(std::string("FFmpeg has no encoder for the ") + muxer + " demo files");

    AVFormatContext* rawFormat = nullptr;
    check(avformat_alloc_output_context2(&rawFormat, nullptr, muxer, path.c_str()), "creating " + path.string());
    std::unique_ptr<AVFormatContext, FormatContextCloser> format(rawFormat);
    std::unique_ptr<AVCodecContext, CodecContextCloser> context(avcodec_alloc_context3(codec));
    if (!context) throw std::runtime_error("out of memory");
    context->sample_rate = kRate;
    av_channel_layout_default(&context->ch_layout, 2);
    context->sample_fmt = chooseSampleFormat(codec);
    context->time_base = AVRational{1, kRate};
    // AIFF holds uncompressed PCM and gets no bit rate. The 192 and 160 kbit/s settings match what
    // bitRate() lists.
    if (kind != Format::AIFF) context->bit_rate = kind == Format::MP3 ? 192000 : 160000;
    // Containers that keep codec setup in their header need the encoder to emit it as extradata.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(context.get(), codec, nullptr), std::string("opening the encoder ") + codec->name);

    AVStream* stream = avformat_new_stream(format.get(), nullptr);
    if (!stream) throw std::runtime_error("out of memory");
    check(avcodec_parameters_from_context(stream->codecpar, context.get()), "stream parameters");
    // A starting hint only; avformat_write_header may replace it, which is why packets are
    // rescaled.
    stream->time_base = context->time_base;
    av_dict_set(&format->metadata, "title", recipe.name, 0);
    av_dict_set(&format->metadata, "artist", recipe.artist, 0);
    // An empty album marks a single, so no album tag is written.
    if (*recipe.album) av_dict_set(&format->metadata, "album", recipe.album, 0);

    // pb is opened only after the stream is set up; from here on FormatContextCloser also closes
    // the file on any throw.
    check(avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE), "opening " + path.string());
    check(avformat_write_header(format.get(), nullptr), "writing the header of " + path.string());

    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    if (!frame || !packet) throw std::runtime_error("out of memory");
    // Encoders with a fixed frame size report it; the rest get chunks of 1024. Only the last chunk
    // can be shorter: 396900 frames in chunks of 1024 give 387 full chunks and a final one of 612.
    const int frameSize = context->frame_size > 0 ? context->frame_size : 1024;
    const int total = static_cast<int>(samples.size() / 2);
    for (int start = 0; start < total; start += frameSize) {
        const int count = std::min(frameSize, total - start);
        // Each chunk gets a fresh buffer because the encoder may still reference the previous one.
        av_frame_unref(frame.get());
        frame->format = context->sample_fmt;
        frame->sample_rate = kRate;
        frame->nb_samples = count;
        check(av_channel_layout_copy(&frame->ch_layout, &context->ch_layout), "channel layout");
        check(av_frame_get_buffer(frame.get(), 0), "frame buffer");
        fillFrame(frame.get(), samples.data() + 2 * start, count);
        // pts counts samples, matching the 1/kRate time base.
        frame->pts = start;
        check(avcodec_send_frame(context.get(), frame.get()), "encoding");
        writePackets(context.get(), format.get(), stream, packet.get());
    }
    // A null frame starts draining; writePackets then writes the delayed packets and returns on
    // AVERROR_EOF.
    check(avcodec_send_frame(context.get(), nullptr), "encoding");
    writePackets(context.get(), format.get(), stream, packet.get());
    check(av_write_trailer(format.get()), "finishing " + path.string());
}

// kindText supplies the Kind shown in the library, and bitRate the listed kbit/s. 1411 is 44100 ×
// 16 bits × 2 channels = 1411.2 kbit/s, rounded down.
const char* extension(Format kind) { return kind == Format::MP3 ? ".mp3" : kind == Format::M4A ? ".m4a" : ".aiff"; }
const char* kindText(Format kind) {
    return kind == Format::MP3 ? "MPEG audio file" : kind == Format::M4A ? "AAC audio file" : "AIFF audio file";
}
int bitRate(Format kind) { return kind == Format::MP3 ? 192 : kind == Format::M4A ? 160 : 1411; }

// Prefixes the one-based position, zero-padded below 10: index 0 gives "01 Morning Fog" and index
// 9 gives "10 …". Slashes become dashes so a name cannot create a subfolder.
std::string fileStem(const Recipe& recipe, int index) {
    std::string stem = (index < 9 ? "0" : "") + std::to_string(index + 1) + " " + recipe.name;
    for (char& c : stem)
        if (c == '/') c = '-';
    return stem;
}

}  // namespace

// Writes every audio file and then the library XML into folder, and returns the tracks and the
// library path. Any failure throws and stops the run; files already renamed into place stay there.
DemoLibrary DemoLibrary::create(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw std::runtime_error("can't create " + folder.string() + ": " + error.message());
    // File URLs and the Music Folder entry are built from this absolute path.
    const std::filesystem::path absolute = std::filesystem::absolute(folder);

    // The encoders' own statistics lines would only clutter the terminal.
    if (av_log_get_level() > AV_LOG_ERROR) av_log_set_level(AV_LOG_ERROR);

    DemoLibrary library;
    std::vector<kelo::Dictionary::Entry> trackEntries;
    std::vector<kelo::CFObject> items;
    const kelo::Date added = kelo::Date::now();
    int index = 0;
    for (const Recipe& recipe : kRecipes) {
        Track track;
        // Each ID is a fixed base plus 0x101 per position, so IDs are distinct and identical
        // across runs.
        track.persistentID = static_cast<int64_t>(0x5E10DE0000000000ull + 0x101ull * uint64_t(index + 1));
        track.name = recipe.name;
        track.artist = recipe.artist;
        track.album = recipe.album;
        track.trackNumber = recipe.number;
        track.trackCount = recipe.count;
        track.levelDB = recipe.levelDB;
        track.seconds = recipe.seconds;
        track.file = absolute / (fileStem(recipe, index) + extension(recipe.format));

        // Made anew each time: an earlier run may have tagged them.
        const std::filesystem::path temporary = track.file.string() + ".part" + extension(recipe.format);
        // A failed encode removes the partial temporary and rethrows the original exception.
        // Passing error to remove keeps a second failure from replacing that exception.
        try {
            // The seed depends only on the position, so every run produces the same samples.
            encode(temporary, recipe.format, recipe, synthesize(recipe, static_cast<uint32_t>(index + 7)));
        } catch (...) {
            std::filesystem::remove(temporary, error);
            throw;
        }
        // rename replaces a file of that name left by an earlier run.
        std::filesystem::rename(temporary, track.file, error);
        if (error) throw std::runtime_error("can't write " + track.file.string() + ": " + error.message());

        // Track IDs step by 2 from 1000, so index 3 gets 1006. The Tracks dictionary keys each
        // entry by the same number as text.
        const int trackID = 1000 + 2 * index;
        std::vector<kelo::Dictionary::Entry> entries{
            {kelo::String("Track ID"), kelo::Number(int32_t(trackID))},
            {kelo::String("Name"), kelo::String(recipe.name)},
            {kelo::String("Artist"), kelo::String(recipe.artist)},
            {kelo::String("Kind"), kelo::String(kindText(recipe.format))},
            {kelo::String("Size"), kelo::Number(int64_t(std::filesystem::file_size(track.file, error)))},
            {kelo::String("Total Time"), kelo::Number(int32_t(recipe.seconds * 1000))},
            {kelo::String("Track Number"), kelo::Number(int32_t(recipe.number))},
            {kelo::String("Track Count"), kelo::Number(int32_t(recipe.count))},
            {kelo::String("Year"), kelo::Number(int32_t(2026))},
            {kelo::String("Date Modified"), added},
            {kelo::String("Date Added"), added},
            {kelo::String("Bit Rate"), kelo::Number(int32_t(bitRate(recipe.format)))},
            {kelo::String("Sample Rate"), kelo::Number(int32_t(kRate))},
            {kelo::String("Genre"), kelo::String("Demo")},
            {kelo::String("Persistent ID"),
             kelo::String::hexString(static_cast<uint64_t>(track.persistentID), true, true)},
            {kelo::String("Track Type"), kelo::String("File")},
            {kelo::String("Location"), kelo::URL::fileURL(track.file).string()},
        };
        // Only album tracks get Album and Album Artist, matching the tags encode() writes.
        if (*recipe.album) {
            entries.emplace_back(kelo::String("Album"), kelo::String(recipe.album));
            entries.emplace_back(kelo::String("Album Artist"), kelo::String(recipe.artist));
        }
        // Each track appears once in Tracks under its ID. items holds one reference per track, and
        // both playlists list those references.
        trackEntries.emplace_back(kelo::String(std::to_string(trackID)), kelo::Dictionary(std::move(entries)));
        items.emplace_back(kelo::Dictionary{{kelo::String("Track ID"), kelo::Number(int32_t(trackID))}});
        library._tracks.push_back(std::move(track));
        ++index;
    }

    // Braced initialisers are evaluated left to right, so the Library playlist copies items before
    // the Music playlist moves it.
    const kelo::Dictionary root{
        {kelo::String("Major Version"), kelo::Number(int32_t(1))},
        {kelo::String("Minor Version"), kelo::Number(int32_t(1))},
        {kelo::String("Date"), added},
        {kelo::String("Application Version"), kelo::String("12.13.1.3")},
        {kelo::String("Features"), kelo::Number(int32_t(5))},
        {kelo::String("Show Content Ratings"), kelo::Boolean(true)},
        {kelo::String("Music Folder"), kelo::URL::fileURL(absolute).string()},
        {kelo::String("Library Persistent ID"), kelo::String("5E10DE00DE110001")},
        {kelo::String("Tracks"), kelo::Dictionary(std::move(trackEntries))},
        {kelo::String("Playlists"),
         kelo::Array{
             kelo::Dictionary{{kelo::String("Name"), kelo::String("Library")},
                              {kelo::String("Master"), kelo::Boolean(true)},
                              {kelo::String("Playlist ID"), kelo::Number(int32_t(900))},
                              {kelo::String("Playlist Items"), kelo::Array(std::vector<kelo::CFObject>(items))}},
             kelo::Dictionary{{kelo::String("Name"), kelo::String("Music")},
                              {kelo::String("Playlist ID"), kelo::Number(int32_t(901))},
                              {kelo::String("Distinguished Kind"), kelo::Number(int32_t(4))},
                              {kelo::String("Playlist Items"), kelo::Array(std::move(items))}}}},
    };
    // The XML is written to a .tmp file and renamed, so an existing library file is replaced only
    // by a complete one. A null result or failed write removes the temporary and throws.
    library._libraryFile = absolute / "Demo Library.xml";
    const kelo::Data xml = root.xmlData();
    const std::filesystem::path temporary = library._libraryFile.string() + ".tmp";
    if (xml.isNull() || !xml.writeToFile(temporary)) {
        std::filesystem::remove(temporary, error);
        throw std::runtime_error("can't write " + library._libraryFile.string());
    }
    std::filesystem::rename(temporary, library._libraryFile, error);
    if (error) throw std::runtime_error("can't write " + library._libraryFile.string() + ": " + error.message());
    return library;
}
