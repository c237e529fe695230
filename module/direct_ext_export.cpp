// The exports that make the direct-call interface easier to embed: status texts, images whose
// rows lie apart, and a way out of the rejection latch.
#include "module/direct_call.h"
#include "platform/call_lock.h"
#include "platform/status.h"
#include "quellix/direct_api.h"
#include "quellix/quellix_ext.h"
#include "quellix/quellix_last_values.h"

#define QX_EXPORT extern "C" __attribute__((visibility("default")))

// Static texts only: a host may call this after a failed allocation, from any thread, and keep
// the pointer. Takes no lock, as it touches no state.
QX_EXPORT const char* QuellixStatusText(int32_t status) {
  switch (status) {
    case kStatusOk:
      return "success";
    case QUELLIX_NO_LAST_VALUES:
      return "no accepted values are kept";
    case kStatusBadRequest:
      return "bad request: invalid image, stride, record, file or argument, or a call after a rejected image";
    case kStatusPixelFormat:
      return "unknown pixel format";
    case kStatusNotFound:
      return "missing buffer, text or file";
    case kStatusBadParameter:
      return "bad parameter: a mask or value of the wrong size or format";
    case kStatusNoMemory:
      return "out of memory";
    case kStatusCancelled:
      return "cancelled, or the image exceeds 7500 pixels on a side";
    default:
      return "unknown status";
  }
}

QX_EXPORT int32_t QuellixProcessStrided(TLAPI_Instance* instance, TLAPI_Image* image, int64_t rowStride,
                                        void* dialogRequest) {
  CallLock lock;
  return ProcessImageStrided(instance, image, rowStride, dialogRequest);
}

QX_EXPORT int32_t QuellixClearRejection(void) {
  CallLock lock;
  const bool wasSet = requestRejected;
  requestRejected = false;
  return wasSet ? 1 : 0;
}
