/* The virtual Orvel's shared state: files in $VIRTUAL_ORVEL_DIR, written by
 * atomic rename and changed under an flock, since the utility and dfu-util
 * look at the same device at the same time. */
#define _GNU_SOURCE
#include "vo_state.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* An empty variable counts as unset: both give NULL, which makes the path lookups built on it fail
   instead of pointing at the root of the file system. */
static const char* vo_root(void) {
    const char* dir = getenv("VIRTUAL_ORVEL_DIR");
    return dir && *dir ? dir : NULL;
}

/* The device this thread works on; 0 is the state directory itself. */
static _Thread_local int selected;
/* Holds a usable path only while `selected` is not 0. Both are per thread, so selecting a device
   in one thread does not redirect the file access of another. */
static _Thread_local char selected_dir[PATH_MAX];

/* The result points into the environment or into this thread's buffer, so the next vo_select may
   change the text behind it. Use it at once rather than keeping it. */
const char* vo_dir(void) {
    const char* root = vo_root();
    return root && selected != 0 ? selected_dir : root;
}

/* A machine-wide file: from the state directory, whatever device is selected. */
static char* read_top_file(const char* name) {
    /* Only the number is switched. `selected_dir` keeps its path, so putting the number back is
       enough to return to the device. */
    int was = selected;
    selected = 0;
    char* text = vo_read_file(name);
    selected = was;
    return text;
}

/* The subdirectory of device `index` (1 and up), from `devices`. */
static bool device_name(int index, char* name, size_t size) {
    /* Only accepted lines use up a number. With the lines "# bench", "left", "a/b" and "right",
       index 1 is "left" and index 2 is "right", so adding a comment line does not renumber the
       devices. */
    char* text = read_top_file("devices");
    if (!text)
        return false;
    int at = 0;
    bool found = false;
    char* save = NULL;
    for (char* line = strtok_r(text, "\n", &save); line && !found;
         line = strtok_r(NULL, "\n", &save)) {
        while (*line == ' ' || *line == '\t')
            line++;
        size_t len = strlen(line);
        while (len > 0 && (line[len - 1] == ' ' || line[len - 1] == '\t' || line[len - 1] == '\r'))
            line[--len] = '\0';
        /* A plain name only: a device lives inside the state directory. */
        if (len == 0 || line[0] == '#' || strchr(line, '/') || strcmp(line, ".") == 0 ||
            strcmp(line, "..") == 0)
            continue;
        if (++at == index) {
            /* A name that does not fit is reported as not found rather than cut, since a cut name
               would be a different directory. */
            found = len < size;
            if (found)
                memcpy(name, line, len + 1);
        }
    }
    free(text);
    return found;
}

int vo_device_count(void) {
    if (!vo_root())
        return 0;
    /* The state directory itself is device 0, so the count starts at 1 and doubles as the next
       index to look up. With two names in `devices`, lookups 1 and 2 succeed, 3 fails and the
       result is 3. */
    int count = 1;
    char name[NAME_MAX + 1];
    while (device_name(count, name, sizeof name))
        count++;
    return count;
}

/* Returns the index selected before, so a caller can put it back afterwards. An unknown index, a
   missing root or a path that is too long selects device 0, so check vo_selected when the
   difference matters. */
int vo_select(int index) {
    int was = selected;
    char name[NAME_MAX + 1];
    const char* root = vo_root();
    if (index > 0 && root && device_name(index, name, sizeof name) &&
        snprintf(selected_dir, sizeof selected_dir, "%s/%s", root, name) < (int)sizeof selected_dir)
        selected = index;
    else
        selected = 0;
    return was;
}

int vo_selected(void) {
    return selected;
}

static void read_mode_text(char* text, size_t size);
static vo_mode parse_mode(const char* text);

static vo_kind read_kind(void) {
    char text[32];
    vo_read_string("kind", "orvel", text, sizeof text);
    /* Only the exact word "foreign" changes the kind; a missing file or another word means an
       Orvel. */
    return strcmp(text, "foreign") == 0 ? VO_KIND_FOREIGN : VO_KIND_ORVEL;
}

