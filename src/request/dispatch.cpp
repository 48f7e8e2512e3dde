// The JSON stage of a request: the envelope's members, the version checks,
// the method's entry, its deprecation warning, the access check by user
// level, the call, and the data document of its result.
#define VARNIX_SOURCE_UNIT "src/api_handler.cpp"

#include "request/dispatch.h"

#include "api_handler.h"
#include "api_version_handler.h"
#include "internal/fatal.h"
#include "internal/gmem.h"
#include "internal/log.h"
#include "json/element_list.h"
#include "json_utils.h"
#include "jsonutils_helpers.h"
#include "process/state.h"
#include "process/user_levels.h"
#include "request/request.h"
#include "request/versions.h"

namespace {

using varnix::append_error;
using varnix::append_error_printf;
using varnix::GErrorOwned;
using varnix::GOwned;
using varnix::installed_api;
using varnix::request_state;
using varnix::version_at_most;

constexpr const char get_supported_versions[] = "getSupportedVersions";

// The entry for method_name serving (major, minor), or NULL with the error
// appended.
const api_method *select_entry(const API &desc, const char *method_name, guint32 major, guint32 minor,
                               varnix_error **error) {
  bool named = false;
  for (const api_method *entry = desc.methods; entry->name != nullptr; ++entry) {
    if (g_strcmp0(entry->name, method_name) != 0) continue;
    named = true;
    if (version_at_most(entry->min_major, entry->min_minor, major, minor) &&
        (entry->removed_major == 0 || major < entry->removed_major)) {
      return entry;
    }
  }
  if (named) {
    append_error_printf(error, VARNIX_ERROR_UNSUPPORTED_VERSION,
                        "'apiVersion' value (%d.%d) not supported for method '%s'", static_cast<int>(major),
                        static_cast<int>(minor), method_name);
  } else {
    append_error_printf(error, VARNIX_ERROR_NO_SUCH_METHOD, "'%s'", method_name);
  }
  return nullptr;
}

void warn_if_deprecated(const api_method &entry, guint32 major, guint32 minor) {
  if (entry.deprecated_major != 0 && version_at_most(entry.deprecated_major, entry.deprecated_minor, major, minor)) {
    VARNIX_LOG(G_LOG_LEVEL_WARNING, "Using a deprecated version of the method '%s'", entry.name);
  }
}

bool access_allowed(const api_method &entry, varnix_error **error) {
  auto allowed_level = static_cast<guint32>(entry.user_level);
  // Checked first: an entry open to viewers needs no look at the caller.
  if (allowed_level >= USER_VIEWER) return true;
  auto current_level = static_cast<guint32>(varnix::session_user_level());
  if (current_level <= allowed_level) return true;

  const char *allowed = varnix::names_of(allowed_level).allowed;
  const char *current = varnix::names_of(current_level).current;
  varnix::list_builder details;
  varnix::list_add(details, "allowed", allowed, JSON_ELEMENT_STRING);
  varnix::list_add(details, "current", current, JSON_ELEMENT_STRING);
  GOwned<char> detail(g_strdup_printf("allowed user(s) '%s', current user '%s'", allowed, current));
  append_error(error, VARNIX_ERROR_AUTHORIZATION, detail.get(), varnix::list_finish(details));
  return false;
}

// The syntax error of a body the parser refused, with where it stopped.
void append_syntax_error(varnix_error **error, const char *text, int line, int column, int position) {
  GOwned<char> detail(g_strdup_printf("%s, on line %d:%d position %d", text, line, column, position));
  varnix::list_builder details;
  varnix::list_add(details, "line", &line, JSON_ELEMENT_INTEGER);
  varnix::list_add(details, "column", &column, JSON_ELEMENT_INTEGER);
  varnix::list_add(details, "position", &position, JSON_ELEMENT_INTEGER);
  append_error(error, VARNIX_ERROR_JSON_SYNTAX, detail.get(), varnix::list_finish(details));
}

// Wraps the method's result as "data" and writes the data document. The
// result holds copies of all it needs, so the request tree is released
// first (keeping copies of what the answer echoes): the tree and the
// document's text are never alive at once.
void make_data_document(request_state &rq, GList *result) {
  rq.context_copy.reset(g_strdup(rq.context));
  rq.method_copy.reset(g_strdup(rq.method));
  rq.context = rq.context_copy.get();
  rq.method = rq.method_copy.get();
  rq.tree.reset();

  varnix::list_builder data;
  varnix::list_add(data, "data", nullptr, JSON_ELEMENT_HASH);
  varnix::list_add_list(data, result);
  varnix::list_add(data, nullptr, nullptr, JSON_ELEMENT_HASH_END);
  rq.data_list.reset(varnix::list_finish(data));

  char *text = nullptr;
  GError *conversion_error = nullptr;
  gboolean ok = json_utils_convert(&text, static_cast<int>(rq.response.major), static_cast<int>(rq.response.minor),
                                   rq.context, rq.method, rq.data_list.get(), &conversion_error);
  rq.document.reset(text);
  GErrorOwned owned_error(conversion_error);
  rq.result = ok ? 0 : 1;
  if (owned_error) append_error(rq.chain.out(), VARNIX_ERROR_INTERNAL, owned_error->message);
}

}  // namespace

