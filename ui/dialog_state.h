// The state of the open filter dialog: one dialog at a time, so one process-wide record.
#pragma once
#include <cstdint>

#include "buffers/buffer_store.h"
#include "platform/run_context.h"
#include "quellix/quellix_auto.h"
#include "run/params.h"
#include "window/window.h"
#include "ui/slider_scale.h"

// Rectangles as the dialog keeps them.
struct ItemRect {
  int16_t top, left, bottom, right;
};

enum HighlightMode : int32_t {
  kHighlightRed = 0,
  kHighlightCyan = 1,
  kHighlightCustom = 2,
};

constexpr int32_t kZoomLevels = 14;
constexpr int32_t kZoomStart = 8;   // 100%
constexpr int32_t kZoomFirst = 8;   // the buttons stay between 100% ...
constexpr int32_t kZoomLast = 13;   // ... and 800%
extern const float kZoomFactors[kZoomLevels];
extern const char* const kZoomLabels[kZoomLevels];

constexpr int32_t kTileSide = 1024;
constexpr int32_t kPreviewLimit = 974;  // keeps a margin of at least 25 pixels in the tile

struct FilterDialogState {
  WindowHandle dialog;
  BufferId imageId;
  int32_t imageWidth, imageHeight, imageBpp;
  int32_t channels;
  int32_t threads;  // the run's: what the preview may share its work among
  LocalHandle paramsHolder;
  float acceptance, notchRadius, lowFrequencyProtection;
  BufferId spectrumGray16Id, spectrumGray8Id;
  float openingValues[5];
  bool autoChosen;            // the Auto button was pressed: autoChoice holds the module's choice
  QuellixChoice autoChoice;
  SliderScale sliderAcceptance, sliderNotch, sliderProtection;
  ItemRect previewRect;         // item 3, each side at most kPreviewLimit
  ItemRect previewInvalidRect;  // item 3 as it is
  int32_t previewWidth, previewHeight;
  ItemRect spectrumRect;        // item 16
  int32_t spectrumWidth, spectrumHeight;
  int32_t maxOriginX, maxOriginY;
  int32_t viewOriginX, viewOriginY;  // first image column and row of "PROXY"
  int32_t zoomOffsetX, zoomOffsetY;  // where the zoomed view starts inside "PROXY"
  int32_t tileMarginX, tileMarginY;
  int32_t zoomIndex;
  bool proxyValid;
  bool previewOn;
  bool previewOnSaved;
  bool dragging;
  int32_t dragStartMouse[2];
  int32_t dragStartOrigin[2];
  bool spectrum3D;
  int32_t highlightMode;
  uint8_t highlightColour[3];
  FontHandle smallFont;
  CursorShape handCursor;
  // The dialog's buffers.
  BufferId proxy[3];       // "ProxyRed", "ProxyGreen", "ProxyBlue"
  BufferId proxyCache[3];  // "ProxyRCache", "ProxyGCache", "ProxyBCache"
  BufferId proxyView;      // "PROXY": the preview at 100%, 8-bit RGB
  BufferId spectrumView;   // "PSPEC": the rendered spectrum, item 16
  BufferId tempMask;       // "TempMask": 512 x 512
  BufferId mask;           // "Mask": tile size
  BufferId zoomView;       // "PrZoom": the zoomed preview, item 3
  // Working rows of the preview cycle.
  uint8_t* extendedRow;    // one image row as 16-bit R, G, B with the margins
  uint8_t* conversionRow;  // scratch; also the 8-bit RGB row of "PROXY"
  uint8_t* complexRow;     // one tile row of complex floats
  int32_t rowBytes;        // size of each of the first two
  DeviceContext* paintContext;  // the paint in progress
  // The settings the masks and the spectrum view were last made for: a rebuild that changes
  // none of them (a drag, a zoom, the preview switch) keeps both.
  bool viewMade;
  float viewValues[3];
  uint8_t viewColour[3];
  bool viewSpectrum3D;
  WindowHandle quickGuide;      // survives between openings
};

extern FilterDialogState gDialog;
