// Builds without a window layer have no dialog: asking for one is answered as a dialog that
// could not be created, which the run treats as a cancel.
#include "ui/filter_dialog.h"

int16_t OpenFilterDialog(BufferId, LocalHandle) { return -128; }
