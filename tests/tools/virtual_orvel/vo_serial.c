/* libserialport as the virtual Orvel shows it: the extra ports of the state
 * directory, then each Orvel's own port, which answers the 1200-baud touch. */
#define _GNU_SOURCE
#include "vo_state.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <libserialport.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define ORVEL_VID 0x16d0
#define ORVEL_PID 0x0cc4
/* Bus and address for the device with index 0; new_orvel_port works out the ones of later devices
   from their index. */
#define ORVEL_BUS 1
#define ORVEL_ADDRESS 5

/* libserialport's public header leaves this struct opaque, so callers reach the fields through the
   accessors below. It serves two purposes: as a caller's config, where a negative field means
   "leave this setting alone", and as the line state of a port, which sp_open fills with real
   values. */
struct sp_port_config {
    int baudrate;
    int bits;
    enum sp_parity parity;
    int stopbits;
    enum sp_rts rts;
    enum sp_cts cts;
    enum sp_dtr dtr;
    enum sp_dsr dsr;
    enum sp_xonxoff xon_xoff;
};

/* Also opaque to callers. A port owns its strings, and sp_free_port releases them. The values are
   a snapshot from the moment the port was built: a later change in the state directory does not
   reach them, so whether the device is still there is asked anew by orvel_gone. */
struct sp_port {
    char* name;
    char* description;
    enum sp_transport transport;
    char* product;
    char* manufacturer;
    char* serial;
    /* -1 in each of these means unknown; the two USB getters turn that into SP_ERR_ARG. */
    int usb_bus, usb_address, usb_vid, usb_pid;
    bool orvel; /* only the Orvel's port logs and reacts to the touch */
    int device; /* which Orvel (vo_select) */
    /* The handle, line, applications and session fields have a meaning only while this is set. */
    bool open;
    enum sp_mode open_mode;
    struct sp_port_config line; /* what the device currently sees */
    int applications;           /* sp_set_config calls since open */
    long long session;          /* the device's appearance this port was opened on */
    int handle; /* while open: a descriptor behind the port, opened without close-on-exec as
                 * libserialport opens the tty (it is /dev/null) */
};

void (*sp_debug_handler)(const char* format, ...) = NULL;

/* strdup must not be given NULL. A missing string stays NULL, which is also how the USB string
   getters report it. */
static char* dup_or_null(const char* s) {
    return s ? strdup(s) : NULL;
}

/* SP_ERR_FAIL tells the caller to ask sp_last_error_code or sp_last_error_message, and both read
   errno. Return the result at once, since another library call in between may change errno. */
static enum sp_return fail(int err) {
    errno = err;
    return SP_ERR_FAIL;
}

/* Builds a closed port and copies each string, so callers may pass stack buffers or entries they
   free right after. The calloc leaves orvel and open false; new_orvel_port and sp_copy_port fill
   in what goes beyond a plain port. */
static struct sp_port* new_port(const char* name, bool usb, const char* product,
                                const char* manufacturer, const char* serial) {
    struct sp_port* port = calloc(1, sizeof *port);
    if (!port)
        return NULL;
    port->name = strdup(name);
    port->transport = usb ? SP_TRANSPORT_USB : SP_TRANSPORT_NATIVE;
    if (usb) {
        port->product = dup_or_null(product);
        port->manufacturer = dup_or_null(manufacturer);
        port->serial = dup_or_null(serial);
        port->description = strdup(product ? product : "USB");
    } else {
        /* A native port is described by the last part of its path: "/dev/ttyS0" gives "ttyS0", and
           a name without a slash is used whole. */
        const char* slash = strrchr(name, '/');
        port->description = strdup(slash ? slash + 1 : name);
    }
    /* Extra ports keep these values even when they are USB ports, so they have a USB transport and
       strings but no bus, address, vendor or product number to report. */
    port->usb_bus = port->usb_address = port->usb_vid = port->usb_pid = -1;
    return port;
}

/* The port of the selected device. */
static struct sp_port* new_orvel_port(void) {
    /* These calls read the state of the device selected at the moment, so the caller selects it
       first, as current_ports does. */
    char name[VO_STR_MAX], product[VO_STR_MAX], manufacturer[VO_STR_MAX], serial[VO_STR_MAX];
    vo_read_port_name(name, sizeof name);
    vo_read_product(product, sizeof product);
    vo_read_manufacturer(manufacturer, sizeof manufacturer);
    vo_read_serial(serial, sizeof serial);
    struct sp_port* port = new_port(name, true, product, manufacturer, serial);
    if (port) {
        vo_device where;
        vo_describe(&where);
        port->orvel = true;
        port->device = where.index;
        /* The same addresses as its CDC device on USB (vo_usb.c). */
        port->usb_bus = where.index == 0 ? ORVEL_BUS : where.bus;
        /* Index 0 gets address 5, index 1 gets 30 + 2 * 1 = 32 and index 2 gets 34, so no two of
           them collide. */
        port->usb_address = where.index == 0 ? ORVEL_ADDRESS : 30 + 2 * where.index;
        port->usb_vid = ORVEL_VID;
        port->usb_pid = ORVEL_PID;
    }
    return port;
}

