/* A program built against an installed Quellix: filters one raw 8-bit gray image of
 * WIDTH x HEIGHT pixels from IN into OUT through the direct-call interface, with the
 * parameters as quellix-direct sends them. */
#include <quellix/direct_api.h>
#include <quellix/version.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s WIDTH HEIGHT IN OUT\n", argv[0]);
    return 2;
  }
  const int width = atoi(argv[1]), height = atoi(argv[2]);
  if (width < 1 || height < 1 || width > 7500 || height > 7500) return 2;
  const size_t bytes = (size_t)width * (size_t)height;
  unsigned char* pixels = malloc(bytes);
  FILE* in = fopen(argv[3], "rb");
  if (!pixels || !in || fread(pixels, 1, bytes, in) != bytes) {
    fprintf(stderr, "cannot read %s\n", argv[3]);
    return 4;
  }
  fclose(in);

  TLAPI_Instance instance;
  if (TLAPI_CreateInstance(&instance) != TLAPI_OK) return 11;
  snprintf(instance.paramText, instance.paramTextCapacity,
           "<long>epsT,%d\r\n<doub>NoRd,%.6f\r\n<doub>LFct,%.6f\r\n", 80, 4.0, 8.0);
  TLAPI_Image image = {width, height, TLAPI_GRAY8, {0}, pixels};
  const int32_t status = TLAPI_Process(&instance, &image, NULL);
  TLAPI_FreeInstance(&instance);
  if (status != TLAPI_OK) {
    fprintf(stderr, "the module answered %d\n", (int)status);
    return 15;
  }
  FILE* out = fopen(argv[4], "wb");
  if (!out || fwrite(pixels, 1, bytes, out) != bytes || fclose(out) != 0) return 6;
  free(pixels);
  printf("quellix %s\n", QUELLIX_VERSION);
  return 0;
}
