// The download streams' threads: each of slots 2-5 fetches on a thread of
// its own, one transfer after another, and does the caller's work on each
// body right after it, so that a file's way from the request to its place
// passes no other thread. The polling thread keeps its rules (the stall
// time, the answers, the log) and hands out what to fetch ahead.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/OOPS_cpp/http.h"
#include "DIzivoz/OOPS_cpp/http_names.h"
#include "DIzivoz/OOPS_cpp/http_thread.h"
#include "DIzivoz/Sockets/PCSBSocket.h"
#include "DIzivoz/UTL/UTL_xtim.h"

namespace {

const int stream_slots = http_slot_count - http_slot_first_stream;
// A lookup under way on the names' helper is asked again this often.
const int lookup_look_ms = 10;
// Finished connections a stream keeps for their servers' close.
const size_t stream_park_most = 8;
// Body buffers a stream's thread keeps for its next bodies.
const size_t stream_spare_most = 2;

void wake_fd(int fd)
{
	if (fd < 0) return;
	const uint64_t one = 1;
	ssize_t w = write(fd, &one, sizeof(one));
	(void)w;
}

void drain_fd(int fd)
{
	uint64_t count;
	ssize_t r = read(fd, &count, sizeof(count));
	(void)r;
}

// One order in a stream's hands.
struct stream_entry {
	http_order order;
	std::string local;  // the download's name, the stream's own
	bool use_proxy = false;
	std::string proxy_host;
	unsigned short proxy_port = 0;
	// Started by net_check: the slot's settings at that call.
	bool direct = false;
	bool keep = true;
	enum state_t { queued, running, over } state = queued;
	bool had = false;        // the caller's current transfer (or a taken order done with)
	down_class* d = nullptr;  // made on the thread; the caller's once over (gone when it succeeded)
	// Connected and asked for while the thread did the work on the body
	// before it: the server answers meanwhile. Read once its turn comes.
	down_class* ahead = nullptr;
	long long received = 0, expected = -1;  // its body's bytes, once over
	bool ok = false;         // the transfer succeeded (its work ran)
	bool stalled = false;    // ended by the caller's stall time
	bool cancelled = false;  // ended by a cancel: nothing of it counts
	// A direct transfer without work keeps its file for finished_file.
	int kept_fd = -1;
	long long kept_size = 0;
	std::vector<char> kept_body;
	void drop_ahead()
	{
		if (!ahead) return;
		ahead->let_go_of_socket();
		delete ahead;
		ahead = nullptr;
	}
	~stream_entry()
	{
		drop_ahead();
		delete d;
		if (kept_fd >= 0) close(kept_fd);
	}
};

// An entry's state, set here only, with http_streams::m held:
//   queued  --its slot's thread takes it (run)------------------> running
//   queued  --an order that fetches nothing is taken (next_of)--> over
//   queued  --the caller's stall time runs out (stream_check)---> over (stalled)
//   running --its transfer ended (run)--------------------------> over (ok, stalled or
//                                                                 cancelled with it)
void set_state(stream_entry& e, stream_entry::state_t to) { e.state = to; }

enum { stop_none = 0, stop_cancel, stop_stalled, stop_not_found };

// A stream thread's own keeper of finished connections: those of the
// transfers it ran, kept for their server's close and closed on that thread
// (the polling thread keeps its own, http_class::parked_).
struct stream_parked_socket {
	PCSBSocket* socket;
	long long until;  // UTL_monotonic_ms
	bool asked = false;  // read once for the server's close
};

// One stream slot. Who writes each field: "set once" before the thread
// starts; "under m" by whoever holds http_streams::m; "the thread's" only by
// the slot's thread; "the caller's" only by the polling thread, under m.
struct stream_slot {
	int index = 0;       // set once: the transfer slot
	std::thread thread;  // the caller's (start_streams, stop_streams)
	int wake = -1;       // set once: any thread writes it to end the thread's poll
	std::deque<std::unique_ptr<stream_entry>> taken;  // under m
	bool allowed = false;  // under m: takes queued orders
	bool paused = false;   // under m: a transfer failed: takes none until allowed again
	std::atomic<bool> hold{false};  // the caller's (test seam)
	// The caller's, under m: the running transfer is to end (see stop_running).
	std::atomic<bool> stop{false};
	std::atomic<int> stop_mode{stop_none};
	// Under m. The slot's file: bodies are written there, from its start.
	int fd = -1;
	long long fd_size = 0;
	bool fd_proven = false;  // a body went through it: small ones may stay in memory
	bool fd_drop = false;    // closed once the running transfer is over
	int fd_in_use = -1;      // the file the running transfer has
	// The thread's, read by the caller without m: the running transfer as it goes.
	std::atomic<long long> received{0}, expected{-1};
	std::atomic<unsigned long long> activity{0};
	std::atomic<bool> resolving{false};  // the running transfer waits for its server's address
	std::atomic<unsigned long long> looks{0};  // the thread looked at its transfer again
	std::atomic<bool> released{false};   // its server has closed the connection
	// The caller's: its stall bookkeeping of its current transfer: its last
	// sign of life on the frame clock, and, once that is the stall time ago,
	// how often the thread had looked at it then.
	unsigned long long seen_activity = 0;
	float last_activity = 0;
	bool stall_due = false;
	unsigned long long looks_when_due = 0;
	// The thread's own.
	http_thread_context context;
	std::vector<stream_parked_socket> parked;
	// The request's header lines for the server of its last order: the same
	// for every file of a run.
	std::string headers_server;
	std::map<std::string, std::string> headers;
};

}  // namespace

