#include "NoteVelocity.h"

#include <algorithm>
#include <cmath>

namespace tonescribe
{
std::uint8_t noteVelocity (double amplitude) noexcept
{
    // nearbyint rounds in the default mode, to nearest with halves to even.
    const float scaled = std::nearbyint (static_cast<float> (amplitude) * 127.0f);
    return static_cast<std::uint8_t> (std::clamp (scaled, 0.0f, 127.0f));
}
} // namespace tonescribe
