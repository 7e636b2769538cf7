/* libusb-1.0 as the virtual Orvel shows it: the extra devices of the state
 * directory, and each Orvel, either as its CDC serial device (16d0:0cc4, no
 * DFU interface, so dfu-util passes it by) or as the DfuSe bootloader
 * (0483:df11); a foreign board shows the same bootloader, or its own CDC
 * device (0483:5740) once it left. Every libusb function is defined here: a binary
 * linked BIND_NOW against the real library would bind a missing one there,
 * and the real one would then read our structs. */
#define _GNU_SOURCE
#include "vo_dfuse.h"
#include "vo_state.h"

#include <libusb.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Answers libusb calls from the state files instead of from hardware. libusb_get_device_list turns
   what is on the bus into reference-counted objects that carry identity, bus position and
   bootloader session, and libusb_open wraps one in a handle if it still matches the bus. Transfers
   start with check_handle, so a mode change made by another process shows as a lost device.
   Control transfers then split into standard requests answered from fixed descriptors, DFU
   requests passed to vo_dfuse_request, and a few CDC requests. present() also selects the device
   for the calling thread, and the state calls that follow it depend on that. */
enum device_kind { KIND_EXTRA, KIND_ORVEL, KIND_DFUSE };

/* Contexts hold no device list: devices come from the state files, so every context sees the same
   machine. */
struct libusb_context {
    bool is_default;
};

/* A snapshot from the moment of listing, which does not follow later changes. A device that comes
   back gets a new object from the next listing, and present() tells whether this one still counts. */
struct libusb_device {
    /* Starts at 1 for the list that holds the object; each open handle adds one. It changes
       atomically, and the object is freed when it reaches 0. */
    int refs;
    enum device_kind kind;
    int device; /* which virtual device (vo_select); extras belong to the first */
    uint8_t bus, address, port;
    uint8_t ports[VO_USB_DEPTH]; /* the port path, `port` its last */
    /* How many entries of `ports` count, at least 1. */
    int depth;
    long long session; /* bootloader session the device was listed in */
    struct libusb_device_descriptor desc;
};

struct libusb_device_handle {
    /* The handle owns a reference, so the object survives the freeing of the list it came from. */
    libusb_device* dev;
    /* Kept per handle: a claim on one handle is not seen by another. */
    unsigned claimed; /* bit per interface */
};

#define ORVEL_BUS 1
#define ORVEL_ADDRESS 5      /* the address of the serial port's device, too */
#define BOOTLOADER_ADDRESS 6 /* a new enumeration gets a new address */

/* ---- contexts ---- */

/* The default context is counted like the real one: init/exit pairs of
 * several users may overlap, and it lives until the last exit. */
static pthread_mutex_t default_lock = PTHREAD_MUTEX_INITIALIZER;
/* Guarded by default_lock. The default context may be used while this is above 0. */
static int default_refs;
static struct libusb_context default_context = {true};

int libusb_init(libusb_context** ctx) {
    if (!ctx) {
        pthread_mutex_lock(&default_lock);
        /* Copied while the lock is held, so that the logged number is the one this call produced. */
        int refs = ++default_refs;
        pthread_mutex_unlock(&default_lock);
        vo_log("usb.log", "init default refs=%d", refs);
        return LIBUSB_SUCCESS;
    }
    *ctx = calloc(1, sizeof **ctx);
    if (!*ctx)
        return LIBUSB_ERROR_NO_MEM;
    vo_log("usb.log", "init context");
    return LIBUSB_SUCCESS;
}

void libusb_exit(libusb_context* ctx) {
    if (!ctx || ctx == &default_context) {
        pthread_mutex_lock(&default_lock);
        /* An exit without an init leaves the counter at 0 and is marked by -1, so a later init
           still counts from 1. */
        int refs = default_refs > 0 ? --default_refs : -1;
        pthread_mutex_unlock(&default_lock);
        if (refs < 0)
            vo_log("usb.log", "exit default without init");
        else
            vo_log("usb.log", "exit default refs=%d", refs);
        return;
    }
    vo_log("usb.log", "exit context");
    free(ctx);
}

static bool context_ok(libusb_context* ctx) {
    /* A context of the caller's own is accepted as it is; NULL and the default context need a
       libusb_init(NULL) that has not yet been undone. */
    if (ctx && ctx != &default_context)
        return true;
    pthread_mutex_lock(&default_lock);
    bool ok = default_refs > 0;
    pthread_mutex_unlock(&default_lock);
    if (!ok)
        vo_log("usb.log", "misuse: default context used without libusb_init(NULL)");
    return ok;
}

void libusb_set_debug(libusb_context* ctx, int level) {
    (void)ctx;
    (void)level;
}

void libusb_set_log_cb(libusb_context* ctx, libusb_log_cb cb, int mode) {
    (void)ctx;
    (void)cb;
    (void)mode;
}

int libusb_set_option(libusb_context* ctx, enum libusb_option option, ...) {
    (void)ctx;
    /* Switching on an int keeps compilers from warning about enum values without a case; those end
       in the default. The variable argument is not read, since no option changes anything here. */
    switch ((int)option) {
    case LIBUSB_OPTION_LOG_LEVEL:
    case LIBUSB_OPTION_NO_DEVICE_DISCOVERY:
        return LIBUSB_SUCCESS;
    case LIBUSB_OPTION_USE_USBDK:
        return LIBUSB_ERROR_NOT_SUPPORTED;
    default:
        return LIBUSB_ERROR_INVALID_PARAM;
    }
}

const struct libusb_version* libusb_get_version(void) {
    /* Static, because the caller gets a pointer that it does not free. */
    static const struct libusb_version version = {1, 0, 26, 11724, "", "virtual Orvel"};
    return &version;
}

int libusb_has_capability(uint32_t capability) {
    /* Only the capability query itself is supported. The 0 for hotplug agrees with
       libusb_hotplug_register_callback, which refuses to register. */
    return capability == LIBUSB_CAP_HAS_CAPABILITY;
}

int libusb_setlocale(const char* locale) {
    /* The locale is accepted but not kept: libusb_strerror goes on answering in English. */
    return locale ? LIBUSB_SUCCESS : LIBUSB_ERROR_INVALID_PARAM;
}

/* One table for libusb_error_name and libusb_strerror, so a code added here gets its name and its
   text together. */
static const struct {
    int code;
    const char* name;
    const char* text;
} errors[] = {
    {LIBUSB_SUCCESS, "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED", "Success"},
    {LIBUSB_ERROR_IO, "LIBUSB_ERROR_IO", "Input/Output Error"},
    {LIBUSB_ERROR_INVALID_PARAM, "LIBUSB_ERROR_INVALID_PARAM", "Invalid parameter"},
    {LIBUSB_ERROR_ACCESS, "LIBUSB_ERROR_ACCESS", "Access denied (insufficient permissions)"},
    {LIBUSB_ERROR_NO_DEVICE, "LIBUSB_ERROR_NO_DEVICE",
     "No such device (it may have been disconnected)"},
    {LIBUSB_ERROR_NOT_FOUND, "LIBUSB_ERROR_NOT_FOUND", "Entity not found"},
    {LIBUSB_ERROR_BUSY, "LIBUSB_ERROR_BUSY", "Resource busy"},
    {LIBUSB_ERROR_TIMEOUT, "LIBUSB_ERROR_TIMEOUT", "Operation timed out"},
    {LIBUSB_ERROR_OVERFLOW, "LIBUSB_ERROR_OVERFLOW", "Overflow"},
    {LIBUSB_ERROR_PIPE, "LIBUSB_ERROR_PIPE", "Pipe error"},
    {LIBUSB_ERROR_INTERRUPTED, "LIBUSB_ERROR_INTERRUPTED",
     "System call interrupted (perhaps due to signal)"},
    {LIBUSB_ERROR_NO_MEM, "LIBUSB_ERROR_NO_MEM", "Insufficient memory"},
    {LIBUSB_ERROR_NOT_SUPPORTED, "LIBUSB_ERROR_NOT_SUPPORTED",
     "Operation not supported or unimplemented on this platform"},
    {LIBUSB_ERROR_OTHER, "LIBUSB_ERROR_OTHER", "Other error"},
};

