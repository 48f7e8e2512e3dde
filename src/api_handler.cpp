// The request handler: HTTP intake, the JSON stage, version negotiation,
// dispatch and the JSON answer.
#include "api_handler.h"

#include <errno.h>
#include <grp.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "api_version_handler.h"
#include "internal/api_handler_internal.h"
#include "internal/fatal.h"
#include "internal/gmem.h"
#include "json_utils.h"
#include "jsonutils_helpers.h"
#include "varnix_error.h"

API *api = nullptr;
user_level session_user = USER_VIEWER;
// Set by varnix_run: the group lookup waits for the first access check that
// needs it, since methods open to viewers admit every caller anyway.
bool session_user_pending = false;

namespace {

using varnix::ElementListOwned;
using varnix::GErrorOwned;
using varnix::GOwned;
using varnix::TreeOwned;

constexpr gint64 kMaxContentLength = 65536;
constexpr gsize kScratchSize = 1024;
constexpr const char kGetSupportedVersions[] = "getSupportedVersions";
// The legacy code of an authorization failure, answered "401 Unauthorized".
constexpr gint32 kUnauthorizedCode = 4002;

bool legacy_scheme() { return api_error_format == API_ERROR_FORMAT_LEGACY; }

void write_plain_answer(const char *status, const char *body) {
  printf("Content-Type: text/plain; charset=utf-8\r\nStatus: %s\r\n\r\n%s", status, body);
}

void write_json_answer(const char *status, const char *body) {
  printf("Content-Type: application/json; charset=utf-8\r\nStatus: %s\r\n\r\n%s", status, body);
}

// Reads exactly len bytes from fd into buffer. Fails on end of input or on
// an error other than an interrupted read.
bool read_exactly(int fd, char *buffer, gsize len) {
  gsize done = 0;
  while (done < len) {
    ssize_t n = read(fd, buffer + done, len - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    done += static_cast<gsize>(n);
  }
  return true;
}

// Reads and throws away len bytes from fd through one small scratch buffer.
bool drain(int fd, guint64 len) {
  char scratch[kScratchSize];
  while (len > 0) {
    gsize want = len < kScratchSize ? static_cast<gsize>(len) : kScratchSize;
    ssize_t n = read(fd, scratch, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    len -= static_cast<guint64>(n);
  }
  return true;
}

const API &installed_api() {
  VARNIX_ASSERT(api != NULL);
  return *api;
}

bool version_at_most(guint32 a_major, guint32 a_minor, guint32 b_major, guint32 b_minor) {
  return a_major < b_major || (a_major == b_major && a_minor <= b_minor);
}

// What one request holds; everything is released when it goes out of scope.
struct request_state {
  GOwned<char> body;
  api_version response{0, 0};
  GOwned<char> document;
  varnix_error *chain = nullptr;
  ElementListOwned data_list;
  TreeOwned tree;
  const char *context = nullptr;
  const char *method = nullptr;
  int result = 1;

  request_state() = default;
  request_state(const request_state &) = delete;
  request_state &operator=(const request_state &) = delete;
  ~request_state() { varnix_error_free(chain); }
};

void append_error(varnix_error **chain, varnix_error_kind kind, const char *detail, GList *details = nullptr) {
  *chain = varnix_generic_error(*chain, kind, detail, details);
}

void append_error_printf(varnix_error **chain, varnix_error_kind kind, const char *format, ...)
    G_GNUC_PRINTF(3, 4);

void append_error_printf(varnix_error **chain, varnix_error_kind kind, const char *format, ...) {
  va_list args;
  va_start(args, format);
  GOwned<char> detail(g_strdup_vprintf(format, args));
  va_end(args);
  append_error(chain, kind, detail.get());
}

// The legacy answer to an oversized body: the error document alone, with the
// API's current version; nothing is logged.
void write_body_too_large_document() {
  const API &desc = installed_api();
  varnix::ErrorChainOwned chain(varnix_generic_error(nullptr, VARNIX_ERROR_BODY_TOO_LARGE, nullptr, nullptr));
  GOwned<char> document(varnix_error_to_json(chain.get(), static_cast<int>(desc.major),
                                             static_cast<int>(desc.minor), nullptr, nullptr));
  write_json_answer("200 OK", document ? document.get() : "");
}

// Writes the request's data document or, when the chain holds errors, its
// error document; returns the handler's result.
int json_answer(request_state &rq) {
  const API &desc = installed_api();
  api_version capped = rq.response;
  if (desc.major < capped.major) {
    capped = {desc.major, desc.minor};
  } else if (desc.major == capped.major && desc.minor < capped.minor) {
    capped.minor = desc.minor;
  }

  const char *status = "200 OK";
  GOwned<char> error_document;
  const char *body = rq.document.get();
  if (rq.chain != nullptr) {
    rq.document.reset();
    g_log(nullptr, G_LOG_LEVEL_WARNING, "%s%s", "", varnix_error_get_message(rq.chain));
    error_document.reset(varnix_error_to_json(rq.chain, static_cast<int>(capped.major),
                                              static_cast<int>(capped.minor), rq.context, rq.method));
    if (varnix_error_get_code(rq.chain) == kUnauthorizedCode) status = "401 Unauthorized";
    varnix_error_free(rq.chain);
    rq.chain = nullptr;
    body = error_document.get();
    // An error document is never a success, whatever made it.
    rq.result = 1;
  }
  write_json_answer(status, body != nullptr ? body : "");
  return rq.result;
}

// Text naming the levels an entry admits, and the session's own level.
const char *allowed_users_text(guint32 level) {
  switch (level) {
    case USER_ADMIN:
      return "admin";
    case USER_OPERATOR:
      return "admin, operator";
    default:
      return "admin, operator, viewer";
  }
}

const char *current_user_text(guint32 level) {
  switch (level) {
    case USER_ADMIN:
      return "admin";
    case USER_OPERATOR:
      return "operator";
    default:
      return "viewer";
  }
}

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
    g_log(nullptr, G_LOG_LEVEL_WARNING, "%sUsing a deprecated version of the method '%s'", "", entry.name);
  }
}

bool access_allowed(const api_method &entry, varnix_error **error) {
  auto allowed_level = static_cast<guint32>(entry.user_level);
  if (allowed_level >= USER_VIEWER) return true;
  if (session_user_pending) {
    session_user_pending = false;
    api_handler_set_session_user();
  }
  auto current_level = static_cast<guint32>(session_user);
  if (current_level <= allowed_level) return true;

  const char *allowed = allowed_users_text(allowed_level);
  const char *current = current_user_text(current_level);
  GList *details = json_utils_add_element_to_json_elements_list(nullptr, "allowed", allowed, JSON_ELEMENT_STRING);
  details = json_utils_add_element_to_json_elements_list(details, "current", current, JSON_ELEMENT_STRING);
  GOwned<char> detail(g_strdup_printf("allowed user(s) '%s', current user '%s'", allowed, current));
  append_error(error, VARNIX_ERROR_AUTHORIZATION, detail.get(), details);
  return false;
}

// The syntax error of a body the parser refused, with where it stopped.
void append_syntax_error(varnix_error **error, const char *text, int line, int column, int position) {
  GOwned<char> detail(g_strdup_printf("%s, on line %d:%d position %d", text, line, column, position));
  GList *details = json_utils_add_element_to_json_elements_list(nullptr, "line", &line, JSON_ELEMENT_INTEGER);
  details = json_utils_add_element_to_json_elements_list(details, "column", &column, JSON_ELEMENT_INTEGER);
  details = json_utils_add_element_to_json_elements_list(details, "position", &position, JSON_ELEMENT_INTEGER);
  append_error(error, VARNIX_ERROR_JSON_SYNTAX, detail.get(), details);
}

// Wraps the method's result as "data" and writes the data document.
void make_data_document(request_state &rq, GList *result) {
  json_elements_builder builder = JSON_ELEMENTS_BUILDER_INIT;
  json_utils_builder_add(&builder, "data", nullptr, JSON_ELEMENT_HASH);
  json_utils_builder_add_list(&builder, result);
  json_utils_builder_add(&builder, nullptr, nullptr, JSON_ELEMENT_HASH_END);
  rq.data_list.reset(json_utils_builder_finish(&builder));

  char *text = nullptr;
  GError *conversion_error = nullptr;
  gboolean ok = json_utils_convert(&text, static_cast<int>(rq.response.major), static_cast<int>(rq.response.minor),
                                   rq.context, rq.method, rq.data_list.get(), &conversion_error);
  rq.document.reset(text);
  GErrorOwned owned_error(conversion_error);
  rq.result = ok ? 0 : 1;
  if (owned_error) append_error(&rq.chain, VARNIX_ERROR_INTERNAL, owned_error->message);
}

// The JSON stage on the request body: fills rq with the data document or
// the error chain, and with what the answer echoes.
void json_stage(request_state &rq) {
  char *error_text = nullptr;
  int line = 0;
  int column = 0;
  int position = 0;
  rq.tree.reset(json_utils_parse_string_info(rq.body.get(), &error_text, &line, &column, &position));
  if (!rq.tree) {
    GOwned<char> owned_text(error_text);
    append_syntax_error(&rq.chain, owned_text.get(), line, column, position);
    return;
  }
  tree_element *tree = rq.tree.get();

  // A "params" member of another type is handed over as it is.
  tree_element *params = varnix_find_element(tree, "params", JSON_ELEMENT_HASH, &rq.chain);
  varnix_error_free(rq.chain);
  rq.chain = nullptr;

  const char *context = varnix_get_string(tree, "context", &rq.chain);
  if (rq.chain != nullptr) {
    if (!varnix_error_is(rq.chain, VARNIX_ERROR_MISSING_PARAMETER)) return;
    varnix_error_free(rq.chain);
    rq.chain = nullptr;
    context = nullptr;
  }
  rq.context = context;

  const char *method = varnix_get_string(tree, "method", &rq.chain);
  if (rq.chain != nullptr) return;
  rq.method = method;

  int major = 0;
  int minor = 0;
  if (g_strcmp0(method, kGetSupportedVersions) == 0) {
    const API &desc = installed_api();
    rq.response = {desc.major, desc.minor};
  } else {
    const char *version_text = varnix_get_string(tree, "apiVersion", &rq.chain);
    if (rq.chain != nullptr) return;
    if (!api_version_handler_parse_version(version_text, &major, &minor)) {
      append_error(&rq.chain, VARNIX_ERROR_INVALID_PARAMETER,
                   "'apiVersion' value incorrect, expected <major>.<minor>");
      return;
    }
    rq.response = {static_cast<guint32>(major), static_cast<guint32>(minor)};
    if (!is_api_version_supported(rq.response.major, rq.response.minor, version_text, method, &rq.response,
                                  &rq.chain)) {
      return;
    }
  }

  GList *result = nullptr;
  if (!api_handler_run_method(method, static_cast<guint32>(major), static_cast<guint32>(minor), params, &result,
                              &rq.chain)) {
    // A failing method's list is not written; whatever it left is released.
    free_json_elements_list(result);
    return;
  }
  make_data_document(rq, result);
}

}  // namespace