/* "B-P[.P...]" into bus and ports; false for anything else. */
static bool parse_usb_path(const char* text, vo_device* out) {
    /* "1-4.2" gives bus 1, depth 2 and ports 4 and 2. `out` may be partly filled when this fails,
       and only the first `depth` ports count. */
    char* end;
    errno = 0;
    long bus = strtol(text, &end, 10);
    if (errno || end == text || *end != '-' || bus < 1 || bus > 255)
        return false;
    out->bus = (uint8_t)bus;
    /* Has to start from 0 here, because vo_describe parses its fallback into the same struct after
       a failed first try. */
    out->depth = 0;
    const char* at = end + 1;
    for (;;) {
        long port = strtol(at, &end, 10);
        /* A number too big for long comes back as the largest long, so the range check rejects it
           too. The depth check comes before the store and keeps it inside `ports`. */
        if (end == at || port < 1 || port > 255 || out->depth == VO_USB_DEPTH)
            return false;
        out->ports[out->depth++] = (uint8_t)port;
        if (*end == '\0')
            break;
        if (*end != '.')
            return false;
        at = end + 1;
    }
    snprintf(out->usb_path, sizeof out->usb_path, "%s", text);
    return true;
}

/* ---- replug: a move to another USB port ----
 * `replug` names the USB port path the device is plugged into next, as an owner who unplugs
 * it and plugs it into another port: the next look at the device takes it there (its
 * `usb-path` becomes that path) and, as a new enumeration, ends the old appearance: a serial
 * port opened before is dead, and so is a bootloader handle. The mode stays as it was (a
 * board in its bootloader comes back in its bootloader, at the new path). One move per file:
 * it is removed once done. */
static void apply_replug(void) {
    char path[40];
    /* This look without the lock spares the usual case, where no move is waiting, from locking at
       all. */
    if (!vo_read_value("replug", path, sizeof path))
        return;
    int fd = vo_lock();
    /* Read again under the lock: another process may have made the same move since the first look,
       and a second one would end the new appearance as well. An empty file causes no move and is
       just removed. */
    if (vo_read_value("replug", path, sizeof path) && path[0] != '\0') {
        vo_write_value("usb-path", path);
        char number[32];
        snprintf(number, sizeof number, "%lld", vo_read_number("serial-session", 0) + 1);
        vo_write_value("serial-session", number);
        char mode[32];
        read_mode_text(mode, sizeof mode);
        if (parse_mode(mode) == VO_MODE_BOOTLOADER) {
            /* vo_bootloader_session reports this time as the identity of the appearance, so a new
               stamp is what tells an old handle from the new one. */
            snprintf(number, sizeof number, "%lld", vo_now_ms());
            vo_write_value("bootloader-at", number);
        }
        vo_log("usb.log", "replugged at %s", path);
    }
    /* Removed before the lock is released, so the next process to get the lock finds nothing left
       to do. */
    vo_remove("replug");
    vo_unlock(fd);
}

void vo_describe(vo_device* out) {
    /* Must come before `usb-path` is read, or the description would still show the port the device
       has just left. */
    apply_replug();
    memset(out, 0, sizeof *out);
    out->index = selected;
    out->kind = read_kind();
    /* The first device on port 1 of bus 1; the others on bus 2, one port each. */
    char fallback[40], text[40];
    snprintf(fallback, sizeof fallback, selected == 0 ? "1-1" : "2-%d", selected);
    vo_read_string("usb-path", fallback, text, sizeof text);
    /* A malformed `usb-path` does not fail the call; the device is shown at its default place, for
       example 2-3 for device 3. */
    if (!parse_usb_path(text, out))
        parse_usb_path(fallback, out);
}

void vo_read_port_name(char* buf, size_t size) {
    char fallback[32];
    snprintf(fallback, sizeof fallback, "/dev/ttyACM%d", selected);
    vo_read_string("port-name", fallback, buf, size);
}

void vo_read_product(char* buf, size_t size) {
    vo_read_string("product", read_kind() == VO_KIND_FOREIGN ? "STM32 Virtual ComPort" : "Orvel",
                   buf, size);
}

void vo_read_manufacturer(char* buf, size_t size) {
    vo_read_string("manufacturer",
                   read_kind() == VO_KIND_FOREIGN ? "STMicroelectronics" : "Brindle Ltd", buf,
                   size);
}

