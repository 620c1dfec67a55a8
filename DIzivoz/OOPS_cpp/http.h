#pragma once
// Polled HTTP/1.1 GET-to-file client: six transfer slots, an optional proxy
// and a stall time-out on the frame clock. The caller polls a slot once per
// frame until it reports done or failed. With the stream threads started,
// slots 2-5 each fetch on a thread of their own (see start_streams), and are
// polled all the same.
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class PCSBSocket;
class http_streams;

// ---- results, slots and bounds (http.cpp) ----
// Header names compare without regard to letter case.
struct http_header_less {
	using is_transparent = void;  // an answer's line is looked up where it is read
	// ASCII letters fold, as in the C locale; every byte counts, a zero too.
	bool operator()(std::string_view a, std::string_view b) const
	{
		const size_t n = a.size() < b.size() ? a.size() : b.size();
		for (size_t i = 0; i < n; ++i) {
			unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
			if (x == y) continue;
			if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
			if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
			if (x != y) return x < y;
		}
		return a.size() < b.size();
	}
};
typedef std::map<std::string, std::string, http_header_less> http_header_map;

// Server-name endings reached directly even when a proxy is set.
extern std::vector<std::string> gProxyExclude;

enum { net_busy = 0, net_finished = 1, net_failed = 2 };

// Why the last transfer of a slot failed; kept until the slot's next
// transfer starts, so the caller can tell the user and choose its reaction
// (a local file error is no network failure).
enum {
	net_fail_none = 0,
	net_fail_answer,      // the server answered, but not with the file (status and reason)
	net_fail_no_server,   // the server's name was not found
	net_fail_connection,  // no connection, or it broke (os_error)
	net_fail_short,       // the answer ended before its length
	net_fail_stalled,     // nothing arrived for the stall time
	net_fail_local_file,  // the local file could not be opened or written (os_error)
	net_fail_long,        // the answer went on past its length
	net_fail_too_big,     // the answer was larger than the caller's bound (limit_body)
	net_fail_closed,      // the server closed the connection before the answer's end
};
struct net_failure {
	int kind = net_fail_none;
	int status = 0;      // status code of the answer, 0 when none came
	std::string reason;  // its reason phrase
	int os_error = 0;    // errno of the connection or of the local file
};

const int http_slot_count = 6;
// What the slots carry: single files on the first two, one stream of the
// download loop on each of the rest.
const int http_slot_list = 0;          // the server list (the about window's version check too)
const int http_slot_manifest = 1;      // the zipped manifest (the about window's installer archive too)
const int http_slot_first_stream = 2;  // stream i of the download loop uses this slot + i
const long long http_size_unknown = 1ll << 62;
const float http_stall_seconds = 30.0f;
const size_t http_header_limit = 65536;  // bytes of response header text accepted
// On a polled slot, a body of up to this many bytes is gathered whole in
// memory (and may be handed over from there, see keep_small_body); a longer
// one goes to its file a read at a time, and its extraction reads it back.
// (Gathering bodies of a megabyte in blocks made afresh for each took 1.1
// times the time and CPU, and 7 MiB more, than writing them and reading
// them back from the page cache.) A stream's thread reads a body within its
// order's bound into a buffer it keeps (http_thread_context::body).
const size_t http_body_memory_most = 512 << 10;
// On a stream thread a body taken as it arrives (http_body_work::take) is
// read this much at a time. (Twice as much saved 4 system calls a megabyte
// file for up to 0.8 MiB more memory, four streams together.)
const size_t http_arriving_read = size_t(128) << 10;
// A finished transfer's connection is kept until the server has closed it,
// at most this long and this many at a time, then closed anyway.
const long long http_park_ms = 1000;
const size_t http_park_most = 32;
const size_t http_park_check = 8;