void api_handler_set_api(API *descriptor) { api = descriptor; }

void api_handler_set_session_user(void) {
  const struct group *entry = getgrgid(getgid());
  if (entry == nullptr || entry->gr_name == nullptr) return;
  if (strcmp(entry->gr_name, "admin") == 0) {
    session_user = USER_ADMIN;
  } else if (strcmp(entry->gr_name, "operator") == 0) {
    session_user = USER_OPERATOR;
  }
}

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

GList *api_handler_get_supported_versions(void) {
  VARNIX_ASSERT(api != NULL);
  GList *pairs = nullptr;
  varnix::ScopeExit release_pairs([&pairs] { g_list_free_full(pairs, g_free); });
  for (const api_method *entry = api->methods; entry->name != nullptr; ++entry) {
    api_version *found = nullptr;
    for (GList *l = pairs; l != nullptr; l = l->next) {
      auto *pair = static_cast<api_version *>(l->data);
      if (pair->major == entry->version_major) {
        found = pair;
        break;
      }
    }
    if (found != nullptr) {
      if (entry->version_minor > found->minor) found->minor = entry->version_minor;
    } else {
      auto *pair = static_cast<api_version *>(g_malloc0(sizeof(api_version)));
      *pair = {entry->version_major, entry->version_minor};
      pairs = g_list_prepend(pairs, pair);
    }
  }
  pairs = g_list_reverse(pairs);

  json_elements_builder builder = JSON_ELEMENTS_BUILDER_INIT;
  json_utils_builder_add(&builder, "apiVersions", nullptr, JSON_ELEMENT_ARRAY);
  for (GList *l = pairs; l != nullptr; l = l->next) {
    auto *pair = static_cast<api_version *>(l->data);
    GOwned<char> text(g_strdup_printf("%u.%u", pair->major, pair->minor));
    json_utils_builder_add(&builder, nullptr, text.get(), JSON_ELEMENT_STRING);
  }
  json_utils_builder_add(&builder, nullptr, nullptr, JSON_ELEMENT_ARRAY_END);
  return json_utils_builder_finish(&builder);
}

