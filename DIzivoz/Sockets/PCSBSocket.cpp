// A non-blocking IPv4 TCP socket behind a small polled state machine.
#include "DIzivoz/Sockets/PCSBSocket.h"
#include "DIzivoz/Sockets/socket_helpers.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include <cstring>
#include <string>

namespace {

std::atomic<bool> count_reads{false};
std::atomic<unsigned long long> read_ns{0};

unsigned long long thread_cpu_ns()
{
	timespec ts;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
	return (unsigned long long)ts.tv_sec * 1000000000ull + (unsigned long long)ts.tv_nsec;
}

bool connection_ending(int err)
{
	switch (err) {
	case ECONNABORTED:
	case ECONNREFUSED:
	case ECONNRESET:
	case EHOSTUNREACH:
	case ENETDOWN:
	case ENETRESET:
	case ENETUNREACH:
	case ETIMEDOUT:
		return true;
	default:
		return false;
	}
}

bool would_block(int err) { return err == EWOULDBLOCK || err == EAGAIN; }

void set_nonblocking(int fd)
{
	int flags = fcntl(fd, F_GETFL, 0);
	if (flags != -1) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Names under ".invalid" never resolve anywhere; answering at once keeps such
// look-ups off the network and free of resolver time-outs. Other reserved
// names (".test", ".local") may be mapped locally, so they go to the resolver.
bool invalid_name(const std::string& name)
{
	std::string n = name;
	while (!n.empty() && n.back() == '.') n.pop_back();
	const char* const tld = "invalid";
	const size_t len = strlen(tld);
	if (n.size() == len && strcasecmp(n.c_str(), tld) == 0) return true;
	return n.size() > len && n[n.size() - len - 1] == '.' && strcasecmp(n.c_str() + n.size() - len, tld) == 0;
}

// A connection whose two ends are one address and port is this socket
// talking to itself (a simultaneous open onto its own ephemeral port, when
// nothing listens there): no peer will ever answer, and it holds the port
// a server may be about to take again.
bool connected_to_itself(int fd)
{
	sockaddr_in local, remote;
	socklen_t ll = sizeof(local), rl = sizeof(remote);
	if (getsockname(fd, (sockaddr*)&local, &ll) != 0 || getpeername(fd, (sockaddr*)&remote, &rl) != 0) return false;
	return local.sin_family == AF_INET && remote.sin_family == AF_INET && local.sin_port == remote.sin_port &&
	       local.sin_addr.s_addr == remote.sin_addr.s_addr;
}

// The same check where the peer's end is known (the address and port just
// dialed): one call, not two.
bool local_end_is(int fd, unsigned long address, unsigned short port)
{
	sockaddr_in local;
	socklen_t ll = sizeof(local);
	if (getsockname(fd, (sockaddr*)&local, &ll) != 0) return false;
	return local.sin_family == AF_INET && local.sin_port == htons(port) && local.sin_addr.s_addr == (in_addr_t)address;
}

// Which step of a socket's making failed.
enum { made = 0, create_failed = 1, bind_failed = 2 };

// A socket made, given its options and bound (to any local address and
// port; a client's port 0 reserves none, its port comes at connect): the
// descriptor, or -1. failed and err tell a creation or bind failure (the
// descriptor is kept after a failed bind).
int make_socket(unsigned short port, bool server, int& failed, int& err, bool& nodelay_failed, bool nodelay = true)
{
	const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	if (fd == -1) {
		err = errno;
		failed = create_failed;
		return -1;
	}
	int one = 1;
	nodelay_failed = nodelay && setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) != 0;
	if (server) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	// A client of any address and port gets both at connect, the port
	// chosen by the whole address pair: a bind would only reserve a port
	// ahead, searching every port still held by earlier connections.
	if (!server && port == 0) return fd;

	sockaddr_in addr;
	memset(&addr, 0, sizeof(addr));
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_ANY);
	addr.sin_port = htons(port);
	if (bind(fd, (sockaddr*)&addr, sizeof(addr)) != 0) {
		err = errno;
		failed = bind_failed;
	}
	return fd;
}

// What make_socket's failures print, as the constructor gives them.
void print_setup_failure(int failed, bool nodelay_failed, unsigned short port)
{
	if (nodelay_failed) printf("-----------------------Could not set TCP_NODELAY on port %d-------------\n", (int)port);
	if (failed == create_failed) fprintf(stderr, "LINUX: NET: I could not even create the socket! Uh-oh!\n");
	if (failed == bind_failed) fprintf(stderr, "LINUX: NET: I could not even bind the socket! Uh-oh!\n");
}

}  // namespace

int printf_null(char*, ...) { return 0; }

