/* The DfuSe bootloader behind 0483:df11: its DFU class requests and flash. */
#ifndef VO_DFUSE_H
#define VO_DFUSE_H

#include <stdbool.h>
#include <stdint.h>

/* The layout must match what vo_dfuse.c accepts: 4x16K, 1x64K, 7x128K at
 * 0x08000000, which is the 1 MiB of flash.bin. */
#define VO_DFUSE_ALT_NAME "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg"
#define VO_DFUSE_TRANSFER_SIZE 2048

/* A handle was opened on the selected device's bootloader of this session
 * (its appearance time). A new session, or another device, starts from
 * dfuIDLE with fresh fault counters. */
void vo_dfuse_attach(long long session);
/* The device stopped answering (stall-after fault). */
bool vo_dfuse_stalled(void);
/* USB reset: the bootloader starts over in dfuIDLE. */
void vo_dfuse_reset(void);
/* A DFU class request to the interface; returns the byte count or a
 * LIBUSB_ERROR_* code. */
int vo_dfuse_request(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index,
                     unsigned char* data, uint16_t length);

#endif