const char* libusb_error_name(int errcode) {
    for (size_t i = 0; i < sizeof errors / sizeof errors[0]; i++)
        if (errors[i].code == errcode)
            return errors[i].name;
    return "**UNKNOWN**";
}

const char* libusb_strerror(int errcode) {
    for (size_t i = 0; i < sizeof errors / sizeof errors[0]; i++)
        if (errors[i].code == errcode)
            return errors[i].text;
    return "Unknown error";
}

/* ---- descriptors ---- */

/* clang-format off */
/* The Orvel in normal mode: CDC ACM, communication + data interface. */
static const uint8_t orvel_config[] = {
    9, LIBUSB_DT_CONFIG, 75, 0, 2, 1, 0, 0x80, 50,
    8, 0x0b, 0, 2, 0x02, 0x02, 0x01, 0, /* interface association */
    9, LIBUSB_DT_INTERFACE, 0, 0, 1, 0x02, 0x02, 0x01, 0,
    5, 0x24, 0x00, 0x10, 0x01,        /* CDC header */
    5, 0x24, 0x01, 0x00, 0x01,        /* call management */
    4, 0x24, 0x02, 0x02,              /* ACM: line coding and serial state */
    5, 0x24, 0x06, 0x00, 0x01,        /* union: comm 0, data 1 */
    7, LIBUSB_DT_ENDPOINT, 0x83, 0x03, 8, 0, 16,
    9, LIBUSB_DT_INTERFACE, 1, 0, 2, 0x0a, 0x00, 0x00, 0,
    7, LIBUSB_DT_ENDPOINT, 0x02, 0x02, 64, 0, 0,
    7, LIBUSB_DT_ENDPOINT, 0x81, 0x02, 64, 0, 0,
};

/* The bootloader: one DFU interface in DFU mode (FE/01/02), its alt 0 names
 * the flash layout, and the DFU functional descriptor follows it: attributes
 * 0x0b (download, upload, will detach), detach timeout 255 ms, transfer size
 * 2048, bcdDFUVersion 0x011a, which tells dfu-util to speak DfuSe. */
#define DFU_FUNCTIONAL 9, 0x21, 0x0b, 0xff, 0x00, \
    (VO_DFUSE_TRANSFER_SIZE & 0xff), (VO_DFUSE_TRANSFER_SIZE >> 8), 0x1a, 0x01
/* Built from the same macro as the configuration below, so the descriptor reads the same whether
   it is asked for by itself or found inside the configuration. */
static const uint8_t dfu_functional[] = {DFU_FUNCTIONAL};
/* The total length 27 is 9 + 9 + 9 and must change with the parts. The last byte of the interface
   is string index 4, which device_string answers with VO_DFUSE_ALT_NAME. */
static const uint8_t dfuse_config[] = {
    9, LIBUSB_DT_CONFIG, 27, 0, 1, 1, 0, 0xc0, 50,
    9, LIBUSB_DT_INTERFACE, 0, 0, 0, 0xfe, 0x01, 0x02, 4,
    DFU_FUNCTIONAL,
};

/* Other devices: a configuration without interfaces is all they need. */
static const uint8_t extra_config[] = {9, LIBUSB_DT_CONFIG, 9, 0, 0, 1, 0, 0x80, 50};
/* clang-format on */

static const uint8_t* raw_config(const libusb_device* dev, size_t* len) {
    /* The tables are static, so callers do not free them. The length handed out has to equal the
       total length in bytes 2 and 3 of the table, for example 75 for the CDC device. */
    switch (dev->kind) {
    case KIND_ORVEL:
        *len = sizeof orvel_config;
        return orvel_config;
    case KIND_DFUSE:
        *len = sizeof dfuse_config;
        return dfuse_config;
    default:
        *len = sizeof extra_config;
        return extra_config;
    }
}

static void raw_device_descriptor(const libusb_device* dev, uint8_t out[18]) {
    const struct libusb_device_descriptor* d = &dev->desc;
    /* Built byte by byte because USB sends 16-bit fields low byte first: vendor 0x0483 goes out as
       83 04. A plain copy of the struct would depend on the byte order of the host. */
    const uint8_t bytes[18] = {18,
                               LIBUSB_DT_DEVICE,
                               (uint8_t)d->bcdUSB,
                               (uint8_t)(d->bcdUSB >> 8),
                               d->bDeviceClass,
                               d->bDeviceSubClass,
                               d->bDeviceProtocol,
                               d->bMaxPacketSize0,
                               (uint8_t)d->idVendor,
                               (uint8_t)(d->idVendor >> 8),
                               (uint8_t)d->idProduct,
                               (uint8_t)(d->idProduct >> 8),
                               (uint8_t)d->bcdDevice,
                               (uint8_t)(d->bcdDevice >> 8),
                               d->iManufacturer,
                               d->iProduct,
                               d->iSerialNumber,
                               d->bNumConfigurations};
    memcpy(out, bytes, sizeof bytes);
}

/* A parsed configuration in one block: libusb_free_config_descriptor frees
 * it whole. Our configurations are small, so fixed room suffices. */
struct parsed_config {
    /* Has to stay the first member: callers get its address, and freeing that address must free
       the whole block. */
    struct libusb_config_descriptor config;
    struct libusb_interface interfaces[4];
    struct libusb_interface_descriptor alts[8];
    struct libusb_endpoint_descriptor endpoints[8];
    /* A copy of the descriptors, into which the `extra` pointers point. It lives exactly as long
       as the parsed structs that refer to it. */
    uint8_t raw[128];
};

static uint16_t le16(const uint8_t* p) {
    /* Low byte first: the bytes 0x00 0x08 give 0x0800, which is 2048. */
    return (uint16_t)(p[0] | p[1] << 8);
}

/* Splits the raw descriptors as libusb does: class descriptors go
 * to the `extra` of the interface or endpoint they follow (dfu-util finds
 * the DFU functional descriptor there). */
static struct libusb_config_descriptor* parse_config(const uint8_t* bytes, size_t len) {
    struct parsed_config* pc = calloc(1, sizeof *pc);
    /* free ignores NULL, so one branch serves a failed allocation and a configuration larger than
       `raw`. The caller reports both as NO_MEM. */
    if (!pc || len > sizeof pc->raw) {
        free(pc);
        return NULL;
    }
    memcpy(pc->raw, bytes, len);
    const uint8_t* raw = pc->raw;
    struct libusb_config_descriptor* c = &pc->config;
    c->bLength = raw[0];
    c->bDescriptorType = raw[1];
    c->wTotalLength = le16(raw + 2);
    c->bNumInterfaces = raw[4];
    c->bConfigurationValue = raw[5];
    c->iConfiguration = raw[6];
    c->bmAttributes = raw[7];
    c->MaxPower = raw[8];
    c->interface = pc->interfaces;

