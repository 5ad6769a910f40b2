// The pictures of `lightbar preview --svg` as a real SVG renderer draws them
// (rsvg-convert, into a PNG read back here): every cell's character lands in
// its own cell, whatever the renderer makes of the font, so that a row of 80
// characters is 80 cells wide.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pty_run.h"
#include "screen_fixtures.h"

namespace lightbar::testing {
namespace {

// A PNG as rows of RGB pixels: 8-bit RGB or RGBA, not interlaced, which is
// what rsvg-convert writes.
struct Image {
    int width = 0, height = 0;
    std::vector<std::vector<uint8_t>> rgb;  // per row, 3 bytes a pixel
    std::string error;
};

uint32_t big_endian(const std::string& bytes, size_t at)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8 | static_cast<uint8_t>(bytes[at + 3]);
}

Image decode_png(const std::string& png)
{
    Image image;
    if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
        image.error = "no PNG signature";
        return image;
    }
    std::string compressed;
    int colour_type = -1;
    for (size_t at = 8; at + 8 <= png.size();) {
        uint32_t length = big_endian(png, at);
        std::string type = png.substr(at + 4, 4);
        if (type == "IHDR") {
            image.width = static_cast<int>(big_endian(png, at + 8));
            image.height = static_cast<int>(big_endian(png, at + 12));
            colour_type = static_cast<uint8_t>(png[at + 17]);
            if (png[at + 16] != 8 || png[at + 20] != 0)
                image.error = "not 8 bits a sample, or interlaced";
        } else if (type == "IDAT") {
            compressed += png.substr(at + 8, length);
        }
        at += 12 + length;
    }
    size_t channels = colour_type == 6 ? 4 : colour_type == 2 ? 3 : 0;
    if (channels == 0 && image.error.empty())
        image.error = "colour type " + std::to_string(colour_type);
    if (!image.error.empty())
        return image;
    size_t stride = static_cast<size_t>(image.width) * channels;
    std::vector<uint8_t> raw((stride + 1) * static_cast<size_t>(image.height));
    uLongf size = raw.size();
    if (::uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()) != Z_OK ||
        size != raw.size()) {
        image.error = "the image data do not inflate";
        return image;
    }
    std::vector<uint8_t> previous(stride, 0), line(stride);
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* in = raw.data() + static_cast<size_t>(y) * (stride + 1);
        for (size_t x = 0; x < stride; ++x) {
            int a = x >= channels ? line[x - channels] : 0, b = previous[x];
            int c = x >= channels ? previous[x - channels] : 0;
            int predicted = 0;
            switch (in[0]) {
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            case 3: predicted = (a + b) / 2; break;
            case 4: {
                int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default: break;
            }
            line[x] = static_cast<uint8_t>(in[1 + x] + predicted);
        }
        std::vector<uint8_t> rgb;
        for (size_t x = 0; x < stride; x += channels)
            rgb.insert(rgb.end(), line.begin() + static_cast<long>(x), line.begin() + static_cast<long>(x) + 3);
        image.rgb.push_back(rgb);
        previous = line;
    }
    return image;
}

// Whether any pixel of cell (column, row), 9 x 16 pixels, is far from black
// in any of its colours.
bool inked(const Image& image, int column, int row)
{
    for (int y = (row - 1) * 16; y < row * 16 && y < image.height; ++y)
        for (int x = (column - 1) * 9; x < column * 9 && x < image.width; ++x) {
            const uint8_t* p = &image.rgb[static_cast<size_t>(y)][static_cast<size_t>(x) * 3];
            if (p[0] > 64 || p[1] > 64 || p[2] > 64)
                return true;
        }
    return false;
}

std::string cells_inked(const Image& image, int row)
{
    std::string cells;
    for (int column = 1; column <= 80; ++column)
        cells += inked(image, column, row) ? '#' : '.';
    return cells;
}

Image rendered(const std::string& svg, const std::string& png)
{
    ChildResult drawn = run_command({"/usr/bin/rsvg-convert", svg, "-o", png});
    EXPECT_EQ(drawn.status, 0) << "rsvg-convert (librsvg2-bin): " << drawn.err;
    return decode_png(read_file(png));
}

// Art of three rows of 80 characters, each row one colour run: letters,
// box-drawing lines, and letters every other cell (so the blanks between
// them show each cell apart), below the menus.
TEST(SvgRendering, EveryCellOfAFullRowLandsInItsOwnCell)
{
    ScratchDir dir;
    std::string spaced;
    for (int i = 0; i < 40; ++i)
        spaced += "W ";
    std::string art = "\x1b[20;1H\x1b[0;37m" + std::string(80, 'M') + "\x1b[21;1H\x1b[0;36m" +
                      std::string(80, '\xCD') + "\x1b[22;1H\x1b[1;33m" + spaced;
    std::string config = dir.file("menu.cfg", TWO_MENUS);
    std::string background = dir.file("art.ans", art);
    std::string svg = dir.path() + "/picture.svg";
    ChildResult preview = run_command({BINARY, "preview", config, "--background", background, "--charset", "cp437",
                                       "--svg", svg});
    ASSERT_EQ(preview.status, 0) << preview.err;
    Image image = rendered(svg, dir.path() + "/picture.png");
    ASSERT_EQ(image.error, "");
    ASSERT_EQ(image.width, 720);
    ASSERT_EQ(image.height, 400);
    std::string alternate;
    for (int i = 0; i < 40; ++i)
        alternate += "#.";
    EXPECT_EQ(cells_inked(image, 20), std::string(80, '#'));
    EXPECT_EQ(cells_inked(image, 21), std::string(80, '#'));
    EXPECT_EQ(cells_inked(image, 22), alternate);
}

// The picture in docs/ likewise: the art's frame, whose corners are in
// cells 1 and 80 of row 1 and whose bottom line fills row 8.
TEST(SvgRendering, TheDocsPictureOfTheArtIs80CellsWide)
{
    ScratchDir dir;
    Image image = rendered(LIGHTBAR_SOURCE_DIR "/docs/background.svg", dir.path() + "/background.png");
    ASSERT_EQ(image.error, "");
    std::string top = cells_inked(image, 1);
    EXPECT_EQ(std::string() + top.front() + top.back(), "##") << top;
    EXPECT_EQ(cells_inked(image, 8), std::string(80, '#'));
}

}  // namespace
}  // namespace lightbar::testing
