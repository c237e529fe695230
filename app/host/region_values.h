// The region a run filters and the values the module chooses for it (QuellixChooseParameters),
// shared by quellix and quellix-gimp.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "filter_host.h"
#include "host_image.h"
#include "module_library.h"
#include "quellix/direct_api.h"
#include "quellix/quellix_auto.h"

namespace quellix {

// The part of the document a run with this filter rectangle and selection filters: the
// rectangle, narrowed to the bounding box of the selected pixels (above 127) when there is a
// selection; empty when nothing is selected.
HostRect32 FilteredRegion(const HostImage& doc, const HostRect32& rect, const std::vector<uint8_t>* selection);

// The colour planes of `region` of `doc`, on the host's scales, into `pixels`, and the direct
// call's image over them; 1 with `error` set when the module would filter nothing there
// (floating point, CMYK, an empty region), else 0.
int32_t RegionImage(const HostImage& doc, const HostRect32& region, std::vector<uint8_t>& pixels,
                    TLAPI_Image& image, std::string& error);

// Calls `call(proc, instance, image)` with the module's export `name`, on a fresh direct-call
// instance over `region` of `doc`. 1 with `error` set when the module lacks the export (`lacking`
// says so) or would filter nothing there, -108 when no instance can be made, else what `call`
// returns; the instance is freed after the call.
template <class Proc, class Call>
int32_t CallOnRegion(void* module, const char* name, const char* lacking, const HostImage& doc,
                     const HostRect32& region, std::string& error, Call call) {
  const auto proc = ModuleSymbol<Proc>(module, name);
  const auto create = ModuleSymbol<TLAPI_CreateInstanceProc>(module, "TLAPI_CreateInstance");
  const auto release = ModuleSymbol<TLAPI_FreeInstanceProc>(module, "TLAPI_FreeInstance");
  if (!proc || !create || !release) {
    error = lacking;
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
  const int32_t status = call(proc, instance, image);
  release(&instance);
  return status;
}

// The values the module chooses for `region` of `doc`. The module's status, or 1 with `error`
// set when the module cannot choose or would filter nothing there.
int32_t ChooseRegionValues(void* module, const HostImage& doc, const HostRect32& region, QuellixChoice& choice,
                           std::string& error);

// `values` with the three values of `choice` in place of their own.
Descriptor WithChosenValues(const Descriptor& values, const QuellixChoice& choice);

}  // namespace quellix
