#pragma once

#include <juce_core/juce_core.h>

namespace tonescribe
{
/** Index of the last path separator in `path`, or -1: '\' and '/' on Windows, '/' elsewhere. */
int lastPathSeparator (const juce::String& path);

/** File name without folder and extension, as the loaded file's name is shown and exported. */
juce::String baseNameOfPath (const juce::String& path);

/** The text from the last '.' of the file name on (".wav"), empty when the name has none. */
juce::String extensionOfPath (const juce::String& path);
} // namespace tonescribe
