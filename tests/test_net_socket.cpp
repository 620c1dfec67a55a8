// The non-blocking TCP socket on loopback.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DIzivoz/Sockets/PCSBSocket.h"
#include "DIzivoz/Sockets/socket_helpers.h"
#include "tests/support/child_run.h"

namespace {

const unsigned long kLoopback = htonl(INADDR_LOOPBACK);

// Polls the status until it leaves `from` (or a second passes).
int settle(PCSBSocket& s, int from)
{
	const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
	int st = s.GetStatus();
	while (st == from && std::chrono::steady_clock::now() < until) {
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
		st = s.GetStatus();
	}
	return st;
}

long read_some(PCSBSocket& s, std::string& out, size_t want)
{
	char buf[256];
	const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
	while (out.size() < want && std::chrono::steady_clock::now() < until) {
		const long n = s.ReadData(buf, sizeof(buf));
		if (n < 0) return n;
		out.append(buf, (size_t)n);
	}
	return (long)out.size();
}

// What the listener's peer of client receives until client releases its
// side (empty when no connection came).
std::string peer_gets(PCSBSocket& listener, PCSBSocket& client)
{
	EXPECT_EQ(sock_status_connecting, settle(listener, sock_status_created));
	std::unique_ptr<PCSBSocket> peer(listener.Accept());
	if (!peer) return std::string();
	client.Release();
	std::string got;
	char buf[64];
	const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
	while (!peer->ReceivedRelease() && std::chrono::steady_clock::now() < until) {
		const long n = peer->ReadData(buf, sizeof(buf));
		if (n < 0) break;
		got.append(buf, (size_t)n);
	}
	EXPECT_TRUE(peer->ReceivedRelease());
	return got;
}

struct Pair {
	std::unique_ptr<PCSBSocket> server{new PCSBSocket(0, true)};
	std::unique_ptr<PCSBSocket> client{new PCSBSocket(0, false)};
	std::unique_ptr<PCSBSocket> peer;