class http_streams {
public:
	std::mutex m;
	std::condition_variable work;  // the threads wait for orders
	std::condition_variable done;  // the caller waits for a thread to let go
	std::deque<std::unique_ptr<stream_entry>> queue;
	stream_slot slots[stream_slots];
	bool quit = false;
	size_t low_water = 0;
	std::atomic<unsigned long long> news{0};
	std::atomic<bool> tell_downloads{false};  // the caller's: see stream_tell_downloads
	std::atomic<int> watchers{0};
	int news_fd = -1;
	std::atomic<void (*)()> news_call{nullptr};

	stream_slot& of(int slot_index) { return slots[slot_index - http_slot_first_stream]; }

	// With m held: the caller may have something to do.
	void tell(bool always)
	{
		if (!always && queue.size() > low_water) return;
		news.fetch_add(1);
		if (watchers.load() > 0) wake_fd(news_fd);
		if (void (*call)() = news_call.load()) call();
	}

	void run(stream_slot& s);
	// With m held: the slot's next order to fetch, taken from the queue when
	// it has none of its own and may take one; null when there is none.
	stream_entry* next_of(stream_slot& s);
	// A transfer's connection, asked for (no body read yet).
	down_class* start_transfer(stream_slot& s, stream_entry& e);
	// While a body's work runs: the slot's next transfer is connected and
	// asked for, so that its answer is on its way meanwhile.
	void connect_ahead(stream_slot& s);
	// What a transfer found out, for the slot's record (taken under the lock).
	struct entry_end {
		bool ok = false, stalled = false, cancelled = false;
		bool took_file = false;  // the slot's file went with the download
		long long left = http_size_unknown;
		bool proven = false;
	};
	// The slot's file as the transfer starts: fd, its length, and whether it has taken a body.
	entry_end run_entry(stream_slot& s, stream_entry& e, int fd, long long fd_size, bool proven);
	// Polls the transfer, the wake and the kept connections; false when
	// only a kept connection's close came.
	bool wait_on(stream_slot& s, down_class* d);
	// With m held (by lock): ends the slot's running transfer, as mode
	// says, and waits for its thread to let go of it.
	void stop_running(stream_slot& s, int mode, std::unique_lock<std::mutex>& lock);
	void reap_parked(stream_slot& s, const pollfd* fds, size_t n);
	// Kept connections not read yet: those their server has closed go.
	void reap_closed(stream_slot& s);
	static void park(void* owner, PCSBSocket* sock);
	// A child made by fork has none of the threads: it starts its own when
	// it needs them, and leaves the parent's record be (kept reachable).
	static void forget_in_child()
	{
		static std::vector<http_streams*> parents;
		if (http.streams_) parents.push_back(http.streams_);
		http.streams_ = nullptr;
	}
	stream_entry* current(stream_slot& s)
	{
		for (auto& e : s.taken)
			if (e->had) return e.get();
		return nullptr;
	}
};

namespace {

void entry_proxy(stream_entry& e)
{
	e.use_proxy = http.UseProxy(e.order.server.c_str(), 80);
	e.proxy_host = http.proxy_host;
	e.proxy_port = (unsigned short)(http.proxy_port & 0xFFFF);
}

}  // namespace

void http_streams::park(void* owner, PCSBSocket* sock)
{
	stream_slot& s = *static_cast<stream_slot*>(owner);
	if (s.parked.size() >= stream_park_most) {
		delete s.parked.front().socket;
		s.parked.erase(s.parked.begin());
	}
	s.parked.push_back({sock, UTL_monotonic_ms() + http_park_ms});
}

