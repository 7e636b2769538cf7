/*
 * Hands the same state holders to C++ and QML. The constructor publishes the scope in g_current;
 * create() and the global accessors reach it through current(), which throws when there is none.
 * The member accessors then build a holder on first use, so a scope must exist before a global
 * accessor runs or QML asks for the singleton.
 */
#include "providers/provider_scope.h"

#include "platform/errors.h"
#include "providers/devices_provider.h"
#include "providers/release_notes_provider.h"
#include "providers/selected_device_provider.h"
#include "providers/update_provider.h"

#include <QQmlEngine>

namespace orvel {

namespace {
ProviderScope* g_current = nullptr;

template <typename T> T* lazily(std::unique_ptr<T>& holder) {
    if (!holder)
        holder = std::make_unique<T>();
    return holder.get();
}
} // namespace

ProviderScope::ProviderScope(QObject* parent) : QObject(parent) { g_current = this; }

ProviderScope::~ProviderScope() {
    // A scope constructed later replaces g_current, and destroying the earlier one must not clear
    // it.
    if (g_current == this)
        g_current = nullptr;
}

ProviderScope* ProviderScope::current() {
    if (!g_current)
        throw OrvelError(QStringLiteral("No provider scope is open"));
    return g_current;
}

ProviderScope* ProviderScope::create(QQmlEngine*, QJSEngine*) {
    ProviderScope* scope = current();
    // Without this the QML engine would own the object create() returns and delete it at shutdown,
    // although C++ code owns the scope.
    QJSEngine::setObjectOwnership(scope, QJSEngine::CppOwnership);
    return scope;
}

devices_provider::AvailableDevicesNotifier* ProviderScope::devicesProvider() { return lazily(m_devices); }
selected_device_provider::AvailableDevicesNotifier* ProviderScope::selectedDeviceProvider() {
    return lazily(m_selected);
}
UpdateNotifier* ProviderScope::updateProvider() { return lazily(m_update); }
ReleaseNotesNotifier* ProviderScope::releaseNotesProvider() { return lazily(m_releaseNotes); }

devices_provider::AvailableDevicesNotifier& devicesProvider() { return *ProviderScope::current()->devicesProvider(); }
selected_device_provider::AvailableDevicesNotifier& selectedDeviceProvider() {
    return *ProviderScope::current()->selectedDeviceProvider();
}
UpdateNotifier& updateProvider() { return *ProviderScope::current()->updateProvider(); }
ReleaseNotesNotifier& releaseNotesProvider() { return *ProviderScope::current()->releaseNotesProvider(); }

} // namespace orvel
