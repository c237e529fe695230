// quellix-gimp: a GIMP 2.10 plug-in that hosts the Quellix filter module. GIMP starts it as a
// program of its own; it loads Quellix64.8bf from beside itself and drives it through
// PluginMain as quellix does, on the drawable's pixels in their own precision.
#include <dlfcn.h>
#include <libgimp/gimp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "display.h"
#include "filter_host.h"
#include "host_image.h"
#include "module_info.h"
#include "module_library.h"
#include "quellix/quellix_side_limit.h"
#include "module_loader.h"
#include "module_lookup.h"
#include "region_values.h"
#include "sample_scale.h"

namespace fs = std::filesystem;
using namespace quellix;

namespace {

constexpr const char* kProcedure = "plug-in-quellix";
constexpr const char* kAutoProcedure = "plug-in-quellix-auto";
constexpr const char* kQtBackend = "libquellix_qt_window.so";
constexpr const char* kMenuPath = "<Image>/Filters/Enhance";
constexpr const char* kMenuLabel = "Remove Patterns (Quellix)...";

// What Repeat Last runs with: the parameters the module recorded in the last run.
struct LastValues {
  uint32_t magic;
  int32_t acceptance;
  double notchRadius;
  double protection;
};
constexpr uint32_t kLastMagic = 0x51584731;  // 'QXG1'

// Refused calls and failed runs: the words go to GIMP's message console and back to the caller.
struct Failure {
  GimpPDBStatusType status;
  std::string message;
};

// As the other programs find it (QUELLIX_MODULE, then beside the plug-in, where the install
// script puts it), else the installed module, QUELLIX_GIMP_TO_MODULE from the plug-in's folder:
// the plug-in's package holds the plug-in alone.
ModuleChoice ModuleLocation() {
  const ModuleChoice found = FindModule("");
  std::error_code ec;
  if (found.source != "beside" || fs::is_regular_file(found.path, ec)) return found;
  const fs::path installed =
      (fs::path(found.path).parent_path() / QUELLIX_GIMP_TO_MODULE / kModuleFileName).lexically_normal();
  if (fs::is_regular_file(installed, ec)) return {installed.string(), "installed"};
  return found;
}

// Where the module will look for its window library: beside itself, or one folder up.
bool QtBackendPresent(const std::string& modulePath, std::string& looked) {
  const fs::path folder = fs::path(modulePath).parent_path();
  const fs::path here = folder / kQtBackend, up = folder.parent_path() / kQtBackend;
  looked = here.string() + " or " + up.string();
  std::error_code ec;
  return fs::is_regular_file(here, ec) || fs::is_regular_file(up, ec);
}

// Qt ends the process when it cannot reach the display it is given, so an X display is tried
// first (through libX11, loaded only for this). False with `why` in words.
bool DialogDisplayReached(std::string& why) {
  switch (FindDisplay()) {
    case Display::None:
      why = "the filter dialog needs a display: neither DISPLAY nor WAYLAND_DISPLAY is set";
      return false;
    case Display::X11: break;  // tried below
    default: return true;
  }
  void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!x11) return true;  // Qt will say what it misses
  using Open = void* (*)(const char*);
  using Close = int (*)(void*);
  const auto open = reinterpret_cast<Open>(::dlsym(x11, "XOpenDisplay"));
  const auto close = reinterpret_cast<Close>(::dlsym(x11, "XCloseDisplay"));
  bool reached = true;
  if (open && close) {
    void* display = open(nullptr);
    reached = display != nullptr;
    if (display) close(display);
  }
  ::dlclose(x11);
  if (!reached) why = std::string("the filter dialog cannot open the display ") + std::getenv("DISPLAY");
  return reached;
}

// ---- registration ----

