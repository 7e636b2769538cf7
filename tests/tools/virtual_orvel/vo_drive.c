/* Test driver for the virtual Orvel: a real libserialport / libusb client,
 * making the calls the utility makes, so that the tests run them under
 * LD_PRELOAD exactly as the utility will.
 *
 *   vo_drive ports                   list serial ports as the scan does
 *   vo_drive serial PORT STEP...     drive a port step by step (see below)
 *   vo_drive usb [--nested]          list USB devices on the default context
 *   vo_drive wait-usb VVVV:PPPP MS   list until the device shows, at most MS
 *   vo_drive sysfs NAME              realpath of /sys/class/tty/NAME/device
 *
 * Serial steps share one config, as the utility's touch does:
 *   open | get | apply | close | listed | touch
 *   baud=N bits=N stopbits=N rts=on|off dtr=on|off   (set a config field)
 * `touch` is the utility's sequence: open get baud=1200 apply
 * rts=on dtr=off bits=8 stopbits=1 apply close. */
#define _GNU_SOURCE
#include <libserialport.h>
#include <libusb.h>
#include <limits.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static const char* or_null(const char* s) {
    return s ? s : "<null>";
}

static int list_ports(void) {
    struct sp_port** list;
    if (sp_list_ports(&list) != SP_OK) {
        fprintf(stderr, "sp_list_ports failed\n");
        return 1;
    }
    for (size_t i = 0; list[i]; i++) {
        /* The scan re-opens each port by name to read its USB strings. */
        struct sp_port* port;
        if (sp_get_port_by_name(sp_get_port_name(list[i]), &port) != SP_OK) {
            printf("%s|lookup failed\n", sp_get_port_name(list[i]));
            continue;
        }
        printf("%s|%s|%s|%s|%s\n", sp_get_port_name(port), or_null(sp_get_port_usb_product(port)),
               or_null(sp_get_port_usb_manufacturer(port)), or_null(sp_get_port_usb_serial(port)),
               sp_get_port_transport(port) == SP_TRANSPORT_USB ? "usb" : "native");
        sp_free_port(port);
    }
    sp_free_port_list(list);
    return 0;
}

static bool port_listed(const char* name) {
    struct sp_port** list;
    bool found = false;
    if (sp_list_ports(&list) != SP_OK)
        return false;
    for (size_t i = 0; list[i]; i++)
        found |= strcmp(sp_get_port_name(list[i]), name) == 0;
    sp_free_port_list(list);
    return found;
}

static void report(const char* step, enum sp_return ret) {
    if (ret == SP_OK) {
        printf("%s ok\n", step);
    } else {
        char* msg = sp_last_error_message();
        printf("%s failed %d (%s)\n", step, (int)ret, ret == SP_ERR_FAIL ? msg : "-");
        sp_free_error_message(msg);
    }
}

static bool set_field(struct sp_port_config* cfg, const char* step) {
    const char* eq = strchr(step, '=');
    if (!eq)
        return false;
    size_t len = (size_t)(eq - step);
    const char* v = eq + 1;
    bool on = strcmp(v, "on") == 0;
    if (len == 4 && strncmp(step, "baud", 4) == 0)
        return sp_set_config_baudrate(cfg, atoi(v)) == SP_OK;
    if (len == 4 && strncmp(step, "bits", 4) == 0)
        return sp_set_config_bits(cfg, atoi(v)) == SP_OK;
    if (len == 8 && strncmp(step, "stopbits", 8) == 0)
        return sp_set_config_stopbits(cfg, atoi(v)) == SP_OK;
    if (len == 3 && strncmp(step, "rts", 3) == 0)
        return sp_set_config_rts(cfg, on ? SP_RTS_ON : SP_RTS_OFF) == SP_OK;
    if (len == 3 && strncmp(step, "dtr", 3) == 0)
        return sp_set_config_dtr(cfg, on ? SP_DTR_ON : SP_DTR_OFF) == SP_OK;
    return false;
}

