# Linux desktop integration and the Debian package. `cmake --install` puts the utility, its
# desktop entry, icons, AppStream metainfo, man page and udev rules in their standard places;
# `cpack -G DEB` wraps the same install in a .deb whose maintainer scripts reload udev.
include(GNUInstallDirs)

# One application ID names the desktop entry, the icon and the metainfo, so that menus,
# software centres and window managers tie them to each other.
set(ORVEL_APP_ID "uk.co.brindle.OrvelUpdater")
set(ORVEL_PACKAGE_NAME "orvel-updater")
set(ORVEL_PACKAGE_MAINTAINER "Brindle Ltd <support@${ORVEL_WEB_HOST}>" CACHE STRING
    "Maintainer of the Debian package (name <address>)")
# udev 252 (Debian 12) reads /usr/lib/udev/rules.d and /usr/local/lib/udev/rules.d, so a path
# relative to the prefix works for the package (/usr) and for a default `cmake --install`
# (/usr/local). Not multiarch: udev looks in lib/, never lib/<triplet>/.
set(ORVEL_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "Folder of the udev rules, relative to the install prefix or absolute")

set(orvel_pkg_src "${CMAKE_CURRENT_LIST_DIR}")
set(orvel_pkg_out "${PROJECT_BINARY_DIR}/packaging")
set(orvel_doc_dir "${CMAKE_INSTALL_DATAROOTDIR}/doc/${ORVEL_PACKAGE_NAME}")

# The utility: the executable and its two modules, which it finds at the same place relative to
# itself as in the build tree. Nothing is installed set-uid: device access comes from the udev
# rules.
if(NOT CMAKE_INSTALL_BINDIR STREQUAL "bin")
    message(FATAL_ERROR "CMAKE_INSTALL_BINDIR must be bin: the executable finds its modules "
                        "at ../${ORVEL_MODULE_DIR}/ from its own folder")
endif()
install(TARGETS orvel-updater RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
# Read, not run: 0644, as Debian installs shared objects.
install(TARGETS orvel-cli orvel-window LIBRARY DESTINATION ${ORVEL_MODULE_DIR} COMPONENT runtime
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# A stripped install (CPack's) also drops the compiler's .comment section, as Debian's dh_strip
# does.
foreach(installed IN ITEMS "${CMAKE_INSTALL_BINDIR}/orvel-updater"
                           "${ORVEL_MODULE_DIR}/orvel-cli.so" "${ORVEL_MODULE_DIR}/orvel-window.so")
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${installed}\"
                COMMAND_ERROR_IS_FATAL ANY)
        endif()" COMPONENT runtime)
endforeach()

install(FILES "${orvel_pkg_src}/${ORVEL_APP_ID}.desktop"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT runtime)

configure_file("${orvel_pkg_src}/${ORVEL_APP_ID}.metainfo.xml.in"
               "${orvel_pkg_out}/${ORVEL_APP_ID}.metainfo.xml" @ONLY)
install(FILES "${orvel_pkg_out}/${ORVEL_APP_ID}.metainfo.xml"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT runtime)

# The PNGs are rendered from the SVG by icons/render-icons.sh and committed, so building the
# package needs no SVG renderer and every build ships the same bytes.
install(FILES "${orvel_pkg_src}/icons/${ORVEL_APP_ID}.svg"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT runtime)
foreach(size IN ITEMS 16 24 32 48 64 128 256)
    install(FILES "${orvel_pkg_src}/icons/hicolor/${size}x${size}/apps/${ORVEL_APP_ID}.png"
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            COMPONENT runtime)
endforeach()

install(FILES "${orvel_pkg_src}/udev/70-orvel-updater.rules" DESTINATION ${ORVEL_UDEV_RULES_DIR}
        COMPONENT runtime)

# Man page and Debian changelog, compressed the way Debian wants them: gzip -9, no name or time
# stamp in the header, so the bytes do not change from build to build.
string(TIMESTAMP orvel_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file("${orvel_pkg_src}/orvel-updater.1.in" "${orvel_pkg_out}/orvel-updater.1" @ONLY)
configure_file("${orvel_pkg_src}/debian/changelog.in" "${orvel_pkg_out}/changelog.Debian" @ONLY)
set(orvel_gzipped "")
foreach(file IN ITEMS orvel-updater.1 changelog.Debian)
    add_custom_command(
        OUTPUT "${orvel_pkg_out}/${file}.gz"
        COMMAND gzip -9nkf "${orvel_pkg_out}/${file}"
        DEPENDS "${orvel_pkg_out}/${file}"
        COMMENT "Compressing ${file}"
        VERBATIM)
    list(APPEND orvel_gzipped "${orvel_pkg_out}/${file}.gz")
endforeach()
add_custom_target(orvel_package_docs ALL DEPENDS ${orvel_gzipped})
install(FILES "${orvel_pkg_out}/orvel-updater.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT runtime)
install(FILES "${orvel_pkg_src}/debian/copyright" "${orvel_pkg_src}/NOTICE" DESTINATION ${orvel_doc_dir}
        COMPONENT runtime)
# Files only a Debian package carries: its changelog, and the lintian tags that do not apply to
# a package published outside Debian, each with its reason. A plain `cmake --install` skips them.
install(FILES "${orvel_pkg_out}/changelog.Debian.gz" DESTINATION ${orvel_doc_dir}
        COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES "${orvel_pkg_src}/debian/lintian-overrides"
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${ORVEL_PACKAGE_NAME}
        COMPONENT debian EXCLUDE_FROM_ALL)

# ---- Debian package ---------------------------------------------------------------------------
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${ORVEL_PACKAGE_NAME}")
set(CPACK_PACKAGE_VENDOR "Brindle Ltd")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${ORVEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware update utility for the Orvel USB device")
# Hard-wrapped: dpkg shows the lines as they are, and Debian wants them under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION [=[
A desktop program for owners of the Orvel, a small USB device made by
Brindle Ltd. It finds the Orvel on its USB serial port, switches it into its
bootloader, downloads the current firmware from the maker over HTTPS and
writes it, showing the progress. It also shows the firmware's release notes.

The package's udev rules let the user at the local seat reach the device
without root, and keep ModemManager off its serial port.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES TRUE)

# One package from the runtime component and the Debian-only one. An install rule in another
# component lands in no package until it is listed here.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime debian)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORVEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.${ORVEL_WEB_HOST}/")
# Shared libraries come from dpkg-shlibdeps. What the binary loads at run time and no linker
# sees does not: the Qt QML modules the views import (with the modules those import; the
# package test checks this list against the views), the platform plugins that open a window,
# and the fonts the theme and the icons ask for by name. The file chooser falls back to a dialog
# of its own, made with Qt Quick Controls and the folder list model, where the desktop has none.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qml6-module-qtqml, qml6-module-qtqml-models, qml6-module-qtqml-workerscript, \
qml6-module-qtquick, qml6-module-qtquick-layouts, qml6-module-qtquick-shapes, \
qml6-module-qtquick-templates, qml6-module-qtquick-dialogs, qml6-module-qtquick-controls, \
qml6-module-qt-labs-folderlistmodel, qt6-qpa-plugins, fonts-roboto-unhinted, \
fonts-material-design-icons-iconfont")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${orvel_pkg_src}/debian/postinst;${orvel_pkg_src}/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

include(CPack)
