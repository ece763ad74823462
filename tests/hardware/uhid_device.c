/*
 * A virtual clock device for the hardware tests: creates a HID device through
 * the kernel's uhid interface, answers its feature reports the way the real
 * device does, logs every report it is sent, and unplugs itself on cue.
 *
 * Usage: uhid_device --log FILE --ready FILE [options]
 *   --name TEXT            device name (hidapi's product string)
 *   --phys TEXT            physical path
 *   --uniq TEXT            unique id; finds our hidraw node (default per process)
 *   --vendor HEX --product HEX
 *   --feature-bytes N      data bytes of the feature report (default 64)
 *   --report-id N          declare report id N (1-255) for the feature report;
 *                          requests for any other report number are refused
 *   --status MODE          reply to GET_REPORT: ok (0x01), resend-once (0xFF,
 *                          then 0x01), resend-always (0xFF), resend-time (0xFF
 *                          to each time report sent, 0x01 to the send after
 *                          that 0xFF and to every other command), error
 *                          (err != 0)
 *   --remove-after-sets N  unplug when the Nth SET_REPORT arrives, leaving it
 *                          unanswered (a device pulled mid-transfer)
 *   --answer-delay-ms N    answer every SET_REPORT and GET_REPORT N ms after it
 *                          arrives (a slow device; default 0)
 *   --delay-once-ms N      answer one SET_REPORT (see --delay-report) N ms later
 *                          than the others (a stall the host cannot foresee)
 *   --delay-report K       which SET_REPORT, counted from 1, --delay-once-ms
 *                          delays (default 3: the first time report)
 *   --silent 0|1           never answer SET_REPORT or GET_REPORT: the kernel
 *                          gives up on each after its own timeout
 *   --refuse-first N       answer the first N GET_REPORTs with status 0x02 (the
 *                          device refuses the command), then as --status says
 *   --log FILE             one line per event, appended
 *   --ready FILE           written with "/dev/hidrawN" once that node exists
 *
 * SIGTERM or SIGINT unplugs the device (UHID_DESTROY) and ends the program.
 *
 * Log lines (times are CLOCK_REALTIME seconds.nanoseconds at receipt):
 *   CREATE <time>
 *   HIDRAW <time> /dev/hidrawN
 *   SET <time> <report number> <hex bytes as the kernel handed them over>
 *   ACK <time> <report number>   (the answer to the SET before it, as sent)
 *   GET <time> <report number> <status byte in hex, or "err">
 *   DESTROY <time> <reason>
 */
#define _GNU_SOURCE
#include <linux/uhid.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum status_mode { STATUS_OK, STATUS_RESEND_ONCE, STATUS_RESEND_ALWAYS, STATUS_RESEND_TIME, STATUS_ERROR };

struct options {
    const char* name;
    const char* phys;
    char uniq[64];
    unsigned vendor;
    unsigned product;
    unsigned feature_bytes;
    unsigned report_id;
    enum status_mode status;
    unsigned remove_after_sets;
    unsigned answer_delay_ms;
    unsigned delay_once_ms;
    unsigned delay_report;
    bool silent;
    unsigned refuse_first;
    const char* log_path;
    const char* ready_path;
};

struct device_state {
    int uhid_fd;
    int log_fd;
    unsigned sets_seen;
    unsigned gets_seen;
    bool ready_written;
    uint8_t last_set[UHID_DATA_MAX];
    size_t last_set_size;
    uint8_t last_status; /* of the last GET answered */
};

static volatile sig_atomic_t g_stop_requested = 0;

static void on_stop_signal(int signo)
{
    (void)signo;
    g_stop_requested = 1;
}

static void usage_exit(const char* why)
{
    fprintf(stderr, "uhid_device: %s\n", why);
    exit(2);
}

static unsigned parse_unsigned(const char* text, int base, unsigned max)
{
    char* end = NULL;
    errno = 0;
    unsigned long value = strtoul(text, &end, base);
    if (errno != 0 || end == text || *end != '\0' || value > max) {
        usage_exit("bad number");
    }
    return (unsigned)value;
}

static enum status_mode parse_status(const char* text)
{
    if (strcmp(text, "ok") == 0) return STATUS_OK;
    if (strcmp(text, "resend-once") == 0) return STATUS_RESEND_ONCE;
    if (strcmp(text, "resend-always") == 0) return STATUS_RESEND_ALWAYS;
    if (strcmp(text, "resend-time") == 0) return STATUS_RESEND_TIME;
    if (strcmp(text, "error") == 0) return STATUS_ERROR;
    usage_exit("bad --status");
    return STATUS_OK;
}