// ---- the stream threads' orders (http_streams.cpp) ----
// Work done with a finished transfer's body, on the stream thread that
// fetched it, right after the transfer (see http_class::start_streams).
class http_body_work {
public:
	virtual ~http_body_work() = default;
	// The body is at `body` (size bytes) when it stayed in memory (the file
	// then as it was given: empty), else (body null) in the file fd, size
	// bytes from its start. The bytes at `body` are the transfer's only
	// while run runs. A file not owned is the slot's own: left open, for
	// the slot's next body; an owned one is the work's to close, and local
	// (the download's name) its name. stop is raised when the slot's
	// transfers are being ended: the work stops at its next piece. Returns
	// the length the slot's file has afterwards (http_size_unknown when not
	// known).
	virtual long long run(int fd, bool owned, long long size, const char* body, const std::string& local,
	                      const std::atomic<bool>& stop) = 0;
	// On a stream thread a work may take the body as it arrives instead,
	// when the thread would not keep it in memory: asked once the answer's
	// header tells a successful body of length bytes, before any of it.
	// True: every byte of it goes to take, in order, and run then gets no
	// body (null, and the slot's file as it was given: empty).
	virtual bool takes_arriving(long long length)
	{
		(void)length;
		return false;
	}
	// The body's next bytes. False only on the first call, and then nothing
	// is taken: the body goes the usual way after all.
	virtual bool take(const char* data, size_t n)
	{
		(void)data;
		(void)n;
		return false;
	}
	// The transfer whose body it was taking failed or was stopped: what it
	// made of the body goes.
	virtual void lost() {}
};

// A transfer handed to the stream threads before a slot's turn comes: the
// first free thread allowed to take orders takes it (in the order given).
struct http_order {
	int tag = -1;  // the caller's: tells which order a slot took
	// No transfer: the thread only takes it, so that the order of what each
	// slot took stays as given (the caller does what it stands for).
	bool transfer = true;
	std::string server;
	std::string path;
	// The local file's name is the prefix, the number of the slot's stream
	// (slot - http_slot_first_stream) and the suffix: each stream's own.
	std::string local_prefix, local_suffix;
	long long limit = -1;  // as limit_body
	size_t body_most = 0;  // as keep_small_body, once the slot's file has taken a body
	std::unique_ptr<http_body_work> work;  // run on the body of a successful transfer
};

// ---- one transfer (http.cpp) ----
// Where a transfer stands, as the failure log tells it.
enum transfer_state {
	transfer_no_socket = 0,
	transfer_connecting = 1,
	transfer_socket_error = 2,
	transfer_closed = 3,
	transfer_sending = 4,
	transfer_receiving = 5,        // the body
	transfer_awaiting_headers = 6,
};

// One transfer.
class down_class {
public:
	down_class(const char* server, unsigned short port, const char* path, bool post,
	           std::map<std::string, std::string>* headers, const char* body, int body_length,
	           const char* local);
	~down_class();

	down_class(const down_class&) = delete;
	down_class& operator=(const down_class&) = delete;

	void DoProcessing();  // one poll step

	// Derived transfer status for the failure log, one of transfer_state.
	int transfer_status();
	bool in_error();  // a stored error, no socket, or a socket in error
	// Closes the output file; a failure to get the buffered bytes to disk
	// becomes the transfer's error.
	void close_file();
	// Writes out what the buffer holds; false (and the transfer's error set) on failure.
	bool flush_file();
	// The output file's descriptor, flushed, for the caller to own; -1 when none.
	int release_file();
	// As release_file, but a body of at most `most` bytes that never reached
	// the file stays out of it: its bytes go to body, the file is left as it
	// was given (empty). -1, and nothing taken, when the body does not qualify.
	int release_body(size_t most, std::vector<char>& body);
	// The step that ends every transfer, polled or on a stream thread: with
	// keep, its file is handed over (a body read into the thread's buffer,
	// memory_body, leaves the file as given, empty; else release_body when
	// its whole body of at most `most` bytes is still in memory, else
	// release_file; -1 when none), without keep it is closed. Returns the
	// descriptor.
	int finish(bool keep, size_t most, std::vector<char>& body);
	// A 2xx answer, whole, with no error.
	bool succeeded();
	// Drops from mSendBuf what the dialing helper already sent, once the
	// socket's status has told the connection's outcome.
	void drop_sent_early();
	// The connection to the looked-up address failed before it was made:
	// that address is not used again; the next transfer asks anew.
	void forget_address();
	// The socket as the transfer last saw it, also once its stream thread
	// let go of it (its socket closed there, or kept for its server's close).
	bool has_socket() const { return mSocket != nullptr || mSocketGone; }
	int socket_status();
	int socket_os_error();
	bool socket_received_release();
	// On a stream thread, once the transfer is over: keeps what the socket
	// tells, then closes it, or keeps it for its server's close, there.
	void let_go_of_socket();
	// The name did not resolve: logged, error 20011.
	void not_found();

