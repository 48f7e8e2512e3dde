// What one request holds while the request core serves it, and what the
// core's steps share: the installed descriptor, and appending to the
// request's error chain.
#pragma once

#include <glib.h>

#include "api_handler.h"
#include "error/chain_owner.h"
#include "internal/gmem.h"
#include "json/owners.h"
#include "request/request_io.h"
#include "request/versions.h"
#include "varnix_error.h"

namespace varnix {

// What one request holds; everything is released when it goes out of scope.
struct request_state {
  explicit request_state(const request_io &request_io) : io(request_io) {}
  const request_io &io;
  GOwned<char> body;
  api_version response{0, 0};
  GOwned<char> document;
  error_chain chain;
  ElementListOwned data_list;
  TreeOwned tree;
  // What the answer echoes: borrowed from the tree, or the copies that
  // outlive it once a data document is made.
  const char *context = nullptr;
  const char *method = nullptr;
  GOwned<char> context_copy;
  GOwned<char> method_copy;
  int result = 1;
};

// The descriptor; the process ends when none is installed.
const API &installed_api();

inline void append_error(varnix_error **chain, varnix_error_kind kind, const char *detail, GList *details = nullptr) {
  *chain = varnix_generic_error(*chain, kind, detail, details);
}

void append_error_printf(varnix_error **chain, varnix_error_kind kind, const char *format, ...) G_GNUC_PRINTF(3, 4);

}  // namespace varnix
