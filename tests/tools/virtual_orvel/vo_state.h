/* The virtual Orvel's shared state: plain files in $VIRTUAL_ORVEL_DIR. */
#ifndef VO_STATE_H
#define VO_STATE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* What is plugged in, as every process sees it. */
typedef enum {
    VO_MODE_NORMAL,     /* the Orvel's serial port (and its CDC device on USB) */
    VO_MODE_REBOOTING,  /* touched: nothing on the bus until `bootloader-at` */
    VO_MODE_BOOTLOADER, /* the DfuSe bootloader */
    VO_MODE_ABSENT,     /* nothing connected */
} vo_mode;

typedef enum {
    VO_FAULT_NONE,
    VO_FAULT_NO_BOOTLOADER,
    VO_FAULT_VANISH_AFTER,
    VO_FAULT_STALL_AFTER,
    VO_FAULT_ERASE_ERROR,
    VO_FAULT_DROP_BLOCK,
    VO_FAULT_DROP_BLOCK_ONCE,
    VO_FAULT_READ_PROTECT,
    VO_FAULT_REFUSE_OPEN,
    VO_FAULT_STUCK_MANIFEST,
    /* ---- a tray's faults ---- */
    VO_FAULT_SILENT_AFTER_BLOCK,
} vo_fault_kind;

typedef struct {
    vo_fault_kind kind;
    long long n; /* the number after the colon, where the fault has one */
} vo_fault;

/* ---- read-back faults ----
 * A write that goes wrong in one block, and a read-back that stops part way. Unlike the
 * faults above, which take the whole (first) line of `fault`, these may be combined with
 * each other and with one of those: each on a line of its own. Counted in blocks of data,
 * per dfu-util process; -1 where the fault is off. */
typedef struct {
    long long wrong_block;        /* `wrong-block:N`: the N-th written block is programmed
                                     with its first byte inverted, reported as written */
    long long upload_stall_after; /* `upload-stall-after:N`: after N blocks of an upload,
                                     every further UPLOAD of data stalls */
} vo_readback_faults;

vo_readback_faults vo_read_readback_faults(void);

/* One entry of `extra-ports`; NULL strings are USB strings the port lacks. */
typedef struct {
    char* name;
    bool usb;
    char* product;
    char* manufacturer;
    char* serial;
} vo_extra_port;

#define VO_STR_MAX 128 /* libserialport caps sysfs strings at 127 characters */

#define VO_FLASH_BASE 0x08000000u
#define VO_FLASH_SIZE (1024u * 1024u)

/* The selected device's directory (see below), or NULL when the variable is
 * unset: then no devices exist. */
const char* vo_dir(void);

/* ---- several devices ----
 * The state directory is the first device (index 0), with every file named
 * below. `devices` in it names more, one per line (blank lines and `#`
 * comments skipped): each is a subdirectory of the state directory holding
 * the same files for that device. Machine-wide files (`devices`,
 * `extra-ports`, `extra-usb`) are read from the top only. Every state call
 * reads and writes the files of the device selected in this thread; entry
 * points select the device their port or USB device belongs to. */
typedef enum {
    VO_KIND_ORVEL,   /* an Orvel: serial port, touch, DfuSe bootloader */
    VO_KIND_FOREIGN, /* another board on the same chip: in its bootloader with
                      * the chip's generic 0483:df11, no serial port */
} vo_kind;

#define VO_USB_DEPTH 7 /* USB allows at most 7 tiers of ports */

typedef struct {
    int index;
    vo_kind kind;
    uint8_t bus;
    uint8_t ports[VO_USB_DEPTH]; /* port numbers from the root hub down */
    int depth;
    char usb_path[40]; /* as Linux and dfu-util write it: "1-1", "2-4.3" */
} vo_device;

/* How many devices there are: 1 + the entries of `devices`; 0 without a
 * state directory. */
int vo_device_count(void);
/* Selects a device for this thread's state calls; returns the index that
 * was selected before. An unknown index selects the first device. */
int vo_select(int index);
int vo_selected(void);
/* Reads the selected device's kind and USB path (`kind`, `usb-path`). */
void vo_describe(vo_device* out);
/* The selected device's strings, with its kind's defaults. */
void vo_read_port_name(char* buf, size_t size);
void vo_read_product(char* buf, size_t size);
void vo_read_manufacturer(char* buf, size_t size);
void vo_read_serial(char* buf, size_t size);

/* Reads a one-value file, trailing whitespace stripped. False when missing. */
bool vo_read_value(const char* name, char* buf, size_t size);
/* Same, with a default for a missing or empty file. */
void vo_read_string(const char* name, const char* fallback, char* buf, size_t size);
long long vo_read_number(const char* name, long long fallback);
/* Replaces a one-value file atomically (temporary file + rename). */
void vo_write_value(const char* name, const char* value);
void vo_remove(const char* name);
/* Whole file, NUL-terminated, caller frees; NULL when missing. */
char* vo_read_file(const char* name);

/* Serialises read-modify-write of the state between processes and threads. */
int vo_lock(void);
void vo_unlock(int fd);

/* Appends one line to serial.log or usb.log. */
void vo_log(const char* file, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

long long vo_now_ms(void);
vo_fault vo_read_fault(void);

/* The mode, after applying a bootloader appearance that has come due. */
vo_mode vo_current_mode(void);
/* For a USB listing: like vo_current_mode, and counts the listing towards
 * `vanish-after`. */
vo_mode vo_mode_for_usb_listing(void);
/* The bootloader session stamp (its appearance time) while it is on the bus,
 * else -1: a handle opened in one session is dead in any other. */
long long vo_bootloader_session(void);

/* The 1200-baud touch reached the device: the port goes, the bootloader
 * is due after the delay. False when the Orvel was not in normal mode. */
bool vo_touch(void);
/* The DfuSe leave request: back to normal mode with the new firmware. */
void vo_leave(void);

/* `extra-ports` and `extra-usb`; free with vo_free_extra_ports. */
size_t vo_read_extra_ports(vo_extra_port** out);
void vo_free_extra_ports(vo_extra_port* ports, size_t count);
size_t vo_read_extra_usb(uint16_t (**ids)[2]);

/* The flash image: each call opens, locks and closes flash.bin, so that a
 * reader in another process never sees half a block. */
bool vo_flash_write(uint32_t offset, const uint8_t* data, size_t len, bool program);
bool vo_flash_fill(uint32_t offset, size_t len, uint8_t value);
bool vo_flash_read(uint32_t offset, uint8_t* data, size_t len);
bool vo_flash_ensure(void);

#endif
