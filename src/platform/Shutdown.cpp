/*
 * Makes one blocking logind call over a system bus connection opened just for it, and turns a
 * failure into text.
 */
#include "platform/Shutdown.h"

#include <systemd/sd-bus.h>

#include <cstring>

namespace vantry {

bool LogindShutdown::PowerOff(std::string& why) {
    sd_bus* bus = nullptr;
    int r = sd_bus_open_system(&bus);
    if (r < 0) {
        why = std::string("the system bus cannot be reached: ") + std::strerror(-r);
        return false;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // interactive = true: logind may ask for authentication where its policy wants it.
    r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "PowerOff", &error, &reply, "b", 1);
    // Copied into why before sd_bus_error_free, which releases the message; without one, r holds a
    // negative errno, hence the sign change.
    if (r < 0)
        why = error.message != nullptr ? error.message : std::strerror(-r);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return r >= 0;
}

}  // namespace vantry
