// device_info.cpp - the API of device_info.c, written with varnix.hpp.
//
// The host program to copy when you start a new API in C++20: every
// request gets the same answer, byte for byte, as from device_info.c.
// Methods are ordinary functions: they read typed parameters, which come
// back as a varnix::lookup (a std::optional whose missing value cannot be
// read unseen), fill a result with typed adders, and return varnix::ok or
// an error value. The method table below is checked when it is compiled.
//
// Build against an installed libvarnix:
//
//     c++ -std=c++20 -Wall -Wextra -pedantic -o device_info device_info.cpp $(pkg-config --cflags --libs varnix)
//
// Try it without a web server:
//
//     varnix-run ./device_info '{"apiVersion": "2.1", "method": "getDeviceInfo"}'
#include <cstdint>
#include <string_view>

#include <varnix.hpp>

namespace {

// The API's own error codes. The current error scheme gives hosts the
// ranges 1200-1999 and 2200-2999; code2msg below gives their texts.
enum device_error {
  DEVICE_ERROR_BAD_HOSTNAME = 2200,
  DEVICE_ERROR_NOT_CONFIRMED = 2201,
};

// The library keeps the returned pointer in the error record and never
// frees it, so return literals. Never return NULL: that ends the process.
const char *device_code2msg(int code) {
  switch (code) {
    case DEVICE_ERROR_BAD_HOSTNAME:
      return "Host name not valid";
    case DEVICE_ERROR_NOT_CONFIRMED:
      return "Confirmation required";
    default:
      return "Unknown device error";
  }
}

// getDeviceInfo: any user. No parameters.
varnix::outcome get_device_info(varnix::result &result) {
  result.add("model", "VX-200")
      .add("serialNumber", "VX200-0042")
      .add("firmware", "3.4.1")
      .add("uptimeSeconds", 86400)
      .add("hasDisplay", true);
  return varnix::ok;
}

// getNetwork as API 1.x served it: one "address" text with the prefix
// length in it. Kept for old clients, deprecated: every call logs a
// warning on standard error, which the web server keeps in its log.
varnix::outcome get_network_v1(varnix::result &result) {
  result.add("address", "192.168.1.10/24").add("gateway", "192.168.1.1");
  return varnix::ok;
}

// getNetwork from API 2.0 on: the address and the prefix length apart, and
// the name servers as an array, closed when its scope ends.
varnix::outcome get_network_v2(varnix::result &result) {
  result.add("address", "192.168.1.10").add("prefixLength", 24).add("gateway", "192.168.1.1");
  auto name_servers = result.array("nameServers");
  name_servers.add("192.168.1.1").add("9.9.9.9");
  return varnix::ok;
}

bool is_valid_hostname(std::string_view name) {
  if (name.empty() || name.size() > 63 || name.front() == '-' || name.back() == '-') return false;
  for (char c : name) {
    if (!g_ascii_isalnum(c) && c != '-') return false;
  }
  return true;
}

// setHostname: operators and admins. {"hostname": "<label>"}. A name that
// is not a valid label is refused with the API's own error code.
varnix::outcome set_hostname(varnix::params params, varnix::result &result) {
  // A missing "hostname", or one that is not a string, is reported by the
  // lookup itself: its error is returned as it is.
  auto hostname = params.string("hostname");
  if (!hostname) return params.errors();
  if (!is_valid_hostname(*hostname)) {
    // The detail text is added to the code's message; the details become
    // the error's "details" object.
    return varnix::host_error(DEVICE_ERROR_BAD_HOSTNAME, "letters, digits and '-' only, 1 to 63 characters",
                              varnix::details().add("hostname", *hostname));
  }
  // A real device would store it here. The result takes its own copy of
  // the text borrowed from params.
  result.add("hostname", *hostname);
  return varnix::ok;
}

// setDisplay (from API 2.1): operators and admins.
// {"brightness": 0..100, "mode": "day" | "night" | "auto", "autoOff": bool}.
// Each lookup checks presence and type; the method checks the values.
varnix::outcome set_display(varnix::params params, varnix::result &result) {
  // Every lookup runs, and one answer names every bad parameter.
  auto brightness = params.integer("brightness");
  auto mode = params.string("mode");
  auto auto_off = params.boolean("autoOff");
  if (!brightness || !mode || !auto_off) return params.errors();

  if (*brightness < 0 || *brightness > 100) {
    return varnix::library_error(VARNIX_ERROR_INVALID_PARAMETER, "'brightness' must lie between 0 and 100",
                                 varnix::details().add("param", "brightness").add("min", 0).add("max", 100));
  }
  if (*mode != "day" && *mode != "night" && *mode != "auto") {
    return varnix::library_error(VARNIX_ERROR_INVALID_PARAMETER, "'mode' is not a display mode",
                                 varnix::details().add("param", "mode").add("expected", "day, night or auto"));
  }

  auto display = result.object("display");
  display.add("brightness", *brightness).add("mode", *mode).add("autoOff", *auto_off);
  return varnix::ok;
}

// The traffic counters of the device's interfaces.
struct interface_counters {
  const char *name;
  std::uint64_t received;
  std::uint64_t sent;
};

constexpr interface_counters device_counters[] = {
    {"eth0", 3000000000, 1234567890123},
    {"wlan0", 52, 9007199254740993},
};

// getCounters (from API 2.1): any user. {"interface": "eth0" | "wlan0"},
// which may be left out for every interface. Byte counters and an uptime
// in milliseconds pass 2^31 within days: add takes every 64-bit integer
// type and writes it exactly (a real would round 9007199254740993).
varnix::outcome get_counters(varnix::params params, varnix::result &result) {
  // An optional lookup: a parameter left out (or null) gives no value and
  // no error; a value of another type is still refused.
  auto wanted = params.optional_string("interface");
  if (params.failed()) return params.errors();
  // Reading *wanted when the request left "interface" out would end the
  // process with a message that names it, as would reading a lookup that
  // failed: test a lookup before reading it.
  bool known = !wanted;
  for (const interface_counters &c : device_counters) known = known || *wanted == c.name;
  if (!known) {
    return varnix::library_error(VARNIX_ERROR_INVALID_PARAMETER, "'interface' is not an interface",
                                 varnix::details().add("param", "interface").add("expected", "eth0 or wlan0"));
  }

  result.add("uptimeMs", std::int64_t{7776000000});
  auto interfaces = result.array("interfaces");
  for (const interface_counters &c : device_counters) {
    if (wanted && *wanted != c.name) continue;
    auto entry = interfaces.object();
    entry.add("name", c.name).add("bytesReceived", c.received).add("bytesSent", c.sent);
  }
  return varnix::ok;
}

// factoryReset: admins only. {"confirm": true}, or nothing happens.
varnix::outcome factory_reset(varnix::params params, varnix::result &result) {
  auto confirm = params.boolean("confirm");
  if (!confirm) return params.errors();
  if (!*confirm) return varnix::host_error(DEVICE_ERROR_NOT_CONFIRMED, "set 'confirm' to true");
  result.add("resetScheduled", true);
  return varnix::ok;
}

// The API is at version 2.1. An entry serves its method from .min (1.0
// when left out) up to, not including, .removed_major; .own is the last
// version of its window (.min when left out). A request's "apiVersion" M.m
// is accepted when some entry, of any name, has .own major M and
// .min.minor <= m <= .own.minor, and M.m is not above the API's version;
// the first entry of the method's name that serves M.m is called. Here
// 1.0, 2.0 and 2.1 are offered; "getSupportedVersions" is answered by the
// library itself (1.0 and 2.1). describe counts the entries, adds the one
// that ends the table, and refuses a table whose windows contradict
// themselves or the API's version.
constexpr varnix::method device_methods[] = {
    {.name = "getDeviceInfo", .callback = varnix::callback<get_device_info>, .level = USER_VIEWER},
    // Two windows of one method: 1.x calls the old form (and logs that it
    // is deprecated), 2.0 and later the new one.
    {.name = "getNetwork",
     .callback = varnix::callback<get_network_v1>,
     .deprecated = {1, 0},
     .removed_major = 2,
     .level = USER_VIEWER},
    {.name = "getNetwork", .callback = varnix::callback<get_network_v2>, .min = {2, 0}, .level = USER_VIEWER},
    {.name = "setHostname", .callback = varnix::callback<set_hostname>, .level = USER_OPERATOR},
    // New in 2.1: a 2.0 request for it is refused.
    {.name = "setDisplay", .callback = varnix::callback<set_display>, .min = {2, 1}, .level = USER_OPERATOR},
    {.name = "getCounters", .callback = varnix::callback<get_counters>, .min = {2, 1}, .level = USER_VIEWER},
    {.name = "factoryReset", .callback = varnix::callback<factory_reset>, .level = USER_ADMIN},
};

constexpr auto device_api = varnix::describe<device_methods>({.current = {2, 1}, .code2msg = device_code2msg});

}  // namespace

int main() {
  // The library logs through GLib: with a program name its lines read
  // "** (device_info:<pid>): WARNING **: ..." in the web server's log.
  g_set_prgname("device_info");
  return varnix::run(device_api);
}
