#pragma once

#include "notes/ProjectState.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tonescribe
{
/**
    The project state as bytes. Layout, all numbers little-endian:

        "TSPJ", u16 major version, u16 minor version
        then sections: 4-character tag, u64 payload size, payload

    Sections: "PARM" parameters, "OPTS" options, "VIEW" view, "TAKE" the take's description,
    "NOTF" its final notes, "NOTR" its raw notes, "AUDI" its audio, and last "END.", empty,
    without which the state is taken as cut short (bytes after it are ignored). A reader skips sections it
    does not know, and fields at the end of a section that it does not know; a section that
    ends before a field it knows leaves that field at its default (an older writer). A state of
    a newer major version is refused. Every size and count is checked against the bytes left
    before anything is allocated for it; nothing nests.
*/
inline constexpr std::uint16_t kStateMajorVersion = 1;
inline constexpr std::uint16_t kStateMinorVersion = 1;

/** The first four bytes of every state of ours. */
inline constexpr char kStateMagic[4] = { 'T', 'S', 'P', 'J' };

/** Limits of what a state may hold; a state beyond them is refused. */
inline constexpr std::size_t kMaxSavedNotes = 1u << 20;
inline constexpr std::size_t kMaxSavedBendsPerNote = 1u << 20;
inline constexpr std::size_t kMaxSavedTextBytes = 32768;
/** Notes longer than a day, or starting after one, are not notes of ours. */
inline constexpr double kMaxSavedSeconds = 24.0 * 3600.0;

enum class StateReadStatus
{
    ok,          ///< read; the state holds what the bytes said
    notOurs,     ///< does not start with our magic (another format, or an older state of ours)
    damaged,     ///< ours, but cut short, lying about a size, or holding impossible values
    newerVersion ///< written by a newer major version that this reader cannot follow
};

struct StateReadResult
{
    StateReadStatus status = StateReadStatus::notOurs;
    /** The state read; the defaults unless status is ok. The audio points into the bytes read. */
    ProjectState state;
};

/** Receives the bytes of a state in order. */
using StateByteSink = std::function<void (const std::uint8_t* data, std::size_t size)>;

/** Writes `state`, the audio bytes straight from where they are. Any thread. */
void writeProjectState (const ProjectState& state, const StateByteSink& sink);

/** As above, into a new vector. */
std::vector<std::uint8_t> writeProjectState (const ProjectState& state);

/** Reads a state; never reads outside [data, data + size) and allocates only what the bytes hold. Any thread. */
StateReadResult readProjectState (const std::uint8_t* data, std::size_t size);

/** True when the bytes begin with our magic. */
bool looksLikeProjectState (const std::uint8_t* data, std::size_t size) noexcept;

/** Appends one note list, as a section payload holds it. Exposed so that further lists use the same encoding. */
void writeNoteList (const std::vector<NoteEvent>& notes, std::vector<std::uint8_t>& payload);

/** Reads one note list from a section payload; false when it is damaged (then `notes` is empty). */
bool readNoteList (const std::uint8_t* data, std::size_t size, std::vector<NoteEvent>& notes);
} // namespace tonescribe