void Query() {
  static const GimpParamDef args[] = {
      {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"),
       const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1), RUN-WITH-LAST-VALS (2) }")},
      {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Input image")},
      {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable"), const_cast<gchar*>("Input drawable")},
      {GIMP_PDB_INT32, const_cast<gchar*>("acceptance"),
       const_cast<gchar*>("Pattern frequency acceptance in %, 0 to 100 (default 60)")},
      {GIMP_PDB_FLOAT, const_cast<gchar*>("notch-radius"),
       const_cast<gchar*>("Notch radius in spectrum pixels, 1 to 16 (default 6)")},
      {GIMP_PDB_FLOAT, const_cast<gchar*>("protection"),
       const_cast<gchar*>("Low frequency protection, 1 to 128; larger protects a smaller disc (default 8)")},
  };
  // A plain name where GIMP users look for it, not the property list's name and category
  // (a submenu of their own in Filters > Enhance).
  gimp_install_procedure(
      kProcedure, "Remove repeating patterns (halftone screens, moire, interference)",
      "Runs the Quellix filter module on the drawable: sharp isolated peaks of the image's power spectrum "
      "outside a protected disc of low frequencies are removed with soft-edged notches. Only pixels whose "
      "selection value is above half are changed. The selection's bounds may be up to 16000 pixels on a side.",
      "Quellix", "Quellix", "2026", kMenuLabel, "RGB*, GRAY*", GIMP_PLUGIN, G_N_ELEMENTS(args), 0,
      const_cast<GimpParamDef*>(args), nullptr);
  gimp_plugin_menu_register(kProcedure, kMenuPath);
  // A procedure of its own rather than a seventh argument: Script-Fu refuses a call with fewer
  // arguments than the procedure has, so every script written for the six would break.
  gimp_install_procedure(
      kAutoProcedure, "Remove repeating patterns with values the module chooses from the drawable",
      "As plug-in-quellix, with the three values chosen by the module from the drawable (a screen, the "
      "defaults, or nothing worth removing); the reason is given as a message. Never shows the dialog; Repeat "
      "Last of plug-in-quellix then repeats the values chosen.",
      "Quellix", "Quellix", "2026", nullptr, "RGB*, GRAY*", GIMP_PLUGIN, 3, 0, const_cast<GimpParamDef*>(args),
      nullptr);
}

// ---- pixels ----

enum class Sample { U8, U16, Float, Half, Other };

Sample SampleOf(const Babl* format) {
  const Babl* type = babl_format_get_type(format, 0);
  if (type == babl_type("u8")) return Sample::U8;
  if (type == babl_type("u16")) return Sample::U16;
  if (type == babl_type("float")) return Sample::Float;
  if (type == babl_type("half")) return Sample::Half;
  return Sample::Other;
}

bool Mul(uint64_t a, uint64_t b, uint64_t& out) {
  if (a != 0 && b > UINT64_MAX / a) return false;
  out = a * b;
  return true;
}

// The drawable as a host image, with what is needed to write it back.
struct Layer {
  HostImage image;
  const Babl* format = nullptr;      // the format the pixels are moved in
  std::vector<uint16_t> original16;  // 16-bit samples as GIMP held them
  int offsetX = 0, offsetY = 0;
};

Layer ReadLayer(gint32 drawable) {
  Layer l;
  const Babl* own = gimp_drawable_get_format(drawable);
  if (gimp_drawable_is_indexed(drawable))
    throw Failure{GIMP_PDB_EXECUTION_ERROR, "indexed images are not supported; convert the image to RGB or "
                                            "grayscale first (Image > Mode)"};
  const int components = babl_format_get_n_components(own);
  const bool alpha = babl_format_has_alpha(own);
  const int colours = components - (alpha ? 1 : 0);
  if (colours != 1 && colours != 3)
    throw Failure{GIMP_PDB_EXECUTION_ERROR, "the drawable has " + std::to_string(components) + " components; RGB "
                                            "and grayscale, with or without alpha, are supported"};
  Sample sample = SampleOf(own);
  l.format = own;
  if (sample == Sample::Half) {
    // As quellix reads half floats: as 32-bit floating point, which the module leaves alone.
    l.format = babl_format_with_space(
        (std::string(babl_get_name(babl_format_get_model(own))) + " float").c_str(), own);
    sample = Sample::Float;
  }
  if (sample == Sample::Other)
    throw Failure{GIMP_PDB_EXECUTION_ERROR, std::string("samples of type ") +
                                                babl_get_name(babl_format_get_type(own, 0)) +
                                                " are not supported (8-bit, 16-bit and floating point are); "
                                                "change Image > Precision"};
  HostImage& d = l.image;
  d.width = gimp_drawable_width(drawable);
  d.height = gimp_drawable_height(drawable);
  d.planes = components;
  d.colours = colours;
  d.bytes = sample == Sample::U8 ? 1 : sample == Sample::U16 ? 2 : 4;
  d.depth = int16_t(d.bytes * 8);
  if (colours == 3)
    d.mode = d.bytes == 1 ? plugInModeRGBColor : d.bytes == 2 ? plugInModeRGB48 : plugInModeRGB96;
  else
    d.mode = d.bytes == 2 ? plugInModeGray16 : plugInModeGrayScale;
  gimp_drawable_offsets(drawable, &l.offsetX, &l.offsetY);

  uint64_t pixels = 0, samples = 0, bytes = 0;
  if (d.width <= 0 || d.height <= 0 || !Mul(uint64_t(d.width), uint64_t(d.height), pixels) ||
      !Mul(pixels, uint64_t(components), samples) || !Mul(samples, uint64_t(d.bytes), bytes) ||
      bytes > SIZE_MAX / 4)
    throw Failure{GIMP_PDB_EXECUTION_ERROR, "the drawable of " + std::to_string(d.width) + " x " +
                                                std::to_string(d.height) + " pixels is over the size limit"};
  d.pixels.resize(size_t(bytes));
  GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
  const GeglRectangle all{0, 0, d.width, d.height};
  gegl_buffer_get(buffer, &all, 1.0, l.format, d.pixels.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  g_object_unref(buffer);
  if (d.bytes == 2) {
    // GIMP's full scale is 65535, the host's 32768; the samples a run leaves alone go back as read.
    l.original16.resize(size_t(samples));
    std::memcpy(l.original16.data(), d.pixels.data(), size_t(bytes));
    for (size_t i = 0; i < size_t(samples); ++i) {
      const uint16_t h = FileToHost16(l.original16[i]);
      std::memcpy(&d.pixels[i * 2], &h, 2);
    }
  }
  return l;
}

// The selection over the drawable, one byte per pixel (GIMP's coverage, 255 = fully selected);
// empty when nothing is selected, which means the whole drawable.
std::vector<uint8_t> ReadSelection(gint32 image, const Layer& l) {
  if (gimp_selection_is_empty(image)) return {};
  std::vector<uint8_t> mask(size_t(l.image.width) * size_t(l.image.height), 0);
  GeglBuffer* selection = gimp_drawable_get_buffer(gimp_image_get_selection(image));
  // The layer's pixels in image coordinates; off the canvas nothing is selected.
  const GeglRectangle area{l.offsetX, l.offsetY, l.image.width, l.image.height};
  gegl_buffer_get(selection, &area, 1.0, babl_format("Y u8"), mask.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  g_object_unref(selection);
  return mask;
}

void WriteLayer(gint32 image, gint32 drawable, const Layer& l, const std::vector<uint8_t>& result, int x, int y,
                int w, int h) {
  const HostImage& d = l.image;
  const size_t P = size_t(d.planes), B = size_t(d.bytes);
  std::vector<uint8_t> out(size_t(w) * size_t(h) * P * B);
  for (int row = 0; row < h; ++row) {
    const size_t from = (size_t(y + row) * size_t(d.width) + size_t(x)) * P;
    uint8_t* to = out.data() + size_t(row) * size_t(w) * P * B;
    if (B != 2) {
      std::memcpy(to, result.data() + from * B, size_t(w) * P * B);
      continue;
    }
    for (size_t i = 0; i < size_t(w) * P; ++i) {
      uint16_t hs;
      std::memcpy(&hs, &result[(from + i) * 2], 2);
      const uint16_t orig = l.original16[from + i];
      const uint16_t v = FileToHost16(orig) == hs ? orig : HostToFile16(hs);
      std::memcpy(to + i * 2, &v, 2);
    }
  }
  gimp_image_undo_group_start(image);
  // One undo step for the area: the shadow holds the pixels as they are, so merging it through
  // the selection changes nothing and saves them for undo; the result then goes in as the
  // module wrote it (GIMP's merge would blend partly selected pixels, the host takes or leaves
  // each pixel whole).
  const GeglRectangle rect{x, y, w, h};
  GeglBuffer* shadow = gimp_drawable_get_shadow_buffer(drawable);
  GeglBuffer* source = gimp_drawable_get_buffer(drawable);
  gegl_buffer_copy(source, &rect, GEGL_ABYSS_NONE, shadow, &rect);
  gegl_buffer_flush(shadow);
  g_object_unref(shadow);
  gimp_drawable_merge_shadow(drawable, TRUE);
  gegl_buffer_set(source, &rect, 0, l.format, out.data(), GEGL_AUTO_ROWSTRIDE);
  gegl_buffer_flush(source);
  g_object_unref(source);
  gimp_drawable_update(drawable, x, y, w, h);
  gimp_image_undo_group_end(image);
}

// ---- parameters ----

Descriptor DefaultDescriptor(const QxTerminology& t) {
  Descriptor d;
  for (int i = 0; i < t.parameterCount; ++i) d.push_back(MakeDescValue(t.parameters[i], t.parameters[i].defaultValue));
  return d;
}

void Put(Descriptor& d, const QxTerminology& t, uint32_t key, double v) {
  for (DescValue& item : d)
    if (item.key == key)
      if (const QxTermParameter* q = TermByKey(t, key)) item = MakeDescValue(*q, v);
}

// Script-Fu's values, checked as quellix checks its options.
Descriptor FromArguments(const QxTerminology& t, gint nparams, const GimpParam* param) {
  if (nparams != 6)
    throw Failure{GIMP_PDB_CALLING_ERROR, "plug-in-quellix takes run-mode, image, drawable, acceptance, "
                                          "notch-radius and protection (" + std::to_string(nparams) +
                                              " arguments given)"};
  Descriptor d = DefaultDescriptor(t);
  const struct {
    const char* key;
    const char* name;
    double value;
  } given[] = {{"epsT", "acceptance", double(param[3].data.d_int32)},
               {"NoRd", "notch-radius", param[4].data.d_float},
               {"LFct", "protection", param[5].data.d_float}};
  for (const auto& g : given) {
    const uint32_t key = Code(*reinterpret_cast<const char(*)[5]>(g.key));
    const QxTermParameter* q = TermByKey(t, key);
    if (!q) throw Failure{GIMP_PDB_EXECUTION_ERROR, std::string("the module's terminology has no parameter for ") + g.name};
    std::string words;
    if (CheckParameterValue(*q, g.value, words) != ValueCheck::Ok)
      throw Failure{GIMP_PDB_CALLING_ERROR, std::string(g.name) + " (" + q->name + ") " + words};
    Put(d, t, key, g.value);
  }
  return d;
}

std::optional<Descriptor> FromLastRun(const QxTerminology& t) {
  if (gimp_get_data_size(kProcedure) != sizeof(LastValues)) return std::nullopt;
  LastValues last{};
  gimp_get_data(kProcedure, &last);
  if (last.magic != kLastMagic) return std::nullopt;
  Descriptor d = DefaultDescriptor(t);
  Put(d, t, Code("epsT"), last.acceptance);
  Put(d, t, Code("NoRd"), last.notchRadius);
  Put(d, t, Code("LFct"), last.protection);
  return d;
}

void RememberRun(const Descriptor& d) {
  LastValues last{kLastMagic, 60, 6, 8};
  bool protection = false;
  for (const DescValue& v : d) {
    const double value = v.type == kLong ? double(v.integer) : v.real;
    if (v.key == Code("epsT")) last.acceptance = int32_t(value);
    if (v.key == Code("NoRd")) last.notchRadius = value;
    if (v.key == Code("LFct")) last.protection = value, protection = value != 0;
  }
  // A record without a protection value stands for the defaults, as the module reads it.
  if (!protection) last = LastValues{kLastMagic, 60, 6, 8};
  gimp_set_data(kProcedure, &last, sizeof last);
}

// ---- the run ----

GimpPDBStatusType RunProcedure(const gchar* name, gint nparams, const GimpParam* param, std::string& note) {
  const bool chooseValues = std::strcmp(name, kAutoProcedure) == 0;
  if ((std::strcmp(name, kProcedure) != 0 && !chooseValues) || nparams < 3)
    throw Failure{GIMP_PDB_CALLING_ERROR, "plug-in-quellix needs run-mode, image and drawable"};
  // The chosen values need no dialog and no arguments: every run mode of the auto procedure is the same.
  const auto mode = chooseValues ? GIMP_RUN_NONINTERACTIVE : GimpRunMode(param[0].data.d_int32);
  const gint32 image = param[1].data.d_image;
  const gint32 drawable = param[2].data.d_drawable;
  if (!gimp_item_is_valid(drawable) || !gimp_item_is_drawable(drawable))
    throw Failure{GIMP_PDB_CALLING_ERROR, "plug-in-quellix: the drawable " + std::to_string(drawable) + " does not exist"};
  // The selection is read from the image named: another image's drawable, or no image, would
  // reach GEGL with a mismatched buffer instead of being refused.
  if (!gimp_image_is_valid(image))
    throw Failure{GIMP_PDB_CALLING_ERROR, "plug-in-quellix: the image " + std::to_string(image) + " does not exist"};
  if (const gint32 owner = gimp_item_get_image(drawable); owner != image)
    throw Failure{GIMP_PDB_CALLING_ERROR, "plug-in-quellix: the drawable " + std::to_string(drawable) +
                                              " belongs to the image " + std::to_string(owner) + ", not to the image " +
                                              std::to_string(image)};
  if (gimp_item_is_group(drawable))
    throw Failure{GIMP_PDB_EXECUTION_ERROR, "a layer group cannot be filtered; choose one of its layers"};

  const ModuleChoice where = ModuleLocation();
  const std::string& modulePath = where.path;
  std::error_code ec;
  if (!fs::exists(modulePath, ec))
    throw Failure{GIMP_PDB_EXECUTION_ERROR,
                  "the Quellix module is missing: " + modulePath +
                      (where.source == "QUELLIX_MODULE"
                           ? std::string(" (named by QUELLIX_MODULE) does not exist")
                           : std::string(" should lie beside the plug-in (scripts/install-gimp-plugin.sh installs "
                                         "both)"))};
  Module m;
  std::string error;
  if (!OpenModule(modulePath, true, m, error)) throw Failure{GIMP_PDB_EXECUTION_ERROR, error};
  const QxTerminology& terms = m.res.terms;

  Descriptor recorded;
  bool dialog = false;
  switch (mode) {
    case GIMP_RUN_NONINTERACTIVE:
      recorded = chooseValues ? DefaultDescriptor(terms) : FromArguments(terms, nparams, param);
      break;
    case GIMP_RUN_WITH_LAST_VALS:
      recorded = FromLastRun(terms).value_or(DefaultDescriptor(terms));
      break;
    case GIMP_RUN_INTERACTIVE: {
      dialog = true;
      // The dialog opens where the user left it: the last run's values, or those last
      // accepted in the module's dialog anywhere, or the defaults.
      if (auto last = FromLastRun(terms)) {
        recorded = *last;
      } else {
        recorded = DefaultDescriptor(terms);
        if (const auto accepted = LastAcceptedValues(m))
          for (const auto& [key, v] : *accepted) Put(recorded, terms, key, v);
      }
      std::string looked;
      if (!QtBackendPresent(modulePath, looked))
        throw Failure{GIMP_PDB_EXECUTION_ERROR, std::string("the filter dialog needs the Qt window library ") +
                                                    kQtBackend + ", which is not at " + looked};
      if (std::string why; !DialogDisplayReached(why)) throw Failure{GIMP_PDB_EXECUTION_ERROR, why};
      break;
    }
    default: throw Failure{GIMP_PDB_CALLING_ERROR, "unknown run mode " + std::to_string(int(mode))};
  }

  int x = 0, y = 0, w = 0, h = 0;
  if (!gimp_drawable_mask_intersect(drawable, &x, &y, &w, &h)) {
    note = "no pixel of the drawable is selected; nothing was changed";
    return GIMP_PDB_SUCCESS;
  }
  Layer layer = ReadLayer(drawable);
  const HostImage& img = layer.image;
  if (!ModuleAcceptsDocument(m.res.pipl, img.mode, img.depth, img.width, img.height, error))
    throw Failure{GIMP_PDB_EXECUTION_ERROR, error};
  const std::vector<uint8_t> mask = ReadSelection(image, layer);

  // Scans beyond the host interface's 7500 pixels; a module without the export keeps 7500 and
  // refuses larger ones in its own words.
  RequestModuleSideLimit(m.lib, QUELLIX_LARGEST_SIDE_LIMIT);
  if (RequestModuleThreads(m.lib, 0) == ThreadsAnswer::Refused) note = "the module refused to use all cores; it runs on one";

  RunRequest req;
  req.image = &layer.image;
  req.mask = mask.empty() ? nullptr : &mask;
  req.filterRect = HostRect32{0, 0, layer.image.height, layer.image.width};
  req.dialog = dialog;
  if (chooseValues) {
    const HostRect32 region = FilteredRegion(layer.image, req.filterRect, req.mask);
    QuellixChoice choice{};
    if (const int32_t status = ChooseRegionValues(m.lib, layer.image, region, choice, error); status != 0)
      throw Failure{GIMP_PDB_EXECUTION_ERROR, error + "; the drawable is unchanged"};
    recorded = WithChosenValues(recorded, choice);
    note = std::string("auto: ") + choice.reason;
  }
  req.recorded = recorded;
  gimp_progress_init(m.res.pipl.name);
  req.progress = [last = -1](int32_t done, int32_t total) mutable {
    if (total <= 0) return;
    const int permille = int(std::clamp<int64_t>(int64_t(done) * 1000 / total, 0, 1000));
    if (permille == last) return;
    last = permille;
    gimp_progress_update(permille / 1000.0);
  };
  // GIMP ends the plug-in when its progress is cancelled; a termination signal before that
  // reaches abortProc through gInterrupted.
  RunResult r = RunFilter(m.entry, req);
  gimp_progress_update(1.0);
  if (r.status == -128 && dialog && !gInterrupted) return GIMP_PDB_CANCEL;  // Cancel in the dialog
  if (gInterrupted) return GIMP_PDB_CANCEL;
  if (r.status != 0) throw Failure{GIMP_PDB_EXECUTION_ERROR, ModuleStatusText(r.status, dialog) + "; the drawable is unchanged"};
  RememberRun(r.written.value_or(recorded));
  if (r.protocolError) g_printerr("quellix-gimp: warning: the module asked for rows outside the image\n");
  if (r.rowsFiltered == 0) {
    note = "no pixel was selected; the drawable is unchanged";
    return GIMP_PDB_SUCCESS;
  }
  if (r.pixels == layer.image.pixels) {
    const std::string why = PassThroughReason(layer.image.mode, layer.image.depth);
    note = "nothing was filtered; " + (why.empty() ? std::string("the module left every pixel as it was") : why);
    return GIMP_PDB_SUCCESS;
  }
  WriteLayer(image, drawable, layer, r.pixels, x, y, w, h);
  if (mode == GIMP_RUN_INTERACTIVE) gimp_displays_flush();
  return GIMP_PDB_SUCCESS;
}

void OnTermination(int sig) {
  if (!gInterrupted) gInterrupted = sig;
}

void RunProcedure(const gchar* name, gint nparams, const GimpParam* param, gint* nreturn, GimpParam** values) {
  static GimpParam result[2];
  static std::string message;
  *nreturn = 1;
  *values = result;
  result[0].type = GIMP_PDB_STATUS;
  result[0].data.d_status = GIMP_PDB_EXECUTION_ERROR;
  gegl_init(nullptr, nullptr);
  struct sigaction sa {};
  sa.sa_handler = &OnTermination;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  GimpPDBStatusType status = GIMP_PDB_EXECUTION_ERROR;
  std::string note;
  try {
    status = RunProcedure(name, nparams, param, note);
  } catch (const Failure& f) {
    status = f.status;
    message = f.message;
  } catch (const std::bad_alloc&) {
    message = "out of memory; the drawable is unchanged";
  } catch (const std::length_error&) {
    message = "out of memory (a size too large); the drawable is unchanged";
  } catch (const std::exception& e) {
    message = std::string("internal error: ") + e.what();
  } catch (...) {
    message = "internal error";
  }
  if (!note.empty()) gimp_message(("Quellix: " + note).c_str());
  result[0].data.d_status = status;
  if (status == GIMP_PDB_EXECUTION_ERROR || status == GIMP_PDB_CALLING_ERROR) {
    message = "Quellix: " + message;
    gimp_message(message.c_str());
    *nreturn = 2;
    result[1].type = GIMP_PDB_STRING;
    result[1].data.d_string = const_cast<gchar*>(message.c_str());
  }
}

}  // namespace

const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, &Query, &RunProcedure};

MAIN()