PCSBSocket::PCSBSocket(unsigned short port, bool server)
    : mSocket(-1), mStatus(sock_status_created), mOSError(0), mReceivedRelease(false),
      mSentRelease(false), mServer(false)
{
	int failed = made, err = 0;
	bool nodelay_failed = false;
	mSocket = make_socket(port, server, failed, err, nodelay_failed);
	print_setup_failure(failed, nodelay_failed, port);
	if (failed) {
		mOSError = err;
		mStatus = sock_status_error;
		return;
	}
	if (server) {
		mServer = true;
		if (listen(mSocket, 128) != 0) {
			mOSError = errno;
			fprintf(stderr, "LINUX: NET: I could not start listening! Uh-oh!\n");
			mStatus = sock_status_error;
		}
	}
}

PCSBSocket::PCSBSocket(deferred_client)
    : mSocket(-1), mStatus(sock_status_created), mOSError(0), mReceivedRelease(false), mSentRelease(false),
      mServer(false), mDeferred(true)
{
}

PCSBSocket::PCSBSocket(one_request_client, unsigned short port)
    : mSocket(-1), mStatus(sock_status_created), mOSError(0), mReceivedRelease(false), mSentRelease(false),
      mServer(false), mSelfTold(true)
{
	int failed = made, err = 0;
	bool nodelay_failed = false;
	mSocket = make_socket(port, false, failed, err, nodelay_failed, false);
	print_setup_failure(failed, false, port);
	if (failed) {
		mOSError = err;
		mStatus = sock_status_error;
	}
}

bool PCSBSocket::RefuseIfTalkingToItself()
{
	if (mSocket < 0 || !(mDialPort ? local_end_is(mSocket, mDialAddress, mDialPort) : connected_to_itself(mSocket)))
		return false;
	DropSelfConnection();
	mStatus = sock_status_closed;
	mOSError = ECONNREFUSED;
	return true;
}

PCSBSocket::PCSBSocket(int descriptor)
    : mSocket(descriptor), mStatus(sock_status_connected), mOSError(0), mReceivedRelease(false),
      mSentRelease(false), mServer(false)
{
	set_nonblocking(mSocket);
	fcntl(mSocket, F_SETFD, FD_CLOEXEC);
}

PCSBSocket::~PCSBSocket()
{
	if (DialPending()) socket_helper_forget_dial(this);
	if (mSocket != -1) {
		if (!mShutDown && !mAwaitPeerClose) shutdown(mSocket, SHUT_RDWR);
		close(mSocket);
	}
}

void PCSBSocket::Connect(unsigned long address, unsigned short port)
{
	mStatus = sock_status_connecting;
	sockaddr_in addr;
	memset(&addr, 0, sizeof(addr));
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = (in_addr_t)address;
	addr.sin_port = htons(port);
	mDialAddress = address;
	mDialPort = port;
	if (connect(mSocket, (sockaddr*)&addr, sizeof(addr)) == 0) {
		mStatus = sock_status_connected;
		RefuseSelfConnection();
		return;
	}
	const int err = errno;
	if (err == EINPROGRESS || would_block(err)) return;
	fprintf(stderr, "LINUX: NET: Some sort of connect error! %d\n", err);
	mStatus = sock_status_error;
	mOSError = err;
}

void PCSBSocket::ConnectAway(unsigned long address, unsigned short port, const void* first, long first_len)
{
	if (mStatus == sock_status_error) return;
	mStatus = sock_status_connecting;
	mDialAddress = address;
	mDialPort = port;
	mFirst = (const char*)first;
	mFirstLen = first ? first_len : 0;
	mFirstSent = 0;
	mDialError = 0;
	mDialedItself = false;
	mDial.store(dial_pending, std::memory_order_release);
	socket_helper_dial(this);
}

bool PCSBSocket::MakeClientSocket()
{
	int failed = made, err = 0;
	mSocket = make_socket(0, false, failed, err, mNoDelayFailed);
	mSetupFailed = failed;
	mDialError = err;
	return failed == made;
}

void PCSBSocket::DialNow(PCSBSocket* s)
{
	if (s->mSocket == -1 && s->mDeferred && !s->MakeClientSocket()) {
		s->mDial.store(dial_done);
		return;
	}
	sockaddr_in addr;
	memset(&addr, 0, sizeof(addr));
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = (in_addr_t)s->mDialAddress;
	addr.sin_port = htons(s->mDialPort);
	int err = connect(s->mSocket, (sockaddr*)&addr, sizeof(addr)) == 0 ? 0 : errno;
	if (err == EINPROGRESS) {
		// On loopback the handshake is over by now.
		pollfd p{s->mSocket, POLLOUT, 0};
		int soerr = -1;
		socklen_t len = sizeof(soerr);
		if (poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP)) &&
		    getsockopt(s->mSocket, SOL_SOCKET, SO_ERROR, &soerr, &len) == 0 && soerr == 0)
			err = 0;
	}
	if (err == 0 && local_end_is(s->mSocket, s->mDialAddress, s->mDialPort)) {
		s->DropSelfConnection();
		s->mDialedItself = true;
	} else if (err == 0 && s->mFirstLen > 0) {
		const ssize_t sent = send(s->mSocket, s->mFirst, (size_t)s->mFirstLen, MSG_NOSIGNAL | MSG_DONTWAIT);
		// A failure is met again by the owner's own send.
		if (sent > 0) s->mFirstSent = (long)sent;
	}
	s->mDialError = err;
	s->mDial.store(dial_done);
}

