/*
 * Takes names and extensions out of file paths byte by byte and turns them into valid UTF-8,
 * whatever encoding the name was written in. The path is cut first, at its last separator and last
 * dot, and only the piece that remains is converted. Conversion and validation share one function
 * that measures the sequence at the front of the remaining bytes; a length of 0 marks a byte that
 * belongs to no well-formed sequence.
 */
#include "AudioFilePaths.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace tonescribe
{
namespace
{
/** Length of the well-formed UTF-8 sequence at the front of `bytes`, or 0 when there is none. */
std::size_t sequenceLength (std::string_view bytes) noexcept
{
    // The caller must pass at least one byte. The cast matters because char may be signed, and
    // bytes from 0x80 on would then compare as negative.
    const auto byte = [&] (std::size_t i) { return static_cast<std::uint8_t> (bytes[i]); };
    const auto lead = byte (0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xbf; // the range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0; // no overlong forms
        else if (lead == 0xed)
            high = 0x9f; // no surrogates
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f; // nothing beyond U+10FFFF
    }
    else
        return 0;
    // The size is tested first, as byte (1) may not exist. In "\363n" the lead 0xf3 announces four
    // bytes, but "n" (0x6e) is below 0x80, so the answer is 0.
    if (bytes.size() < length || byte (1) < low || byte (1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((byte (i) & 0xc0) != 0x80)
            return 0;
    return length;
}

/** Windows-1252's characters for the bytes 0x80 to 0x9f; 0 where it has none. */
constexpr std::array<char16_t, 32> kWindows1252 { 0x20ac, 0,      0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021,
                                                  0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017d, 0,
                                                  0,      0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014,
                                                  0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0,      0x017e, 0x0178 };

// Three bytes are enough for what validUtf8() passes: characters up to 0xff, those of the table
// and "_". For example, 0x20ac becomes e2 82 ac. Characters above U+FFFF would need a fourth byte.
void appendUtf8 (std::string& text, char32_t character)
{
    if (character < 0x80)
    {
        text += static_cast<char> (character);
    }
    else if (character < 0x800)
    {
        text += static_cast<char> (0xc0 | (character >> 6));
        text += static_cast<char> (0x80 | (character & 0x3f));
    }
    else
    {
        text += static_cast<char> (0xe0 | (character >> 12));
        text += static_cast<char> (0x80 | ((character >> 6) & 0x3f));
        text += static_cast<char> (0x80 | (character & 0x3f));
    }
}

bool isSeparator (char c) noexcept
{
#if JUCE_WINDOWS
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

/** The bytes of the last path element: after the last separator. */
std::string_view lastElement (std::string_view path) noexcept
{
    // `i` is one past the byte tested, so a path that ends in a separator gives an empty name.
    for (auto i = path.size(); i > 0; --i)
        if (isSeparator (path[i - 1]))
            return path.substr (i);
    return path;
}

/** The path's bytes as JUCE holds them (UTF-8, or whatever bytes the name had). */
std::string_view bytesOf (const juce::String& path) noexcept
{
    // The view owns nothing and holds only as long as the String lives unchanged.
    const char* raw = path.toRawUTF8();
    return { raw, std::strlen (raw) };
}
} // namespace

bool isValidUtf8 (std::string_view bytes) noexcept
{
    while (! bytes.empty())
    {
        const auto length = sequenceLength (bytes);
        if (length == 0)
            return false;
        bytes.remove_prefix (length);
    }
    return true;
}

std::string validUtf8 (std::string_view bytes)
{
    std::string text;
    text.reserve (bytes.size());
    while (! bytes.empty())
    {
        if (const auto length = sequenceLength (bytes); length > 0)
        {
            text.append (bytes.substr (0, length));
            bytes.remove_prefix (length);
            continue;
        }
        const auto byte = static_cast<std::uint8_t> (bytes.front());
        // The byte is at least 0x80 here, since smaller ones count as sequences of length 1, so
        // the table index stays within 0 to 31. From 0xa0 on the byte equals its character: 0xf3
        // is U+00F3.
        const char32_t character = byte >= 0xa0 ? byte : kWindows1252[static_cast<std::size_t> (byte - 0x80)];
        appendUtf8 (text, character != 0 ? character : U'_');
        // Only one byte is dropped, so a good sequence right after a stray lead byte is still
        // recognised.
        bytes.remove_prefix (1);
    }
    return text;
}

std::string baseNameOfBytes (std::string_view path)
{
    const auto name = lastElement (path);
    const auto dot = name.rfind ('.');
    // "a.b.wav" gives "a.b", while ".wav" keeps its full name because its dot comes first.
    return validUtf8 (dot != std::string_view::npos && dot > 0 ? name.substr (0, dot) : name);
}

juce::String baseNameOfPath (const juce::String& path)
{
    return juce::String::fromUTF8 (baseNameOfBytes (bytesOf (path)).c_str());
}

juce::String extensionOfPath (const juce::String& path)
{
    // Searching only the last element keeps a dot in a folder name from counting: "my.takes/one"
    // has no extension. A leading dot does count here, so ".mp3" is its own extension.
    const auto name = lastElement (bytesOf (path));
    const auto dot = name.rfind ('.');
    if (dot == std::string_view::npos)
        return {};
    return juce::String::fromUTF8 (validUtf8 (name.substr (dot)).c_str());
}
} // namespace tonescribe
