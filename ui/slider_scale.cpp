/*
 * Converts between a value and a scroll position and keeps the controls up to date with it.
 * InitSliderScale must run first, because it works out the range, steps and step that the
 * conversions divide by. Scroll messages go through SliderScrollEvent, which moves the thumb and
 * rewrites the edit text; typed text goes through SliderEditEvent, which moves the thumb but
 * leaves the text as typed. The shared state is the caller's SliderScale, where an edit id of 0 or
 * a null scroll bar means that control is skipped.
 */
#include "ui/slider_scale.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/portable_math.h"

namespace {

// The comparison is made in double before narrowing, so an infinity from ReadLeadingNumber becomes
// the nearest end of the range.
float Limit(const SliderScale* s, double v) {
  if (v < s->minValue) return s->minValue;
  if (v > s->maxValue) return s->maxValue;
  return float(v);
}

// Square-root positions run from 0 to steps and are truncated; linear ones run from 0 to steps - 1
// and are rounded. With values 0 to 100 and 100 steps, 25 sits at position 50 on the square-root
// scale.
int32_t PositionOf(const SliderScale* s, float v) {
  if (s->kind == kSliderSquareRoot)
    return int32_t(std::sqrt(double((v - s->minValue) / s->range)) * s->steps);
  return int32_t((v - s->minValue) / s->step + 0.5f);
}

// What atof reads, with '.' as the decimal point whatever the process locale says (Qt sets
// it from the environment, and a decimal-comma locale would read "7.5" as 7).
double ReadLeadingNumber(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  // from_chars rejects the leading plus that atof accepts, so it is stepped over; "+-5" keeps its
  // plus and reads as 0.
  if (*p == '+' && p[1] != '-') ++p;
  double v = 0.0;
  const auto r = std::from_chars(p, p + std::strlen(p), v, std::chars_format::general);
  // from_chars leaves v unchanged on a range error, so the exponent's sign has to tell the cases
  // apart: 1e-400 gives 0, 1e400 infinity.
  if (r.ec == std::errc::result_out_of_range) {
    // Too small reads as 0, too large as infinity, as atof has it.
    const char* e = std::find_if(p, r.ptr, [](char c) { return c == 'e' || c == 'E'; });
    if (e + 1 < r.ptr && e[1] == '-') return 0.0;
    return *p == '-' ? -HUGE_VAL : HUGE_VAL;
  }
  return r.ec == std::errc() ? v : 0.0;
}

void WriteEditText(SliderScale* s) {
  if (s->editId == 0) return;
  char text[256];
  if (s->integerDisplay) {
    const float v = s->value;
    // The cast truncates, so the half is added away from zero: 2.5 shows as 3 and -2.5 as -3.
    std::snprintf(text, sizeof text, "%d", v < 0 ? int32_t(v - 0.5f) : int32_t(v + 0.5f));
  } else {
    unsigned char p[256];
    FormatDecimal(s->value, s->decimals, p);
    std::memcpy(text, p + 1, p[0]);
    text[p[0]] = '\0';
  }
  SetItemText(s->dialog, s->editId, text);
}

// Text building for FormatDecimal: a length byte, then at most 255 characters.
struct PascalText {
  unsigned char* t;
  void Put(char c) {
    // A full text drops further characters, because the length byte cannot count past 255.
    if (t[0] < 255) t[++t[0]] = static_cast<unsigned char>(c);
  }
  void Put(const char* s) {
    while (*s) Put(*s++);
  }
};

}  // namespace

void InitSliderScale(WindowHandle dialog, SliderScale* s, int32_t scrollId, int32_t labelId,
                     int32_t editId, float minValue, float maxValue, float value, int32_t kind,
                     float pageStep, float lineStep, const char* labelText) {
  s->dialog = dialog;
  s->scrollId = scrollId;
  s->labelId = labelId;
  s->editId = editId;
  std::snprintf(s->labelText, sizeof s->labelText, "%s", labelText ? labelText : "");
  s->minValue = minValue;
  s->maxValue = maxValue;
  s->value = value;
  s->range = maxValue - minValue;
  s->pageStep = pageStep;
  s->lineStep = lineStep;
  s->kind = kind;

  // One position for each line step and one for the start, a partial step counting as whole: range
  // 100 with lineStep 1 gives 101. The lower bound of 2 keeps steps - 1 above zero for the
  // division below; the upper one lets a position fit the 16-bit word of a thumb message.
  int32_t n = int32_t(double(s->range / lineStep) + 1.99);
  n = std::clamp(n, 2, 32767);
  s->scrollBar = scrollId ? GetItem(dialog, scrollId) : nullptr;
  const WinRect r = ItemClientRect(dialog, scrollId);
  const int32_t usable = std::max({r.right - r.left - 56, r.bottom - r.top - 56, 2});
  s->steps = std::min(n, usable);
  s->step = s->range / float(s->steps - 1);
  s->integerDisplay = kind == kSliderLinear && lineStep >= 1.0f;
  s->decimals = s->integerDisplay ? 0 : 2;

  if (s->scrollBar) {
    const int32_t top = kind == kSliderSquareRoot ? s->steps : s->steps - 1;
    SetScrollRange(s->scrollBar, 0, top, false);
    SetScrollPos(s->scrollBar, PositionOf(s, value), false);
  }
  if (labelId) SetItemText(dialog, labelId, s->labelText);
  WriteEditText(s);
}

