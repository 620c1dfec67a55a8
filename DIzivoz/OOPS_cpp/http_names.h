#pragma once
// The transfers' record of server addresses, by name: a name is asked of the
// resolver once, and its answer kept, so many files from one server cost one
// lookup. A name whose connection failed, whose answer is old, or that is
// looked up ahead of its first transfer, is asked on a helper thread, so the
// polling thread does not wait for the resolver again.
#include <string>

enum { name_found = 0, name_failed = 1, name_pending = 2 };

struct name_answer {
	int state = name_failed;
	unsigned long address = 0;      // network byte order; 0 unless found
	unsigned long long serial = 0;  // this answer, for http_names_failed; 0 when not kept
};

// Kept this long (ms), then asked again on the helper while still used.
const long long http_name_fresh_ms = 60000;
// A name that could not be resolved is not asked again for this long (ms):
// about what the system resolver takes to give up on a silent server (5 s,
// tried twice), so a dead resolver is asked once in that time, not once a
// file; short beside the engine's retry waits, so a network that comes back
// is used by the next try.
const long long http_name_quiet_ms = 10000;

// The address of name for a transfer's start. A dotted quad is converted
// without the record. A name never asked before is resolved now, on this
// thread, when may_wait (as PCSBSocket::LookupAddress). A name whose answer is
// being fetched on the helper is name_pending: ask again (without waiting)
// until it is not. A name that failed is name_failed without a lookup until
// its quiet time is over; then it is asked on the helper.
name_answer http_names_lookup(const std::string& name, bool may_wait);
// Whether a lookup of name now would fail without asking anyone (it failed
// and its quiet time is not over); nothing is asked.
bool http_names_known_failed(const std::string& name);
// Starts the name's lookup on the helper unless an answer is kept or on its way.
void http_names_ahead(const std::string& name);
// A connection to the address of that answer failed: it is not given out
// again, and the next transfer asks the resolver anew (on the helper).
void http_names_failed(const std::string& name, unsigned long long serial);
// Turns readable whenever a helper's lookup ends; http_names_event_drain
// empties it once the poller has seen it.
int http_names_event();
void http_names_event_drain();
// Forgets every name (an answer on its way is dropped when it comes). The
// tests' own: a program keeps its record for as long as it runs.
void http_names_forget();
