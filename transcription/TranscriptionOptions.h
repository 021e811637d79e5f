#pragma once

#include "NetworkEngine.h"

#include <atomic>
#include <cstdint>

namespace tonescribe
{
/**
    The user's transcription settings. Each field is an atomic of its own: the editor writes
    them on the message thread while the transcription job may read them.
*/
struct TranscriptionOptions
{
    /** "NOTE SENSIBILITY", 0.05 .. 0.95: higher finds more and longer notes. */
    std::atomic<float> noteSensibility { 0.7f };
    /** "SPLIT SENSIBILITY", 0.05 .. 0.95: higher splits notes at more onsets. */
    std::atomic<float> splitSensibility { 0.5f };
    /** "MIN NOTE DURATION" in milliseconds, 35 .. 580. */
    std::atomic<float> minNoteDurationMs { 125.0f };
    /** "PITCH BEND": 0 "No Pitch Bend", 1 "Single Pitch Bend". Applied after note creation. */
    std::atomic<std::int32_t> pitchBendMode { 0 };
    /** Threads that run the network over parts of the recording; 0: one per core, at most
        kMaxNetworkThreads. The result does not depend on it. */
    std::atomic<std::int32_t> networkThreads { 0 };
    /** Whether the engine keeps the contour posteriorgram (1 KB a frame). Without it, it keeps only
        the pitch-bend offset of each key on each frame (88 bytes a frame), all that note building
        reads of the contour: the notes and their bends are the same. */
    std::atomic<bool> keepContour { true };
    /** The network's arithmetic, a NetworkEngine value: 0 "fp32", 1 "int8". Without AVX2, or without a
        calibration for the embedded models, "int8" runs as "fp32". */
    std::atomic<std::int32_t> networkEngine { static_cast<std::int32_t> (kDefaultNetworkEngine) };
};

/** The most threads a transcription uses for its network. */
inline constexpr int kMaxNetworkThreads = 16;

/** Texts of pitchBendMode, in the order of its values. */
inline constexpr const char* PITCH_BEND_MODE_NAMES[] = { "No Pitch Bend", "Single Pitch Bend" };
} // namespace tonescribe
