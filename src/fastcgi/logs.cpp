// The log lines of a FastCGI request. The default log handler, the print
// handler and the printerr handler (which GLib uses for a failed assertion)
// are the responder's while it serves: a line logged during a request goes
// to the request's stderr stream, formatted as the default writer formats
// it; outside a request, or on a broken connection, to the handlers the
// process had.
#include "fastcgi/logs.h"

#include <stdio.h>
#include <string.h>

#include "fastcgi/protocol.h"
#include "internal/gmem.h"

namespace varnix::fcgi {

namespace {

// Per process, while serving: the handlers the responder replaced.
GLogFunc previous_log_handler = nullptr;
GPrintFunc previous_print = nullptr;
GPrintFunc previous_printerr = nullptr;
// The connection whose request is being served, for the log handler.
connection *serving = nullptr;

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

}  // namespace

void redirect_logs() {
  previous_log_handler = g_log_set_default_handler(request_log_handler, nullptr);
  previous_print = g_set_print_handler(request_print);
  previous_printerr = g_set_printerr_handler(request_printerr);
}

void restore_logs() {
  g_set_printerr_handler(previous_printerr);
  g_set_print_handler(previous_print);
  // GLib hands out its own default handler when none was set.
  if (previous_log_handler != nullptr) g_log_set_default_handler(previous_log_handler, nullptr);
}

void log_to(connection *c) { serving = c; }

}  // namespace varnix::fcgi
