// Element lists to JSON text: the argument checks and GError reports of the
// two public writers, over the writer core.
#include "json/write/writer.h"
#include "json_utils.h"

namespace {

// Runs before the writer in both conversions, so a refused call leaves *buffer as it was. GLib's
// empty list is NULL, so an empty list is refused too.
gboolean check_arguments(GList *list, char **buffer, GError **error) {
  if (list == nullptr) {
    json_utils_error_make_error(error, JSON_UTILS_ERROR_INTERNAL);
    return FALSE;
  }
  // The caller's pointer must start as NULL; one still holding an earlier result is refused, not
  // overwritten.
  if (buffer == nullptr || *buffer != nullptr) {
    json_utils_error_make_error(error, JSON_UTILS_ERROR_INVALID_BUFFER);
    return FALSE;
  }
  return TRUE;
}

// Sets an error exactly when it returns FALSE, provided the caller passed somewhere to store it.
gboolean report(varnix::write_result result, GError **error) {
  switch (result) {
    case varnix::write_result::ok:
      return TRUE;
    case varnix::write_result::internal:
      json_utils_error_make_error(error, JSON_UTILS_ERROR_INTERNAL);
      return FALSE;
    case varnix::write_result::bad_type:
      json_utils_error_make_error(error, JSON_UTILS_ERROR_BAD_TYPE);
      return FALSE;
  }
  // A result matching no case still fails with an error.
  json_utils_error_make_error(error, JSON_UTILS_ERROR_INTERNAL);
  return FALSE;
}

}  // namespace

gboolean json_utils_convert_blob(GList *list, char **buffer, GError **error) {
  if (!check_arguments(list, buffer, error)) return FALSE;
  return report(varnix::write_list(nullptr, list, buffer), error);
}

gboolean json_utils_convert(char **buffer, int major, int minor, const char *context, const char *method, GList *list,
                            GError **error) {
  if (!check_arguments(list, buffer, error)) return FALSE;
  // The envelope is a local, so its address is valid only until this function returns.
  const varnix::envelope env{major, minor, context, method};
  return report(varnix::write_list(&env, list, buffer), error);
}
