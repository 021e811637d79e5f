#include "NotePipeline.h"

#include "NoteEventBuilder.h"

namespace tonescribe
{
std::vector<NoteEvent> postProcessNotes (const std::vector<NoteEvent>& rawNotes, const ScaleQuantizer& scale,
                                         const TimeQuantizer& time)
{
    auto notes = time.quantizeTimes (scale.applyNoteOptions (rawNotes));
    clearBendsOfOverlaps (notes);
    fuseSamePitchOverlaps (notes);
    return notes;
}
} // namespace tonescribe
