// What the views see of the core: the singleton Orvel, whose properties are the current core's
// parts under their own names, and the core's types as QML knows them.
#pragma once

#include "core/device_list.h"
#include "core/error_message.h"
#include "core/update_status.h"
#include "core/updater_core.h"

#include <QObject>
#include <QtQml/qqml.h>

class QQmlEngine;
class QJSEngine;

namespace orvel {

class Orvel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(orvel::DeviceList* deviceList READ deviceList CONSTANT)
    Q_PROPERTY(orvel::SelectedPort* selectedPort READ selectedPort CONSTANT)
    Q_PROPERTY(orvel::UpdateEngine* updateEngine READ updateEngine CONSTANT)
    Q_PROPERTY(orvel::ReleaseNotes* releaseNotes READ releaseNotes CONSTANT)

public:
    // The core must be open before the first view reads it.
    static Orvel* create(QQmlEngine*, QJSEngine*);

    DeviceList* deviceList() { return &UpdaterCore::current().deviceList(); }
    SelectedPort* selectedPort() { return &UpdaterCore::current().selectedPort(); }
    UpdateEngine* updateEngine() { return &UpdaterCore::current().updateEngine(); }
    ReleaseNotes* releaseNotes() { return &UpdaterCore::current().releaseNotes(); }

private:
    using QObject::QObject;
};

// The core's types, registered here so that the core itself knows nothing of QML.
struct DeviceListForeign {
    Q_GADGET
    QML_FOREIGN(orvel::DeviceList)
    QML_ANONYMOUS
};
struct SelectedPortForeign {
    Q_GADGET
    QML_FOREIGN(orvel::SelectedPort)
    QML_ANONYMOUS
};
struct UpdateEngineForeign {
    Q_GADGET
    QML_FOREIGN(orvel::UpdateEngine)
    QML_ANONYMOUS
};
struct ReleaseNotesForeign {
    Q_GADGET
    QML_FOREIGN(orvel::ReleaseNotes)
    QML_ANONYMOUS
};
struct StateHolderForeign {
    Q_GADGET
    QML_FOREIGN(orvel::StateHolderBase)
    QML_ANONYMOUS
};
struct UpdateStatusForeign {
    Q_GADGET
    QML_FOREIGN(orvel::UpdateStatus)
    QML_VALUE_TYPE(updateStatus)
};
struct UpdateErrorForeign {
    Q_GADGET
    QML_FOREIGN(orvel::UpdateError)
    QML_VALUE_TYPE(updateError)
};
struct ErrorMessageForeign {
    Q_GADGET
    QML_FOREIGN(orvel::ErrorMessage)
    QML_VALUE_TYPE(errorMessage)
};
struct PortForeign {
    Q_GADGET
    QML_FOREIGN(orvel::Port)
    QML_VALUE_TYPE(serialPort)
};
namespace ErrorTypeForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(orvel::ErrorTypes)
QML_NAMED_ELEMENT(ErrorType)
} // namespace ErrorTypeForeign
namespace StageForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(orvel::Stages)
QML_NAMED_ELEMENT(Stage)
} // namespace StageForeign
namespace ScanResultForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(orvel::ScanResults)
QML_NAMED_ELEMENT(ScanResult)
} // namespace ScanResultForeign
namespace StatusReadingForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(orvel::StatusReading)
QML_NAMED_ELEMENT(StatusReading)
} // namespace StatusReadingForeign

} // namespace orvel
