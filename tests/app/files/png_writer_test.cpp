// The parallel PNG writer against libpng: libpng writes the model file and decodes ours.
#include "png_writer.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace quellix {
namespace {

// Indexed directly by the channel count, 1 to 4; entry 0 only fills the place of a count that does
// not occur.
constexpr int kColourType[5] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                PNG_COLOR_TYPE_RGB_ALPHA};

// libpng's write callback. The io pointer is the vector given to png_set_write_fn, and the parts
// arrive in file order, so appending them builds the file.
void Append(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

// What libpng writes for a one-row picture of this kind, with a text and a gamma chunk before
// the image data and a time chunk after it.
std::vector<uint8_t> LibpngModel(int width, int channels, int bytes) {
  std::vector<uint8_t> file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here, so the structs are freed here. ADD_FAILURE
  // records the failure without returning, which a function with a result needs; the caller then
  // gets an empty model.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write the model";
    return {};
  }
  png_set_write_fn(png, &file, Append, nullptr);
  // The height is 1 whatever the picture's, so a decoded height of, say, 23 must have come from
  // the PngPicture and not from the model.
  png_set_IHDR(png, info, png_uint_32(width), 1, 8 * bytes, kColourType[channels], PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_gAMA(png, info, 0.5);
  png_text text{};
  text.compression = PNG_TEXT_COMPRESSION_NONE;
  text.key = const_cast<char*>("Comment");
  text.text = const_cast<char*>("kept");
  png_set_text(png, info, &text, 1);
  png_write_info(png, info);
  std::vector<uint8_t> row(size_t(width) * size_t(channels) * size_t(bytes), 0);
  png_write_row(png, row.data());
  png_time when{2024, 5, 6, 7, 8, 9};
  // Set only after png_write_info, so png_write_end puts the time chunk behind the image data. The
  // gamma and text chunks went out ahead of it, which gives the writer chunks to keep on both
  // sides.
  png_set_tIME(png, info, &when);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return file;
}

// ok turns true only after the whole file has been read, so the other fields mean something only
// when it is set.
struct Decoded {
  bool ok = false;
  int width = 0, height = 0, channels = 0, depth = 0;
  double gamma = 0;
  std::string comment;
  bool hasTime = false;
  std::vector<uint8_t> samples;  // 16-bit samples as this machine stores uint16_t
};

// A read position in a file it does not own; the vector must outlive the decoding.
struct Reading {
  const std::vector<uint8_t>* file;
  size_t at = 0;
};

void Take(png_structp png, png_bytep data, png_size_t n) {
  auto* r = static_cast<Reading*>(png_get_io_ptr(png));
  // at never passes the size, so the subtraction cannot wrap. A file that ends early goes to
  // png_error, which jumps to the setjmp in LibpngDecode instead of returning.
  if (r->file->size() - r->at < n) png_error(png, "past the end");
  std::memcpy(data, r->file->data() + r->at, n);
  r->at += n;
}

// libpng's decoding, with its checks of every CRC and of the zlib stream's Adler-32.
Decoded LibpngDecode(const std::vector<uint8_t>& file) {
  Decoded d;
  Reading reading{&file};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_infop end = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, &end);
    // A fresh result, so that nothing read before the error can pass for a decoded picture.
    return Decoded{};
  }
  png_set_read_fn(png, &reading, Take);
  // The second action covers ancillary chunks, for which libpng would by default only warn. With
  // it, a wrong CRC in a copied text or time chunk fails the decoding too.
  png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  png_read_info(png, info);
  d.width = int(png_get_image_width(png, info));
  d.height = int(png_get_image_height(png, info));
  d.channels = png_get_channels(png, info);
  d.depth = png_get_bit_depth(png, info);
  png_get_gAMA(png, info, &d.gamma);
  if (d.depth == 16) png_set_swap(png);  // to this machine's order
  // Whole bytes per sample, as in the kinds tested here: 45 RGB pixels of 16 bits make 45 * 3 * 2
  // = 270 bytes.
  const size_t rowBytes = size_t(d.width) * size_t(d.channels) * size_t(d.depth / 8);
  d.samples.resize(rowBytes * size_t(d.height));
  // The row pointers lead into samples, so it must have its final size before they are taken.
  for (int y = 0; y < d.height; ++y) rows.push_back(d.samples.data() + size_t(y) * rowBytes);
  png_read_image(png, rows.data());
  png_read_end(png, end);
  // Chunks ahead of the image data land in info and those behind it in end. Both are searched, so
  // a chunk counts as kept on either side.
  for (png_infop i : {info, end}) {
    png_textp text = nullptr;
    int n = 0;
    png_get_text(png, i, &text, &n);
    for (int k = 0; k < n; ++k)
      if (std::string(text[k].key) == "Comment") d.comment = text[k].text;
    png_timep t = nullptr;
    d.hasTime = d.hasTime || png_get_tIME(png, i, &t) != 0;
  }
  png_destroy_read_struct(&png, &info, &end);
  d.ok = true;
  return d;
}

