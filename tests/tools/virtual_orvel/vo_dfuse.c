/* The DfuSe bootloader: the DFU 1.1 state machine with ST's extensions
 * (set address 0x21, erase 0x41 in block 0 downloads), as dfu-util 0.11
 * drives it. State lives in this process: only dfu-util talks to it, to one
 * device per run; the caller selects that device before each call. */
#define _GNU_SOURCE
#include "vo_dfuse.h"

#include "vo_state.h"

#include <errno.h>
#include <libusb.h>
#include <pthread.h>
#include <string.h>
#include <time.h>

enum {
    DFU_DETACH = 0,
    DFU_DNLOAD = 1,
    DFU_UPLOAD = 2,
    DFU_GETSTATUS = 3,
    DFU_CLRSTATUS = 4,
    DFU_GETSTATE = 5,
    DFU_ABORT = 6,
};

enum {
    STATE_DFU_IDLE = 2,
    STATE_DNLOAD_SYNC = 3,
    STATE_DNBUSY = 4,
    STATE_DNLOAD_IDLE = 5,
    STATE_MANIFEST_SYNC = 6,
    STATE_MANIFEST = 7,
    STATE_UPLOAD_IDLE = 9,
    STATE_DFU_ERROR = 10,
};

enum {
    STATUS_OK = 0x00,
    STATUS_ERR_TARGET = 0x01,
    STATUS_ERR_WRITE = 0x03,
    STATUS_ERR_ERASE = 0x04,
    STATUS_ERR_ADDRESS = 0x08,
    STATUS_ERR_VENDOR = 0x0b,
    STATUS_ERR_UNKNOWN = 0x0e,
    STATUS_ERR_STALLEDPKT = 0x0f,
};

enum { CMD_SET_ADDRESS = 0x21, CMD_ERASE = 0x41, CMD_READ_UNPROTECT = 0x92 };

static const struct {
    uint32_t start;
    uint32_t count;
    uint32_t size;
} sectors[] = {
    {0x08000000u, 4, 16 * 1024},
    {0x08010000u, 1, 64 * 1024},
    {0x08020000u, 7, 128 * 1024},
};

static struct {
    pthread_mutex_t lock;
    int device; /* the virtual device attached (vo_select) */
    long long session;
    uint8_t state;
    uint8_t status;
    uint8_t result;   /* status of the operation run by the first GETSTATUS */
    uint32_t pointer; /* the DfuSe address pointer */
    uint16_t block;   /* pending download */
    uint16_t pending_len;
    uint8_t pending[VO_DFUSE_TRANSFER_SIZE];
    uint32_t poll_ms;
    vo_fault fault;
    long long data_blocks; /* data blocks received this session */
    long long data_bytes;
    bool stalled;
    bool stuck_logged;
    uint32_t block_delay_ms; /* see "A device's own speed" */
    /* Read-back faults (see vo_state.h): their own block below. */
    vo_readback_faults readback;
    long long upload_blocks; /* data blocks uploaded this session */
} dev = {.lock = PTHREAD_MUTEX_INITIALIZER, .session = -2};

static bool sector_of(uint32_t address, uint32_t* start, uint32_t* size) {
    for (size_t i = 0; i < sizeof sectors / sizeof sectors[0]; i++) {
        uint32_t end = sectors[i].start + sectors[i].count * sectors[i].size;
        if (address >= sectors[i].start && address < end) {
            *size = sectors[i].size;
            *start = sectors[i].start + (address - sectors[i].start) / *size * *size;
            return true;
        }
    }
    return false;
}

static bool in_flash(uint32_t address, uint32_t len) {
    return address >= VO_FLASH_BASE && address - VO_FLASH_BASE <= VO_FLASH_SIZE &&
           len <= VO_FLASH_SIZE - (address - VO_FLASH_BASE);
}

static const char* status_name(uint8_t status) {
    switch (status) {
    case STATUS_ERR_TARGET:
        return "errTARGET";
    case STATUS_ERR_WRITE:
        return "errWRITE";
    case STATUS_ERR_ERASE:
        return "errERASE";
    case STATUS_ERR_ADDRESS:
        return "errADDRESS";
    case STATUS_ERR_STALLEDPKT:
        return "errSTALLEDPKT";
    case STATUS_ERR_VENDOR:
        return "errVENDOR";
    default:
        return "errUNKNOWN";
    }
}

static void start_over(void) {
    dev.state = STATE_DFU_IDLE;
    dev.status = STATUS_OK;
    dev.result = STATUS_OK;
    dev.pointer = VO_FLASH_BASE;
    dev.pending_len = 0;
}