    size_t nalts = 0, neps = 0;
    struct libusb_interface_descriptor* alt = NULL;
    struct libusb_endpoint_descriptor* ep = NULL;
    /* Starts behind the configuration header. The length byte must be at least 2, since a 0 would
       keep the loop in place for ever, and the descriptor must end within len. */
    for (size_t at = raw[0]; at + 2 <= len && raw[at] >= 2 && at + raw[at] <= len; at += raw[at]) {
        const uint8_t* d = raw + at;
        /* The limits are the sizes of `alts` and `interfaces`. An interface descriptor beyond them
           is not parsed but lands in the `extra` branch. */
        if (d[1] == LIBUSB_DT_INTERFACE && nalts < 8 && d[2] < 4) {
            alt = &pc->alts[nalts++];
            /* A new interface ends the previous endpoint; otherwise the class descriptors after it
               would be added to that endpoint. */
            ep = NULL;
            *alt = (struct libusb_interface_descriptor){
                /* Points at the next free endpoint slot. This works because the endpoints of an
                   interface follow it directly and fill the slots in order. */
                d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], &pc->endpoints[neps],
                NULL, 0};
            struct libusb_interface* intf = &pc->interfaces[d[2]];
            /* Only the first alternate setting is stored, and callers index from there, so all
               settings of one interface must stand next to each other in the raw bytes. */
            if (intf->num_altsetting++ == 0)
                intf->altsetting = alt;
        } else if (d[1] == LIBUSB_DT_ENDPOINT && alt && neps < 8) {
            ep = &pc->endpoints[neps++];
            *ep = (struct libusb_endpoint_descriptor){d[0], d[1], d[2], d[3], le16(d + 4),
                                                      d[6], 0,    0,    NULL, 0};
        } else {
            /* The latest endpoint wins, then the interface, then the configuration. In
               orvel_config the 8 bytes of the interface association go to the configuration, and
               the CDC descriptors, 5 + 5 + 4 + 5 = 19 bytes, go to interface 0. */
            const unsigned char** extra = ep ? &ep->extra : alt ? &alt->extra : &c->extra;
            int* extra_len = ep ? &ep->extra_length : alt ? &alt->extra_length : &c->extra_length;
            /* Only the first descriptor sets the pointer and the later ones add their length. They
               lie side by side in `raw`, so pointer and length cover them all. */
            if (!*extra)
                *extra = d;
            *extra_len += d[0];
        }
    }
    return c;
}

/* String descriptor `index` of a device; false when it has none. */
static bool device_string(const libusb_device* dev, uint8_t index, char* buf, size_t size) {
    /* The strings come from the device's own files, so its directory has to be selected first. It
       stays selected on return. */
    vo_select(dev->device);
    if (dev->kind == KIND_ORVEL) {
        if (index == 1)
            vo_read_manufacturer(buf, size);
        else if (index == 2)
            vo_read_product(buf, size);
        else if (index == 3)
            vo_read_serial(buf, size);
        else
            return false;
        return true;
    }
    /* The serial is read from the same place in both modes, so a board can be recognised before
       and after it enters the bootloader. The other strings are fixed here and ignore the state
       files. */
    if (dev->kind == KIND_DFUSE) {
        if (index == 1)
            snprintf(buf, size, "STMicroelectronics");
        else if (index == 2)
            snprintf(buf, size, "STM32  BOOTLOADER");
        else if (index == 3)
            vo_read_serial(buf, size);
        else if (index == 4)
            snprintf(buf, size, "%s", VO_DFUSE_ALT_NAME);
        else
            return false;
        return true;
    }
    return false;
}

/* USB string descriptor: UTF-16LE code units of the UTF-8 text. */
static size_t string_descriptor(const char* text, uint8_t* out) {
    /* The two header bytes are filled in at the end, when the length is known. The loop stops at
       254 bytes, which fits the one-byte length and holds at most 126 characters; `out` needs room
       for that. */
    size_t n = 2;
    const unsigned char* s = (const unsigned char*)text;
    while (*s && n + 2 <= 254) {
        /* Stands for whatever the branches below do not decode. A four-byte sequence is passed
           over byte by byte and so gives four question marks. */
        uint32_t cp = '?';
        if (s[0] < 0x80) {
            cp = s[0];
            s += 1;
        } else if ((s[0] & 0xe0) == 0xc0 && (s[1] & 0xc0) == 0x80) {
            /* The bytes C3 A9 give 0x03 << 6 | 0x29 = 0xe9, sent as E9 00. Looking ahead stays
               inside the text, since the terminating 0 fails the test for a continuation byte and
               ends the condition. */
            cp = (uint32_t)(s[0] & 0x1f) << 6 | (s[1] & 0x3f);
            s += 2;
        } else if ((s[0] & 0xf0) == 0xe0 && (s[1] & 0xc0) == 0x80 && (s[2] & 0xc0) == 0x80) {
            cp = (uint32_t)(s[0] & 0x0f) << 12 | (uint32_t)(s[1] & 0x3f) << 6 | (s[2] & 0x3f);
            s += 3;
        } else {
            s += 1;
        }
        out[n++] = (uint8_t)cp;
        out[n++] = (uint8_t)(cp >> 8);
    }
    out[0] = (uint8_t)n;
    out[1] = LIBUSB_DT_STRING;
    return n;
}

/* ---- devices and the listing ---- */

static libusb_device* new_device(enum device_kind kind, uint16_t vid, uint16_t pid, uint8_t address,
                                 uint8_t port) {
    libusb_device* dev = calloc(1, sizeof *dev);
    if (!dev)
        return NULL;
    /* This reference belongs to the list the device is put into. */
    dev->refs = 1;
    dev->kind = kind;
    /* Bus and port path as the extra devices keep them; listed_device replaces them with those of
       a virtual device. */
    dev->bus = ORVEL_BUS;
    dev->address = address;
    dev->port = port;
    dev->ports[0] = port;
    dev->depth = 1;
    /* Counts for KIND_DFUSE only, where listed_device puts in the real stamp. */
    dev->session = -1;
    dev->desc = (struct libusb_device_descriptor){18,  LIBUSB_DT_DEVICE, 0x0200, 0, 0, 0, 64, vid,
                                                  pid, 0x0100,           0,      0, 0, 1};
    if (kind == KIND_ORVEL) {
        /* Composite with an interface association, as CDC ACM devices are. */
        dev->desc.bDeviceClass = 0xef;
        dev->desc.bDeviceSubClass = 0x02;
        dev->desc.bDeviceProtocol = 0x01;
    }
    /* Indexes 1 to 3 must match the ones device_string answers. Extra devices keep 0, which means
       no string. */
    if (kind != KIND_EXTRA) {
        dev->desc.iManufacturer = 1;
        dev->desc.iProduct = 2;
        dev->desc.iSerialNumber = 3;
    }
    if (kind == KIND_DFUSE)
        dev->desc.bcdDevice = 0x2200;
    return dev;
}

