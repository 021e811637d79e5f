/*
 * Turns the calibration text into both input mappings or none: parse compares the stored hash with
 * modelsHash, a value as modelTextsHash computes it, before it reads a range.
 */
#include "Int8Calibration.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

namespace tonescribe
{
namespace
{
std::optional<ActivationQuantization> rangeOf (const nlohmann::json& inputs, const char* name)
{
    const auto entry = inputs.find (name);
    if (entry == inputs.end() || ! entry->is_object())
        return std::nullopt;
    const auto low = entry->find ("min"), high = entry->find ("max");
    // Integers pass too: is_number() holds for 0 as for 0.0.
    if (low == entry->end() || high == entry->end() || ! low->is_number() || ! high->is_number())
        return std::nullopt;
    return ActivationQuantization::forRange (low->get<float>(), high->get<float>());
}
} // namespace

std::optional<Int8Calibration> Int8Calibration::parse (std::string_view text, std::uint64_t modelsHash)
{
    // Without exceptions, malformed text gives a discarded value, which is no object and so ends
    // in nullopt.
    const auto document = nlohmann::json::parse (text.begin(), text.end(), nullptr, false, false);
    if (! document.is_object())
        return std::nullopt;
    // Sixteen digits and the terminator; zero padding makes 0x2a compare as 000000000000002a.
    char expected[17];
    std::snprintf (expected, sizeof (expected), "%016llx", static_cast<unsigned long long> (modelsHash));
    const auto hash = document.find ("models_fnv1a64");
    const auto inputs = document.find ("inputs");
    if (hash == document.end() || ! hash->is_string() || hash->get<std::string>() != expected || inputs == document.end() ||
        ! inputs->is_object())
        return std::nullopt;

    const auto contour = rangeOf (*inputs, "contour");
    const auto firstOnset = rangeOf (*inputs, "onset_1");
    if (! contour || ! firstOnset)
        return std::nullopt;
    return Int8Calibration { *contour, *firstOnset };
}

std::uint64_t modelTextsHash (std::string_view contour, std::string_view note, std::string_view firstOnset,
                              std::string_view secondOnset)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    // The texts run on without a separator, so "ab", "c" hashes like "a", "bc".
    for (const auto text : { contour, note, firstOnset, secondOnset })
        for (const char c : text)
        {
            // Where char is signed, a byte such as 0xe9 would otherwise sign-extend and flip the
            // upper 56 bits too.
            hash ^= static_cast<unsigned char> (c);
            hash *= 0x100000001b3ull;
        }
    return hash;
}
} // namespace tonescribe
