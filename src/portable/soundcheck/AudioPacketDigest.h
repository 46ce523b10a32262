#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVInputFormat;
struct AVPacket;

// One checksum of a file's audio as its demuxer reads it: the format of each
// audio stream, then every audio packet's stream, size, times and bytes, in
// order. Two readings of the same audio give the same digest; a changed,
// missing or extra packet gives another, short of a 64-bit collision.
//
// Reading a file for its loudness demuxes every packet anyway, so that
// reading also keeps the digest of the file as it was (remember()); the
// check of a rewrite then needs to read only the new copy.
class AudioPacketDigest {
public:
    struct Stream {
        int codec;
        int extradataSize;
        uint64_t extradataHash;
        bool operator==(const Stream&) const = default;
    };
    struct Packet {
        int stream;  // its place among the audio streams
        int size;
        int64_t pts, dts;
        uint64_t hash;
        bool operator==(const Packet&) const = default;
    };

    // Starts with the audio streams of an opened file.
    explicit AudioPacketDigest(const AVFormatContext* format);

    // Adds a packet of an audio stream and returns what was added; a packet
    // of another stream is left out (null).
    const Packet* add(const AVPacket* packet);

    const std::vector<Stream>& streams() const { return _streams; }
    // The format the file was read as.
    const AVInputFormat* format() const { return _format; }
    uint64_t packets() const { return _packetCount; }
    uint64_t value() const { return _value; }
    bool operator==(const AudioPacketDigest& other) const {
        return _streams == other._streams && _packetCount == other._packetCount && _value == other._value;
    }

    // Reads the file by demuxing it (nothing is decoded), as `known` when
    // given (probing every format costs more than reading a small file);
    // `packets`, when given, receives each packet's record. Nothing, with
    // `reason` set, when the file cannot be read or holds no audio.
    static std::optional<AudioPacketDigest> read(const std::string& path, std::string& reason,
                                                 const AVInputFormat* known = nullptr,
                                                 std::vector<Packet>* packets = nullptr);

    // Keeps the digest of a file read whole, under the file's identity
    // (device, inode, size, modification and change times) as it was before
    // and after the reading; a file that changed meanwhile is not kept.
    static void remember(const struct stat& before, const struct stat& after, const AudioPacketDigest& digest);
    // The digest kept for the file as it is now, if any.
    static std::optional<AudioPacketDigest> find(const struct stat& file);

    static uint64_t hashBytes(const void* data, size_t size);

private:
    const AVInputFormat* _format = nullptr;
    std::vector<Stream> _streams;
    std::vector<int> _placeOfStream;  // by stream index; -1: not audio
    Packet _last = {};
    uint64_t _packetCount = 0;
    uint64_t _value = 0;
};
