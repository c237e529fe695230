/*
 * Runs the filter dialog: opens it modally, keeps its settings in gDialog and redraws the preview
 * and the spectrum. Control passes from OpenFilterDialog through DialogBoxParam into
 * FilterDialogProc, which builds the state in OnInit and tears it down in Close. Input handlers
 * leave the drawing to the paint: they change gDialog, clear proxyValid and invalidate rectangles,
 * and OnPaint calls Rebuild when the flag is clear. Each slider value is held twice, in its
 * SliderScale and as a plain copy in gDialog, and the masks are made from the copies.
 */
#include "ui/filter_dialog.h"

#include <algorithm>
#include <cstring>

#include "buffers/convert_buffer.h"
#include "fft/spectrum_mask.h"
#include "fft/transform2d.h"
#include "platform/status.h"
#include "platform/thread_pool.h"
#include "run/picinfo.h"
#include "platform/memory.h"
#include "removal/peak_detection.h"
#include "removal/remove_patterns.h"
#include "resources/dialog_templates.h"
#include "ui/dialog_helpers.h"
#include "ui/dialog_state.h"
#include "ui/preview.h"
#include "ui/spectrum_view.h"

namespace {

constexpr const char* kVersionSuffix = " 3.5.0";

WinRect ToWin(const ItemRect& r) { return {r.left, r.top, r.right, r.bottom}; }
ItemRect ToItem(const WinRect& r) {
  return {int16_t(r.top), int16_t(r.left), int16_t(r.bottom), int16_t(r.right)};
}

void Invalidate(const ItemRect& r) {
  const WinRect w = ToWin(r);
  InvalidateRect(gDialog.dialog, &w, false);
}

// Zero stands for no buffer. Resetting the id makes a second call on the same field harmless.
void FreeId(BufferId& id) {
  if (id != 0) FreeBuffer(id);
  id = 0;
}

float Factor() { return kZoomFactors[gDialog.zoomIndex]; }

// A float position on one axis becomes the proxy's origin and the zoomed view's offset in it.
void Split(float p, int32_t maxOrigin, int32_t* origin, int32_t* offset) {
  // The proxy is as large as the preview, so its origin has to stay below maxOrigin, yet a
  // magnified view covers less of the image and may start further on; the offset carries the rest.
  // With maxOrigin 400, a position of 350.6 gives origin 350 and offset 0, while 699 gives origin
  // 399 and offset 300. An image no larger than the preview has maxOrigin 0, so origin stays 0 and
  // the whole position becomes offset.
  if (p >= float(maxOrigin)) {
    *origin = maxOrigin < 1 ? 0 : maxOrigin - 1;
    *offset = int32_t(p - float(*origin));
  } else {
    *origin = int32_t(p);
    *offset = 0;
  }
}

void ApplyPosition(float x, float y) {
  Split(x, gDialog.maxOriginX, &gDialog.viewOriginX, &gDialog.zoomOffsetX);
  Split(y, gDialog.maxOriginY, &gDialog.viewOriginY, &gDialog.zoomOffsetY);
}

// Takes a slider's value when it changed and differs from the dialog's copy.
void TakeValue(bool changed, const SliderScale& s, float* copy) {
  // s is a reference, so its value is read here, after the slider event call in the caller's
  // argument list has run. An unchanged value returns early and costs no rebuild.
  if (!changed || s.value == *copy) return;
  *copy = s.value;
  gDialog.proxyValid = false;
  Invalidate(gDialog.previewInvalidRect);
  Invalidate(gDialog.spectrumRect);
}

void CheckHighlightButtons() {
  CheckItem(gDialog.dialog, 25, gDialog.highlightMode == kHighlightRed);
  CheckItem(gDialog.dialog, 26, gDialog.highlightMode == kHighlightCyan);
  CheckItem(gDialog.dialog, 27, gDialog.highlightMode == kHighlightCustom);
}

void SetHighlight(int32_t mode, uint8_t r, uint8_t g, uint8_t b) {
  gDialog.highlightMode = mode;
  gDialog.highlightColour[0] = r;
  gDialog.highlightColour[1] = g;
  gDialog.highlightColour[2] = b;
  // Clearing the flag is needed even though the preview is not invalidated: the swatch and the
  // spectrum's colours are drawn in Rebuild, which a paint skips while proxyValid is set.
  gDialog.proxyValid = false;
  Invalidate(gDialog.spectrumRect);
  const WinRect swatch = ItemClientRect(gDialog.dialog, 28);
  InvalidateRect(gDialog.dialog, &swatch, false);
}

void ArrowEpilogue() {
  Invalidate(gDialog.spectrumRect);
  Invalidate(gDialog.previewInvalidRect);
  gDialog.proxyValid = false;
}

// Rounds to the nearest multiple of 5, then moves one multiple up or down. For 43, (43 + 2.5) *
// 0.2 is 9.1, so k is 9 and the results are 50 and 40; for 42, k is 8 and they are 45 and 35. The
// clamp holds the ends at 0 and 100.
float AcceptanceStep(float a, bool up) {
  const int32_t k = int32_t((a + 2.5f) * 0.2f);
  return std::clamp(float(up ? (k + 1) * 5 : k * 5 - 5), 0.0f, 100.0f);
}

// The same scheme in halves: 3.3 * 2 + 0.5 is 7.1, so k is 7, standing for 3.5, and the step leads
// to 4 or 3. The range is 1 to 16.
float NotchStep(float n, bool up) {
  const int32_t k = int32_t(n * 2 + 0.5f);
  return std::clamp(up ? float(k + 1) * 0.5f : float(k) * 0.5f - 0.5f, 1.0f, 16.0f);
}

// Snaps to a power of two, then doubles or halves it. The limits lie midway between neighbouring
// powers: 20 is below 24, so P is 16 and the step gives 32 or 8. Values from 96 on keep P at 128.
// Halving 1 gives 0.5, which the cast turns into 0 and the clamp back into 1.
float ProtectionStep(float p, bool up) {
  float P = 128;
  const float limits[] = {1.5f, 3, 6, 12, 24, 48, 96};
  for (int i = 0; i < 7; ++i)
    if (p < limits[i]) {
      P = float(1 << i);
      break;
    }
  return std::clamp(float(int32_t(up ? 2 * P : 0.5f * P)), 1.0f, 128.0f);
}

constexpr int32_t kAutoButton = 556;

// The three values onto the sliders and into the preview.
void ShowValues(float acceptance, float notchRadius, float protection) {
  FilterDialogState& d = gDialog;
  // The copies are written along with the sliders because SetSliderValue is given only the slider;
  // the masks would otherwise still be made from the old values.
  d.lowFrequencyProtection = protection;
  d.notchRadius = notchRadius;
  d.acceptance = acceptance;
  SetSliderValue(&d.sliderProtection, d.lowFrequencyProtection);
  SetSliderValue(&d.sliderNotch, d.notchRadius);
  SetSliderValue(&d.sliderAcceptance, d.acceptance);
  d.proxyValid = false;
  Invalidate(d.spectrumRect);
  Invalidate(d.previewInvalidRect);
}

// The values the module chooses for the image, with the reason as the button's tip. Chosen
// once per opening, as every front end chooses them; short of memory, the sliders stay.
void ChooseValues() {
  FilterDialogState& d = gDialog;
  if (!d.autoChosen) {
    float values[3];
    RunContext context;
    context.threads = d.threads;
    // A nonzero status leaves autoChosen false, so pressing the button again makes another
    // attempt. After a success the stored choice is shown again without repeating the work, even
    // if the sliders were moved in between.
    if (ChooseAndRemovePatterns(d.imageId, values, &d.autoChoice, false, context) != 0) return;
    d.autoChosen = true;
    SetToolText(d.dialog, kAutoButton, d.autoChoice.reason);
  }
  ShowValues(d.autoChoice.acceptance, d.autoChoice.notchRadius, d.autoChoice.protection);
}

void OnInit(WindowHandle dialog, const DialogOpenRecord* open) {
  // The guide may still be open from an earlier dialog, so its handle is carried across the reset.
  // Everything else starts from zero, which later steps rely on: buffer ids of 0 mean none, and
  // viewMade false forces the first masks to be built.
  WindowHandle guide = gDialog.quickGuide;
  gDialog = FilterDialogState{};
  gDialog.quickGuide = guide;
  FilterDialogState& d = gDialog;
  d.dialog = dialog;
  d.imageId = open ? open->image : 0;
  d.threads = open && open->run ? open->run->threads : 1;
  d.paramsHolder = open ? open->params : nullptr;
  const float* params = FilterParamsData(d.paramsHolder);
  static const float kNone[5] = {0, 0, 0, 0, 0};
  if (!params) params = kNone;
  // This snapshot is what the restore button (555) goes back to. It is a copy because Close writes
  // into the parameter block itself.
  std::memcpy(d.openingValues, params, sizeof d.openingValues);

  // The eight extra bytes hold the suffix: six characters and the terminator, after a caption of
  // at most 1024.
  char caption[1024 + 8];
  GetWindowText(dialog, caption, 1024);
  std::strcat(caption, kVersionSuffix);
  SetWindowText(dialog, caption);

  CreateDialogTooltips(dialog);

  d.zoomIndex = kZoomStart;
  d.highlightMode = HighlightFromPreferences(d.highlightColour);

  SetItemText(dialog, 15, kZoomLabels[kZoomStart]);
  InvalidateZoomLabel(dialog);
  d.proxyValid = false;
  d.previewOn = d.previewOnSaved = true;
  d.spectrum3D = false;

  d.smallFont = CreateDialogFont(10, 400, "MS Sans Serif");
  for (int32_t id = 100; id <= 105; ++id) SetItemFont(dialog, id, d.smallFont);

  d.acceptance = params[kAcceptance];
  d.notchRadius = params[kNotchRadius];
  d.lowFrequencyProtection = params[kLowFrequencyProtection];
  d.spectrumGray16Id = FilterParamsId(d.paramsHolder, kSpectrumGray16Id);
  d.spectrumGray8Id = FilterParamsId(d.paramsHolder, kSpectrumGray8Id);

  // The id's range is tested before the record is looked up. If the test fails, width, height and
  // bytes per pixel stay 0, which leads to no channels, no "PrZoom" buffer and origins of 0.
  if (d.imageId >= 1 && d.imageId < kBufferSlots && !BufferRecordOf(d.imageId).free) {
    const BufferRecord& r = BufferRecordOf(d.imageId);
    d.imageWidth = int32_t(r.width);
    d.imageHeight = int32_t(r.height);
    d.imageBpp = int32_t(r.bytesPerPixel);
  }
  // Layouts the preview cannot show get no channel: the view stays black.
  d.channels = (d.imageBpp == 1 || d.imageBpp == 2) ? 1 : (d.imageBpp == 3 || d.imageBpp == 6) ? 3 : 0;

  d.dragging = false;
  d.handCursor = kCursorHand;
  SetCursorShape(dialog, kCursorArrow);

  d.spectrumRect = ToItem(ItemClientRect(dialog, 16));
  d.spectrumWidth = d.spectrumRect.right - d.spectrumRect.left;
  d.spectrumHeight = d.spectrumRect.bottom - d.spectrumRect.top;
  d.previewInvalidRect = ToItem(ItemClientRect(dialog, 3));
  // Two rectangles are kept: the full item is what gets invalidated, while the limited one sets
  // the preview's size and the area where a drag may start. The limit matters for the margins
  // below: at 974 pixels they are (1024 - 974) / 2 = 25, and a side above 1024 would make them
  // negative.
  d.previewRect = d.previewInvalidRect;
  if (d.previewRect.right - d.previewRect.left > kPreviewLimit)
    d.previewRect.right = int16_t(d.previewRect.left + kPreviewLimit);
  if (d.previewRect.bottom - d.previewRect.top > kPreviewLimit)
    d.previewRect.bottom = int16_t(d.previewRect.top + kPreviewLimit);
  d.previewWidth = d.previewRect.right - d.previewRect.left;
  d.previewHeight = d.previewRect.bottom - d.previewRect.top;

  d.maxOriginX = std::max(d.imageWidth - d.previewWidth, 0);
  d.maxOriginY = std::max(d.imageHeight - d.previewHeight, 0);
  // The view starts in the middle of the image. An image of 1000 columns in a preview of 600 has
  // maxOriginX 400 and starts at column 200.
  d.viewOriginX = d.maxOriginX / 2;
  d.viewOriginY = d.maxOriginY / 2;
  d.zoomOffsetX = d.zoomOffsetY = 0;
  d.tileMarginX = (kTileSide - d.previewWidth) / 2;
  d.tileMarginY = (kTileSide - d.previewHeight) / 2;

  d.rowBytes = (d.previewWidth + 2 * (d.tileMarginX + d.tileMarginY) + 1539 + d.imageWidth) * 12;
  d.extendedRow = static_cast<uint8_t*>(AllocateBlock(size_t(d.rowBytes)));
  d.conversionRow = static_cast<uint8_t*>(AllocateBlock(size_t(d.rowBytes)));
  d.complexRow = static_cast<uint8_t*>(AllocateBlock(24576));

  InitSliderScale(dialog, &d.sliderAcceptance, 7, 8, 9, 0, 100, d.acceptance, kSliderLinear, 2, 1,
                  "Pattern Frequency Acceptance (%)");
  InitSliderScale(dialog, &d.sliderNotch, 10, 11, 12, 1, 16, d.notchRadius, kSliderLinear, 0.5f,
                  0.5f, "Notch Radius (1..16)");
  CheckHighlightButtons();
  CheckItem(dialog, 6, true);
  // A disabled control takes no mouse input, so clicks over the preview reach the dialog itself,
  // where FilterDialogProc turns them into drags.
  EnableWindow(GetItem(dialog, 3), false);
  SetItemText(dialog, 15, "100%");
  InitSliderScale(dialog, &d.sliderProtection, 29, 30, 31, 1, 128, d.lowFrequencyProtection,
                  kSliderSquareRoot, 2, 0.5f, "Low Frequency Protection Radius (Pixels)");

  const char* proxyNames[3] = {"ProxyRed", "ProxyGreen", "ProxyBlue"};
  const char* cacheNames[3] = {"ProxyRCache", "ProxyGCache", "ProxyBCache"};
  for (int c = 0; c < 3; ++c) CreateBuffer(proxyNames[c], kTileSide, kTileSide, 8, &d.proxy[c]);
  for (int c = 0; c < 3; ++c)
    CreateBuffer(cacheNames[c], kTileSide, kTileSide, 8, &d.proxyCache[c]);
  CreateBuffer("PROXY", uint32_t(d.previewWidth), uint32_t(d.previewHeight), 3, &d.proxyView);
  CreateBuffer("PSPEC", uint32_t(d.spectrumWidth), uint32_t(d.spectrumHeight), 3, &d.spectrumView);
  CreateBuffer("TempMask", 512, 512, 1, &d.tempMask);
  CreateBuffer("Mask", kTileSide, kTileSide, 1, &d.mask);
  // Binding the buffers to items 3 and 16 is what lets OnPaint draw them with DrawBoundItem. It
  // must follow the creation of each buffer, since the id is passed at this point.
  BindFrefToDITLitem(dialog, 16, d.spectrumView);
  if (d.imageBpp > 0)
    CreateBuffer("PrZoom", uint32_t(d.previewWidth), uint32_t(d.previewHeight),
                 uint32_t(d.imageBpp), &d.zoomView);
  BindFrefToDITLitem(dialog, 3, d.zoomView);

  InvalidateRect(dialog, nullptr, true);
}

void Close(int32_t id) {
  FilterDialogState& d = gDialog;
  // Only OK stores the highlight mode and colour as preferences. The mode is written as a float
  // and cast back to an integer in HighlightFromPreferences.
  if (id == 1) {
    SetPrefFloat(kPrefHighlightMode, float(d.highlightMode));
    SetPrefFloat(kPrefHighlightRed, float(d.highlightColour[0]));
    SetPrefFloat(kPrefHighlightGreen, float(d.highlightColour[1]));
    SetPrefFloat(kPrefHighlightBlue, float(d.highlightColour[2]));
  }
  if (d.quickGuide) {
    // The message is posted, not sent, so the guide handles it later in its own turn and this
    // function carries on at once.
    PostMessageTo(d.quickGuide, kMsgClose, 0, 0);
    d.quickGuide = nullptr;
  }
  // Only buffers made in OnInit are freed. The image and the two gray spectrum buffers were handed
  // in with the dialog's parameters and are left alone.
  for (BufferId* b : {&d.proxyView, &d.mask, &d.tempMask, &d.spectrumView, &d.zoomView})
    FreeId(*b);
  for (int c = 0; c < 3; ++c) {
    FreeId(d.proxy[c]);
    FreeId(d.proxyCache[c]);
  }
  ReleaseBoundItems();
  // The values are written back whichever button closed the dialog; the caller tells OK from
  // Cancel by the result alone. This has to happen before EndDialog, which lets OpenFilterDialog
  // return.
  if (float* p = FilterParamsData(d.paramsHolder)) {
    p[kNotchRadius] = d.notchRadius;
    p[kLowFrequencyProtection] = d.lowFrequencyProtection;
    p[kAcceptance] = d.acceptance;
  }
  ReleaseBlock(d.extendedRow);
  ReleaseBlock(d.conversionRow);
  ReleaseBlock(d.complexRow);
  d.extendedRow = d.conversionRow = d.complexRow = nullptr;
  DeleteDialogFont(d.smallFont);
  d.smallFont = nullptr;
  EndDialog(d.dialog, id);
}

// Keeps the centre of the view in place. With a preview 600 wide, going from factor 1 to 2 shrinks
// the visible width from 600 to 300 columns, so a left edge at 200 moves to 200 + 150 = 350 and
// the centre stays at 500. At either end of the zoom range the factor does not change, and the
// shift is 0.
void Zoom(bool in) {
  FilterDialogState& d = gDialog;
  const float zo = Factor();
  d.zoomIndex = std::clamp(d.zoomIndex + (in ? 1 : -1), kZoomFirst, kZoomLast);
  const float zn = Factor();
  const float oldW = float(d.previewWidth) * (1 / zo), newW = float(d.previewWidth) * (1 / zn);
  const float oldH = float(d.previewHeight) * (1 / zo), newH = float(d.previewHeight) * (1 / zn);
  float x = float(d.viewOriginX + d.zoomOffsetX) - 0.5f * (newW - oldW);
  float y = float(d.viewOriginY + d.zoomOffsetY) - 0.5f * (newH - oldH);
  // The far edge is limited first and zero last, so an image smaller than the view, whose limit is
  // negative, ends up at 0. For 1000 columns and a view of 300 the largest start is 699.
  if (x >= float(d.imageWidth) - newW) x = float(d.imageWidth) - newW - 1;
  if (y >= float(d.imageHeight) - newH) y = float(d.imageHeight) - newH - 1;
  x = std::max(x, 0.0f);
  y = std::max(y, 0.0f);
  ApplyPosition(x, y);
  d.proxyValid = false;
  SetItemText(d.dialog, 15, kZoomLabels[d.zoomIndex]);
  Invalidate(d.previewInvalidRect);
}

void Arrow(SliderScale* s, float* copy, float (*stepFn)(float, bool), bool up, int32_t edit) {
  *copy = stepFn(s->value, up);
  // The copy already holds the new value, so a TakeValue call that finds the slider at this value
  // sees no difference and does nothing. ArrowEpilogue therefore has to request the repaint.
  SetSliderValue(s, *copy);
  SetFocusItem(gDialog.dialog, edit);
  ArrowEpilogue();
}

intptr_t OnCommand(int32_t id) {
  FilterDialogState& d = gDialog;
  // Each command is offered to the three sliders before the switch. For OK this order matters: a
  // value taken from an edit field now is in the copies before Close writes them back.
  TakeValue(SliderEditEvent(&d.sliderAcceptance, id), d.sliderAcceptance, &d.acceptance);
  TakeValue(SliderEditEvent(&d.sliderNotch, id), d.sliderNotch, &d.notchRadius);
  TakeValue(SliderEditEvent(&d.sliderProtection, id), d.sliderProtection,
            &d.lowFrequencyProtection);
  switch (id) {
    case 1:
    case 2: Close(id); break;
    case 6:
      d.previewOn = !d.previewOn;
      CheckItem(d.dialog, 6, d.previewOn);
      d.proxyValid = false;
      Invalidate(d.previewInvalidRect);
      break;
    case 13: Zoom(true); break;
    case 14: Zoom(false); break;
    case 16:
      d.spectrum3D = !d.spectrum3D;
      d.proxyValid = false;
      Invalidate(d.previewInvalidRect);
      Invalidate(d.spectrumRect);
      break;
    case 25:
      if (d.highlightMode != kHighlightRed) SetHighlight(kHighlightRed, 255, 0, 0);
      CheckHighlightButtons();
      break;
    case 26:
      if (d.highlightMode != kHighlightCyan) SetHighlight(kHighlightCyan, 0, 255, 255);
      CheckHighlightButtons();
      break;
    case 27: {
      // The chooser works on a local copy, so cancelling leaves the highlight untouched. The
      // buttons are then set from the mode in either case, which undoes a check mark the click
      // itself may have moved.
      uint8_t c[3] = {d.highlightColour[0], d.highlightColour[1], d.highlightColour[2]};
      if (ChooseHighlightColour(c)) SetHighlight(kHighlightCustom, c[0], c[1], c[2]);
      CheckHighlightButtons();
      break;
    }
    case 35: OpenHelpDocument(); break;
    case 91:
    case 92: Arrow(&d.sliderAcceptance, &d.acceptance, AcceptanceStep, id == 91, 9); break;
    case 121:
    case 122: Arrow(&d.sliderNotch, &d.notchRadius, NotchStep, id == 121, 12); break;
    case 311:
    case 312:
      Arrow(&d.sliderProtection, &d.lowFrequencyProtection, ProtectionStep, id == 311, 31);
      break;
    // The three opening values are acceptance, notch radius and protection, in the order
    // ShowValues takes them.
    case 555: ShowValues(d.openingValues[0], d.openingValues[1], d.openingValues[2]); break;
    case kAutoButton: ChooseValues(); break;
    case 3939: ShowQuickGuide(); break;
    default: return 0;
  }
  return 1;
}

// Runs inside a paint, because the swatch is drawn through d.paintContext. The tile stage comes
// first, then the mask and the transforms, and read-back and blanking come last.
void Rebuild() {
  FilterDialogState& d = gDialog;
  SetItemText(d.dialog, 15, kZoomLabels[d.zoomIndex]);
  InvalidateZoomLabel(d.dialog);

  const WinRect swatch = ItemClientRect(d.dialog, 28);
  FillRectangle(d.paintContext, swatch, d.highlightColour[0], d.highlightColour[1],
                d.highlightColour[2]);
  MoveTo(d.paintContext, swatch.left, swatch.top);
  LineTo(d.paintContext, swatch.right, swatch.top);
  LineTo(d.paintContext, swatch.right, swatch.bottom);
  LineTo(d.paintContext, swatch.left, swatch.bottom);
  LineTo(d.paintContext, swatch.left, swatch.top);

  RunTileStage();
  // When nothing the mask and the spectrum view depend on has changed, both buffers still hold the
  // right content. A drag or zoom then skips that work and only renews the preview.
  const bool same = d.viewMade && d.viewValues[0] == d.acceptance &&
                    d.viewValues[1] == d.notchRadius && d.viewValues[2] == d.lowFrequencyProtection &&
                    std::memcmp(d.viewColour, d.highlightColour, 3) == 0 &&
                    d.viewSpectrum3D == d.spectrum3D;
  // The mask's notches are grown on this thread while the channels' forward transforms run on
  // the others and softened on them all after, then the spectrum view is drawn while the
  // channels are masked and transformed back. A
  // transform shares out the rows and column blocks of all channels at once, so every thread
  // of the run has work. None of them reports progress, and each writes buffers of its own.
  const int32_t channels = d.previewOn ? d.channels : 0;
  int32_t maskStatus = 0;
  auto detect = [&] {
    if (!same)
      maskStatus = DetectHardNotches(d.spectrumGray16Id, AcceptanceThreshold(d.acceptance),
                                     d.lowFrequencyProtection, d.notchRadius, d.tempMask);
  };
  auto view = [&] {
    if (same) return;
    // The factor is 1/512, the inverse of the side of the 512 x 512 mask; a spectrum item 256
    // pixels wide gives a scale of 0.5.
    const float scale = float(d.spectrumWidth) * 0.001953125f;
    if (d.spectrum3D) {
      Render3DSpectrum(scale, d.highlightColour);
    } else {
      RenderFlatSpectrum(scale, d.highlightColour);
    }
  };
  using Detect = decltype(detect);
  using View = decltype(view);
  // The lambda goes through as a plain function pointer plus its address as context. That address
  // is of a local, so the stage has to be finished with it before Rebuild returns.
  const bool together =
      channels > 0 && RunForwardStage([](void* c) { (*static_cast<Detect*>(c))(); }, &detect);
  if (together) {
    // The notches' edges are softened on every thread once the transforms are done.
    if (!same && maskStatus == 0) maskStatus = SoftenNotches(d.tempMask, d.threads);
    if (!same && maskStatus == 0) EnlargeNotchMask(d.tempMask, d.mask, d.threads);
    RunFilterStage([](void* c) { (*static_cast<View*>(c))(); }, &view);
  } else {
    // No tiles of the tile's shape (or the preview is off): channel by channel.
    auto forward = [&](int32_t, int64_t c) {
      const RunContext run{d.threads};
      ForwardTransform2D(d.proxy[c], false, false, &run, 1, 2, 3);
    };
    auto mask = [&] {
      if (!same)
        BuildNotchMask(d.spectrumGray16Id, AcceptanceThreshold(d.acceptance), d.lowFrequencyProtection,
                       d.notchRadius, d.tempMask, d.mask, d.threads);
    };
    auto filter = [&](int32_t, int64_t c) {
      // The forward transform in d.proxy is copied, and only the copy is masked and transformed
      // back.
      ConvertBuffer(d.proxy[c], d.proxyCache[c]);
      ApplySpectrumMask(d.proxyCache[c], d.mask, d.threads);
      const RunContext run{d.threads};
      InverseTransform2D(d.proxyCache[c], false, false, &run, 1, 2, 3);
    };
    // The two calls must stay separate and in this order, because the filter reads d.mask, which
    // the first call fills. With the preview off there are no channels, and only the mask and the
    // view are left to do.
    ParallelForBeside(WorkersHere(d.threads), channels, forward, mask);
    ParallelForBeside(WorkersHere(d.threads), channels, filter, view);
  }
  if (!same) {
    d.viewMade = true;
    d.viewValues[0] = d.acceptance;
    d.viewValues[1] = d.notchRadius;
    d.viewValues[2] = d.lowFrequencyProtection;
    std::memcpy(d.viewColour, d.highlightColour, 3);
    d.viewSpectrum3D = d.spectrum3D;
  }
  if (d.previewOn) {
    RunReadBackStage();
  }
  RunBlankingStage();
  // Set last, so that the label invalidated above can cause another paint without causing another
  // Rebuild.
  d.proxyValid = true;
}

void OnPaint() {
  FilterDialogState& d = gDialog;
  d.paintContext = BeginPaint(d.dialog);
  SelectBlackPen(d.paintContext);
  // Rebuild has to come before the resampling, which reads proxyView and turns it into the zoomed
  // picture bound to item 3.
  if (!d.proxyValid) Rebuild();
  ResampleBuffer(d.proxyView, float(d.zoomOffsetX), float(d.zoomOffsetY), Factor(), d.zoomView);
  DrawBoundItem(d.dialog, 3);
  DrawBoundItem(d.dialog, 16);
  EndPaint(d.dialog, d.paintContext);
  d.paintContext = nullptr;
}

bool InPreview(int32_t x, int32_t y) {
  const ItemRect& r = gDialog.previewRect;
  // The right and bottom edges are excluded, so the test accepts exactly previewWidth by
  // previewHeight pixels.
  return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
}

}  // namespace

