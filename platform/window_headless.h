// Driving the headless window backend: what a person would do, set by a test.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/window.h"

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

// A dialog made without a modal loop: the init message has been handled when it returns.
// Messages are then sent by the test; the dialog stays until DestroyHeadlessDialog.
WindowHandle CreateHeadlessDialog(int32_t templateId, DialogProc proc, intptr_t param);
void DestroyHeadlessDialog(WindowHandle dialog);
// Whether EndDialog was called, and with what.
bool HeadlessDialogEnded(WindowHandle dialog, intptr_t* result);
// Delivers queued messages, then a paint while part of a dialog is invalid. Returns the
// number of paint messages delivered.
int32_t PumpHeadlessMessages();

// What a person does: type into an edit box (the change command follows), click a control
// (automatic radio buttons check themselves first).
void HeadlessUserTypes(WindowHandle dialog, int32_t id, const char* text);
void HeadlessUserClicks(WindowHandle dialog, int32_t id);
// Moves the keyboard focus to a control (0: none), as Tab or a click does; presses Enter.
void HeadlessUserFocuses(WindowHandle dialog, int32_t id);
void HeadlessUserPressesEnter(WindowHandle dialog);
// The number of dialogs open now.
int32_t OpenDialogCount();
