#pragma once
// One non-blocking IPv4 TCP socket behind a small state machine that its
// owner polls. Nothing blocks: connect, send and receive return at once and
// GetStatus advances a pending connection with a poll that does not wait.

#include <atomic>

// What GetAddresses reports of the two ends of a connection.
struct ConnectionData {
	unsigned long local_address;   // host byte order
	unsigned short local_port;
	unsigned long remote_address;  // network byte order, as the peer query gives it
	unsigned short remote_port;
};

enum {
	sock_status_created = 1,     // client not connecting, or server listening
	sock_status_connecting = 2,  // client connecting, or a connection waits (server)
	sock_status_connected = 3,
	sock_status_closed = 4,
	sock_status_error = 5
};

class socket_dial_helper;

class PCSBSocket {
public:
	PCSBSocket(unsigned short port, bool server);
	explicit PCSBSocket(int descriptor);
	// A client whose socket is made later, by ConnectAway on the dialing
	// helper (creation, options and bind with it): status 1, no descriptor
	// until the dial is over. A set-up failure shows then, as the
	// constructor's would have (its message, status 5, the error).
	struct deferred_client {};
	explicit PCSBSocket(deferred_client);
	// A client that sends one request, whole, and then only reads (a stream
	// thread's): made with its options in the one call, without
	// TCP_NODELAY (a request sent whole in one call leaves Nagle nothing to
	// hold back); bound to port when it is not 0. A connection to itself is
	// not asked of the system at the connect: what it reads back is its own
	// request, and its reader then calls RefuseIfTalkingToItself.
	struct one_request_client {};
	explicit PCSBSocket(one_request_client, unsigned short port = 0);
	virtual ~PCSBSocket();

	PCSBSocket(const PCSBSocket&) = delete;
	PCSBSocket& operator=(const PCSBSocket&) = delete;

	void Connect(unsigned long address, unsigned short port);  // address in network byte order
	// Connect, with the connect call made on the dialing helper's thread (see
	// socket_helpers.h), which also checks for a connection to itself and
	// sends the first first_len bytes of first when the connection is up at
	// once; first stays valid and unchanged until the status leaves
	// connecting. Until the helper is done the status stays connecting and
	// the descriptor is not to be polled (DialPending).
	void ConnectAway(unsigned long address, unsigned short port, const void* first, long first_len);
	bool DialPending() const { return mDial.load() == dial_pending; }
	// Sends what the socket takes of data while it is connecting (status
	// 2): bytes taken mean the connection is up (status 3, checked for a
	// connection to itself, as GetStatus would); a connection that failed
	// ends as GetStatus would end it (status 4, its error stored). The count
	// sent, 0 while the connection is still under way or when it ended.
	long SendWhileConnecting(const void* data, long size);
	// Asks the system whether the connection is to itself, and if so
	// refuses it (status closed, ECONNREFUSED, its port let go); true then.
	bool RefuseIfTalkingToItself();
	// How many of the first bytes the helper sent, once the status told the
	// connection's outcome; 0 after the first call.
	long TakeFirstSent();
	int GetStatus();
	int Descriptor() const { return mSocket; }
	int GetOSError() { return mOSError; }
	bool ReceivedRelease() { return mReceivedRelease; }
	long ReadData(void* buffer, long size);
	long http_WriteData(const void* data, long size);
	void Disconnect();
	// Done with the connection, like Disconnect, but nothing is shut: the
	// peer, told "Connection: close", closes first, so the wait after the
	// close stays on its side. The owner keeps the socket until PeerClosed
	// (or a time bound of its own) before deleting it.
	void Finish();
	bool AwaitingPeerClose() const { return mAwaitPeerClose; }
	// Reads and drops what is left; true once the peer has closed (or the
	// connection failed).
	bool PeerClosed();
	int Release();
	PCSBSocket* Accept();
	void GetAddresses(ConnectionData* out);

	static unsigned long LookupAddress(const char* name);
	static int StartupNetworking(bool);
	static void ShutdownNetworking(bool);

	// CPU time spent inside receive calls, summed over all sockets while
	// counting is on (off by default; the download benchmark reads it).
	static void CountReadTime(bool on);
	static unsigned long long ReadTimeNs();
	static bool CountingReadTime();
	static unsigned long long ThreadCpuNs();

private:
	friend class socket_dial_helper;
	// The helper's side of ConnectAway; only the dialing helper calls it.
	static void DialNow(PCSBSocket* s);
	// A connection to itself counts as refused (status closed, ECONNREFUSED).
	void RefuseSelfConnection();
	// Closes a connection to itself at once and puts an unconnected socket
	// in its place.
	void DropSelfConnection();
	// The helper's set-up of a deferred client's socket; false on failure
	// (mSetupFailed and mDialError tell which and why).
	bool MakeClientSocket();

	int mSocket;
	int mStatus;
	int mOSError;
	bool mReceivedRelease;
	bool mSentRelease;
	bool mServer;
	bool mShutDown = false;  // both directions already shut
	bool mAwaitPeerClose = false;  // Finish was called

	// ConnectAway's hand-over: written by the owner before the dial is
	// queued, the outcome by the helper before it stores dial_done.
	enum { dial_none = 0, dial_pending = 1, dial_done = 2 };
	std::atomic<int> mDial{dial_none};
	bool mDeferred = false;  // the socket is made on the helper
	unsigned long mDialAddress = 0;
	unsigned short mDialPort = 0;
	const char* mFirst = nullptr;
	long mFirstLen = 0;
	long mFirstSent = 0;
	int mDialError = 0;  // 0 connected, else the failed call's errno
	int mSetupFailed = 0;  // which step of a deferred socket's making failed, 0 none
	bool mNoDelayFailed = false;
	bool mDialedItself = false;
	bool mSelfTold = false;  // a connection to itself is told by its reader (one_request_client)
};

// Sink for diagnostic printing that is switched off.
int printf_null(char*, ...);
