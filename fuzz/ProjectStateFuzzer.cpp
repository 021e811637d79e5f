// Any bytes through the project state reader; what it accepts is written again and must read
// back the same, so that a state the plug-in saves after restoring one is always readable.
#include "notes/StateFormat.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto first = tonescribe::readProjectState (data, size);
    if (first.status != tonescribe::StateReadStatus::ok)
        return 0;
    const auto bytes = tonescribe::writeProjectState (first.state);
    const auto second = tonescribe::readProjectState (bytes.data(), bytes.size());
    if (second.status != tonescribe::StateReadStatus::ok || tonescribe::writeProjectState (second.state) != bytes)
        std::abort();
    return 0;
}
