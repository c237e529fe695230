// Packs a picture for the module to embed: a palette of at most 256 colours and runs of
// (length, index), row by row, written as a C++ array. The build makes the Quick Guide's data
// from docs/quick-guide.png this way, so that only the picture is kept in the tree.
//
//   pack_picture <picture.png> <out.cpp> <array name>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "safe_file.h"

namespace {

// The palette holds the 256 most frequent colours (to 5 bits a component); each entry becomes
// the mean of the pixels nearest to it.
std::vector<uint8_t> Pack(const std::vector<uint32_t>& pixels) {
  std::map<uint32_t, int> counts;
  for (uint32_t c : pixels) ++counts[c & 0xF8F8F8u];
  std::vector<std::pair<int, uint32_t>> popular;
  for (auto& [c, n] : counts) popular.push_back({n, c});
  std::sort(popular.rbegin(), popular.rend());
  if (popular.size() > 256) popular.resize(256);
  std::vector<uint32_t> palette;
  for (auto& e : popular) palette.push_back(e.second);
  auto nearest = [&](uint32_t c) {
    int best = 0;
    long bestD = 1L << 40;
    for (size_t i = 0; i < palette.size(); ++i) {
      const long dr = long((c >> 16) & 255) - long((palette[i] >> 16) & 255);
      const long dg = long((c >> 8) & 255) - long((palette[i] >> 8) & 255);
      const long db = long(c & 255) - long(palette[i] & 255);
      const long d = dr * dr * 3 + dg * dg * 4 + db * db * 2;
      if (d < bestD) bestD = d, best = int(i);
    }
    return best;
  };
  std::vector<uint8_t> index(pixels.size());
  std::vector<double> sum(palette.size() * 3, 0.0);
  std::vector<int> used(palette.size(), 0);
  std::map<uint32_t, int> memo;
  for (size_t p = 0; p < pixels.size(); ++p) {
    const uint32_t c = pixels[p];
    auto it = memo.find(c);
    const int i = it != memo.end() ? it->second : (memo[c] = nearest(c));
    index[p] = uint8_t(i);
    sum[size_t(i) * 3] += (c >> 16) & 255;
    sum[size_t(i) * 3 + 1] += (c >> 8) & 255;
    sum[size_t(i) * 3 + 2] += c & 255;
    ++used[size_t(i)];
  }
  for (size_t i = 0; i < palette.size(); ++i)
    if (used[i])
      palette[i] = (uint32_t(sum[i * 3] / used[i] + 0.5) << 16) |
                   (uint32_t(sum[i * 3 + 1] / used[i] + 0.5) << 8) | uint32_t(sum[i * 3 + 2] / used[i] + 0.5);
  std::vector<uint8_t> bytes;
  bytes.push_back(uint8_t(palette.size() - 1));
  for (uint32_t c : palette) {
    bytes.push_back(uint8_t(c >> 16));
    bytes.push_back(uint8_t(c >> 8));
    bytes.push_back(uint8_t(c));
  }
  for (size_t i = 0; i < index.size();) {
    size_t n = 1;
    while (i + n < index.size() && n < 256 && index[i + n] == index[i]) ++n;
    bytes.push_back(uint8_t(n - 1));
    bytes.push_back(index[i]);
    i += n;
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: pack_picture <picture.png> <out.cpp> <array name>\n");
    return 2;
  }
  auto in = OIIO::ImageInput::open(argv[1]);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const OIIO::ImageSpec& spec = in->spec();
  const int w = spec.width, h = spec.height, channels = spec.nchannels;
  std::vector<uint8_t> samples(size_t(w) * size_t(h) * size_t(channels));
  if (channels < 3 || !in->read_image(0, 0, 0, channels, OIIO::TypeDesc::UINT8, samples.data())) {
    std::fprintf(stderr, "%s is no RGB picture\n", argv[1]);
    return 1;
  }
  std::vector<uint32_t> pixels(size_t(w) * size_t(h));
  for (size_t p = 0; p < pixels.size(); ++p) {
    const uint8_t* s = &samples[p * size_t(channels)];
    pixels[p] = (uint32_t(s[0]) << 16) | (uint32_t(s[1]) << 8) | s[2];
  }
  const std::vector<uint8_t> bytes = Pack(pixels);
  std::string out;
  char item[8];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(item, sizeof item, "%u,", bytes[i]);
    out += item;
    if (i % 32 == 31) out += '\n';
  }
  char head[512];
  std::snprintf(head, sizeof head,
                "// Made by resources/packer from %s when the module is built; do not edit.\n"
                "// A palette (count - 1, then red, green, blue each) and runs (length - 1, "
                "index) of the %d x %d picture, row by row.\n"
                "#include <cstddef>\n\nextern const unsigned char %s[] = {\n",
                argv[1], w, h, argv[3]);
  const std::string text = head + out + "};\nextern const std::size_t " + argv[3] + "Size = sizeof " + argv[3] + ";\n";
  // A build stopped half-way must not leave a short array that looks up to date.
  std::string error;
  if (!quellix::WriteFileSafely(argv[2], text.data(), text.size(), error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
