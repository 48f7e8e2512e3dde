/* api_version_handler.h - "major.minor" version texts. */
#ifndef VARNIX_API_VERSION_HANDLER_H
#define VARNIX_API_VERSION_HANDLER_H

#include <glib.h>

#include "varnix_export.h"

G_BEGIN_DECLS

/* Parses version_string as two non-negative decimal numbers around its first
 * point and stores them. Returns FALSE, storing nothing, when the text is
 * not of that form. No argument may be NULL (the process ends). */
VARNIX_EXPORT gboolean api_version_handler_parse_version(const char *version_string, int *major_buffer,
                                                         int *minor_buffer);

G_END_DECLS

#endif
