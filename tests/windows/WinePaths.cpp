/*
 * Detects Wine and translates Windows paths to Unix paths through a single function of Wine's
 * kernel32. It is looked up at run time because linking to it directly would fail on Windows.
 */
#include "WinePaths.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace tonescribe::testing
{
namespace
{
// Wine's kernel32 exports this beside the Windows API; Windows itself has no such function.
using UnixFileName = char*(CDECL*)(const wchar_t*);

UnixFileName wineUnixFileName()
{
    const auto kernel = GetModuleHandleW (L"kernel32.dll");
    return kernel != nullptr
               ? reinterpret_cast<UnixFileName> (reinterpret_cast<void*> (GetProcAddress (kernel, "wine_get_unix_file_name")))
               : nullptr;
}
} // namespace

bool runsUnderWine()
{
    return wineUnixFileName() != nullptr;
}

juce::String unixPathOf (const juce::File& file)
{
    const auto convert = wineUnixFileName();
    if (convert == nullptr)
        return {};
    char* path = convert (file.getFullPathName().toWideCharPointer());
    if (path == nullptr)
        return {};
    const auto result = juce::String::fromUTF8 (path);
    // The text has been copied into the result by now. Wine allocates the returned buffer on the
    // process heap, so it must be released there.
    HeapFree (GetProcessHeap(), 0, path);
    return result;
}
} // namespace tonescribe::testing
