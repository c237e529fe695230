// The statuses the module returns, from its steps up to its entry points: the host interface's
// error codes, and at the direct-call side its own refusal.
#pragma once
#include <cstdint>

enum Status : int32_t {
  kStatusOk = 0,
  kStatusBadRequest = 2,          // direct calls: a request the module refuses (TLAPI_BAD_REQUEST)
  kStatusPixelFormat = -36,       // pixels of a layout nothing reads or converts
  kStatusNotFound = -43,          // no such buffer, text or file
  kStatusBadParameter = -50,      // a buffer or value of the wrong shape
  kStatusNoMemory = -108,         // work memory could not be had
  kStatusCancelled = -128,        // stopped, cancelled, or an image over the size limit
};
