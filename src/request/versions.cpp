// Version negotiation: the table-wide check of a requested version, which
// may raise the minor the answer carries, and the list of supported
// versions that "getSupportedVersions" answers.
#define VARNIX_SOURCE_UNIT "src/api_handler.cpp"

#include "request/versions.h"

#include "api_handler.h"
#include "internal/fatal.h"
#include "internal/gmem.h"
#include "json/element_list.h"
#include "request/request.h"

using varnix::append_error_printf;
using varnix::GOwned;

// The table-wide check. candidate is the minor to answer with: the
// requested one, raised to the version_minor of every raise_minor entry of
// the requested major that covers it (it only grows). raised says whether
// any such entry was met; admitted whether one of them also admits the
// requested minor by its min_minor. An entry without raise_minor that covers
// the candidate and admits the requested minor ends the check at once, with
// the candidate raised so far.
gboolean is_api_version_supported(guint32 major, guint32 minor, const char *version_text, const char *method_name,
                                  api_version *response, varnix_error **error) {
  VARNIX_ASSERT(api != NULL);
  const API &desc = *api;
  guint32 candidate = minor;
  bool raised = false;
  bool admitted = false;
  for (const api_method *entry = desc.methods; entry->name != nullptr; ++entry) {
    if (entry->version_major != major || candidate > entry->version_minor) continue;
    if (!entry->raise_minor) {
      if (entry->min_minor <= minor) {
        if (raised) response->minor = candidate;
        return TRUE;
      }
      continue;
    }
    if (entry->min_minor <= minor) admitted = true;
    candidate = entry->version_minor;
    raised = true;
  }
  if (raised) response->minor = candidate;
  if (admitted) return TRUE;

  *response = {desc.major, desc.minor};
  append_error_printf(error, VARNIX_ERROR_UNSUPPORTED_VERSION, "'apiVersion' value (%s) not supported for method '%s'",
                      version_text, method_name);
  return FALSE;
}

// One version per major, in the order the majors first occur in the table,
// each with the largest minor of its major. The table is the host's small
// static array, so each major's minor is found by another pass over it
// rather than in a list of pairs.
GList *api_handler_get_supported_versions(void) {
  VARNIX_ASSERT(api != NULL);
  const api_method *methods = api->methods;
  varnix::list_builder versions;
  varnix::list_add(versions, "apiVersions", nullptr, JSON_ELEMENT_ARRAY);
  for (const api_method *entry = methods; entry->name != nullptr; ++entry) {
    bool seen = false;
    for (const api_method *earlier = methods; earlier != entry && !seen; ++earlier) {
      seen = earlier->version_major == entry->version_major;
    }
    if (seen) continue;
    guint32 largest = entry->version_minor;
    for (const api_method *later = entry + 1; later->name != nullptr; ++later) {
      if (later->version_major == entry->version_major && later->version_minor > largest) {
        largest = later->version_minor;
      }
    }
    GOwned<char> text(g_strdup_printf("%u.%u", entry->version_major, largest));
    varnix::list_add(versions, nullptr, text.get(), JSON_ELEMENT_STRING);
  }
  varnix::list_add(versions, nullptr, nullptr, JSON_ELEMENT_ARRAY_END);
  return varnix::list_finish(versions);
}
