/*
 * Checks the sizes and counts that a WAVE or AIFF file claims against the bytes it really has,
 * before a parser acts on them. The walk goes from chunk header to chunk header by the claimed
 * sizes, looking inside only the counted chunks and the lists of WAVE files. The first broken
 * claim ends it with a text for the user; an empty text means no objection, which is also the
 * answer for other formats.
 */
#include "AudioChunkLayout.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace tonescribe
{
namespace
{
std::uint32_t littleEndian32 (const std::uint8_t* bytes)
{
    // Each byte is widened to unsigned before the shift, since a byte of 0x80 or more moved up 24
    // bits would not fit a signed int.
    return static_cast<std::uint32_t> (bytes[0]) | (static_cast<std::uint32_t> (bytes[1]) << 8) |
           (static_cast<std::uint32_t> (bytes[2]) << 16) | (static_cast<std::uint32_t> (bytes[3]) << 24);
}

std::uint32_t bigEndian32 (const std::uint8_t* bytes)
{
    return (static_cast<std::uint32_t> (bytes[0]) << 24) | (static_cast<std::uint32_t> (bytes[1]) << 16) |
           (static_cast<std::uint32_t> (bytes[2]) << 8) | static_cast<std::uint32_t> (bytes[3]);
}
} // namespace

juce::String checkChunkLayout (juce::InputStream& stream)
{
    const auto fileSize = stream.getTotalLength();
    std::uint8_t header[12] {};
    // For a file of another kind the stream stays where this read left it, so callers must rewind
    // before parsing.
    if (! stream.setPosition (0) || stream.read (header, 12) != 12)
        return {};
    const bool riff = std::memcmp (header, "RIFF", 4) == 0 || std::memcmp (header, "RF64", 4) == 0;
    const bool wave = riff && std::memcmp (header + 8, "WAVE", 4) == 0;
    const bool aiff = std::memcmp (header, "FORM", 4) == 0 &&
                      (std::memcmp (header + 8, "AIFF", 4) == 0 || std::memcmp (header + 8, "AIFC", 4) == 0);
    if (! wave && ! aiff)
        return {};

    std::int64_t position = 12;
    for (int chunks = 0; position + 8 <= fileSize; ++chunks)
    {
        // An empty chunk still advances the walk by 8 bytes, so it always ends; this limit keeps a
        // large file of tiny chunks from taking long.
        if (chunks > 10000)
            return "more than 10000 chunks";
        std::uint8_t chunkHeader[16] {};
        stream.setPosition (position);
        const int got = stream.read (chunkHeader, 16);
        if (got < 8)
            break;
        const std::string id (reinterpret_cast<const char*> (chunkHeader), 4);
        // Held in 64 bits, so that adding a size near 4 GB to a position cannot wrap around and
        // pass the checks below.
        const std::int64_t size = wave ? littleEndian32 (chunkHeader + 4) : bigEndian32 (chunkHeader + 4);
        const auto body = position + 8;
        const bool audio = id == "data" || id == "SSND";
        if (audio)
        {
            // The audio may run past the end of a file cut short: what follows it is gone then.
            if (body + size > fileSize)
                break;
        }
        else if (body + size > fileSize && ! (wave && id == "ds64"))
        {
            return "its \"" + juce::String (id).trim() + "\" chunk claims " + juce::String (size) + " bytes where the file has " +
                   juce::String (juce::jmax<std::int64_t> (0, fileSize - body)) + " left";
        }
        else if (wave && (id == "cue " || id == "smpl") && got >= 12)
        {
            // "cue ": a count, then 24 bytes per cue point. "smpl": 36 bytes, a count at byte 28, 24 per loop.
            std::uint8_t count[4] {};
            stream.setPosition (body + (id == "cue " ? 0 : 28));
            if (stream.read (count, 4) == 4)
            {
                const auto entries = static_cast<std::int64_t> (littleEndian32 (count));
                // A "cue " chunk of 28 bytes has room for one entry (4 + 24); a count of 2 needs
                // 52 and is refused.
                const std::int64_t needed = (id == "cue " ? 4 : 36) + entries * 24;
                if (needed > size)
                    return "its \"" + juce::String (id).trim() + "\" chunk claims " + juce::String (entries) + " entries in " +
                           juce::String (size) + " bytes";
            }
        }
        else if (wave && id == "LIST")
        {
            // Sub-chunks: an id, a size, the text; each must lie inside the list.
            for (auto sub = body + 4; sub + 8 <= body + size;)
            {
                std::uint8_t subHeader[8] {};
                stream.setPosition (sub);
                if (stream.read (subHeader, 8) != 8)
                    break;
                const std::int64_t subSize = littleEndian32 (subHeader + 4);
                if (sub + 8 + subSize > body + size)
                    return "an entry of its \"LIST\" chunk claims " + juce::String (subSize) + " bytes beyond the list";
                sub += 8 + subSize + (subSize & 1);
            }
        }
        // Chunks are padded to even length without counting the pad byte: a 5-byte chunk at 12 has
        // its body at 20 and its successor at 26.
        position = body + size + (size & 1);
    }
    stream.setPosition (0);
    return {};
}
} // namespace tonescribe
