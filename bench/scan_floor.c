/* The floor for the scan: the same listing with libserialport called directly, as the least
 * any program must do to find the Orvel: list the ports, get each by name, read its USB
 * product and manufacturer, and keep the matches until the next scan replaces them, each with
 * what the utility shows and pins a run to: its serial number and the USB port path of its
 * device, from sysfs (/sys/class/tty/NAME/device, resolved).
 *   bench_scan_floor SCANS
 * Prints the median time of one scan and how many Orvel ports it found. */
#define _XOPEN_SOURCE 700 /* clock_gettime and realpath under strict C11 */

#include <libserialport.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define MAX_FOUND 64

static long long monotonic_ns(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

static int compare(const void* a, const void* b) {
    const long long x = *(const long long*)a, y = *(const long long*)b;
    return (x > y) - (x < y);
}

static char* paths[MAX_FOUND];

static int scan(struct sp_port** found, int* count) {
    struct sp_port** list = NULL;
    /* The previous scan's result goes when this one replaces it. */
    for (int i = 0; i < *count; ++i) {
        sp_free_port(found[i]);
        free(paths[i]);
    }
    *count = 0;
    if (sp_list_ports(&list) != SP_OK)
        return -1;
    for (struct sp_port** entry = list; *entry; ++entry) {
        struct sp_port* port = NULL;
        if (sp_get_port_by_name(sp_get_port_name(*entry), &port) != SP_OK)
            continue;
        const char* product = sp_get_port_usb_product(port);
        const char* manufacturer =
            product && strcmp(product, "Orvel") == 0 ? sp_get_port_usb_manufacturer(port) : NULL;
        if (manufacturer && strcmp(manufacturer, "Brindle Ltd") == 0 && *count < MAX_FOUND) {
            const char* name = sp_get_port_name(port);
            const char* base = strrchr(name, '/');
            char link[256];
            snprintf(link, sizeof link, "/sys/class/tty/%s/device", base ? base + 1 : name);
            /* Kept until the next scan; the serial number lives in the port's record. */
            paths[*count] = realpath(link, NULL);
            (void)sp_get_port_usb_serial(port);
            found[(*count)++] = port;
        } else {
            sp_free_port(port);
        }
    }
    sp_free_port_list(list);
    return 0;
}

int main(int argc, char** argv) {
    const int scans = argc > 1 ? atoi(argv[1]) : 0;
    if (scans < 1) {
        fprintf(stderr, "usage: bench_scan_floor SCANS\n");
        return 2;
    }
    long long* times = calloc((size_t)scans, sizeof *times);
    struct sp_port* found[MAX_FOUND];
    int count = 0;
    if (!times)
        return 1;
    /* The first scan only warms up, as in the utility's bench. */
    for (int i = 0; i <= scans; ++i) {
        const long long start = monotonic_ns();
        const int rc = scan(found, &count);
        const long long end = monotonic_ns();
        if (rc != 0 || count != 1) {
            fprintf(stderr, "bench_scan_floor: the scan did not find exactly one Orvel port\n");
            return 1;
        }
        if (i > 0)
            times[i - 1] = end - start;
    }
    qsort(times, (size_t)scans, sizeof *times, compare);
    printf("scan-ns %lld\nfound %d\n", times[scans / 2], count);
    for (int i = 0; i < count; ++i) {
        sp_free_port(found[i]);
        free(paths[i]);
    }
    free(times);
    return 0;
}
