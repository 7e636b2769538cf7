#include "core/updater_core.h"

#include "platform/failures.h"

namespace orvel {

namespace {
UpdaterCore* g_current = nullptr;

template <typename T> T& lazily(std::unique_ptr<T>& holder) {
    if (!holder)
        holder = std::make_unique<T>();
    return *holder;
}
} // namespace

UpdaterCore::UpdaterCore() { g_current = this; }

UpdaterCore::~UpdaterCore() {
    if (g_current == this)
        g_current = nullptr;
}

UpdaterCore& UpdaterCore::current() {
    if (!g_current)
        throw OrvelError(QStringLiteral("No provider scope is open"));
    return *g_current;
}

bool UpdaterCore::isOpen() { return g_current != nullptr; }

DeviceList& UpdaterCore::deviceList() { return lazily(m_devices); }
SelectedPort& UpdaterCore::selectedPort() { return lazily(m_selected); }
UpdateEngine& UpdaterCore::updateEngine() { return lazily(m_update); }
ReleaseNotes& UpdaterCore::releaseNotes() { return lazily(m_releaseNotes); }

DeviceList& deviceList() { return UpdaterCore::current().deviceList(); }
SelectedPort& selectedPort() { return UpdaterCore::current().selectedPort(); }
UpdateEngine& updateEngine() { return UpdaterCore::current().updateEngine(); }
ReleaseNotes& releaseNotes() { return UpdaterCore::current().releaseNotes(); }

} // namespace orvel
