/* Counting allocator for the text benchmark, loaded with LD_PRELOAD.
 *
 * Wraps malloc, calloc, realloc, the aligned allocations and free of the C
 * library (operator new and new[] reach malloc, so they are counted too)
 * and keeps, for the whole process:
 *   calls      every successful allocation call (realloc included),
 *   frees      every free of a non-null pointer,
 *   live       bytes held now (usable sizes of the blocks not yet freed),
 *   peak       the highest `live` since the last reset.
 * The benchmark reads them through ctypes: alloc_count_read(out[4]) fills
 * {calls, frees, live, peak}; alloc_count_reset() zeroes the call counts
 * and sets peak to the current live bytes.
 *
 * Built by bench/bench_text.py with the system C compiler:
 *   cc -O2 -shared -fPIC -o liballoc_count.so alloc_count.c -ldl
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <malloc.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

typedef void* (*malloc_fn)(size_t);
typedef void* (*calloc_fn)(size_t, size_t);
typedef void* (*realloc_fn)(void*, size_t);
typedef void (*free_fn)(void*);
typedef int (*posix_memalign_fn)(void**, size_t, size_t);
typedef void* (*aligned_alloc_fn)(size_t, size_t);

static malloc_fn real_malloc;
static calloc_fn real_calloc;
static realloc_fn real_realloc;
static free_fn real_free;
static posix_memalign_fn real_posix_memalign;
static aligned_alloc_fn real_aligned_alloc;
static aligned_alloc_fn real_memalign;

static uint64_t g_calls, g_frees, g_peak;
static int64_t g_live;

/* dlsym may itself call calloc before the real one is known: those few
 * bytes come from here and are never freed to the C library. */
static char bootstrap[4096] __attribute__((aligned(16)));
static size_t bootstrap_used;
static int resolving;

static int from_bootstrap(const void* p) {
  return (const char*)p >= bootstrap && (const char*)p < bootstrap + sizeof bootstrap;
}

static void resolve(void) {
  if (real_malloc || resolving) return;
  resolving = 1;
  real_calloc = (calloc_fn)dlsym(RTLD_NEXT, "calloc");
  real_realloc = (realloc_fn)dlsym(RTLD_NEXT, "realloc");
  real_free = (free_fn)dlsym(RTLD_NEXT, "free");
  real_posix_memalign = (posix_memalign_fn)dlsym(RTLD_NEXT, "posix_memalign");
  real_aligned_alloc = (aligned_alloc_fn)dlsym(RTLD_NEXT, "aligned_alloc");
  real_memalign = (aligned_alloc_fn)dlsym(RTLD_NEXT, "memalign");
  real_malloc = (malloc_fn)dlsym(RTLD_NEXT, "malloc");
  resolving = 0;
}

static void* bootstrap_alloc(size_t n) {
  n = (n + 15) & ~(size_t)15;
  if (bootstrap_used + n > sizeof bootstrap) return NULL;
  void* p = bootstrap + bootstrap_used;
  bootstrap_used += n;
  return p;
}

static void note_alloc(void* p) {
  if (!p) return;
  __atomic_fetch_add(&g_calls, 1, __ATOMIC_RELAXED);
  const int64_t live = __atomic_add_fetch(&g_live, (int64_t)malloc_usable_size(p), __ATOMIC_RELAXED);
  uint64_t peak = __atomic_load_n(&g_peak, __ATOMIC_RELAXED);
  while (live > 0 && (uint64_t)live > peak &&
         !__atomic_compare_exchange_n(&g_peak, &peak, (uint64_t)live, 1, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {}
}

static void note_free(void* p) {
  __atomic_fetch_add(&g_frees, 1, __ATOMIC_RELAXED);
  __atomic_sub_fetch(&g_live, (int64_t)malloc_usable_size(p), __ATOMIC_RELAXED);
}

void* malloc(size_t n) {
  resolve();
  if (!real_malloc) return bootstrap_alloc(n);
  void* p = real_malloc(n);
  note_alloc(p);
  return p;
}

void* calloc(size_t count, size_t n) {
  resolve();
  if (!real_calloc) {
    if (n && count > SIZE_MAX / n) return NULL;
    return bootstrap_alloc(count * n); /* static storage: already zero */
  }
  void* p = real_calloc(count, n);
  note_alloc(p);
  return p;
}

void free(void* p) {
  if (!p || from_bootstrap(p)) return;
  resolve();
  note_free(p);
  real_free(p);
}

void* realloc(void* old, size_t n) {
  resolve();
  if (old && from_bootstrap(old)) {
    void* p = malloc(n);
    if (p) memcpy(p, old, n < sizeof bootstrap ? n : sizeof bootstrap);
    return p;
  }
  if (!old) return malloc(n);
  const size_t before = malloc_usable_size(old);
  void* p = real_realloc(old, n);
  if (!p) return NULL; /* old block untouched */
  __atomic_sub_fetch(&g_live, (int64_t)before, __ATOMIC_RELAXED);
  note_alloc(p);
  return p;
}

void* reallocarray(void* old, size_t count, size_t n) {
  if (n && count > SIZE_MAX / n) return NULL;
  return realloc(old, count * n);
}

int posix_memalign(void** out, size_t align, size_t n) {
  resolve();
  const int rc = real_posix_memalign(out, align, n);
  if (rc == 0) note_alloc(*out);
  return rc;
}

void* aligned_alloc(size_t align, size_t n) {
  resolve();
  void* p = real_aligned_alloc(align, n);
  note_alloc(p);
  return p;
}

void* memalign(size_t align, size_t n) {
  resolve();
  void* p = real_memalign(align, n);
  note_alloc(p);
  return p;
}

void alloc_count_read(uint64_t out[4]) {
  out[0] = __atomic_load_n(&g_calls, __ATOMIC_RELAXED);
  out[1] = __atomic_load_n(&g_frees, __ATOMIC_RELAXED);
  const int64_t live = __atomic_load_n(&g_live, __ATOMIC_RELAXED);
  out[2] = live > 0 ? (uint64_t)live : 0;
  out[3] = __atomic_load_n(&g_peak, __ATOMIC_RELAXED);
}

void alloc_count_reset(void) {
  __atomic_store_n(&g_calls, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&g_frees, 0, __ATOMIC_RELAXED);
  const int64_t live = __atomic_load_n(&g_live, __ATOMIC_RELAXED);
  __atomic_store_n(&g_peak, live > 0 ? (uint64_t)live : 0, __ATOMIC_RELAXED);
}
