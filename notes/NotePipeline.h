#pragma once

#include "notes/NoteEvent.h"
#include "notes/ScaleQuantizer.h"
#include "notes/TimeQuantizer.h"

#include <vector>

namespace tonescribe
{
/**
    The post-processing chain after note creation: the range and scale step, time
    quantization, then clearing the bends of overlapping notes and fusing same-pitch
    overlaps. Returns the final note list; `rawNotes` is not changed. The plug-in and the
    command-line tool both run exactly this.
*/
std::vector<NoteEvent> postProcessNotes (const std::vector<NoteEvent>& rawNotes, const ScaleQuantizer& scale,
                                         const TimeQuantizer& time);
} // namespace tonescribe