void vo_read_serial(char* buf, size_t size) {
    char fallback[32];
    /* Numbered from 1 while devices count from 0: device 0 gets VO-000001, or 3276384E0001 when
       foreign, so default serials differ between devices. */
    snprintf(fallback, sizeof fallback, read_kind() == VO_KIND_FOREIGN ? "3276384E%04d" : "VO-%06d",
             selected + 1);
    vo_read_string("serial", fallback, buf, size);
}

/* Builds a path in the selected device's directory. It fails when the path would be cut short, so
   a caller does not open some other file by a truncated name. */
static bool state_path(const char* name, char* path, size_t size) {
    const char* dir = vo_dir();
    if (!dir)
        return false;
    int n = snprintf(path, size, "%s/%s", dir, name);
    return n > 0 && (size_t)n < size;
}

/* Returns the whole file as one terminated string that the caller must free, or NULL when it
   cannot be opened or memory runs out. Use vo_read_value for a single short value. */
char* vo_read_file(const char* name) {
    char path[PATH_MAX];
    if (!state_path(name, path, sizeof path))
        return NULL;
    FILE* f = fopen(path, "rbe");
    if (!f)
        return NULL;
    size_t cap = 256, len = 0;
    char* text = malloc(cap);
    while (text) {
        /* One byte is held back for the terminator, so the first buffer of 256 takes 255 bytes of
           text before it is doubled to 512. */
        size_t got = fread(text + len, 1, cap - len - 1, f);
        len += got;
        if (got == 0)
            break;
        if (cap - len - 1 == 0) {
            char* bigger = realloc(text, cap * 2);
            if (!bigger) {
                free(text);
                text = NULL;
                break;
            }
            text = bigger;
            cap *= 2;
        }
    }
    fclose(f);
    if (text)
        text[len] = '\0';
    return text;
}

/* True means the file could be read, even if it is empty and `buf` ends up empty; vo_read_string
   is the one that treats empty as missing. A value longer than the buffer is cut to size - 1
   bytes, and leading blanks are kept. */
bool vo_read_value(const char* name, char* buf, size_t size) {
    char path[PATH_MAX];
    if (size == 0 || !state_path(name, path, sizeof path))
        return false;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t n = read(fd, buf, size - 1);
    close(fd);
    if (n < 0)
        return false;
    buf[n] = '\0';
    /* `echo value > file` leaves a newline; only the first line counts. */
    char* nl = strchr(buf, '\n');
    if (nl)
        *nl = '\0';
    size_t len = strlen(buf);
    while (len > 0 && (buf[len - 1] == ' ' || buf[len - 1] == '\t' || buf[len - 1] == '\r'))
        buf[--len] = '\0';
    return true;
}

void vo_read_string(const char* name, const char* fallback, char* buf, size_t size) {
    if (!vo_read_value(name, buf, size) || buf[0] == '\0')
        snprintf(buf, size, "%s", fallback);
}

long long vo_read_number(const char* name, long long fallback) {
    char buf[64];
    if (!vo_read_value(name, buf, sizeof buf))
        return fallback;
    char* end;
    errno = 0;
    /* Base 0 accepts C notation: "0x10" is 16, but "010" is octal and gives 8. Text after the
       number, an overflow or no digits at all gives the fallback. */
    long long value = strtoll(buf, &end, 0);
    if (errno || end == buf || *end)
        return fallback;
    return value;
}

void vo_write_value(const char* name, const char* value) {
    char path[PATH_MAX], tmp[PATH_MAX + 32];
    if (!state_path(name, path, sizeof path))
        return;
    /* The temporary file sits next to the target, since rename is atomic only within one file
       system. The process id keeps processes apart but not threads of one process, which is one
       more reason to write under vo_lock, as the callers here do. */
    snprintf(tmp, sizeof tmp, "%s.tmp.%ld", path, (long)getpid());
    FILE* f = fopen(tmp, "we");
    if (!f)
        return;
    fprintf(f, "%s\n", value);
    /* fclose flushes the buffered text, so a full disk may only show up here. Renaming without
       this check could replace a good value with a cut one. */
    if (fclose(f) != 0 || rename(tmp, path) != 0)
        unlink(tmp);
}