static struct options parse_options(int argc, char** argv)
{
    struct options o = {
        .name = "Halvern Test Clock",
        .phys = "usb-0000:00:14.0-1/input3",
        .vendor = 0x0C45,
        .product = 0x800B,
        .feature_bytes = 64,
        .status = STATUS_OK,
        .delay_report = 3,
    };
    snprintf(o.uniq, sizeof o.uniq, "hwtest-%ld", (long)getpid());
    for (int i = 1; i < argc; ++i) {
        const char* key = argv[i];
        if (i + 1 >= argc) usage_exit("option without value");
        const char* value = argv[++i];
        if (strcmp(key, "--name") == 0)
            o.name = value;
        else if (strcmp(key, "--phys") == 0)
            o.phys = value;
        else if (strcmp(key, "--uniq") == 0)
            snprintf(o.uniq, sizeof o.uniq, "%s", value);
        else if (strcmp(key, "--vendor") == 0)
            o.vendor = parse_unsigned(value, 16, 0xFFFF);
        else if (strcmp(key, "--product") == 0)
            o.product = parse_unsigned(value, 16, 0xFFFF);
        else if (strcmp(key, "--feature-bytes") == 0)
            o.feature_bytes = parse_unsigned(value, 10, UHID_DATA_MAX - 1);
        else if (strcmp(key, "--report-id") == 0)
            o.report_id = parse_unsigned(value, 10, 255);
        else if (strcmp(key, "--status") == 0)
            o.status = parse_status(value);
        else if (strcmp(key, "--remove-after-sets") == 0)
            o.remove_after_sets = parse_unsigned(value, 10, UINT_MAX);
        else if (strcmp(key, "--answer-delay-ms") == 0)
            o.answer_delay_ms = parse_unsigned(value, 10, 60000);
        else if (strcmp(key, "--delay-once-ms") == 0)
            o.delay_once_ms = parse_unsigned(value, 10, 60000);
        else if (strcmp(key, "--delay-report") == 0)
            o.delay_report = parse_unsigned(value, 10, UINT_MAX);
        else if (strcmp(key, "--silent") == 0)
            o.silent = parse_unsigned(value, 10, 1) == 1;
        else if (strcmp(key, "--refuse-first") == 0)
            o.refuse_first = parse_unsigned(value, 10, UINT_MAX);
        else if (strcmp(key, "--log") == 0)
            o.log_path = value;
        else if (strcmp(key, "--ready") == 0)
            o.ready_path = value;
        else
            usage_exit("unknown option");
    }
    if (o.log_path == NULL || o.ready_path == NULL) usage_exit("--log and --ready are required");
    if (o.feature_bytes == 0) usage_exit("--feature-bytes must be at least 1");
    return o;
}

/* One vendor-defined application collection with a single feature report of
 * `feature_bytes` bytes, numbered when `report_id` is not 0. */
static size_t build_report_descriptor(const struct options* o, uint8_t* rd)
{
    size_t n = 0;
    const uint8_t head[] = {
        0x06, 0x00, 0xFF, /* Usage Page (Vendor Defined 0xFF00) */
        0x09, 0x01,       /* Usage (0x01) */
        0xA1, 0x01,       /* Collection (Application) */
    };
    memcpy(rd + n, head, sizeof head);
    n += sizeof head;
    if (o->report_id != 0) {
        rd[n++] = 0x85; /* Report ID */
        rd[n++] = (uint8_t)o->report_id;
    }
    const uint8_t field[] = {
        0x09,
        0x02, /* Usage (0x02) */
        0x15,
        0x00, /* Logical Minimum (0) */
        0x26,
        0xFF,
        0x00, /* Logical Maximum (255) */
        0x75,
        0x08, /* Report Size (8) */
        0x96, /* Report Count (16-bit value follows) */
        (uint8_t)(o->feature_bytes & 0xFF),
        (uint8_t)(o->feature_bytes >> 8),
        0xB1,
        0x02, /* Feature (Data, Variable, Absolute) */
        0xC0, /* End Collection */
    };
    memcpy(rd + n, field, sizeof field);
    n += sizeof field;
    return n;
}

static void now_text(char* out, size_t size)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    snprintf(out, size, "%lld.%09ld", (long long)ts.tv_sec, ts.tv_nsec);
}

static void log_line(const struct device_state* s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

static void log_line(const struct device_state* s, const char* fmt, ...)
{
    char line[3 * UHID_DATA_MAX + 128];
    va_list args;
    va_start(args, fmt);
    int len = vsnprintf(line, sizeof line - 1, fmt, args);
    va_end(args);
    if (len < 0) return;
    if ((size_t)len > sizeof line - 2) len = (int)(sizeof line - 2);
    line[len++] = '\n';
    /* One write per line keeps lines whole for a reader polling the file. */
    if (write(s->log_fd, line, (size_t)len) != len) {
        perror("uhid_device: log");
    }
}

static void hex_text(const uint8_t* data, size_t size, char* out)
{
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < size; ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 0x0F];
    }
    out[2 * size] = '\0';
}