	Pair()
	{
		ConnectionData cd;
		server->GetAddresses(&cd);
		EXPECT_EQ(sock_status_created, server->GetStatus());  // listening, nobody waiting
		client->Connect(kLoopback, cd.local_port);
		EXPECT_EQ(sock_status_connected, settle(*client, sock_status_connecting));
		EXPECT_EQ(sock_status_connecting, settle(*server, sock_status_created));
		peer.reset(server->Accept());
		EXPECT_EQ(sock_status_created, server->GetStatus());
	}
};

TEST(NetSocket, ConnectExchangeAndOrderlyClose)
{
	Pair p;
	ASSERT_NE(nullptr, p.peer);
	EXPECT_EQ(sock_status_connected, p.peer->GetStatus());

	char buf[16];
	EXPECT_EQ(0, p.client->ReadData(buf, sizeof(buf)));  // nothing yet: no error
	EXPECT_EQ(sock_status_connected, p.client->GetStatus());

	EXPECT_EQ(5, p.peer->http_WriteData("hello", 5));
	std::string got;
	EXPECT_EQ(5, read_some(*p.client, got, 5));
	EXPECT_EQ("hello", got);

	ConnectionData c, s;
	p.client->GetAddresses(&c);
	p.peer->GetAddresses(&s);
	EXPECT_EQ(INADDR_LOOPBACK, c.local_address);
	EXPECT_EQ(kLoopback, c.remote_address);
	EXPECT_EQ(c.local_port, s.remote_port);
	EXPECT_EQ(c.remote_port, s.local_port);

	// The peer closes after sending: data, then 0 with the release seen, still connected.
	EXPECT_EQ(3, p.peer->http_WriteData("bye", 3));
	p.peer.reset();
	got.clear();
	EXPECT_EQ(3, read_some(*p.client, got, 3));
	const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
	while (!p.client->ReceivedRelease() && std::chrono::steady_clock::now() < until)
		EXPECT_EQ(0, p.client->ReadData(buf, sizeof(buf)));
	EXPECT_TRUE(p.client->ReceivedRelease());
	EXPECT_EQ(sock_status_connected, p.client->GetStatus());

	// After our own release one more read ends it.
	EXPECT_EQ(1, p.client->Release());
	EXPECT_EQ(-1, p.client->ReadData(buf, sizeof(buf)));
	EXPECT_EQ(sock_status_closed, p.client->GetStatus());
}

TEST(NetSocket, RefusedConnectionIsClosedWithItsError)
{
	PCSBSocket unused(0, false);  // bound, not listening
	ConnectionData cd;
	unused.GetAddresses(&cd);
	PCSBSocket client(0, false);
	client.Connect(kLoopback, cd.local_port);
	EXPECT_EQ(sock_status_closed, settle(client, sock_status_connecting));
	EXPECT_EQ(ECONNREFUSED, client.GetOSError());
}

TEST(NetSocket, ConnectionToItselfIsRefusedAndFreesItsPort)
{
	// A client bound to the very port it connects to, where nothing listens:
	// the kernel joins it to itself (a simultaneous open), as a client that
	// happens to get that ephemeral port would be. Told on the polling
	// thread, or on the dialing helper; a stream thread's one-request client
	// tells it by reading back its own request.
	for (const bool away : {false, true}) {
		SCOPED_TRACE(away ? "dialed away" : "connected here");
		unsigned short port = 0;
		{
			PCSBSocket probe(0, true);  // a free port (a client takes none before it connects)
			ConnectionData cd;
			probe.GetAddresses(&cd);
			port = cd.local_port;
		}
		ASSERT_NE(0, port);
		{
			PCSBSocket client(port, false);
			ASSERT_EQ(sock_status_created, client.GetStatus());
			if (away)
				client.ConnectAway(kLoopback, port, "x", 1);
			else
				client.Connect(kLoopback, port);
			EXPECT_EQ(sock_status_closed, settle(client, sock_status_connecting));
			EXPECT_EQ(ECONNREFUSED, client.GetOSError());
			EXPECT_EQ(0, client.TakeFirstSent());
		}
		// The server that owns the port can take it again at once.
		PCSBSocket server(port, true);
		EXPECT_EQ(sock_status_created, server.GetStatus());
		EXPECT_EQ(0, server.GetOSError());
	}
	{
		SCOPED_TRACE("one request");
		unsigned short port = 0;
		{
			PCSBSocket probe(0, true);
			ConnectionData cd;
			probe.GetAddresses(&cd);
			port = cd.local_port;
		}
		ASSERT_NE(0, port);
		{
			PCSBSocket client(PCSBSocket::one_request_client(), port);
			client.Connect(kLoopback, port);
			// Not told at the connect.
			ASSERT_EQ(sock_status_connected, settle(client, sock_status_connecting));
			const char request[] = "GET /a HTTP/1.1\r\n\r\n";
			const long sent = client.http_WriteData(request, sizeof(request) - 1);
			ASSERT_EQ((long)sizeof(request) - 1, sent);
			pollfd readable{client.Descriptor(), POLLIN, 0};
			ASSERT_EQ(1, poll(&readable, 1, 10000));
			char buf[64];
			ASSERT_EQ(sent, client.ReadData(buf, sizeof(buf)));  // its own request, read back
			EXPECT_TRUE(client.RefuseIfTalkingToItself());
			EXPECT_EQ(sock_status_closed, client.GetStatus());
			EXPECT_EQ(ECONNREFUSED, client.GetOSError());
		}
		PCSBSocket server(port, true);
		EXPECT_EQ(sock_status_created, server.GetStatus());
		EXPECT_EQ(0, server.GetOSError());
	}
	// A connection to a listening server is no connection to itself.
	Pair p;
	EXPECT_FALSE(p.client->RefuseIfTalkingToItself());
	EXPECT_EQ(sock_status_connected, p.client->GetStatus());
}

TEST(NetSocket, SendAfterOwnReleaseIsBrokenPipeError)
{
	Pair p;
	EXPECT_EQ(1, p.client->Release());
	testing::internal::CaptureStderr();
	EXPECT_EQ(-1, p.client->http_WriteData("x", 1));
	const std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(sock_status_error, p.client->GetStatus());
	EXPECT_EQ(EPIPE, p.client->GetOSError());
	EXPECT_EQ("LINUX: NET: Some sort of error while sending! " + std::to_string(EPIPE) + "\n", err);
}

TEST(NetSocket, ResetByPeerEndsConnectionWithoutError)
{
	// A plain listener, so the peer can abort with a zero linger.
	const int lfd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in addr{};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = kLoopback;
	ASSERT_EQ(0, bind(lfd, (sockaddr*)&addr, sizeof(addr)));
	ASSERT_EQ(0, listen(lfd, 1));
	socklen_t len = sizeof(addr);
	getsockname(lfd, (sockaddr*)&addr, &len);

	PCSBSocket client(0, false);
	client.Connect(kLoopback, ntohs(addr.sin_port));
	ASSERT_EQ(sock_status_connected, settle(client, sock_status_connecting));
	const int peer = accept(lfd, nullptr, nullptr);
	ASSERT_GE(peer, 0);
	linger lg{1, 0};
	setsockopt(peer, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
	close(peer);
	close(lfd);

	char buf[16];
	long n = 0;
	const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
	while (n == 0 && std::chrono::steady_clock::now() < until) n = client.ReadData(buf, sizeof(buf));
	EXPECT_EQ(-1, n);
	EXPECT_EQ(sock_status_closed, client.GetStatus());
	EXPECT_EQ(ECONNRESET, client.GetOSError());
}

TEST(NetSocket, StatusWithoutConnectAndDisconnect)
{
	PCSBSocket s(0, false);
	EXPECT_EQ(sock_status_created, s.GetStatus());
	s.Disconnect();
	EXPECT_EQ(sock_status_closed, s.GetStatus());

	// A listener with nobody waiting accepts nothing and keeps listening.
	PCSBSocket listener(0, true);
	EXPECT_EQ(nullptr, listener.Accept());
	EXPECT_EQ(sock_status_created, listener.GetStatus());
}

TEST(NetSocket, LookupAddress)
{
	EXPECT_EQ(kLoopback, PCSBSocket::LookupAddress("127.0.0.1"));
	EXPECT_EQ(inet_addr("10.1.2.3"), PCSBSocket::LookupAddress("10.1.2.3"));
	// Names go to the resolver (localhost comes from the hosts file) ...
	EXPECT_EQ(kLoopback, PCSBSocket::LookupAddress("localhost"));
	// ... except ".invalid" ones, which fail at once, without asking a name server.
	for (const char* name : {"nowhere.invalid", "a.b.INVALID.", "", "invalid"})
		EXPECT_EQ(0ul, PCSBSocket::LookupAddress(name)) << name;
}

// A client reserves no port before it connects: the port is chosen for the
// address pair at connect, so ports still held by ended connections to other
// places do not run out.
TEST(NetSocket, ClientTakesItsPortAtConnect)
{
	PCSBSocket server(0, true);
	ConnectionData srv;
	server.GetAddresses(&srv);
	PCSBSocket client(0, false);
	ConnectionData cd;
	client.GetAddresses(&cd);
	EXPECT_EQ(0, cd.local_port);
	client.Connect(kLoopback, srv.local_port);
	EXPECT_EQ(sock_status_connected, settle(client, sock_status_connecting));
	client.GetAddresses(&cd);
	EXPECT_NE(0, cd.local_port);
	EXPECT_EQ(srv.local_port, cd.remote_port);
}

TEST(NetSocket, BindConflictIsError)
{
	PCSBSocket first(0, true);
	ConnectionData cd;
	first.GetAddresses(&cd);
	testing::internal::CaptureStderr();
	PCSBSocket second(cd.local_port, false);
	const std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(sock_status_error, second.GetStatus());
	EXPECT_EQ(EADDRINUSE, second.GetOSError());
	EXPECT_EQ("LINUX: NET: I could not even bind the socket! Uh-oh!\n", err);
}

// A connect made on the dialing helper, or one whose request is sent here
// while it is being made, ends as Connect's would, and the first bytes sent
// are sent once: the owner sends only what is left.
TEST(NetSocket, DialedAwayConnectionsEndAsConnectsAndSendTheirFirstBytesOnce)
{
	PCSBSocket listener(0, true);
	ConnectionData open;
	listener.GetAddresses(&open);
	unsigned short shut = 0;
	{
		PCSBSocket probe(0, true);  // a port nothing listens on once it is gone
		ConnectionData cd;
		probe.GetAddresses(&cd);
		shut = cd.local_port;
	}
	const struct {
		const char* name;
		unsigned short port;
		int status;
		int os_error;
	} cases[] = {{"listening", open.local_port, sock_status_connected, 0},
	             {"refused", shut, sock_status_closed, ECONNREFUSED}};
	for (const bool away : {true, false})
		for (const auto& c : cases) {
			SCOPED_TRACE(std::string(away ? "dialed away, " : "sent while connecting, ") + c.name);
			const std::string request = "GET /a HTTP/1.0\r\n\r\n";
			PCSBSocket client(0, false);
			long early = 0;
			if (away) {
				client.ConnectAway(kLoopback, c.port, request.data(), (long)request.size());
				EXPECT_EQ(c.status, settle(client, sock_status_connecting));
				EXPECT_FALSE(client.DialPending());
				early = client.TakeFirstSent();
				EXPECT_EQ(0, client.TakeFirstSent());
			} else {
				client.Connect(kLoopback, c.port);
				const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
				while (client.GetStatus() == sock_status_connecting && std::chrono::steady_clock::now() < until) {
					early = client.SendWhileConnecting(request.data(), (long)request.size());
					if (client.GetStatus() == sock_status_connecting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
				}
				// Not connecting any more: nothing is sent.
				EXPECT_EQ(0, client.SendWhileConnecting(request.data(), (long)request.size()));
			}
			EXPECT_EQ(c.status, client.GetStatus());
			EXPECT_EQ(c.os_error, client.GetOSError());
			if (c.status != sock_status_connected) {
				EXPECT_EQ(0, early);
				continue;
			}
			ASSERT_LE(early, (long)request.size());
			const std::string rest = request.substr((size_t)early);
			if (!rest.empty()) {
				EXPECT_EQ((long)rest.size(), client.http_WriteData(rest.data(), (long)rest.size()));
			}
			// Everything up to our release, nothing twice.
			EXPECT_EQ(request, peer_gets(listener, client));
		}
}

// A deferred client's socket is made on the dialing helper; a failure
// there shows as the constructor's would: its message, status 5, the error.
TEST(NetSocket, DeferredSocketThatCannotBeMadeIsAnError)
{
	PCSBSocket listener(0, true);
	ConnectionData cd;
	listener.GetAddresses(&cd);
	{
		// The helper exists before the descriptors run out.
		PCSBSocket warm{PCSBSocket::deferred_client()};
		warm.ConnectAway(kLoopback, cd.local_port, nullptr, 0);
		ASSERT_EQ(sock_status_connected, settle(warm, sock_status_connecting));
		std::unique_ptr<PCSBSocket> peer(listener.Accept());
	}
	testing::internal::CaptureStderr();
	rlimit was;
	ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &was));
	const int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);  // every descriptor below it is taken
	ASSERT_GE(lowest, 0);
	close(lowest);
	rlimit none = was;
	none.rlim_cur = (rlim_t)lowest;
	ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &none));
	PCSBSocket client{PCSBSocket::deferred_client()};
	client.ConnectAway(kLoopback, cd.local_port, "x", 1);
	const int status = settle(client, sock_status_connecting);
	setrlimit(RLIMIT_NOFILE, &was);
	const std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(sock_status_error, status);
	EXPECT_EQ(EMFILE, client.GetOSError());
	EXPECT_EQ(0, client.TakeFirstSent());
	EXPECT_EQ("LINUX: NET: I could not even create the socket! Uh-oh!\n", err);
}