void http_streams::reap_closed(stream_slot& s)
{
	size_t kept = 0;
	for (size_t i = 0; i < s.parked.size(); ++i) {
		stream_parked_socket p = s.parked[i];
		const bool ask = !p.asked;
		p.asked = true;
		if (ask && p.socket->PeerClosed())
			delete p.socket;
		else
			s.parked[kept++] = p;
	}
	s.parked.resize(kept);
}

void http_streams::reap_parked(stream_slot& s, const pollfd* fds, size_t n)
{
	const long long now = UTL_monotonic_ms();
	size_t kept = 0;
	for (size_t i = 0; i < s.parked.size(); ++i) {
		stream_parked_socket p = s.parked[i];
		const bool news = i < n && fds && fds[i].revents;
		if (p.until <= now || (news && p.socket->PeerClosed()))
			delete p.socket;
		else
			s.parked[kept++] = p;
	}
	s.parked.resize(kept);
}

bool http_streams::wait_on(stream_slot& s, down_class* d)
{
	pollfd fds[2 + stream_park_most];
	size_t n = 0;
	int timeout = -1;
	bool watched = false;  // the transfer's socket is polled
	fds[n++] = {s.wake, POLLIN, 0};
	// A connection let go of as its body came in is mostly closed by its
	// server by the time the thread waits again: closed now, it cannot
	// wake the wait for the next answer.
	reap_closed(s);
	if (d->mResolving) {
		// The names' helper wakes its own poller; a look now and then does here.
		timeout = lookup_look_ms;
	} else if (d->mSocket && d->mSocket->Descriptor() >= 0 && !d->mSocket->ReceivedRelease()) {
		// A socket whose server has closed reads as ready for ever: left out,
		// so its transfer waits for the stall time like a silent one.
		const int st = d->mSocket->GetStatus();
		if (st == sock_status_connecting || st == sock_status_connected) {
			const short ev = (st != sock_status_connected || !d->mSendBuf.empty()) ? POLLOUT : POLLIN;
			fds[n++] = {d->mSocket->Descriptor(), ev, 0};
			watched = true;
		} else {
			timeout = 0;
		}
	}
	const size_t first_parked = n;
	const long long now = UTL_monotonic_ms();
	for (const stream_parked_socket& p : s.parked) {
		fds[n++] = {p.socket->Descriptor(), (short)(POLLIN | POLLRDHUP), 0};
		const long long left = std::max(0ll, p.until - now);
		if (timeout < 0 || left < timeout) timeout = (int)left;
	}
	if (::poll(fds, n, timeout) < 0) return true;
	const bool woken = fds[0].revents & POLLIN;
	if (woken) drain_fd(s.wake);
	if (!s.parked.empty()) reap_parked(s, fds + first_parked, n - first_parked);
	// Only a kept connection's close woke it: the transfer has nothing new.
	return woken || !watched || fds[1].revents;
}

void http_streams::stop_running(stream_slot& s, int mode, std::unique_lock<std::mutex>& lock)
{
	auto running = [&s] {
		for (const auto& e : s.taken)
			if (e->state == stream_entry::running) return true;
		return false;
	};
	if (!running()) return;
	s.stop_mode.store(mode);
	s.stop.store(true);
	wake_fd(s.wake);
	work.notify_all();
	while (running()) done.wait(lock);
	s.stop.store(false);
	s.stop_mode.store(stop_none);
}

down_class* http_streams::start_transfer(stream_slot& s, stream_entry& e)
{
	s.context.use_proxy = e.use_proxy;
	s.context.proxy_host = e.proxy_host;
	s.context.proxy_port = e.proxy_port;
	if (s.headers.empty() || s.headers_server != e.order.server) {
		s.headers = http_request_headers(e.order.server);
		s.headers_server = e.order.server;
	}
	down_class* d = new down_class(e.order.server.c_str(), 80, e.order.path.c_str(), false, &s.headers, nullptr, 0,
	                               e.local.c_str());
	d->mLimit = e.order.limit;
	return d;
}

stream_entry* http_streams::next_of(stream_slot& s)
{
	for (auto& e : s.taken)
		if (e->state == stream_entry::queued) return e.get();
	if (quit || !s.allowed || s.paused || queue.empty()) return nullptr;
	std::unique_ptr<stream_entry> e = std::move(queue.front());
	queue.pop_front();
	const std::string number = std::to_string(s.index - http_slot_first_stream);
	e->local.reserve(e->order.local_prefix.size() + number.size() + e->order.local_suffix.size());
	e->local.append(e->order.local_prefix).append(number).append(e->order.local_suffix);
	if (!e->order.transfer) set_state(*e, stream_entry::over);
	stream_entry* taken = e.get();
	s.taken.push_back(std::move(e));
	tell(false);
	return taken->state == stream_entry::queued ? taken : next_of(s);
}