intptr_t FilterDialogProc(WindowHandle dialog, uint32_t message, uintptr_t wParam,
                          intptr_t lParam) {
  if (message == kMsgInitDialog) {
    OnInit(dialog, reinterpret_cast<const DialogOpenRecord*>(lParam));
    return 0;
  }
  FilterDialogState& d = gDialog;
  // gDialog.dialog is set by OnInit, so messages that arrive before it, or for another window, go
  // unhandled.
  if (dialog != d.dialog) return 0;

  // A drag ends at the first message seen with the button up, wherever it was released.
  int32_t mx, my;
  bool leftDown;
  GetMouseState(dialog, &mx, &my, &leftDown);
  if (!leftDown && d.dragging) {
    d.previewOn = d.previewOnSaved;
    d.proxyValid = false;
    Invalidate(d.previewInvalidRect);
    d.dragging = false;
  }
  SetCursorShape(dialog, InPreview(mx, my) || d.dragging ? d.handCursor : kCursorArrow);

  switch (message) {
    case kMsgPaint:
      OnPaint();
      return 0;
    case kMsgLButtonDown: {
      const int32_t x = PointX(lParam), y = PointY(lParam);
      if (InPreview(x, y)) {
        d.previewOnSaved = d.previewOn;
        d.dragging = true;
        // The filter is switched off while dragging, which spares each move the transforms. The
        // user's setting waits in previewOnSaved until the drag ends.
        d.previewOn = false;
        d.dragStartOrigin[0] = d.viewOriginX + d.zoomOffsetX;
        d.dragStartOrigin[1] = d.viewOriginY + d.zoomOffsetY;
        d.dragStartMouse[0] = x;
        d.dragStartMouse[1] = y;
      }
      return 1;
    }
    case kMsgMouseMove: {
      if (!(wParam & kMouseLeft) || !d.dragging) return 1;
      const float inv = 1 / Factor();
      // Each move is computed from the drag's start, not from the previous position, so truncated
      // fractions do not add up. Mouse distance is divided by the zoom: at factor 2, moving 40
      // pixels to the right shifts the view 20 columns to the left.
      float x = float(d.dragStartOrigin[0]) + float(d.dragStartMouse[0] - PointX(lParam)) * inv;
      float y = float(d.dragStartOrigin[1]) + float(d.dragStartMouse[1] - PointY(lParam)) * inv;
      const float limitX = float(d.imageWidth - int32_t(float(d.previewWidth) * inv));
      const float limitY = float(d.imageHeight - int32_t(float(d.previewHeight) * inv));
      if (x >= limitX) x = limitX - 1;
      if (x < 0) x = 0;
      if (y >= limitY) y = limitY - 1;
      if (y < 0) y = 0;
      ApplyPosition(x, y);
      d.proxyValid = false;
      Invalidate(d.previewInvalidRect);
      return 1;
    }
    case kMsgLButtonUp:
      // Only a drag in progress has a preview state to give back; a click elsewhere on the
      // dialog must not undo the Preview check box.
      if (d.dragging) {
        d.previewOn = d.previewOnSaved;
        d.dragging = false;
        d.proxyValid = false;
        Invalidate(d.previewInvalidRect);
      }
      return 1;
    case kMsgHScroll:
    case kMsgVScroll: {
      WindowHandle bar = reinterpret_cast<WindowHandle>(lParam);
      // The scroll bar's handle goes to all three sliders, and TakeValue ignores those that report
      // no change.
      TakeValue(SliderScrollEvent(message, wParam, bar, &d.sliderAcceptance), d.sliderAcceptance,
                &d.acceptance);
      TakeValue(SliderScrollEvent(message, wParam, bar, &d.sliderNotch), d.sliderNotch,
                &d.notchRadius);
      TakeValue(SliderScrollEvent(message, wParam, bar, &d.sliderProtection), d.sliderProtection,
                &d.lowFrequencyProtection);
      return 1;
    }
    case kMsgCommand:
      return OnCommand(int32_t(LowWord(wParam)));
    default:
      return 0;
  }
}