static bool send_event(const struct device_state* s, const struct uhid_event* ev)
{
    ssize_t written = write(s->uhid_fd, ev, sizeof *ev);
    if (written != (ssize_t)sizeof *ev) {
        perror("uhid_device: write");
        return false;
    }
    return true;
}

static bool create_device(struct device_state* s, const struct options* o)
{
    struct uhid_event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = UHID_CREATE2;
    snprintf((char*)ev.u.create2.name, sizeof ev.u.create2.name, "%s", o->name);
    snprintf((char*)ev.u.create2.phys, sizeof ev.u.create2.phys, "%s", o->phys);
    snprintf((char*)ev.u.create2.uniq, sizeof ev.u.create2.uniq, "%s", o->uniq);
    ev.u.create2.rd_size = (uint16_t)build_report_descriptor(o, ev.u.create2.rd_data);
    ev.u.create2.bus = BUS_USB;
    ev.u.create2.vendor = o->vendor;
    ev.u.create2.product = o->product;
    return send_event(s, &ev);
}

static void destroy_device(struct device_state* s, const char* reason)
{
    struct uhid_event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = UHID_DESTROY;
    send_event(s, &ev);
    char when[40];
    now_text(when, sizeof when);
    log_line(s, "DESTROY %s %s", when, reason);
}

static void sleep_ms(unsigned ms)
{
    if (ms == 0) return;
    struct timespec delay = {
        .tv_sec = ms / 1000,
        .tv_nsec = (long)(ms % 1000) * 1000000L,
    };
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {}
}

/* A slow device: the answer leaves this long after the request arrived. */
static void delay_answer(const struct options* o)
{
    sleep_ms(o->answer_delay_ms);
}

static bool refused_report_number(const struct options* o, unsigned rnum)
{
    return rnum != o->report_id;
}

/* The time command: payload byte 2 (report byte 3) is 0x5A, and it has no
 * 0x04 lead byte. */
static bool last_set_is_time_report(const struct device_state* s)
{
    return s->last_set_size > 3 && s->last_set[1] == 0x00 && s->last_set[3] == 0x5A;
}

static uint8_t status_for_get(const struct options* o, const struct device_state* s)
{
    const unsigned gets_seen = s->gets_seen;
    if (gets_seen <= o->refuse_first) return 0x02;
    switch (o->status) {
    case STATUS_RESEND_ONCE: return gets_seen == 1 ? 0xFF : 0x01;
    case STATUS_RESEND_ALWAYS: return 0xFF;
    case STATUS_RESEND_TIME: return last_set_is_time_report(s) && s->last_status != 0xFF ? 0xFF : 0x01;
    default: return 0x01;
    }
}

static void answer_get_report(struct device_state* s, const struct options* o, const struct uhid_get_report_req* req,
                              const char* when)
{
    struct uhid_event reply;
    memset(&reply, 0, sizeof reply);
    reply.type = UHID_GET_REPORT_REPLY;
    reply.u.get_report_reply.id = req->id;
    ++s->gets_seen;
    if (o->silent) {
        log_line(s, "GET %s %u silent", when, req->rnum);
        return;
    }
    delay_answer(o);

    if (o->status == STATUS_ERROR || req->rtype != UHID_FEATURE_REPORT || refused_report_number(o, req->rnum)) {
        reply.u.get_report_reply.err = EIO;
        log_line(s, "GET %s %u err", when, req->rnum);
        send_event(s, &reply);
        return;
    }
    /* The reply echoes the last command, its first byte the report number,
     * with the status in byte 4. */
    const size_t size = (size_t)o->feature_bytes + 1;
    uint8_t* data = reply.u.get_report_reply.data;
    memcpy(data, s->last_set, s->last_set_size < size ? s->last_set_size : size);
    data[0] = req->rnum;
    const uint8_t status = status_for_get(o, s);
    s->last_status = status;
    if (size > 4) data[4] = status;
    reply.u.get_report_reply.size = (uint16_t)size;
    log_line(s, "GET %s %u %02x", when, req->rnum, status);
    send_event(s, &reply);
}