	PCSBSocket* mSocket;
	std::vector<char> mSendBuf;
	std::vector<char> mRecvBuf;
	bool mHeadersDone;
	int mStatus;  // 0 at creation, -1 once the socket exists, then the last status code
	std::string mReason;
	http_header_map mHeaders;  // first value stored for a name wins
	int mFd;                 // output file, -1 before the headers or without one
	std::vector<char> mOut;  // body bytes not yet written to it
	std::string mLocalPath;
	int mError;
	bool mFileError;      // mError came from the local file, not the network
	long long mExpected;  // from Content-Length, -1 when unknown
	long long mReceived;  // body bytes written so far
	float mLastActivity;  // frame-clock seconds
	size_t mHeaderBytes;  // header text consumed so far
	long long mLimit;     // body bytes accepted, -1 for no bound
	bool mTooBig;         // the answer went past mLimit
	int mGivenFd = -1;         // the caller's file to write the body into, instead of the local path
	long long mGivenSize = 0;  // its length before
	long long mWritten = 0;    // body bytes written to the file
	bool mBorrowedFd = false;  // mFd is that file: never closed here
	// The address: the name looked up (the proxy's when one is used) and the
	// answer's serial in the record of names. While the answer is still on
	// its way from the lookup helper there is no socket yet, and the
	// transfer counts as connecting.
	std::string mLookupName;
	unsigned long long mAnswerSerial = 0;
	bool mResolving = false;
	bool mReached = false;  // the socket got connected
	bool mReadFull = false;  // the last poll step's read filled its buffer: more is likely waiting
	// On a stream thread: a body whose told length is at most this many
	// bytes is read straight into the thread's kept body buffer
	// (http_thread_context::body) rather than written to the file (0:
	// never). Set before the first poll step.
	size_t mMemMost = 0;
	char* mMem = nullptr;  // that buffer, once this transfer's body goes there
	size_t mMemRoom = 0, mMemLen = 0;
	// The body read into the thread's buffer; null when it went elsewhere.
	const char* memory_body(size_t& size) const
	{
		size = mMemLen;
		return mMem;
	}
	void forget_memory_body()
	{
		mMem = nullptr;
		mMemRoom = mMemLen = 0;
	}
	// On a stream thread: the work that may take a body over mMemMost as it
	// arrives (http_body_work::takes_arriving). Set before the first poll
	// step, with mMemMost.
	http_body_work* mArriving = nullptr;
	// The body went to that work: none of it is in memory or in the file.
	bool body_taken() const { return mWork != nullptr; }
	std::string mServerName;
	unsigned short mPort = 0;         // as given
	unsigned short mConnectPort = 0;  // the proxy's when one is used
	// What let_go_of_socket kept of the socket.
	bool mSocketGone = false;
	int mGoneStatus = 0;
	int mGoneOSError = 0;
	bool mGoneReceivedRelease = false;

private:
	// Reads the header's whole lines from text; the bytes it used.
	size_t parse_header_text(const char* text, size_t len);
	void parse_headers();
	void check_header_limit();
	void write_body(const char* data, size_t len);
	// Body bytes as they arrive: to the thread's buffer, else to the file.
	void take_body(const char* data, size_t len);
	// Once the header tells the body's length: the thread's buffer takes a
	// body within mMemMost (grown to it when it is the largest yet).
	void body_to_memory();
	// Else: mArriving takes it as it comes, if it will.
	void body_to_work();
	http_body_work* mWork = nullptr;
	bool mWorkFirst = false;  // nothing of the body went to it yet
	void connect_to(unsigned long address, unsigned long long serial);
	void touch();  // data came, or the connection began: the stall time starts again
};

// ---- the client: slots, kept connections, waits (http.cpp; its stream
// threads' side in http_streams.cpp) ----
class http_class {
public:
	http_class();
	~http_class();

	std::string proxy_host;
	std::string proxy_port_text;  // as typed in the preferences window; never read here
	int proxy_port;               // 0 (or anything outside 1..65535) means no proxy
	down_class* slot[http_slot_count];
	net_failure last_failure[http_slot_count];

	// 0 busy, 1 done (the file is complete at local), 2 failed.
	int net_check(int slot_index, std::string server, std::string path, const std::string& local);

