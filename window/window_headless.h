// Driving the headless window backend: what a person would do, set by a test.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "window/window.h"

// Makes the headless backend the one dialogs use and resets its state: no mouse button, no
// Ctrl, a 1920 x 1080 screen at 96 dpi, no idle script, the colour chooser cancelled.
void UseHeadlessWindows();

void SetHeadlessScreen(const ScreenMetrics& metrics);
void SetHeadlessCtrlDown(bool down);
// The mouse, in the client coordinates of whichever dialog asks.
void SetHeadlessMouse(int32_t x, int32_t y, bool leftDown);
// The mouse as one dialog sees it, in its client coordinates; the others keep theirs.
void SetHeadlessMouseOver(WindowHandle dialog, int32_t x, int32_t y, bool leftDown);

// Called whenever a modal loop has nothing to do, with the innermost open dialog. When it
// neither queues a message nor ends a dialog, the innermost dialog gets a close message.
void SetHeadlessIdleScript(std::function<void(WindowHandle innermost)> script);

// The colour chooser's answer: gets the start colour and the custom colours, returns
// whether the person accepted (the chosen colour in *rgb).
void SetHeadlessColourChooser(std::function<bool(uint32_t* rgb, uint32_t custom[16])> chooser);

// The program the help document opens with ("" for none), and the programs started so far.
void SetHeadlessDocumentProgram(const std::string& program);
struct HeadlessProgramRun {
  std::string program, parameters;
};
const std::vector<HeadlessProgramRun>& HeadlessProgramRuns();