void http_streams::connect_ahead(stream_slot& s)
{
	if (s.hold.load() || s.stop.load()) return;
	stream_entry* e;
	{
		std::lock_guard<std::mutex> lock(m);
		e = next_of(s);
	}
	// Until the running transfer is over the caller leaves the slot's
	// taken orders as they are: the entry stays.
	if (!e || e->ahead || !e->order.transfer) return;
	e->ahead = start_transfer(s, *e);
}

http_streams::entry_end http_streams::run_entry(stream_slot& s, stream_entry& e, int fd, long long fd_size, bool proven)
{
	http_order& o = e.order;
	s.received.store(0, std::memory_order_relaxed);
	s.expected.store(-1, std::memory_order_relaxed);
	s.released.store(false, std::memory_order_relaxed);
	s.activity.fetch_add(1, std::memory_order_relaxed);
	down_class* d = e.ahead ? e.ahead : start_transfer(s, e);
	e.ahead = nullptr;
	d->mGivenFd = fd;
	d->mGivenSize = fd_size;
	// Once the slot's file has taken a body, bodies within the bound stay in memory.
	const size_t most = proven ? o.body_most : 0;
	d->mMemMost = most;
	d->mArriving = most > 0 ? o.work.get() : nullptr;
	int stop = stop_none;
	// A request sent whole at the connect waits for its answer before the
	// first read: asked at once, the socket would mostly say it has nothing,
	// one asked for while the body before was worked on too (a small body
	// is put in place sooner than the server answers).
	if (d->mSocket && d->mSocket->GetStatus() == sock_status_connected && d->mSendBuf.empty())
		while (!wait_on(s, d)) {
		}
	for (;;) {
		while (s.hold.load() && !s.stop.load()) {
			std::unique_lock<std::mutex> lock(m);
			work.wait_for(lock, std::chrono::milliseconds(50));
		}
		if (s.stop.load()) {
			stop = s.stop_mode.load();
			if (stop == stop_not_found && d->mResolving) {
				// The lookup never ended: the name counts as not found.
				d->mResolving = false;
				d->not_found();
				stop = stop_none;
			}
			break;
		}
		d->DoProcessing();
		s.looks.fetch_add(1, std::memory_order_relaxed);
		s.resolving.store(d->mResolving, std::memory_order_relaxed);
		s.released.store(d->socket_received_release(), std::memory_order_relaxed);
		s.received.store(d->mReceived + (long long)(d->mHeadersDone ? d->mRecvBuf.size() : 0), std::memory_order_relaxed);
		s.expected.store(d->mExpected, std::memory_order_relaxed);
		if (!d->mResolving) {
			const int sock = d->has_socket() ? d->socket_status() : sock_status_error;
			if (sock == sock_status_closed || sock == sock_status_error || d->mExpected == d->mReceived || d->mError != 0)
				break;
		}
		// A read that filled its buffer is followed by another at once: no
		// poll to be told what is likely there.
		if (!d->mReadFull)
			while (!wait_on(s, d)) {
			}
	}

	// What net_check does with a finished transfer's file, here.
	std::vector<char> body;
	const int kept = d->finish(e.keep && stop == stop_none, most, body);
	size_t in_memory = 0;
	const char* memory = d->memory_body(in_memory);
	const bool taken = d->body_taken();
	d->mArriving = nullptr;
	const bool ok = stop == stop_none && d->succeeded();
	if (taken && !ok && o.work) o.work->lost();
	if (ok && tell_downloads.load(std::memory_order_relaxed)) {
		// A download that is in lets another stream join: the caller hears
		// of it now, not once the body is extracted or the hand-out runs low.
		std::lock_guard<std::mutex> lock(m);
		tell(true);
	}
	d->let_go_of_socket();
	long long left = http_size_unknown;
	bool took_file = false;
	if (ok && o.work) {
		const bool owned = kept >= 0 && kept != fd;
		const long long size = memory ? (long long)in_memory : d->mWritten + (long long)body.size();
		const bool through_file = !memory && body.empty() && kept == fd && fd >= 0;
		connect_ahead(s);
		left = o.work->run(kept, owned, size, memory ? memory : body.empty() ? nullptr : body.data(), e.local, s.stop);
		// The body's buffer, given back, takes the thread's next body.
		if (body.capacity() > 0 && s.context.spare.size() < stream_spare_most) {
			body.clear();
			s.context.spare.push_back(std::move(body));
		}
		if (through_file) proven = true;
		if (s.stop.load()) stop = stop_cancel;  // cut short: nothing of it counts
	} else if (ok) {
		e.kept_fd = kept;
		// The thread's buffer takes its next body: the caller's bytes are a copy.
		if (memory) body.assign(memory, memory + in_memory);
		e.kept_size = d->mWritten + (long long)body.size();
		e.kept_body.swap(body);
		took_file = kept >= 0 && kept == fd;
	} else if (kept >= 0 && kept != fd) {
		close(kept);
	}
	// A body read into memory never touched the slot's file: a failed one
	// leaves it as it was, for the next body to stay in memory too.
	if ((memory || taken) && !ok && fd >= 0) left = fd_size;
	// The buffer is the thread's: a transfer kept for the caller never points into it.
	d->forget_memory_body();
	s.resolving.store(false, std::memory_order_relaxed);
	e.received = d->mReceived;
	e.expected = d->mExpected;
	// A success needs no more of the transfer: it goes here, not on the polling thread.
	if (ok && stop == stop_none) {
		delete d;
		d = nullptr;
	}
	e.d = d;  // published with the entry's end, under the lock
	entry_end end;
	end.ok = ok && stop == stop_none;
	end.stalled = stop == stop_stalled;
	end.cancelled = stop == stop_cancel;
	end.took_file = took_file;
	end.left = left;
	end.proven = proven;
	return end;
}