/* Makes a port's device the one this thread's state calls reach. */
static void select_port(const struct sp_port* port) {
    /* An extra port belongs to no device, so the selection stays as it was. Unlike the scans
       below, this does not restore the former selection afterwards. */
    if (port && port->orvel)
        vo_select(port->device);
}

/* The ports on the machine now, in listing order: extras, then the Orvels
 * in normal mode, the first device's first. */
static size_t current_ports(struct sp_port*** out) {
    *out = NULL;
    /* Without a state directory the result is a NULL array and a count of 0, which sp_list_ports
       turns into an empty list. */
    if (!vo_dir())
        return 0;
    vo_extra_port* extras;
    size_t nextra = vo_read_extra_ports(&extras);
    int ndevices = vo_device_count();
    /* Room for the largest possible result plus a terminator: 2 extras and 3 devices take 6 slots.
       The zeroed slots keep the array NULL-terminated when devices are skipped or a port cannot be
       allocated. If this calloc fails, both loops are skipped and the count stays 0. */
    struct sp_port** ports = calloc(nextra + (size_t)ndevices + 1, sizeof *ports);
    size_t count = 0;
    for (size_t i = 0; ports && i < nextra; i++) {
        const vo_extra_port* e = &extras[i];
        struct sp_port* p = new_port(e->name, e->usb, e->product, e->manufacturer, e->serial);
        if (p)
            ports[count++] = p;
    }
    vo_free_extra_ports(extras, nextra);
    /* The scan moves the selection from device to device; it is put back below so that a listing
       does not redirect the caller's later state calls. */
    int was = vo_selected();
    for (int i = 0; ports && i < ndevices; i++) {
        vo_select(i);
        vo_device where;
        vo_describe(&where);
        /* A device that is not in normal mode has no serial port. Skipping it here is what makes
           its port vanish from listings and from lookups by name alike. */
        if (where.kind != VO_KIND_ORVEL || vo_current_mode() != VO_MODE_NORMAL)
            continue;
        struct sp_port* p = new_orvel_port();
        if (p)
            ports[count++] = p;
    }
    vo_select(was);
    *out = ports;
    return count;
}

/* Closes the descriptor of a port still open, but without the work of sp_close: nothing is logged
   and no touch can follow. The open flag has to guard the close, because the handle of a port that
   was not opened is 0 from calloc, which is standard input. */
void sp_free_port(struct sp_port* port) {
    if (!port)
        return;
    if (port->open)
        close(port->handle);
    free(port->name);
    free(port->description);
    free(port->product);
    free(port->manufacturer);
    free(port->serial);
    free(port);
}

/* Stops at the first NULL, so an array handed to it must have no gaps before its last port. */
void sp_free_port_list(struct sp_port** ports) {
    if (!ports)
        return;
    for (size_t i = 0; ports[i]; i++)
        sp_free_port(ports[i]);
    free(ports);
}

enum sp_return sp_list_ports(struct sp_port*** list_ptr) {
    if (!list_ptr)
        return SP_ERR_ARG;
    struct sp_port** ports;
    current_ports(&ports);
    /* Covers both a missing state directory and a failed allocation in current_ports. The caller
       then gets an array holding just the terminator, which it can walk and free like any other;
       SP_ERR_MEM is left for when this allocation fails too. */
    if (!ports)
        ports = calloc(1, sizeof *ports);
    *list_ptr = ports;
    return ports ? SP_OK : SP_ERR_MEM;
}

/* Builds the whole list afresh and takes one port out of it. The port returned is therefore
   closed, reflects the state at this moment, shares nothing with other ports of the same name, and
   belongs to the caller. */
enum sp_return sp_get_port_by_name(const char* portname, struct sp_port** port_ptr) {
    if (!port_ptr)
        return SP_ERR_ARG;
    *port_ptr = NULL;
    if (!portname)
        return SP_ERR_ARG;
    struct sp_port** ports;
    size_t count = current_ports(&ports);
    enum sp_return ret = SP_ERR_ARG; /* what the real library says for a name without a device */
    for (size_t i = 0; i < count; i++) {
        if (strcmp(ports[i]->name, portname) == 0) {
            *port_ptr = ports[i];
            /* Takes the match out before the rest is freed, leaving no gap. With A, B, C and B
               wanted, slot 1 receives C and slot 2 becomes NULL, so A and C are freed and B
               survives. If the match is the last port, the first assignment changes nothing and
               the second removes it. The loop must end here, since count no longer fits the array. */
            ports[i] = ports[count - 1];
            ports[count - 1] = NULL;
            ret = SP_OK;
            break;
        }
    }
    sp_free_port_list(ports);
    return ret;
}

/* The copy has its own strings and refers to the same device, but it starts closed: line settings,
   application count, session and descriptor are not carried over. */
enum sp_return sp_copy_port(const struct sp_port* port, struct sp_port** copy_ptr) {
    if (!copy_ptr)
        return SP_ERR_ARG;
    *copy_ptr = NULL;
    if (!port || !port->name)
        return SP_ERR_ARG;
    /* The description needs no copying, as new_port derives the same text from the same product or
       name. */
    struct sp_port* copy = new_port(port->name, port->transport == SP_TRANSPORT_USB, port->product,
                                    port->manufacturer, port->serial);
    if (!copy)
        return SP_ERR_MEM;
    copy->orvel = port->orvel;
    copy->device = port->device;
    copy->usb_bus = port->usb_bus;
    copy->usb_address = port->usb_address;
    copy->usb_vid = port->usb_vid;
    copy->usb_pid = port->usb_pid;
    *copy_ptr = copy;
    return SP_OK;
}

