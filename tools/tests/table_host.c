/* table_host.c - a C host whose method table varnix-run --check-table
 * checks: TABLE=sound (the default), mistakes, no_current, empty or
 * major_zero picks the descriptor. */
#include <stdlib.h>
#include <string.h>

#include <varnix.h>

static gboolean answer(tree_element *params, GList **result, varnix_error **error) {
  (void)params;
  (void)result;
  (void)error;
  return TRUE;
}

/* Every entry can be called, and the API's version is offered. */
static VARNIX_API_DESCRIPTOR(4) sound_api = {
    .major = 2,
    .minor = 1,
    .methods =
        {
            {.name = "getStatus",
             .callback = answer,
             .min_major = 1,
             .version_major = 1,
             .removed_major = 2,
             .user_level = USER_VIEWER},
            {.name = "getStatus",
             .callback = answer,
             .min_major = 2,
             .version_major = 2,
             .version_minor = 1,
             .user_level = USER_VIEWER},
            {.name = "setZone", .callback = answer, .min_major = 1, .version_major = 1, .user_level = USER_OPERATOR},
            {.name = NULL},
        },
};

/* One mistake (or note) per entry, in the order the check reports them. */
static VARNIX_API_DESCRIPTOR(11) mistakes_api = {
    .major = 2,
    .minor = 1,
    .methods =
        {
            /* 1: sound; it serves every version from 1.0 on. */
            {.name = "getStatus",
             .callback = answer,
             .min_major = 1,
             .version_major = 2,
             .version_minor = 1,
             .user_level = USER_VIEWER},
            /* 2: entry 1 serves all its versions first. */
            {.name = "getStatus", .callback = answer, .min_major = 2, .version_major = 2, .user_level = USER_VIEWER},
            /* 3: no callback. */
            {.name = "setZone", .min_major = 1, .version_major = 1, .user_level = USER_OPERATOR},
            /* 4: the library answers getSupportedVersions itself. */
            {.name = "getSupportedVersions",
             .callback = answer,
             .min_major = 1,
             .version_major = 1,
             .user_level = USER_VIEWER},
            /* 5: its own version lies above the API's 2.1. */
            {.name = "getSchedule",
             .callback = answer,
             .min_major = 2,
             .min_minor = 5,
             .version_major = 2,
             .version_minor = 5,
             .user_level = USER_VIEWER},
            /* 6: not a user level. */
            {.name = "reboot", .callback = answer, .min_major = 1, .version_major = 1, .user_level = 7},
            /* 7: its lowest version lies above its own. */
            {.name = "setTime",
             .callback = answer,
             .min_major = 1,
             .min_minor = 3,
             .version_major = 1,
             .version_minor = 2,
             .user_level = USER_OPERATOR},
            /* 8: removed in the major it is introduced in. */
            {.name = "getLegacy",
             .callback = answer,
             .min_major = 2,
             .version_major = 2,
             .removed_major = 2,
             .user_level = USER_VIEWER},
            /* 9: its own version has major 0. */
            {.name = "getZero", .callback = answer, .user_level = USER_VIEWER},
            /* 10: admins only, or a level left out: a note. */
            {.name = "factoryReset", .callback = answer, .min_major = 1, .version_major = 1},
            {.name = NULL},
        },
};

/* Sound entries, none of which offers the API's 2.1. */
static VARNIX_API_DESCRIPTOR(2) no_current_api = {
    .major = 2,
    .minor = 1,
    .methods =
        {
            {.name = "getStatus", .callback = answer, .min_major = 1, .version_major = 2, .user_level = USER_VIEWER},
            {.name = NULL},
        },
};

static VARNIX_API_DESCRIPTOR(1) empty_api = {.major = 1, .minor = 0, .methods = {{.name = NULL}}};

static VARNIX_API_DESCRIPTOR(2) major_zero_api = {
    .major = 0,
    .minor = 3,
    .methods =
        {
            {.name = "getStatus", .callback = answer, .version_minor = 3, .user_level = USER_VIEWER},
            {.name = NULL},
        },
};

int main(void) {
  const char *table = getenv("TABLE");
  API *descriptor = VARNIX_API_OF(sound_api);
  if (table != NULL && strcmp(table, "mistakes") == 0) descriptor = VARNIX_API_OF(mistakes_api);
  if (table != NULL && strcmp(table, "no_current") == 0) descriptor = VARNIX_API_OF(no_current_api);
  if (table != NULL && strcmp(table, "empty") == 0) descriptor = VARNIX_API_OF(empty_api);
  if (table != NULL && strcmp(table, "major_zero") == 0) descriptor = VARNIX_API_OF(major_zero_api);
  return varnix_run(descriptor);
}