// A socket may go while its dial is queued or running; the helper then
// leaves it be. Many at once, so that some are caught in each state.
TEST(NetSocket, SocketsGoneBeforeTheirDialIsOverAreLeftAlone)
{
	PCSBSocket listener(0, true);
	ConnectionData cd;
	listener.GetAddresses(&cd);
	const char first[] = "x";
	for (int i = 0; i < 200; ++i) {
		std::unique_ptr<PCSBSocket> s(new PCSBSocket(0, false));
		s->ConnectAway(kLoopback, cd.local_port, first, 1);
		if (i % 2) std::this_thread::yield();
	}
	// The helper still works for the next one, once the listener's queue,
	// full of the connections that did come up, has room again.
	while (PCSBSocket* came = listener.Accept()) delete came;
	PCSBSocket last(0, false);
	last.ConnectAway(kLoopback, cd.local_port, first, 1);
	EXPECT_EQ(sock_status_connected, settle(last, sock_status_connecting));
}

// Sockets handed to the closing helper are closed, in groups, and all of
// them once a waiting flush returns.
TEST(NetSocket, HandedOverSocketsAreAllClosedByAWaitingFlush)
{
	PCSBSocket listener(0, true);
	ConnectionData cd;
	listener.GetAddresses(&cd);
	std::vector<std::unique_ptr<PCSBSocket>> peers;
	for (int i = 0; i < 11; ++i) {  // a group and some
		PCSBSocket* client = new PCSBSocket(0, false);
		client->Connect(kLoopback, cd.local_port);
		ASSERT_EQ(sock_status_connected, settle(*client, sock_status_connecting));
		ASSERT_EQ(sock_status_connecting, settle(listener, sock_status_created));
		peers.emplace_back(listener.Accept());
		ASSERT_NE(nullptr, peers.back());
		socket_helper_close(client);
	}
	socket_helper_close_flush(true);
	EXPECT_EQ(0u, socket_helper_closing());
	for (auto& peer : peers) {
		char buf[4];
		// Closed without a release of its own: the peer sees the end, not data.
		EXPECT_EQ(0, peer->ReadData(buf, sizeof(buf)));
		EXPECT_TRUE(peer->ReceivedRelease());
	}
}