/* Returns false when the device has been unplugged as asked. */
static bool answer_set_report(struct device_state* s, const struct options* o, const struct uhid_set_report_req* req,
                              const char* when)
{
    const size_t size = req->size <= UHID_DATA_MAX ? req->size : UHID_DATA_MAX;
    char hex[2 * UHID_DATA_MAX + 1];
    hex_text(req->data, size, hex);
    log_line(s, "SET %s %u %s", when, req->rnum, hex);
    ++s->sets_seen;

    if (o->remove_after_sets != 0 && s->sets_seen >= o->remove_after_sets) {
        destroy_device(s, "after-sets");
        return false;
    }
    memcpy(s->last_set, req->data, size);
    s->last_set_size = size;
    if (o->silent) return true;
    delay_answer(o);
    if (s->sets_seen == o->delay_report) sleep_ms(o->delay_once_ms);

    struct uhid_event reply;
    memset(&reply, 0, sizeof reply);
    reply.type = UHID_SET_REPORT_REPLY;
    reply.u.set_report_reply.id = req->id;
    const bool refused = req->rtype != UHID_FEATURE_REPORT || refused_report_number(o, req->rnum);
    reply.u.set_report_reply.err = refused ? EIO : 0;
    send_event(s, &reply);
    char answered[40];
    now_text(answered, sizeof answered);
    log_line(s, "ACK %s %u", answered, req->rnum);
    return true;
}

/* The hidraw node whose HID device carries our unique id, once devtmpfs has
 * made it. */
static bool find_hidraw_node(const struct options* o, char* node, size_t size)
{
    DIR* dir = opendir("/sys/class/hidraw");
    if (dir == NULL) return false;
    char wanted[96];
    snprintf(wanted, sizeof wanted, "HID_UNIQ=%s\n", o->uniq);
    bool found = false;
    const struct dirent* entry;
    while (!found && (entry = readdir(dir)) != NULL) {
        if (strncmp(entry->d_name, "hidraw", 6) != 0) continue;
        char path[PATH_MAX];
        snprintf(path, sizeof path, "/sys/class/hidraw/%s/device/uevent", entry->d_name);
        char text[4096];
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ssize_t len = read(fd, text, sizeof text - 1);
        close(fd);
        if (len <= 0) continue;
        text[len] = '\0';
        snprintf(node, size, "/dev/%s", entry->d_name);
        found = strstr(text, wanted) != NULL && access(node, F_OK) == 0;
    }
    closedir(dir);
    return found;
}

static void write_ready_file(struct device_state* s, const struct options* o)
{
    char node[PATH_MAX];
    if (!find_hidraw_node(o, node, sizeof node)) return;
    char when[40];
    now_text(when, sizeof when);
    log_line(s, "HIDRAW %s %s", when, node);

    char temp[PATH_MAX];
    snprintf(temp, sizeof temp, "%s.tmp", o->ready_path);
    FILE* f = fopen(temp, "w");
    if (f == NULL || fprintf(f, "%s\n", node) < 0 || fclose(f) != 0 || rename(temp, o->ready_path) != 0) {
        perror("uhid_device: ready file");
        exit(1);
    }
    s->ready_written = true;
}

/* Handles one event; false when the device is gone. */
static bool handle_event(struct device_state* s, const struct options* o)
{
    struct uhid_event ev;
    memset(&ev, 0, sizeof ev);
    ssize_t len = read(s->uhid_fd, &ev, sizeof ev);
    if (len < 0) {
        if (errno == EINTR || errno == EAGAIN) return true;
        perror("uhid_device: read");
        return false;
    }
    char when[40];
    now_text(when, sizeof when);
    switch (ev.type) {
    case UHID_GET_REPORT: answer_get_report(s, o, &ev.u.get_report, when); return true;
    case UHID_SET_REPORT: return answer_set_report(s, o, &ev.u.set_report, when);
    default: return true; /* START, STOP, OPEN, CLOSE, OUTPUT need no answer */
    }
}

int main(int argc, char** argv)
{
    const struct options o = parse_options(argc, argv);

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop_signal;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);

    static struct device_state s;
    s.log_fd = open(o.log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (s.log_fd < 0) {
        perror("uhid_device: log file");
        return 1;
    }
    s.uhid_fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (s.uhid_fd < 0) {
        perror("uhid_device: /dev/uhid");
        return 1;
    }
    if (!create_device(&s, &o)) return 1;
    char when[40];
    now_text(when, sizeof when);
    log_line(&s, "CREATE %s", when);

    struct pollfd pfd = {.fd = s.uhid_fd, .events = POLLIN};
    for (;;) {
        if (g_stop_requested) {
            destroy_device(&s, "signal");
            break;
        }
        if (!s.ready_written) write_ready_file(&s, &o);
        /* Short polls while the node is awaited, then plain waits. */
        int ready = poll(&pfd, 1, s.ready_written ? 200 : 5);
        if (ready < 0 && errno != EINTR) {
            perror("uhid_device: poll");
            return 1;
        }
        if (ready > 0 && !handle_event(&s, &o)) break;
    }
    close(s.uhid_fd);
    close(s.log_fd);
    return 0;
}
