// The record of server addresses by name that the transfers share, and its lookup helper.
#include "DIzivoz/OOPS_cpp/http_names.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "DIzivoz/Sockets/PCSBSocket.h"
#include "DIzivoz/UTL/UTL_xtim.h"

// A name's states in the record, and the function that moves it from each
// (now is the monotonic clock; fresh_until and quiet_until are the entry's):
//
//   never asked --http_names_lookup(may_wait)----------------> fresh, or failed and quiet
//        |          (resolved on the calling thread; other
//        |          threads find it asking meanwhile)
//        +-------http_names_lookup(!may_wait), http_names_ahead:
//                ask_on_helper ----------------------------> asking
//
//   asking ------helper_run: note_answer(an address) -------> fresh
//        +-------helper_run: note_answer(none) -------------> failed and quiet
//
//   fresh -------now reaches fresh_until --------------------> stale
//                (the address is still given out)
//   stale -------http_names_lookup, http_names_ahead:
//                ask_on_helper ----------------------------> stale and asked again
//   stale and asked again
//        +-------helper_run: note_answer(an address) -------> fresh
//        +-------helper_run: note_answer(none) -------------> stale, not asked again
//                (the old address still connects)              before quiet_until
//
//   fresh, stale --http_names_failed(its serial) -----------> no address, not quiet:
//                                                              the next http_names_lookup
//                                                              asks on the helper (asking)
//   failed and quiet
//        +-------http_names_lookup, http_names_ahead once
//                now reaches quiet_until: ask_on_helper ---> asking
//                (before that name_failed, with no lookup)
//
//   any state ---http_names_forget (the tests' own) --------> never asked (an answer
//                                                              still on its way is
//                                                              dropped when it comes)

namespace {

// Lookups at once on helpers: a silent resolver holds each for seconds, and
// a server list names up to ten servers.
const int most_helpers = 4;

struct name_entry {
	unsigned long address = 0;      // the answer given out, 0 none
	unsigned long long serial = 0;  // of that answer
	long long fresh_until = 0;      // asked again (on the helper) after this
	long long quiet_until = 0;      // after a failed ask: not asked before this
	bool asking = false;            // on the helper now
};

struct names_record {
	std::mutex m;
	std::map<std::string, name_entry> entries;
	std::deque<std::pair<std::string, unsigned long long>> queue;  // name, epoch it was asked in
	int helpers = 0;
	unsigned long long epoch = 0;  // forget() starts a new one: older answers are dropped
	unsigned long long serials = 0;
	int event = -1;
};

names_record& record();

// A child made by fork has none of the helpers: what they were asking is
// asked again there when wanted.
void before_fork() { record().m.lock(); }
void after_fork_in_parent() { record().m.unlock(); }
void after_fork_in_child()
{
	names_record& r = record();
	r.helpers = 0;
	r.queue.clear();
	++r.epoch;
	for (auto& e : r.entries) e.second.asking = false;
	// A wake of its own: the parent's counter is shared across the fork.
	if (r.event >= 0) close(r.event);
	r.event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	r.m.unlock();
}

// Made on first use and never destroyed: a helper may still be asking at exit.
names_record& record()
{
	static names_record* r = [] {
		names_record* made = new names_record;
		made->event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
		pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
		return made;
	}();
	return *r;
}

bool dotted_quad(const std::string& name)
{
	in_addr a;
	return inet_pton(AF_INET, name.c_str(), &a) == 1;
}

void note_answer(names_record& r, name_entry& e, unsigned long address, long long now)
{
	if (address != 0) {
		e.address = address;
		e.serial = ++r.serials;
		e.fresh_until = now + http_name_fresh_ms;
		e.quiet_until = 0;
	} else {
		// A kept answer stays in use when asking again fails: it still connects.
		e.quiet_until = now + http_name_quiet_ms;
	}
}

void helper_run()
{
	names_record& r = record();
	std::unique_lock<std::mutex> lock(r.m);
	while (!r.queue.empty()) {
		const std::pair<std::string, unsigned long long> job = r.queue.front();
		r.queue.pop_front();
		lock.unlock();
		const unsigned long address = PCSBSocket::LookupAddress(job.first.c_str());
		lock.lock();
		if (job.second == r.epoch) {
			auto it = r.entries.find(job.first);
			if (it != r.entries.end()) {
				it->second.asking = false;
				note_answer(r, it->second, address, UTL_monotonic_ms());
			}
		}
		if (r.event >= 0) {
			const uint64_t one = 1;
			ssize_t w = write(r.event, &one, sizeof(one));
			(void)w;
		}
	}
	--r.helpers;
}

// With r.m held.
void ask_on_helper(names_record& r, const std::string& name, name_entry& e)
{
	e.asking = true;
	r.queue.push_back({name, r.epoch});
	if (r.helpers >= most_helpers) return;
	++r.helpers;
	try {
		std::thread(helper_run).detach();
	} catch (const std::system_error&) {
		--r.helpers;
		if (r.helpers > 0) return;  // a running helper takes it
		// No thread to ask on: the name counts as failed for its quiet time.
		r.queue.pop_back();
		e.asking = false;
		note_answer(r, e, 0, UTL_monotonic_ms());
	}
}

name_answer answer_of(const name_entry& e)
{
	name_answer a;
	if (e.address != 0) {
		a.state = name_found;
		a.address = e.address;
		a.serial = e.serial;
	} else {
		a.state = e.asking ? name_pending : name_failed;
	}
	return a;
}

}  // namespace

