#include "portable/soundcheck/AudioPacketDigest.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

// Compiled in here: a packet checksum must cost far less than reading it.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace {

// Demuxing a file through its own descriptor, not by its name.

struct DescriptorReader {
    int fd;
    int64_t position = 0;
    int64_t size = 0;
};

int readPacket(void* opaque, uint8_t* buffer, int size) {
    auto* reader = static_cast<DescriptorReader*>(opaque);
    for (;;) {
        const ssize_t n = ::pread(reader->fd, buffer, static_cast<size_t>(size), reader->position);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return AVERROR(errno);
        if (n == 0)
            return AVERROR_EOF;
        reader->position += n;
        return static_cast<int>(n);
    }
}

int64_t seekTo(void* opaque, int64_t offset, int whence) {
    auto* reader = static_cast<DescriptorReader*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return reader->size;
        case SEEK_SET: reader->position = offset; break;
        case SEEK_CUR: reader->position += offset; break;
        case SEEK_END: reader->position = reader->size + offset; break;
        default: return -1;
    }
    return reader->position;
}

class Demuxer {
public:
    // `known`, when given, is the format the file must be in: probing every
    // format is the dearest part of opening a small file.
    bool open(const std::string& path, std::string& reason, const AVInputFormat* known = nullptr) {
        _fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (_fd < 0 || ::fstat(_fd, &st) != 0) {
            reason = "cannot open " + path + ": " + std::strerror(errno);
            return false;
        }
        _reader = DescriptorReader{_fd, 0, static_cast<int64_t>(st.st_size)};
        constexpr int kBuffer = 64 * 1024;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
        _io = buffer ? avio_alloc_context(buffer, kBuffer, 0, &_reader, readPacket, nullptr, seekTo) : nullptr;
        if (!_io) {
            av_free(buffer);
            reason = "out of memory";
            return false;
        }
        _format = avformat_alloc_context();
        if (!_format || !_packets[0] || !_packets[1]) {
            reason = "out of memory";
            return false;
        }
        _format->pb = _io;
        _format->flags |= AVFMT_FLAG_CUSTOM_IO;
        // The name only helps recognise the format; the bytes come from the
        // descriptor opened above.
        if (avformat_open_input(&_format, path.c_str(), known, nullptr) < 0) {
            _format = nullptr;  // freed by the failed call
            reason = "not readable as audio: " + path;
            return false;
        }
        return true;
    }
    ~Demuxer() {
        if (_format)
            avformat_close_input(&_format);
        if (_io) {
            av_freep(&_io->buffer);
            avio_context_free(&_io);
        }
        if (_fd >= 0)
            ::close(_fd);
    }

    AVFormatContext* format() const { return _format; }
    // The next packet of an audio stream (valid until the call after the
    // next); null at the end or on an error. The packet before is let go
    // only once the next one holds its memory: freed at the top of the heap,
    // each packet would make the allocator merge and sort its free lists,
    // which costs more than reading the packet.
    const AVPacket* nextAudioPacket(bool& failed) {
        failed = false;
        for (;;) {
            _current ^= 1;
            AVPacket* packet = _packets[_current].get();
            const int result = av_read_frame(_format, packet);
            av_packet_unref(_packets[_current ^ 1].get());
            if (result == AVERROR_EOF)
                return nullptr;
            if (result < 0) {
                failed = true;
                return nullptr;
            }
            if (_format->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                return packet;
        }
    }

private:
    struct PacketDeleter {
        void operator()(AVPacket* p) const { av_packet_free(&p); }
    };
    std::unique_ptr<AVPacket, PacketDeleter> _packets[2] = {
        std::unique_ptr<AVPacket, PacketDeleter>(av_packet_alloc()),
        std::unique_ptr<AVPacket, PacketDeleter>(av_packet_alloc())};
    int _current = 0;
    int _fd = -1;
    DescriptorReader _reader{-1};
    AVIOContext* _io = nullptr;
    AVFormatContext* _format = nullptr;
};


struct Identity {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified, changed;
};

Identity identityOf(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}; }

