// API versions: their order, the table-wide check of a requested version,
// and the list that "getSupportedVersions" answers.
#pragma once

#include <glib.h>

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

// The result list of "getSupportedVersions".
GList *api_handler_get_supported_versions(void);

namespace varnix {

inline bool version_at_most(guint32 a_major, guint32 a_minor, guint32 b_major, guint32 b_minor) {
  return a_major < b_major || (a_major == b_major && a_minor <= b_minor);
}

}  // namespace varnix