/* ---- A device's own speed, and the tray's faults ----
 * `block-delay-ms` in a device's folder: each data block written takes that
 * long in the device (the download's GETSTATUS returns after it), so that one
 * board of a tray writes slowly while the others go at full speed. Unlike
 * `poll-timeout-ms`, dfu-util's own sleeps stay as they are. */
static void read_speed(void) {
    long long delay = vo_read_number("block-delay-ms", 0);
    dev.block_delay_ms = delay < 0 ? 0 : delay > 60000 ? 60000 : (uint32_t)delay;
}

static void take_block_time(void) {
    if (dev.block_delay_ms == 0)
        return;
    struct timespec pause = {.tv_sec = dev.block_delay_ms / 1000,
                             .tv_nsec = (long)(dev.block_delay_ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR)
        ;
}

/* `silent-after-block:N`: once the N-th data block (counted in this dfu-util
 * process) has been written, every GETSTATUS answers dfuDNBUSY (poll time at
 * least 100 ms): dfu-util, its data sent, polls for ever and prints nothing,
 * before any read-back. */
static bool silent_after_write(unsigned char* data) {
    if (dev.fault.kind != VO_FAULT_SILENT_AFTER_BLOCK || dev.state != STATE_DNBUSY ||
        dev.data_blocks < dev.fault.n)
        return false;
    if (!dev.stuck_logged)
        vo_log("usb.log", "silent after block %lld, answering busy (fault)", dev.data_blocks);
    dev.stuck_logged = true;
    uint32_t poll = dev.poll_ms > 100 ? dev.poll_ms : 100;
    data[0] = STATUS_OK;
    data[1] = (uint8_t)poll;
    data[2] = (uint8_t)(poll >> 8);
    data[3] = (uint8_t)(poll >> 16);
    data[4] = STATE_DNBUSY;
    data[5] = 0;
    return true;
}
/* ---- end of a device's own speed and the tray's faults ---- */

void vo_dfuse_attach(long long session) {
    pthread_mutex_lock(&dev.lock);
    if (session != dev.session || vo_selected() != dev.device) {
        dev.device = vo_selected();
        dev.session = session;
        start_over();
        dev.data_blocks = 0;
        dev.data_bytes = 0;
        dev.upload_blocks = 0;
        char mark[8];
        dev.stalled = vo_read_value("stalled", mark, sizeof mark);
        vo_flash_ensure();
    }
    long long poll = vo_read_number("poll-timeout-ms", 0);
    dev.poll_ms = poll < 0 ? 0 : poll > 0xffffff ? 0xffffff : (uint32_t)poll;
    dev.fault = vo_read_fault();
    read_speed();
    dev.readback = vo_read_readback_faults();
    pthread_mutex_unlock(&dev.lock);
}

bool vo_dfuse_stalled(void) {
    pthread_mutex_lock(&dev.lock);
    bool stalled = dev.stalled;
    if (!stalled && dev.fault.kind == VO_FAULT_STALL_AFTER && dev.data_bytes >= dev.fault.n) {
        stalled = dev.stalled = true;
        /* A dead device stays dead for the next dfu-util run too. */
        vo_write_value("stalled", "1");
        vo_log("usb.log", "stalled after %lld bytes", dev.data_bytes);
    }
    pthread_mutex_unlock(&dev.lock);
    return stalled;
}

void vo_dfuse_reset(void) {
    pthread_mutex_lock(&dev.lock);
    start_over();
    pthread_mutex_unlock(&dev.lock);
}

/* A request the current state does not allow: the device stalls the pipe
 * and reports errSTALLEDPKT, as DFU 1.1 asks. */
static int stall(void) {
    dev.state = STATE_DFU_ERROR;
    dev.status = STATUS_ERR_STALLEDPKT;
    return LIBUSB_ERROR_PIPE;
}

static uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* ---- read-back faults (`wrong-block`, `upload-stall-after`) ---- */

/* The block is programmed with its first byte inverted and reported as written: the flash
 * differs from the firmware in this block alone. */
static uint8_t write_wrong_block(uint32_t address, const uint8_t* data, uint16_t len) {
    uint8_t wrong[VO_DFUSE_TRANSFER_SIZE];
    memcpy(wrong, data, len);
    wrong[0] = (uint8_t)~wrong[0];
    vo_log("usb.log", "download %u at 0x%08x written wrong (fault, block %lld)", len, address,
           dev.data_blocks);
    return vo_flash_write(address - VO_FLASH_BASE, wrong, len, true) ? STATUS_OK : STATUS_ERR_WRITE;
}

/* Whether the next UPLOAD of data stalls: once the upload has given its N blocks. The device
 * then reads dfuERROR, errSTALLEDPKT, and still answers. */
static bool upload_stalls(void) {
    if (dev.readback.upload_stall_after < 0 || dev.upload_blocks < dev.readback.upload_stall_after)
        return false;
    vo_log("usb.log", "upload stalled after %lld blocks (fault)", dev.upload_blocks);
    return true;
}

/* Runs the pending download; returns a DFU status. */
static uint8_t execute(void) {
    const uint8_t* p = dev.pending;
    uint16_t len = dev.pending_len;
    if (dev.block == 0) {
        if (len == 5 && p[0] == CMD_SET_ADDRESS) {
            uint32_t address = le32(p + 1);
            if (!in_flash(address, 0))
                return STATUS_ERR_TARGET;
            dev.pointer = address;
            vo_log("usb.log", "set-address 0x%08x", address);
            return STATUS_OK;
        }
        if (len == 5 && p[0] == CMD_ERASE) {
            uint32_t address = le32(p + 1), start, size;
            if (!sector_of(address, &start, &size))
                return STATUS_ERR_TARGET;
            if (dev.fault.kind == VO_FAULT_ERASE_ERROR) {
                vo_log("usb.log", "erase 0x%08x failed: errERASE (fault)", address);
                return STATUS_ERR_ERASE;
            }
            vo_log("usb.log", "erase 0x%08x (sector 0x%08x, %u bytes)", address, start, size);
            return vo_flash_fill(start - VO_FLASH_BASE, size, 0xff) ? STATUS_OK : STATUS_ERR_ERASE;
        }
        if (len == 1 && p[0] == CMD_ERASE) {
            if (dev.fault.kind == VO_FAULT_ERASE_ERROR) {
                vo_log("usb.log", "mass-erase failed: errERASE (fault)");
                return STATUS_ERR_ERASE;
            }
            vo_log("usb.log", "mass-erase");
            return vo_flash_fill(0, VO_FLASH_SIZE, 0xff) ? STATUS_OK : STATUS_ERR_ERASE;
        }
        vo_log("usb.log", "unknown command 0x%02x (%u bytes)", len ? p[0] : 0, len);
        return STATUS_ERR_UNKNOWN;
    }
    /* Data: the block number counts transfer-size steps from the pointer;
     * dfu-util always sets the address and sends block 2. */
    uint32_t address = dev.pointer + (uint32_t)(dev.block - 2) * VO_DFUSE_TRANSFER_SIZE;
    if (!in_flash(address, len))
        return STATUS_ERR_ADDRESS;
    dev.data_blocks++;
    dev.data_bytes += len;
    if ((dev.fault.kind == VO_FAULT_DROP_BLOCK || dev.fault.kind == VO_FAULT_DROP_BLOCK_ONCE) &&
        dev.data_blocks == dev.fault.n) {
        vo_log("usb.log", "download %u at 0x%08x dropped (fault, block %lld)", len, address,
               dev.data_blocks);
        if (dev.fault.kind == VO_FAULT_DROP_BLOCK_ONCE) {
            /* Struck once: the next write (any process) goes through. */
            vo_remove("fault");
            dev.fault.kind = VO_FAULT_NONE;
        }
        return STATUS_OK;
    }
    if (dev.data_blocks == dev.readback.wrong_block)
        return write_wrong_block(address, p, len);
    vo_log("usb.log", "download %u at 0x%08x", len, address);
    take_block_time();
    return vo_flash_write(address - VO_FLASH_BASE, p, len, true) ? STATUS_OK : STATUS_ERR_WRITE;
}

static int get_status(unsigned char* data, uint16_t length) {
    if (length < 6)
        return stall();
    if (silent_after_write(data))
        return 6;
    switch (dev.state) {
    case STATE_DNLOAD_SYNC:
        /* dfu-util insists that the first GETSTATUS after a command says
         * dfuDNBUSY (else it exits 76); the outcome shows on the next one. */
        dev.result = execute();
        dev.state = STATE_DNBUSY;
        break;
    case STATE_DNBUSY:
        if (dev.result != STATUS_OK) {
            dev.state = STATE_DFU_ERROR;
            dev.status = dev.result;
            vo_log("usb.log", "status %s, state dfuERROR", status_name(dev.status));
        } else {
            dev.state = STATE_DNLOAD_IDLE;
        }
        break;
    case STATE_MANIFEST_SYNC:
        if (dev.fault.kind == VO_FAULT_STUCK_MANIFEST) {
            /* A device that never finishes its manifestation: it answers
             * busy to every poll, and dfu-util polls for ever, silently. */
            if (!dev.stuck_logged)
                vo_log("usb.log", "leave: stuck in manifestation, answering busy (fault)");
            dev.stuck_logged = true;
            data[0] = STATUS_OK;
            uint32_t poll = dev.poll_ms > 100 ? dev.poll_ms : 100;
            data[1] = (uint8_t)poll;
            data[2] = (uint8_t)(poll >> 8);
            data[3] = (uint8_t)(poll >> 16);
            data[4] = STATE_DNBUSY;
            data[5] = 0;
            return 6;
        }
        /* The leave request: answer dfuMANIFEST (a device that stays in
         * MANIFEST-WAIT-RESET makes dfu-util poll for ever), then reset
         * into the new firmware. */
        dev.state = STATE_MANIFEST;
        vo_log("usb.log", "leave: jump to 0x%08x, back to normal mode", dev.pointer);
        vo_leave();
        break;
    default:
        break;
    }
    data[0] = dev.status;
    data[1] = (uint8_t)dev.poll_ms;
    data[2] = (uint8_t)(dev.poll_ms >> 8);
    data[3] = (uint8_t)(dev.poll_ms >> 16);
    data[4] = dev.state;
    data[5] = 0;
    return 6;
}

static int download(uint16_t block, const unsigned char* data, uint16_t length) {
    if (dev.state != STATE_DFU_IDLE && dev.state != STATE_DNLOAD_IDLE)
        return stall();
    if (length == 0) {
        /* A zero-length download ends the transfer: DfuSe leaves. */
        vo_log("usb.log", "leave requested");
        dev.state = STATE_MANIFEST_SYNC;
        return 0;
    }
    if (block == 1 || length > VO_DFUSE_TRANSFER_SIZE || !data)
        return stall();
    memcpy(dev.pending, data, length);
    dev.pending_len = length;
    dev.block = block;
    dev.state = STATE_DNLOAD_SYNC;
    return length;
}

static int upload(uint16_t block, unsigned char* data, uint16_t length) {
    if ((dev.state != STATE_DFU_IDLE && dev.state != STATE_UPLOAD_IDLE) || block == 1 || !data)
        return stall();
    if (block == 0) {
        static const uint8_t commands[] = {0x00, CMD_SET_ADDRESS, CMD_ERASE, CMD_READ_UNPROTECT};
        uint16_t n = length < sizeof commands ? length : (uint16_t)sizeof commands;
        memcpy(data, commands, n);
        dev.state = STATE_DFU_IDLE;
        return n;
    }
    if (dev.fault.kind == VO_FAULT_READ_PROTECT) {
        /* Read-out protection: the flash is not read out; the request stalls and the
         * status then reads dfuERROR, errVENDOR, while the device still answers. */
        vo_log("usb.log", "upload refused: read-out protection (fault)");
        dev.state = STATE_DFU_ERROR;
        dev.status = STATUS_ERR_VENDOR;
        return LIBUSB_ERROR_PIPE;
    }
    if (upload_stalls())
        return stall();
    uint32_t address = dev.pointer + (uint32_t)(block - 2) * VO_DFUSE_TRANSFER_SIZE;
    if (!in_flash(address, 0))
        return stall();
    dev.upload_blocks++;
    uint32_t left = VO_FLASH_SIZE - (address - VO_FLASH_BASE);
    uint16_t n = length < left ? length : (uint16_t)left;
    if (!vo_flash_read(address - VO_FLASH_BASE, data, n))
        return LIBUSB_ERROR_IO;
    /* A short packet ends the upload. */
    dev.state = n < length ? STATE_DFU_IDLE : STATE_UPLOAD_IDLE;
    return n;
}

int vo_dfuse_request(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index,
                     unsigned char* data, uint16_t length) {
    (void)index;
    pthread_mutex_lock(&dev.lock);
    bool in = request_type & LIBUSB_ENDPOINT_IN;
    int ret;
    switch (request) {
    case DFU_DNLOAD:
        ret = in ? stall() : download(value, data, length);
        break;
    case DFU_UPLOAD:
        ret = in ? upload(value, data, length) : stall();
        break;
    case DFU_GETSTATUS:
        ret = in && data ? get_status(data, length) : stall();
        break;
    case DFU_CLRSTATUS:
        if (!in && dev.state == STATE_DFU_ERROR) {
            vo_log("usb.log", "clrstatus");
            dev.state = STATE_DFU_IDLE;
            dev.status = STATUS_OK;
            ret = 0;
        } else {
            ret = stall();
        }
        break;
    case DFU_GETSTATE:
        if (in && data && length >= 1) {
            data[0] = dev.state;
            ret = 1;
        } else {
            ret = stall();
        }
        break;
    case DFU_ABORT:
        if (!in && dev.state != STATE_DFU_ERROR && dev.state != STATE_DNBUSY &&
            dev.state != STATE_MANIFEST) {
            vo_log("usb.log", "abort");
            dev.state = STATE_DFU_IDLE;
            ret = 0;
        } else {
            ret = stall();
        }
        break;
    case DFU_DETACH: /* already in DFU mode */
    default:
        ret = stall();
        break;
    }
    pthread_mutex_unlock(&dev.lock);
    return ret;
}