void vo_remove(const char* name) {
    char path[PATH_MAX];
    if (state_path(name, path, sizeof path))
        unlink(path);
}

/* The lock file lives in the selected device's directory, so each device has its own lock. It does
   not nest: a second call for the same device while the first is held blocks forever, even in the
   same thread. Returns -1 when the file cannot be opened, which vo_unlock accepts. */
int vo_lock(void) {
    char path[PATH_MAX];
    if (!state_path(".lock", path, sizeof path))
        return -1;
    /* A fresh open file description per call: flock then also excludes the
     * other threads of this process, not only other processes. */
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    /* A signal can interrupt the wait, so that case tries again instead of going on without the
       lock. */
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    return fd;
}

void vo_unlock(int fd) {
    if (fd >= 0)
        close(fd); /* releases the flock */
}

/* Takes no lock, so it can be called with vo_lock held or not. A failure to log is ignored and
   does not disturb the caller. */
void vo_log(const char* file, const char* fmt, ...) {
    char path[PATH_MAX];
    if (!state_path(file, path, sizeof path))
        return;
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line - 1, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    /* vsnprintf returns the length it wanted, not what it stored. A message of 2000 characters is
       brought down to 1022, and the newline then replaces the terminator at index 1022, still
       inside the buffer. */
    if ((size_t)n > sizeof line - 2)
        n = (int)(sizeof line - 2);
    line[n++] = '\n';
    /* One write on an O_APPEND descriptor: lines of two processes never mix. */
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t ignored = write(fd, line, (size_t)n);
    (void)ignored;
    close(fd);
}

/* Values from this clock are stored in files such as `bootloader-at` and compared by other
   processes, so code that writes or checks those times must use this same clock. */
long long vo_now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* Looks at the first line of `fault` only. "vanish-after:3" gives that kind with n = 3; an unknown
   name, a missing or negative number, or extra text gives VO_FAULT_NONE. */
vo_fault vo_read_fault(void) {
    vo_fault fault = {VO_FAULT_NONE, 0};
    char buf[128];
    if (!vo_read_value("fault", buf, sizeof buf))
        return fault;
    static const struct {
        const char* name;
        vo_fault_kind kind;
        bool number;
    } table[] = {
        {"no-bootloader", VO_FAULT_NO_BOOTLOADER, false},
        {"vanish-after", VO_FAULT_VANISH_AFTER, true},
        {"stall-after", VO_FAULT_STALL_AFTER, true},
        {"erase-error", VO_FAULT_ERASE_ERROR, false},
        /* Before "drop-block", which is its prefix. */
        {"drop-block-once", VO_FAULT_DROP_BLOCK_ONCE, true},
        {"drop-block", VO_FAULT_DROP_BLOCK, true},
        {"read-protect", VO_FAULT_READ_PROTECT, false},
        {"refuse-open", VO_FAULT_REFUSE_OPEN, false},
        {"stuck-manifest", VO_FAULT_STUCK_MANIFEST, false},
        /* ---- a tray's faults ---- */
        {"silent-after-block", VO_FAULT_SILENT_AFTER_BLOCK, true},
    };
    for (size_t i = 0; i < sizeof table / sizeof table[0]; i++) {
        size_t len = strlen(table[i].name);
        if (strncmp(buf, table[i].name, len) != 0)
            continue;
        const char* rest = buf + len;
        if (!table[i].number && *rest == '\0') {
            fault.kind = table[i].kind;
        } else if (table[i].number && *rest == ':') {
            char* end;
            long long n = strtoll(rest + 1, &end, 0);
            if (end != rest + 1 && *end == '\0' && n >= 0) {
                fault.kind = table[i].kind;
                fault.n = n;
            }
        }
        /* The first name that matches decides, even when what follows it is malformed. Otherwise
           "drop-block-once" without a number would go on to be tried as "drop-block". */
        break;
    }
    return fault;
}

