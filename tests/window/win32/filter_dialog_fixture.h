// The filter dialog over a small image with a host window as its owner, reached through the
// module's own headers, which cannot meet <windows.h> in one file (LocalHandle and others).
#pragma once
#include <cstdint>

// Readies a 300 x 200 image and blank spectra; `hostWindow` becomes the host's window.
void SetUpFilterDialog(void* hostWindow);
// Runs the dialog modally on this thread; 0 when accepted, -128 when cancelled.
int16_t RunFilterDialog();
void TearDownFilterDialog();
