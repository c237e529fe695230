/*
 * Looks up dialog templates by id: the filter dialog in a small and a large size, and the quick
 * guide. Both filter sizes are expanded from one table of controls, so ids, kinds, styles and
 * bitmaps cannot drift apart; only the rectangles, one label and the place of one control in the
 * order differ. The expansion happens once, on the first lookup, into static arrays that the
 * returned templates refer to, so callers share the results and never free them.
 */
#include "resources/dialog_templates.h"

#include <iterator>

namespace {

constexpr uint32_t V = kStyleVisible;
constexpr uint32_t N = kStyleNotify;

// Each filter-dialog control once, with both rectangles; the tables below pick one.
struct DualControl {
  // Both sizes carry the same id, so code that addresses a control by number need not know which
  // template is open.
  int32_t id;
  int32_t kind;
  uint32_t style;
  const char* text;  // small template's text
  // Null when the large template uses the same text; MakeControl then falls back to `text`.
  const char* largeText;
  // 0 for a control without a picture, otherwise one of the ids in resources/bitmaps.h, such as
  // 1046 for the up arrow.
  int32_t bitmapId;
  // Left, top, width and height in dialog units, as in `large`: OK at {585, 22, 50, 14} ends at
  // 635, inside the small dialog's width of 638.
  int16_t small[4];
  int16_t large[4];
};

// The order here is the small template's order. Each pair of arrow bitmaps takes its edit field's
// id with a 1 or a 2 appended: 31 has 311 for up and 312 for down, 9 has 91 and 92, 12 has 121 and
// 122. Control 28 is the one entry without the visible style.
constexpr DualControl kFilterControls[] = {
    {1, kControlDefaultButton, V, "OK", nullptr, 0, {585, 22, 50, 14}, {611, 26, 50, 14}},
    {2, kControlPushButton, V, "Cancel", nullptr, 0, {585, 40, 50, 14}, {611, 44, 50, 14}},
    {555, kControlPushButton, V, "Default", nullptr, 0, {585, 65, 50, 14}, {611, 69, 50, 14}},
    {556, kControlPushButton, V, "Auto", nullptr, 0, {585, 83, 50, 14}, {611, 87, 50, 14}},
    {28, kControlFrame, 0, "", nullptr, 0, {459, 180, 20, 16}, {479, 197, 20, 16}},
    {25, kControlRadioButton, V, "Red", nullptr, 0, {491, 183, 29, 10}, {511, 200, 29, 10}},
    {26, kControlRadioButton, V, "Cyan", nullptr, 0, {527, 183, 32, 10}, {547, 200, 32, 10}},
    {27, kControlRadioButton, V, "Other...", nullptr, 0, {562, 183, 39, 10}, {582, 200, 39, 10}},
    {29, kControlScrollBar, V, "", nullptr, 0, {407, 219, 169, 9}, {427, 267, 169, 9}},
    {31, kControlEdit, V | kStyleBorder | kStyleAutoScroll, "", nullptr, 0, {581, 218, 40, 14},
     {601, 266, 40, 14}},
    {311, kControlBitmap, V | N, "", nullptr, 1046, {623, 218, 9, 6}, {643, 266, 9, 6}},
    {312, kControlBitmap, V | N, "", nullptr, 1047, {623, 225, 9, 6}, {643, 273, 9, 6}},
    {7, kControlScrollBar, V, "", nullptr, 0, {407, 255, 169, 9}, {427, 307, 169, 9}},
    {9, kControlEdit, V | kStyleBorder | kStyleAutoScroll, "", nullptr, 0, {581, 253, 40, 14},
     {601, 305, 40, 14}},
    {91, kControlBitmap, V | N, "", nullptr, 1046, {623, 253, 9, 6}, {643, 305, 9, 6}},
    {92, kControlBitmap, V | N, "", nullptr, 1047, {623, 260, 9, 6}, {643, 312, 9, 6}},
    {10, kControlScrollBar, V, "", nullptr, 0, {407, 289, 169, 9}, {427, 347, 169, 9}},
    {12, kControlEdit, V | kStyleBorder | kStyleAutoScroll, "", nullptr, 0, {581, 287, 40, 14},
     {601, 345, 40, 14}},
    {121, kControlBitmap, V | N, "", nullptr, 1046, {623, 287, 9, 6}, {643, 345, 9, 6}},
    {122, kControlBitmap, V | N, "", nullptr, 1047, {623, 294, 9, 6}, {643, 352, 9, 6}},
    {14, kControlPushButton, V, "-", nullptr, 0, {115, 311, 10, 10}, {161, 397, 10, 10}},
    {13, kControlPushButton, V, "+", nullptr, 0, {211, 311, 10, 10}, {257, 397, 10, 10}},
    {6, kControlCheckBox, V, "Preview", nullptr, 0, {341, 312, 41, 10}, {374, 398, 41, 10}},
    {3, kControlOwnerDrawn, V, "", nullptr, 0, {4, 4, 376, 306}, {4, 4, 407, 391}},
    {8, kControlText, V | N, "Pattern Frequency Acceptance, %", nullptr, 0, {407, 246, 169, 8},
     {427, 298, 124, 8}},
    {11, kControlText, V | N, "Notch Radius (1..16)", nullptr, 0, {407, 281, 168, 8},
     {427, 339, 106, 8}},
    {15, kControlText, V, "100%", nullptr, 0, {161, 312, 34, 8}, {207, 398, 34, 8}},
    {16, kControlOwnerDrawn, V | N, "", nullptr, 0, {407, 22, 163, 155}, {426, 26, 175, 167}},
    {17, kControlText, V | N | kStyleCentre, "Power Spectrum", nullptr, 0, {433, 11, 111, 8},
     {465, 16, 111, 8}},
    {24, kControlText, V | N, "Highlight Color:", nullptr, 0, {407, 184, 48, 8},
     {426, 201, 48, 8}},
    {30, kControlText, V | N, "Low Frequency Protection Radius, pixels",
     "Low Frequency Protection Radius (px)", 0, {407, 211, 170, 8}, {427, 259, 168, 8}},
    {100, kControlText, V | N, "Bigger disc", nullptr, 0, {407, 228, 36, 8}, {427, 276, 42, 8}},
    {101, kControlText, V | N | kStyleRight, "Smaller disc", nullptr, 0, {538, 228, 38, 8},
     {557, 276, 38, 8}},
    {102, kControlText, V | N, "Lower", nullptr, 0, {407, 264, 20, 8}, {427, 316, 20, 8}},
    {103, kControlText, V | N | kStyleRight, "Higher", nullptr, 0, {554, 264, 22, 8},
     {573, 316, 22, 8}},
    {104, kControlText, V | N, "Smaller", nullptr, 0, {407, 298, 24, 8}, {427, 356, 24, 8}},
    {105, kControlText, V | N | kStyleRight, "Bigger", nullptr, 0, {556, 299, 21, 8},
     {575, 356, 21, 8}},
    {35, kControlBitmap, V | N, "", nullptr, 2105, {617, 3, 15, 14}, {647, 3, 15, 14}},
    {3939, kControlBitmap, V | N, "", nullptr, 3939, {590, 4, 23, 12}, {618, 4, 23, 12}},
};
// Sizes both arrays and is also the count given to both filter templates, so each array must be
// filled completely.
constexpr int kFilterControlCount = int(std::size(kFilterControls));

// Control 30 shows both cases: its large form takes the shorter "(px)" label, its small form the
// one ending in "pixels".
ControlTemplate MakeControl(const DualControl& c, bool large) {
  const int16_t* r = large ? c.large : c.small;
  const char* text = (large && c.largeText) ? c.largeText : c.text;
  return {c.id, c.kind, c.style, text, c.bitmapId, r[0], r[1], r[2], r[3]};
}

struct FilterTables {
  ControlTemplate small[kFilterControlCount];
  ControlTemplate large[kFilterControlCount];
  FilterTables() {
    for (int i = 0; i < kFilterControlCount; ++i) small[i] = MakeControl(kFilterControls[i], false);
    // The large template moves the spectrum view right after the Default button.
    int n = 0;
    // Control 16 is skipped at its own place and added after 555, so the large order starts 1, 2,
    // 555, 16, 556. This fills the array exactly only while the table holds one 16 and one 555:
    // without 555 a slot would stay unfilled, and a second one would write past the end.
    for (int i = 0; i < kFilterControlCount; ++i) {
      if (kFilterControls[i].id == 16) continue;
      large[n++] = MakeControl(kFilterControls[i], true);
      if (kFilterControls[i].id == 555) {
        for (const DualControl& c : kFilterControls)
          if (c.id == 16) large[n++] = MakeControl(c, true);
      }
    }
  }
};

// Built on the first call and kept, because the templates refer to these arrays instead of holding
// copies.
const FilterTables& Tables() {
  static const FilterTables tables;
  return tables;
}

constexpr const char* kFilterCaption = "Tessaline\u00ae Brevix\u00ae > Quellix";

// Written directly as ControlTemplate rows, since this dialog has one size. The picture ends at
// 404 and the button starts at 407, centred: 98 + 40 / 2 is half of the width of 236.
const ControlTemplate kGuideControls[] = {
    {1, kControlDefaultButton, V, "OK", 0, 98, 407, 40, 14},
    {116, kControlBitmap, V, "", 3940, 0, 0, 236, 404},
};

}  // namespace

const DialogTemplate* FindDialogTemplate(int32_t id) {
  static const DialogTemplate small{kSmallFilterTemplate, kFilterCaption, "MS Sans Serif", 8,
                                    50, 50, 638, 323, Tables().small, kFilterControlCount};
  static const DialogTemplate large{kLargeFilterTemplate, kFilterCaption, "MS Sans Serif", 8,
                                    50, 50, 669, 410, Tables().large, kFilterControlCount};
  static const DialogTemplate guide{kQuickGuideTemplate, "Quick Guide", "MS Sans Serif", 8,
                                    50, 50, 236, 423, kGuideControls,
                                    int32_t(std::size(kGuideControls))};
  // Template ids are numbered apart from bitmap and control ids: 3939 is the quick guide here, but
  // the keyboard picture in FindResourcePicture.
  switch (id) {
    case kSmallFilterTemplate: return &small;
    case kLargeFilterTemplate: return &large;
    case kQuickGuideTemplate: return &guide;
    default: return nullptr;
  }
}
