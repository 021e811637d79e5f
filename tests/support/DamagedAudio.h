#pragma once

#include "support/AudioFixtures.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace tonescribe::testing
{
/** The bytes of a file of `format` holding `buffer`, written through `scratch` (a file that is overwritten). */
inline juce::MemoryBlock encodedBytes (const juce::File& scratch, const juce::String& format,
                                       const juce::AudioBuffer<float>& buffer, double rate, int bits = 16)
{
    EXPECT_TRUE (writeAudioFile (scratch, format, buffer, rate, bits));
    juce::MemoryBlock bytes;
    EXPECT_TRUE (scratch.loadFileAsData (bytes));
    scratch.deleteFile();
    return bytes;
}

/** Offset of the four-character chunk `id` (the first match from byte 12 on), or -1. */
inline int findChunk (const juce::MemoryBlock& bytes, const char* id)
{
    const auto* raw = static_cast<const char*> (bytes.getData());
    for (int i = 12; i + 4 <= static_cast<int> (bytes.getSize()); ++i)
        if (std::memcmp (raw + i, id, 4) == 0)
            return i;
    return -1;
}

inline void putLittleEndian16 (juce::MemoryBlock& bytes, int offset, int value)
{
    bytes[static_cast<size_t> (offset)] = static_cast<char> (value & 0xff);
    bytes[static_cast<size_t> (offset) + 1] = static_cast<char> ((value >> 8) & 0xff);
}

inline void putBigEndian16 (juce::MemoryBlock& bytes, int offset, int value)
{
    bytes[static_cast<size_t> (offset)] = static_cast<char> ((value >> 8) & 0xff);
    bytes[static_cast<size_t> (offset) + 1] = static_cast<char> (value & 0xff);
}

/** A WAV of `buffer` whose format chunk claims `channels` channels. */
inline juce::MemoryBlock wavClaimingChannels (const juce::File& scratch, const juce::AudioBuffer<float>& buffer, double rate,
                                              int channels)
{
    auto bytes = encodedBytes (scratch, "wav", buffer, rate);
    putLittleEndian16 (bytes, findChunk (bytes, "fmt ") + 10, channels);
    return bytes;
}

/** A WAV of `buffer` whose data chunk claims `claimedBytes` bytes. */
inline juce::MemoryBlock wavClaimingData (const juce::File& scratch, const juce::AudioBuffer<float>& buffer, double rate,
                                          std::uint32_t claimedBytes)
{
    auto bytes = encodedBytes (scratch, "wav", buffer, rate);
    const auto littleEndian = juce::ByteOrder::swapIfBigEndian (claimedBytes);
    bytes.copyFrom (&littleEndian, findChunk (bytes, "data") + 4, 4);
    return bytes;
}

/**
    A small FLAC stream that decodes to `numBlocks` blocks of 65536 frames of silence in
    `channels` channels at `rate`: every subframe is CONSTANT, so each block takes a few
    dozen bytes. A file that needs far more memory than its size suggests.
*/
inline juce::MemoryBlock flacOfSilence (int channels, int rate, int numBlocks)
{
    struct Bits
    {
        std::vector<std::uint8_t> bytes;
        int used = 8;
        void put (std::uint64_t value, int count)
        {
            for (int i = count - 1; i >= 0; --i)
            {
                if (used == 8)
                {
                    bytes.push_back (0);
                    used = 0;
                }
                if ((value >> i) & 1)
                    bytes.back() |= static_cast<std::uint8_t> (0x80 >> used);
                ++used;
            }
        }
    };
    const auto crc8 = [] (const std::uint8_t* data, size_t size)
    {
        std::uint8_t crc = 0;
        for (size_t i = 0; i < size; ++i)
        {
            crc ^= data[i];
            for (int b = 0; b < 8; ++b)
                crc = static_cast<std::uint8_t> ((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
        }
        return crc;
    };
    const auto crc16 = [] (const std::uint8_t* data, size_t size)
    {
        std::uint16_t crc = 0;
        for (size_t i = 0; i < size; ++i)
        {
            crc = static_cast<std::uint16_t> (crc ^ (data[i] << 8));
            for (int b = 0; b < 8; ++b)
                crc = static_cast<std::uint16_t> ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1);
        }
        return crc;
    };

    constexpr int kBlock = 65536;
    Bits header;
    for (const char c : { 'f', 'L', 'a', 'C' })
        header.put (static_cast<std::uint8_t> (c), 8);
    header.put (1, 1); // last metadata block
    header.put (0, 7); // STREAMINFO
    header.put (34, 24);
    header.put (kBlock, 16);
    header.put (kBlock, 16);
    header.put (0, 24);
    header.put (0, 24);
    header.put (static_cast<std::uint64_t> (rate), 20);
    header.put (static_cast<std::uint64_t> (channels - 1), 3);
    header.put (15, 5); // 16 bits per sample
    header.put (static_cast<std::uint64_t> (kBlock) * static_cast<std::uint64_t> (numBlocks), 36);
    for (int i = 0; i < 16; ++i)
        header.put (0, 8); // no MD5 signature

    juce::MemoryBlock stream (header.bytes.data(), header.bytes.size());
    for (int frame = 0; frame < numBlocks; ++frame)
    {
        Bits bits;
        bits.put (0x3FFE, 14); // frame sync
        bits.put (0, 1);
        bits.put (0, 1); // fixed block size: the frame number follows
        bits.put (7, 4); // block size - 1 in 16 bits after the number
        bits.put (0, 4); // sample rate from STREAMINFO
        bits.put (static_cast<std::uint64_t> (channels - 1), 4);
        bits.put (0, 3); // sample size from STREAMINFO
        bits.put (0, 1);
        // The frame number, UTF-8 coded.
        if (frame < 0x80)
            bits.put (static_cast<std::uint64_t> (frame), 8);
        else if (frame < 0x800)
        {
            bits.put (0xC0 | (frame >> 6), 8);
            bits.put (0x80 | (frame & 0x3F), 8);
        }
        else
        {
            bits.put (0xE0 | (frame >> 12), 8);
            bits.put (0x80 | ((frame >> 6) & 0x3F), 8);
            bits.put (0x80 | (frame & 0x3F), 8);
        }
        bits.put (kBlock - 1, 16);
        bits.put (crc8 (bits.bytes.data(), bits.bytes.size()), 8);
        for (int channel = 0; channel < channels; ++channel)
        {
            bits.put (0, 8);  // padding bit, CONSTANT, no wasted bits
            bits.put (0, 16); // the value
        }
        bits.put (crc16 (bits.bytes.data(), bits.bytes.size()), 16);
        stream.append (bits.bytes.data(), bits.bytes.size());
    }
    return stream;
}
} // namespace tonescribe::testing
