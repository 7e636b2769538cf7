#include "app/lean_start.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QStandardPaths>
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <xcb/xcb.h>

namespace orvel {

void preferPlainIconFont() {
    const QString file = QStandardPaths::locate(
        QStandardPaths::GenericDataLocation,
        QStringLiteral("fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"));
    if (file.isEmpty())
        return; // another layout of fonts: whatever the font configuration offers
    // The system's fonts first, so that this registration comes after theirs and wins.
    (void)QFontDatabase::families();
    QFontDatabase::addApplicationFont(file);
}

RendererChoice rendererFor(const GlSurroundings& surroundings) {
    const QByteArray& forced = surroundings.forcedSoftware;
    if (!forced.isEmpty() && forced != "0" && forced != "false")
        return RendererChoice::software;
    // Xvfb, Xvnc and a display forwarded over SSH offer no direct rendering: Mesa then renders
    // on the CPU whatever the machine has.
    if (surroundings.xDirectRendering == false)
        return RendererChoice::software;
    return surroundings.gpuDevice ? RendererChoice::askDriver : RendererChoice::software;
}

bool rendersOnCpu(const QByteArray& glRenderer) {
    return glRenderer.contains("llvmpipe") || glRenderer.contains("softpipe") ||
           glRenderer.contains("Software Rasterizer");
}

namespace {

bool serverHasExtension(xcb_connection_t* connection, const char* name) {
    const xcb_query_extension_cookie_t cookie =
        xcb_query_extension(connection, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_query_extension_reply_t* reply = xcb_query_extension_reply(connection, cookie, nullptr);
    const bool present = reply && reply->present;
    std::free(reply);
    return present;
}

// Learnt without loading an OpenGL driver, which alone leaves some 55 MiB of LLVM and driver
// pages resident.
GlSurroundings surroundings() {
    GlSurroundings found;
    found.forcedSoftware = qgetenv("LIBGL_ALWAYS_SOFTWARE");
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        if (xcb_connection_t* connection = x11->connection())
            found.xDirectRendering =
                serverHasExtension(connection, "DRI3") || serverHasExtension(connection, "DRI2");
    }
    const QDir devices(QStringLiteral("/dev/dri"));
    for (const QString& node : devices.entryList({QStringLiteral("renderD*")}, QDir::System)) {
        if (::access(QFile::encodeName(devices.filePath(node)).constData(), R_OK | W_OK) == 0)
            found.gpuDevice = true;
    }
    // NVIDIA's own driver renders on the GPU without a render node of its own.
    found.gpuDevice = found.gpuDevice || QFile::exists(QStringLiteral("/dev/nvidiactl"));
    return found;
}

// Asks the driver through a small offscreen context: with a GPU, the scene graph then finds
// the driver loaded.
bool driverRendersOnCpu() {
    QOpenGLContext context;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!context.create() || !surface.isValid() || !context.makeCurrent(&surface))
        return false; // no OpenGL at all: Qt Quick makes its own choice
    const QByteArray renderer =
        reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    context.doneCurrent();
    return rendersOnCpu(renderer);
}

} // namespace

void preferSoftwareRendererOnSoftwareGl() {
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") ||
        qEnvironmentVariableIsSet("QSG_RHI_BACKEND"))
        return;
    if (rendererFor(surroundings()) == RendererChoice::software || driverRendersOnCpu())
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

} // namespace orvel
