/*
 * Keeps one image, one parameter handle and a host record in file-level state, so set-up must come
 * before any run and teardown after the last.
 */
#include "filter_dialog_fixture.h"

#include "buffers/buffer_store.h"
#include "run/params.h"
#include "run/picinfo.h"
#include "ui/filter_dialog.h"

namespace {

// At file level because gPicInfo keeps pointing at them after SetUpFilterDialog returns.
PlatformData gPlatform{};
FilterRecord gRecord{};
BufferId gImage = 0;
LocalHandle gParams = nullptr;

}  // namespace

void SetUpFilterDialog(void* hostWindow) {
  gPlatform.hwnd = reinterpret_cast<intptr_t>(hostWindow);
  gRecord.platformData = &gPlatform;
  gPicInfo.filterrecord = &gRecord;
  ResetBufferStore();
  BufferId s16 = 0, s8 = 0;
  CreateBuffer("main", 300, 200, 3, &gImage);
  CreateBuffer("PSPECgray16", 512, 512, 2, &s16);
  CreateBuffer("PSPECgray8", 512, 512, 1, &s8);
  // The cast wraps modulo 256: i = 37 gives 259, stored as 3.
  for (uint32_t i = 0; i < 300u * 200u * 3u; ++i) BufferRecordOf(gImage).data[i] = uint8_t(i * 7);
  gParams = NewHandle(kFilterParamsBytes);
  SetFilterParamsId(gParams, kSpectrumGray16Id, s16);
  SetFilterParamsId(gParams, kSpectrumGray8Id, s8);
}

int16_t RunFilterDialog() {
  // Written before each run, so values left by an earlier one don't carry over.
  float* p = FilterParamsData(gParams);
  p[kAcceptance] = 60;
  p[kNotchRadius] = 6;
  p[kLowFrequencyProtection] = 8;
  return OpenFilterDialog(gImage, gParams, RunContext{});
}

void TearDownFilterDialog() {
  DisposeHandle(gParams);
  gParams = nullptr;
  FlushBuffers();
  gPicInfo.filterrecord = nullptr;
}