void SetSliderValue(SliderScale* s, float value) {
  s->value = Limit(s, value);
  WriteEditText(s);
  if (s->scrollBar) SetScrollPos(s->scrollBar, PositionOf(s, s->value), true);
}

bool SliderScrollEvent(uint32_t message, uintptr_t wParam, WindowHandle scrollBar,
                       SliderScale* s) {
  if (message != kMsgHScroll && message != kMsgVScroll) return false;
  if (!scrollBar || GetItemId(scrollBar) != s->scrollId || s->scrollId == 0) return false;
  const int32_t pos = GetScrollPos(scrollBar);
  const uint32_t code = LowWord(wParam);
  if (code > kScrollRight) return false;
  bool changed = false;

  if (s->kind == kSliderSquareRoot) {
    const int32_t d = std::max(int32_t(s->lineStep / s->step), 1);
    int32_t next = pos;
    switch (code) {
      case kScrollLineLeft: next = std::max(pos - d, 0); break;
      case kScrollLineRight: next = std::min(pos + d, s->steps); break;
      case kScrollPageLeft: next = std::max(pos - s->steps / 10, 0); break;
      case kScrollPageRight: next = std::min(pos + s->steps / 10, s->steps); break;
      case kScrollThumbPosition:
      case kScrollThumbTrack: next = int32_t(HighWord(wParam)); break;
      case kScrollLeft: next = 0; break;
      case kScrollRight: next = s->steps; break;
    }
    changed = next != pos;
    if (changed) SetScrollPos(scrollBar, next, true);
    // The value is taken from the middle of the position, so that the truncation in PositionOf
    // leads back to the same one. With values 0 to 100 and 100 steps, position 50 gives 25.5025,
    // which maps to 50 again. At the last position q exceeds 1 and Limit brings the value back to
    // the maximum.
    const double q = (next + 0.5) / s->steps;
    s->value = Limit(s, s->minValue + double(s->range) * q * q);
    if (changed) WriteEditText(s);
    return changed;
  }

  const float cur = s->value;
  auto stepBy = [&](float d) {
    double candidate = double(cur) * 1.00001 + d;
    // Steps land on multiples of the step size instead of adding to an uneven value. With lineStep
    // 0.5, 7.3 goes up to 7.5 and down to 7.0, while 7.5, already a multiple, goes down to 7.0.
    // The factor 1.00001 stops a float stored just under a multiple from being cut to the one
    // below.
    if (!s->integerDisplay && cur >= 0) {
      const double scaled = double(cur) * 1.00001;
      const double a = double(int32_t(scaled / s->lineStep)) * s->lineStep;
      const double b = double(int32_t(scaled / s->pageStep)) * s->pageStep;
      if (d == s->lineStep) candidate = a + d;
      else if (d == -s->lineStep) candidate = a < cur ? a : a + d;
      else if (d == s->pageStep) candidate = b + d;
      else if (d == -s->pageStep) candidate = b < cur ? b : b + d;
    }
    const float limited = Limit(s, candidate);
    if (limited != cur) {
      changed = true;
      s->value = limited;
      const int32_t p = int32_t((limited - s->minValue) / s->step + 0.5f);
      if (p != pos) SetScrollPos(scrollBar, p, true);
    }
  };
  switch (code) {
    case kScrollLineLeft: stepBy(-s->lineStep); break;
    case kScrollLineRight: stepBy(s->lineStep); break;
    case kScrollPageLeft: stepBy(-s->pageStep); break;
    case kScrollPageRight: stepBy(s->pageStep); break;
    case kScrollThumbPosition:
    case kScrollThumbTrack: {
      const int32_t next = int32_t(HighWord(wParam));
      // A thumb message for the position already held changes nothing, so a typed value finer than
      // one position survives it.
      if (next != pos) {
        SetScrollPos(scrollBar, next, true);
        s->value = float(next) * s->step + s->minValue;
        changed = true;
      }
      break;
    }
    case kScrollLeft:
      s->value = s->minValue;
      SetScrollPos(scrollBar, 0, true);
      changed = true;
      break;
    case kScrollRight:
      s->value = s->maxValue;
      SetScrollPos(scrollBar, s->steps, true);
      changed = true;
      break;
  }
  if (changed) WriteEditText(s);
  return changed;
}

