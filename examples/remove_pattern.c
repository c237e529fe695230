/* remove_pattern: a Quellix embedding in plain C.
 *
 *   remove_pattern IN.pgm OUT.pgm [X Y W H]
 *   remove_pattern --synthetic OUT.pgm [X Y W H]
 *
 * Reads a binary PGM (P5, 8 or 16 bits), or makes a picture with a halftone-like screen on it,
 * removes the repeating pattern through the module's direct-call interface and writes the
 * result as PGM. With X Y W H only that region is filtered, in place inside the whole picture
 * (QuellixProcessStrided): the rows of a region lie a whole picture row apart, as they do in an
 * OpenCV Mat region or a numpy slice. The parameters are the programs' defaults (acceptance 60,
 * notch radius 6, protection 8).
 *
 * Exit status: 0 done, 1 bad use or file, 2 the module refused (its status and text are said).
 */
#include <quellix/direct_api.h>
#include <quellix/quellix_ext.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct Picture {
  int32_t width, height;
  int32_t bytesPerSample; /* 1 or 2 */
  uint8_t* pixels;        /* rows back to back; 16-bit samples in the machine's order */
} Picture;

/* A smooth ramp under a fine diagonal screen, as a scanned print shows. */
static int Synthesize(Picture* p) {
  p->width = 256;
  p->height = 192;
  p->bytesPerSample = 1;
  p->pixels = malloc((size_t)p->width * (size_t)p->height);
  if (!p->pixels) return 0;
  for (int32_t y = 0; y < p->height; ++y)
    for (int32_t x = 0; x < p->width; ++x) {
      const int ramp = 60 + (x + y) * 120 / (p->width + p->height);
      const int screen = ((x + y) % 6 < 3) ? 40 : 0;
      p->pixels[(size_t)y * (size_t)p->width + (size_t)x] = (uint8_t)(ramp + screen);
    }
  return 1;
}

/* The next header number of a PGM, past white space and comments. */
static long HeaderNumber(FILE* f) {
  int c = fgetc(f);
  while (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '#') {
    if (c == '#')
      while (c != '\n' && c != EOF) c = fgetc(f);
    c = fgetc(f);
  }
  long v = 0;
  int digits = 0;
  while (c >= '0' && c <= '9' && v < 1000000) {
    v = v * 10 + (c - '0');
    ++digits;
    c = fgetc(f);
  }
  return digits ? v : -1; /* the one white space after the number is consumed */
}

static int ReadPgm(const char* path, Picture* p) {
  FILE* f = fopen(path, "rb");
  if (!f) return 0;
  int ok = fgetc(f) == 'P' && fgetc(f) == '5';
  const long w = ok ? HeaderNumber(f) : -1, h = ok ? HeaderNumber(f) : -1, maxval = ok ? HeaderNumber(f) : -1;
  /* The module takes at most 7500 pixels on a side; the sizes are formed in 64 bits. */
  ok = ok && w >= 1 && h >= 1 && w <= 7500 && h <= 7500 && maxval >= 1 && maxval <= 65535;
  if (ok) {
    p->width = (int32_t)w;
    p->height = (int32_t)h;
    p->bytesPerSample = maxval > 255 ? 2 : 1;
    const uint64_t bytes = (uint64_t)w * (uint64_t)h * (uint64_t)p->bytesPerSample;
    p->pixels = malloc((size_t)bytes);
    ok = p->pixels && fread(p->pixels, 1, (size_t)bytes, f) == bytes;
    /* PGM's 16-bit samples are big-endian; the module wants the machine's order, 0..65535.
     * A maxval below 65535 would want scaling too; this example keeps the samples as read. */
    for (uint64_t i = 0; ok && p->bytesPerSample == 2 && i < bytes; i += 2) {
      const uint16_t s = (uint16_t)(p->pixels[i] << 8 | p->pixels[i + 1]);
      memcpy(p->pixels + i, &s, 2);
    }
  }
  fclose(f);
  return ok;
}

static int WritePgm(const char* path, const Picture* p) {
  FILE* f = fopen(path, "wb");
  if (!f) return 0;
  int ok = fprintf(f, "P5\n%d %d\n%d\n", (int)p->width, (int)p->height, p->bytesPerSample == 2 ? 65535 : 255) > 0;
  const size_t samples = (size_t)p->width * (size_t)p->height;
  for (size_t i = 0; ok && i < samples; ++i) {
    if (p->bytesPerSample == 1) {
      ok = fputc(p->pixels[i], f) != EOF;
    } else {
      uint16_t s;
      memcpy(&s, p->pixels + 2 * i, 2);
      ok = fputc(s >> 8, f) != EOF && fputc(s & 0xff, f) != EOF;
    }
  }
  return fclose(f) == 0 && ok;
}

int main(int argc, char** argv) {
  if (argc != 3 && argc != 7) {
    fprintf(stderr, "usage: %s IN.pgm|--synthetic OUT.pgm [X Y W H]\n", argv[0]);
    return 1;
  }
  Picture picture = {0, 0, 0, NULL};
  const int made = strcmp(argv[1], "--synthetic") == 0 ? Synthesize(&picture) : ReadPgm(argv[1], &picture);
  if (!made) {
    fprintf(stderr, "%s: cannot read %s as a binary PGM\n", argv[0], argv[1]);
    return 1;
  }
  long x = 0, y = 0, w = picture.width, h = picture.height;
  if (argc == 7) {
    x = strtol(argv[3], NULL, 10), y = strtol(argv[4], NULL, 10);
    w = strtol(argv[5], NULL, 10), h = strtol(argv[6], NULL, 10);
    if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > picture.width || y + h > picture.height) {
      fprintf(stderr, "%s: the region is not inside the %d x %d picture\n", argv[0], (int)picture.width,
              (int)picture.height);
      return 1;
    }
  }

  TLAPI_Instance instance;
  int32_t status = TLAPI_CreateInstance(&instance);
  if (status == TLAPI_OK) {
    snprintf(instance.paramText, instance.paramTextCapacity, "<long>epsT,60\r\n<doub>NoRd,6\r\n<doub>LFct,8\r\n");
    /* The region's first pixel and the whole picture's row stride, in bytes. */
    const int64_t stride = (int64_t)picture.width * picture.bytesPerSample;
    TLAPI_Image region;
    memset(&region, 0, sizeof region);
    region.width = (int32_t)w;
    region.height = (int32_t)h;
    region.format = picture.bytesPerSample == 2 ? TLAPI_GRAY16 : TLAPI_GRAY8;
    region.pixels = picture.pixels + (size_t)y * (size_t)stride + (size_t)x * (size_t)picture.bytesPerSample;
    status = QuellixProcessStrided(&instance, &region, stride, NULL);
    TLAPI_FreeInstance(&instance);
  }
  if (status != TLAPI_OK) {
    fprintf(stderr, "%s: the module answered %d: %s\n", argv[0], (int)status, QuellixStatusText(status));
    /* A long-running host would say so and go on serving; the latch would otherwise refuse
     * every later image. */
    QuellixClearRejection();
    free(picture.pixels);
    return 2;
  }
  const int written = WritePgm(argv[2], &picture);
  free(picture.pixels);
  if (!written) {
    fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
    return 1;
  }
  return 0;
}
