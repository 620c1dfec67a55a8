// Runs in processes of their own, with what they said and how they ended.
#include "tests/support/child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>

#include "tests/support/http_server.h"

namespace vtest {

pid_t fork_process()
{
	const servers_held still;
	// Nothing the parent buffered is written twice.
	std::fflush(nullptr);
	return fork();
}

namespace {
// Each side closes the pipe end it does not use, so the parent's read sees end of file once the
// child ends. A body that returns ends the child with 0. If pipe or fork fails, a child with pid
// -1 is returned.
child fork_child(const std::function<void(int out)>& body)
{
	int out[2];
	if (pipe(out) != 0) return {};
	const pid_t pid = fork_process();
	if (pid == 0) {
		close(out[0]);
		body(out[1]);
		_exit(0);
	}
	close(out[1]);
	if (pid < 0) {
		close(out[0]);
		return {};
	}
	return {pid, out[0]};
}
}  // namespace

child start_child(const std::function<std::string()>& fn)
{
	return fork_child([&](int out) {
		try {
			const std::string s = fn();
			const bool ok = write(out, s.data(), s.size()) == (ssize_t)s.size();
			_exit(ok ? 0 : 1);
		} catch (const std::exception& e) {
			const std::string s = std::string("thrown: ") + e.what();
			// If even that message cannot be written, the status is 3 instead of 2.
			if (write(out, s.data(), s.size()) < 0) _exit(3);
			_exit(2);
		}
	});
}

child_result finish_child(const child& c, double seconds)
{
	child_result r;
	if (c.pid < 0) return r;
	// The deadline is fixed once. Each poll waits at most one second or the time left, and a
	// timed-out or interrupted poll loops back to check the deadline.
	const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds((long long)(seconds * 1000));
	for (;;) {
		struct pollfd p = {c.out, POLLIN, 0};
		const long long left =
		    std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
		if (left <= 0) {
			r.hung = true;
			kill(c.pid, SIGKILL);
			break;
		}
		if (poll(&p, 1, (int)std::min(left, 1000LL)) <= 0) continue;
		char buf[4096];
		const ssize_t n = read(c.out, buf, sizeof buf);
		// End of file, or a read error, ends the reading.
		if (n <= 0) break;
		r.said.append(buf, (size_t)n);
	}
	close(c.out);
	int status = 0;
	// waitpid is retried on EINTR; it also reaps a killed child.
	while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
	}
	// A hung child was killed here, so status and signal keep their defaults.
	if (r.hung) return r;
	if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
	if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
	return r;
}

child_result in_child(const std::function<std::string()>& fn, double seconds)
{
	return finish_child(start_child(fn), seconds);
}

child_result in_child_status(const std::function<int()>& fn, double seconds)
{
	return finish_child(fork_child([&](int) { _exit(fn()); }), seconds);
}

flock_holder::flock_holder(const std::string& lock_file)
{
	int ready[2];
	if (pipe(ready) != 0) return;
	const pid_t parent = getpid();
	// The parent blocks for one byte on its own ready pipe, so held() is true only once the child
	// has the lock.
	holder_ = start_child([&] {
		close(ready[0]);
		// It goes with the process that made it, even one that is killed.
		if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) return std::string("no parent");
		const int fd = open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
		if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], "h", 1) != 1) return std::string("not held");
		for (;;) pause();
	});
	close(ready[1]);
	char c = 0;
	held_ = holder_.pid > 0 && read(ready[0], &c, 1) == 1;
	close(ready[0]);
}

void flock_holder::let_go()
{
	// pid -1 marks a holder that never started or was already let go, so the destructor after
	// let_go does nothing.
	if (holder_.pid < 0) return;
	kill(holder_.pid, SIGKILL);
	finish_child(holder_, 30);
	holder_.pid = -1;
}

}  // namespace vtest
