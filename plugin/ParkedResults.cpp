/*
 * Flattens three posteriorgrams into one file-backed channel and rebuilds them from it later. Both
 * directions walk the same pointer array, so its order and the stored rows and widths tell where
 * each row begins.
 */
#include "ParkedResults.h"

#include <limits>

namespace tonescribe
{
namespace
{
std::array<Posteriorgram*, 3> posteriorgramsOf (TranscriptionEngine::Results& results)
{
    return { &results.contour, &results.notes, &results.onsets };
}

/** Rows and width of `rows`, or none when its rows differ in width. */
bool shapeOf (const Posteriorgram& rows, std::size_t& numRows, std::size_t& width)
{
    numRows = rows.size();
    width = rows.empty() ? 0 : rows.front().size();
    for (const auto& row : rows)
        if (row.size() != width)
            return false;
    return true;
}
} // namespace

ParkedPosteriorgrams parkPosteriorgrams (TranscriptionEngine::Results& results, const juce::File& folder)
{
    ParkedPosteriorgrams parked;
    const auto all = posteriorgramsOf (results);
    std::size_t total = 0;
    for (std::size_t i = 0; i < all.size(); ++i)
    {
        if (! shapeOf (*all[i], parked.rows[i], parked.widths[i]))
            return {};
        total += parked.rows[i] * parked.widths[i];
    }
    // The buffer counts samples in an int, so a larger total could not be addressed as one
    // channel.
    if (total == 0 || total > static_cast<std::size_t> (std::numeric_limits<int>::max()))
        return {};

    HeldAudioWriter writer (folder);
    if (! writer.open (1, static_cast<std::int64_t> (total * sizeof (float))))
        return {};
    for (auto* rows : all)
        for (auto& row : *rows)
        {
            // Written from where the row is: the writer's stream gathers the small writes.
            float* values = row.data();
            const juce::AudioBuffer<float> view (&values, 1, static_cast<int> (row.size()));
            if (! writer.append (view, 0, view.getNumSamples()))
                return {};
        }
    parked.values = writer.finish();
    // Checked while the rows are still in place, so that giving up here loses nothing.
    if (! isHeldInFiles (parked.values))
        return {};
    // Swapping with an empty temporary releases the storage; clear() would keep the outer vector's
    // capacity.
    for (auto* rows : all)
        Posteriorgram().swap (*rows);
    return parked;
}

void unparkPosteriorgrams (const ParkedPosteriorgrams& parked, TranscriptionEngine::Results& results)
{
    if (parked.values == nullptr)
        return;
    const auto all = posteriorgramsOf (results);
    const float* next = parked.values->getReadPointer (0);
    // With 2 rows of 3 values and then 4 rows of 2, the second posteriorgram starts at value 6 and
    // the third at 14.
    for (std::size_t i = 0; i < all.size(); ++i)
    {
        Posteriorgram rows (parked.rows[i]);
        for (auto& row : rows)
        {
            row.assign (next, next + parked.widths[i]);
            next += parked.widths[i];
        }
        // Swapped in only once complete, so a failed allocation leaves this one as it was.
        all[i]->swap (rows);
    }
}
} // namespace tonescribe
