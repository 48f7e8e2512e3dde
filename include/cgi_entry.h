/* cgi_entry.h - the entry point of a CGI host program. */
#ifndef VARNIX_CGI_ENTRY_H
#define VARNIX_CGI_ENTRY_H

#include <glib.h>

#include "api_handler.h"
#include "varnix_export.h"

G_BEGIN_DECLS

/* Serves this process's request with descriptor: turns off core dumps, locks
 * the error scheme, ignores SIGPIPE, installs the descriptor, reads the CGI
 * variables and the caller's group, and answers on standard output.
 * Returns the exit status: 0 when a data document was written, 1 otherwise
 * (also when REQUEST_METHOD is not set; then nothing is written).
 *
 * Extensions:
 *   - When REQUEST_METHOD is not set and standard input is a listening
 *     socket (the web server started the host as a FastCGI application),
 *     it serves FastCGI requests on it instead, as varnix_serve (fastcgi.h)
 *     does, and returns 0 after an orderly shutdown.
 *   - When REQUEST_METHOD is not set and VARNIX_CHECK_TABLE is (to any
 *     value), it serves nothing: it checks the descriptor's method table,
 *     writes what it finds on standard output (the mistakes that make an
 *     entry or a version unreachable, and notes), and returns 0 when the
 *     table has no mistake, 1 otherwise. `varnix-run --check-table HOST`
 *     runs a host this way. A CGI request never reads the variable.
 *   - When REQUEST_METHOD is not set and standard input is a terminal, the
 *     missing-variable message is followed by one line saying how to try
 *     the host with varnix-run.
 *   - It serves one request per process: a second call logs a warning and
 *     returns 1 at once, without reading or writing anything. */
VARNIX_EXPORT int varnix_run(API *descriptor);

/* Makes the process ignore SIGPIPE; returns sigaction's result. */
VARNIX_EXPORT int init_signals(void);

G_END_DECLS

#endif
