#pragma once
// What main makes for the link, made for one test: a settings store in a
// temporary folder of the test's own, the machine access on it and the event
// link (its status checks' failures only logged: no box).
#include "support/temp_folder.hpp"

#include "machine/http/machine_access.hpp"
#include "machine/link/ws_link.hpp"
#include "store/settings.hpp"

#include <stdexcept>
#include <string>

struct StoreAndLink {
    TempFolder folder;
    SettingsStore store{folder.db()};
    MachineAccess machine{store};
    EventLink link{machine, nullptr};

    // Stores the machine's address as the settings form would.
    bool point_at(const std::string& host, std::uint16_t port) {
        return store.create_settings_table() && store.insert_settings("test", Settings{host, port});
    }
};
