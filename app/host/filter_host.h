// The host side of one filter run: the filter record, advanceState over an image in memory,
// progress and abort, the handle callbacks and the descriptor callbacks.
#pragma once
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "host_image.h"
#include "quellix/host_api.h"

namespace quellix {

// One key of a descriptor.
struct DescValue {
  uint32_t key;   // four-character code
  uint32_t type;  // 'long' or 'doub'
  int32_t integer;
  double real;
};
using Descriptor = std::vector<DescValue>;

// The number of the signal that asked the run to end (0 for none); abortProc answers it.
extern volatile std::sig_atomic_t gInterrupted;

struct RunRequest {
  const HostImage* image = nullptr;
  const std::vector<uint8_t>* mask = nullptr;  // one byte per pixel, or null for none
  HostRect32 filterRect{0, 0, 0, 0};
  bool dialog = false;                         // playInfo asks for the dialog
  intptr_t hostWindow = 0;                     // platformData's window, owner of the dialog; 0: none
  std::optional<Descriptor> recorded;          // the recorded descriptor handed in
  std::function<void(int32_t done, int32_t total)> progress;
  std::function<bool()> abort;                 // asked by abortProc besides gInterrupted
};

struct RunResult {
  int16_t status = 0;                  // the module's result
  std::vector<uint8_t> pixels;         // the image after the run, host samples
  std::optional<Descriptor> written;   // the descriptor the module recorded in this run, if it did
  int64_t rowsFiltered = 0;            // rows the module wrote back
  int handlesLeft = 0;                 // handles neither returned nor released (should be 0)
  bool protocolError = false;          // the module asked for rows outside the image
};

// Runs the filter's selectors (prepare, start, continue while rows are wanted, finish).
RunResult RunFilter(PluginMainProc entry, const RunRequest& request);

}  // namespace quellix