// Samples that neither repeat nor are noise: runs, ramps and random bytes, so that every filter wins somewhere.
std::vector<uint8_t> Picture(int width, int height, int channels, int bytes, unsigned seed) {
  // The standard fixes this generator's sequence for a given seed, so a failing picture can be
  // made again.
  std::mt19937 random(seed);
  std::vector<uint8_t> s(size_t(width) * size_t(height) * size_t(channels) * size_t(bytes));
  for (size_t i = 0; i < s.size(); ++i) {
    // x is the byte's place in its row and y the row: with 37-byte rows, byte 100 gives x = 26 and
    // y = 2.
    const size_t x = i % (size_t(width) * size_t(channels) * size_t(bytes)), y = i / (size_t(width) * size_t(channels) * size_t(bytes));
    // Blocks 97 bytes wide and 5 rows high take turns. At x = 100, y = 0 the choice is 1, a run of
    // 40 + 3 * 7 = 61; at y = 7 it is 2, a random byte.
    switch ((x / 97 + y / 5) % 3) {
      case 0: s[i] = uint8_t(x + 3 * y); break;
      case 1: s[i] = uint8_t(40 + (x / 31) * 7); break;
      default: s[i] = uint8_t(random()); break;
    }
  }
  return s;
}

struct Case {
  const char* name;
  int width, height, channels, bytes;
  size_t pieceBytes;  // small pieces: many boundaries inside rows and dictionaries across them
};

// A 61-pixel RGB row has 183 samples of one byte, so a piece size of 1000 spans about five rows,
// while the 200-byte rows of the 50-pixel RGBA case are far longer than 7.
const Case kCases[] = {
    {"gray8 odd width", 37, 23, 1, 1, 100},
    {"gray+alpha 8", 20, 30, 2, 1, 333},
    {"rgb8 several rows a piece", 61, 40, 3, 1, 1000},
    {"rgba8 a piece smaller than a row", 50, 20, 4, 1, 7},
    {"gray16", 33, 17, 1, 2, 250},
    {"gray+alpha 16", 19, 21, 2, 2, 64},
    {"rgb16 odd width", 45, 31, 3, 2, 999},
    {"rgba16", 17, 12, 4, 2, 1},
    {"one row", 301, 1, 3, 1, 50},
    {"one column", 1, 301, 3, 2, 50},
    {"one pixel", 1, 1, 1, 1, kPngPieceBytes},
    {"pieces beyond the window", 700, 200, 3, 1, kPngPieceBytes},  // 420 KB: two pieces of the default size
};

