/* A C client asking for many threads under a memory limit set by the shell (ulimit -v): the
 * run must succeed, on as many threads as the limit allows, with the bytes of one thread. */
#include <quellix/direct_api.h>
#include <quellix/quellix_threads.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kWidth = 720, kHeight = 540 };

static int Filter(unsigned char* pixels, const unsigned char* source, size_t bytes) {
  TLAPI_Instance instance;
  if (TLAPI_CreateInstance(&instance) != TLAPI_OK) return -1;
  snprintf(instance.paramText, instance.paramTextCapacity,
           "<long>epsT,80\r\n<doub>NoRd,4.000000\r\n<doub>LFct,8.000000\r\n");
  memcpy(pixels, source, bytes);
  TLAPI_Image image = {kWidth, kHeight, TLAPI_RGB8, {0}, pixels};
  const int32_t status = TLAPI_Process(&instance, &image, NULL);
  TLAPI_FreeInstance(&instance);
  return status;
}

int main(int argc, char** argv) {
  const int threads = argc > 1 ? atoi(argv[1]) : 64;
  const size_t bytes = (size_t)kWidth * kHeight * 3;
  unsigned char* source = malloc(bytes);
  unsigned char* one = malloc(bytes);
  unsigned char* many = malloc(bytes);
  if (!source || !one || !many) return 1;
  for (size_t i = 0; i < bytes; ++i) {
    const size_t x = i / 3 % kWidth, y = i / 3 / kWidth;
    source[i] = (unsigned char)(40 + x / 5 + y / 5 + ((x / 3 + y / 3) % 2 ? 60 : 0));
  }
  QuellixSetThreads(1);
  const int alone = Filter(one, source, bytes);
  QuellixSetThreads(threads);
  const int shared = Filter(many, source, bytes);
  printf("one thread: %d; %d threads asked for: %d\n", alone, threads, shared);
  if (alone != TLAPI_OK || shared != TLAPI_OK) return 1;
  if (memcmp(one, many, bytes) != 0) {
    fprintf(stderr, "the bytes differ from one thread's\n");
    return 1;
  }
  return 0;
}
