// FastCGI 1.0 as the responder speaks it: record types, the responder
// role, the keep-connection flag, protocol statuses, the record header, and
// the limits of records and parameters.
#pragma once

#include <glib.h>

namespace varnix::fcgi {

constexpr guint8 fcgi_version = 1;
constexpr guint8 begin_request = 1;
constexpr guint8 abort_request = 2;
constexpr guint8 end_request = 3;
constexpr guint8 params_record = 4;
constexpr guint8 stdin_record = 5;
constexpr guint8 stdout_record = 6;
constexpr guint8 stderr_record = 7;
constexpr guint8 get_values = 9;
constexpr guint8 get_values_result = 10;
constexpr guint8 unknown_type = 11;
constexpr guint16 responder_role = 1;
constexpr guint8 keep_connection = 1;
constexpr guint8 request_complete = 0;
constexpr guint8 cant_multiplex = 1;
constexpr guint8 unknown_role = 3;

constexpr gsize header_size = 8;
// A record's content, by its format.
constexpr gsize max_content = 65535;
// The parameters of one request.
constexpr gsize params_limit = 131072;

// A record's header, as read.
struct record {
  guint8 type;
  guint16 id;
  gsize length;
  gsize padding;
};

inline guint32 big_endian(const guint8 *p, int bytes) {
  guint32 v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

inline gsize min_size(gsize a, gsize b) { return a < b ? a : b; }

}  // namespace varnix::fcgi
