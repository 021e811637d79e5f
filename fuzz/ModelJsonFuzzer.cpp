// Any text through the JSON model loader, into each of the four compiled model shapes (the
// first byte picks one). Malformed text may throw the JSON library's exceptions and nothing else.
#include "transcription/ModelJsonLoader.h"
#include "transcription/PosteriorModels.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace
{
template <typename Model>
void loadInto (std::string_view text)
{
    // The models hold large fixed arrays: on the heap, made once.
    static const auto model = std::make_unique<Model>();
    try
    {
        const auto document = tonescribe::parseModelJson (text);
        tonescribe::loadModelJson (*model, document);
    }
    catch (const nlohmann::json::exception&)
    {
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::string_view text (reinterpret_cast<const char*> (data + 1), size - 1);
    switch (data[0] % 4)
    {
        case 0:
            loadInto<tonescribe::ContourModel> (text);
            break;
        case 1:
            loadInto<tonescribe::NoteModel> (text);
            break;
        case 2:
            loadInto<tonescribe::FirstOnsetModel> (text);
            break;
        default:
            loadInto<tonescribe::SecondOnsetModel> (text);
            break;
    }
    return 0;
}