static vo_mode parse_mode(const char* text) {
    if (strcmp(text, "normal") == 0)
        return VO_MODE_NORMAL;
    if (strcmp(text, "rebooting") == 0)
        return VO_MODE_REBOOTING;
    if (strcmp(text, "bootloader") == 0)
        return VO_MODE_BOOTLOADER;
    /* Unknown words land here, and so does "starting", which current_mode_locked has to handle
       before it calls this. */
    return VO_MODE_ABSENT;
}

/* A foreign board sits in its bootloader until something makes it leave. */
static void read_mode_text(char* text, size_t size) {
    vo_read_string("mode", read_kind() == VO_KIND_FOREIGN ? "bootloader" : "normal", text, size);
}

/* Every process applies a due appearance the same way, from the recorded
 * time, so they agree on when the bootloader came up. Call under the lock. */
static vo_mode current_mode_locked(void) {
    char text[32];
    read_mode_text(text, sizeof text);
    /* Restarting after the leave: nothing on the bus until `normal-at`. */
    if (strcmp(text, "starting") == 0) {
        /* A missing `normal-at` reads as 0, which is long past, so the device is back at once
           rather than stuck in "starting". */
        if (vo_now_ms() < vo_read_number("normal-at", 0))
            return VO_MODE_ABSENT;
        /* The change is stored, not just returned, so the next caller sees plain "normal" and the
           log gets one line per return. */
        vo_write_value("mode", "normal");
        vo_log("usb.log", "serial port back after the leave");
        return VO_MODE_NORMAL;
    }
    vo_mode mode = parse_mode(text);
    if (mode != VO_MODE_REBOOTING)
        return mode;
    /* With this fault the device stays in "rebooting" however late it is. The fault is read on
       each call, so removing it lets a due bootloader appear at the next look. */
    if (vo_read_fault().kind == VO_FAULT_NO_BOOTLOADER)
        return mode;
    long long due = vo_read_number("bootloader-at", 0);
    if (vo_now_ms() < due)
        return mode;
    vo_write_value("bootloader-listings", "0");
    /* Written after the listing counter is reset, so a bootloader does not show up with the count
       of its previous appearance. */
    vo_write_value("mode", "bootloader");
    vo_log("usb.log", "bootloader appeared 0483:df11");
    return VO_MODE_BOOTLOADER;
}

vo_mode vo_current_mode(void) {
    if (!vo_dir())
        return VO_MODE_ABSENT;
    int fd = vo_lock();
    vo_mode mode = current_mode_locked();
    vo_unlock(fd);
    return mode;
}

/* Unlike vo_current_mode, this call counts: under the vanish-after fault each listing that shows
   the bootloader uses up one of its N. Call it once per real listing, and use vo_current_mode for
   other checks. */
vo_mode vo_mode_for_usb_listing(void) {
    if (!vo_dir())
        return VO_MODE_ABSENT;
    int fd = vo_lock();
    vo_mode mode = current_mode_locked();
    vo_fault fault = vo_read_fault();
    if (mode == VO_MODE_BOOTLOADER && fault.kind == VO_FAULT_VANISH_AFTER) {
        long long seen = vo_read_number("bootloader-listings", 0);
        /* With vanish-after:2 the first listing stores 1, the second stores 2, still returns the
           bootloader and writes "absent", and the third finds it gone. With 0 it is hidden from
           the first listing on. */
        if (seen >= fault.n) {
            mode = VO_MODE_ABSENT;
        } else {
            char num[32];
            snprintf(num, sizeof num, "%lld", ++seen);
            vo_write_value("bootloader-listings", num);
        }
        /* Gone right after the N-th listing that showed it: a process that
         * listed it and then opens it finds nothing. */
        if (seen >= fault.n) {
            vo_write_value("mode", "absent");
            vo_log("usb.log", "bootloader vanished after %lld listings", seen);
        }
    }
    vo_unlock(fd);
    return mode;
}

/* Compare the value from when a handle was opened with a later one: a different number means a new
   appearance, -1 means no bootloader. It takes no lock and does not apply a due change, so a
   device still recorded as "rebooting" gives -1 until vo_current_mode or a listing has moved it
   on. */
long long vo_bootloader_session(void) {
    char text[32];
    read_mode_text(text, sizeof text);
    if (parse_mode(text) != VO_MODE_BOOTLOADER)
        return -1;
    return vo_read_number("bootloader-at", 0);
}

