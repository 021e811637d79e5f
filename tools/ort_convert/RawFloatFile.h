#pragma once

#include <string>
#include <vector>

namespace tonescribe
{
/** Reads a whole file of little-endian float32 values; throws std::runtime_error on failure. */
std::vector<float> readRawFloats (const std::string& path);

/** Writes count float32 values, little-endian, replacing the file; throws std::runtime_error on failure. */
void writeRawFloats (const std::string& path, const float* values, size_t count);
} // namespace tonescribe
