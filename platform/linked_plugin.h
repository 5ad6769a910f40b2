// Links the plug-in straight into a C++ host: the plug-in's service calls
// go to one HostServices, `kit_exit` and a hang-up unwind to the entry.
#pragma once

#include <string>

#include "menu/menu_table.h"
#include "platform/host_services.h"
#include "platform/run_end.h"

namespace lightbar {

// Runs the plug-in once on `host`, as the kit's entry would: the result the
// host would receive is always 0, so what is returned is how the run ended.
// Not re-entrant: one run at a time.
RunEnd run_plugin(HostServices& host, int argc, char** argv);

// Binds the plug-in's service calls to `host` for the life of this object,
// so that single plug-in operations can be called outside a run.
class ScopedHost {
public:
    explicit ScopedHost(HostServices& host);
    ~ScopedHost();
    ScopedHost(const ScopedHost&) = delete;
    ScopedHost& operator=(const ScopedHost&) = delete;

private:
    HostServices* previous_;
};

// Returns the plug-in's static data to the state of a freshly loaded image
// (all zero), as loading the image anew would.
void reset_plugin_state();

// What the linked plug-in holds after a run or a load: the menus it read,
// its colours and where the bar stands.  The one way host code reads the
// plug-in's static data.
struct PluginSnapshot {
    MenuTable table;
    ColourSet colours;
    Selection selection;
};
PluginSnapshot plugin_snapshot();

// Loads the menus of `config` from `host` into the linked plug-in, from a
// fresh state, and returns them: for a host whose own run kept its table
// elsewhere (the emulated machine's memory), or that has not run yet.
PluginSnapshot load_plugin_menus(HostServices& host, const std::string& config);

}  // namespace lightbar