void http_streams::run(stream_slot& s)
{
	char name[32];
	snprintf(name, sizeof name, "stream %d", s.index - http_slot_first_stream);
	pthread_setname_np(pthread_self(), name);
	s.context.scratch.reset(new char[http_scratch_size]);
	s.context.activity = &s.activity;
	s.context.park = &http_streams::park;
	s.context.owner = &s;
	http_thread = &s.context;
	std::unique_lock<std::mutex> lock(m);
	while (!quit) {
		if (s.hold.load() || s.stop.load()) {
			work.wait_for(lock, std::chrono::milliseconds(50));
			continue;
		}
		stream_entry* next = next_of(s);
		// Only the transfer that runs now may hold a connection: one made
		// ahead for another goes (the server sees at most one from a slot).
		for (auto& e : s.taken)
			if (e.get() != next && e->ahead) e->drop_ahead();
		if (!next) {
			// Idle: kept connections are looked at, then closed by their time.
			if (!s.parked.empty()) {
				lock.unlock();
				reap_closed(s);
				reap_parked(s, nullptr, 0);
				lock.lock();
				// An order or the end told while the lock was let go is
				// looked at before any wait: the telling is not repeated.
				if (s.parked.empty()) continue;
				work.wait_for(lock, std::chrono::milliseconds(50));
				continue;
			}
			work.wait(lock);
			continue;
		}
		set_state(*next, stream_entry::running);
		const int fd = s.fd;
		const long long fd_size = s.fd_size;
		const bool proven = s.fd_proven;
		s.fd_in_use = fd;
		lock.unlock();
		const entry_end end = run_entry(s, *next, fd, fd_size, proven);
		lock.lock();
		s.fd_in_use = -1;
		if (end.took_file) {
			if (s.fd == fd) s.fd = -1;
		} else if (fd >= 0 && s.fd == fd) {
			s.fd_size = end.left;
			s.fd_proven = end.proven;
			if (s.fd_drop) {
				close(s.fd);
				s.fd = -1;
			}
		} else if (fd >= 0) {
			// Another file was given while the transfer wrote here.
			close(fd);
		}
		s.fd_drop = false;
		next->ok = end.ok;
		next->stalled = end.stalled;
		next->cancelled = end.cancelled;
		set_state(*next, stream_entry::over);
		if (!next->ok && !next->cancelled) s.paused = true;
		// A thread left with nothing it may take waits for the caller: told at once.
		bool more = s.allowed && !s.paused && !queue.empty();
		for (const auto& e : s.taken) more |= e->state == stream_entry::queued;
		tell(!next->ok || !more);
		done.notify_all();
	}
	lock.unlock();
	for (const stream_parked_socket& p : s.parked) delete p.socket;
	s.parked.clear();
	http_thread = nullptr;
}

// ---- the client's side ---------------------------------------------------------

bool http_class::is_stream_slot(int slot_index)
{
	return slot_index >= http_slot_first_stream && slot_index < http_slot_count;
}

void http_class::start_streams()
{
	if (streams_) return;
	static std::once_flag once;
	std::call_once(once, [] { pthread_atfork(nullptr, nullptr, &http_streams::forget_in_child); });
	http_streams* st = new http_streams;
	st->news_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	st->news_call.store(news_call_);
	for (int i = 0; i < stream_slots; ++i) {
		stream_slot& s = st->slots[i];
		s.index = http_slot_first_stream + i;
		s.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
		s.hold.store(held_[s.index]);
		// The slot's file, given before, goes with it.
		s.fd = given_fd_[s.index];
		s.fd_size = given_size_[s.index] == http_size_unknown ? http_size_unknown : given_size_[s.index];
		given_fd_[s.index] = -1;
		given_size_[s.index] = http_size_unknown;
	}
	streams_ = st;
	for (stream_slot& s : st->slots) s.thread = std::thread([st, &s] { st->run(s); });
}