gboolean api_handler_run_method(const char *method_name, guint32 major, guint32 minor, tree_element *params,
                                GList **result, varnix_error **error) {
  VARNIX_ASSERT(method_name);
  VARNIX_ASSERT(result == NULL || *result == NULL);
  VARNIX_ASSERT(error == NULL || *error == NULL);

  if (g_strcmp0(method_name, kGetSupportedVersions) == 0) {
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

int api_handler_handle_request_fd(const char *request_method, const char *content_type, const char *content_length,
                                  int fd) {
  request_state rq;

  if (content_length != nullptr) {
    errno = 0;
    char *end = nullptr;
    gint64 length = g_ascii_strtoll(content_length, &end, 10);
    if (*end != '\0' || (length == 0 && errno != 0) || length < 0) {
      if (!legacy_scheme()) {
        write_plain_answer("411 Length Required", "Content-length contains an erroneous value");
      }
      return 1;
    }
    if (length > kMaxContentLength) {
      if (!drain(fd, static_cast<guint64>(length))) return 1;
      if (legacy_scheme()) {
        write_body_too_large_document();
      } else {
        GOwned<char> body(g_strdup_printf("Max allowed content length is %d (provided %s)",
                                          static_cast<int>(kMaxContentLength), content_length));
        write_plain_answer("431 Request Headers Too Large", body.get());
      }
      return 1;
    }
    if (length > 0) {
      rq.body.reset(static_cast<char *>(g_malloc0(static_cast<gsize>(length) + 1)));
      if (!read_exactly(fd, rq.body.get(), static_cast<gsize>(length))) return 1;
    }
  }
  if (!rq.body && !legacy_scheme()) rq.body.reset(g_strdup(""));

  const API &desc = installed_api();
  rq.response = {desc.major, desc.minor};

  if (g_strcmp0(request_method, "POST") != 0) {
    if (!legacy_scheme()) {
      write_plain_answer("405 Method Not Allowed\r\nAllow: POST", "405 Use method POST!");
      return 1;
    }
    append_error(&rq.chain, VARNIX_ERROR_INVALID_REQUEST, nullptr);
    return json_answer(rq);
  }

  if (content_type == nullptr || strncmp(content_type, "application/json", 16) != 0) {
    if (!legacy_scheme()) {
      GOwned<char> body(g_strdup_printf("Content-Type: '%s', expected: 'application/json'",
                                        content_type != nullptr ? content_type : "(null)"));
      write_plain_answer("431 Request Headers Too Large", body.get());
      return 1;
    }
    append_error(&rq.chain, VARNIX_ERROR_INVALID_REQUEST, nullptr);
    return json_answer(rq);
  }

  if (!rq.body) {
    append_error(&rq.chain, VARNIX_ERROR_INVALID_REQUEST, nullptr);
    return json_answer(rq);
  }

  json_stage(rq);
  return json_answer(rq);
}
