/* tools/png_floor WIDTH HEIGHT THREADS FILE: a floor for writing a stereogram as PNG. It makes
 * 2-bit rows of random dots repeating every 90 pixels, packs each row four pixels a byte,
 * deflates them with libdeflate at level 1 in bands of 64 KiB on THREADS threads, and writes
 * the file in one write(2), then fsync(2) as rdot_stereogram does. The bands' streams are joined
 * as they are (a decoder stops after the first band): the file is the size and the cost of a
 * PNG, not a picture to look at. Built and run by tools/poster_speed. */
#include <fcntl.h>
#include <libdeflate.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { period = 90, band_limit = 65024 };

static long width, height, row_bytes, band_rows, bands;
static unsigned char** outputs;
static size_t* sizes;
static long next_band;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

static uint64_t mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

static void* work(void* unused) {
  (void)unused;
  struct libdeflate_compressor* c = libdeflate_alloc_compressor(1);
  unsigned char* raw = malloc((size_t)(row_bytes * band_rows));
  unsigned char* dots = malloc((size_t)width + 4);
  for (;;) {
    pthread_mutex_lock(&lock);
    const long b = next_band++;
    pthread_mutex_unlock(&lock);
    if (b >= bands) break;
    const long first = b * band_rows;
    const long rows = first + band_rows > height ? height - first : band_rows;
    for (long r = 0; r < rows; ++r) {
      uint64_t state = mix((uint64_t)(first + r) + 1);
      for (long x = 0; x < width; ++x)
        dots[x] = x < period ? (unsigned char)((state = mix(state)) >> 62) : dots[x - period];
      unsigned char* out = raw + r * row_bytes;
      out[0] = 0;
      for (long x = 0; x < width; x += 4) {
        unsigned v = 0;
        for (int k = 0; k < 4; ++k)
          v = (v << 2) | (x + k < width ? dots[x + k] : 0);
        out[1 + x / 4] = (unsigned char)v;
      }
    }
    const size_t in = (size_t)(rows * row_bytes);
    const size_t bound = libdeflate_deflate_compress_bound(c, in);
    outputs[b] = malloc(bound);
    sizes[b] = libdeflate_deflate_compress(c, raw, in, outputs[b], bound);
  }
  libdeflate_free_compressor(c);
  free(raw);
  free(dots);
  return NULL;
}

static void put32(unsigned char* p, uint32_t v) {
  p[0] = (unsigned char)(v >> 24), p[1] = (unsigned char)(v >> 16);
  p[2] = (unsigned char)(v >> 8), p[3] = (unsigned char)v;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: png_floor WIDTH HEIGHT THREADS FILE\n");
    return 2;
  }
  width = atol(argv[1]), height = atol(argv[2]);
  const int threads = atoi(argv[3]);
  row_bytes = 1 + (width + 3) / 4;
  band_rows = band_limit / row_bytes > 0 ? band_limit / row_bytes : 1;
  bands = (height + band_rows - 1) / band_rows;
  outputs = calloc((size_t)bands, sizeof *outputs);
  sizes = calloc((size_t)bands, sizeof *sizes);
  pthread_t* ids = malloc(sizeof *ids * (size_t)threads);
  for (int t = 1; t < threads; ++t)
    pthread_create(&ids[t], NULL, work, NULL);
  work(NULL);
  for (int t = 1; t < threads; ++t)
    pthread_join(ids[t], NULL);

  size_t total = 8 + 25 + 12 + 2 + 12 + 12 + 12;
  for (long b = 0; b < bands; ++b)
    total += sizes[b];
  unsigned char* file = malloc(total);
  size_t at = 0;
  memcpy(file, "\x89PNG\r\n\x1a\n", 8), at = 8;
  put32(file + at, 13), memcpy(file + at + 4, "IHDR", 4);
  put32(file + at + 8, (uint32_t)width), put32(file + at + 12, (uint32_t)height);
  memcpy(file + at + 16, "\x02\x03\x00\x00\x00", 5);
  put32(file + at + 21, libdeflate_crc32(0, file + at + 4, 17)), at += 25;
  put32(file + at, 12), memcpy(file + at + 4, "PLTE", 4);
  memcpy(file + at + 8, "\x00\x00\x00\xff\xff\xff\xff\x55\x55\x55\xff\x55", 12);
  put32(file + at + 20, libdeflate_crc32(0, file + at + 4, 16)), at += 24;
  const size_t idat = at;
  at += 8;
  file[at++] = 0x78, file[at++] = 0x01;
  for (long b = 0; b < bands; ++b) {
    memcpy(file + at, outputs[b], sizes[b]);
    at += sizes[b];
    free(outputs[b]);
  }
  put32(file + at, 1), at += 4;
  put32(file + idat, (uint32_t)(at - idat - 8)), memcpy(file + idat + 4, "IDAT", 4);
  put32(file + at, libdeflate_crc32(0, file + idat + 4, at - idat - 4)), at += 4;
  put32(file + at, 0), memcpy(file + at + 4, "IEND\xae\x42\x60\x82", 8), at += 12;
  const int fd = open(argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, file, at) != (ssize_t)at || fsync(fd) != 0 || close(fd) != 0) {
    perror(argv[4]);
    return 1;
  }
  return 0;
}