long PCSBSocket::SendWhileConnecting(const void* data, long size)
{
	if (mServer || mStatus != sock_status_connecting || DialPending() || size <= 0) return 0;
	// A socket still connecting takes nothing (EAGAIN); one connected takes
	// the bytes: one call instead of a poll and the error's query.
	const ssize_t sent = send(mSocket, data, (size_t)size, MSG_NOSIGNAL | MSG_DONTWAIT);
	if (sent < 0) {
		const int err = errno;
		if (would_block(err) || err == EINTR) return 0;
		mStatus = sock_status_closed;
		mOSError = err;
		return 0;
	}
	mStatus = sock_status_connected;
	RefuseSelfConnection();
	return mStatus == sock_status_connected ? (long)sent : 0;
}

long PCSBSocket::TakeFirstSent()
{
	if (mDial.load(std::memory_order_acquire) != dial_none) return 0;
	const long n = mFirstSent;
	mFirstSent = 0;
	return n;
}

int PCSBSocket::GetStatus()
{
	if (mDial.load(std::memory_order_acquire) != dial_none) {
		if (DialPending()) return mStatus;
		// The helper is done: its outcome, as the constructor and Connect
		// would have taken it.
		mDial.store(dial_none, std::memory_order_relaxed);
		const int err = mDialError;
		if (mSetupFailed != made || mNoDelayFailed) print_setup_failure(mSetupFailed, mNoDelayFailed, 0);
		mNoDelayFailed = false;
		if (mSetupFailed != made) {
			mSetupFailed = made;
			mStatus = sock_status_error;
			mOSError = err;
			return mStatus;
		}
		if (mDialedItself) {
			mStatus = sock_status_closed;
			mOSError = ECONNREFUSED;
			return mStatus;
		}
		if (err == 0) {
			mStatus = sock_status_connected;
			return mStatus;
		}
		if (err != EINPROGRESS && !would_block(err)) {
			fprintf(stderr, "LINUX: NET: Some sort of connect error! %d\n", err);
			mStatus = sock_status_error;
			mOSError = err;
			return mStatus;
		}
		// Still under way: polled below as any connecting socket.
	}
	const bool listening = mServer && mStatus == sock_status_created;
	const bool connecting = !mServer && mStatus == sock_status_connecting;
	if (!listening && !connecting) return mStatus;

	pollfd p;
	p.fd = mSocket;
	p.events = listening ? POLLIN : POLLOUT;
	p.revents = 0;
	const int n = poll(&p, 1, 0);
	if (n == 0) return mStatus;
	if (n < 0) {
		const int err = errno;
		if (err == EINTR) return mStatus;
		if (listening)
			fprintf(stderr, "LINUX: NET: Some sort of socket error! %d\n", err);
		else
			fprintf(stderr, "LINUX: NET: Some sort of socket error while connecting! %d (errno=%d sock=%d)\n",
			        n, err, mSocket);
		mStatus = sock_status_error;
		mOSError = err;
		return mStatus;
	}
	if (listening) {
		mStatus = (p.revents & POLLIN) ? sock_status_connecting : sock_status_closed;
		return mStatus;
	}
	// The connection attempt is over: its outcome is in SO_ERROR.
	int soerr = 0;
	socklen_t len = sizeof(soerr);
	if (getsockopt(mSocket, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) soerr = errno;
	if (soerr == 0 && (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP))) {
		mStatus = sock_status_connected;
		RefuseSelfConnection();
	} else {
		mStatus = sock_status_closed;
		mOSError = soerr ? soerr : ECONNREFUSED;
	}
	return mStatus;
}

long PCSBSocket::ReadData(void* buffer, long size)
{
	if (size <= 0) return 0;
	const bool timing = count_reads.load(std::memory_order_relaxed);
	const unsigned long long t0 = timing ? thread_cpu_ns() : 0;
	const ssize_t got = recv(mSocket, buffer, (size_t)size, 0);
	const int err = errno;
	if (timing) read_ns.fetch_add(thread_cpu_ns() - t0, std::memory_order_relaxed);
	if (got > 0) return (long)got;
	if (got == 0) {
		mReceivedRelease = true;
		if (!mSentRelease) return 0;
		mStatus = sock_status_closed;
		return -1;
	}
	if (would_block(err) || err == EINTR) return 0;
	if (connection_ending(err)) {
		mStatus = sock_status_closed;
		mOSError = err;
		return -1;
	}
	fprintf(stderr, "LINUX: NET: Some sort of error while recving! %d\n", err);
	mStatus = sock_status_error;
	mOSError = err;
	return -1;
}