/* The selected device as it shows in this mode, or NULL when it is off the bus. */
static libusb_device* listed_device(vo_mode mode) {
    vo_device where;
    vo_describe(&where);
    bool first = where.index == 0;
    /* A new enumeration gets a new address. */
    uint8_t address = (uint8_t)(first ? ORVEL_ADDRESS : 30 + 2 * where.index);
    /* Device 0 has address 5 and then 6 as a bootloader; device 2 has 34 and then 35. The step of
       2 between devices leaves the odd address free for the bootloader. */
    libusb_device* dev = NULL;
    if (mode == VO_MODE_NORMAL && where.kind == VO_KIND_ORVEL) {
        dev = new_device(KIND_ORVEL, 0x16d0, 0x0cc4, address, 1);
    } else if (mode == VO_MODE_NORMAL) {
        /* KIND_ORVEL stands for the CDC behaviour here: a foreign board that has left its
           bootloader differs only in its ids and strings. */
        dev = new_device(KIND_ORVEL, 0x0483, 0x5740, address, 1);
    } else if (mode == VO_MODE_BOOTLOADER) {
        dev = new_device(KIND_DFUSE, 0x0483, 0xdf11,
                         (uint8_t)(first ? BOOTLOADER_ADDRESS : address + 1), 1);
        /* The stamp ties the object to this appearance. After another touch the stamp on file
           differs, and present() no longer accepts the old object. */
        if (dev)
            dev->session = vo_read_number("bootloader-at", 0);
    }
    /* Rebooting and absent devices reach this point as NULL and are left out of the listing. */
    if (dev) {
        dev->device = where.index;
        dev->bus = where.bus;
        memcpy(dev->ports, where.ports, sizeof dev->ports);
        dev->depth = where.depth;
        /* "2-4.3" gives port 3. The depth is at least 1, because vo_describe falls back to a path
           that parses. */
        dev->port = where.ports[where.depth - 1];
    }
    return dev;
}

ssize_t libusb_get_device_list(libusb_context* ctx, libusb_device*** list) {
    if (!list)
        return LIBUSB_ERROR_INVALID_PARAM;
    *list = NULL;
    if (!context_ok(ctx))
        return LIBUSB_ERROR_INVALID_PARAM;
    uint16_t(*extras)[2] = NULL;
    /* The listing is counted per device, so device 0 has to be selected before its mode is taken,
       whatever an earlier call left selected in this thread. */
    vo_select(0);
    size_t nextra = vo_dir() ? vo_read_extra_usb(&extras) : 0;
    vo_mode mode = vo_mode_for_usb_listing();
    int ndevices = vo_device_count();
    /* The extra entry stays NULL and marks the end for libusb_free_device_list. The room covers
       every device, even those that turn out to be off the bus. */
    libusb_device** devs = calloc(nextra + (size_t)ndevices + 1, sizeof *devs);
    if (!devs) {
        free(extras);
        return LIBUSB_ERROR_NO_MEM;
    }
    size_t count = 0;
    char seen[256] = "";
    size_t seen_len = 0;
    for (size_t i = 0; i < nextra; i++) {
        /* Extra device 3 gets address 13 and port 5. The cap keeps both sums within a byte: at
           most address 210 and port 202, shared by the devices from the 201st on. */
        uint8_t n = (uint8_t)(i < 200 ? i : 200);
        libusb_device* dev =
            new_device(KIND_EXTRA, extras[i][0], extras[i][1], (uint8_t)(10 + n), (uint8_t)(2 + n));
        /* A device that could not be allocated is left out without a gap, since a NULL in the
           middle would end the list early for whoever frees it. */
        if (dev)
            devs[count++] = dev;
    }
    free(extras);
    for (int i = 0; i < ndevices; i++) {
        vo_select(i);
        /* Device 0 was asked above; asking again would count this one listing twice towards
           `vanish-after`. */
        libusb_device* orvel = listed_device(i == 0 ? mode : vo_mode_for_usb_listing());
        if (orvel)
            devs[count++] = orvel;
    }
    vo_select(0); /* the listing is the machine's: logged with the first device */
    /* An entry takes 10 characters and 12 must be free, so none is cut. The log line holds the
       first 25 devices, while the list returned has them all. */
    for (size_t i = 0; i < count && seen_len + 12 < sizeof seen; i++)
        seen_len += (size_t)snprintf(seen + seen_len, sizeof seen - seen_len, " %04x:%04x",
                                     devs[i]->desc.idVendor, devs[i]->desc.idProduct);
    vo_log("usb.log", "list%s", count ? seen : " (empty)");
    *list = devs;
    return (ssize_t)count;
}

void libusb_free_device_list(libusb_device** list, int unref_devices) {
    if (!list)
        return;
    /* Without unref_devices the references pass to the caller, who must drop each one with
       libusb_unref_device. */
    if (unref_devices)
        for (size_t i = 0; list[i]; i++)
            libusb_unref_device(list[i]);
    free(list);
}

libusb_device* libusb_ref_device(libusb_device* dev) {
    /* Atomic, since threads may share a device; the order among other memory accesses is kept as
       well. */
    if (dev)
        __atomic_add_fetch(&dev->refs, 1, __ATOMIC_SEQ_CST);
    return dev;
}

void libusb_unref_device(libusb_device* dev) {
    /* Only the call that brings the count to 0 frees, so two threads dropping their references at
       once cannot both do it. */
    if (dev && __atomic_sub_fetch(&dev->refs, 1, __ATOMIC_SEQ_CST) == 0)
        free(dev);
}

/* Whether the device this object stands for is still on the bus. */
static bool present(const libusb_device* dev) {
    /* The device stays selected on return. libusb_open, check_handle and what runs after them
       count on that for their state calls and log lines. */
    vo_select(dev->device);
    switch (dev->kind) {
    case KIND_DFUSE:
        /* Outside the bootloader this is -1 and in a later session it is another due time, so an
           old object fails in both cases. */
        return vo_bootloader_session() == dev->session;
    case KIND_ORVEL:
        /* Asking for the mode also applies a bootloader appearance that has come due. */
        return vo_current_mode() == VO_MODE_NORMAL;
    default:
        return vo_dir() != NULL;
    }
}

/* Answers from the snapshot without looking at the bus, so the descriptor can still be read after
   the device has gone. */
int libusb_get_device_descriptor(libusb_device* dev, struct libusb_device_descriptor* desc) {
    if (!dev || !desc)
        return LIBUSB_ERROR_INVALID_PARAM;
    *desc = dev->desc;
    return LIBUSB_SUCCESS;
}

int libusb_get_config_descriptor(libusb_device* dev, uint8_t config_index,
                                 struct libusb_config_descriptor** config) {
    if (!dev || !config)
        return LIBUSB_ERROR_INVALID_PARAM;
    *config = NULL;
    /* Each device has one configuration, so only index 0 exists. */
    if (config_index >= dev->desc.bNumConfigurations)
        return LIBUSB_ERROR_NOT_FOUND;
    size_t len;
    const uint8_t* raw = raw_config(dev, &len);
    *config = parse_config(raw, len);
    /* The caller owns the result and gives it back through libusb_free_config_descriptor. */
    return *config ? LIBUSB_SUCCESS : LIBUSB_ERROR_NO_MEM;
}

int libusb_get_active_config_descriptor(libusb_device* dev,
                                        struct libusb_config_descriptor** config) {
    /* The only configuration counts as active from the start; no request is needed to select it. */
    return libusb_get_config_descriptor(dev, 0, config);
}

int libusb_get_config_descriptor_by_value(libusb_device* dev, uint8_t bConfigurationValue,
                                          struct libusb_config_descriptor** config) {
    /* A configuration is asked for by its value here, which is 1 in all the tables, while its
       index is 0. */
    if (bConfigurationValue != 1)
        return LIBUSB_ERROR_NOT_FOUND;
    return libusb_get_config_descriptor(dev, 0, config);
}

void libusb_free_config_descriptor(struct libusb_config_descriptor* config) {
    free(config); /* the first member of struct parsed_config */
}