	bool UseProxy(const char* server, unsigned short port);
	const char* ProxyHost(const char* server, unsigned short port);
	unsigned short ProxyPort(const char* server, unsigned short port);

	// Ends every running transfer and frees the slots (leaves the proxy alone).
	void kill_all();
	// Ends the transfer of one slot, so a late answer cannot land in its file.
	void cancel(int slot_index);

	// Keeps the connection of a finished transfer (owned from now on) until
	// its server closes it, so the closing side's wait, and the port it
	// holds, stay with the server.
	void park(PCSBSocket* s);
	// Closes the kept connections the server has closed, and those kept too
	// long; with all, every one.
	void close_parked(bool all);
	size_t parked_count() const;
	// A finished transfer's connection that its server has closed (owned
	// from now on): closed off this thread, in groups while other transfers
	// (ending: the one it came from) go on.
	void retire(PCSBSocket* s, const down_class* ending);

	// With keep set, the file of the slot's next finished transfer stays
	// open for reading and finished_file hands its descriptor over once (the
	// caller closes it); -1 when there is none. Saves opening it again.
	void keep_file(int slot_index, bool keep);
	// size: the file's length (http_size_unknown when not known).
	int finished_file(int slot_index, long long* size = nullptr);
	// With a bound, the slot's kept file is not written when the whole body
	// of at most `most` bytes is still in memory as the transfer finishes:
	// finished_body hands the bytes over (once) and the file handed over by
	// finished_file is left empty, for the caller to write them where its
	// work goes on. Empty when the body went to the file. 0: always written.
	void keep_small_body(int slot_index, size_t most);
	void finished_body(int slot_index, std::vector<char>& out);

	// The slot's transfers write into this open file (owned from now on)
	// instead of creating their local path: from its start, cut to the
	// body's length once complete when it was longer (size: its length). The transfer that finishes hands it over
	// with finished_file; a failed one leaves it for the next. The local path
	// still names the download in the failure log.
	void use_file(int slot_index, int fd, long long size = http_size_unknown);
	bool has_file(int slot_index) const;
	void drop_file(int slot_index);  // closes it

	// The slot's next transfer fails as soon as its answer announces or
	// brings more than max_bytes body bytes (net_fail_too_big), and its file
	// is removed. Applies to one transfer; -1 for no bound.
	void limit_body(int slot_index, long long max_bytes);

	// Waits up to max_ms for any running transfer to have something to do,
	// rather than asking every socket again at once.
	void wait(int max_ms);
	// Changes whenever a running transfer moves on (bytes in or out, a status).
	unsigned long long progress() const;
	// Bytes that have arrived on every slot's transfers since the program
	// started, answers' headers included: what the line carries, whatever
	// the files' listed sizes.
	unsigned long long bytes_received() const;
	// Body bytes received and expected (-1: no length told) of the slot's
	// transfer, and whether its server has closed the connection; false
	// when the slot has none under way.
	bool transfer_progress(int slot_index, long long* received, long long* expected, bool* server_closed = nullptr);