TEST(PngWriter, LibpngDecodesEveryKindBitForBitWithTheModelsChunks) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> samples = Picture(c.width, c.height, c.channels, c.bytes, unsigned(c.width * 7 + c.height));
    PngPicture p{samples.data(), c.width, c.height, c.channels, c.bytes};
    std::vector<uint8_t> one, many;
    std::string error;
    // The two calls differ only in the thread count, 1 and 5. Once their bytes are found equal,
    // decoding the first stands for both.
    ASSERT_TRUE(EncodePng(p, LibpngModel(c.width, c.channels, c.bytes), 6, 1, one, error, c.pieceBytes)) << error;
    ASSERT_TRUE(EncodePng(p, LibpngModel(c.width, c.channels, c.bytes), 6, 5, many, error, c.pieceBytes)) << error;
    EXPECT_EQ(one, many) << "the bytes depend on the thread count";
    const Decoded d = LibpngDecode(one);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_EQ(d.channels, c.channels);
    EXPECT_EQ(d.depth, 8 * c.bytes);
    EXPECT_TRUE(d.samples == samples);
    // PNG stores gamma as an integer in units of 1/100000, so the tolerance is one such unit.
    EXPECT_NEAR(d.gamma, 0.5, 1e-5);
    EXPECT_EQ(d.comment, "kept");
    EXPECT_TRUE(d.hasTime);
  }
}

TEST(PngWriter, EveryLevelDecodesAndHigherLevelsAreSmaller) {
  const int w = 300, h = 200;
  const std::vector<uint8_t> samples = Picture(w, h, 3, 1, 11);
  const PngPicture p{samples.data(), w, h, 3, 1};
  const std::vector<uint8_t> model = LibpngModel(w, 3, 1);
  std::vector<size_t> sizes;
  for (int level = 0; level <= 9; ++level) {
    SCOPED_TRACE(level);
    std::vector<uint8_t> png;
    std::string error;
    // 180000 sample bytes at 4096 a piece make about 44 pieces, enough to keep all three threads
    // supplied. A failed ASSERT ends the test, so sizes has an entry for each level when it is
    // indexed below.
    ASSERT_TRUE(EncodePng(p, model, level, 3, png, error, 4096)) << error;
    const Decoded d = LibpngDecode(png);
    ASSERT_TRUE(d.ok);
    EXPECT_TRUE(d.samples == samples);
    sizes.push_back(png.size());
  }
  // Stored rows also carry one filter byte each: 180000 sample bytes and 200 filter bytes, before
  // any chunk is counted.
  EXPECT_GT(sizes[0], size_t(w) * h * 3);  // stored: no smaller than the rows
  // Only levels 1 and 9 are compared, since a single step up need not shrink a given picture.
  EXPECT_LT(sizes[9], sizes[1]);
}

TEST(PngWriter, RefusesModelsOfAnotherKindAndWhatIsNoPng) {
  // 48 bytes, which also cover the five-channel case below, whose 2 x 2 x 5 samples need 20.
  const std::vector<uint8_t> samples(4 * 4 * 3, 9);
  const PngPicture rgb{samples.data(), 4, 4, 3, 1};
  // Each case spoils one thing in a call that would otherwise fit. The cut model loses 5 bytes of
  // its closing IEND chunk, which is 12 bytes long, so all its image data is still there.
  struct Refused {
    const char* name;
    std::vector<uint8_t> model;
    PngPicture picture;
    int level;
  } cases[] = {
      {"gray model for RGB samples", LibpngModel(4, 1, 1), rgb, 6},
      {"16-bit model for 8-bit samples", LibpngModel(4, 3, 2), rgb, 6},
      {"no PNG", std::vector<uint8_t>(64, 'x'), rgb, 6},
      {"cut short", [] { auto m = LibpngModel(4, 3, 1); m.resize(m.size() - 5); return m; }(), rgb, 6},
      {"level 10", LibpngModel(4, 3, 1), rgb, 10},
      {"five channels", LibpngModel(4, 3, 1), PngPicture{samples.data(), 2, 2, 5, 1}, 6},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> png;
    std::string error;
    EXPECT_FALSE(EncodePng(c.picture, c.model, c.level, 2, png, error));
    // A refusal must also give its reason, since the programs have no other account of what was
    // wrong.
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace quellix
