/*
 * Moves float vectors to and from headerless files, where the file size alone gives the number of
 * values. Failures surface as exceptions that carry the path.
 */
#include "RawFloatFile.h"

#include <bit>
#include <fstream>
#include <stdexcept>

namespace tonescribe
{
// The files are raw little-endian floats, read and written as the host's own bytes.
static_assert (std::endian::native == std::endian::little);

std::vector<float> readRawFloats (const std::string& path)
{
    // Opening at the end makes tellg return the file size: 4000 bytes are 1000 values, while 10
    // bytes are refused below.
    std::ifstream in (path, std::ios::binary | std::ios::ate);
    if (! in)
        throw std::runtime_error ("cannot open " + path);

    const auto bytes = static_cast<size_t> (in.tellg());
    if (bytes % sizeof (float) != 0)
        throw std::runtime_error (path + " is not a whole number of float32 values");

    std::vector<float> values (bytes / sizeof (float));
    in.seekg (0);
    // An empty file reads zero bytes without error and gives an empty vector.
    in.read (reinterpret_cast<char*> (values.data()), static_cast<std::streamsize> (bytes));
    if (! in)
        throw std::runtime_error ("cannot read " + path);
    return values;
}

void writeRawFloats (const std::string& path, const float* values, size_t count)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (values), static_cast<std::streamsize> (count * sizeof (float)));
    if (! out)
        throw std::runtime_error ("cannot write " + path);
}
} // namespace tonescribe
