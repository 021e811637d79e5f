#pragma once

#include "Int8Quantization.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tonescribe
{
/** The input mappings of the network's 8-bit layers, from the calibration resource.

    The resource is a JSON object: "models_fnv1a64", the hash (modelTextsHash, 16 lowercase hex digits)
    of the four model texts it was calibrated on, and "inputs", one object per 8-bit layer's input,
    "contour" and "onset_1", each with the "min" and "max" that the float network reached on the
    calibration material. Scales that belong to other weights are worse than none: a text whose hash
    differs from the models' yields nothing, and so does any text that does not have this layout.
*/
struct Int8Calibration
{
    ActivationQuantization contour;    // the feature frame, as the contour model's first layer reads it
    ActivationQuantization firstOnset; // the feature frame, as the first onset model reads it

    /** The mappings of the text, when it is well formed and was made for exactly these model texts. */
    static std::optional<Int8Calibration> parse (std::string_view text, std::uint64_t modelsHash);
};

/** 64-bit FNV-1a over the bytes of the four model texts, one after the other, in the order contour,
    note, first onset, second onset. */
std::uint64_t modelTextsHash (std::string_view contour, std::string_view note, std::string_view firstOnset,
                              std::string_view secondOnset);
} // namespace tonescribe
