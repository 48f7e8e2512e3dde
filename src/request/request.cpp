// What the request core's steps share: the installed descriptor, and the
// errors they append to a request's chain.
#define VARNIX_SOURCE_UNIT "src/api_handler.cpp"

#include "request/request.h"

#include <stdarg.h>

#include "internal/fatal.h"

namespace varnix {

const API &installed_api() {
  VARNIX_ASSERT(api != NULL);
  return *api;
}

void append_error_printf(varnix_error **chain, varnix_error_kind kind, const char *format, ...) {
  va_list args;
  va_start(args, format);
  GOwned<char> detail(g_strdup_vprintf(format, args));
  va_end(args);
  append_error(chain, kind, detail.get());
}

}  // namespace varnix
