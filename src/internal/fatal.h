// Assertions and fatal messages of the library. They report the plain
// function name (__func__), as a C compiler would, and never depend on
// G_DISABLE_ASSERT: they are behaviour, not debugging aids.
#pragma once

#include <glib.h>
#include <stdlib.h>

#define VARNIX_ASSERT(expr)                                                      \
  do {                                                                           \
    if (G_LIKELY(expr)) {                                                        \
    } else {                                                                     \
      g_assertion_message_expr(G_LOG_DOMAIN, __FILE__, __LINE__, __func__, #expr); \
      abort();                                                                   \
    }                                                                            \
  } while (0)

#define VARNIX_ASSERT_NOT_REACHED()                                            \
  do {                                                                         \
    g_assertion_message_expr(G_LOG_DOMAIN, __FILE__, __LINE__, __func__, NULL); \
    abort();                                                                   \
  } while (0)

// A fatal message through g_log at G_LOG_LEVEL_ERROR, no domain, no prefix;
// GLib aborts the process.
#define VARNIX_FATAL(...)                              \
  do {                                                 \
    g_log(NULL, G_LOG_LEVEL_ERROR, __VA_ARGS__);       \
    abort();                                           \
  } while (0)
