/*
 * Loads reference data for the engine tests from the golden folder under the fixtures directory,
 * reading a file whole and reinterpreting its bytes as floats.
 */
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tonescribe::testing
{
inline const std::filesystem::path kGoldenDir = std::filesystem::path (TONESCRIBE_FIXTURES_DIR) / "golden";

inline std::string readFileBytes (const std::filesystem::path& path)
{
    std::ifstream file (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>() };
}

/** A golden .f32 file: raw little-endian float32, no header. Empty when missing. */
inline std::vector<float> readGoldenFloats (const char* name)
{
    const std::string bytes = readFileBytes (kGoldenDir / name);
    // Integer division drops a trailing partial value: 10 bytes give 2 floats.
    std::vector<float> values (bytes.size() / sizeof (float));
    // The bytes are copied unswapped, so the host must be little-endian too.
    std::memcpy (values.data(), bytes.data(), values.size() * sizeof (float));
    return values;
}
} // namespace tonescribe::testing
