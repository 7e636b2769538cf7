/*
 * Makes the newest core the process-wide current one and builds its holders on first request, from
 * the core's own copy of the services.
 */
#include "core/updater_core.h"

#include "platform/failures.h"

namespace orvel {

namespace {
UpdaterCore* g_current = nullptr;

// Pass the core's member here, not a temporary: UpdateEngine keeps the reference.
template <typename T> T& lazily(std::unique_ptr<T>& holder, const Services& services) {
    if (!holder)
        holder = std::make_unique<T>(services);
    return *holder;
}
} // namespace

UpdaterCore::UpdaterCore(const Services& services) : m_services(services) {
    g_current = this;
}

UpdaterCore::~UpdaterCore() {
    // A core opened later may have taken over; clearing without this check would hide it from
    // current().
    if (g_current == this)
        g_current = nullptr;
}

UpdaterCore& UpdaterCore::current() {
    if (!g_current)
        throw OrvelError(QStringLiteral("No updater core is open"));
    return *g_current;
}

bool UpdaterCore::isOpen() {
    return g_current != nullptr;
}

DeviceList& UpdaterCore::deviceList() {
    return lazily(m_devices, m_services);
}
SelectedPort& UpdaterCore::selectedPort() {
    return lazily(m_selected, m_services);
}
UpdateEngine& UpdaterCore::updateEngine() {
    return lazily(m_update, m_services);
}
ReleaseNotes& UpdaterCore::releaseNotes() {
    return lazily(m_releaseNotes, m_services);
}

} // namespace orvel
