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