/* The string getters hand out the port's own memory: it lasts until sp_free_port, and the caller
   must not free it. */
char* sp_get_port_name(const struct sp_port* port) {
    return port ? port->name : NULL;
}

char* sp_get_port_description(const struct sp_port* port) {
    return port ? port->description : NULL;
}

enum sp_transport sp_get_port_transport(const struct sp_port* port) {
    return port ? port->transport : SP_TRANSPORT_NATIVE;
}

static bool is_usb(const struct sp_port* port) {
    return port && port->transport == SP_TRANSPORT_USB;
}

enum sp_return sp_get_port_usb_bus_address(const struct sp_port* port, int* usb_bus,
                                           int* usb_address) {
    /* A native port and a USB port with unknown numbers get the same answer. Either output pointer
       may be NULL if the caller wants just one of the values. */
    if (!is_usb(port) || port->usb_bus < 0)
        return SP_ERR_ARG;
    if (usb_bus)
        *usb_bus = port->usb_bus;
    if (usb_address)
        *usb_address = port->usb_address;
    return SP_OK;
}

enum sp_return sp_get_port_usb_vid_pid(const struct sp_port* port, int* usb_vid, int* usb_pid) {
    if (!is_usb(port) || port->usb_vid < 0)
        return SP_ERR_ARG;
    if (usb_vid)
        *usb_vid = port->usb_vid;
    if (usb_pid)
        *usb_pid = port->usb_pid;
    return SP_OK;
}

/* NULL stands for three cases here and in the next two getters: no port, a port that is not USB,
   and a USB port without that string. */
char* sp_get_port_usb_manufacturer(const struct sp_port* port) {
    return is_usb(port) ? port->manufacturer : NULL;
}

char* sp_get_port_usb_product(const struct sp_port* port) {
    return is_usb(port) ? port->product : NULL;
}

char* sp_get_port_usb_serial(const struct sp_port* port) {
    return is_usb(port) ? port->serial : NULL;
}

/* new_port creates USB and native ports and no Bluetooth ones, so there is no address to give. */
char* sp_get_port_bluetooth_address(const struct sp_port* port) {
    (void)port;
    return NULL;
}

/* The result is written as an int, the handle type libserialport uses on Unix. The port still owns
   the descriptor, so a caller must not close it. Whether the device is gone is not checked here. */
enum sp_return sp_get_port_handle(const struct sp_port* port, void* result_ptr) {
    if (!port || !port->open || !result_ptr)
        return SP_ERR_ARG;
    *(int*)result_ptr = port->handle;
    return SP_OK;
}

/* ---- line state and the touch ---- */

static const char* parity_name(enum sp_parity p) {
    /* Indexed by the enum value, so the order must follow libserialport's, from none = 0 to space
       = 4. The range check keeps SP_PARITY_INVALID, which is -1, from being used as an index. */
    static const char* names[] = {"none", "odd", "even", "mark", "space"};
    return p >= SP_PARITY_NONE && p <= SP_PARITY_SPACE ? names[p] : "invalid";
}

static const char* rts_name(enum sp_rts v) {
    return v == SP_RTS_OFF            ? "off"
           : v == SP_RTS_ON           ? "on"
           : v == SP_RTS_FLOW_CONTROL ? "flow"
                                      : "invalid";
}

static const char* dtr_name(enum sp_dtr v) {
    return v == SP_DTR_OFF            ? "off"
           : v == SP_DTR_ON           ? "on"
           : v == SP_DTR_FLOW_CONTROL ? "flow"
                                      : "invalid";
}

static const char* cts_name(enum sp_cts v) {
    return v == SP_CTS_IGNORE ? "ignore" : v == SP_CTS_FLOW_CONTROL ? "flow" : "invalid";
}

static const char* dsr_name(enum sp_dsr v) {
    return v == SP_DSR_IGNORE ? "ignore" : v == SP_DSR_FLOW_CONTROL ? "flow" : "invalid";
}

static const char* xonxoff_name(enum sp_xonxoff v) {
    /* The order follows the enum here as well, from disabled = 0 to inout = 3. */
    static const char* names[] = {"disabled", "in", "out", "inout"};
    return v >= SP_XONXOFF_DISABLED && v <= SP_XONXOFF_INOUT ? names[v] : "invalid";
}

/* The suffix follows the last value directly, so one that is not empty has to bring its own
   leading space, as " failed: device gone" does. */
static void log_line(const char* what, const struct sp_port_config* c, const char* suffix) {
    vo_log("serial.log",
           "%s baud=%d bits=%d parity=%s stopbits=%d rts=%s cts=%s dtr=%s dsr=%s xonxoff=%s%s",
           what, c->baudrate, c->bits, parity_name(c->parity), c->stopbits, rts_name(c->rts),
           cts_name(c->cts), dtr_name(c->dtr), dsr_name(c->dsr), xonxoff_name(c->xon_xoff), suffix);
}

/* The Orvel's port vanishes with the touch; the open port then fails. A port opened before
 * the device rebooted stays dead after it is back: the new appearance is another tty. */