long PCSBSocket::http_WriteData(const void* data, long size)
{
	if (size <= 0) return 0;
	// MSG_NOSIGNAL: a closed peer is an EPIPE error here, never a signal.
	const ssize_t sent = send(mSocket, data, (size_t)size, MSG_NOSIGNAL);
	if (sent >= 0) return (long)sent;
	const int err = errno;
	if (would_block(err) || err == EINTR) return 0;
	if (connection_ending(err)) {
		mStatus = sock_status_closed;
		mOSError = err;
		return -1;
	}
	fprintf(stderr, "LINUX: NET: Some sort of error while sending! %d\n", err);
	mStatus = sock_status_error;
	mOSError = err;
	return -1;
}

void PCSBSocket::RefuseSelfConnection()
{
	if (mSelfTold) return;
	// Where the dialed end is known, one call tells.
	if (mDialPort ? !local_end_is(mSocket, mDialAddress, mDialPort) : !connected_to_itself(mSocket)) return;
	DropSelfConnection();
	mStatus = sock_status_closed;
	mOSError = ECONNREFUSED;
}

void PCSBSocket::DropSelfConnection()
{
	// Closed now with a reset, so the port is free at once (no orderly close
	// that would keep it); an unconnected socket takes the descriptor's place.
	linger l;
	l.l_onoff = 1;
	l.l_linger = 0;
	setsockopt(mSocket, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
	close(mSocket);
	mSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

void PCSBSocket::Finish()
{
	mStatus = sock_status_closed;
	mAwaitPeerClose = true;
}

bool PCSBSocket::PeerClosed()
{
	char buf[4096];
	for (int i = 0; i < 64; ++i) {
		const ssize_t got = recv(mSocket, buf, sizeof(buf), MSG_DONTWAIT);
		if (got == 0) return true;
		if (got < 0) return !(would_block(errno) || errno == EINTR);
	}
	return false;  // still sending; its owner's time bound decides
}

void PCSBSocket::Disconnect()
{
	mShutDown = shutdown(mSocket, SHUT_RDWR) == 0;
	mStatus = sock_status_closed;
}

int PCSBSocket::Release()
{
	if (shutdown(mSocket, SHUT_WR) != 0) {
		mOSError = errno;
		mStatus = sock_status_error;
		return mOSError;
	}
	mSentRelease = true;
	return 1;
}

PCSBSocket* PCSBSocket::Accept()
{
	const int fd = accept4(mSocket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
	mStatus = sock_status_created;
	if (fd == -1) return nullptr;
	return new PCSBSocket(fd);
}

void PCSBSocket::GetAddresses(ConnectionData* out)
{
	sockaddr_in local, remote;
	memset(&local, 0, sizeof(local));
	memset(&remote, 0, sizeof(remote));
	socklen_t len = sizeof(local);
	getsockname(mSocket, (sockaddr*)&local, &len);
	len = sizeof(remote);
	getpeername(mSocket, (sockaddr*)&remote, &len);
	out->local_address = ntohl(local.sin_addr.s_addr);
	out->local_port = ntohs(local.sin_port);
	out->remote_address = remote.sin_addr.s_addr;
	out->remote_port = ntohs(remote.sin_port);
}

unsigned long PCSBSocket::LookupAddress(const char* name)
{
	if (name == nullptr || *name == 0) return 0;
	in_addr a;
	if (inet_pton(AF_INET, name, &a) == 1) return a.s_addr;
	if (invalid_name(name)) return 0;
	addrinfo hints;
	memset(&hints, 0, sizeof(hints));
	hints.ai_family = AF_INET;
	hints.ai_socktype = SOCK_STREAM;
	addrinfo* res = nullptr;
	if (getaddrinfo(name, nullptr, &hints, &res) != 0 || res == nullptr) return 0;
	const unsigned long out = ((sockaddr_in*)res->ai_addr)->sin_addr.s_addr;
	freeaddrinfo(res);
	return out;
}

int PCSBSocket::StartupNetworking(bool) { return 1; }
void PCSBSocket::ShutdownNetworking(bool) {}

void PCSBSocket::CountReadTime(bool on)
{
	if (on) read_ns = 0;
	count_reads = on;
}

unsigned long long PCSBSocket::ReadTimeNs() { return read_ns.load(); }
bool PCSBSocket::CountingReadTime() { return count_reads.load(std::memory_order_relaxed); }
unsigned long long PCSBSocket::ThreadCpuNs() { return thread_cpu_ns(); }