	// ---- stream threads (http_streams.cpp) ----
	// Started, each of slots 2-5 runs its transfers on a thread of its own,
	// as a plain client would (its own connect, request, reads to the end
	// and close, waiting in poll), with the work given for each body right
	// after it. net_check on such a slot answers for the transfer the slot
	// took first and has not answered yet, by every rule and log line of a
	// polled slot; its stall time is the caller's frame clock. Orders given
	// to stream_queue are taken, in their order, by the first free thread
	// whose slot is allowed to take them; a slot's transfer started by
	// net_check comes before them. After a failure a slot takes no order
	// until it is allowed again. stop_streams ends the threads and waits
	// for them; what they held is dropped (no partial file is left).
	void start_streams();
	void stop_streams();
	bool streams_started() const { return streams_ != nullptr; }
	static bool is_stream_slot(int slot_index);
	void stream_allow(int slot_index, bool take);
	void stream_queue(std::vector<http_order>& orders);  // taken from the vector
	size_t stream_queued() const;
	std::vector<http_order> stream_unqueue();  // every order not yet taken, in order
	// The tag of the next order the slot took that the caller has not had
	// yet, now the slot's transfer (one that fetches nothing is done with
	// at once); -1 when it took none, and then it takes none until it is
	// allowed again: a transfer the caller starts on it comes first.
	int stream_next(int slot_index);
	// The slot's next taken order is there and ready to be had (no
	// transfer, or its transfer over).
	bool stream_ready(int slot_index);
	// The slot has a transfer the caller has had and net_check not answered.
	bool stream_current(int slot_index);
	// Orders queued, taken or under way on any slot.
	bool stream_pending() const;
	// Something can move without the caller: a slot's thread has a
	// transfer under way, or is free to take a queued order.
	bool stream_working() const;
	// Ends the slot's transfers, the current one too: the tags of the
	// orders it took that the caller has not had yet, in order.
	std::vector<int> stream_cancel(int slot_index);
	// The work of the slot's next transfer started by net_check.
	void then_work(int slot_index, std::unique_ptr<http_body_work> work);
	// The work of the transfer net_check last answered on the slot (run
	// when it answered 1); null when it had none.
	std::unique_ptr<http_body_work> finished_work(int slot_index);
	// Grows whenever the caller may have something to do: a transfer
	// failed, a slot's thread is left with nothing it may take (its
	// transfer answered), or the queue ran low (under low_water orders).
	unsigned long long stream_news() const;
	void stream_low_water(size_t orders);
	// While set, a transfer whose download is in is news too (the caller
	// may let another stream join then, while its thread extracts it).
	void stream_tell_downloads(bool on);
	// Waits up to max_ms for news after `since`.
	void wait_streams(unsigned long long since, int max_ms);
	// Called on the stream thread each time the news grows, while set (null
	// clears it): lets a caller that sleeps elsewhere be woken.
	void stream_news_call(void (*call)());
	// Test seam: a held slot's thread does nothing more (it ends the step it
	// is in) until let go; set before the threads start, it holds them from
	// their start.
	void stream_hold(int slot_index, bool hold);

private:
	// Closes the kept connections whose poll record (fds, one per kept
	// connection, in order) shows their server's close, and the overdue.
	void reap_parked(const struct pollfd* fds, bool all);
	// Hands the closing helper its gathered sockets when no transfer but
	// ending is under way and none is kept.
	void close_gathered_when_idle(const down_class* ending);
	// The polling thread's keeper of finished connections: those of the
	// transfers it polls itself (slots 0 and 1, and every slot before the
	// stream threads start). Each stream thread keeps its own (http_streams.cpp).
	struct loop_parked_socket {
		PCSBSocket* socket;
		long long until;  // UTL_monotonic_ms
	};
	std::vector<loop_parked_socket> parked_;
	bool keep_[http_slot_count];
	int kept_fd_[http_slot_count];
	long long limit_[http_slot_count];
	int given_fd_[http_slot_count];
	long long given_size_[http_slot_count];
	long long kept_size_[http_slot_count];
	size_t body_most_[http_slot_count];
	std::vector<char> kept_body_[http_slot_count];
	std::unique_ptr<http_body_work> then_work_[http_slot_count];
	std::unique_ptr<http_body_work> running_work_[http_slot_count];
	std::unique_ptr<http_body_work> finished_work_[http_slot_count];
	http_streams* streams_ = nullptr;
	bool held_[http_slot_count] = {};
	void (*news_call_)() = nullptr;
	friend class http_streams;
	void stream_use_file(int slot_index, int fd, long long size);
	bool stream_has_file(int slot_index) const;
	unsigned long long stream_activity() const;
	// net_check on a stream slot (the stream threads started).
	int stream_check(int slot_index, const std::string& server, const std::string& path, const std::string& local);
	// The log block and failure record of a transfer that ended without its
	// file; deletes it.
	int failed_answer(int slot_index, down_class*& d, bool complete, bool err, const std::string& server,
	                  const std::string& path);
};

// ---- the client's free functions (http.cpp) ----
// The request headers of a transfer from server: Connection, Host and User-agent.
std::map<std::string, std::string> http_request_headers(const std::string& server);

extern http_class http;

// Starts the lookup that a transfer from server will need (the proxy's name
// when one is used) on a helper thread, so the transfer need not wait for it.
void http_look_up_ahead(const std::string& server);

// CPU time spent writing downloaded bodies to their files while the socket
// layer counts its read time (PCSBSocket::CountReadTime); the benchmark reads it.
unsigned long long http_write_time_ns();
