#include "analysis_output.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "module_library.h"
#include "param_text.h"

namespace fs = std::filesystem;

namespace quellix {

namespace {

constexpr uint32_t Key(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

double ValueOf(const Descriptor& d, uint32_t key, double fallback) {
  for (const DescValue& v : d)
    if (v.key == key) return v.type == Key("long") ? double(v.integer) : v.real;
  return fallback;
}

}  // namespace

HostRect32 FilteredRegion(const HostImage& doc, const HostRect32& rect, const std::vector<uint8_t>* selection) {
  if (!selection) return rect;
  HostRect32 box{rect.bottom, rect.right, rect.top, rect.left};  // empty until a pixel is seen
  for (int32_t y = rect.top; y < rect.bottom; ++y)
    for (int32_t x = rect.left; x < rect.right; ++x)
      if ((*selection)[size_t(y) * size_t(doc.width) + size_t(x)] > 127) {
        box.top = std::min(box.top, y);
        box.left = std::min(box.left, x);
        box.bottom = std::max(box.bottom, y + 1);
        box.right = std::max(box.right, x + 1);
      }
  if (box.top >= box.bottom || box.left >= box.right) return HostRect32{0, 0, 0, 0};
  return box;
}

namespace {

// The colour planes of `region`, on the host's scales, as the module would receive them; 1 with
// `error` set when there is nothing the module would filter.
int32_t RegionImage(const HostImage& doc, const HostRect32& region, std::vector<uint8_t>& pixels,
                    TLAPI_Image& image, std::string& error) {
  if (doc.bytes == 4 || (doc.colours != 1 && doc.colours != 3)) {
    error = "the module passes this document through unchanged; there is nothing to analyse";
    return 1;
  }
  const int32_t w = region.right - region.left, h = region.bottom - region.top;
  if (w < 1 || h < 1) {
    error = "no pixel is selected; there is nothing to analyse";
    return 1;
  }
  const size_t sample = size_t(doc.bytes), colours = size_t(doc.colours), planes = size_t(doc.planes);
  pixels.assign(size_t(w) * size_t(h) * colours * sample, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* from =
          doc.pixels.data() + ((size_t(region.top + y) * size_t(doc.width) + size_t(region.left + x)) * planes) * sample;
      std::memcpy(&pixels[(size_t(y) * size_t(w) + size_t(x)) * colours * sample], from, colours * sample);
    }
  image = TLAPI_Image{};
  image.width = w;
  image.height = h;
  image.format = doc.bytes == 1 ? int32_t(colours) : -2 * int32_t(colours);
  image.pixels = pixels.data();
  return 0;
}

}  // namespace

int32_t ChooseRegionValues(void* module, const HostImage& doc, const HostRect32& region, QuellixChoice& choice,
                           std::string& error) {
  const auto choose = ModuleSymbol<QuellixChooseParametersProc>(module, "QuellixChooseParameters");
  const auto create = ModuleSymbol<TLAPI_CreateInstanceProc>(module, "TLAPI_CreateInstance");
  const auto release = ModuleSymbol<TLAPI_FreeInstanceProc>(module, "TLAPI_FreeInstance");
  if (!choose || !create || !release) {
    error = "the module cannot choose values (it has no QuellixChooseParameters)";
    return 1;
  }
  std::vector<uint8_t> pixels;
  TLAPI_Image image{};
  if (RegionImage(doc, region, pixels, image, error) != 0) return 1;
  TLAPI_Instance instance{};
  if (create(&instance) != 0) {
    error = "the module ran out of memory (-108)";
    return -108;
  }
  const int32_t status = choose(&instance, &image, &choice);
  release(&instance);
  if (status != 0) error = "the module's choice of values failed with status " + std::to_string(status);
  return status;
}

Descriptor WithChosenValues(const Descriptor& values, const QuellixChoice& choice) {
  Descriptor d = values;
  for (DescValue& v : d) {
    if (v.key == Key("epsT")) v.integer = int32_t(choice.acceptance);
    if (v.key == Key("NoRd")) v.real = choice.notchRadius;
    if (v.key == Key("LFct")) v.real = choice.protection;
  }
  return d;
}

int32_t AnalyseRegion(void* module, const HostImage& doc, const HostRect32& region, const Descriptor& values,
                      int viewWidth, AnalysisPictures& out, std::string& error) {
  const auto analyse = ModuleSymbol<QuellixAnalyseProc>(module, "QuellixAnalyse");
  const auto create = ModuleSymbol<TLAPI_CreateInstanceProc>(module, "TLAPI_CreateInstance");
  const auto release = ModuleSymbol<TLAPI_FreeInstanceProc>(module, "TLAPI_FreeInstance");
  if (!analyse || !create || !release) {
    error = "the module has no analysis export (QuellixAnalyse)";
    return 1;
  }
  std::vector<uint8_t> pixels;
  TLAPI_Image image{};
  if (RegionImage(doc, region, pixels, image, error) != 0) return 1;
  TLAPI_Instance instance{};
  if (create(&instance) != 0) {
    error = "the module ran out of memory (-108)";
    return -108;
  }
  const std::string text = CallerParamText(int(ValueOf(values, Key("epsT"), 60)), ValueOf(values, Key("NoRd"), 6),
                                           ValueOf(values, Key("LFct"), 8));
  std::memcpy(instance.paramText, text.c_str(), text.size() + 1);

  out = AnalysisPictures{};
  out.region = region;
  out.viewWidth = viewWidth;
  out.spectrum.assign(size_t(QUELLIX_SPECTRUM_SIDE) * QUELLIX_SPECTRUM_SIDE, 0);
  out.mask.assign(out.spectrum.size(), 0);
  out.view.assign(size_t(viewWidth) * size_t(viewWidth) * 3, 0);
  QuellixAnalysis& a = out.figures;
  a.spectrum = out.spectrum.data();
  a.mask = out.mask.data();
  a.view = out.view.data();
  a.viewWidth = viewWidth;
  a.highlightMode = -1;  // the dialog's colour
  const int32_t status = analyse(&instance, &image, &a);
  release(&instance);
  a.spectrum = a.mask = a.view = nullptr;
  if (status != 0) error = "the module's analysis failed with status " + std::to_string(status);
  return status;
}

FileError SavePicture(const std::string& path, int width, int height, int channels, const std::vector<uint8_t>& pixels,
                      std::string& error) {
  Document d;
  d.width = width;
  d.height = height;
  d.planes = d.colours = channels;
  d.bytes = 1;
  d.model = channels == 1 ? ColourModel::Gray : ColourModel::RGB;
  for (int c = 0; c < channels; ++c) d.order.push_back(c);
  std::vector<std::string> warnings;
  return SaveDocument(path, d, pixels, warnings, error);
}

std::string AnalysisReport(const std::string& input, const AnalysisPictures& p, const PhaseTimes& t) {
  const QuellixAnalysis& a = p.figures;
  nlohmann::ordered_json j;
  j["input"] = input;
  j["region"] = {{"left", p.region.left}, {"top", p.region.top}, {"width", p.region.right - p.region.left},
                 {"height", p.region.bottom - p.region.top}};
  j["parameters"] = {{"acceptance", a.acceptance}, {"notch_radius", a.notchRadius}, {"protection", a.protection}};
  j["transform_size"] = a.transformSize;
  j["threshold"] = a.threshold;
  j["threshold16"] = a.threshold16;
  j["protection_radius"] = a.protectionRadius;
  j["channels"] = a.channels;
  j["marked_pixels"] = a.markedPixels;
  j["notches"] = a.notches;
  nlohmann::ordered_json shares = nlohmann::ordered_json::array();
  for (int c = 0; c < a.channels && c < 3; ++c) shares.push_back(a.removedEnergy[c]);
  j["removed_energy_share"] = shares;
  j["seconds"] = {{"read", t.read},
                  {"run", t.run},
                  {"analysis", a.analysisSeconds},
                  {"mask", a.maskSeconds},
                  {"energy", a.energySeconds},
                  {"write", t.write}};
  return j.dump(2) + "\n";
}

std::string OutputFor(const std::string& target, bool batch, const std::string& input, const char* extension) {
  if (!batch) return target;
  return (fs::path(target) / (fs::path(input).stem().string() + extension)).string();
}

}  // namespace quellix