// A closing helper that falls behind never holds many sockets (and their
// ports): the polling thread then closes its own. Handed over far faster
// than any thread can close them, and every one still closed.
TEST(NetSocket, SocketsWaitingToBeClosedStayFew)
{
	PCSBSocket listener(0, true);
	ConnectionData cd;
	listener.GetAddresses(&cd);
	std::vector<PCSBSocket*> clients;
	std::vector<std::unique_ptr<PCSBSocket>> peers;
	for (int i = 0; i < 200; ++i) {
		clients.push_back(new PCSBSocket(0, false));
		clients.back()->Connect(kLoopback, cd.local_port);
		ASSERT_EQ(sock_status_connected, settle(*clients.back(), sock_status_connecting));
		ASSERT_EQ(sock_status_connecting, settle(listener, sock_status_created));
		peers.emplace_back(listener.Accept());
		ASSERT_NE(nullptr, peers.back());
	}
	size_t most = 0;
	for (PCSBSocket* c : clients) {
		socket_helper_close(c);
		most = std::max(most, socket_helper_closing());
	}
	socket_helper_close_flush(true);
	EXPECT_EQ(0u, socket_helper_closing());
	EXPECT_LE(most, 64u);
	for (auto& peer : peers) {
		char buf[4];
		EXPECT_EQ(0, peer->ReadData(buf, sizeof(buf)));
		EXPECT_TRUE(peer->ReceivedRelease());
	}
}

