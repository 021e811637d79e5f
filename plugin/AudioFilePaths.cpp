#include "AudioFilePaths.h"

namespace tonescribe
{
int lastPathSeparator (const juce::String& path)
{
#if JUCE_WINDOWS
    return juce::jmax (path.lastIndexOfChar ('\\'), path.lastIndexOfChar ('/'));
#else
    return path.lastIndexOfChar ('/');
#endif
}

juce::String baseNameOfPath (const juce::String& path)
{
    const int slash = lastPathSeparator (path);
    const int dot = path.lastIndexOfChar ('.');
    if (dot > slash + 1)
        return path.substring (slash + 1, dot);
    return path.substring (slash + 1);
}

juce::String extensionOfPath (const juce::String& path)
{
    const int dot = path.lastIndexOfChar ('.');
    if (dot >= 0 && dot > lastPathSeparator (path))
        return path.substring (dot);
    return {};
}
} // namespace tonescribe
