// Helpers shared by the error model's test programs (and the regular
// expressions by any death test): fatal logs and failed assertions as GLib
// prints them, the error document reduced to compact JSON, and a host
// descriptor whose code2msg the test chooses.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <jansson.h>
#include <stdlib.h>

#include <string>

#include "api_handler.h"
#include "varnix_error.h"

namespace varnix_test {

inline std::string regex_escape(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
      out += '\\';
    }
    out += c;
  }
  return out;
}

// GLib's output for g_log(NULL, G_LOG_LEVEL_ERROR, ...): no domain before
// "ERROR", nothing between the time stamp and the message, and the message
// ends the line.
inline std::string fatal_re(const std::string &message) {
  return "\\): ERROR \\*\\*: [0-9:.]+: " + regex_escape(message) + "\n";
}

// What a process that aborts without a word leaves on standard error:
// nothing. Under qemu-user (a cross build's tests run emulated) the emulator
// adds one line of its own for a guest ended by SIGABRT, and only that line
// is allowed.
inline std::string silent_abort_re() {
#ifdef VARNIX_TEST_EMULATED
  return "^(qemu: uncaught target signal 6 \\(Aborted\\) - core dumped\n)?$";
#else
  return "^$";
#endif
}

// A failed assertion in the source file named as the build names it
// ("src/<unit>.cpp"), with the function and the expression as written.
inline std::string source_assertion_re(const std::string &source, const std::string &function,
                                       const std::string &expression) {
  return "ERROR:" + regex_escape(source) + ":[0-9]+:" + regex_escape(function) + ": assertion failed: \\(" +
         regex_escape(expression) + "\\)";
}

// A path marked unreachable in the source file, with the function.
inline std::string source_not_reached_re(const std::string &source, const std::string &function) {
  return "ERROR:" + regex_escape(source) + ":[0-9]+:" + regex_escape(function) + ": code should not be reached";
}

// A failed assertion of the error model's own unit.
inline std::string assertion_re(const std::string &function, const std::string &expression) {
  return source_assertion_re("src/varnix_error.cpp", function, expression);
}

// The document parsed and written again compactly in its own member order;
// "<invalid: ...>" when it is not JSON.
inline std::string compact(const char *text) {
  if (text == nullptr) {
    return "<null>";
  }
  json_error_t parse_error;
  json_t *value = json_loads(text, 0, &parse_error);
  if (value == nullptr) {
    return std::string("<invalid: ") + text + ">";
  }
  char *dumped = json_dumps(value, JSON_COMPACT | JSON_PRESERVE_ORDER);
  std::string out = dumped;
  free(dumped);
  json_decref(value);
  return out;
}

// varnix_error_to_json, reduced with compact(); the text is released.
inline std::string document(varnix_error *chain, int major, int minor, const char *context, const char *method) {
  char *text = varnix_error_to_json(chain, major, minor, context, method);
  std::string out = compact(text);
  g_free(text);
  return out;
}

// A host descriptor without methods whose code2msg is given by the test.
struct HostApi {
  api_descriptor<1> descriptor{};

  explicit HostApi(api_code2msg code2msg) {
    descriptor.major = 1;
    descriptor.minor = 0;
    descriptor.code2msg = code2msg;
  }
  API *get() { return descriptor.get(); }
};

// The authorization record with subcode 7 that both schemes make alike but
// for the code: the one message, never a detailed message, a details list or
// a chain, and a subcode that can be set afterwards.
inline void expect_authorization_legacy_record(int code) {
  varnix_legacy *legacy = varnix_legacy_error(VARNIX_ERROR_AUTHORIZATION, 7);
  ASSERT_NE(legacy, nullptr);
  EXPECT_EQ(varnix_legacy_get_code(legacy), code);
  EXPECT_STREQ(varnix_legacy_get_message(legacy), "Authorization failed");
  EXPECT_EQ(varnix_legacy_get_subcode(legacy), 7);
  EXPECT_EQ(legacy->detailed_message, nullptr);
  EXPECT_EQ(legacy->details, nullptr);
  EXPECT_EQ(legacy->next, nullptr);
  varnix_legacy_set_subcode(legacy, 9);
  EXPECT_EQ(varnix_legacy_get_subcode(legacy), 9);
  varnix_error_free(legacy);
}

}  // namespace varnix_test
