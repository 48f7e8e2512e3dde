// The records a connection brings besides the active request's input:
// GET_VALUES answered from a table (one connection, one request at a
// time), UNKNOWN_TYPE for other management types, a refusal for a second
// request on the connection, and the active request's abort.
#include "fastcgi/management.h"

#include <string.h>

#include "fastcgi/pairs.h"
#include "fastcgi/protocol.h"
#include "internal/gmem.h"

namespace varnix::fcgi {

namespace {

// The answers to FCGI_GET_VALUES: one connection, one request at a time.
struct known_value {
  const char *name;
  const char *value;
};
constexpr known_value known_values[] = {
    {"FCGI_MAX_CONNS", "1"},
    {"FCGI_MAX_REQS", "1"},
    {"FCGI_MPXS_CONNS", "0"},
};

void answer_get_values(connection &c, const record &r) {
  GOwned<guint8> content(static_cast<guint8 *>(g_malloc(r.length + 1)));
  if (!read_exact(c, content.get(), r.length) || !read_exact(c, nullptr, r.padding)) return;
  guint8 result[128];
  guint8 *to = result;
  const guint8 *p = content.get();
  const guint8 *end = p + r.length;
  bool answered[G_N_ELEMENTS(known_values)] = {};
  while (p < end) {
    pair query;
    if (!next_pair(p, end, query)) {
      c.broken = true;
      return;
    }
    for (gsize k = 0; k < G_N_ELEMENTS(known_values); ++k) {
      const char *name = known_values[k].name;
      if (!answered[k] && query.name_length == strlen(name) && memcmp(query.name, name, query.name_length) == 0) {
        append_pair(to, name, known_values[k].value);
        answered[k] = true;
      }
    }
  }
  append_record(c, get_values_result, 0, result, static_cast<gsize>(to - result));
  flush(c);
}

// A begin-request for another request while one is active.
void refuse_multiplexed(connection &c, const record &r) {
  if (!skip_record(c, r)) return;
  write_end_request(c, r.id, 0, cant_multiplex);
  flush(c);
}

}  // namespace

void management_record(connection &c, const record &r) {
  if (r.type == get_values) {
    answer_get_values(c, r);
    return;
  }
  if (!skip_record(c, r)) return;
  const guint8 body[8] = {r.type, 0, 0, 0, 0, 0, 0, 0};
  append_record(c, unknown_type, 0, body, sizeof body);
  flush(c);
}

bool next_request_record(connection &c, record &r) {
  for (;;) {
    if (!read_header(c, r)) return false;
    if (r.id == 0) {
      management_record(c, r);
    } else if (r.id != c.id) {
      // Records of inactive requests are ignored, but a new request is
      // refused: one request at a time per connection.
      if (r.type == begin_request) {
        refuse_multiplexed(c, r);
      } else {
        skip_record(c, r);
      }
    } else if (r.type == params_record || r.type == stdin_record) {
      return true;
    } else if (r.type == abort_request) {
      if (!skip_record(c, r)) return false;
      // An aborted request takes no more input: what else comes for it is
      // skipped as the records of an inactive request are.
      c.aborted = true;
      c.stdin_ended = true;
      return true;
    } else if (r.type == begin_request) {
      c.broken = true;
    } else {
      skip_record(c, r);
    }
    if (c.broken) return false;
  }
}

}  // namespace varnix::fcgi
