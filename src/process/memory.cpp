// Giving memory back to the system: malloc_trim for the heap, and
// MADV_DONTNEED for the main thread's stack below the current frame.
#include "process/memory.h"

#include <glib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace varnix {

namespace {

// The lowest address the main thread's stack may grow to, and the page
// size: the deepest nesting touches hundreds of KiB of stack, which stay
// resident after the request unless given back. The kernel keeps the
// stack's whole reach (its rlimit, and at least 128 MiB below its top) free
// of other mappings, so the reach below the current frame, capped at
// 64 MiB, is the stack's own. Another thread's stack is left alone.
guint8 *stack_low = nullptr;
gsize page_size = 4096;

}  // namespace

void find_stack() {
  stack_low = nullptr;
  long page = sysconf(_SC_PAGESIZE);
  if (page > 0) page_size = static_cast<gsize>(page);
  if (syscall(SYS_gettid) != getpid()) return;
  struct rlimit limit;
  if (getrlimit(RLIMIT_STACK, &limit) != 0) return;
  const guintptr cap = guintptr{64} << 20;
  guintptr reach = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > cap ? cap : limit.rlim_cur;
  volatile guint8 here = 0;
  auto current = reinterpret_cast<guintptr>(&here);
  if (current <= reach) return;
  stack_low = reinterpret_cast<guint8 *>(current - reach);
}

void give_back_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
  if (stack_low == nullptr) return;
  volatile guint8 here = 0;
  auto top = reinterpret_cast<guintptr>(&here) & ~static_cast<guintptr>(page_size - 1);
  const guintptr margin = 16 * page_size;
  auto low = (reinterpret_cast<guintptr>(stack_low) + page_size - 1) & ~static_cast<guintptr>(page_size - 1);
  if (top <= low + margin) return;
  madvise(reinterpret_cast<void *>(low), top - margin - low, MADV_DONTNEED);
}

}  // namespace varnix
