// The library's process-wide state, in one home.
//
// Everything here is per process: set once by the entry point (varnix_run
// or varnix_serve) before a request is served, or by the host before that,
// and only read while requests are served:
// - the installed descriptor (the exported api, api_handler_set_api);
// - the error scheme (the exported api_error_format) and its lock
//   (prevent_setting_legacy_error_handling);
// - the caller's user level, taken from the process's group;
// - whether varnix_run has been called.
// Per request is everything else: the request core makes it and releases
// it before it returns, so nothing here changes between requests. That is
// what lets one process serve many (the FastCGI responder, whose own
// per-process state is its connection, the environment the process started
// with, and the handlers it replaced; src/fastcgi/).
//
// The exported variables are declared in the public headers (api_handler.h,
// varnix_error.h) and defined in state.cpp.
#pragma once

#include <glib.h>

#include "api_handler.h"
#include "varnix_error.h"

// The caller's level; USER_VIEWER until the group says otherwise. Read it
// through varnix::session_user_level(), which resolves a deferred lookup.
extern user_level session_user;

namespace varnix {

// The scheme as a plain number: a C host may have stored any value in the
// exported variable.
inline gint32 scheme_in_force() { return api_error_format; }
inline bool legacy_scheme() { return api_error_format == API_ERROR_FORMAT_LEGACY; }

// From here on the scheme cannot be switched.
inline void lock_scheme() { prevent_setting_legacy_error_handling = true; }

// Sets session_user from the name of the process's real group: "admin" and
// "operator" give their levels, anything else (or no group entry) leaves it.
void set_session_user_from_group();

// Defers set_session_user_from_group to the first session_user_level() call:
// methods open to viewers admit every caller, so most requests never need
// the group database.
void defer_session_user_lookup();

// The caller's level, after the deferred lookup if one is pending.
user_level session_user_level();

// Per process: varnix_run serves one request per process. True at its
// first call, false at every later one.
bool start_run();

}  // namespace varnix
