/* A desktop session manager of the X Session Management Protocol (XSMP), just enough to end
 * or to cancel a logout for one client: what a desktop's logout does to the utility's window.
 *
 *   session_manager
 *
 * Prints the value for SESSION_MANAGER as its first line, then one line per event
 * ("registered", "save-yourself-done", "die", "shutdown-cancelled", "closed"). Reads commands
 * from standard input, one a line: "end" asks the client to save for a logout and then tells
 * it to die, as a logout does; "cancel" asks the same and then cancels the logout, as the owner
 * does in the desktop's logout dialog. It ends when standard input closes. Any client on this
 * machine is let in (host-based, no cookie). */
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static SmsConn g_client;
static IceConn g_ice;
static int g_cancel; /* what the save that runs ends in: 0 die, 1 cancelled */

static void say(const char* event) {
    printf("%s\n", event);
    fflush(stdout);
}

static Bool allow_host(char* hostname) {
    (void)hostname; /* the library's own */
    return True;
}

/* A client that goes away is closed below, not the end of this program. */
static void ignore_io_error(IceConn conn) {
    (void)conn;
}

static Status register_client(SmsConn conn, SmPointer data, char* previous_id) {
    (void)data;
    free(previous_id);
    char* id = SmsGenerateClientID(conn);
    SmsRegisterClientReply(conn, id ? id : "orvel-test-client");
    free(id);
    say("registered");
    return 1;
}

static void interact_request(SmsConn conn, SmPointer data, int dialog_type) {
    (void)data;
    (void)dialog_type;
    SmsInteract(conn);
}

static void interact_done(SmsConn conn, SmPointer data, Bool cancel_shutdown) {
    (void)conn;
    (void)data;
    if (cancel_shutdown)
        g_cancel = 1;
}

static void save_yourself_request(SmsConn conn, SmPointer data, int save_type, Bool shutdown,
                                  int interact_style, Bool fast, Bool global) {
    (void)conn;
    (void)data;
    (void)save_type;
    (void)shutdown;
    (void)interact_style;
    (void)fast;
    (void)global;
}

static void save_yourself_phase2_request(SmsConn conn, SmPointer data) {
    (void)data;
    SmsSaveYourselfPhase2(conn);
}

static void save_yourself_done(SmsConn conn, SmPointer data, Bool success) {
    (void)data;
    (void)success;
    say("save-yourself-done");
    if (g_cancel) {
        SmsShutdownCancelled(conn);
        say("shutdown-cancelled");
    } else {
        SmsDie(conn);
        say("die");
    }
}

static void close_connection(SmsConn conn, SmPointer data, int count, char** reasons) {
    (void)data;
    SmFreeReasons(count, reasons);
    SmsCleanUp(conn);
    if (conn == g_client)
        g_client = NULL;
    say("closed");
}

static void set_properties(SmsConn conn, SmPointer data, int count, SmProp** props) {
    (void)conn;
    (void)data;
    for (int i = 0; i < count; i++)
        SmFreeProperty(props[i]);
    free(props);
}

static void delete_properties(SmsConn conn, SmPointer data, int count, char** names) {
    (void)conn;
    (void)data;
    for (int i = 0; i < count; i++)
        free(names[i]);
    free(names);
}

static void get_properties(SmsConn conn, SmPointer data) {
    (void)data;
    SmsReturnProperties(conn, 0, NULL);
}

static Status new_client(SmsConn conn, SmPointer manager_data, unsigned long* mask,
                         SmsCallbacks* callbacks, char** failure_reason) {
    (void)manager_data;
    (void)failure_reason;
    g_client = conn;
    memset(callbacks, 0, sizeof *callbacks);
    callbacks->register_client.callback = register_client;
    callbacks->interact_request.callback = interact_request;
    callbacks->interact_done.callback = interact_done;
    callbacks->save_yourself_request.callback = save_yourself_request;
    callbacks->save_yourself_phase2_request.callback = save_yourself_phase2_request;
    callbacks->save_yourself_done.callback = save_yourself_done;
    callbacks->close_connection.callback = close_connection;
    callbacks->set_properties.callback = set_properties;
    callbacks->delete_properties.callback = delete_properties;
    callbacks->get_properties.callback = get_properties;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask |
            SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask |
            SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
    return 1;
}

int main(void) {
    char error[256];
    IceSetIOErrorHandler(ignore_io_error);
    if (!SmsInitialize("orvel-test-session", "1.0", new_client, NULL, allow_host, sizeof error,
                       error)) {
        fprintf(stderr, "session_manager: %s\n", error);
        return 1;
    }
    int count = 0;
    IceListenObj* listeners = NULL;
    if (!IceListenForConnections(&count, &listeners, sizeof error, error) || count == 0) {
        fprintf(stderr, "session_manager: %s\n", error);
        return 1;
    }
    for (int i = 0; i < count; i++)
        IceSetHostBasedAuthProc(listeners[i], allow_host);
    char* ids = IceComposeNetworkIdList(count, listeners);
    say(ids);
    free(ids);

    char line[64];
    size_t used = 0;
    for (;;) {
        struct pollfd fds[34];
        int n = 0;
        fds[n++] = (struct pollfd){.fd = 0, .events = POLLIN};
        if (g_ice)
            fds[n++] = (struct pollfd){.fd = IceConnectionNumber(g_ice), .events = POLLIN};
        const int first_listener = n;
        for (int i = 0; i < count && n < 34; i++)
            fds[n++] =
                (struct pollfd){.fd = IceGetListenConnectionNumber(listeners[i]), .events = POLLIN};
        if (poll(fds, (nfds_t)n, -1) < 0)
            continue;
        if (fds[0].revents) {
            const ssize_t got = read(0, line + used, sizeof line - 1 - used);
            if (got <= 0)
                break;
            used += (size_t)got;
            line[used] = '\0';
            char* end;
            while ((end = strchr(line, '\n'))) {
                *end = '\0';
                if (g_client && (strcmp(line, "end") == 0 || strcmp(line, "cancel") == 0)) {
                    g_cancel = strcmp(line, "cancel") == 0;
                    /* As a desktop's logout asks: a global save, for a shutdown, interaction
                     * allowed (Qt asks its commitData only of such a save). */
                    SmsSaveYourself(g_client, SmSaveBoth, True, SmInteractStyleAny, False);
                }
                used -= (size_t)(end + 1 - line);
                memmove(line, end + 1, used + 1);
            }
            if (used == sizeof line - 1)
                used = 0;
        }
        if (g_ice && fds[1].revents &&
            IceProcessMessages(g_ice, NULL, NULL) == IceProcessMessagesIOError) {
            IceSetShutdownNegotiation(g_ice, False);
            IceCloseConnection(g_ice);
            g_ice = NULL;
            g_client = NULL;
            say("closed");
        }
        for (int i = first_listener; i < n; i++) {
            if (!fds[i].revents)
                continue;
            IceAcceptStatus status;
            IceConn conn = IceAcceptConnection(listeners[i - first_listener], &status);
            if (!conn)
                continue;
            while (IceConnectionStatus(conn) == IceConnectPending)
                IceProcessMessages(conn, NULL, NULL);
            if (IceConnectionStatus(conn) == IceConnectAccepted && !g_ice)
                g_ice = conn;
            else
                IceCloseConnection(conn);
        }
    }
    IceFreeListenObjs(count, listeners);
    return 0;
}
