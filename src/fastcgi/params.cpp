// The parameters of a FastCGI request. The pairs of its PARAMS stream are
// gathered into one block, in the connection's own space while they fit
// and on the heap up to params_limit, and rewritten in place as the
// "NAME=VALUE" texts of the request's environment, in front of the
// environment the process started with.
#include "fastcgi/params.h"

#include <string.h>
#include <unistd.h>

#include "fastcgi/management.h"
#include "fastcgi/pairs.h"
#include "fastcgi/protocol.h"

namespace varnix::fcgi {

namespace {

// Per process, set when serving starts: the environment the process was
// started with.
char **base_environ = nullptr;
gsize base_environ_count = 0;

bool add_param_bytes(connection &c, param_set &ps, const record &r) {
  if (r.length > params_limit - ps.length) {
    c.broken = true;
    return false;
  }
  if (ps.block == nullptr) {
    ps.block = c.param_space;
    ps.capacity = sizeof c.param_space;
  }
  if (ps.length + r.length > ps.capacity) {
    gsize capacity = ps.capacity;
    while (capacity < ps.length + r.length) capacity *= 2;
    capacity = min_size(capacity, params_limit);
    if (ps.heap_block) {
      ps.heap_block.reset(static_cast<guint8 *>(g_realloc(ps.heap_block.release(), capacity)));
    } else {
      ps.heap_block.reset(static_cast<guint8 *>(g_malloc(capacity)));
      memcpy(ps.heap_block.get(), ps.block, ps.length);
    }
    ps.block = ps.heap_block.get();
    ps.capacity = capacity;
  }
  if (!read_exact(c, ps.block + ps.length, r.length)) return false;
  ps.length += r.length;
  return read_exact(c, nullptr, r.padding);
}

// A name that an environment can hold: not empty, no '=' and no zero byte.
bool usable_name(const pair &p) {
  for (gsize k = 0; k < p.name_length; ++k) {
    if (p.name[k] == '=' || p.name[k] == '\0') return false;
  }
  return p.name_length > 0;
}

// Each "NAME=VALUE" text is no longer than the pair it is made from (whose
// two lengths take at least two bytes), so the texts are written over the
// pairs already read.
bool index_params(connection &c, param_set &ps) {
  const guint8 *begin = ps.block;
  const guint8 *end = begin + ps.length;
  gsize pairs = 0;
  for (const guint8 *p = begin; p < end; ++pairs) {
    pair item;
    if (!next_pair(p, end, item)) return false;
  }
  const gsize entries = pairs + base_environ_count + 1;
  if (entries <= G_N_ELEMENTS(c.environment_space)) {
    ps.environment = c.environment_space;
  } else {
    ps.heap_environment.reset(g_new(char *, entries));
    ps.environment = ps.heap_environment.get();
  }
  char **entry = ps.environment;
  auto *to = reinterpret_cast<char *>(ps.block);
  for (const guint8 *p = begin; p < end;) {
    pair item;
    next_pair(p, end, item);
    if (!usable_name(item)) continue;
    memmove(to, item.name, item.name_length);
    to[item.name_length] = '=';
    memmove(to + item.name_length + 1, item.value, item.value_length);
    to[item.name_length + 1 + item.value_length] = '\0';
    *entry++ = to;
    to += item.name_length + item.value_length + 2;
  }
  ps.count = static_cast<gsize>(entry - ps.environment);
  for (gsize k = 0; k < base_environ_count; ++k) *entry++ = base_environ[k];
  *entry = nullptr;
  return true;
}

}  // namespace

void capture_base_environ(bool only_if_none) {
  if (only_if_none && base_environ != nullptr) return;
  base_environ = environ;
  base_environ_count = 0;
  while (base_environ != nullptr && base_environ[base_environ_count] != nullptr) ++base_environ_count;
}

void forget_base_environ() {
  base_environ = nullptr;
  base_environ_count = 0;
}

bool read_params(connection &c, param_set &ps) {
  for (;;) {
    record r;
    if (!next_request_record(c, r)) return false;
    if (c.aborted) return true;
    if (r.type == stdin_record) {
      // The body before the end of the parameters.
      c.broken = true;
      return false;
    }
    if (r.length == 0) {
      if (!read_exact(c, nullptr, r.padding)) return false;
      if (ps.length == 0 || index_params(c, ps)) return true;
      c.broken = true;
      return false;
    }
    if (!add_param_bytes(c, ps, r)) return false;
  }
}

const char *param_of(const param_set &ps, const char *name) {
  gsize length = strlen(name);
  const char *const *entries = ps.environment;
  for (gsize k = 0; k < ps.count; ++k) {
    const char *entry = entries[k];
    if (entry[0] == name[0] && strncmp(entry, name, length) == 0 && entry[length] == '=') return entry + length + 1;
  }
  return nullptr;
}

}  // namespace varnix::fcgi
