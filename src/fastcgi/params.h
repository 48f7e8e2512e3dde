// The parameters of a FastCGI request: its PARAMS stream read into a
// block, turned into "NAME=VALUE" texts, and the request's environment made
// of them and of the environment the process started with.
#pragma once

#include <glib.h>

#include "fastcgi/connection.h"
#include "internal/gmem.h"

namespace varnix::fcgi {

// The request's parameters: the stream's bytes, turned in place into
// "NAME=VALUE" texts, and the request's environment: those texts, then the
// process's own environment, then NULL. getenv takes the first entry of a
// name, so the request's parameters hide the process's variables of the same
// names.
// Both live in space of the connection while they fit, as a web server's
// parameters do, and on the heap otherwise.
struct param_set {
  guint8 *block = nullptr;
  GOwned<guint8> heap_block;
  gsize length = 0;
  gsize capacity = 0;
  char **environment = nullptr;
  GOwned<char *> heap_environment;
  gsize count = 0;
};

// Takes the process's environment as it is now as the base of every
// request's environment; with only_if_none, only when none is kept yet.
void capture_base_environ(bool only_if_none = false);

// Lets go of the base environment, when serving ends.
void forget_base_environ();

// The PARAMS stream of the active request, up to its empty record. False
// when the connection has to end; an abort stops it early.
bool read_params(connection &c, param_set &ps);

// The value of the request's parameter name, or NULL.
const char *param_of(const param_set &ps, const char *name);

}  // namespace varnix::fcgi
