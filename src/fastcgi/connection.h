// One FastCGI connection and the records read from it and written to it:
// the input buffer, whole records and the stdout and stderr streams of the
// active request. A connection that fails, ends or sends a malformed
// record is broken: nothing more is read from it or written to it.
#pragma once

#include <glib.h>

#include "fastcgi/protocol.h"

namespace varnix::fcgi {

constexpr gsize in_capacity = 16384;
constexpr gsize out_capacity = 16384;

// One connection and its active request (id 0: none). Input and output go
// through one fixed buffer each; large stream contents bypass the output
// buffer. The last record in the output buffer stays open while it belongs
// to the stream being written, so that a stream's pieces share records.
struct connection {
  int in_fd;
  int out_fd;
  int listen_fd;  // -1: none; else an idle connection gives way to a waiting one
  bool broken;    // failed, ended or malformed: nothing more is read or written
  gsize in_start;
  gsize in_end;
  gsize out_len;
  bool open;
  guint8 open_type;
  gsize open_at;
  guint16 id;
  bool stdin_ended;
  bool aborted;
  bool stderr_used;
  gsize stdin_left;
  gsize stdin_padding;
  gsize bytes_moved;
  guint8 in[in_capacity];
  guint8 out[out_capacity];
  guint8 param_space[8192];
  char *environment_space[256];
};

// Exactly len bytes of input into dest, or thrown away when dest is NULL.
bool read_exact(connection &c, void *dest, gsize len);

// The next record's header; a record of another version breaks the
// connection.
bool read_header(connection &c, record &r);

// Reads past the content and padding of r.
bool skip_record(connection &c, const record &r);

// Writes what the output buffer holds and closes its open record.
void flush(connection &c);

// A whole record (not a stream's), content of at most out_capacity -
// header_size bytes.
void append_record(connection &c, guint8 type, guint16 id, const guint8 *content, gsize length);

// Appends to the stream of the given type of the active request.
void stream_write(connection &c, guint8 type, const char *data, gsize len);

void write_end_request(connection &c, guint16 id, guint32 app_status, guint8 protocol_status);

}  // namespace varnix::fcgi