/* USB 2.0 devices: no BOS and no SuperSpeed descriptors. */
int libusb_get_ss_endpoint_companion_descriptor(
    libusb_context* ctx, const struct libusb_endpoint_descriptor* endpoint,
    struct libusb_ss_endpoint_companion_descriptor** ep_comp) {
    (void)ctx;
    (void)endpoint;
    /* Cleared although the call fails, so a caller that frees the result anyway passes NULL. */
    if (ep_comp)
        *ep_comp = NULL;
    return LIBUSB_ERROR_NOT_FOUND;
}

void libusb_free_ss_endpoint_companion_descriptor(
    struct libusb_ss_endpoint_companion_descriptor* ep_comp) {
    free(ep_comp);
}

int libusb_get_bos_descriptor(libusb_device_handle* dev_handle,
                              struct libusb_bos_descriptor** bos) {
    (void)dev_handle;
    if (bos)
        *bos = NULL;
    /* PIPE is how libusb reports a request the device stalled, which is what a device without this
       descriptor does. */
    return LIBUSB_ERROR_PIPE;
}

void libusb_free_bos_descriptor(struct libusb_bos_descriptor* bos) {
    free(bos);
}

int libusb_get_usb_2_0_extension_descriptor(
    libusb_context* ctx, struct libusb_bos_dev_capability_descriptor* dev_cap,
    struct libusb_usb_2_0_extension_descriptor** usb_2_0_extension) {
    (void)ctx;
    (void)dev_cap;
    if (usb_2_0_extension)
        *usb_2_0_extension = NULL;
    /* Capabilities come out of a BOS descriptor and none is handed out, so whatever is passed in
       cannot be a valid one. */
    return LIBUSB_ERROR_INVALID_PARAM;
}

void libusb_free_usb_2_0_extension_descriptor(
    struct libusb_usb_2_0_extension_descriptor* usb_2_0_extension) {
    free(usb_2_0_extension);
}

int libusb_get_ss_usb_device_capability_descriptor(
    libusb_context* ctx, struct libusb_bos_dev_capability_descriptor* dev_cap,
    struct libusb_ss_usb_device_capability_descriptor** ss_usb_device_cap) {
    (void)ctx;
    (void)dev_cap;
    if (ss_usb_device_cap)
        *ss_usb_device_cap = NULL;
    return LIBUSB_ERROR_INVALID_PARAM;
}

void libusb_free_ss_usb_device_capability_descriptor(
    struct libusb_ss_usb_device_capability_descriptor* ss_usb_device_cap) {
    free(ss_usb_device_cap);
}

int libusb_get_container_id_descriptor(libusb_context* ctx,
                                       struct libusb_bos_dev_capability_descriptor* dev_cap,
                                       struct libusb_container_id_descriptor** container_id) {
    (void)ctx;
    (void)dev_cap;
    if (container_id)
        *container_id = NULL;
    return LIBUSB_ERROR_INVALID_PARAM;
}

void libusb_free_container_id_descriptor(struct libusb_container_id_descriptor* container_id) {
    free(container_id);
}

uint8_t libusb_get_bus_number(libusb_device* dev) {
    return dev ? dev->bus : 0;
}

uint8_t libusb_get_port_number(libusb_device* dev) {
    return dev ? dev->port : 0;
}

