// Assertions and fatal messages of the library.
//
// Their texts are behaviour: hosts and tests match them. So they report the
// plain function name (__func__), as a C compiler would print it, rather
// than the C++ signature of G_STRFUNC; they name the unit a function
// belongs to (VARNIX_SOURCE_UNIT, which every source file defines before
// including this header) rather than __FILE__, since one unit may span
// several files; and they never depend on G_DISABLE_ASSERT.
#pragma once

#include <glib.h>
#include <stdlib.h>

#ifndef VARNIX_SOURCE_UNIT
#error "define VARNIX_SOURCE_UNIT (\"src/<unit>.cpp\") before including internal/fatal.h"
#endif

#define VARNIX_ASSERT(expr)                                                                  \
  do {                                                                                       \
    if (G_LIKELY(expr)) {                                                                    \
    } else {                                                                                 \
      g_assertion_message_expr(G_LOG_DOMAIN, VARNIX_SOURCE_UNIT, __LINE__, __func__, #expr); \
      abort();                                                                               \
    }                                                                                        \
  } while (0)

#define VARNIX_ASSERT_NOT_REACHED()                                                       \
  do {                                                                                    \
    g_assertion_message_expr(G_LOG_DOMAIN, VARNIX_SOURCE_UNIT, __LINE__, __func__, NULL); \
    abort();                                                                              \
  } while (0)

// A fatal message through g_log at G_LOG_LEVEL_ERROR, no domain, no prefix;
// GLib aborts the process.
#define VARNIX_FATAL(...)                        \
  do {                                           \
    g_log(NULL, G_LOG_LEVEL_ERROR, __VA_ARGS__); \
    abort();                                     \
  } while (0)