bool operator==(const Identity& a, const Identity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
           a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
}

// The digests of the files read last. A run reads an album whole before it
// writes any of its files, so this holds a few albums' worth; each entry is
// small.
class Kept {
public:
    void add(const Identity& identity, const AudioPacketDigest& digest) {
        std::lock_guard<std::mutex> guard(_lock);
        for (auto it = _entries.begin(); it != _entries.end(); ++it)
            if (it->first == identity) {
                _entries.erase(it);
                break;
            }
        if (_entries.size() >= kKept)
            _entries.pop_front();
        _entries.emplace_back(identity, digest);
    }
    std::optional<AudioPacketDigest> find(const Identity& identity) {
        std::lock_guard<std::mutex> guard(_lock);
        for (const auto& entry : _entries)
            if (entry.first == identity)
                return entry.second;
        return std::nullopt;
    }

private:
    static constexpr size_t kKept = 512;
    std::mutex _lock;
    std::deque<std::pair<Identity, AudioPacketDigest>> _entries;
};

Kept& kept() {
    static Kept digests;
    return digests;
}

}  // namespace

uint64_t AudioPacketDigest::hashBytes(const void* data, size_t size) { return XXH3_64bits(data, size); }

AudioPacketDigest::AudioPacketDigest(const AVFormatContext* format) : _format(format->iformat) {
    _placeOfStream.assign(format->nb_streams, -1);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* p = format->streams[i]->codecpar;
        if (p->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        _placeOfStream[i] = static_cast<int>(_streams.size());
        _streams.push_back({static_cast<int>(p->codec_id), p->extradata_size,
                            p->extradata_size > 0 ? hashBytes(p->extradata, static_cast<size_t>(p->extradata_size))
                                                  : 0});
    }
}

const AudioPacketDigest::Packet* AudioPacketDigest::add(const AVPacket* packet) {
    if (packet->stream_index < 0 || static_cast<size_t>(packet->stream_index) >= _placeOfStream.size() ||
        _placeOfStream[static_cast<size_t>(packet->stream_index)] < 0)
        return nullptr;
    _last = {_placeOfStream[static_cast<size_t>(packet->stream_index)], packet->size, packet->pts, packet->dts,
             packet->size > 0 ? hashBytes(packet->data, static_cast<size_t>(packet->size)) : 0};
    // Each packet's record is folded into the running value, order and all.
    const uint64_t record[] = {static_cast<uint64_t>(_last.stream), static_cast<uint64_t>(_last.size),
                               static_cast<uint64_t>(_last.pts), static_cast<uint64_t>(_last.dts), _last.hash};
    _value = XXH3_64bits_withSeed(record, sizeof record, _value);
    ++_packetCount;
    return &_last;
}

void AudioPacketDigest::remember(const struct stat& before, const struct stat& after, const AudioPacketDigest& digest) {
    const Identity identity = identityOf(before);
    if (!(identity == identityOf(after)) || digest._streams.empty() || digest._packetCount == 0)
        return;
    kept().add(identity, digest);
}

std::optional<AudioPacketDigest> AudioPacketDigest::find(const struct stat& file) {
    return kept().find(identityOf(file));
}

std::optional<AudioPacketDigest> AudioPacketDigest::read(const std::string& path, std::string& reason,
                                                         const AVInputFormat* known, std::vector<Packet>* packets) {
    Demuxer demuxer;
    if (!demuxer.open(path, reason, known))
        return std::nullopt;
    AudioPacketDigest digest(demuxer.format());
    if (digest.streams().empty()) {
        reason = "no audio stream in " + path;
        return std::nullopt;
    }
    bool failed = false;
    while (const AVPacket* packet = demuxer.nextAudioPacket(failed)) {
        const Packet* added = digest.add(packet);
        if (added && packets)
            packets->push_back(*added);
    }
    if (failed) {
        reason = "the audio of " + path + " could not be read";
        return std::nullopt;
    }
    if (digest.packets() == 0) {
        reason = "no audio packets in " + path;
        return std::nullopt;
    }
    return digest;
}
