// A request, from a signal handler or any thread, that the call in progress close its dialogs
// as Cancel. Each exported call starts with none: a request made while no call runs is
// forgotten.
#pragma once

void RequestDialogCancel();  // async-signal-safe
bool DialogCancelRequested();
void ForgetDialogCancel();
