// The home screen.
import QtQuick

Item {
}
