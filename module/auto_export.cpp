// The exports that choose the values from the picture: alone, or with the run that uses them.
#include "module/direct_call.h"
#include "platform/call_lock.h"
#include "quellix/quellix_auto.h"

extern "C" __attribute__((visibility("default"))) int32_t QuellixChooseParameters(
    TLAPI_Instance* instance, TLAPI_Image* image, QuellixChoice* choice) {
  CallLock lock;
  if (!choice) return TLAPI_BAD_REQUEST;
  return ChooseForImage(instance, image, choice, false);
}

extern "C" __attribute__((visibility("default"))) int32_t QuellixProcessAuto(TLAPI_Instance* instance,
                                                                            TLAPI_Image* image,
                                                                            QuellixChoice* choice) {
  CallLock lock;
  if (!choice) return TLAPI_BAD_REQUEST;
  return ChooseForImage(instance, image, choice, true);
}
