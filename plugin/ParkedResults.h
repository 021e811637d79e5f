#pragma once

#include "HeldAudio.h"

#include "transcription/TranscriptionEngine.h"

#include <array>
#include <cstddef>
#include <memory>

namespace tonescribe
{
/**
    The posteriorgrams of a transcription set aside (a cleared take waiting for undo), moved out
    of memory into files mapped back (see HeldAudioWriter): rows of every posteriorgram one after
    another, as one channel.
*/
struct ParkedPosteriorgrams
{
    std::shared_ptr<const juce::AudioBuffer<float>> values;
    /** Rows and values per row of the contour, note and onset posteriorgrams. */
    std::array<std::size_t, 3> rows {}, widths {};
};

/**
    Moves the posteriorgrams of `results` into files in `folder`, leaving them empty there. When the
    files cannot be written (or the rows are of uneven widths), nothing is moved and the result holds
    no values. Message or job thread. Throws std::bad_alloc.
*/
ParkedPosteriorgrams parkPosteriorgrams (TranscriptionEngine::Results& results, const juce::File& folder);

/** Puts parked posteriorgrams back into `results`; nothing when `parked` holds no values. Throws std::bad_alloc. */
void unparkPosteriorgrams (const ParkedPosteriorgrams& parked, TranscriptionEngine::Results& results);
} // namespace tonescribe
