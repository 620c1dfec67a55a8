#pragma once
// A run in a process of its own: another run of the installer beside the
// test's, or one that is killed part way. The child never goes back into the
// test's own code: it ends with _exit.
#include <sys/types.h>

#include <functional>
#include <string>

namespace vtest {

// fork() for tests: with nothing of the parent's output buffered, and once
// the test servers hold still (see servers_held).
pid_t fork_process();

struct child_result {
	bool hung = false;  // not ended in time: killed
	int status = -1;    // exit status; -1 when a signal ended it
	int signal = 0;     // the signal that ended it, 0 for an exit
	std::string said;   // what the child's function returned
};

struct child {
	pid_t pid = -1;
	int out = -1;  // the parent's end of the child's pipe
};

// Forks a child that runs fn, writes what it returns to the parent and ends
// with 0 (1 when that write failed, 2 when fn threw; what it threw is said).
child start_child(const std::function<std::string()>& fn);
// What the child said and how it ended; killed when it has not ended within
// `seconds` (hung).
child_result finish_child(const child& c, double seconds = 60);
child_result in_child(const std::function<std::string()>& fn, double seconds = 60);
// A child that ends with the status fn returns, saying nothing.
child_result in_child_status(const std::function<int()>& fn, double seconds = 60);

// Another process holding the lock (flock) of a file, as another run of the
// installer holds the lock of its lists: taken when this is made, kept until
// let_go() (or until this goes), and never past the life of the process that
// made it.
class flock_holder {
public:
	explicit flock_holder(const std::string& lock_file);
	~flock_holder() { let_go(); }
	flock_holder(const flock_holder&) = delete;
	flock_holder& operator=(const flock_holder&) = delete;
	bool held() const { return held_; }
	// The holder is killed, as a stopped run of the installer may be.
	void let_go();

private:
	child holder_;
	bool held_ = false;
};

}  // namespace vtest