bool vo_touch(void) {
    int fd = vo_lock();
    /* Only a device in normal mode reacts. In other modes nothing is written, so a second touch
       during a reboot does not push the bootloader's time back. */
    bool touched = current_mode_locked() == VO_MODE_NORMAL;
    if (touched) {
        long long delay = vo_read_number("bootloader-delay-ms", 1000);
        char at[32];
        snprintf(at, sizeof at, "%lld", vo_now_ms() + (delay > 0 ? delay : 0));
        vo_remove("stalled");
        vo_write_value("bootloader-listings", "0");
        vo_write_value("bootloader-at", at);
        /* The mode goes last. If the process ended between the writes with the mode already
           changed, an old `bootloader-at` would count as due and the bootloader would appear
           without its delay. */
        vo_write_value("mode", "rebooting");
    }
    vo_unlock(fd);
    return touched;
}

void vo_leave(void) {
    int fd = vo_lock();
    /* A new appearance of the serial port: ports opened on the old one stay dead. */
    char session[32];
    snprintf(session, sizeof session, "%lld", vo_read_number("serial-session", 0) + 1);
    vo_write_value("serial-session", session);
    /* The new firmware's release, set on its own: never the written file's. */
    char release[16];
    if (vo_read_value("release-after-leave", release, sizeof release))
        vo_write_value("release", release);
    char comeback[32];
    vo_read_string("comeback", "", comeback, sizeof comeback);
    long long delay = vo_read_number("comeback-delay-ms", 0);
    if (strcmp(comeback, "never") == 0) {
        vo_write_value("mode", "absent");
        vo_log("usb.log", "leave: never comes back (comeback)");
    } else if (strcmp(comeback, "bootloader") == 0) {
        /* The mode and `bootloader-at` are left as they are, so vo_bootloader_session keeps
           reporting the same appearance. */
        vo_log("usb.log", "leave: comes back in its bootloader (comeback)");
    } else {
        /* A changed serial or port name is stored before the mode, so the device already has its
           new identity when it shows up as normal. */
        if (strcmp(comeback, "other-serial") == 0)
            vo_write_value("serial", "VO-999999");
        if (strcmp(comeback, "other-port") == 0)
            vo_write_value("port-name", "/dev/ttyACM7");
        /* With a delay of 1500 the device is absent for 1.5 seconds, until current_mode_locked
           finds `normal-at` passed and stores "normal". Zero or a negative delay brings it back at
           once. */
        if (delay > 0) {
            char at[32];
            snprintf(at, sizeof at, "%lld", vo_now_ms() + delay);
            vo_write_value("normal-at", at);
            vo_write_value("mode", "starting");
        } else {
            vo_write_value("mode", "normal");
        }
    }
    vo_unlock(fd);
}

/* An empty field becomes NULL, so a port that has no serial can be told from one that has. */
static char* field_or_null(const char* start, size_t len) {
    return len ? strndup(start, len) : NULL;
}

/* The list is read from the state directory, so it is the same whichever device is selected. The
   caller owns the result and gives it back to vo_free_extra_ports with the returned count. */
