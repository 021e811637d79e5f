#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>

namespace tonescribe
{
/**
    Path names are worked on as bytes: a name from an older system may hold bytes that are not
    UTF-8 (Latin-1 "canci\363n.wav"), and JUCE's String walks such bytes inconsistently (counting
    one character where it skips several), which cuts names wrongly and can read past their end.
*/

/** True when `bytes` are well-formed UTF-8 (no overlong forms, surrogates or values beyond U+10FFFF). */
bool isValidUtf8 (std::string_view bytes) noexcept;

/** `bytes` as valid UTF-8: well-formed sequences are kept, and every other byte is taken as a
    Windows-1252 character (as such names were mostly written), "_" where that code page has none. */
std::string validUtf8 (std::string_view bytes);

/** File name without folder and extension, as valid UTF-8: the part after the last separator ('/',
    and '\' on Windows) up to its last '.', or the whole part when it has no '.' after its first byte. */
std::string baseNameOfBytes (std::string_view path);

/** baseNameOfBytes() of the path's bytes, as the loaded file's name is shown and exported. */
juce::String baseNameOfPath (const juce::String& path);

/** The text from the last '.' of the file name on (".wav"), as valid UTF-8; empty when the name has none. */
juce::String extensionOfPath (const juce::String& path);
} // namespace tonescribe