void http_class::stop_streams()
{
	http_streams* st = streams_;
	if (!st) return;
	{
		std::lock_guard<std::mutex> lock(st->m);
		st->quit = true;
		for (stream_slot& s : st->slots) {
			s.stop_mode.store(stop_cancel);
			s.stop.store(true);
			wake_fd(s.wake);
		}
		st->work.notify_all();
	}
	for (stream_slot& s : st->slots)
		if (s.thread.joinable()) s.thread.join();
	streams_ = nullptr;
	for (stream_slot& s : st->slots) {
		s.taken.clear();
		if (s.fd >= 0) close(s.fd);
		if (s.wake >= 0) close(s.wake);
	}
	st->queue.clear();
	if (st->news_fd >= 0) close(st->news_fd);
	delete st;
}

void http_class::stream_allow(int slot_index, bool take)
{
	if (!streams_ || !is_stream_slot(slot_index)) return;
	stream_slot& s = streams_->of(slot_index);
	std::lock_guard<std::mutex> lock(streams_->m);
	// A failed transfer not yet answered keeps the slot from taking more.
	bool failed = false;
	for (const auto& e : s.taken) failed |= e->state == stream_entry::over && !e->ok && e->order.transfer;
	if (s.allowed == take && (!s.paused || failed)) return;
	s.allowed = take;
	if (!failed) s.paused = false;
	if (take) streams_->work.notify_all();
}

void http_class::stream_queue(std::vector<http_order>& orders)
{
	if (!streams_ || orders.empty()) return;
	std::vector<std::unique_ptr<stream_entry>> made;
	for (http_order& o : orders) {
		std::unique_ptr<stream_entry> e(new stream_entry);
		e->order = std::move(o);
		if (e->order.transfer) entry_proxy(*e);
		made.push_back(std::move(e));
	}
	orders.clear();
	std::lock_guard<std::mutex> lock(streams_->m);
	for (auto& e : made) streams_->queue.push_back(std::move(e));
	streams_->work.notify_all();
}

size_t http_class::stream_queued() const
{
	if (!streams_) return 0;
	std::lock_guard<std::mutex> lock(streams_->m);
	return streams_->queue.size();
}

std::vector<http_order> http_class::stream_unqueue()
{
	std::vector<http_order> out;
	if (!streams_) return out;
	std::deque<std::unique_ptr<stream_entry>> q;
	{
		std::lock_guard<std::mutex> lock(streams_->m);
		q.swap(streams_->queue);
	}
	for (auto& e : q) out.push_back(std::move(e->order));
	return out;
}

int http_class::stream_next(int slot_index)
{
	if (!streams_ || !is_stream_slot(slot_index)) return -1;
	stream_slot& s = streams_->of(slot_index);
	std::lock_guard<std::mutex> lock(streams_->m);
	if (streams_->current(s)) return -1;
	for (auto it = s.taken.begin(); it != s.taken.end(); ++it) {
		stream_entry& e = **it;
		const int tag = e.order.tag;
		if (!e.order.transfer) {
			s.taken.erase(it);
			return tag;
		}
		e.had = true;
		s.seen_activity = s.activity.load(std::memory_order_relaxed);
		s.last_activity = xtim.elapsed;
		s.stall_due = false;
		last_failure[slot_index] = net_failure();
		return tag;
	}
	// Nothing taken: none is taken now either, until the caller allows it
	// (or starts a transfer of its own on the slot).
	s.allowed = false;
	return -1;
}

bool http_class::stream_ready(int slot_index)
{
	if (!streams_ || !is_stream_slot(slot_index)) return false;
	stream_slot& s = streams_->of(slot_index);
	std::lock_guard<std::mutex> lock(streams_->m);
	for (auto& e : s.taken)
		if (!e->had) return e->state == stream_entry::over;
	return false;
}

bool http_class::stream_current(int slot_index)
{
	if (!streams_ || !is_stream_slot(slot_index)) return false;
	std::lock_guard<std::mutex> lock(streams_->m);
	return streams_->current(streams_->of(slot_index)) != nullptr;
}

bool http_class::stream_pending() const
{
	if (!streams_) return false;
	std::lock_guard<std::mutex> lock(streams_->m);
	if (!streams_->queue.empty()) return true;
	for (const stream_slot& s : streams_->slots)
		if (!s.taken.empty()) return true;
	return false;
}

