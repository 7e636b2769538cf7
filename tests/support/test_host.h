// A local HTTPS host (tests/tools/https_host/https_host.py) for tests that go through the real
// network code: its own CA, scriptable answers per path, and a log of what was asked.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace orvel::test {

class TestHttpsHost {
public:
    struct Options {
        QString stateDir;        // empty: a fresh temporary directory
        QString firmware;        // empty: the host makes a 64 KiB image with a correct DFU suffix
        QString notes;           // empty: the host's built-in text
        bool selfSigned = false; // present a certificate from a CA nobody trusts
    };

    struct Request {
        QString method;
        QString target; // as the client sent it, query included
        int status = 0;
        bool operator==(const Request&) const = default;
    };

    // Starts the host and waits (bounded) until it listens. Check isReady() before use:
    //   QVERIFY2(host.isReady(), qPrintable(host.failure()));
    TestHttpsHost();
    explicit TestHttpsHost(Options options);
    ~TestHttpsHost();
    TestHttpsHost(const TestHttpsHost&) = delete;
    TestHttpsHost& operator=(const TestHttpsHost&) = delete;

    bool isReady() const { return m_port != 0; }
    QString failure() const { return m_failure; }

    quint16 port() const { return m_port; }
    QString authority() const; // "127.0.0.1:PORT"
    QString stateDir() const { return m_stateDir; }
    // The CA that signs the host's certificate (not the untrusted one of a self-signed host).
    QList<QSslCertificate> caCertificates() const;

    // Overrides one path's answer from the next request on (see https_host.py for the keys).
    void setRoute(const QString& path, const QJsonObject& route);
    void clearRoutes();
    // Writes a file into the state dir, for routes that name a body_file.
    QString writeFile(const QString& name, const QByteArray& bytes) const;

    QList<Request> requests() const;
    void clearRequests();

private:
    void writeRoutes(const QJsonObject& routes);

    std::unique_ptr<QTemporaryDir> m_tempDir;
    QString m_stateDir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_failure;
    QJsonObject m_routes;
};

// payload + the DFU suffix dfu-suffix writes, for the Orvel unless told otherwise: bcdDevice,
// idProduct, idVendor, bcdDFU, "UFD", length 16, then zlib's crc32 of everything before the
// CRC field, left uninverted.
QByteArray dfuImage(const QByteArray& payload, quint16 vendor = 0x16D0, quint16 product = 0x0CC4);
// A firmware body of size bytes in a pattern that seed shifts, so that two seeds give two
// firmwares.
QByteArray firmwareBody(qsizetype size, int seed);

// Writes bytes to path (the test ends when it cannot) and returns the path.
QString writeFile(const QString& path, const QByteArray& bytes);
// The file's bytes, or none when it cannot be read.
QByteArray readFile(const QString& path);

// "127.0.0.1:PORT" where nothing listens: a port that was free a moment ago (empty if none).
QString unusedLocalAuthority();

// Which server a test case talks to: the trusted host, a host whose certificate nobody
// trusts, or none at all.
enum class Server { host, untrusted, none };

class ServerChoice {
public:
    // The authority to point the web host at for that server; empty, with failure() set,
    // when it cannot be had. The untrusted host is started on first use, its log cleared.
    QString authority(Server server, const TestHttpsHost& host);
    QString failure() const { return m_failure; }
    // The untrusted host, once started (its requests show what reached it).
    const TestHttpsHost* untrusted() const { return m_untrusted.get(); }

private:
    std::unique_ptr<TestHttpsHost> m_untrusted;
    QString m_failure;
};

// Points the web host at an authority for one scope and restores the built-in host afterwards.
class WebHostOverride {
public:
    explicit WebHostOverride(const QString& authority);
    explicit WebHostOverride(const TestHttpsHost& host) : WebHostOverride(host.authority()) {}
    ~WebHostOverride();
    WebHostOverride(const WebHostOverride&) = delete;
    WebHostOverride& operator=(const WebHostOverride&) = delete;
};

} // namespace orvel::test
