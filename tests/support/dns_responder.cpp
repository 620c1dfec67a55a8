// A loopback name server answering from a table, and the private network whose resolver asks it.
#include "tests/support/dns_responder.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

namespace vtest {

namespace {

// Lower-cases the name and strips trailing dots, so "Files.Example." and "files.example" share one
// key in every table and count below.
std::string lower(std::string s)
{
	for (char& c : s) c = (char)std::tolower((unsigned char)c);
	while (!s.empty() && s.back() == '.') s.pop_back();
	return s;
}

// The result is false when the file cannot be opened or the text cannot be flushed.
bool write_text(const std::string& path, const std::string& text)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << text;
	return (bool)out.flush();
}

// Writes the whole line in one write() call, as the /proc id map files require; false if the open
// fails or the write is short.
bool write_id_map(const char* file, const std::string& line)
{
	const int fd = open(file, O_WRONLY | O_CLOEXEC);
	if (fd < 0) return false;
	const bool ok = write(fd, line.data(), line.size()) == (ssize_t)line.size();
	close(fd);
	return ok;
}

// Uses errno as it stands, so callers must call this right after the failing call.
std::string os_text(const char* what) { return std::string(what) + ": " + strerror(errno); }

// The question's name (dotted, as asked), its type and where the question
// ends; false for anything but a plain query.
bool read_question(const unsigned char* p, size_t n, std::string* name, int* type, size_t* end)
{
	// The header is 12 bytes. A message with the reply bit set, or with no question, is turned
	// down. The labels after the header are read until the zero byte that ends the name.
	if (n < 12 || (p[2] & 0x80) || ((p[4] << 8) | p[5]) < 1) return false;
	size_t at = 12;
	name->clear();
	while (at < n && p[at] != 0) {
		const size_t len = p[at];
		// A label longer than 63, or one whose bytes would reach the end of the datagram, rejects
		// the query.
		if (len > 63 || at + 1 + len >= n) return false;
		if (!name->empty()) *name += '.';
		name->append((const char*)p + at + 1, len);
		at += 1 + len;
	}
	// The zero byte plus 2 type bytes and 2 class bytes must fit, so end points just past the
	// class.
	if (at + 5 > n) return false;
	*type = (p[at + 1] << 8) | p[at + 2];
	*end = at + 5;
	return true;
}

}  // namespace

