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
#define VARNIX_SOURCE_UNIT "src/fastcgi.cpp"

#include "fastcgi.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "internal/fastcgi_responder.h"
#include "internal/gmem.h"
#include "internal/log.h"
#include "internal/process_setup.h"
#include "internal/process_state.h"
#include "internal/request_io.h"

namespace {

using varnix::GOwned;

// Record types, the responder role, the keep-connection flag and the
// protocol statuses of FastCGI 1.0.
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
constexpr gsize max_content = 65535;
constexpr gsize params_limit = 131072;
constexpr gsize in_capacity = 16384;
constexpr gsize out_capacity = 16384;
// A request that moved more than this many bytes (parameters, body and
// answer) may have left a large peak behind: the free memory goes back to
// the system after it.
constexpr gsize trim_after_bytes = 32768;
constexpr int stall_seconds = 30;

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

struct record {
  guint8 type;
  guint16 id;
  gsize length;
  gsize padding;
};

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

// One connection at a time per process.
connection the_connection;
// The connection whose request is being served, for the log handler.
connection *serving = nullptr;

// Per process, set when serving starts: the environment the process was
// started with, the addresses allowed to connect over TCP, the handlers the
// responder replaced, and the stop request of SIGTERM.
char **base_environ = nullptr;
gsize base_environ_count = 0;
struct address {
  guint8 bytes[16];
};
// Plain pointers, not owners: a global owner would need a destructor at
// exit, registered at every start of every host, CGIs included.
address *allowed_addresses = nullptr;
gsize allowed_address_count = 0;
bool addresses_restricted = false;
GLogFunc previous_log_handler = nullptr;
GPrintFunc previous_print = nullptr;
GPrintFunc previous_printerr = nullptr;
volatile sig_atomic_t stop_requested = 0;
bool stop_handler_installed = false;

gsize min_size(gsize a, gsize b) { return a < b ? a : b; }

// ---------------------------------------------------------------- input

// One read into buffer, repeated while interrupted: the count, or 0 at the
// end of input or on a failure (a stall included), which break the
// connection.
gsize read_once(connection &c, void *buffer, gsize len) {
  for (;;) {
    ssize_t n = read(c.in_fd, buffer, len);
    if (n > 0) return static_cast<gsize>(n);
    if (n < 0 && errno == EINTR) continue;
    c.broken = true;
    return 0;
  }
}

// Exactly len bytes of input into dest, or thrown away when dest is NULL.
bool read_exact(connection &c, void *dest, gsize len) {
  auto *to = static_cast<guint8 *>(dest);
  while (len > 0) {
    if (c.broken) return false;
    gsize buffered = c.in_end - c.in_start;
    if (buffered > 0) {
      gsize n = min_size(buffered, len);
      if (to != nullptr) {
        memcpy(to, c.in + c.in_start, n);
        to += n;
      }
      c.in_start += n;
      len -= n;
      continue;
    }
    c.in_start = 0;
    c.in_end = 0;
    if (to != nullptr && len >= in_capacity) {
      gsize n = read_once(c, to, len);
      to += n;
      len -= n;
    } else {
      c.in_end = read_once(c, c.in, in_capacity);
    }
  }
  return !c.broken;
}

guint32 big_endian(const guint8 *p, int bytes) {
  guint32 v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

bool read_header(connection &c, record &r) {
  guint8 h[header_size];
  if (!read_exact(c, h, header_size)) return false;
  if (h[0] != fcgi_version) {
    c.broken = true;
    return false;
  }
  r = {h[1], static_cast<guint16>(big_endian(h + 2, 2)), big_endian(h + 4, 2), h[6]};
  return true;
}

bool skip_record(connection &c, const record &r) { return read_exact(c, nullptr, r.length + r.padding); }

// ---------------------------------------------------------------- output

bool write_all(connection &c, struct iovec *iov, int count) {
  while (count > 0 && !c.broken) {
    ssize_t n = writev(c.out_fd, iov, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      c.broken = true;
      break;
    }
    auto done = static_cast<gsize>(n);
    while (count > 0 && done >= iov->iov_len) {
      done -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<guint8 *>(iov->iov_base) + done;
      iov->iov_len -= done;
    }
  }
  return !c.broken;
}

void flush(connection &c) {
  if (c.out_len > 0 && !c.broken) {
    struct iovec v = {c.out, c.out_len};
    write_all(c, &v, 1);
  }
  c.out_len = 0;
  c.open = false;
}

void put_header(guint8 *at, guint8 type, guint16 id, gsize length) {
  at[0] = fcgi_version;
  at[1] = type;
  at[2] = static_cast<guint8>(id >> 8);
  at[3] = static_cast<guint8>(id);
  at[4] = static_cast<guint8>(length >> 8);
  at[5] = static_cast<guint8>(length);
  at[6] = 0;
  at[7] = 0;
}

// A whole record (not a stream's), content of at most out_capacity -
// header_size bytes.
void append_record(connection &c, guint8 type, guint16 id, const guint8 *content, gsize length) {
  if (c.broken) return;
  if (out_capacity - c.out_len < header_size + length) flush(c);
  put_header(c.out + c.out_len, type, id, length);
  if (length > 0) memcpy(c.out + c.out_len + header_size, content, length);
  c.out_len += header_size + length;
  c.open = false;
}

// Appends to the stream of the given type of the active request.
void stream_write(connection &c, guint8 type, const char *data, gsize len) {
  if (type == stdout_record) c.bytes_moved += len;
  while (len > 0 && !c.broken) {
    if (c.open && c.open_type == type) {
      gsize open_length = c.out_len - c.open_at - header_size;
      gsize room = min_size(max_content - open_length, out_capacity - c.out_len);
      if (room > 0) {
        gsize n = min_size(room, len);
        memcpy(c.out + c.out_len, data, n);
        c.out_len += n;
        put_header(c.out + c.open_at, type, c.id, open_length + n);
        data += n;
        len -= n;
        continue;
      }
    }
    if (out_capacity - c.out_len < header_size + min_size(len, 512)) flush(c);
    if (c.out_len == 0 && len >= out_capacity - header_size) {
      // Too large for the buffer: a record of its own, straight from data.
      gsize n = min_size(len, max_content);
      guint8 head[header_size];
      put_header(head, type, c.id, n);
      struct iovec v[2] = {{head, header_size}, {const_cast<char *>(data), n}};
      write_all(c, v, 2);
      data += n;
      len -= n;
      continue;
    }
    put_header(c.out + c.out_len, type, c.id, 0);
    c.open = true;
    c.open_type = type;
    c.open_at = c.out_len;
    c.out_len += header_size;
  }
}

void write_end_request(connection &c, guint16 id, guint32 app_status, guint8 protocol_status) {
  const guint8 body[8] = {static_cast<guint8>(app_status >> 24),
                          static_cast<guint8>(app_status >> 16),
                          static_cast<guint8>(app_status >> 8),
                          static_cast<guint8>(app_status),
                          protocol_status,
                          0,
                          0,
                          0};
  append_record(c, end_request, id, body, sizeof body);
}

// ---------------------------------------------------------------- name-value pairs

struct pair {
  const guint8 *name;
  gsize name_length;
  const guint8 *value;
  gsize value_length;
};

// A length of a pair: one byte below 128, else four with the top bit clear.
bool pair_length(const guint8 *&p, const guint8 *end, gsize &length) {
  if (p >= end) return false;
  if (*p < 0x80) {
    length = *p++;
    return true;
  }
  if (end - p < 4) return false;
  length = big_endian(p, 4) & 0x7fffffffu;
  p += 4;
  return true;
}

bool next_pair(const guint8 *&p, const guint8 *end, pair &out) {
  if (!pair_length(p, end, out.name_length) || !pair_length(p, end, out.value_length)) return false;
  auto left = static_cast<gsize>(end - p);
  if (out.name_length > left || out.value_length > left - out.name_length) return false;
  out.name = p;
  out.value = p + out.name_length;
  p += out.name_length + out.value_length;
  return true;
}

void append_pair(guint8 *&to, const char *name, const char *value) {
  gsize name_length = strlen(name);
  gsize value_length = strlen(value);
  *to++ = static_cast<guint8>(name_length);
  *to++ = static_cast<guint8>(value_length);
  memcpy(to, name, name_length);
  to += name_length;
  memcpy(to, value, value_length);
  to += value_length;
}

// ---------------------------------------------------------------- management records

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

// A record of request id 0.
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

// A begin-request for another request while one is active.
void refuse_multiplexed(connection &c, const record &r) {
  if (!skip_record(c, r)) return;
  write_end_request(c, r.id, 0, cant_multiplex);
  flush(c);
}

// Reads records until one of the active request's PARAMS or STDIN records
// (its content still unread) or its abort; handles everything else.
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

// ---------------------------------------------------------------- parameters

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

// The PARAMS stream of the active request, up to its empty record. False
// when the connection has to end; an abort stops it early.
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

// ---------------------------------------------------------------- the request's side of the core

struct fcgi_request {
  connection *c;
  const param_set *params;
};

const char *request_param(void *self, varnix::cgi_variable variable) {
  return param_of(*static_cast<fcgi_request *>(self)->params, varnix::name_of(variable));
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

void stdout_text(connection &c, const char *text) { stream_write(c, stdout_record, text, strlen(text)); }

template <gsize N> void stdout_literal(connection &c, const char (&text)[N]) {
  stream_write(c, stdout_record, text, N - 1);
}

void request_answer(void *self, varnix::answer_form form, const char *status, const char *extra_headers,
                    const char *body) {
  connection &c = *static_cast<fcgi_request *>(self)->c;
  if (form == varnix::answer_form::json) {
    stdout_literal(c, "Content-Type: application/json; charset=utf-8\r\nStatus: ");
  } else {
    stdout_literal(c, "Content-Type: text/plain; charset=utf-8\r\nStatus: ");
  }
  stdout_text(c, status);
  stdout_literal(c, "\r\n");
  if (*extra_headers != '\0') stdout_text(c, extra_headers);
  stdout_literal(c, "\r\n");
  stdout_text(c, body);
}

// The lowest address the main thread's stack may grow to, and the page
// size: the deepest nesting touches hundreds of KiB of stack, which stay
// resident after the request unless given back. The kernel keeps the
// stack's whole reach (its rlimit, and at least 128 MiB below its top) free
// of other mappings, so the reach below the current frame, capped at
// 64 MiB, is the stack's own. Another thread's stack is left alone.
guint8 *stack_low = nullptr;
gsize page_size = 4096;

void find_stack() {
  stack_low = nullptr;
  long page = sysconf(_SC_PAGESIZE);
  if (page > 0) page_size = static_cast<gsize>(page);
  if (syscall(SYS_gettid) != getpid()) return;
  struct rlimit limit;
  if (getrlimit(RLIMIT_STACK, &limit) != 0) return;
  const guintptr cap = guintptr{64} << 20;
  guintptr reach = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > cap ? cap : limit.rlim_cur;
  volatile guint8 here = 0;
  auto current = reinterpret_cast<guintptr>(&here);
  if (current <= reach) return;
  stack_low = reinterpret_cast<guint8 *>(current - reach);
}

// Gives the free heap and the stack below this frame (but for a margin)
// back to the system.
void give_back_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
  if (stack_low == nullptr) return;
  volatile guint8 here = 0;
  auto top = reinterpret_cast<guintptr>(&here) & ~static_cast<guintptr>(page_size - 1);
  const guintptr margin = 16 * page_size;
  auto low = (reinterpret_cast<guintptr>(stack_low) + page_size - 1) & ~static_cast<guintptr>(page_size - 1);
  if (top <= low + margin) return;
  madvise(reinterpret_cast<void *>(low), top - margin - low, MADV_DONTNEED);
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
      char **saved_environ = environ;
      if (params.environment != nullptr) environ = params.environment;
      serving = &c;
      if (param_of(params, "REQUEST_METHOD") == nullptr) {
        VARNIX_LOG(varnix::user_log_level(), "Missing environment variable REQUEST_METHOD");
      } else {
        varnix::request_io io{request_param, request_read, request_answer, &request};
        result = varnix::serve_request(io);
      }
      serving = nullptr;
      environ = saved_environ;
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

// ---------------------------------------------------------------- logs of a request

// While a request is served, its log lines go to its stderr stream, as
// GLib's default writer would print them on a CGI's standard error.
connection *log_connection() { return serving != nullptr && !serving->broken ? serving : nullptr; }

const char *priority_of(int level) {
  if (level & G_LOG_LEVEL_ERROR) return "3";
  if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) return "4";
  if (level & G_LOG_LEVEL_INFO) return "6";
  if (level & G_LOG_LEVEL_DEBUG) return "7";
  return "5";
}

void request_log_handler(const gchar *domain, GLogLevelFlags level_flags, const gchar *message, gpointer) {
  // Levels from 256 on (the library's missing REQUEST_METHOD message among
  // them) are no enumerator of GLogLevelFlags: the bits are read as an int.
  int level = 0;
  memcpy(&level, &level_flags, sizeof level);
  connection *c = log_connection();
  if (c == nullptr || (level & G_LOG_FLAG_RECURSION) != 0) {
    if (previous_log_handler != nullptr) {
      previous_log_handler(domain, static_cast<GLogLevelFlags>(level), message, nullptr);
    } else {
      g_log_default_handler(domain, static_cast<GLogLevelFlags>(level), message, nullptr);
    }
    return;
  }
  // The fields and the level that g_log_default_handler hands to the
  // default writer.
  auto plain = static_cast<GLogLevelFlags>(level & ~G_LOG_FLAG_FATAL);
  if (g_log_writer_default_would_drop(plain, domain)) return;
  GLogField fields[4] = {
      {"GLIB_OLD_LOG_API", "1", -1},
      {"MESSAGE", message, -1},
      {"PRIORITY", priority_of(level), -1},
      {"GLIB_DOMAIN", domain, -1},
  };
  GOwned<char> line(g_log_writer_format_fields(plain, fields, domain != nullptr ? 4 : 3, FALSE));
  c->stderr_used = true;
  stream_write(*c, stderr_record, line.get(), strlen(line.get()));
  stream_write(*c, stderr_record, "\n", 1);
  // A fatal message ends the process right after this.
  if ((level & G_LOG_FLAG_FATAL) != 0) flush(*c);
}

void request_print(const gchar *text) {
  if (connection *c = log_connection()) {
    c->stderr_used = true;
    stream_write(*c, stderr_record, text, strlen(text));
  } else if (previous_print != nullptr) {
    previous_print(text);
  } else {
    printf("%s", text);
  }
}

// GLib prints a failed assertion here just before it aborts.
void request_printerr(const gchar *text) {
  if (connection *c = log_connection()) {
    c->stderr_used = true;
    stream_write(*c, stderr_record, text, strlen(text));
    flush(*c);
  } else if (previous_printerr != nullptr) {
    previous_printerr(text);
  } else {
    fputs(text, stderr);
  }
}

// ---------------------------------------------------------------- the process's loop

void on_stop_signal(int) { stop_requested = 1; }

// SIGTERM asks for an orderly stop, unless the host handles it itself.
void install_stop_handler() {
  struct sigaction current;
  if (sigaction(SIGTERM, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
      current.sa_handler != SIG_DFL) {
    return;
  }
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait for the next request or connection ends at once.
  action.sa_flags = 0;
  stop_handler_installed = sigaction(SIGTERM, &action, nullptr) == 0;
}

void remove_stop_handler() {
  if (!stop_handler_installed) return;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  stop_handler_installed = false;
}

// Waits until fd has input; false when a stop was asked for first, or when
// a new connection waits on yield_to (not -1) before fd has any input: an
// idle connection then gives way, since one process serves one connection
// at a time. SIGTERM is blocked from the test of the flag until ppoll
// unblocks it, so that a signal cannot slip in between.
bool wait_for_input(int fd, int yield_to = -1) {
  struct pollfd p[2] = {{fd, POLLIN, 0}, {yield_to, POLLIN, 0}};
  const nfds_t count = yield_to >= 0 ? 2 : 1;
  sigset_t term;
  sigset_t before;
  if (stop_handler_installed) {
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &before);
  }
  bool go_on = true;
  for (;;) {
    if (stop_handler_installed && stop_requested != 0) {
      go_on = false;
      break;
    }
    // ppoll by its system call: the kernel's signal set is _NSIG bits.
    long n = stop_handler_installed ? syscall(SYS_ppoll, p, count, nullptr, &before, _NSIG / 8) : poll(p, count, -1);
    if (n < 0 && errno == EINTR) continue;
    // An error is for the read or accept that follows to report.
    if (n < 0 || p[0].revents != 0) break;
    if (count == 2 && p[1].revents != 0) {
      go_on = false;
      break;
    }
  }
  if (stop_handler_installed) sigprocmask(SIG_SETMASK, &before, nullptr);
  return go_on;
}

void map_address(const struct sockaddr_storage &peer, address &out, bool &ok) {
  ok = true;
  memset(out.bytes, 0, sizeof out.bytes);
  if (peer.ss_family == AF_INET) {
    const auto &v4 = reinterpret_cast<const struct sockaddr_in &>(peer);
    out.bytes[10] = 0xff;
    out.bytes[11] = 0xff;
    memcpy(out.bytes + 12, &v4.sin_addr, 4);
  } else if (peer.ss_family == AF_INET6) {
    const auto &v6 = reinterpret_cast<const struct sockaddr_in6 &>(peer);
    memcpy(out.bytes, &v6.sin6_addr, 16);
  } else {
    ok = false;
  }
}

// FCGI_WEB_SERVER_ADDRS: the addresses, IPv4 or IPv6, separated by commas,
// from which a TCP connection is accepted; others are closed at once. An
// entry that is no address admits nobody.
void read_allowed_addresses() {
  const char *list = getenv("FCGI_WEB_SERVER_ADDRS");
  addresses_restricted = list != nullptr;
  allowed_address_count = 0;
  if (list == nullptr) return;
  gchar **items = g_strsplit(list, ",", -1);
  g_free(allowed_addresses);
  allowed_addresses = g_new0(address, g_strv_length(items) + 1);
  for (gchar **item = items; *item != nullptr; ++item) {
    g_strstrip(*item);
    address &a = allowed_addresses[allowed_address_count];
    struct in_addr v4;
    if (inet_pton(AF_INET, *item, &v4) == 1) {
      a.bytes[10] = 0xff;
      a.bytes[11] = 0xff;
      memcpy(a.bytes + 12, &v4, 4);
      ++allowed_address_count;
    } else if (inet_pton(AF_INET6, *item, a.bytes) == 1) {
      ++allowed_address_count;
    }
  }
  g_strfreev(items);
}

bool peer_allowed(const struct sockaddr_storage &peer) {
  if (!addresses_restricted) return true;
  address a;
  bool ok = false;
  map_address(peer, a, ok);
  if (!ok) return false;
  for (gsize k = 0; k < allowed_address_count; ++k) {
    if (memcmp(allowed_addresses[k].bytes, a.bytes, sizeof a.bytes) == 0) return true;
  }
  return false;
}

bool is_tcp(int fd) {
  struct sockaddr_storage local;
  socklen_t length = sizeof local;
  if (getsockname(fd, reinterpret_cast<struct sockaddr *>(&local), &length) != 0) return false;
  return local.ss_family == AF_INET || local.ss_family == AF_INET6;
}

void set_stall_limit(int fd) {
  struct timeval limit = {stall_seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void capture_base_environ() {
  base_environ = environ;
  base_environ_count = 0;
  while (base_environ != nullptr && base_environ[base_environ_count] != nullptr) ++base_environ_count;
}

}  // namespace

bool varnix::is_listening_socket(int fd) {
  int listening = 0;
  socklen_t length = sizeof listening;
  return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening != 0;
}

void varnix::serve_fastcgi_connection(int in_fd, int out_fd, int listen_fd) {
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
  if (base_environ == nullptr) capture_base_environ();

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
    if (!keep || stop_requested) break;
  }
  flush(c);
}

int varnix::serve_fastcgi(int listen_fd) {
  capture_base_environ();
  find_stack();
  read_allowed_addresses();
  defer_session_user_lookup();
  seed_json_hashes();
  previous_log_handler = g_log_set_default_handler(request_log_handler, nullptr);
  previous_print = g_set_print_handler(request_print);
  previous_printerr = g_set_printerr_handler(request_printerr);
  stop_requested = 0;
  install_stop_handler();
  const bool tcp = is_tcp(listen_fd);

  while (wait_for_input(listen_fd)) {
    struct sockaddr_storage peer;
    socklen_t length = sizeof peer;
    int fd = accept(listen_fd, reinterpret_cast<struct sockaddr *>(&peer), &length);
    if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors or memory for now: try again a little later.
        poll(nullptr, 0, 100);
        continue;
      }
      // Interrupted, or a connection that failed before it was taken.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EPROTO ||
          errno == EPERM || errno == ENETDOWN || errno == ENOPROTOOPT || errno == EHOSTDOWN || errno == ENONET ||
          errno == EHOSTUNREACH || errno == ENETUNREACH) {
        continue;
      }
      // No socket to accept on any more: the orderly end.
      break;
    }
    if (tcp && !peer_allowed(peer)) {
      close(fd);
      continue;
    }
    set_stall_limit(fd);
    serve_fastcgi_connection(fd, fd, listen_fd);
    close(fd);
    if (stop_requested) break;
  }

  remove_stop_handler();
  g_set_printerr_handler(previous_printerr);
  g_set_print_handler(previous_print);
  // GLib hands out its own default handler when none was set.
  if (previous_log_handler != nullptr) g_log_set_default_handler(previous_log_handler, nullptr);
  g_free(allowed_addresses);
  allowed_addresses = nullptr;
  base_environ = nullptr;
  base_environ_count = 0;
  return 0;
}

int varnix_serve(API *descriptor, int listen_fd) {
  varnix::set_up_process(descriptor);
  if (!varnix::is_listening_socket(listen_fd)) return 1;
  return varnix::serve_fastcgi(listen_fd);
}
