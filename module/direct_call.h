// The direct-call runs behind the TLAPI_ exports.
#pragma once
#include <cstdint>

#include "buffers/buffer_store.h"
#include "platform/run_context.h"
#include "run/params.h"
#include "quellix/direct_api.h"

// Set by the first rejected image and never cleared while the module is loaded: a caller
// that sent one bad request gets 2 for every request after it.
extern bool requestRejected;

int32_t CreateInstance(TLAPI_Instance* instance);
void FreeInstance(TLAPI_Instance* instance);
// Process; the removal run adds its figures to `timings` when one is given (benchmarks).
int32_t ProcessImage(TLAPI_Instance* instance, TLAPI_Image* image, void* dialogRequest,
                     RemovalTimings* timings = nullptr);
// Process with the caller's rows `rowStride` bytes apart (QuellixProcessStrided).
int32_t ProcessImageStrided(TLAPI_Instance* instance, TLAPI_Image* image, int64_t rowStride,
                            void* dialogRequest);
// An image of a direct call checked, put into the store and given its values as Process does,
// then handed to `analyse` (values: acceptance, notch radius, protection) instead of the run;
// the image, the preferences and the parameter text are left as they were. The statuses of
// Process, or what `analyse` returns.
int32_t AnalyseImage(TLAPI_Instance* instance, TLAPI_Image* image,
                     int32_t (*analyse)(BufferId image, const float params[3], void* context),
                     void* context);
struct QuellixChoice;
// Values chosen from the image (quellix/quellix_auto.h); when `filter`, the image is filtered
// with them and they are written into the parameter text and the preferences saved as Process
// does; otherwise nothing but `choice` is written.
int32_t ChooseForImage(TLAPI_Instance* instance, TLAPI_Image* image, QuellixChoice* choice,
                       bool filter);
int32_t ProcessFrames(TLAPI_Instance* instance, TLAPI_Stream* stream, void* dialogRequest);

// Takes the values of the text's first `record->count` lines; -43 for a null text.
int32_t ParseParamText(ParamRecord* record, const char* text);
// Replaces the text with one line per entry, each ended by CR LF; a null text is left alone.
void FormatParamText(const ParamRecord* record, char* text);

// 16-bit samples of formats 2 and 6: 0..65535 into the module's 0..32768 and back.
uint16_t ScaleSampleIn(uint16_t sample);
uint16_t ScaleSampleOut(uint16_t sample);
