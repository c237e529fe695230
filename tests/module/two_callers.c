/* A C client whose two threads call the module at the same time, each with its own instance,
 * image and values. Each thread's results must equal those of the same calls made alone. */
#include <quellix/direct_api.h>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* How many times each thread repeats its call, so a caller can record at most 6 failures. */
enum { kRounds = 6 };

/* One caller's whole state. Each thread gets a different element, so the threads share none of
   these buffers or counters. */
typedef struct Caller {
  int width, height, format, acceptance;
  double radius;
  unsigned char* source;
  unsigned char* expected;
  int failures;
} Caller;

/* Rows are packed without padding. The cast comes first so that the whole product is computed in
   size_t: 192 x 160 grey gives 30720 bytes, 144 x 176 RGB gives 76032. */
static size_t Bytes(const Caller* c) { return (size_t)c->width * c->height * (c->format == TLAPI_RGB8 ? 3 : 1); }

/* A dot screen over a ramp, different for each caller. */
static void Fill(Caller* c, int period) {
  const int planes = c->format == TLAPI_RGB8 ? 3 : 1;
  for (int y = 0; y < c->height; ++y)
    for (int x = 0; x < c->width; ++x)
      for (int p = 0; p < planes; ++p)
        c->source[((size_t)y * c->width + x) * planes + p] =
            (unsigned char)(40 + x / 2 + y / 3 + 20 * p + ((x / period + y / period) % 2 ? 50 : 0));
}

/* Returns -1 when no instance could be created, otherwise the status of the processing call, so
   callers need only compare with TLAPI_OK. Both the reference run and the threads go through here,
   which keeps their parameters identical. */
static int Filter(const Caller* c, unsigned char* pixels) {
  TLAPI_Instance instance;
  if (TLAPI_CreateInstance(&instance) != TLAPI_OK) return -1;
  snprintf(instance.paramText, instance.paramTextCapacity,
           "<long>epsT,%d\r\n<doub>NoRd,%.6f\r\n<doub>LFct,%.6f\r\n", c->acceptance, c->radius, 8.0);
  /* Processing overwrites the pixels in place, so it works on a copy and the source stays intact
     for the next round. */
  memcpy(pixels, c->source, Bytes(c));
  TLAPI_Image image = {c->width, c->height, c->format, {0}, pixels};
  /* The status is held back so that the instance is freed on failure as well. */
  const int32_t status = TLAPI_Process(&instance, &image, NULL);
  TLAPI_FreeInstance(&instance);
  return status;
}

static void* Run(void* arg) {
  Caller* c = arg;
  unsigned char* pixels = malloc(Bytes(c));
  /* A failed call and a differing result each count as one failure. Only this thread writes the
     counter until it is joined. */
  for (int i = 0; pixels && i < kRounds; ++i)
    if (Filter(c, pixels) != TLAPI_OK || memcmp(pixels, c->expected, Bytes(c)) != 0) ++c->failures;
  free(pixels);
  return NULL;
}

int main(void) {
  Caller callers[2] = {{192, 160, TLAPI_GRAY8, 80, 4.0, NULL, NULL, 0},
                       {144, 176, TLAPI_RGB8, 60, 6.0, NULL, NULL, 0}};
  for (int k = 0; k < 2; ++k) {
    Caller* c = &callers[k];
    c->source = malloc(Bytes(c));
    c->expected = malloc(Bytes(c));
    if (!c->source || !c->expected) return 1;
    Fill(c, 3 + k);
    /* The reference is made before any thread exists, so nothing can run beside it. */
    if (Filter(c, c->expected) != TLAPI_OK) {
      fprintf(stderr, "caller %d: the call alone failed\n", k);
      return 1;
    }
    /* If the filter left the image as it was, the later comparisons would pass without proving
       anything. */
    if (memcmp(c->expected, c->source, Bytes(c)) == 0) {
      fprintf(stderr, "caller %d: the call alone changed nothing\n", k);
      return 1;
    }
  }
  pthread_t threads[2];
  for (int k = 0; k < 2; ++k)
    if (pthread_create(&threads[k], NULL, Run, &callers[k]) != 0) return 1;
  /* Both joins must come before the counters are read and the buffers freed, since the threads use
     them until they end. */
  for (int k = 0; k < 2; ++k) pthread_join(threads[k], NULL);
  int failed = 0;
  for (int k = 0; k < 2; ++k) {
    if (callers[k].failures) fprintf(stderr, "caller %d: %d of %d calls wrong\n", k, callers[k].failures, kRounds);
    failed += callers[k].failures;
    free(callers[k].source);
    free(callers[k].expected);
  }
  return failed ? 1 : 0;
}
