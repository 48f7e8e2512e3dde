// thermostat.cpp - a thermostat's API in C++20, the host that README.md
// builds step by step ("Writing a host in C++").
#include <varnix.hpp>

namespace {

// The API's own error code, in the range the current scheme leaves to hosts.
constexpr int THERMOSTAT_ERROR_OUT_OF_RANGE = 2200;

const char *thermostat_code2msg(int code) {
  return code == THERMOSTAT_ERROR_OUT_OF_RANGE ? "Temperature out of range" : "Unknown thermostat error";
}

// getTemperature: what the room has and what it should have.
varnix::outcome get_temperature(varnix::result &result) {
  result.add("celsius", 20.5).add("target", 21.0);
  auto sensors = result.array("sensors");
  sensors.add("hall").add("kitchen");
  return varnix::ok;
}

// getReading: API 1.0's name for getTemperature, kept for old clients.
varnix::outcome get_reading(varnix::result &result) {
  result.add("reading", 20.5);
  return varnix::ok;
}

// setTarget: {"celsius": 5 to 30, "hold": true or false, false if left out}.
varnix::outcome set_target(varnix::params params, varnix::result &result) {
  auto celsius = params.number("celsius");  // 21 and 21.5 alike
  auto hold = params.boolean("hold", false);
  if (!celsius || !hold) return params.errors();
  if (*celsius < 5 || *celsius > 30) {
    return varnix::host_error(THERMOSTAT_ERROR_OUT_OF_RANGE, "celsius must lie between 5 and 30",
                              varnix::details().add("min", 5).add("max", 30));
  }
  auto target = result.object("target");
  target.add("celsius", *celsius).add("hold", *hold);
  return varnix::ok;
}

// The API is at 1.1: getTemperature and getReading serve 1.0 and 1.1,
// getReading deprecated from 1.1 on; setTarget is new in 1.1.
constexpr varnix::method thermostat_methods[] = {
    {.name = "getTemperature", .callback = varnix::callback<get_temperature>, .own = {1, 1}, .level = USER_VIEWER},
    {.name = "getReading",
     .callback = varnix::callback<get_reading>,
     .own = {1, 1},
     .deprecated = {1, 1},
     .level = USER_VIEWER},
    {.name = "setTarget",
     .callback = varnix::callback<set_target>,
     .min = {1, 1},
     .own = {1, 1},
     .level = USER_OPERATOR},
};

constexpr auto thermostat_api =
    varnix::describe<thermostat_methods>({.current = {1, 1}, .code2msg = thermostat_code2msg});

}  // namespace

int main() {
  g_set_prgname("thermostat");
  return varnix::run(thermostat_api);
}
