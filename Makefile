# Set-up, build, run and test on a fresh Debian 12 machine.
#   make run    install what the build needs, build, start the utility
#   make test   install what the build needs, build, run every test
BUILD     ?= build
ASAN_BUILD ?= build-asan
BUILD_TYPE ?= RelWithDebInfo
# Compiles on every core there is, up to eight (a sanitizer build's compile can take a GiB or
# more); tests two at a time, as the UI tests' windows and the end-to-end runs' waits were tuned
# on two cores.
JOBS      ?= $(shell n=$$(nproc 2>/dev/null || echo 2); [ "$$n" -gt 8 ] && n=8; echo $$n)
TEST_JOBS ?= 2

DEBIAN_PACKAGES := cmake ninja-build g++ make pkg-config zlib1g-dev libgl-dev libvulkan-dev \
	qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools \
	qml6-module-qtquick qml6-module-qtquick-templates qml6-module-qtquick-window \
	qml6-module-qtquick-shapes qml6-module-qtquick-layouts qml6-module-qtqml \
	qml6-module-qtqml-models qml6-module-qtqml-workerscript qml6-module-qttest \
	qml6-module-qtquick-dialogs qml6-module-qtquick-controls qml6-module-qt-labs-folderlistmodel \
	qcoro-qt6-dev libserialport-dev libusb-1.0-0-dev libudev-dev libdeflate-dev dfu-util \
	qt6-qpa-plugins libgl1-mesa-dri libxcb1-dev libx11-dev libxdamage-dev \
	fonts-roboto fonts-material-design-icons-iconfont xvfb xauth openssl python3 \
	dpkg-dev file binutils lintian desktop-file-utils appstream clang-format qt6-l10n-tools \
	at-spi2-core python3-pyatspi dbus-daemon python3-dbusmock libsm-dev libice-dev
BENCH_PACKAGES := curl gnome-firmware

.PHONY: deps bench-deps configure build run test asan-test package demo screenshots install-udev-rules clean

# Installs the Debian packages named in $(1) that are missing.
define install-missing
	@missing=$$(for p in $(1); do \
		dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
		sudo=$$([ "$$(id -u)" -eq 0 ] || echo sudo); \
		echo "Installing:" $$missing; \
		$$sudo apt-get update && \
		DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y --no-install-recommends $$missing; \
	fi
endef

deps:
	$(call install-missing,$(DEBIAN_PACKAGES))

# What bench/run needs beyond the build: curl (the download's floor) and GNOME Firmware (the peer
# the start-up figure is shown next to). Not part of `make test`.
bench-deps: deps
	$(call install-missing,$(BENCH_PACKAGES))

configure: deps
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Opens the window on the desktop, or under a virtual display when there is none.
run: build
	tests/tools/with-display.sh $(BUILD)/bin/orvel-updater

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS)

# The same build with AddressSanitizer and UndefinedBehaviorSanitizer; unit and UI tests. It is
# also made for another web host than the default, as the maker's own build is, so that no test
# leans on the default host.
ASAN_WEB_HOST ?= firmware.brindle.test
asan-test: deps
	@[ -f $(ASAN_BUILD)/build.ninja ] || cmake -S . -B $(ASAN_BUILD) -G Ninja \
		-DCMAKE_BUILD_TYPE=Debug -DORVEL_SANITIZE=ON -DORVEL_WEB_HOST=$(ASAN_WEB_HOST)
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target unit_ui_tests
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(TEST_JOBS) -L '^(unit|ui)$$'

# The utility with a virtual Orvel and a local firmware host: try an update without hardware.
demo: build
	tests/tools/demo/demo.sh $(BUILD)

# Clicks through every page (UI tests and the end-to-end road) and writes the screenshots
# into docs/screenshots.
screenshots: build
	cd $(BUILD) && ORVEL_SCREENSHOTS=1 ctest --output-on-failure -R '^(ui|e2e)\.'

# The Debian package, from the same build: $(BUILD)/orvel-updater_<version>-1_<arch>.deb
package: build
	cd $(BUILD) && cpack -G DEB

# The device rule for a utility built from source (the package installs it by itself): it lets
# the user at the computer use the Orvel. Unplug the Orvel and plug it in again afterwards.
# DESTDIR stages the file only (no udev reload).
UDEV_RULES_DIR ?= /etc/udev/rules.d
install-udev-rules:
	install -D -m 0644 packaging/udev/70-orvel-updater.rules $(DESTDIR)$(UDEV_RULES_DIR)/70-orvel-updater.rules
	@if [ -z "$(DESTDIR)" ]; then \
		udevadm control --reload-rules && \
		udevadm trigger --action=change --subsystem-match=usb --subsystem-match=tty; \
	fi

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
