// Steps of the request handler that tests reach directly.
#pragma once

#include <glib.h>

#include "api_handler.h"
#include "internal/process_state.h"
#include "tree_element.h"
#include "varnix_error.h"

// A version pair, compared major first, then minor.
struct api_version {
  guint32 major;
  guint32 minor;
};

// The table-wide check of the requested version (major, minor). Admits it,
// possibly raising response->minor, or appends the error to *error and
// resets *response to the API's current version.
gboolean is_api_version_supported(guint32 major, guint32 minor, const char *version_text, const char *method_name,
                                  api_version *response, varnix_error **error);

// Runs one method for the requested version: the built-in
// "getSupportedVersions", or the host's entry after the version, entry and
// access checks. Reports through *result and *error.
gboolean api_handler_run_method(const char *method_name, guint32 major, guint32 minor, tree_element *params,
                                GList **result, varnix_error **error);

// The result list of "getSupportedVersions".
GList *api_handler_get_supported_versions(void);
