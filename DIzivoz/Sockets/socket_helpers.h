#pragma once
// Two helper threads that take the kernel's share of opening and closing
// connections off the thread that polls them. On loopback a connect runs
// the server's side of the handshake inside the call, and a close the
// server's side of the shutdown: for small files each costs the polling
// thread about as much as the transfer itself.
#include <cstddef>

class PCSBSocket;

// Dialing: the helper makes the socket's pending connect call (and, for a
// deferred client, the socket itself first; sends its first bytes when the
// connection is up at once). Queued by PCSBSocket::ConnectAway.
void socket_helper_dial(PCSBSocket* s);
// Returns once the helper no longer touches s: a queued dial is dropped, a
// running one is waited for (a non-blocking connect is short).
void socket_helper_forget_dial(PCSBSocket* s);
// A descriptor that turns readable when a dial finishes while a poller
// watches (between watch_begin and watch_end); -1 when there is none.
// socket_helper_dial_event_drain empties it once the poller has seen it.
int socket_helper_dial_event();
void socket_helper_dial_event_drain();
void socket_helper_watch_begin();
void socket_helper_watch_end();

// Closing: the socket (owned from now on) is deleted on the helper. Sockets
// are handed over in groups; socket_helper_close_flush hands over the rest
// and, with wait, returns once every socket given so far is closed. While
// the helper has many waiting, a socket given is closed at once instead, so
// that the sockets not yet closed, and their ports, stay few.
// The group still gathering belongs to the thread that polls the sockets:
// only that thread calls socket_helper_close, socket_helper_close_flush and
// socket_helper_closing.
void socket_helper_close(PCSBSocket* s);
void socket_helper_close_flush(bool wait);
// Given and not yet closed (the group still gathering included).
size_t socket_helper_closing();