int libusb_get_port_numbers(libusb_device* dev, uint8_t* port_numbers, int port_numbers_len) {
    if (!dev || !port_numbers || port_numbers_len <= 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    /* A path is not cut: "2-4.3" needs room for two ports, and a buffer of one gives OVERFLOW.
       VO_USB_DEPTH entries suffice for any device. */
    if (port_numbers_len < dev->depth)
        return LIBUSB_ERROR_OVERFLOW;
    memcpy(port_numbers, dev->ports, (size_t)dev->depth);
    return dev->depth;
}

int libusb_get_port_path(libusb_context* ctx, libusb_device* dev, uint8_t* path,
                         uint8_t path_length) {
    (void)ctx;
    return libusb_get_port_numbers(dev, path, path_length);
}

libusb_device* libusb_get_parent(libusb_device* dev) {
    (void)dev;
    return NULL; /* hubs are not listed */
}

uint8_t libusb_get_device_address(libusb_device* dev) {
    return dev ? dev->address : 0;
}

int libusb_get_device_speed(libusb_device* dev) {
    (void)dev;
    /* Fits the descriptors: 64 bytes is the largest bulk packet at full speed. */
    return LIBUSB_SPEED_FULL;
}

int libusb_get_max_packet_size(libusb_device* dev, unsigned char endpoint) {
    struct libusb_config_descriptor* config;
    if (libusb_get_config_descriptor(dev, 0, &config) != LIBUSB_SUCCESS)
        return LIBUSB_ERROR_OTHER;
    /* The negative start means not found and also makes the first match win. On the CDC device
       endpoint 0x81 gives 64 and 0x83 gives 8. */
    int size = LIBUSB_ERROR_NOT_FOUND;
    for (int i = 0; i < config->bNumInterfaces; i++)
        for (int a = 0; a < config->interface[i].num_altsetting; a++) {
            const struct libusb_interface_descriptor* alt = &config->interface[i].altsetting[a];
            for (int e = 0; e < alt->bNumEndpoints; e++)
                if (alt->endpoint[e].bEndpointAddress == endpoint && size < 0)
                    size = alt->endpoint[e].wMaxPacketSize;
        }
    libusb_free_config_descriptor(config);
    return size;
}

int libusb_get_max_iso_packet_size(libusb_device* dev, unsigned char endpoint) {
    /* None of the tables has an isochronous endpoint, so there are no packets per frame to work
       out. */
    return libusb_get_max_packet_size(dev, endpoint);
}

/* ---- handles ---- */

int libusb_wrap_sys_device(libusb_context* ctx, intptr_t sys_dev,
                           libusb_device_handle** dev_handle) {
    (void)ctx;
    (void)sys_dev;
    (void)dev_handle;
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

int libusb_open(libusb_device* dev, libusb_device_handle** dev_handle) {
    if (!dev || !dev_handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    /* The list may be older than the bus: the mode can change between listing and opening, and
       then the open fails as it would after an unplug. */
    if (!present(dev)) { /* which selects the device for what follows */
        vo_log("usb.log", "open %04x:%04x failed: no device", dev->desc.idVendor,
               dev->desc.idProduct);
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (dev->kind == KIND_DFUSE && vo_read_fault().kind == VO_FAULT_REFUSE_OPEN) {
        /* As on a system without the device rule: listed, but the user may not open it. */
        vo_log("usb.log", "open %04x:%04x refused: access (fault)", dev->desc.idVendor,
               dev->desc.idProduct);
        return LIBUSB_ERROR_ACCESS;
    }
    libusb_device_handle* h = calloc(1, sizeof *h);
    if (!h)
        return LIBUSB_ERROR_NO_MEM;
    /* With its own reference the handle stays valid when the caller frees the device list right
       after opening. */
    h->dev = libusb_ref_device(dev);
    /* Done before the handle is given out, so no request through it can come ahead of the attach. */
    if (dev->kind == KIND_DFUSE)
        vo_dfuse_attach(dev->session);
    vo_log("usb.log", "open %04x:%04x", dev->desc.idVendor, dev->desc.idProduct);
    *dev_handle = h;
    return LIBUSB_SUCCESS;
}

void libusb_close(libusb_device_handle* dev_handle) {
    if (!dev_handle)
        return;
    /* The closing line belongs in the log of this device. The ids are logged before the reference
       is dropped, because that may free the device object. */
    vo_select(dev_handle->dev->device);
    vo_log("usb.log", "close %04x:%04x", dev_handle->dev->desc.idVendor,
           dev_handle->dev->desc.idProduct);
    libusb_unref_device(dev_handle->dev);
    free(dev_handle);
}

libusb_device* libusb_get_device(libusb_device_handle* dev_handle) {
    return dev_handle ? dev_handle->dev : NULL;
}

libusb_device_handle* libusb_open_device_with_vid_pid(libusb_context* ctx, uint16_t vendor_id,
                                                      uint16_t product_id) {
    libusb_device** list;
    ssize_t n = libusb_get_device_list(ctx, &list);
    if (n < 0)
        return NULL;
    libusb_device_handle* h = NULL;
    /* Goes on to the next match when one cannot be opened, so of several equal boards the first
       that opens is returned. */
    for (ssize_t i = 0; i < n && !h; i++)
        if (list[i]->desc.idVendor == vendor_id && list[i]->desc.idProduct == product_id &&
            libusb_open(list[i], &h) != 0)
            h = NULL;
    /* Drops the references of the list; the opened device lives on through the one its handle
       holds. */
    libusb_free_device_list(list, 1);
    return h;
}

/* A handle whose device left the bus (unplugged, reset into the firmware,
 * or stalled by the fault) fails every request with NO_DEVICE, as libusb
 * reports an unplugged device. */
static int check_handle(libusb_device_handle* h) {
    if (!h)
        return LIBUSB_ERROR_INVALID_PARAM;
    /* Has to come before the stall test: it selects the device, and vo_dfuse_stalled takes no
       argument that names one. */
    if (!present(h->dev))
        return LIBUSB_ERROR_NO_DEVICE;
    if (h->dev->kind == KIND_DFUSE && vo_dfuse_stalled())
        return LIBUSB_ERROR_NO_DEVICE;
    return LIBUSB_SUCCESS;
}

static int interface_count(libusb_device* dev) {
    size_t len;
    const uint8_t* raw = raw_config(dev, &len);
    /* Byte 4 of a configuration is its number of interfaces: 2 for CDC, 1 for the bootloader and 0
       for extra devices. */
    return raw[4];
}

int libusb_get_configuration(libusb_device_handle* dev_handle, int* config) {
    int ret = check_handle(dev_handle);
    if (ret == LIBUSB_SUCCESS && config)
        *config = 1;
    return ret;
}

int libusb_set_configuration(libusb_device_handle* dev_handle, int configuration) {
    int ret = check_handle(dev_handle);
    /* libusb uses -1 to ask for the unconfigured state. It is accepted like 1 but changes nothing:
       libusb_get_configuration goes on reporting 1. */
    if (ret == LIBUSB_SUCCESS && configuration != 1 && configuration != -1)
        ret = LIBUSB_ERROR_NOT_FOUND;
    return ret;
}

int libusb_claim_interface(libusb_device_handle* dev_handle, int interface_number) {
    int ret = check_handle(dev_handle);
    if (ret != LIBUSB_SUCCESS)
        return ret;
    /* The tables have at most two interfaces, so a number that passes is a valid shift. Nothing
       can be claimed on an extra device. Claiming an interface again on the same handle succeeds. */
    if (interface_number < 0 || interface_number >= interface_count(dev_handle->dev))
        return LIBUSB_ERROR_NOT_FOUND;
    dev_handle->claimed |= 1u << interface_number;
    return LIBUSB_SUCCESS;
}

int libusb_release_interface(libusb_device_handle* dev_handle, int interface_number) {
    /* The range is tested before the shift, as shifting a 32-bit value by 32 or more is undefined
       in C. */
    if (!dev_handle || interface_number < 0 || interface_number > 31)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (!(dev_handle->claimed & (1u << interface_number)))
        return LIBUSB_ERROR_NOT_FOUND;
    /* The claim is dropped even if the device has gone; only the return value tells of that. */
    dev_handle->claimed &= ~(1u << interface_number);
    return present(dev_handle->dev) ? LIBUSB_SUCCESS : LIBUSB_ERROR_NO_DEVICE;
}

int libusb_set_interface_alt_setting(libusb_device_handle* dev_handle, int interface_number,
                                     int alternate_setting) {
    int ret = check_handle(dev_handle);
    if (ret != LIBUSB_SUCCESS)
        return ret;
    /* The interface must have been claimed through this same handle, even for setting 0. */
    if (interface_number < 0 || interface_number > 31 ||
        !(dev_handle->claimed & (1u << interface_number)))
        return LIBUSB_ERROR_NOT_FOUND;
    return alternate_setting == 0 ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND; /* one alt each */
}

int libusb_clear_halt(libusb_device_handle* dev_handle, unsigned char endpoint) {
    (void)endpoint;
    return check_handle(dev_handle);
}

int libusb_reset_device(libusb_device_handle* dev_handle) {
    if (!dev_handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    /* Tested before check_handle, which would answer NO_DEVICE for a device that left. A stalled
       bootloader is still on the bus, passes here and gets NO_DEVICE below. */
    if (!present(dev_handle->dev)) {
        /* Gone, or came back as something else: libusb says NOT_FOUND when
         * the device re-enumerated with other descriptors. */
        vo_log("usb.log", "reset: device gone");
        return LIBUSB_ERROR_NOT_FOUND;
    }
    int ret = check_handle(dev_handle);
    if (ret != LIBUSB_SUCCESS)
        return ret;
    vo_log("usb.log", "reset");
    if (dev_handle->dev->kind == KIND_DFUSE)
        vo_dfuse_reset();
    return LIBUSB_SUCCESS;
}

int libusb_alloc_streams(libusb_device_handle* dev_handle, uint32_t num_streams,
                         unsigned char* endpoints, int num_endpoints) {
    (void)dev_handle;
    (void)num_streams;
    (void)endpoints;
    (void)num_endpoints;
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

int libusb_free_streams(libusb_device_handle* dev_handle, unsigned char* endpoints,
                        int num_endpoints) {
    (void)dev_handle;
    (void)endpoints;
    (void)num_endpoints;
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

unsigned char* libusb_dev_mem_alloc(libusb_device_handle* dev_handle, size_t length) {
    (void)dev_handle;
    (void)length;
    /* No memory for direct transfers is offered; a program then uses a buffer of its own. */
    return NULL;
}

int libusb_dev_mem_free(libusb_device_handle* dev_handle, unsigned char* buffer, size_t length) {
    (void)dev_handle;
    (void)buffer;
    (void)length;
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

/* No kernel driver is bound to a virtual device. */
int libusb_kernel_driver_active(libusb_device_handle* dev_handle, int interface_number) {
    (void)interface_number;
    int ret = check_handle(dev_handle);
    /* 0 means that no driver is active; a lost device still gives its error. */
    return ret == LIBUSB_SUCCESS ? 0 : ret;
}

int libusb_detach_kernel_driver(libusb_device_handle* dev_handle, int interface_number) {
    (void)interface_number;
    int ret = check_handle(dev_handle);
    /* NOT_FOUND tells the caller that no driver was attached, which programs that detach as a
       precaution usually ignore. */
    return ret == LIBUSB_SUCCESS ? LIBUSB_ERROR_NOT_FOUND : ret;
}

int libusb_attach_kernel_driver(libusb_device_handle* dev_handle, int interface_number) {
    return libusb_detach_kernel_driver(dev_handle, interface_number);
}

int libusb_set_auto_detach_kernel_driver(libusb_device_handle* dev_handle, int enable) {
    (void)enable;
    /* Succeeds without storing anything, since there is no driver that a claim would have to
       detach. */
    return dev_handle ? LIBUSB_SUCCESS : LIBUSB_ERROR_INVALID_PARAM;
}

/* ---- synchronous transfers ---- */

static int copy_out(unsigned char* data, uint16_t length, const uint8_t* from, size_t len) {
    /* The shorter length wins, as on the wire. A host may ask for 9 bytes of the 75-byte
       configuration just to learn its total length, and gets 9. */
    size_t n = len < length ? len : length;
    /* A NULL buffer is refused only when there is something to copy. */
    if (n && !data)
        return LIBUSB_ERROR_INVALID_PARAM;
    memcpy(data, from, n);
    return (int)n;
}

static int standard_request(libusb_device* dev, uint8_t request_type, uint8_t request,
                            uint16_t value, uint16_t index, unsigned char* data, uint16_t length) {
    /* The top bit of the request type gives the direction. A request sent the wrong way fails its
       test below and ends in PIPE. */
    bool in = request_type & LIBUSB_ENDPOINT_IN;
    if (request == LIBUSB_REQUEST_GET_DESCRIPTOR && in) {
        /* A value of 0x0302 asks for type 3, a string, with index 2. */
        uint8_t type = value >> 8, number = value & 0xff;
        /* Large enough for the 18 device bytes and for the 254 bytes string_descriptor may write. */
        uint8_t buf[256];
        if (type == LIBUSB_DT_DEVICE) {
            raw_device_descriptor(dev, buf);
            return copy_out(data, length, buf, 18);
        }
        if (type == LIBUSB_DT_CONFIG && number == 0) {
            size_t len;
            const uint8_t* raw = raw_config(dev, &len);
            return copy_out(data, length, raw, len);
        }
        if (type == LIBUSB_DT_STRING) {
            if (dev->kind == KIND_EXTRA)
                return LIBUSB_ERROR_PIPE;
            if (number == 0) {
                /* LANGID table: English (US) only. dfu-util wants >= 4 bytes. */
                static const uint8_t langids[] = {4, LIBUSB_DT_STRING, 0x09, 0x04};
                return copy_out(data, length, langids, sizeof langids);
            }
            /* Holds up to 255 bytes of UTF-8; string_descriptor cuts the result further to what
               one descriptor can carry. */
            char text[VO_STR_MAX * 2];
            if (!device_string(dev, number, text, sizeof text))
                return LIBUSB_ERROR_PIPE;
            (void)index; /* every LANGID gets the same strings */
            return copy_out(data, length, buf, string_descriptor(text, buf));
        }
        /* Type 0x21 is the DFU functional descriptor. The CDC device and the extra devices stall
           it. */
        if (type == 0x21 && dev->kind == KIND_DFUSE)
            return copy_out(data, length, dfu_functional, sizeof dfu_functional);
        return LIBUSB_ERROR_PIPE;
    }
    if (request == LIBUSB_REQUEST_GET_STATUS && in) {
        static const uint8_t zero[2] = {0, 0};
        return copy_out(data, length, zero, sizeof zero);
    }
    if (request == LIBUSB_REQUEST_GET_CONFIGURATION && in) {
        /* The configuration value in the tables, which libusb_get_configuration reports too. */
        static const uint8_t one = 1;
        return copy_out(data, length, &one, 1);
    }
    /* These carry no data, so 0 bytes is success. Nothing is stored, as there is one configuration
       and one setting per interface. */
    if (!in &&
        (request == LIBUSB_REQUEST_SET_CONFIGURATION || request == LIBUSB_REQUEST_SET_INTERFACE ||
         request == LIBUSB_REQUEST_CLEAR_FEATURE || request == LIBUSB_REQUEST_SET_FEATURE))
        return 0;
    return LIBUSB_ERROR_PIPE;
}

int libusb_control_transfer(libusb_device_handle* dev_handle, uint8_t request_type,
                            uint8_t bRequest, uint16_t wValue, uint16_t wIndex, unsigned char* data,
                            uint16_t wLength, unsigned int timeout) {
    (void)timeout;
    int ret = check_handle(dev_handle);
    if (ret != LIBUSB_SUCCESS)
        return ret;
    libusb_device* dev = dev_handle->dev;
    /* Bits 5 and 6 hold the type and the low five bits the recipient. 0xa1 is a read, of type
       class, addressed to an interface. */
    uint8_t type = request_type & (0x03 << 5);
    uint8_t recipient = request_type & 0x1f;
    if (type == LIBUSB_REQUEST_TYPE_STANDARD)
        return standard_request(dev, request_type, bRequest, wValue, wIndex, data, wLength);
    /* wIndex names the interface, and the bootloader has only number 0. check_handle has already
       selected the device the request is for. */
    if (dev->kind == KIND_DFUSE && type == LIBUSB_REQUEST_TYPE_CLASS &&
        recipient == LIBUSB_RECIPIENT_INTERFACE && wIndex == 0)
        return vo_dfuse_request(request_type, bRequest, wValue, wIndex, data, wLength);
    if (dev->kind == KIND_ORVEL && type == LIBUSB_REQUEST_TYPE_CLASS &&
        recipient == LIBUSB_RECIPIENT_INTERFACE && wIndex == 0) {
        /* CDC ACM: SET_LINE_CODING, GET_LINE_CODING, SET_CONTROL_LINE_STATE.
         * The touch is emulated on the libserialport side only. */
        static const uint8_t line_coding[7] = {0x80, 0x25, 0, 0, 0, 0, 8}; /* 9600 8N1 */
        /* Reports the whole length as taken but keeps nothing, so a later GET_LINE_CODING still
           returns the fixed values. */
        if (bRequest == 0x20 || bRequest == 0x22)
            return wLength;
        if (bRequest == 0x21)
            return copy_out(data, wLength, line_coding, sizeof line_coding);
    }
    /* Any other request ends as a stall, including class requests to an extra device. */
    return LIBUSB_ERROR_PIPE;
}

int libusb_bulk_transfer(libusb_device_handle* dev_handle, unsigned char endpoint,
                         unsigned char* data, int length, int* actual_length,
                         unsigned int timeout) {
    (void)data;
    (void)timeout;
    /* Cleared before the checks, so a caller that looks at it after a failure sees that nothing
       was moved. */
    if (actual_length)
        *actual_length = 0;
    int ret = check_handle(dev_handle);
    if (ret != LIBUSB_SUCCESS)
        return ret;
    /* The bootloader has no endpoint besides the control one, and extra devices have no interfaces
       at all. */
    if (dev_handle->dev->kind != KIND_ORVEL)
        return LIBUSB_ERROR_PIPE;
    if (endpoint == 0x02) { /* the Orvel takes what it is sent */
        /* The bytes are dropped; the full length is reported so that a writing loop ends after one
           call. */
        if (actual_length)
            *actual_length = length;
        return LIBUSB_SUCCESS;
    }
    /* Answers at once instead of waiting for the timeout to pass. */
    if (endpoint == 0x81)
        return LIBUSB_ERROR_TIMEOUT; /* and has nothing to say */
    return LIBUSB_ERROR_PIPE;
}

int libusb_interrupt_transfer(libusb_device_handle* dev_handle, unsigned char endpoint,
                              unsigned char* data, int length, int* actual_length,
                              unsigned int timeout) {
    (void)data;
    (void)length;
    (void)timeout;
    if (actual_length)
        *actual_length = 0;
    int ret = check_handle(dev_handle);
    if (ret != LIBUSB_SUCCESS)
        return ret;
    /* Endpoint 0x83 is the one for serial state changes. There are none, so reading it times out
       at once, and other endpoints stall. */
    return dev_handle->dev->kind == KIND_ORVEL && endpoint == 0x83 ? LIBUSB_ERROR_TIMEOUT
                                                                   : LIBUSB_ERROR_PIPE;
}

int libusb_get_string_descriptor_ascii(libusb_device_handle* dev_handle, uint8_t desc_index,
                                       unsigned char* data, int length) {
    if (desc_index == 0 || !data || length <= 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    /* A descriptor gives its length in one byte, so 255 is the most it can have. */
    uint8_t buf[255];
    /* Index 0 returns the table of languages, whose first entry is needed to ask for the string
       itself. */
    int ret = libusb_control_transfer(dev_handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                      LIBUSB_DT_STRING << 8, 0, buf, sizeof buf, 1000);
    if (ret < 0)
        return ret;
    /* Two header bytes and one language id are the least that can be used. */
    if (ret < 4)
        return LIBUSB_ERROR_IO;
    uint16_t langid = le16(buf + 2);
    ret = libusb_control_transfer(dev_handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                  (uint16_t)(LIBUSB_DT_STRING << 8 | desc_index), langid, buf,
                                  sizeof buf, 1000);
    if (ret < 0)
        return ret;
    /* The loop below goes by the length in buf[0], so that must not exceed the bytes that arrived. */
    if (ret < 2 || buf[1] != LIBUSB_DT_STRING || buf[0] > ret)
        return LIBUSB_ERROR_IO;
    int n = 0;
    /* Two bytes make one character. E9 00 has its top bit set and becomes "?", 41 00 becomes "A".
       One place is kept for the terminator, so a length of 1 gives an empty string and 0. */
    for (int at = 2; at + 1 < buf[0] && n < length - 1; at += 2)
        data[n++] = buf[at + 1] || buf[at] & 0x80 ? '?' : buf[at];
    data[n] = '\0';
    return n;
}

/* ---- asynchronous API: not emulated ---- */

struct libusb_transfer* libusb_alloc_transfer(int iso_packets) {
    if (iso_packets < 0)
        return NULL;
    /* The packet descriptors lie behind the transfer in the same block, so one free releases both.
       Allocation works although submitting does not, so setup code gets as far as
       libusb_submit_transfer. */
    return calloc(1, sizeof(struct libusb_transfer) +
                         (size_t)iso_packets * sizeof(struct libusb_iso_packet_descriptor));
}

int libusb_submit_transfer(struct libusb_transfer* transfer) {
    (void)transfer;
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

int libusb_cancel_transfer(struct libusb_transfer* transfer) {
    (void)transfer;
    /* No transfer is ever accepted, so none can be in flight. */
    return LIBUSB_ERROR_NOT_FOUND;
}

void libusb_free_transfer(struct libusb_transfer* transfer) {
    /* With this flag the buffer belongs to the transfer and is released with free, so it must come
       from malloc. A NULL transfer passes through both steps without effect. */
    if (transfer && (transfer->flags & LIBUSB_TRANSFER_FREE_BUFFER))
        free(transfer->buffer);
    free(transfer);
}

void libusb_transfer_set_stream_id(struct libusb_transfer* transfer, uint32_t stream_id) {
    (void)transfer;
    (void)stream_id;
}

uint32_t libusb_transfer_get_stream_id(struct libusb_transfer* transfer) {
    (void)transfer;
    return 0;
}

int libusb_try_lock_events(libusb_context* ctx) {
    (void)ctx;
    /* 0 means that the lock was obtained. No lock exists, so threads calling this do not exclude
       each other. */
    return 0;
}

void libusb_lock_events(libusb_context* ctx) {
    (void)ctx;
}

void libusb_unlock_events(libusb_context* ctx) {
    (void)ctx;
}

int libusb_event_handling_ok(libusb_context* ctx) {
    (void)ctx;
    /* Tells the thread that it may go on handling events. */
    return 1;
}

int libusb_event_handler_active(libusb_context* ctx) {
    (void)ctx;
    /* No other thread is reported as handling events, so a caller does not wait for one. */
    return 0;
}

void libusb_interrupt_event_handler(libusb_context* ctx) {
    (void)ctx;
}

void libusb_lock_event_waiters(libusb_context* ctx) {
    (void)ctx;
}

void libusb_unlock_event_waiters(libusb_context* ctx) {
    (void)ctx;
}

int libusb_wait_for_event(libusb_context* ctx, struct timeval* tv) {
    (void)ctx;
    (void)tv;
    return 1; /* timed out: nothing ever completes */
}

int libusb_handle_events_timeout(libusb_context* ctx, struct timeval* tv) {
    (void)ctx;
    (void)tv;
    /* Returns at once without waiting for tv, as no transfer can produce an event. */
    return LIBUSB_SUCCESS;
}

int libusb_handle_events_timeout_completed(libusb_context* ctx, struct timeval* tv,
                                           int* completed) {
    (void)ctx;
    (void)tv;
    (void)completed;
    /* `completed` is left as it was: only a transfer callback of the caller would set it, and none
       runs. */
    return LIBUSB_SUCCESS;
}

int libusb_handle_events(libusb_context* ctx) {
    (void)ctx;
    return LIBUSB_SUCCESS;
}

int libusb_handle_events_completed(libusb_context* ctx, int* completed) {
    (void)ctx;
    (void)completed;
    return LIBUSB_SUCCESS;
}

int libusb_handle_events_locked(libusb_context* ctx, struct timeval* tv) {
    (void)ctx;
    (void)tv;
    return LIBUSB_SUCCESS;
}

int libusb_pollfds_handle_timeouts(libusb_context* ctx) {
    (void)ctx;
    /* 1 tells the program that it need not watch libusb timeouts itself. */
    return 1;
}

int libusb_get_next_timeout(libusb_context* ctx, struct timeval* tv) {
    (void)ctx;
    (void)tv;
    return 0; /* no timeout pending */
}

const struct libusb_pollfd** libusb_get_pollfds(libusb_context* ctx) {
    (void)ctx;
    /* One zeroed entry is an empty list with its terminating NULL. Returning NULL would mean an
       error instead. */
    return calloc(1, sizeof(struct libusb_pollfd*));
}

void libusb_free_pollfds(const struct libusb_pollfd** pollfds) {
    /* The cast drops the const, which free does not accept; the block came from calloc in
       libusb_get_pollfds. */
    free((void*)pollfds);
}

void libusb_set_pollfd_notifiers(libusb_context* ctx, libusb_pollfd_added_cb added_cb,
                                 libusb_pollfd_removed_cb removed_cb, void* user_data) {
    (void)ctx;
    (void)added_cb;
    (void)removed_cb;
    (void)user_data;
}

int libusb_hotplug_register_callback(libusb_context* ctx, int events, int flags, int vendor_id,
                                     int product_id, int dev_class,
                                     libusb_hotplug_callback_fn cb_fn, void* user_data,
                                     libusb_hotplug_callback_handle* callback_handle) {
    (void)ctx;
    (void)events;
    (void)flags;
    (void)vendor_id;
    (void)product_id;
    (void)dev_class;
    (void)cb_fn;
    (void)user_data;
    (void)callback_handle;
    /* No callback is kept and no handle is written, so programs have to list the devices again to
       see a change. */
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

void libusb_hotplug_deregister_callback(libusb_context* ctx,
                                        libusb_hotplug_callback_handle callback_handle) {
    (void)ctx;
    (void)callback_handle;
}

void* libusb_hotplug_get_user_data(libusb_context* ctx,
                                   libusb_hotplug_callback_handle callback_handle) {
    (void)ctx;
    (void)callback_handle;
    /* No registration succeeds, so there is no user data to return. */
    return NULL;
}
