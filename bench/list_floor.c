/* The floor for `orvel-updater --list`: the same listing done the least way, as a whole
 * process. It lists the serial ports with libserialport, keeps those whose USB product and
 * manufacturer are the Orvel's, prints each as the utility does (path, tab, serial number),
 * and when there is none probes USB for the bootloader with libusb (init, device list, each
 * device's descriptor, exit).
 *   bench_list_floor
 * Prints what `--list` prints and exits as it does: 0 when an Orvel was found, 3 when not.
 * bench_list_floor_qt does the same listing from a Qt program (list_floor_qt.cpp). */
#include <libserialport.h>
#include <libusb.h>
#include <stdio.h>
#include <string.h>

int orvel_list_floor(void);

#define BOOTLOADER_VENDOR 0x0483
#define BOOTLOADER_PRODUCT 0xdf11

static int same(const char* text, const char* wanted) {
    return text && strcmp(text, wanted) == 0;
}

static int list_ports(void) {
    struct sp_port** list = NULL;
    int found = 0;
    if (sp_list_ports(&list) != SP_OK)
        return 0;
    for (struct sp_port** entry = list; *entry; ++entry) {
        struct sp_port* port = NULL;
        if (sp_get_port_by_name(sp_get_port_name(*entry), &port) != SP_OK)
            continue;
        /* The utility reads all three strings of every port; so does this. */
        const char* product = sp_get_port_usb_product(port);
        const char* manufacturer = sp_get_port_usb_manufacturer(port);
        const char* serial = sp_get_port_usb_serial(port);
        if (same(product, "Orvel") && same(manufacturer, "Brindle Ltd")) {
            printf("%s\t%s\n", sp_get_port_name(port),
                   serial && *serial ? serial : "(no serial number)");
            ++found;
        }
        sp_free_port(port);
    }
    sp_free_port_list(list);
    return found;
}

static int bootloader_on_usb(void) {
    libusb_device** list = NULL;
    int found = 0;
    if (libusb_init(NULL) != 0)
        return 0;
    const ssize_t count = libusb_get_device_list(NULL, &list);
    for (ssize_t i = 0; i < count; ++i) {
        struct libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(list[i], &descriptor) == 0 &&
            descriptor.idVendor == BOOTLOADER_VENDOR && descriptor.idProduct == BOOTLOADER_PRODUCT)
            found = 1;
    }
    if (count >= 0)
        libusb_free_device_list(list, 1);
    libusb_exit(NULL);
    return found;
}

int orvel_list_floor(void) {
    if (list_ports() > 0)
        return 0;
    if (bootloader_on_usb()) {
        printf("bootloader\tOrvel in its bootloader (USB 0483:df11)\n");
        return 0;
    }
    printf("No Orvel found.\n");
    return 3;
}

#ifndef ORVEL_LIST_FLOOR_NO_MAIN
int main(void) {
    return orvel_list_floor();
}
#endif