// A child made by fork has none of its parent's helper threads: it gets
// its own on first use.
TEST(NetSocket, ForkedChildDialsAndClosesThroughHelpersOfItsOwn)
{
#ifdef __SANITIZE_THREAD__
	GTEST_SKIP() << "the race checker does not let a child of a process with threads start threads";
#endif
	PCSBSocket listener(0, true);
	ConnectionData cd;
	listener.GetAddresses(&cd);
	{
		PCSBSocket warm(0, false);  // the parent's helpers exist
		warm.ConnectAway(kLoopback, cd.local_port, nullptr, 0);
		ASSERT_EQ(sock_status_connected, settle(warm, sock_status_connecting));
		std::unique_ptr<PCSBSocket> peer(listener.Accept());
	}
	const pid_t pid = vtest::fork_process();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		PCSBSocket* s = new PCSBSocket(0, false);
		s->ConnectAway(kLoopback, cd.local_port, "ok", 2);
		const bool connected = settle(*s, sock_status_connecting) == sock_status_connected;
		socket_helper_close(s);
		socket_helper_close_flush(true);
		_exit(connected && socket_helper_closing() == 0 ? 0 : 1);
	}
	int status = 0;
	const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	pid_t done = 0;
	while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	if (done == 0) {
		kill(pid, SIGKILL);
		waitpid(pid, &status, 0);
	}
	ASSERT_EQ(pid, done) << "the child hung";
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace

namespace {

// Programs the installer launches must not inherit its connections.
TEST(NetSocket, SocketsAreCloseOnExec)
{
	Pair p;
	ASSERT_NE(nullptr, p.peer);
	int sockets = 0;
	for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
		std::error_code ec;
		const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
		if (ec || target.compare(0, 7, "socket:") != 0) continue;
		const int fd = std::stoi(e.path().filename().string());
		++sockets;
		EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
	}
	EXPECT_GE(sockets, 3);
}

}  // namespace