size_t vo_read_extra_ports(vo_extra_port** out) {
    *out = NULL;
    char* text = read_top_file("extra-ports");
    if (!text)
        return 0;
    size_t count = 0, cap = 0;
    vo_extra_port* ports = NULL;
    char* save = NULL;
    for (char* line = strtok_r(text, "\n", &save); line; line = strtok_r(NULL, "\n", &save)) {
        size_t len = strlen(line);
        if (len && line[len - 1] == '\r')
            line[--len] = '\0';
        if (len == 0 || line[0] == '#')
            continue;
        if (count == cap) {
            cap = cap ? cap * 2 : 16;
            vo_extra_port* bigger = realloc(ports, cap * sizeof *ports);
            if (!bigger)
                break;
            ports = bigger;
        }
        vo_extra_port* p = &ports[count++];
        /* realloc does not clear memory. Fields a line leaves out must be NULL, because
           vo_free_extra_ports frees all four strings. */
        memset(p, 0, sizeof *p);
        /* name|product|manufacturer|serial; a bare name is a non-USB port. */
        char* fields[4] = {line, NULL, NULL, NULL};
        size_t lens[4] = {0};
        int nfields = 1;
        for (char* c = line; *c; c++) {
            /* Splitting stops at four fields, so a further '|' stays part of the serial. */
            if (*c == '|' && nfields < 4)
                fields[nfields++] = c + 1;
        }
        for (int i = 0; i < nfields; i++) {
            /* A field ends at the '|' just before the next one, and the last ends with the line.
               "ttyUSB0|Cable||A1" gives lengths 7, 5, 0 and 2, so the manufacturer becomes NULL. */
            const char* end = i + 1 < nfields ? fields[i + 1] - 1 : line + len;
            lens[i] = (size_t)(end - fields[i]);
            if (lens[i] > VO_STR_MAX - 1)
                lens[i] = VO_STR_MAX - 1;
        }
        p->name = strndup(fields[0], lens[0]);
        p->usb = nfields > 1;
        if (nfields > 1)
            p->product = field_or_null(fields[1], lens[1]);
        if (nfields > 2)
            p->manufacturer = field_or_null(fields[2], lens[2]);
        if (nfields > 3)
            p->serial = field_or_null(fields[3], lens[3]);
    }
    free(text);
    *out = ports;
    return count;
}

/* Accepts NULL with a count of 0, as returned when there are no extra ports. */
void vo_free_extra_ports(vo_extra_port* ports, size_t count) {
    for (size_t i = 0; i < count; i++) {
        free(ports[i].name);
        free(ports[i].product);
        free(ports[i].manufacturer);
        free(ports[i].serial);
    }
    free(ports);
}

size_t vo_read_extra_usb(uint16_t (**ids)[2]) {
    *ids = NULL;
    char* text = read_top_file("extra-usb");
    if (!text)
        return 0;
    size_t count = 0, cap = 0;
    uint16_t(*list)[2] = NULL;
    char* save = NULL;
    for (char* line = strtok_r(text, "\n", &save); line; line = strtok_r(NULL, "\n", &save)) {
        unsigned vid, pid;
        char tail;
        /* `tail` catches text after the pair: "0483:df11" converts 2 items and is taken,
           "0483:df11 x" converts 3 and is skipped, as is a line with no second number. The caller
           releases the list with a plain free. */
        if (sscanf(line, " %x:%x %c", &vid, &pid, &tail) != 2 || vid > 0xffff || pid > 0xffff)
            continue;
        if (count == cap) {
            cap = cap ? cap * 2 : 8;
            uint16_t(*bigger)[2] = realloc(list, cap * sizeof *list);
            if (!bigger)
                break;
            list = bigger;
        }
        list[count][0] = (uint16_t)vid;
        list[count][1] = (uint16_t)pid;
        count++;
    }
    free(text);
    *ids = list;
    return count;
}

/* Creates or completes flash.bin, erased (0xFF). Call under the lock. */
static int open_flash_locked(void) {
    char path[PATH_MAX];
    if (!state_path("flash.bin", path, sizeof path))
        return -1;
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        char tmp[PATH_MAX + 32];
        snprintf(tmp, sizeof tmp, "%s.tmp.%ld", path, (long)getpid());
        fd = open(tmp, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return -1;
        /* The descriptor stays valid across the rename, because it refers to the file and not to
           its name. The new file is still empty here and is filled below, which is why the lock
           must be held. */
        if (rename(tmp, path) != 0) {
            close(fd);
            unlink(tmp);
            return -1;
        }
    }
    struct stat st;
    /* Filling starts at the current end, so bytes already present are kept and a file cut short is
       completed with erased cells. */
    if (fstat(fd, &st) == 0 && st.st_size < (off_t)VO_FLASH_SIZE) {
        static uint8_t erased[4096];
        memset(erased, 0xff, sizeof erased);
        for (off_t at = st.st_size; at < (off_t)VO_FLASH_SIZE;) {
            size_t n = sizeof erased;
            if ((off_t)n > (off_t)VO_FLASH_SIZE - at)
                n = (size_t)((off_t)VO_FLASH_SIZE - at);
            if (pwrite(fd, erased, n, at) != (ssize_t)n) {
                close(fd);
                return -1;
            }
            at += (off_t)n;
        }
    }
    return fd;
}

