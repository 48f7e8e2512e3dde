// The library's process-wide state: the installed descriptor, the error
// scheme with its lock, and the caller's user level.
#include "process/state.h"

#include <grp.h>
#include <string.h>
#include <unistd.h>

#include "process/user_levels.h"

// Per process: the descriptor that varnix_run installs.
API *api = nullptr;
// Per process: the scheme a host may switch before varnix_run, and the lock
// varnix_run sets.
api_error_format_t api_error_format = API_ERROR_FORMAT_CURRENT;
bool prevent_setting_legacy_error_handling = false;
// Per process: the caller's level.
user_level session_user = USER_VIEWER;

namespace varnix {

namespace {

bool session_user_pending = false;
bool run_started = false;

}  // namespace

void set_session_user_from_group() {
  const struct group *entry = getgrgid(getgid());
  if (entry == nullptr || entry->gr_name == nullptr) return;
  for (guint32 level = USER_ADMIN; level < USER_VIEWER; ++level) {
    if (strcmp(entry->gr_name, user_levels[level].group) == 0) {
      session_user = static_cast<user_level>(level);
      return;
    }
  }
}

void defer_session_user_lookup() { session_user_pending = true; }

user_level session_user_level() {
  if (session_user_pending) {
    session_user_pending = false;
    set_session_user_from_group();
  }
  return session_user;
}

bool start_run() {
  if (run_started) return false;
  run_started = true;
  return true;
}

}  // namespace varnix

void api_handler_set_api(API *descriptor) { api = descriptor; }

void api_handler_set_session_user(void) { varnix::set_session_user_from_group(); }
