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
    if (total == 0 || total > static_cast<std::size_t> (std::numeric_limits<int>::max()))
        return {};

    HeldAudioWriter writer (folder);
    if (! writer.open (1, static_cast<std::int64_t> (total * sizeof (float))))
        return {};
    // A block of rows at a time on their way to the file.
    constexpr int kBlockValues = 1 << 16;
    juce::AudioBuffer<float> block (1, kBlockValues);
    int filled = 0;
    for (const auto* rows : all)
        for (const auto& row : *rows)
        {
            for (std::size_t at = 0; at < row.size();)
            {
                const auto count = juce::jmin (row.size() - at, static_cast<std::size_t> (kBlockValues - filled));
                block.copyFrom (0, filled, row.data() + at, static_cast<int> (count));
                filled += static_cast<int> (count);
                at += count;
                if (filled == kBlockValues)
                {
                    if (! writer.append (block, 0, filled))
                        return {};
                    filled = 0;
                }
            }
        }
    if (filled > 0 && ! writer.append (block, 0, filled))
        return {};
    parked.values = writer.finish();
    if (! isHeldInFiles (parked.values))
        return {};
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
    for (std::size_t i = 0; i < all.size(); ++i)
    {
        Posteriorgram rows (parked.rows[i]);
        for (auto& row : rows)
        {
            row.assign (next, next + parked.widths[i]);
            next += parked.widths[i];
        }
        all[i]->swap (rows);
    }
}
} // namespace tonescribe
