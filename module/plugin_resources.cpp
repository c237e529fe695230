// The property list and the scripting terminology, as one pointer-free record in its own
// section so that a host can read it from the file without loading the module.
#include "quellix/plugin_resources.h"

#include "quellix/host_api.h"
#include "quellix/version.h"

namespace {
constexpr uint32_t Code(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}
constexpr QxFilterCase kCase{4, 4, 6, 0};
}  // namespace

// A Windows host reads the PiPL and aete resources made from this record instead; a PE file
// has no use for a section of its own.
#if defined(_WIN32)
#define QX_RESOURCES_PLACEMENT __attribute__((used))
#else
#define QX_RESOURCES_PLACEMENT __attribute__((visibility("default"), used, section(QX_RESOURCES_SECTION)))
#endif

extern "C" QX_RESOURCES_PLACEMENT const QxPlugInResources QuellixPlugInResources = {
    QX_RESOURCES_MAGIC,
    QX_RESOURCES_LAYOUT,
    sizeof(QxPlugInResources),
    16000,
    {
        Code("8BIM"),
        Code("8BFM"),
        "Quellix...",
        "Brevix - 5. Noise Removal",
        0x00040000,
        "PluginMain",
        qxModeGrayScale | qxModeRGBColor | qxModeCMYKColor | qxModeHSLColor | qxModeHSBColor |
            qxModeMultichannel | qxModeDuotone | qxModeLabColor,
        0,
        Code("BVX_"),
        Code("qxKn"),
        16000,
        "Quellix,Kn",
        "in (PSHOP_ImageMode, RGBMode, GrayScaleMode,LabMode, RGB48Mode, Gray16Mode) "
        "||PSHOP_ImageDepth == 16 ||PSHOP_ImageDepth == 32",
        2000000,
        2000000,
        1,
        {kCase, kCase, kCase, kCase, kCase, kCase, kCase},
        QUELLIX_VERSION,
    },
    {
        1, 0, 0, 0,
        "Tessaline",
        "Brevix",
        Code("BVX_"),
        1, 1,
        "Quellix,Kn",
        "asdf",
        Code("BVX_"),
        Code("qxKn"),
        Code("null"),
        Code("#ImR"),
        0xB000,
        3,
        {
            {"Threshold", Code("epsT"), Code("long"), 0, 0.0, 100.0, 60.0,
             "Pattern Frequency Acceptance, %"},
            {"Low Frequency Cutoff", Code("LFct"), Code("doub"), 0, 1.0, 128.0, 8.0,
             "Low Frequency Protection Radius, pixels"},
            {"Notch Radius", Code("NoRd"), Code("doub"), 0, 1.0, 16.0, 6.0, "Notch Radius (1..16)"},
        },
    },
};
