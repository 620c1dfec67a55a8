// The dialing and closing helper threads of the polled sockets.
#include "DIzivoz/Sockets/socket_helpers.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "DIzivoz/Sockets/PCSBSocket.h"

// The one way into PCSBSocket::DialNow.
class socket_dial_helper {
public:
	static void dial(PCSBSocket* s) { PCSBSocket::DialNow(s); }
};

namespace {

// Sockets closed in one hand-over: one wake of the closer for several files.
const size_t close_group = 8;
// Sockets waiting for the closer at most: a closer starved of processor time
// would otherwise hold ever more of them, and their ports, until no
// connection can be made. Beyond this the polling thread closes its own.
const size_t close_backlog_most = 48;

class dialer {
public:
	dialer()
	{
		event_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
		std::thread([this] {
			pthread_setname_np(pthread_self(), "socket dialer");
			run();
		}).detach();
	}

	void post(PCSBSocket* s)
	{
		std::lock_guard<std::mutex> lock(m_);
		queue_.push_back(s);
		if (asleep_) work_.notify_one();
	}

	void drain()
	{
		uint64_t count;
		if (event_ >= 0) {
			ssize_t r = read(event_, &count, sizeof(count));
			(void)r;
		}
	}

	void forget(PCSBSocket* s)
	{
		std::unique_lock<std::mutex> lock(m_);
		auto it = std::find(queue_.begin(), queue_.end(), s);
		if (it != queue_.end()) {
			queue_.erase(it);
			return;
		}
		++forgetting_;
		while (running_ == s) done_.wait(lock);
		--forgetting_;
	}

	int event() const { return event_; }
	void watch(int delta) { watchers_.fetch_add(delta); }

private:
	void run()
	{
		std::unique_lock<std::mutex> lock(m_);
		for (;;) {
			while (queue_.empty()) {
				asleep_ = true;
				work_.wait(lock);
				asleep_ = false;
			}
			PCSBSocket* s = queue_.front();
			queue_.pop_front();
			running_ = s;
			lock.unlock();
			// The last touch of s: from here its owner may delete it.
			socket_dial_helper::dial(s);
			if (watchers_.load() > 0 && event_ >= 0) {
				const uint64_t one = 1;
				ssize_t w = write(event_, &one, sizeof(one));
				(void)w;
			}
			lock.lock();
			running_ = nullptr;
			if (forgetting_ > 0) done_.notify_all();
		}
	}

	std::mutex m_;
	std::condition_variable work_, done_;
	std::deque<PCSBSocket*> queue_;
	PCSBSocket* running_ = nullptr;
	bool asleep_ = false;
	int forgetting_ = 0;
	int event_ = -1;
	std::atomic<int> watchers_{0};
};

class closer {
public:
	closer()
	{
		std::thread([this] {
			pthread_setname_np(pthread_self(), "socket closer");
			run();
		}).detach();
	}

	void give(std::vector<PCSBSocket*>& sockets, bool wait)
	{
		std::unique_lock<std::mutex> lock(m_);
		queue_.insert(queue_.end(), sockets.begin(), sockets.end());
		backlog_.fetch_add(sockets.size());
		sockets.clear();
		if (asleep_ && !queue_.empty()) work_.notify_one();
		if (!wait) return;
		while (!queue_.empty() || busy_ > 0) idle_.wait(lock);
	}

	// Given and not yet closed.
	size_t backlog() const { return backlog_.load(std::memory_order_relaxed); }

private:
	void run()
	{
		std::vector<PCSBSocket*> now;
		std::unique_lock<std::mutex> lock(m_);
		for (;;) {
			while (queue_.empty()) {
				asleep_ = true;
				work_.wait(lock);
				asleep_ = false;
			}
			now.swap(queue_);
			busy_ = now.size();
			lock.unlock();
			for (PCSBSocket* s : now) {
				delete s;
				backlog_.fetch_sub(1);
			}
			now.clear();
			lock.lock();
			busy_ = 0;
			if (queue_.empty()) idle_.notify_all();
		}
	}

	std::mutex m_;
	std::condition_variable work_, idle_;
	std::vector<PCSBSocket*> queue_;
	std::atomic<size_t> backlog_{0};
	size_t busy_ = 0;
	bool asleep_ = false;
};

// Made on first use and never destroyed: the client's own clean-up at exit
// still closes through them. A child process made by fork has none of its
// parent's threads: it starts its own, and leaves the parent's objects be.
std::atomic<dialer*> the_dialer{nullptr};
std::atomic<closer*> the_closer{nullptr};
// The parent's, in a child: kept reachable (a leak check in the child
// would count them otherwise), never used.
dialer* parents_dialer = nullptr;
closer* parents_closer = nullptr;

std::mutex& made_lock()
{
	static std::mutex* m = new std::mutex;
	return *m;
}

// The polling thread's group not yet handed over.
std::vector<PCSBSocket*>& gathering()
{
	static std::vector<PCSBSocket*>* g = new std::vector<PCSBSocket*>;
	return *g;
}

// Held across fork, so that the child never inherits it locked halfway
// through making a helper.
void before_fork() { made_lock().lock(); }
void after_fork_in_parent() { made_lock().unlock(); }
void after_fork_in_child()
{
	parents_dialer = the_dialer.exchange(nullptr);
	parents_closer = the_closer.exchange(nullptr);
	gathering().clear();  // the parent's to close
	made_lock().unlock();
}

void on_fork_once()
{
	static std::once_flag once;
	std::call_once(once, [] { pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child); });
}

// The helper in slot, made on first use.
template <class helper>
helper& made_once(std::atomic<helper*>& slot)
{
	if (helper* h = slot.load(std::memory_order_acquire)) return *h;
	std::lock_guard<std::mutex> lock(made_lock());
	on_fork_once();
	if (!slot.load()) slot.store(new helper);
	return *slot.load();
}

dialer& get_dialer() { return made_once(the_dialer); }
closer& get_closer() { return made_once(the_closer); }

}  // namespace

void socket_helper_dial(PCSBSocket* s) { get_dialer().post(s); }

void socket_helper_forget_dial(PCSBSocket* s)
{
	if (dialer* d = the_dialer.load(std::memory_order_acquire)) d->forget(s);
}

int socket_helper_dial_event() { return get_dialer().event(); }
void socket_helper_dial_event_drain() { get_dialer().drain(); }
void socket_helper_watch_begin() { get_dialer().watch(1); }
void socket_helper_watch_end() { get_dialer().watch(-1); }

void socket_helper_close(PCSBSocket* s)
{
	std::vector<PCSBSocket*>& g = gathering();
	const closer* c = the_closer.load(std::memory_order_acquire);
	if (c && c->backlog() + g.size() >= close_backlog_most) {
		delete s;  // the closer is behind
		return;
	}
	g.push_back(s);
	if (g.size() >= close_group) get_closer().give(g, false);
}

void socket_helper_close_flush(bool wait)
{
	std::vector<PCSBSocket*>& g = gathering();
	if (g.empty() && (!wait || !the_closer.load())) return;
	get_closer().give(g, wait);
}

size_t socket_helper_closing()
{
	closer* c = the_closer.load(std::memory_order_acquire);
	return gathering().size() + (c ? c->backlog() : 0);
}