bool http_class::stream_working() const
{
	if (!streams_) return false;
	std::lock_guard<std::mutex> lock(streams_->m);
	for (const stream_slot& s : streams_->slots) {
		for (const auto& e : s.taken)
			if (e->state != stream_entry::over) return true;
		if (!streams_->queue.empty() && s.allowed && !s.paused) return true;
	}
	return false;
}

std::vector<int> http_class::stream_cancel(int slot_index)
{
	std::vector<int> tags;
	if (!streams_ || !is_stream_slot(slot_index)) return tags;
	http_streams& st = *streams_;
	stream_slot& s = st.of(slot_index);
	std::deque<std::unique_ptr<stream_entry>> gone;
	{
		std::unique_lock<std::mutex> lock(st.m);
		s.allowed = false;
		s.paused = false;
		st.stop_running(s, stop_cancel, lock);
		for (auto& e : s.taken)
			if (!e->had) tags.push_back(e->order.tag);
		gone.swap(s.taken);
	}
	return tags;
}

unsigned long long http_class::stream_news() const { return streams_ ? streams_->news.load() : 0; }

void http_class::stream_tell_downloads(bool on)
{
	if (streams_) streams_->tell_downloads.store(on, std::memory_order_relaxed);
}

void http_class::stream_low_water(size_t orders)
{
	if (!streams_) return;
	std::lock_guard<std::mutex> lock(streams_->m);
	streams_->low_water = orders;
}

void http_class::wait_streams(unsigned long long since, int max_ms)
{
	if (!streams_ || max_ms <= 0) return;
	http_streams& st = *streams_;
	st.watchers.fetch_add(1);
	// News before the watch began wrote nothing: it is seen here.
	if (st.news.load() == since) {
		pollfd p{st.news_fd, POLLIN, 0};
		if (::poll(&p, 1, max_ms) > 0) drain_fd(st.news_fd);
	}
	st.watchers.fetch_sub(1);
}

void http_class::stream_news_call(void (*call)())
{
	news_call_ = call;
	if (streams_) streams_->news_call.store(call);
}

void http_class::stream_hold(int slot_index, bool hold)
{
	if (!is_stream_slot(slot_index)) return;
	held_[slot_index] = hold;
	if (!streams_) return;
	stream_slot& s = streams_->of(slot_index);
	s.hold.store(hold);
	if (!hold) {
		std::lock_guard<std::mutex> lock(streams_->m);
		streams_->work.notify_all();
	}
}

