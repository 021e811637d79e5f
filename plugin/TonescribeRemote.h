#pragma once

// A remote-control interface of the plug-in for hosts and tools that run it in
// their own process (batch scripts, the headless test host). It is reached the
// VST3 way: query the plug-in's IComponent for kTonescribeRemoteIid. The first
// three functions have the layout of Steinberg::FUnknown, so the object is a valid
// VST3 interface. This header needs neither JUCE nor the VST3 SDK.

#include <cstdint>

namespace tonescribe
{
/** Interface id of TonescribeRemote, in the byte order of a VST3 TUID. */
inline constexpr char kTonescribeRemoteIid[16] = { 'T', 's', 'c', 'R', 'e', 'm', 'o', 't',
                                                   'e', 'C', 't', 'r', 'l', '0', '0', '1' };

enum class RemoteText : std::int32_t
{
    timeSignature = 0,   ///< the time-signature text of the rhythm panel
    fileName = 1,        ///< the loaded file's name without folder and extension
    sourceFile = 2,      ///< the host-rate recording file
    downsampledFile = 3, ///< the 22050 Hz recording file
    lastMessage = 4      ///< title and text of the last error shown, joined by a newline
};

enum class RemoteValue : std::int32_t
{
    numDownsampledSamples = 0, ///< samples of the 22050 Hz copy
    sourceSampleRate = 1,      ///< rate of the host-rate copy
    sourceChannels = 2,        ///< channels of the host-rate copy
    sourceSamples = 3,         ///< samples of the host-rate copy
    durationSeconds = 4,
    hostTempoBpm = 5,
    numMessages = 6 ///< errors shown since the plug-in was created
};

/**
    Calls are made on the host's message thread. Result codes follow VST3:
    0 is success, 1 is false, other values are errors.
*/
class TonescribeRemote
{
public:
    virtual std::int32_t queryInterface (const char iid[16], void** object) = 0;
    virtual std::uint32_t addRef() = 0;
    virtual std::uint32_t release() = 0;

    /** Presses the record button: starts a recording of the input. */
    virtual std::int32_t startRecording() = 0;
    /** Releases the record button: stops the recording and starts its transcription. */
    virtual std::int32_t stopRecording() = 0;
    /** Loads an audio file as if it had been dropped on the window; 1 when it could not be read. */
    virtual std::int32_t loadAudioFile (const char* utf8Path) = 0;
    /** Presses the clear button. */
    virtual std::int32_t clear() = 0;
    /** The processor state: 0 Empty, 1 Recording, 2 Transcribing, 3 Transcribed. */
    virtual std::int32_t getState() = 0;
    /** Copies a zero-terminated UTF-8 text into `destination`; returns its full length in bytes. */
    virtual std::int32_t getText (RemoteText which, char* destination, std::int32_t capacity) = 0;
    virtual double getValue (RemoteValue which) = 0;

protected:
    ~TonescribeRemote() = default;
};
} // namespace tonescribe
