/* api_handler.h - the API descriptor, its method table, user levels and the
 * request handler. */
#ifndef VARNIX_API_HANDLER_H
#define VARNIX_API_HANDLER_H

#include <glib.h>

#include "tree_element.h"
#include "varnix_error.h"
#include "varnix_export.h"

G_BEGIN_DECLS

/* The calling user's level, from the name of the process's real group. A
 * lower number means more rights. */
typedef enum user_level VARNIX_ENUM_INT {
  USER_ADMIN = 0,    /* group "admin" */
  USER_OPERATOR = 1, /* group "operator" */
  USER_VIEWER = 2    /* any other group, or none */
} user_level;

/* A method callback. params is the request's "params" member, borrowed (NULL
 * when absent). On success return TRUE, leave *error NULL and optionally
 * leave the members of the result in *result as an element list (the
 * library writes them under "data" and releases them). On failure append at
 * least one error to *error and return FALSE. */
typedef gboolean (*api_method_callback)(tree_element *params, GList **result, varnix_error **error);

/* Returns the text of one of the host's error codes; never NULL. The text
 * must outlive every error made from it. */
typedef const char *(*api_code2msg)(int code);

/* One entry of the method table. The entry serves versions from
 * (min_major, min_minor) up to, not including, major removed_major (0: no
 * limit); its own API version is (version_major, version_minor); from
 * (deprecated_major, deprecated_minor) on a call logs a deprecation warning
 * (deprecated_major 0: never). user_level is the least privileged level
 * allowed to call it. With raise_minor the answer carries version_minor. */
typedef struct api_method {
  const char *name; /* NULL ends the table */
  api_method_callback callback;
  guint32 min_major;
  guint32 min_minor;
  guint32 version_major;
  guint32 version_minor;
  guint32 deprecated_major;
  guint32 deprecated_minor;
  guint32 removed_major;
  enum user_level user_level;
  gboolean raise_minor;
} api_method;

/* The host's API: its current version, the texts of its error codes and the
 * method table, ended by an entry whose name is NULL. The host keeps it
 * alive and unchanged for the whole process. A C host declares it with
 * VARNIX_API_DESCRIPTOR below (a brace initialiser for the open array of
 * API itself is a GNU extension); a C++ host uses varnix.hpp, or
 * api_descriptor<N> below. */
typedef struct API {
  guint32 major;
  guint32 minor;
  api_code2msg code2msg; /* may be NULL when no host code is reported */
#ifdef __cplusplus
  /* ISO C++ has no open array member: C++ declares the first entry, at the
   * same offset, and the others follow it in the host's own descriptor
   * (api_descriptor<N>, varnix.hpp), which is what the table is read from. */
  api_method methods[1];
#else
  api_method methods[];
#endif
} API;

/* A descriptor type with room for n method entries, the terminating one
 * included, laid out like API (extension). Standard C cannot initialise the
 * open array of API, so a host that builds without GNU extensions declares
 * its descriptor with this type and hands it over with VARNIX_API_OF:
 *
 *     static VARNIX_API_DESCRIPTOR(3) thermostat_api = {
 *         .major = 1,
 *         .minor = 0,
 *         .code2msg = thermostat_code2msg,
 *         .methods = {
 *             {.name = "getTemperature", .callback = get_temperature, .min_major = 1, .version_major = 1,
 *              .user_level = USER_VIEWER},
 *             {.name = "setTarget", .callback = set_target, .min_major = 1, .version_major = 1,
 *              .user_level = USER_OPERATOR},
 *             {.name = NULL},
 *         },
 *     };
 *
 *     int main(void) { return varnix_run(VARNIX_API_OF(thermostat_api)); }
 *
 * Fields left out are 0: a user_level of 0 is USER_ADMIN, so name every
 * entry's level. */
#define VARNIX_API_DESCRIPTOR(n) \
  struct {                       \
    guint32 major;               \
    guint32 minor;               \
    api_code2msg code2msg;       \
    api_method methods[n];       \
  }

/* The API * of a descriptor declared with VARNIX_API_DESCRIPTOR, for
 * varnix_run and api_handler_set_api (extension). */
#define VARNIX_API_OF(descriptor) ((API *)(void *)&(descriptor))

/* The installed descriptor; NULL until api_handler_set_api stores one. */
VARNIX_EXPORT extern API *api;

/* Stores descriptor in api, without any check. */
VARNIX_EXPORT void api_handler_set_api(API *descriptor);

/* Sets the session's user level from the name of the process's real group:
 * "admin" or "operator"; anything else leaves it unchanged (viewer). */
VARNIX_EXPORT void api_handler_set_session_user(void);

/* Serves one request: request_method, content_type and content_length are
 * the CGI variables (any may be NULL), the body is read from fd. Writes at
 * most one answer to standard output. Returns 0 when a data document was
 * written, 1 otherwise. api must be installed (the process ends). */
VARNIX_EXPORT int api_handler_handle_request_fd(const char *request_method, const char *content_type,
                                                const char *content_length, int fd);

G_END_DECLS

#ifdef __cplusplus
#include <cstddef>

/* A descriptor with room for N entries (the terminating one included), laid
 * out like API, for C++ hosts, whose API declares one entry only:
 *
 *     static api_descriptor<3> my_api = {
 *         .major = 1, .minor = 0, .code2msg = code2msg,
 *         .methods = {{.name = "get", .callback = get, ...}, {...}, {}}};
 *     return varnix_run(my_api.get());
 *
 * varnix.hpp builds one from a checked table. */
template <std::size_t N> struct api_descriptor {
  guint32 major;
  guint32 minor;
  api_code2msg code2msg;
  api_method methods[N];

  API *get() { return reinterpret_cast<API *>(this); }
  /* For a descriptor the host made const: the library only reads it
   * (extension). */
  const API *get() const { return reinterpret_cast<const API *>(this); }
};
static_assert(offsetof(api_descriptor<1>, methods) == offsetof(API, methods),
              "api_descriptor must be laid out like API");
#endif

#endif
