#pragma once
// What a transfer made on a stream thread uses in place of the polling
// thread's own: its receive buffer, its file buffers, its count of activity
// (the stall time is the polling thread's frame clock), the proxy as the
// order was given, and its own keeping of finished connections.
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

class PCSBSocket;
class down_class;
struct net_failure;

const size_t http_scratch_size = 65536;

struct http_thread_context {
	// Receive buffer of http_scratch_size bytes; its pages are touched only
	// as far as answers fill it.
	std::unique_ptr<char[]> scratch;
	std::vector<std::vector<char>> spare;      // file buffers of finished transfers
	// The body buffer the thread keeps: a body whose told length is within
	// the transfer's bound is read straight into it and worked on from
	// there. Grown to the largest such body, never given back while the
	// thread lives: a block made afresh for every body costs its pages'
	// faults each time. Its pages are touched only as far as bodies fill it.
	struct free_body {
		void operator()(char* p) const { std::free(p); }
	};
	std::unique_ptr<char, free_body> body;
	size_t body_room = 0;
	std::atomic<unsigned long long>* activity = nullptr;  // grows with every sign of life
	bool use_proxy = false;
	std::string proxy_host;
	unsigned short proxy_port = 0;
	// A finished connection whose server has not closed yet: closed here
	// once it has, or after a while (see http_park_ms).
	void (*park)(void* owner, PCSBSocket* s) = nullptr;
	void* owner = nullptr;
};

// Set on a stream thread while it runs a transfer; null elsewhere.
extern thread_local http_thread_context* http_thread;

// What a transfer that waited out the stall time without its file met.
net_failure http_describe_stall(down_class& d);