std::string enter_private_network(const std::string& folder, const std::string& resolver_options)
{
	// Read before any unshare, because in a new user namespace with no map yet these calls no
	// longer give the outside ids.
	const uid_t uid = geteuid();
	const gid_t gid = getegid();
	if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
		// Without the rights for these, a user namespace of our own grants them.
		if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0) return os_text("unshare");
		// The result is not checked; only the two maps below decide success. Mapping id 0 to the
		// caller makes it root inside, which the mount and loopback calls need.
		write_id_map("/proc/self/setgroups", "deny");
		if (!write_id_map("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
		    !write_id_map("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
			return os_text("user namespace mapping");
	}
	// Nothing mounted here may reach the system's own mounts.
	if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return os_text("private mounts");
	const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
	// A new network namespace starts with loopback down. The flags are read, IFF_UP is added and
	// they are written back.
	const bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0 &&
	                (ifr.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
	// Taken before close() so that errno is still the one from the failing ioctl.
	const std::string why_not_up = up ? "" : os_text("loopback up");
	if (s >= 0) close(s);
	if (!up) return why_not_up;
	// "x" becomes "x/". An empty folder stays empty, so the files are written relative to the
	// working folder.
	const std::string dir = folder.empty() || folder.back() == '/' ? folder : folder + "/";
	const std::pair<const char*, std::string> files[] = {
	    {"resolv.conf", "nameserver 127.0.0.1\n" + (resolver_options.empty() ? "" : "options " + resolver_options + "\n")},
	    {"hosts", "127.0.0.1 localhost\n"},
	    {"nsswitch.conf", "hosts: files dns\n"},
	};
	for (const auto& f : files) {
		const std::string mine = dir + f.first;
		const std::string theirs = std::string("/etc/") + f.first;
		if (!write_text(mine, f.second)) return "could not write " + mine;
		if (mount(mine.c_str(), theirs.c_str(), nullptr, MS_BIND, nullptr) != 0) return os_text(theirs.c_str());
	}
	return "";
}

dns_responder::dns_responder(unsigned short port)
{
	fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	sockaddr_in a;
	memset(&a, 0, sizeof(a));
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	a.sin_port = htons(port);
	// A failed bind leaves fd_ at -1, and ok() reports false.
	if (fd_ >= 0 && bind(fd_, (sockaddr*)&a, sizeof(a)) != 0) {
		close(fd_);
		fd_ = -1;
	}
	if (fd_ < 0 || pipe2(wake_, O_CLOEXEC) != 0) {
		if (fd_ >= 0) close(fd_);
		fd_ = -1;
		return;
	}
	// The thread starts only when the socket and the wake pipe both exist, so the destructor's
	// joinable() check also tells whether wake_ can be written.
	thread_ = std::thread([this] { run(); });
}

dns_responder::~dns_responder()
{
	if (thread_.joinable()) {
		const char x = 0;
		// One byte on the wake pipe makes run() return. The descriptors are closed only after the
		// join, so the thread never polls a closed one.
		ssize_t w = write(wake_[1], &x, 1);
		(void)w;
		thread_.join();
	}
	for (int fd : {fd_, wake_[0], wake_[1]})
		if (fd >= 0) close(fd);
}

void dns_responder::set_address(const std::string& name, const std::string& address)
{
	std::lock_guard<std::mutex> g(lock_);
	in_addr a;
	// An empty or unparsable address removes the name, and later queries for it get "no such
	// name".
	if (address.empty() || inet_pton(AF_INET, address.c_str(), &a) != 1)
		addresses_.erase(lower(name));
	else
		addresses_[lower(name)] = a.s_addr;
}

void dns_responder::set_silent(const std::string& name, bool silent)
{
	std::lock_guard<std::mutex> g(lock_);
	if (silent)
		silent_names_.insert(lower(name));
	else
		silent_names_.erase(lower(name));
}

// Zero for a name never asked.
int dns_responder::queries_for(const std::string& name) const
{
	std::lock_guard<std::mutex> g(lock_);
	auto it = counts_.find(lower(name));
	return it == counts_.end() ? 0 : it->second;
}

void dns_responder::reset_counts()
{
	// total_ is atomic, but it is cleared under the lock together with counts_ so the two stay in
	// step.
	std::lock_guard<std::mutex> g(lock_);
	counts_.clear();
	total_ = 0;
}

void dns_responder::run()
{
	using clock = std::chrono::steady_clock;
	struct due_answer {
		clock::time_point when;
		std::vector<unsigned char> bytes;
		sockaddr_in to;
	};
	// Answers held back by a delay, kept sorted by due time.
	std::vector<due_answer> due;  // in the order they fall due
	for (;;) {
		int wait_ms = -1;
		if (!due.empty()) {
			const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due.front().when - clock::now()).count();
			// duration_cast truncates, so 1 ms is added. With 2.4 ms left, count() gives 2 and the
			// wait is 3 ms, so poll does not wake early and spin. A time already past gives 0.
			wait_ms = (int)std::max<long long>(0, left + 1);
		}
		pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
		const int got = poll(p, 2, wait_ms);
		if (got < 0 && errno != EINTR) return;
		if (p[1].revents) return;
		const auto now = clock::now();
		// Sends every delayed answer whose time has come before it looks at new queries.
		while (!due.empty() && due.front().when <= now) {
			const due_answer& d = due.front();
			sendto(fd_, d.bytes.data(), d.bytes.size(), 0, (const sockaddr*)&d.to, sizeof(d.to));
			due.erase(due.begin());
		}
		if (!(p[0].revents & POLLIN)) continue;
		unsigned char q[512];
		sockaddr_in from;
		socklen_t fl = sizeof(from);
		const ssize_t n = recvfrom(fd_, q, sizeof(q), 0, (sockaddr*)&from, &fl);
		std::string name;
		int type = 0;
		size_t end = 0;
		if (n <= 0 || !read_question(q, (size_t)n, &name, &type, &end)) continue;
		uint32_t address = 0;
		bool known = false, quiet = false;
		{
			std::lock_guard<std::mutex> g(lock_);
			// Counted before the silence check, so silent names still show in queries() and
			// queries_for().
			++counts_[lower(name)];
			++total_;
			auto it = addresses_.find(lower(name));
			if (it != addresses_.end()) known = true, address = it->second;
			quiet = silent_names_.count(lower(name)) != 0;
		}
		if (silent_ || quiet) continue;
		// The question as asked; an A record for a known name asked for one;
		// "no such name" for an unknown name; nothing else for other types.
		std::vector<unsigned char> r(q, q + end);
		const bool answer = known && type == 1;
		r[2] = (unsigned char)(0x80 | (q[2] & 0x79));  // reply, same opcode and RD
		// Rcode 3 for an unknown name. A known name asked for another type gets rcode 0 and no
		// answer.
		r[3] = (unsigned char)(0x80 | (known ? 0 : 3));
		r[4] = 0, r[5] = 1;
		r[6] = 0, r[7] = answer ? 1 : 0;
		r[8] = r[9] = r[10] = r[11] = 0;
		if (answer) {
			// The answer record that follows the question; the four address bytes come next,
			// already in network order as stored.
			const unsigned char rec[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
			r.insert(r.end(), rec, rec + sizeof(rec));
			const unsigned char* a = (const unsigned char*)&address;
			r.insert(r.end(), a, a + 4);
		}
		const int delay = delay_ms_.load();
		if (delay <= 0) {
			sendto(fd_, r.data(), r.size(), 0, (const sockaddr*)&from, sizeof(from));
			continue;
		}
		due_answer d{now + std::chrono::milliseconds(delay), std::move(r), from};
		// upper_bound puts an answer after others due at the same time, so they keep their arrival
		// order. The delay can change between queries, so a later answer may fall due first.
		auto at = std::upper_bound(due.begin(), due.end(), d.when, [](clock::time_point t, const due_answer& x) { return t < x.when; });
		due.insert(at, std::move(d));
	}
}

}  // namespace vtest
