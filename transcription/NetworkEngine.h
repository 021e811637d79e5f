#pragma once

#include <cstdint>

namespace tonescribe
{
/** Which arithmetic the posterior network runs. */
enum class NetworkEngine : std::int32_t
{
    fp32 = 0, // 32-bit floats: the reference, and the path of every processor
    int8 = 1  // 8-bit inputs and weights with 32-bit sums in the three largest convolutions; AVX2 only
};

/** Texts of NetworkEngine, in the order of its values (the tool's --network). */
inline constexpr const char* NETWORK_ENGINE_NAMES[] = { "fp32", "int8" };

/** The engine a transcription runs unless told otherwise. */
inline constexpr NetworkEngine kDefaultNetworkEngine = NetworkEngine::fp32;
} // namespace tonescribe
