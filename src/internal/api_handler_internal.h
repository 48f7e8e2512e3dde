// Steps of the request handler that tests reach directly.
#pragma once

#include <glib.h>

#include "api_handler.h"
#include "tree_element.h"
#include "varnix_error.h"

// The caller's level, set from the process's group before the request is
// served and read by the access check.
extern user_level session_user;

// When set, session_user is looked up (api_handler_set_session_user) by the
// first access check that needs it, and the flag is cleared.
extern bool session_user_pending;

// A version pair, compared major first, then minor.
struct api_version {
  guint32 major;
  guint32 minor;
};

// The table-wide check of the requested version (major, minor). Admits it,
// possibly raising response->minor, or appends the error to *error and
// resets *response to the API's current version.
gboolean is_api_version_supported(guint32 major, guint32 minor, const char *version_text,
                                  const char *method_name, api_version *response, varnix_error **error);

// Runs one method for the requested version: the built-in
// "getSupportedVersions", or the host's entry after the version, entry and
// access checks. Reports through *result and *error.
gboolean api_handler_run_method(const char *method_name, guint32 major, guint32 minor, tree_element *params,
                                GList **result, varnix_error **error);

// The result list of "getSupportedVersions".
GList *api_handler_get_supported_versions(void);