static bool orvel_gone(const struct sp_port* port) {
    /* Selecting the device is a side effect that callers build on: after orvel_gone, a call such
       as touch acts on this port's device. The port must not be NULL. */
    select_port(port);
    /* The session counts just for an open port, as a closed one has none recorded. A port object
       looked up before a reboot can thus still be opened after it, while one opened in session 1
       is dead once the number reads 2, even though the mode is normal again. Extra ports are not
       gone by this test at any time. */
    return port->orvel && (vo_current_mode() != VO_MODE_NORMAL ||
                           (port->open && port->session != vo_read_number("serial-session", 0)));
}

/* The shared guard of the calls that need a live port. Misuse gives SP_ERR_ARG; a device that went
   away gives SP_ERR_FAIL with EIO in errno, so a caller can tell the two apart. */
static enum sp_return check_open(const struct sp_port* port) {
    if (!port || !port->open)
        return SP_ERR_ARG;
    if (orvel_gone(port))
        return fail(EIO);
    return SP_OK;
}

enum sp_return sp_open(struct sp_port* port, enum sp_mode flags) {
    /* A second open is refused because it would overwrite the handle and leak the first
       descriptor. The bounds on flags also keep the lookup in mode_names within its four entries. */
    if (!port || port->open || flags < SP_MODE_READ || flags > SP_MODE_READ_WRITE)
        return SP_ERR_ARG;
    static const char* mode_names[] = {"", "read", "write", "read-write"};
    select_port(port);
    if (port->orvel) {
        /* The port is not open yet, so this looks at the device's mode and not at a session. */
        if (orvel_gone(port)) {
            vo_log("serial.log", "open %s %s failed: no such device", port->name,
                   mode_names[flags]);
            return fail(ENOENT);
        }
        vo_log("serial.log", "open %s %s", port->name, mode_names[flags]);
    } else {
        /* Another device's port stays there as long as the file lists it. */
        struct sp_port* again = NULL;
        /* The lookup just proves that the name is still listed; the port it returns is dropped at
           once. */
        if (sp_get_port_by_name(port->name, &again) != SP_OK)
            return fail(ENOENT);
        sp_free_port(again);
    }
    /* Opening a tty raises DTR and RTS; our ports start at 9600 8N1. */
    port->line = (struct sp_port_config){9600,
                                         8,
                                         SP_PARITY_NONE,
                                         1,
                                         SP_RTS_ON,
                                         SP_CTS_IGNORE,
                                         SP_DTR_ON,
                                         SP_DSR_IGNORE,
                                         SP_XONXOFF_DISABLED};
    /* Opened before the open flag is set: if this fails, the port stays closed and sp_free_port
       does not try to close a negative descriptor. */
    port->handle = open("/dev/null", O_RDWR | O_NOCTTY);
    if (port->handle < 0)
        return fail(errno);
    port->open = true;
    port->open_mode = flags;
    /* Together with the fresh line settings, this makes each open start without a memory of
       earlier ones: a 1200 baud setting from before the last close does not count towards a touch. */
    port->applications = 0;
    /* Remembered so that orvel_gone can notice a reboot. On an extra port the value has no effect,
       since that test looks at Orvel ports alone. */
    port->session = vo_read_number("serial-session", 0);
    return SP_OK;
}

/* Works on the selected device, which both callers have set through orvel_gone. The log line
   appears when vo_touch returns true; 1000 is the delay reported if the state directory gives
   none. */
static void touch(const char* why) {
    if (vo_touch())
        vo_log("serial.log", "touch (%s): port gone, bootloader due in %lld ms", why,
               vo_read_number("bootloader-delay-ms", 1000));
}

/* Closing is the second way to a touch, for a client that sets everything in one go. After an
   open, a single application of 1200 baud with DTR off does not trigger it in sp_set_config,
   because the line was at 9600 before; the close that follows does. RTS, data bits and stop bits
   are not looked at here. */
enum sp_return sp_close(struct sp_port* port) {
    if (!port || !port->open)
        return SP_ERR_ARG;
    select_port(port);
    if (port->orvel) {
        /* Must be asked while the open flag is still set, or orvel_gone would skip the session
           test. A port whose device has gone still closes with SP_OK, but it cannot touch the
           device in its new session. */
        const bool gone = orvel_gone(port);
        vo_log("serial.log", "close");
        /* The close drops DTR again (HUPCL); at 1200 baud with DTR already
         * off the device takes that as the touch. */
        if (port->line.baudrate == 1200 && port->line.dtr == SP_DTR_OFF && !gone)
            touch("close at 1200 baud, DTR off");
    }
    port->open = false;
    close(port->handle);
    return SP_OK;
}

/* Starts with each field at -1, the value of libserialport's INVALID constants, which
   sp_set_config reads as "keep". Applying a new config unchanged therefore alters no setting. On a
   failed allocation the caller's pointer is set to NULL. */
enum sp_return sp_new_config(struct sp_port_config** config_ptr) {
    if (!config_ptr)
        return SP_ERR_ARG;
    struct sp_port_config* c = malloc(sizeof *c);
    *config_ptr = c;
    if (!c)
        return SP_ERR_MEM;
    *c = (struct sp_port_config){-1,
                                 -1,
                                 SP_PARITY_INVALID,
                                 -1,
                                 SP_RTS_INVALID,
                                 SP_CTS_INVALID,
                                 SP_DTR_INVALID,
                                 SP_DSR_INVALID,
                                 SP_XONXOFF_INVALID};
    return SP_OK;
}

