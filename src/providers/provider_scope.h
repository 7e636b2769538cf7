// The one scope in which every state holder lives: each is created on its first read or
// watch and then kept for the life of the scope (the application).
#pragma once

#include "providers/devices_provider.h"
#include "providers/release_notes_provider.h"
#include "providers/selected_device_provider.h"
#include "providers/update_provider.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <memory>

class QQmlEngine;
class QJSEngine;

namespace orvel {

class ProviderScope : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Providers)
    QML_SINGLETON
    Q_PROPERTY(orvel::devices_provider::AvailableDevicesNotifier* devicesProvider READ devicesProvider CONSTANT)
    Q_PROPERTY(orvel::selected_device_provider::AvailableDevicesNotifier* selectedDeviceProvider READ selectedDeviceProvider CONSTANT)
    Q_PROPERTY(orvel::UpdateNotifier* updateProvider READ updateProvider CONSTANT)
    Q_PROPERTY(orvel::ReleaseNotesNotifier* releaseNotesProvider READ releaseNotesProvider CONSTANT)

public:
    // The application opens one scope around its root view; it becomes the current scope.
    // Not default-constructible, so that QML takes the current scope through create()
    // instead of making a scope of its own.
    explicit ProviderScope(QObject* parent);
    ~ProviderScope() override;

    static ProviderScope* current();
    static ProviderScope* create(QQmlEngine*, QJSEngine*);

    devices_provider::AvailableDevicesNotifier* devicesProvider();
    selected_device_provider::AvailableDevicesNotifier* selectedDeviceProvider();
    UpdateNotifier* updateProvider();
    ReleaseNotesNotifier* releaseNotesProvider();

private:
    std::unique_ptr<devices_provider::AvailableDevicesNotifier> m_devices;
    std::unique_ptr<selected_device_provider::AvailableDevicesNotifier> m_selected;
    std::unique_ptr<UpdateNotifier> m_update;
    std::unique_ptr<ReleaseNotesNotifier> m_releaseNotes;
};

// The providers: global accessors of the current scope's holders.
devices_provider::AvailableDevicesNotifier& devicesProvider();
selected_device_provider::AvailableDevicesNotifier& selectedDeviceProvider();
UpdateNotifier& updateProvider();
ReleaseNotesNotifier& releaseNotesProvider();

} // namespace orvel
