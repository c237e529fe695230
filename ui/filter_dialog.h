// The modal filter dialog: preview, spectrum view and the three parameter sliders.
#pragma once
#include <cstdint>

#include "buffers/buffer_store.h"
#include "platform/run_context.h"
#include "window/window.h"
#include "run/params.h"

// Runs the dialog over the image buffer `image`, with the spectra whose ids `params` holds in
// elements 3 and 4; its preview uses the threads of `run`. 0 when the user accepts (the chosen
// values are then in elements 0..2); -128 when the user cancels or the dialog cannot be created.
int16_t OpenFilterDialog(BufferId image, LocalHandle params, const RunContext& run);

// What the dialog is opened with (the creation parameter of its init message).
struct DialogOpenRecord {
  BufferId image;
  const RunContext* run;  // null: the preview stays on the caller's thread
  LocalHandle params;
};

// The dialog's procedure; true for the mouse, scroll and command messages it handles.
intptr_t FilterDialogProc(WindowHandle dialog, uint32_t message, uintptr_t wParam,
                          intptr_t lParam);
// The large template on screens of at least 1000 x 800 pixels at 96 dpi (scaled by the dpi),
// unless Ctrl is held; otherwise the small one.
int32_t ChosenFilterTemplate();
// The highlight mode and colour the dialog opens with, from the preferences block; an unknown
// mode reads as red.
int32_t HighlightFromPreferences(uint8_t colour[3]);
