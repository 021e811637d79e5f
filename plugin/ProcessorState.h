#pragma once

#include <cstdint>

namespace tonescribe
{
/** Life cycle of one plug-in instance; held in an atomic by the processor. */
enum class ProcessorState : std::int32_t
{
    Empty = 0,        ///< no source audio and no notes
    Recording = 1,    ///< the host input is being recorded
    Transcribing = 2, ///< source audio is loaded; the transcription job is queued or running
    Transcribed = 3   ///< source audio and notes are available
};
} // namespace tonescribe
