/*
 * Defines the single dialog record, zeroed at start, and two zoom tables read with the same index:
 * entry 8 pairs 1.0 with "100%".
 */
#include "ui/dialog_state.h"

FilterDialogState gDialog{};

const float kZoomFactors[kZoomLevels] = {0.0625f, 0.1f, 0.125f, 0.1666667f, 0.25f,
                                         0.3333333f, 0.5f, 0.6666667f, 1.0f, 2.0f,
                                         3.0f, 4.0f, 6.0f, 8.0f};
const char* const kZoomLabels[kZoomLevels] = {"6.25%", " 10%", "12.5%", "16.7%", " 25%",
                                              "33.3%", " 50%", "66.7%", "100%", "200%",
                                              "300%", "400%", "600%", "800%"};
