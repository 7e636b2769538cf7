// Seam over libserialport: the calls the scan and the bootloader entry make, one to one.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace orvel {

struct SpPort;   // opaque: a port record of the library
struct SpConfig; // opaque: a port configuration of the library

// Return codes and constants as libserialport defines them.
namespace sp {
inline constexpr int Ok = 0;
inline constexpr int ErrArg = -1;
inline constexpr int ErrFail = -2;
inline constexpr int ErrMem = -3;
inline constexpr int ErrSupp = -4;
inline constexpr int ModeWrite = 2;
inline constexpr int RtsOn = 1;
inline constexpr int DtrOff = 0;
} // namespace sp

class SerialPorts {
public:
    virtual ~SerialPorts() = default;

    // sp_list_ports, sp_get_port_name for each entry, sp_free_port_list.
    virtual int listPorts(QList<QByteArray>* names) = 0;
    virtual int portByName(const QByteArray& name, SpPort** port) = 0;
    virtual void freePort(SpPort* port) = 0;
    // Raw USB strings, or nullptr when the port has none.
    virtual const char* usbProduct(SpPort* port) = 0;
    virtual const char* usbManufacturer(SpPort* port) = 0;
    virtual const char* usbSerial(SpPort* port) = 0;

    virtual int open(SpPort* port, int mode) = 0;
    virtual int close(SpPort* port) = 0;
    virtual int newConfig(SpConfig** config) = 0;
    virtual void freeConfig(SpConfig* config) = 0;
    virtual int getConfig(SpPort* port, SpConfig* config) = 0;
    virtual int setConfigBaudrate(SpConfig* config, int baudrate) = 0;
    virtual int setConfigRts(SpConfig* config, int rts) = 0;
    virtual int setConfigDtr(SpConfig* config, int dtr) = 0;
    virtual int setConfigBits(SpConfig* config, int bits) = 0;
    virtual int setConfigStopbits(SpConfig* config, int stopbits) = 0;
    virtual int setConfig(SpPort* port, const SpConfig* config) = 0;

    virtual int lastErrorCode() = 0;
    virtual QString lastErrorMessage() = 0;
};

// The real library.
class LibSerialPorts final : public SerialPorts {
public:
    int listPorts(QList<QByteArray>* names) override;
    int portByName(const QByteArray& name, SpPort** port) override;
    void freePort(SpPort* port) override;
    const char* usbProduct(SpPort* port) override;
    const char* usbManufacturer(SpPort* port) override;
    const char* usbSerial(SpPort* port) override;
    int open(SpPort* port, int mode) override;
    int close(SpPort* port) override;
    int newConfig(SpConfig** config) override;
    void freeConfig(SpConfig* config) override;
    int getConfig(SpPort* port, SpConfig* config) override;
    int setConfigBaudrate(SpConfig* config, int baudrate) override;
    int setConfigRts(SpConfig* config, int rts) override;
    int setConfigDtr(SpConfig* config, int dtr) override;
    int setConfigBits(SpConfig* config, int bits) override;
    int setConfigStopbits(SpConfig* config, int stopbits) override;
    int setConfig(SpPort* port, const SpConfig* config) override;
    int lastErrorCode() override;
    QString lastErrorMessage() override;
};

// Library strings are UTF-8; bytes that are not valid UTF-8 are read as Latin-1.
QString decodeLibraryString(const char* text);

} // namespace orvel