void sp_free_config(struct sp_port_config* config) {
    free(config);
}

/* Overwrites the whole config with the line's current values. Nothing is left at -1 after that, so
   applying this config later writes back every field, not just those the caller changed in
   between. */
enum sp_return sp_get_config(struct sp_port* port, struct sp_port_config* config) {
    if (!config)
        return SP_ERR_ARG;
    enum sp_return ret = check_open(port);
    if (ret != SP_OK)
        return ret;
    *config = port->line;
    if (port->orvel)
        log_line("get_config", config, "");
    return SP_OK;
}

enum sp_return sp_set_config(struct sp_port* port, const struct sp_port_config* config) {
    if (!config)
        return SP_ERR_ARG;
    /* check_open is not used here because a device that has gone still gets its log entry below,
       with the settings that were refused. */
    if (!port || !port->open)
        return SP_ERR_ARG;
    /* The new settings are merged into a copy, so that a failure further down leaves the port's
       line as it was. */
    struct sp_port_config line = port->line;
    /* Fields left at -1 keep their current value, as in libserialport. */
    if (config->baudrate >= 0)
        line.baudrate = config->baudrate;
    if (config->bits >= 0)
        line.bits = config->bits;
    if (config->parity >= 0)
        line.parity = config->parity;
    if (config->stopbits >= 0)
        line.stopbits = config->stopbits;
    if (config->rts >= 0)
        line.rts = config->rts;
    if (config->cts >= 0)
        line.cts = config->cts;
    if (config->dtr >= 0)
        line.dtr = config->dtr;
    if (config->dsr >= 0)
        line.dsr = config->dsr;
    if (config->xon_xoff >= 0)
        line.xon_xoff = config->xon_xoff;
    /* A refused application is logged but not counted, and the port keeps its former line state. */
    if (orvel_gone(port)) {
        log_line("set_config", &line, " failed: device gone");
        return fail(EIO);
    }
    /* libserialport sets RTS/DTR before the baud rate, so DTR dropping
     * reaches the device at the rate already in force: only a line already
     * at 1200 baud (an earlier application) sees "DTR off at 1200". */
    bool was_1200 = port->applications > 0 && port->line.baudrate == 1200;
    /* was_1200 has to be worked out before this line, as it needs the old baud rate and the count
       of earlier applications. */
    port->line = line;
    port->applications++;
    /* Extra ports remember their settings for sp_get_config, but they are neither logged nor
       touched. */
    if (!port->orvel)
        return SP_OK;
    log_line("set_config", &line, "");
    /* Looks at the resulting line as a whole. In the sequence vo_drive calls touch, the first
       apply sets 1200 on a line at 9600 with a count of 0, so was_1200 is false. The second apply
       finds a count of 1 and a line at 1200, and it brings RTS on, DTR off, 8 data bits and 1 stop
       bit, so the device is touched. Parity plays no part. */
    if (was_1200 && line.baudrate == 1200 && line.rts == SP_RTS_ON && line.dtr == SP_DTR_OFF &&
        line.bits == 8 && line.stopbits == 1)
        touch("DTR off at 1200 baud");
    return SP_OK;
}

/* The one-field setters on a port are applications of their own. */
static enum sp_return apply_one(struct sp_port* port, void (*set)(struct sp_port_config*, int),
                                int value) {
    /* Sets one field in a new config and leaves the rest at -1, so the line keeps its other
       settings and logging, counting and the touch work as in sp_set_config. After an open,
       sp_set_baudrate with 1200 and then sp_set_dtr with SP_DTR_OFF touches the device on the
       second call, since RTS on and 8N1 are in force from the open. */
    struct sp_port_config* c;
    if (sp_new_config(&c) != SP_OK)
        return SP_ERR_MEM;
    set(c, value);
    enum sp_return ret = sp_set_config(port, c);
    sp_free_config(c);
    return ret;
}

/* Defines four functions for one field: the config getter, the config setter, a static adapter and
   the setter that acts on a port. The adapter takes an int and casts it, so that apply_one can use
   one function pointer type for int and enum fields alike. Values are stored unchecked, and a
   negative one means "keep" once the config is applied. */