bool SliderEditEvent(SliderScale* s, int32_t id) {
  if (s->editId == 0 || id != s->editId) return false;
  // The two spare bytes leave room for the "0" put in front below.
  char text[256 + 2];
  GetItemText(s->dialog, s->editId, text, 256);
  if (text[0] == '\0') return false;
  double v = ReadLeadingNumber(text);
  if (v == 0) {
    ConcatStrings(text, "0", text);
    v = ReadLeadingNumber(text);
  }
  // NaN would pass the limits (every comparison with it is false) and become the value.
  if (std::isnan(v)) return false;
  const float limited = Limit(s, v);
  if (limited == s->value) return false;
  s->value = limited;
  if (s->scrollBar) {
    const int32_t p = PositionOf(s, limited);
    if (p != GetScrollPos(s->scrollBar)) SetScrollPos(s->scrollBar, p, true);
  }
  return true;
}

void FormatDecimal(float value, int32_t decimals, unsigned char text[256]) {
  text[0] = 0;
  PascalText out{text};
  double v = value;
  if (v == 0) {
    out.Put("0.0");
    return;
  }
  if (v < 0) {
    out.Put('-');
    v = -v;
  }
  const double ln10 = PortableLog(10.0);
  int32_t e = int32_t(PortableLog(v) / ln10);
  // Adds half a unit of the sixth significant digit before scaling to one leading digit, so the
  // float nearest 0.7, slightly below it, prints as 0.70 and not 0.69.
  double m = (v + 5.0 * PortableExp((e - 6) * ln10)) / PortableExp(e * ln10);
  auto digit = [&](int32_t d) {
    // That rounding can carry the leading digit to 10: 9.999999 has e = 0 but m just above 10, and
    // prints as 10.00.
    if (d >= 10) out.Put("10");
    else out.Put(char('0' + std::max(d, 0)));
  };
  if (e >= -2 && e <= 3) {
    if (e < 0) {
      m /= PortableExp(-e * ln10);
      e = 0;
    }
    bool point = false;
    int32_t after = 0, written = 0;
    // e counts the whole digits still to come, and the point follows when it reaches 0. For 12.345
    // with two decimals, e starts at 1 and the digits 1, 2, 3, 4 give "12.34".
    for (;;) {
      const int32_t d = int32_t(m);
      digit(d);
      ++written;
      if (point) ++after;
      m = (m - d) * 10.0;
      if (point ? after >= decimals : false) break;
      if (written >= 6) break;
      if (e == 0) {
        out.Put('.');
        point = true;
        if (decimals <= 0) break;
      }
      --e;
    }
    return;
  }
  // Larger and smaller values get one digit, five decimals and an exponent: 25000 becomes
  // "2.50000e+4".
  int32_t d = int32_t(m);
  digit(d);
  out.Put('.');
  for (int i = 0; i < 5; ++i) {
    m = (m - d) * 10.0;
    d = int32_t(m);
    digit(d);
  }
  out.Put('e');
  out.Put(e < 0 ? '-' : '+');
  char exponent[12];
  std::snprintf(exponent, sizeof exponent, "%d", e < 0 ? -e : e);
  out.Put(exponent);
}

void ConcatStrings(const char* first, const char* second, char* destination) {
  if (!destination) return;
  if (!first) first = "";
  if (!second) second = "";
  if (destination == second) {
    // The second string moves behind the first, so it is saved before it is overwritten.
    char saved[514];
    std::strncpy(saved, second, 513);
    saved[513] = '\0';
    const size_t lf = std::strlen(first);
    const size_t keep = lf >= 513 ? 0 : std::min(std::strlen(saved), 513 - lf);
    std::memmove(destination, first, std::min<size_t>(lf, 513));
    std::memcpy(destination + std::min<size_t>(lf, 513), saved, keep);
    destination[std::min<size_t>(lf, 513) + keep] = '\0';
    return;
  }
  // Both lengths are taken before anything is copied. The destination must have room for both
  // strings and the terminator, as this path does not cut.
  const size_t lf = std::strlen(first);
  const size_t ls = std::strlen(second);
  if (destination != first) std::memmove(destination, first, lf);
  std::memmove(destination + lf, second, ls);
  destination[lf + ls] = '\0';
}
