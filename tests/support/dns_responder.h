#pragma once
// A name server on loopback for tests and benchmarks, and a private network
// in which the system resolver asks it: names answered from a table, after a
// set delay or never, and every query counted.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace vtest {

// Moves this process into a network and mount namespace of its own (with a
// user namespace of its own where that is the only way): loopback up, and
// /etc/resolv.conf naming 127.0.0.1 (with resolver_options as its options
// line, e.g. "timeout:1 attempts:1"), an /etc/hosts that knows localhost
// only and hosts looked up in that file, then by name server, over the
// system's files (their stand-ins are written into folder). The process must
// have no other thread yet. Empty when done, else why not.
std::string enter_private_network(const std::string& folder, const std::string& resolver_options = "");

class dns_responder {
public:
	// Listens on 127.0.0.1:port over UDP; ok() tells whether it could.
	explicit dns_responder(unsigned short port = 53);
	~dns_responder();

	dns_responder(const dns_responder&) = delete;
	dns_responder& operator=(const dns_responder&) = delete;

	bool ok() const { return fd_ >= 0; }
	// The IPv4 address (dotted quad) a name answers with; "" makes it unknown
	// (answered "no such name"). Names compare without regard to case.
	void set_address(const std::string& name, const std::string& address);
	void set_delay_ms(int ms) { delay_ms_ = ms; }
	// Queries are counted but never answered: all, or those for one name.
	void set_silent(bool silent) { silent_ = silent; }
	void set_silent(const std::string& name, bool silent);
	// Queries received, of any type: all, or those for one name.
	int queries() const { return total_.load(); }
	int queries_for(const std::string& name) const;
	void reset_counts();

private:
	void run();

	int fd_ = -1;
	int wake_[2] = {-1, -1};
	std::atomic<int> delay_ms_{0};
	std::atomic<bool> silent_{false};
	std::atomic<int> total_{0};
	mutable std::mutex lock_;
	std::map<std::string, uint32_t> addresses_;  // lower-case name -> network byte order
	std::map<std::string, int> counts_;
	std::set<std::string> silent_names_;  // lower case
	std::thread thread_;
};

}  // namespace vtest
