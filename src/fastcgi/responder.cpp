// Persistent mode: the FastCGI 1.0 responder. One request at a time per
// process: a connection's records are read into the request's parameters
// and body, the request is served by the same request core as a CGI
// request, and its answer and log lines go back as the request's stdout and
// stderr streams.
//
// Limits, all checked before anything is allocated: a record's content is at
// most 65535 bytes by its format; the parameters of one request at most
// 128 KiB; the body is read by the request core with the CGI path's limits.
// A malformed record, a connection that ends or fails, or a peer that stalls
// for 30 seconds in the middle of a request ends that connection, never the
// process.
#include "fastcgi/responder.h"

#include <string.h>
#include <unistd.h>

#include "fastcgi/connection.h"
#include "fastcgi/logs.h"
#include "fastcgi/management.h"
#include "fastcgi/params.h"
#include "fastcgi/protocol.h"
#include "fastcgi/stop.h"
#include "internal/log.h"
#include "process/memory.h"
#include "request/request_io.h"

namespace varnix {

using namespace fcgi;

namespace {

// A request that moved more than this many bytes (parameters, body and
// answer) may have left a large peak behind: the free memory goes back to
// the system after it.
constexpr gsize trim_after_bytes = 32768;

// Per process: one connection at a time.
connection the_connection;

// The request's side of the request core: its parameters, its STDIN stream
// as the body, and its STDOUT stream for the answer.
struct fcgi_request {
  connection *c;
  const param_set *params;
};

const char *request_param(void *self, cgi_variable variable) {
  return param_of(*static_cast<fcgi_request *>(self)->params, name_of(variable));
}

// The next piece of the body: reads records up to the next STDIN content,
// the end of the stream, an abort or the end of the connection.
void next_body_record(connection &c) {
  record r;
  if (!next_request_record(c, r)) return;
  if (c.aborted) {
    c.stdin_ended = true;
  } else if (r.type == params_record) {
    skip_record(c, r);
  } else if (r.length == 0) {
    c.stdin_ended = true;
    read_exact(c, nullptr, r.padding);
  } else {
    c.stdin_left = r.length;
    c.stdin_padding = r.padding;
  }
}

gsize request_read(void *self, char *buffer, gsize len) {
  connection &c = *static_cast<fcgi_request *>(self)->c;
  while (c.stdin_left == 0) {
    if (c.stdin_ended || c.broken) return 0;
    next_body_record(c);
  }
  gsize n = min_size(len, c.stdin_left);
  if (!read_exact(c, buffer, n)) return 0;
  c.stdin_left -= n;
  c.bytes_moved += n;
  if (c.stdin_left == 0 && !read_exact(c, nullptr, c.stdin_padding)) return 0;
  return n;
}

void request_write(void *self, const char *text) {
  stream_write(*static_cast<fcgi_request *>(self)->c, stdout_record, text, strlen(text));
}

// Serves the request that began with id: its parameters, the request core
// with the request's environment in place, the rest of its body, and its
// end. False when the connection has to end.
bool serve_one(connection &c, guint16 id) {
  c.id = id;
  c.stdin_ended = false;
  c.aborted = false;
  c.stderr_used = false;
  c.stdin_left = 0;
  c.stdin_padding = 0;
  c.bytes_moved = 0;

  int result = 1;
  gsize params_length = 0;
  {
    param_set params;
    if (!read_params(c, params)) return false;
    params_length = params.length;
    if (!c.aborted) {
      fcgi_request request{&c, &params};
      if (params.environment != nullptr) environ = params.environment;
      log_to(&c);
      if (param_of(params, "REQUEST_METHOD") == nullptr) {
        VARNIX_LOG(user_log_level(), "Missing environment variable REQUEST_METHOD");
      } else {
        request_io io{request_param, request_read, request_write, &request};
        result = serve_request(io);
      }
      log_to(nullptr);
      restore_process_environment();
    }
  }
  // What the request core did not read of the body.
  while (!c.stdin_ended && !c.broken) {
    if (c.stdin_left > 0) {
      if (!read_exact(c, nullptr, c.stdin_left + c.stdin_padding)) break;
      c.stdin_left = 0;
    }
    next_body_record(c);
  }
  if (!c.broken) {
    append_record(c, stdout_record, id, nullptr, 0);
    if (c.stderr_used) append_record(c, stderr_record, id, nullptr, 0);
    write_end_request(c, id, static_cast<guint32>(result), request_complete);
    flush(c);
  }
  c.id = 0;
  if (params_length + c.bytes_moved > trim_after_bytes) give_back_memory();
  return !c.broken;
}

}  // namespace

void serve_fastcgi_connection(int in_fd, int out_fd, int listen_fd) {
  connection &c = the_connection;
  c.in_fd = in_fd;
  c.out_fd = out_fd;
  c.listen_fd = listen_fd;
  c.broken = false;
  c.in_start = 0;
  c.in_end = 0;
  c.out_len = 0;
  c.open = false;
  c.id = 0;
  copy_process_environment();

  while (!c.broken) {
    if (c.in_start == c.in_end && !wait_for_input(c.in_fd, c.listen_fd)) break;
    record r;
    if (!read_header(c, r)) break;
    if (r.id == 0) {
      management_record(c, r);
      continue;
    }
    if (r.type != begin_request) {
      skip_record(c, r);
      continue;
    }
    guint8 body[8];
    if (r.length != sizeof body) {
      c.broken = true;
      break;
    }
    if (!read_exact(c, body, sizeof body) || !read_exact(c, nullptr, r.padding)) break;
    bool keep = (body[2] & keep_connection) != 0;
    if (big_endian(body, 2) != responder_role) {
      write_end_request(c, r.id, 0, unknown_role);
      flush(c);
    } else if (!serve_one(c, r.id)) {
      break;
    }
    if (!keep || stop_asked()) break;
  }
  flush(c);
}

}  // namespace varnix