name_answer http_names_lookup(const std::string& name, bool may_wait)
{
	if (name.empty() || dotted_quad(name)) {
		name_answer a;
		a.address = PCSBSocket::LookupAddress(name.c_str());
		a.state = a.address ? name_found : name_failed;
		return a;
	}
	names_record& r = record();
	std::unique_lock<std::mutex> lock(r.m);
	auto it = r.entries.find(name);
	if (it == r.entries.end() && may_wait) {
		// First ask of this name: the resolver's answer now, as the lookup
		// at a transfer's start always gave it. Meanwhile the name is being
		// asked: transfers starting on other threads wait for this answer
		// rather than ask again.
		r.entries[name].asking = true;
		const unsigned long long epoch = r.epoch;
		lock.unlock();
		const unsigned long address = PCSBSocket::LookupAddress(name.c_str());
		lock.lock();
		name_entry& e = r.entries[name];
		if (epoch == r.epoch) e.asking = false;
		note_answer(r, e, address, UTL_monotonic_ms());
		if (r.event >= 0) {
			const uint64_t one = 1;
			ssize_t w = write(r.event, &one, sizeof(one));
			(void)w;
		}
		return answer_of(e);
	}
	name_entry& e = r.entries[name];
	const long long now = UTL_monotonic_ms();
	if (e.address != 0) {
		// An old answer is still given out while its successor is asked for.
		if (!e.asking && now >= e.fresh_until && now >= e.quiet_until) ask_on_helper(r, name, e);
		return answer_of(e);
	}
	if (!e.asking && now >= e.quiet_until) ask_on_helper(r, name, e);
	return answer_of(e);
}

bool http_names_known_failed(const std::string& name)
{
	if (name.empty()) return true;
	if (dotted_quad(name)) return false;
	names_record& r = record();
	std::lock_guard<std::mutex> lock(r.m);
	auto it = r.entries.find(name);
	if (it == r.entries.end()) return false;
	const name_entry& e = it->second;
	return e.address == 0 && !e.asking && UTL_monotonic_ms() < e.quiet_until;
}

void http_names_ahead(const std::string& name)
{
	if (name.empty() || dotted_quad(name)) return;
	names_record& r = record();
	std::lock_guard<std::mutex> lock(r.m);
	name_entry& e = r.entries[name];
	const long long now = UTL_monotonic_ms();
	if (e.asking || now < e.quiet_until || (e.address != 0 && now < e.fresh_until)) return;
	ask_on_helper(r, name, e);
}

void http_names_failed(const std::string& name, unsigned long long serial)
{
	if (serial == 0) return;
	names_record& r = record();
	std::lock_guard<std::mutex> lock(r.m);
	auto it = r.entries.find(name);
	// Only the answer that connection used: a newer one is left alone.
	if (it == r.entries.end() || it->second.serial != serial) return;
	it->second.address = 0;
	it->second.serial = 0;
}

int http_names_event() { return record().event; }

void http_names_event_drain()
{
	uint64_t count;
	const int fd = record().event;
	if (fd < 0) return;
	ssize_t got = read(fd, &count, sizeof(count));
	(void)got;
}

void http_names_forget()
{
	names_record& r = record();
	std::lock_guard<std::mutex> lock(r.m);
	r.entries.clear();
	r.queue.clear();
	++r.epoch;
}
