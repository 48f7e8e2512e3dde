// The request handler: HTTP intake, the JSON stage, version negotiation,
// dispatch and the JSON answer.
#define VARNIX_SOURCE_UNIT "src/api_handler.cpp"

#include "api_handler.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "api_version_handler.h"
#include "internal/api_handler_internal.h"
#include "internal/element_list.h"
#include "internal/fatal.h"
#include "internal/gmem.h"
#include "internal/log.h"
#include "internal/owners.h"
#include "internal/process_state.h"
#include "internal/request_io.h"
#include "internal/user_levels.h"
#include "json_utils.h"
#include "jsonutils_helpers.h"
#include "varnix_error.h"

namespace {

using varnix::ElementListOwned;
using varnix::error_chain;
using varnix::GErrorOwned;
using varnix::GOwned;
using varnix::legacy_scheme;
using varnix::TreeOwned;

constexpr gint64 max_content_length = 65536;
constexpr gsize scratch_size = 1024;
constexpr const char get_supported_versions[] = "getSupportedVersions";

// The one code answered "401 Unauthorized": the legacy authorization code.
// In the current scheme an authorization failure is an ordinary "200 OK".
gint32 unauthorized_code() { return errors[VARNIX_ERROR_AUTHORIZATION][API_ERROR_FORMAT_LEGACY]; }

constexpr auto plain_type = varnix::answer_form::plain_text;
constexpr auto json_type = varnix::answer_form::json;

// One read of at most len bytes from the request's body.
gsize read_some(const varnix::request_io &io, char *buffer, gsize len) { return io.read(io.self, buffer, len); }

// Reads exactly len bytes of the body into buffer, never more.
bool read_exactly(const varnix::request_io &io, char *buffer, gsize len) {
  for (gsize done = 0; done < len;) {
    gsize n = read_some(io, buffer + done, len - done);
    if (n == 0) return false;
    done += n;
  }
  return true;
}

// Reads and throws away len bytes of the body through one small scratch
// buffer.
bool drain(const varnix::request_io &io, guint64 len) {
  char scratch[scratch_size];
  while (len > 0) {
    gsize n = read_some(io, scratch, len < scratch_size ? static_cast<gsize>(len) : scratch_size);
    if (n == 0) return false;
    len -= n;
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
  explicit request_state(const varnix::request_io &request_io) : io(request_io) {}
  const varnix::request_io &io;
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

void append_error(varnix_error **chain, varnix_error_kind kind, const char *detail, GList *details = nullptr) {
  *chain = varnix_generic_error(*chain, kind, detail, details);
}

void append_error_printf(varnix_error **chain, varnix_error_kind kind, const char *format, ...) G_GNUC_PRINTF(3, 4);

void append_error_printf(varnix_error **chain, varnix_error_kind kind, const char *format, ...) {
  va_list args;
  va_start(args, format);
  GOwned<char> detail(g_strdup_vprintf(format, args));
  va_end(args);
  append_error(chain, kind, detail.get());
}

// The legacy answer to an oversized body: the error document alone, with the
// API's current version; nothing is logged.
void write_body_too_large_document(const varnix::request_io &io) {
  const API &desc = installed_api();
  error_chain chain(varnix_generic_error(nullptr, VARNIX_ERROR_BODY_TOO_LARGE, nullptr, nullptr));
  GOwned<char> document(
      varnix_error_to_json(chain.get(), static_cast<int>(desc.major), static_cast<int>(desc.minor), nullptr, nullptr));
  io.answer(io.self, json_type, "200 OK", "", document ? document.get() : "");
}

// Writes the request's data document or, when the chain holds errors, its
// error document; returns the handler's result.
int json_answer(request_state &rq) {
  const API &desc = installed_api();
  // An error document never carries a version above the API's current one
  // (a data document keeps the version it was made with, raised minor
  // included).
  api_version capped = rq.response;
  if (desc.major < capped.major) {
    capped = {desc.major, desc.minor};
  } else if (desc.major == capped.major && desc.minor < capped.minor) {
    capped.minor = desc.minor;
  }

  const char *status = "200 OK";
  GOwned<char> error_document;
  const char *body = rq.document.get();
  if (rq.chain) {
    rq.document.reset();
    VARNIX_LOG(G_LOG_LEVEL_WARNING, "%s", varnix_error_get_message(rq.chain.get()));
    error_document.reset(varnix_error_to_json(rq.chain.get(), static_cast<int>(capped.major),
                                              static_cast<int>(capped.minor), rq.context, rq.method));
    if (varnix_error_get_code(rq.chain.get()) == unauthorized_code()) status = "401 Unauthorized";
    rq.chain.reset();
    body = error_document.get();
    // An error document is never a success, whatever made it.
    rq.result = 1;
  }
  rq.io.answer(rq.io.self, json_type, status, "", body != nullptr ? body : "");
  return rq.result;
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

// The JSON stage on the request body: fills rq with the data document or
// the error chain, and with what the answer echoes.
void json_stage(request_state &rq) {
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

}  // namespace

void api_handler_set_api(API *descriptor) { api = descriptor; }

void api_handler_set_session_user(void) { varnix::set_session_user_from_group(); }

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

namespace {

// The CGI process's side of a request given by api_handler_handle_request_fd:
// the three variables as the caller passed them, the body on a file
// descriptor, and the answer on buffered standard output, which the library
// does not flush (the host's exit does).
struct fd_request {
  const char *request_method;
  const char *content_type;
  const char *content_length;
  int fd;
};

const char *fd_request_param(void *self, varnix::cgi_variable variable) {
  const auto &rq = *static_cast<const fd_request *>(self);
  switch (variable) {
    case varnix::cgi_variable::content_length:
      return rq.content_length;
    case varnix::cgi_variable::request_method:
      return rq.request_method;
    case varnix::cgi_variable::content_type:
      return rq.content_type;
  }
  return nullptr;
}

// One read, repeated while it is interrupted. The count, or 0 at the end of
// input or on any other error.
gsize fd_request_read(void *self, char *buffer, gsize len) {
  int fd = static_cast<const fd_request *>(self)->fd;
  for (;;) {
    ssize_t n = read(fd, buffer, len);
    if (n >= 0) return static_cast<gsize>(n);
    if (errno != EINTR) return 0;
  }
}

// The formats of the two forms, whole, as the CGI has always written them.
void stdout_answer(void *, varnix::answer_form form, const char *status, const char *extra_headers, const char *body) {
  if (form == varnix::answer_form::json) {
    printf("Content-Type: application/json; charset=utf-8\r\nStatus: %s\r\n%s\r\n%s", status, extra_headers, body);
  } else {
    printf("Content-Type: text/plain; charset=utf-8\r\nStatus: %s\r\n%s\r\n%s", status, extra_headers, body);
  }
}

}  // namespace

int api_handler_handle_request_fd(const char *request_method, const char *content_type, const char *content_length,
                                  int fd) {
  fd_request request{request_method, content_type, content_length, fd};
  varnix::request_io io{fd_request_param, fd_request_read, stdout_answer, &request};
  return varnix::serve_request(io);
}

int varnix::serve_request(const request_io &io) {
  request_state rq(io);
  const char *content_length = io.param(io.self, varnix::cgi_variable::content_length);

  if (content_length != nullptr) {
    // The errno test follows the conversion's contract: a failure is 0 with
    // errno set, and only errno tells it from a real 0. With base 10 it
    // never fires (text without digits gives 0 with errno untouched, and the
    // end test refuses whatever follows the digits). Overflow saturates: a
    // length too large for 64 bits counts as oversized.
    errno = 0;
    char *end = nullptr;
    gint64 length = g_ascii_strtoll(content_length, &end, 10);
    if (*end != '\0' || (length == 0 && errno != 0) || length < 0) {
      if (!legacy_scheme())
        io.answer(io.self, plain_type, "411 Length Required", "", "Content-length contains an erroneous value");
      return 1;
    }
    if (length > max_content_length) {
      if (!drain(io, static_cast<guint64>(length))) return 1;
      if (legacy_scheme()) {
        write_body_too_large_document(io);
      } else {
        GOwned<char> body(g_strdup_printf("Max allowed content length is %d (provided %s)",
                                          static_cast<int>(max_content_length), content_length));
        io.answer(io.self, plain_type, "431 Request Headers Too Large", "", body.get());
      }
      return 1;
    }
    if (length > 0) {
      rq.body.reset(static_cast<char *>(g_malloc0(static_cast<gsize>(length) + 1)));
      if (!read_exactly(io, rq.body.get(), static_cast<gsize>(length))) return 1;
    }
  }
  if (!rq.body && !legacy_scheme()) rq.body.reset(g_strdup(""));

  const API &desc = installed_api();
  rq.response = {desc.major, desc.minor};

  const char *request_method = io.param(io.self, varnix::cgi_variable::request_method);
  if (g_strcmp0(request_method, "POST") != 0) {
    if (!legacy_scheme()) {
      io.answer(io.self, plain_type, "405 Method Not Allowed", "Allow: POST\r\n", "405 Use method POST!");
      return 1;
    }
    append_error(rq.chain.out(), VARNIX_ERROR_INVALID_REQUEST, nullptr);
    return json_answer(rq);
  }

  const char *content_type = io.param(io.self, varnix::cgi_variable::content_type);
  if (content_type == nullptr || strncmp(content_type, "application/json", 16) != 0) {
    if (!legacy_scheme()) {
      GOwned<char> body(g_strdup_printf("Content-Type: '%s', expected: 'application/json'",
                                        content_type != nullptr ? content_type : "(null)"));
      io.answer(io.self, plain_type, "431 Request Headers Too Large", "", body.get());
      return 1;
    }
    append_error(rq.chain.out(), VARNIX_ERROR_INVALID_REQUEST, nullptr);
    return json_answer(rq);
  }

  if (!rq.body) {
    append_error(rq.chain.out(), VARNIX_ERROR_INVALID_REQUEST, nullptr);
    return json_answer(rq);
  }

  json_stage(rq);
  return json_answer(rq);
}