#define FIELD(field, type, getter, setter, port_setter)                                            \
    enum sp_return getter(const struct sp_port_config* config, type* ptr) {                        \
        if (!config || !ptr)                                                                       \
            return SP_ERR_ARG;                                                                     \
        *ptr = config->field;                                                                      \
        return SP_OK;                                                                              \
    }                                                                                              \
    enum sp_return setter(struct sp_port_config* config, type value) {                             \
        if (!config)                                                                               \
            return SP_ERR_ARG;                                                                     \
        config->field = value;                                                                     \
        return SP_OK;                                                                              \
    }                                                                                              \
    static void port_setter##_field(struct sp_port_config* c, int v) {                             \
        c->field = (type)v;                                                                        \
    }                                                                                              \
    enum sp_return port_setter(struct sp_port* port, type value) {                                 \
        return apply_one(port, port_setter##_field, (int)value);                                   \
    }

/* One row for each field of sp_port_config; a new field needs a row here and a merge step in
   sp_set_config. This row yields sp_get_config_baudrate, sp_set_config_baudrate,
   sp_set_baudrate_field and sp_set_baudrate. */
FIELD(baudrate, int, sp_get_config_baudrate, sp_set_config_baudrate, sp_set_baudrate)
FIELD(bits, int, sp_get_config_bits, sp_set_config_bits, sp_set_bits)
FIELD(parity, enum sp_parity, sp_get_config_parity, sp_set_config_parity, sp_set_parity)
FIELD(stopbits, int, sp_get_config_stopbits, sp_set_config_stopbits, sp_set_stopbits)
FIELD(rts, enum sp_rts, sp_get_config_rts, sp_set_config_rts, sp_set_rts)
FIELD(cts, enum sp_cts, sp_get_config_cts, sp_set_config_cts, sp_set_cts)
FIELD(dtr, enum sp_dtr, sp_get_config_dtr, sp_set_config_dtr, sp_set_dtr)
FIELD(dsr, enum sp_dsr, sp_get_config_dsr, sp_set_config_dsr, sp_set_dsr)
FIELD(xon_xoff, enum sp_xonxoff, sp_get_config_xon_xoff, sp_set_config_xon_xoff, sp_set_xon_xoff)

enum sp_return sp_set_config_flowcontrol(struct sp_port_config* config,
                                         enum sp_flowcontrol flowcontrol) {
    if (!config || flowcontrol < SP_FLOWCONTROL_NONE || flowcontrol > SP_FLOWCONTROL_DTRDSR)
        return SP_ERR_ARG;
    /* The three kinds of flow control exclude each other, so choosing one switches the other two
       off. */
    config->xon_xoff =
        flowcontrol == SP_FLOWCONTROL_XONXOFF ? SP_XONXOFF_INOUT : SP_XONXOFF_DISABLED;
    if (flowcontrol == SP_FLOWCONTROL_RTSCTS) {
        config->rts = SP_RTS_FLOW_CONTROL;
        config->cts = SP_CTS_FLOW_CONTROL;
    } else {
        /* Just the flow-control value is replaced. A line the caller set to on or off by hand, or
           left at -1, stays as it is; CTS has no such manual state and is reset outright. DTR and
           DSR are treated the same way below. */
        if (config->rts == SP_RTS_FLOW_CONTROL)
            config->rts = SP_RTS_ON;
        config->cts = SP_CTS_IGNORE;
    }
    if (flowcontrol == SP_FLOWCONTROL_DTRDSR) {
        config->dtr = SP_DTR_FLOW_CONTROL;
        config->dsr = SP_DSR_FLOW_CONTROL;
    } else {
        if (config->dtr == SP_DTR_FLOW_CONTROL)
            config->dtr = SP_DTR_ON;
        config->dsr = SP_DSR_IGNORE;
    }
    return SP_OK;
}

/* Works on a new config, in which RTS and DTR are -1. The port's RTS and DTR therefore change just
   when the chosen mode takes them over, while CTS, DSR and XON/XOFF are written each time. */
enum sp_return sp_set_flowcontrol(struct sp_port* port, enum sp_flowcontrol flowcontrol) {
    struct sp_port_config* c;
    if (sp_new_config(&c) != SP_OK)
        return SP_ERR_MEM;
    enum sp_return ret = sp_set_config_flowcontrol(c, flowcontrol);
    if (ret == SP_OK)
        ret = sp_set_config(port, c);
    sp_free_config(c);
    return ret;
}

/* ---- data: the Orvel swallows what it is sent and says nothing ---- */

enum sp_return sp_blocking_read(struct sp_port* port, void* buf, size_t count,
                                unsigned int timeout_ms) {
    (void)buf;
    (void)count;
    /* The device sends nothing, so a read sleeps for its full timeout and then reports 0 bytes. A
       device that goes away during the sleep is noticed by the next call. A timeout of 0 returns
       at once, which sp_nonblocking_read relies on. */
    enum sp_return ret = check_open(port);
    if (ret != SP_OK)
        return ret;
    if (timeout_ms > 0) {
        /* 1500 ms becomes 1 s and 500 * 1000000 ns; the remainder keeps tv_nsec below one second,
           as nanosleep demands. */
        struct timespec ts = {timeout_ms / 1000, (long)(timeout_ms % 1000) * 1000000L};
        nanosleep(&ts, NULL);
    }
    return 0;
}

enum sp_return sp_blocking_read_next(struct sp_port* port, void* buf, size_t count,
                                     unsigned int timeout_ms) {
    /* With no data to come, waiting for some bytes and waiting for all of them amount to the same. */
    return sp_blocking_read(port, buf, count, timeout_ms);
}

enum sp_return sp_nonblocking_read(struct sp_port* port, void* buf, size_t count) {
    return sp_blocking_read(port, buf, count, 0);
}

enum sp_return sp_blocking_write(struct sp_port* port, const void* buf, size_t count,
                                 unsigned int timeout_ms) {
    (void)timeout_ms;
    enum sp_return ret = check_open(port);
    if (ret != SP_OK)
        return ret;
    /* NULL is accepted with a count of 0, as there is nothing to read from it. */
    if (!buf && count)
        return SP_ERR_ARG;
    if (port->orvel)
        vo_log("serial.log", "write %zu", count);
    /* All bytes count as written at once, so there is no partial write or timeout to handle. The
       log keeps their number and not their content. */
    return (enum sp_return)count;
}

enum sp_return sp_nonblocking_write(struct sp_port* port, const void* buf, size_t count) {
    return sp_blocking_write(port, buf, count, 0);
}

/* SP_OK is 0, so for a live port the result of the check also reads as "no bytes waiting". The
   same holds for sp_output_waiting. */
enum sp_return sp_input_waiting(struct sp_port* port) {
    return check_open(port);
}

enum sp_return sp_output_waiting(struct sp_port* port) {
    return check_open(port);
}

/* Nothing is buffered in either direction, so flushing and draining come down to checking that the
   port is alive. */
enum sp_return sp_flush(struct sp_port* port, enum sp_buffer buffers) {
    (void)buffers;
    return check_open(port);
}

enum sp_return sp_drain(struct sp_port* port) {
    return check_open(port);
}

enum sp_return sp_get_signals(struct sp_port* port, enum sp_signal* signal_mask) {
    if (!signal_mask)
        return SP_ERR_ARG;
    enum sp_return ret = check_open(port);
    /* Reports no input signal as set. On an error the caller's mask is left untouched. */
    if (ret == SP_OK)
        *signal_mask = 0;
    return ret;
}

enum sp_return sp_start_break(struct sp_port* port) {
    return check_open(port);
}

enum sp_return sp_end_break(struct sp_port* port) {
    return check_open(port);
}

/* Waiting on events is not emulated. */
enum sp_return sp_new_event_set(struct sp_event_set** result_ptr) {
    if (!result_ptr)
        return SP_ERR_ARG;
    *result_ptr = calloc(1, sizeof **result_ptr);
    return *result_ptr ? SP_OK : SP_ERR_MEM;
}

/* Refused here already, not just in sp_wait, so that a client learns of it when it registers a
   port. Creating and freeing a set do work. */
enum sp_return sp_add_port_events(struct sp_event_set* event_set, const struct sp_port* port,
                                  enum sp_event mask) {
    (void)event_set;
    (void)port;
    (void)mask;
    return SP_ERR_SUPP;
}

enum sp_return sp_wait(struct sp_event_set* event_set, unsigned int timeout_ms) {
    (void)event_set;
    (void)timeout_ms;
    return SP_ERR_SUPP;
}

/* Freeing the struct is enough: the set was zeroed when created and sp_add_port_events puts
   nothing in it, so it owns no further memory. */
void sp_free_event_set(struct sp_event_set* event_set) {
    free(event_set);
}

/* ---- errors, debug, versions ---- */

int sp_last_error_code(void) {
    /* Meaningful right after a call returned SP_ERR_FAIL. The other error codes are returned
       without setting errno for the caller. */
    return errno;
}

char* sp_last_error_message(void) {
    /* A copy that the caller owns and gives back to sp_free_error_message, since strerror's own
       buffer may be reused. */
    return strdup(strerror(errno));
}

void sp_free_error_message(char* message) {
    free(message);
}

void sp_set_debug_handler(void (*handler)(const char* format, ...)) {
    sp_debug_handler = handler;
}

void sp_default_debug_handler(const char* format, ...) {
    /* The variable just has to exist; its value is not looked at. */
    if (!getenv("LIBSERIALPORT_DEBUG"))
        return;
    va_list ap;
    va_start(ap, format);
    fputs("sp: ", stderr);
    vfprintf(stderr, format, ap);
    va_end(ap);
}

/* The three numbers and the string "0.1.1" below describe one version, so they have to change
   together. */
int sp_get_major_package_version(void) {
    return 0;
}

int sp_get_minor_package_version(void) {
    return 1;
}

int sp_get_micro_package_version(void) {
    return 1;
}

const char* sp_get_package_version_string(void) {
    return "0.1.1";
}

/* Current, revision and age in libtool's scheme, a separate count from the package version. The
   string "1:0:1" below joins the three. */
int sp_get_current_lib_version(void) {
    return 1;
}

int sp_get_revision_lib_version(void) {
    return 0;
}

int sp_get_age_lib_version(void) {
    return 1;
}

const char* sp_get_lib_version_string(void) {
    return "1:0:1";
}

/* ---- sysfs: where a port sits on USB ----
 * libserialport gives a port's bus and address, which change when the device
 * re-enumerates; the port path does not. A program reads it from sysfs:
 * /sys/class/tty/NAME/device resolves to the USB interface, whose parent is
 * the port (".../usb1/1-1/1-1:1.0"). Our ports exist nowhere in /sys, so the
 * resolution of that one link is answered here, as the kernel would; every
 * other path goes to the C library. */
static bool sysfs_interface(const char* path, char* out, size_t size) {
    static const char prefix[] = "/sys/class/tty/";
    /* sizeof counts the terminating zero, hence the - 1. Returning false means "not ours" and
       sends realpath on to the C library. */
    if (!path || strncmp(path, prefix, sizeof prefix - 1) != 0 || !vo_dir())
        return false;
    const char* name = path + sizeof prefix - 1;
    const char* slash = strchr(name, '/');
    /* The rest after the name must be exactly "/device": "/sys/class/tty/ttyACM0/device" is
       answered, while the bare "/sys/class/tty/ttyACM0" and anything below the link are not. */
    if (!slash || strcmp(slash, "/device") != 0)
        return false;
    size_t len = (size_t)(slash - name);
    bool found = false;
    /* A program may call realpath between any two other calls, so the selection has to come out of
       this search unchanged. */
    int was = vo_selected();
    for (int i = 0; i < vo_device_count() && !found; i++) {
        vo_select(i);
        vo_device where;
        vo_describe(&where);
        /* The link exists as long as the port is listed, so it disappears when the device leaves
           normal mode. */
        if (where.kind != VO_KIND_ORVEL || vo_current_mode() != VO_MODE_NORMAL)
            continue;
        char port[VO_STR_MAX];
        vo_read_port_name(port, sizeof port);
        const char* base = strrchr(port, '/');
        base = base ? base + 1 : port;
        /* The name in the path ends at a slash and not at a zero, so length and bytes are compared
           separately. Without the length test, a request for "ttyACM1" would also match a port
           called "ttyACM10". A result too long for the buffer counts as not found. */
        if (strlen(base) == len && strncmp(base, name, len) == 0)
            found = snprintf(out, size, "/sys/devices/pci0000:00/0000:00:14.0/usb%u/%s/%s:1.0",
                             where.bus, where.usb_path, where.usb_path) < (int)size;
    }
    vo_select(was);
    return found;
}

/* Takes the place of the C library's function in a program that preloads this library. As with the
   original, a NULL buffer makes it return memory the caller must free. */
char* realpath(const char* path, char* resolved) {
    char interface[PATH_MAX];
    if (sysfs_interface(path, interface, sizeof interface)) {
        if (!resolved)
            return strdup(interface);
        return strcpy(resolved, interface); /* the caller's buffer is PATH_MAX long */
    }
    /* RTLD_NEXT finds the definition that follows this library in the search order. Calling
       realpath by name would come straight back here. */
    char* (*next)(const char*, char*);
    *(void**)&next = dlsym(RTLD_NEXT, "realpath"); /* POSIX's way round ISO C's pointer rules */
    if (!next) {
        errno = ENOSYS;
        return NULL;
    }
    return next(path, resolved);
}

/* ---- sysfs: the running firmware's USB release ----
 * A program reads bcdDevice from the USB device's folder, the parent of the
 * interface above. An Orvel in normal mode answers its `release` file there
 * (four hex digits, default 0100); every other path goes to the C library. */
static FILE* sysfs_release(const char* path, const char* mode) {
    /* Ends in "usb" because the bus number follows directly. With bus 1 and USB path 1-1 the file
       is "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/bcdDevice". The layout must agree with
       what sysfs_interface returns, since a program gets here by going up from that path. */
    static const char prefix[] = "/sys/devices/pci0000:00/0000:00:14.0/usb";
    if (!path || strncmp(path, prefix, sizeof prefix - 1) != 0 || !vo_dir() || mode[0] != 'r')
        return NULL;
    /* A quick test of the last part, which spares other sysfs files the search through the
       devices; the full path is compared below. */
    const char* attribute = strrchr(path, '/');
    if (!attribute || strcmp(attribute, "/bcdDevice") != 0)
        return NULL;
    FILE* answer = NULL;
    int was = vo_selected();
    for (int i = 0; i < vo_device_count() && !answer; i++) {
        vo_select(i);
        vo_device where;
        vo_describe(&where);
        if (where.kind != VO_KIND_ORVEL || vo_current_mode() != VO_MODE_NORMAL)
            continue;
        char folder[PATH_MAX];
        snprintf(folder, sizeof folder, "%s%u/%s/bcdDevice", prefix, where.bus, where.usb_path);
        if (strcmp(folder, path) != 0)
            continue;
        char release[16];
        vo_read_string("release", "0100", release, sizeof release);
        /* Static because fmemopen reads from this buffer without copying it, and the stream
           outlives the function. At most four characters, a newline and the terminator go in, 6 of
           the 8 bytes. */
        static char text[8];
        snprintf(text, sizeof text, "%.4s\n", release);
        /* The length leaves out the terminating zero, so a reader meets the end of the file right
           after the newline, as with the real attribute. */
        answer = fmemopen(text, strlen(text), "r");
    }
    vo_select(was);
    return answer;
}

/* The name is a parameter so that fopen and fopen64 each pass on to their own counterpart in the C
   library. */
static FILE* next_fopen(const char* name, const char* path, const char* mode) {
    FILE* (*next)(const char*, const char*);
    *(void**)&next = dlsym(RTLD_NEXT, name);
    if (!next) {
        errno = ENOSYS;
        return NULL;
    }
    return next(path, mode);
}

/* NULL from sysfs_release means that the path is not one of ours, so the call goes on to the C
   library, which then sets errno if it fails. */
FILE* fopen(const char* path, const char* mode) {
    FILE* answer = sysfs_release(path, mode);
    return answer ? answer : next_fopen("fopen", path, mode);
}

/* Programs built with 64-bit file offsets on glibc call this name instead of fopen, so both have
   to be covered. */
FILE* fopen64(const char* path, const char* mode) {
    FILE* answer = sysfs_release(path, mode);
    return answer ? answer : next_fopen("fopen64", path, mode);
}
