/*
 * Checks the files embedded in the binary against a hand-written catalogue, first their name order
 * and bytes, then the structure that each kind of file must have. The format tests look a resource
 * up by name with resourceNamed() and view it through bytesOf(). Fonts and PNGs are then read
 * field by field with bigEndian(), JSON models are parsed, and icons are searched as text. The
 * catalogue is constant once built, so the tests can run in any order.
 */
#include "engine/GoldenData.h"

#include <BinaryData.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tonescribe
{
namespace
{
// name is the C++ identifier of the data, fileName the name of the file it came from. size leaves
// out the zero byte that follows the data.
struct Resource
{
    const char* name;
    const char* fileName;
    const char* data;
    int size;
};

// The length comes from size, not from a search for a zero, because fonts and pictures contain
// zero bytes of their own. The view copies nothing.
std::string_view bytesOf (const Resource& resource)
{
    return { resource.data, static_cast<std::size_t> (resource.size) };
}

// Every embedded file, in the order of the resource unit's name lists.
const std::vector<Resource>& catalogue()
{
    using namespace BinaryData;
    // Static, so the references handed out by resourceNamed() stay valid. Position matters: the
    // name lists are compared index by index, so a new file needs its entry at the same place as
    // there.
    static const std::vector<Resource> resources {
        { "cnn_contour_model_json", "cnn_contour_model.json", cnn_contour_model_json, cnn_contour_model_jsonSize },
        { "cnn_note_model_json", "cnn_note_model.json", cnn_note_model_json, cnn_note_model_jsonSize },
        { "cnn_onset_1_model_json", "cnn_onset_1_model.json", cnn_onset_1_model_json, cnn_onset_1_model_jsonSize },
        { "cnn_onset_2_model_json", "cnn_onset_2_model.json", cnn_onset_2_model_json, cnn_onset_2_model_jsonSize },
        { "features_model_ort", "features_model.ort", features_model_ort, features_model_ortSize },
        { "network_int8_calibration_json", "network_int8_calibration.json", network_int8_calibration_json,
          network_int8_calibration_jsonSize },
        { "MontserratBold_ttf", "Montserrat-Bold.ttf", MontserratBold_ttf, MontserratBold_ttfSize },
        { "MontserratRegular_ttf", "Montserrat-Regular.ttf", MontserratRegular_ttf, MontserratRegular_ttfSize },
        { "MontserratSemiBold_ttf", "Montserrat-SemiBold.ttf", MontserratSemiBold_ttf, MontserratSemiBold_ttfSize },
        { "back_svg", "back.svg", back_svg, back_svgSize },
        { "background_png", "background.png", background_png, background_pngSize },
        { "center_off_svg", "center_off.svg", center_off_svg, center_off_svgSize },
        { "center_on_svg", "center_on.svg", center_on_svg, center_on_svgSize },
        { "deleteicon_svg", "deleteicon.svg", deleteicon_svg, deleteicon_svgSize },
        { "logo_png", "logo.png", logo_png, logo_pngSize },
        { "pause_svg", "pause.svg", pause_svg, pause_svgSize },
        { "play_svg", "play.svg", play_svg, play_svgSize },
        { "recordingoff_svg", "recordingoff.svg", recordingoff_svg, recordingoff_svgSize },
        { "recordingon_svg", "recordingon.svg", recordingon_svg, recordingon_svgSize },
        { "settings_svg", "settings.svg", settings_svg, settings_svgSize },
    };
    return resources;
}

const Resource& resourceNamed (std::string_view name)
{
    for (const auto& resource : catalogue())
        if (name == resource.name)
            return resource;
    // An unknown name throws, so a misspelt entry fails its test instead of checking some other
    // resource.
    throw std::out_of_range (std::string (name));
}

// Reads count bytes, the most significant first: 0x01 0x02 gives 258. count may be at most 4, or
// the high bytes are shifted out. at() throws past the end, so a bad offset in a file never reads
// outside it. The cast to unsigned char matters for bytes such as 0x89, which a signed char would
// extend with one bits over the higher bytes.
std::uint32_t bigEndian (std::string_view bytes, std::size_t offset, int count)
{
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | static_cast<unsigned char> (bytes.at (offset + static_cast<std::size_t> (i)));
    return value;
}

TEST (EmbeddedResourcesTest, NameListsFollowTheCatalogueOrder)
{
    const auto& resources = catalogue();
    // Must stop the test on a mismatch, because the loop indexes both name lists by the
    // catalogue's size.
    ASSERT_EQ (BinaryData::namedResourceListSize, static_cast<int> (resources.size()));
    for (std::size_t i = 0; i < resources.size(); ++i)
    {
        SCOPED_TRACE (resources[i].fileName);
        EXPECT_STREQ (BinaryData::namedResourceList[i], resources[i].name);
        EXPECT_STREQ (BinaryData::originalFilenames[i], resources[i].fileName);
    }
}

// Each resource holds exactly its file's bytes, and one uncounted zero follows, so text can be read as a C string.
// The fonts are made in the build folder; every other file is compared with its source.
TEST (EmbeddedResourcesTest, HoldTheFileBytesFollowedByAZero)
{
    for (const auto& resource : catalogue())
    {
        SCOPED_TRACE (resource.fileName);
        ASSERT_GT (resource.size, 0);
        EXPECT_EQ (resource.data[resource.size], '\0');
        if (std::string_view (resource.fileName).ends_with (".ttf"))
            continue;
        const std::string onDisk = testing::readFileBytes (std::filesystem::path (TONESCRIBE_RESOURCES_DIR) / resource.fileName);
        EXPECT_EQ (bytesOf (resource), onDisk);
    }
    // An ORT-format model is a FlatBuffer: the offset of its root takes the first four bytes, and
    // the file identifier follows.
    EXPECT_EQ (std::string_view (BinaryData::features_model_ort + 4, 4), "ORTM");
}

TEST (EmbeddedResourcesTest, JsonModelsHaveTheCompiledInputAndLayerSizes)
{
    struct Model
    {
        const char* name;
        long inputSize;
        // One entry per layer, in file order.
        std::vector<long> layerOutputSizes;
    };
    const std::vector<Model> models {
        { "cnn_contour_model_json", 2112, { 2112, 264 } },
        { "cnn_note_model_json", 264, { 2816, 88 } },
        { "cnn_onset_1_model_json", 2112, { 2816 } },
        { "cnn_onset_2_model_json", 2904, { 88 } },
    };
    // Multiplies the two innermost dimensions: a shape ending in 264, 8 gives 2112. Earlier
    // dimensions are not read, so they may even be null. With fewer than two entries the unsigned
    // subtraction wraps to a huge index and at() throws.
    const auto productOfLastTwo = [] (const nlohmann::json& shape)
    { return shape.at (shape.size() - 2).get<long>() * shape.at (shape.size() - 1).get<long>(); };

    for (const auto& model : models)
    {
        SCOPED_TRACE (model.name);
        const auto json = nlohmann::json::parse (bytesOf (resourceNamed (model.name)));
        EXPECT_EQ (productOfLastTwo (json.at ("in_shape")), model.inputSize);

        // Each entry of "layers" adds a size, so an extra or reordered layer fails even when the
        // final output size is unchanged.
        std::vector<long> layerSizes;
        for (const auto& layer : json.at ("layers"))
            layerSizes.push_back (productOfLastTwo (layer.at ("shape")));
        EXPECT_EQ (layerSizes, model.layerOutputSizes);
    }
}

/** The Windows-platform English name record with the given id, decoded from UTF-16BE (ASCII only), or "". */
std::string fontName (std::string_view font, std::uint32_t nameTable, std::uint32_t id)
{
    // The table starts with a version, the record count and the offset of the string storage, two
    // bytes each. That offset is relative to the table, hence the added nameTable.
    const auto count = bigEndian (font, nameTable + 2, 2);
    const auto storage = nameTable + bigEndian (font, nameTable + 4, 2);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const auto record = nameTable + 6 + 12 * i;
        // Records are 12 bytes long. Platform 3 is Windows and language 0x409 is US English; the
        // encoding field at record + 2 is not looked at.
        if (bigEndian (font, record, 2) != 3 || bigEndian (font, record + 4, 2) != 0x409 || bigEndian (font, record + 6, 2) != id)
            continue;
        const auto length = bigEndian (font, record + 8, 2);
        const auto offset = storage + bigEndian (font, record + 10, 2);
        std::string text;
        // length counts bytes, two per character, so "Bold" has length 8. Writing the bound as c +
        // 1 < length avoids an unsigned length - 1, which would wrap for an empty string.
        for (std::uint32_t c = 0; c + 1 < length; c += 2)
            text += static_cast<char> (bigEndian (font, offset + c, 2));
        return text;
    }
    return {};
}

// Font loaders report the typographic family and style (ids 16, 17) when a face has them, else the
// legacy ones (1, 2): every weight must come out as family "Montserrat".
TEST (EmbeddedResourcesTest, FontsAreTrueTypeFacesOfOneFamily)
{
    const std::vector<std::pair<const char*, const char*>> fonts {
        { "MontserratRegular_ttf", "Regular" },
        { "MontserratSemiBold_ttf", "SemiBold" },
        { "MontserratBold_ttf", "Bold" },
    };
    for (const auto& [name, style] : fonts)
    {
        SCOPED_TRACE (name);
        const auto font = bytesOf (resourceNamed (name));
        ASSERT_EQ (bigEndian (font, 0, 4), 0x00010000u) << "not a TrueType outline font";

        std::set<std::string> tables;
        // Zero can mean "not found", because the font's own header occupies offset 0 and no table
        // can start there.
        std::uint32_t nameTable = 0;
        // The directory follows a 12-byte header in records of 16 bytes: tag, checksum, offset,
        // length. The table count is at byte 4.
        for (std::uint32_t i = 0; i < bigEndian (font, 4, 2); ++i)
        {
            const std::string tag (font.substr (12 + 16 * i, 4));
            const auto offset = bigEndian (font, 12 + 16 * i + 8, 4);
            const auto length = bigEndian (font, 12 + 16 * i + 12, 4);
            EXPECT_LE (offset + length, font.size()) << tag;
            tables.insert (tag);
            if (tag == "name")
                nameTable = offset;
        }
        for (const char* required : { "cmap", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "name", "OS/2", "post" })
            EXPECT_TRUE (tables.contains (required)) << required;
        ASSERT_NE (nameTable, 0u);

        const auto typographic = fontName (font, nameTable, 16);
        EXPECT_EQ (typographic.empty() ? fontName (font, nameTable, 1) : typographic, "Montserrat");
        // The style falls back separately from the family, so a face may carry only one of the two
        // typographic names.
        const auto typographicStyle = fontName (font, nameTable, 17);
        EXPECT_EQ (typographicStyle.empty() ? fontName (font, nameTable, 2) : typographicStyle, style);
    }
}

// A structural check of the PNG stream (this binary has no image decoder): signature, header,
// 8-bit channels, a chain of chunks that ends exactly with IEND, and at least one data chunk.
TEST (EmbeddedResourcesTest, PicturesArePngsOfTheirSizes)
{
    const std::vector<std::tuple<const char*, std::uint32_t, std::uint32_t>> pictures {
        { "background_png", 2000, 1280 },
        { "logo_png", 520, 520 },
    };
    for (const auto& [name, width, height] : pictures)
    {
        SCOPED_TRACE (name);
        const auto png = bytesOf (resourceNamed (name));
        ASSERT_EQ (png.substr (0, 8), std::string_view ("\x89PNG\r\n\x1a\n", 8));
        // The first chunk begins at byte 8 with its length, then its type at 12. Its data starts
        // at 16 with width, height and bit depth.
        ASSERT_EQ (png.substr (12, 4), "IHDR");
        EXPECT_EQ (bigEndian (png, 16, 4), width);
        EXPECT_EQ (bigEndian (png, 20, 4), height);
        EXPECT_EQ (bigEndian (png, 24, 1), 8u) << "bit depth";

        std::size_t offset = 8;
        int dataChunks = 0;
        std::string lastChunk;
        // A chunk takes at least 12 bytes: length, type and checksum, four each. With no room for
        // that, the walk ends.
        while (offset + 12 <= png.size())
        {
            const auto length = bigEndian (png, offset, 4);
            lastChunk = png.substr (offset + 4, 4);
            dataChunks += lastChunk == "IDAT" ? 1 : 0;
            // The length field counts only the data, so IHDR with its 13 bytes moves the offset
            // from 8 to 33. A length that runs past the end overshoots the size and fails the
            // comparison after the loop.
            offset += 12 + length;
        }
        EXPECT_EQ (offset, png.size());
        EXPECT_EQ (lastChunk, "IEND");
        EXPECT_GT (dataChunks, 0);
    }
}

// The icons are drawn by the toolkit's SVG parser as buttons of their own size (one unit a
// pixel), so they keep to plain shapes in the palette's ink: no styles, classes, text,
// references, filters or masks. This binary has no GUI, so the parse itself is left to the
// editor's tests; here the text is checked.
TEST (EmbeddedResourcesTest, IconsArePlainSvgTextOfTheirSizes)
{
    const std::vector<std::pair<const char*, int>> icons {
        { "back_svg", 35 }, { "center_off_svg", 35 },   { "center_on_svg", 35 },   { "deleteicon_svg", 35 }, { "pause_svg", 35 },
        { "play_svg", 35 }, { "recordingoff_svg", 33 }, { "recordingon_svg", 35 }, { "settings_svg", 35 },
    };
    const std::set<std::string> allowedElements { "svg", "path", "circle", "rect", "line", "g" };
    // A letter must follow the bracket, so closing tags, the XML declaration and comment openers
    // are not taken for elements.
    const std::regex element ("<([A-Za-z]+)");
    // The equals sign must follow directly, so fill-rule and stroke-width are not read as colours.
    const std::regex paint ("(?:fill|stroke)=\"([^\"]*)\"");

    for (const auto& [name, size] : icons)
    {
        SCOPED_TRACE (name);
        const std::string text (bytesOf (resourceNamed (name)));
        const auto side = std::to_string (size);

        EXPECT_TRUE (text.starts_with ("<?xml"));
        // Visits each line feed and wants a carriage return before it. The i > 0 test comes first,
        // to keep text[i - 1] inside the string.
        for (std::size_t i = text.find ('\n'); i != std::string::npos; i = text.find ('\n', i + 1))
            ASSERT_TRUE (i > 0 && text[i - 1] == '\r') << "line end at byte " << i << " is not CRLF";
        // Matched as one string, so the attributes must stand in this order with single spaces:
        // for 33, width="33" height="33" viewBox="0 0 33 33".
        EXPECT_NE (text.find ("width=\"" + side + "\" height=\"" + side + "\" viewBox=\"0 0 " + side + " " + side + "\""),
                   std::string::npos);

        for (std::sregex_iterator it (text.begin(), text.end(), element), end; it != end; ++it)
            EXPECT_TRUE (allowedElements.contains ((*it)[1].str())) << (*it)[1].str();
        // Searches the whole text, so even an id or comment containing "mask" fails.
        for (const char* banned : { "class=", "style=", "<text", "filter", "mask", "url(", "<style" })
            EXPECT_EQ (text.find (banned), std::string::npos) << banned;

        std::set<std::string> colours;
        for (std::sregex_iterator it (text.begin(), text.end(), paint), end; it != end; ++it)
            colours.insert ((*it)[1].str());
        // Sets are compared whole and by spelling: each expected colour must occur, no other may,
        // and lower-case hex digits would not match.
        std::set<std::string> expected { "#0E0E0E" };
        if (std::string_view (name) == "recordingon_svg")
            expected.insert ("#F44434");
        // "none" paints nothing, so it is allowed but not required.
        colours.erase ("none");
        EXPECT_EQ (colours, expected);
    }
}
} // namespace
} // namespace tonescribe