bool vo_flash_ensure(void) {
    int lock = vo_lock();
    int fd = open_flash_locked();
    vo_unlock(lock);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

/* Reads the old cells, merges and writes back under a single lock, so another writer cannot slip
   in between and lose its change. False means the range does not fit or the file access failed. */
bool vo_flash_write(uint32_t offset, const uint8_t* data, size_t len, bool program) {
    /* `len` is compared with the room left after `offset`, because a sum of the two could wrap
       round and pass. */
    if (offset > VO_FLASH_SIZE || len > VO_FLASH_SIZE - offset)
        return false;
    int lock = vo_lock();
    int fd = open_flash_locked();
    bool ok = fd >= 0;
    if (ok) {
        /* malloc(0) may return NULL, which would look like a failure; asking for at least 1 byte
           lets an empty write succeed. */
        uint8_t* cells = malloc(len ? len : 1);
        ok = cells && pread(fd, cells, len, offset) == (ssize_t)len;
        /* With `program` set, a cell of 0xF0 written with 0x3C becomes 0x30, while an erased 0xFF
           takes the new byte unchanged. Without it the data replaces the cell, which vo_flash_fill
           needs to turn bits back on. */
        for (size_t i = 0; ok && i < len; i++)
            /* Programming NOR flash only clears bits: writing over a page that
             * was not erased leaves old bits behind, as the real part does. */
            cells[i] = program ? (uint8_t)(cells[i] & data[i]) : data[i];
        ok = ok && pwrite(fd, cells, len, offset) == (ssize_t)len;
        free(cells);
        close(fd);
    }
    vo_unlock(lock);
    return ok;
}

bool vo_flash_fill(uint32_t offset, size_t len, uint8_t value) {
    if (offset > VO_FLASH_SIZE || len > VO_FLASH_SIZE - offset)
        return false;
    uint8_t* bytes = malloc(len ? len : 1);
    if (!bytes)
        return false;
    memset(bytes, value, len);
    /* vo_flash_write takes the lock itself, so this function must not hold it here or the call
       would block forever. */
    bool ok = vo_flash_write(offset, bytes, len, false);
    free(bytes);
    return ok;
}

bool vo_flash_read(uint32_t offset, uint8_t* data, size_t len) {
    if (offset > VO_FLASH_SIZE || len > VO_FLASH_SIZE - offset)
        return false;
    int lock = vo_lock();
    /* Reading also creates or completes the file, so a device that was never written reads as
       0xFF. */
    int fd = open_flash_locked();
    bool ok = fd >= 0 && pread(fd, data, len, offset) == (ssize_t)len;
    if (fd >= 0)
        close(fd);
    vo_unlock(lock);
    return ok;
}

/* ---- read-back faults ---- */

vo_readback_faults vo_read_readback_faults(void) {
    /* -1 means the fault is not set, since 0 is a valid number for both. */
    vo_readback_faults faults = {-1, -1};
    char* text = vo_read_file("fault");
    if (!text)
        return faults;
    /* Not static like the table in vo_read_fault, as it holds pointers into this call's `faults`. */
    const struct {
        const char* name;
        long long* value;
    } table[] = {
        {"wrong-block:", &faults.wrong_block},
        {"upload-stall-after:", &faults.upload_stall_after},
    };
    /* Goes through all lines, where vo_read_fault sees only the first, so a read-back fault on a
       later line can be combined with one of the other faults. */
    for (char *line = text, *next; line; line = next) {
        next = strchr(line, '\n');
        if (next)
            *next++ = '\0';
        for (size_t i = 0; i < sizeof table / sizeof table[0]; i++) {
            size_t len = strlen(table[i].name);
            if (strncmp(line, table[i].name, len) != 0)
                continue;
            char* end;
            long long n = strtoll(line + len, &end, 0);
            while (*end == ' ' || *end == '\t' || *end == '\r')
                end++;
            /* "wrong-block:12" stores 12. A line with no digits, a negative number or trailing
               text is ignored, and when a name appears twice the last valid line wins. */
            if (end != line + len && *end == '\0' && n >= 0)
                *table[i].value = n;
        }
    }
    free(text);
    return faults;
}