int32_t ChosenFilterTemplate() {
  const ScreenMetrics m = GetScreenMetrics();
  // This is the average of both resolutions relative to 96 dpi. At 144 dpi f is 1.5, so the large
  // template needs a screen of at least 1500 x 1200. Holding Ctrl forces the small one.
  const float f = float(m.dpiX + m.dpiY) / 192.0f;
  const bool large = !IsCtrlDown() && float(m.width) >= 1000 * f && float(m.height) >= 800 * f;
  return large ? kLargeFilterTemplate : kSmallFilterTemplate;
}

int16_t OpenFilterDialog(BufferId image, LocalHandle params, const RunContext& run) {
  UseDialogResources();
  // The record lives on this stack frame, which is enough because the dialog is modal and
  // DialogBoxParam returns only after it has ended.
  DialogOpenRecord open{image, &run, params};
  const intptr_t result = DialogBoxParam(ChosenFilterTemplate(), HostWindow(), FilterDialogProc,
                                         reinterpret_cast<intptr_t>(&open));
  // Anything but 1 counts as cancelled, including a dialog that could not be opened.
  return result == 1 ? kStatusOk : kStatusCancelled;
}

int32_t HighlightFromPreferences(uint8_t colour[3]) {
  int32_t mode = int32_t(GetPrefFloat(kPrefHighlightMode));
  colour[0] = colour[1] = colour[2] = 0;
  if (mode == kHighlightRed) {
    colour[0] = 255;
  } else if (mode == kHighlightCyan) {
    colour[1] = colour[2] = 255;
  } else if (mode == kHighlightCustom) {
    const float c[3] = {GetPrefFloat(kPrefHighlightRed), GetPrefFloat(kPrefHighlightGreen),
                        GetPrefFloat(kPrefHighlightBlue)};
    // Clamping comes before the cast because converting a float outside 0 to 255 to a byte is
    // undefined in C++. A stored 300 becomes 255, and 127.9 is cut to 127.
    for (int k = 0; k < 3; ++k) colour[k] = uint8_t(std::clamp(c[k], 0.0f, 255.0f));
  } else {
    // A mode this dialog does not know is read as the red default.
    mode = kHighlightRed;
    colour[0] = 255;
  }
  return mode;
}