int http_class::stream_check(int slot_index, const std::string& server, const std::string& path,
                             const std::string& local)
{
	http_streams& st = *streams_;
	stream_slot& s = st.of(slot_index);
	std::unique_ptr<stream_entry> answered;
	bool fail_now = false;
	{
		std::unique_lock<std::mutex> lock(st.m);
		stream_entry* cur = st.current(s);
		// A name already known not to resolve fails on this first call, as
		// on a polled slot: nothing for the thread to find out.
		if (!cur && http_names_known_failed(UseProxy(server.c_str(), 80) ? proxy_host : server)) fail_now = true;
		if (!cur && !fail_now) {
			// A transfer of the caller's own, before whatever the slot took.
			std::unique_ptr<stream_entry> e(new stream_entry);
			e->direct = true;
			e->had = true;
			e->keep = keep_[slot_index];
			e->local = local;
			e->order.tag = -1;
			e->order.server = server;
			e->order.path = path;
			e->order.limit = limit_[slot_index];
			limit_[slot_index] = -1;
			e->order.body_most = body_most_[slot_index];
			e->order.work = std::move(then_work_[slot_index]);
			entry_proxy(*e);
			cur = e.get();
			s.taken.push_front(std::move(e));
			s.paused = false;
			s.seen_activity = s.activity.load(std::memory_order_relaxed);
			s.last_activity = xtim.elapsed;
			s.stall_due = false;
			last_failure[slot_index] = net_failure();
			st.work.notify_all();
		}
		if (fail_now) {
			// Below, without the lock.
		} else if (cur->state != stream_entry::over) {
			// The stall time on the frame clock, from the last sign of life.
			const unsigned long long a = s.activity.load(std::memory_order_relaxed);
			if (a != s.seen_activity) {
				s.seen_activity = a;
				s.last_activity = xtim.elapsed;
				s.stall_due = false;
			}
			if (xtim.elapsed - s.last_activity <= http_stall_seconds) return net_busy;
			// Nothing for the stall time: stalled once its thread has looked
			// at the transfer since and still found nothing. A thread kept
			// from its core meanwhile has not, nor one doing the work on a
			// body that is in: what came meanwhile counts.
			if (!s.stall_due) {
				s.stall_due = true;
				s.looks_when_due = s.looks.load();
				wake_fd(s.wake);
				return net_busy;
			}
			if (s.looks.load() == s.looks_when_due || s.activity.load() != s.seen_activity) return net_busy;
			if (cur->state == stream_entry::queued) {
				set_state(*cur, stream_entry::over);
				cur->stalled = true;
				s.paused = true;
			} else {
				// Its thread lets go of it; a lookup that never ended counts as a name not found.
				st.stop_running(s, s.resolving.load() ? stop_not_found : stop_stalled, lock);
			}
		}
		for (auto it = s.taken.begin(); !fail_now && it != s.taken.end(); ++it)
			if (it->get() == cur) {
				answered = std::move(*it);
				s.taken.erase(it);
				break;
			}
	}
	if (fail_now) {
		last_failure[slot_index] = net_failure();
		std::map<std::string, std::string> headers = http_request_headers(server);
		down_class* d = new down_class(server.c_str(), 80, path.c_str(), false, &headers, nullptr, 0, local.c_str());
		if (d->mError == 0 || d->mResolving) {
			// Its quiet time ended meanwhile: asked again, by the thread as any transfer.
			delete d;
			return stream_check(slot_index, server, path, local);
		}
		limit_[slot_index] = -1;
		finished_work_[slot_index] = std::move(then_work_[slot_index]);
		return failed_answer(slot_index, d, false, true, server, path);
	}
	stream_entry& e = *answered;
	down_class* d = e.d;
	e.d = nullptr;
	finished_work_[slot_index] = std::move(e.order.work);
	if (e.ok) {
		delete d;
		if (kept_fd_[slot_index] >= 0) close(kept_fd_[slot_index]);
		kept_fd_[slot_index] = e.kept_fd;
		e.kept_fd = -1;
		kept_size_[slot_index] = e.kept_size;
		kept_body_[slot_index].swap(e.kept_body);
		return net_finished;
	}
	if (e.stalled || (!d && !e.ok)) {
		// Never started: nothing came at all.
		net_failure f;
		f.kind = net_fail_stalled;
		if (d) {
			if (!d->mReached) d->forget_address();  // the connection never came
			f = http_describe_stall(*d);
		}
		last_failure[slot_index] = f;
		delete d;
		return net_failed;
	}
	const bool complete = d->mExpected == d->mReceived;
	return failed_answer(slot_index, d, complete, d->in_error(), server, path);
}

void http_class::stream_use_file(int slot_index, int fd, long long size)
{
	stream_slot& s = streams_->of(slot_index);
	std::lock_guard<std::mutex> lock(streams_->m);
	if (s.fd >= 0 && s.fd != fd) {
		if (s.fd_in_use == s.fd) {
			// The running transfer writes there: closed once it is over.
			s.fd_drop = true;
			if (fd < 0) return;
		} else {
			close(s.fd);
		}
	}
	s.fd = fd;
	s.fd_size = size;
	s.fd_proven = false;
	if (fd >= 0) s.fd_drop = false;
}

bool http_class::stream_has_file(int slot_index) const
{
	stream_slot& s = streams_->of(slot_index);
	std::lock_guard<std::mutex> lock(streams_->m);
	return s.fd >= 0 && !s.fd_drop;
}

bool http_class::transfer_progress(int slot_index, long long* received, long long* expected, bool* server_closed)
{
	bool closed_dummy;
	if (!server_closed) server_closed = &closed_dummy;
	if (slot_index < 0 || slot_index >= http_slot_count) return false;
	if (streams_ && is_stream_slot(slot_index)) {
		stream_slot& s = streams_->of(slot_index);
		std::lock_guard<std::mutex> lock(streams_->m);
		const stream_entry* cur = streams_->current(s);
		if (!cur || cur->state == stream_entry::queued) return false;
		if (cur->state == stream_entry::over) {
			*received = cur->received;
			*expected = cur->expected;
			*server_closed = cur->d && cur->d->socket_received_release();
			return true;
		}
		*received = s.received.load(std::memory_order_relaxed);
		*expected = s.expected.load(std::memory_order_relaxed);
		*server_closed = s.released.load(std::memory_order_relaxed);
		return true;
	}
	down_class* d = slot[slot_index];
	if (!d) return false;
	*received = d->mReceived;
	*expected = d->mExpected;
	*server_closed = d->socket_received_release();
	return true;
}

unsigned long long http_class::stream_activity() const
{
	if (!streams_) return 0;
	unsigned long long sum = streams_->news.load();
	for (const stream_slot& s : streams_->slots) sum += s.activity.load(std::memory_order_relaxed);
	return sum;
}