static int drive_serial(const char* name, int nsteps, char** steps) {
    static char* touch[] = {"open",    "get",    "baud=1200",  "apply", "rts=on",
                            "dtr=off", "bits=8", "stopbits=1", "apply", "close"};
    struct sp_port* port = NULL;
    struct sp_port_config* cfg = NULL;
    int status = 0;
    for (int i = 0; i < nsteps; i++) {
        const char* step = steps[i];
        if (strcmp(step, "touch") == 0) {
            status |= drive_serial(name, (int)(sizeof touch / sizeof touch[0]), touch);
        } else if (strcmp(step, "open") == 0) {
            enum sp_return ret = sp_get_port_by_name(name, &port);
            if (ret == SP_OK)
                ret = sp_open(port, SP_MODE_WRITE);
            report(step, ret);
            if (ret != SP_OK)
                return 1;
        } else if (strcmp(step, "get") == 0) {
            /* Only the first time, like the utility. */
            enum sp_return ret = cfg ? SP_OK : sp_new_config(&cfg);
            if (ret == SP_OK)
                ret = sp_get_config(port, cfg);
            report(step, ret);
        } else if (strcmp(step, "apply") == 0) {
            enum sp_return ret = port && cfg ? sp_set_config(port, cfg) : SP_ERR_ARG;
            report(step, ret);
            status |= ret != SP_OK;
        } else if (strcmp(step, "close") == 0) {
            report(step, port ? sp_close(port) : SP_ERR_ARG);
            sp_free_port(port);
            port = NULL;
        } else if (strcmp(step, "listed") == 0) {
            printf("listed %s\n", port_listed(name) ? "yes" : "no");
        } else if (!cfg || !set_field(cfg, step)) {
            fprintf(stderr, "bad step: %s\n", step);
            return 2;
        }
    }
    sp_free_config(cfg);
    if (port) {
        sp_close(port);
        sp_free_port(port);
    }
    return status;
}

/* The utility's probe: libusb default context, addresses and descriptors. */
static int list_usb(bool nested, const char* want, bool quiet) {
    if (libusb_init(NULL) != 0)
        return 1;
    if (nested) {
        /* A second user of the default context comes and goes meanwhile. */
        libusb_init(NULL);
        libusb_exit(NULL);
    }
    libusb_device** list;
    ssize_t n = libusb_get_device_list(NULL, &list);
    if (n < 0) {
        fprintf(stderr, "libusb_get_device_list: %s\n", libusb_error_name((int)n));
        libusb_exit(NULL);
        return 1;
    }
    bool found = false;
    for (ssize_t i = 0; i < n; i++) {
        struct libusb_device_descriptor d;
        if (libusb_get_device_descriptor(list[i], &d) != 0)
            continue;
        char id[16];
        snprintf(id, sizeof id, "%04x:%04x", d.idVendor, d.idProduct);
        found |= want && strcmp(id, want) == 0;
        if (!quiet)
            printf("%s address=%u\n", id, libusb_get_device_address(list[i]));
    }
    libusb_free_device_list(list, 1);
    libusb_exit(NULL);
    return want && !found ? 3 : 0;
}

static int wait_usb(const char* want, long timeout_ms) {
    struct timespec step = {0, 20 * 1000000L};
    for (long waited = 0; waited <= timeout_ms; waited += 20) {
        if (list_usb(false, want, true) == 0)
            return 0;
        nanosleep(&step, NULL);
    }
    fprintf(stderr, "%s did not show within %ld ms\n", want, timeout_ms);
    return 1;
}

/* Where the port sits on USB, as the utility's serial seam reads it. */
static int sysfs_device(const char* name) {
    char link[PATH_MAX], resolved[PATH_MAX];
    snprintf(link, sizeof link, "/sys/class/tty/%s/device", name);
    if (!realpath(link, resolved)) {
        printf("none\n");
        return 1;
    }
    printf("%s\n", resolved);
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "ports") == 0)
        return list_ports();
    if (argc >= 3 && strcmp(argv[1], "serial") == 0)
        return drive_serial(argv[2], argc - 3, argv + 3);
    if (argc >= 2 && strcmp(argv[1], "usb") == 0)
        return list_usb(argc >= 3 && strcmp(argv[2], "--nested") == 0, NULL, false);
    if (argc == 3 && strcmp(argv[1], "sysfs") == 0)
        return sysfs_device(argv[2]);
    if (argc == 4 && strcmp(argv[1], "wait-usb") == 0)
        return wait_usb(argv[2], atol(argv[3]));
    fprintf(stderr, "usage: see the comment at the top of vo_drive.c\n");
    return 2;
}
