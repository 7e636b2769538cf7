// The holders of one running utility: the device list, the selected port, the update engine
// and the release notes, each made on its first use with the core's services and kept for the
// life of the core.
#pragma once

#include "core/device_list.h"
#include "core/release_notes.h"
#include "core/selected_port.h"
#include "core/update_engine.h"

#include <memory>

namespace orvel {

class UpdaterCore {
public:
    // The application opens one core for its lifetime, with the services its wiring built; it
    // becomes the current one, which is how the views' singletons find it.
    explicit UpdaterCore(const Services& services);
    ~UpdaterCore();
    UpdaterCore(const UpdaterCore&) = delete;
    UpdaterCore& operator=(const UpdaterCore&) = delete;

    // Throws OrvelError when no core is open.
    static UpdaterCore& current();
    static bool isOpen();

    // The holders use this bundle itself: a service a test swaps here is the one they use next.
    Services& services() { return m_services; }

    DeviceList& deviceList();
    SelectedPort& selectedPort();
    UpdateEngine& updateEngine();
    ReleaseNotes& releaseNotes();

private:
    Services m_services;
    std::unique_ptr<DeviceList> m_devices;
    std::unique_ptr<SelectedPort> m_selected;
    std::unique_ptr<UpdateEngine> m_update;
    std::unique_ptr<ReleaseNotes> m_releaseNotes;
};

} // namespace orvel
