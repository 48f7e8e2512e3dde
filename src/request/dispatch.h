// The JSON stage of a request: its envelope ("params", "context", "method",
// "apiVersion"), the version checks, the method's selection, the access
// check and the call, and the data document of its result.
#pragma once

#include <glib.h>

#include "tree_element.h"
#include "varnix_error.h"

// Runs one method for the requested version: the built-in
// "getSupportedVersions", or the host's entry after the version, entry and
// access checks. Reports through *result and *error.
gboolean api_handler_run_method(const char *method_name, guint32 major, guint32 minor, tree_element *params,
                                GList **result, varnix_error **error);

namespace varnix {

struct request_state;

// The JSON stage on the request body: fills rq with the data document or
// the error chain, and with what the answer echoes.
void json_stage(request_state &rq);

}  // namespace varnix
