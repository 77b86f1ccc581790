// Runs the viewer on a scripted port from a fresh start until it ends.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "console.h"
#include "qlmview.h"
#include "scripted_port.h"

// Queues keys on port, runs qlmview to its end and returns how it ended.
inline qlm::ScriptedPort::Ended run_viewer(qlm::ScriptedPort& port, std::string_view keys) {
    qlmview_reset();
    console_attach(port);
    port.keys(keys);
    try {
        qlmview();
        ADD_FAILURE() << "qlmview returned";
    } catch (const qlm::ScriptedPort::Ended& e) {
        return e;
    }
    return {-1, false};
}