gboolean api_handler_run_method(const char *method_name, guint32 major, guint32 minor, tree_element *params,
                                GList **result, varnix_error **error) {
  VARNIX_ASSERT(method_name);
  VARNIX_ASSERT(result == NULL || *result == NULL);
  VARNIX_ASSERT(error == NULL || *error == NULL);

  if (g_strcmp0(method_name, get_supported_versions) == 0) {
    *result = api_handler_get_supported_versions();
    return TRUE;
  }

  VARNIX_ASSERT(api != NULL);
  const API &desc = *api;
  if (major == 0 || !version_at_most(major, minor, desc.major, desc.minor)) {
    append_error_printf(error, VARNIX_ERROR_UNSUPPORTED_VERSION, "'apiVersion' value (%d.%d) not supported",
                        static_cast<int>(major), static_cast<int>(minor));
    return FALSE;
  }
  const api_method *entry = select_entry(desc, method_name, major, minor, error);
  if (entry == nullptr) return FALSE;
  warn_if_deprecated(*entry, major, minor);
  if (!access_allowed(*entry, error)) return FALSE;

  VARNIX_ASSERT(entry->callback != NULL);
  if (entry->callback(params, result, error)) return TRUE;
  if (*error == nullptr) {
    append_error_printf(error, VARNIX_ERROR_INTERNAL, "method '%s' failed without reporting an error", method_name);
  }
  return FALSE;
}

void varnix::json_stage(request_state &rq) {
  char *error_text = nullptr;
  int line = 0;
  int column = 0;
  int position = 0;
  rq.tree.reset(json_utils_parse_string_info(rq.body.get(), &error_text, &line, &column, &position));
  // The tree holds copies of everything; the body is not needed again.
  rq.body.reset();
  if (!rq.tree) {
    GOwned<char> owned_text(error_text);
    append_syntax_error(rq.chain.out(), owned_text.get(), line, column, position);
    return;
  }
  tree_element *tree = rq.tree.get();

  // A "params" member of another type is handed over as it is; its error
  // is dropped.
  tree_element *params = varnix_find_element(tree, "params", JSON_ELEMENT_HASH, rq.chain.out());
  rq.chain.reset();

  const char *context = varnix_get_string(tree, "context", rq.chain.out());
  if (rq.chain) {
    if (!varnix_error_is(rq.chain.get(), VARNIX_ERROR_MISSING_PARAMETER)) return;
    rq.chain.reset();
    context = nullptr;
  }
  rq.context = context;

  const char *method = varnix_get_string(tree, "method", rq.chain.out());
  if (rq.chain) return;
  rq.method = method;

  int major = 0;
  int minor = 0;
  if (g_strcmp0(method, get_supported_versions) == 0) {
    const API &desc = installed_api();
    rq.response = {desc.major, desc.minor};
  } else {
    const char *version_text = varnix_get_string(tree, "apiVersion", rq.chain.out());
    if (rq.chain) return;
    if (!api_version_handler_parse_version(version_text, &major, &minor)) {
      append_error(rq.chain.out(), VARNIX_ERROR_INVALID_PARAMETER,
                   "'apiVersion' value incorrect, expected <major>.<minor>");
      return;
    }
    rq.response = {static_cast<guint32>(major), static_cast<guint32>(minor)};
    if (!is_api_version_supported(rq.response.major, rq.response.minor, version_text, method, &rq.response,
                                  rq.chain.out())) {
      return;
    }
  }

  // The method runs for the version as requested: a minor raised by the
  // check above is only written into the answer.
  GList *result = nullptr;
  if (!api_handler_run_method(method, static_cast<guint32>(major), static_cast<guint32>(minor), params, &result,
                              rq.chain.out())) {
    // A failing method's list is not written; whatever it left is released.
    varnix::list_free(result);
    return;
  }
  make_data_document(rq, result);
}
