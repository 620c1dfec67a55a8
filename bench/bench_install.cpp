// Install and checksum throughput of the engine against the tools a user
// would pick for the same bytes:
//  1. a growth table: releases of 200 / 2,000 / 20,000 files of 20 MB /
//     200 MB / 1 GB (five files of a fortieth of the total each, the rest
//     spread log-evenly from 1 KB), served over loopback by nginx (or the
//     project's test server, see --server), and installed
//       - by the product's headless path in a process of its own (this
//         program started again with --engine-child, as build/ventora_demo
//         runs it: the zipped manifest fetched over HTTP and read, the
//         destination checksummed, choose_files and make_dirs, then download
//         frames of 20 ms with a 1 ms pause, each paced as the install
//         page paces it: a frame that finds nothing to do before a
//         stream's news sleeps until that news or the next second);
//       - as ONE zip of the same files fetched with curl, then unpacked with
//         unzip (memory: the larger of the two processes, which run one
//         after the other);
//       - as that zip streamed with curl | bsdtar -xf - (memory: the sum of
//         the two, which run at once);
//       - as the same per-file archives fetched by aria2c over four
//         connections, then each unpacked by unzip, one unzip per core at
//         a time (both steps timed; memory: the largest process);
//       - by the floor of an install (this program started again with
//         --floor-child): the install's own work (the manifest fetched,
//         read, the destination checksummed, the folders made; every file
//         put in place by the engine's extraction, its MD5 checked as it is
//         written) over the same per-file archives and requests, fetched by
//         a plain client of four threads of blocking connections, one a
//         file, with nothing of the engine's transfer machinery around it;
//         or, the bare way, each archive's entry inflated straight into its
//         file (less than an install does).
//     Only each contender's own work is timed (clearing the destination and
//     removing a zip are not), each as one shell command; a run where a
//     process fails, or that leaves other files or bytes than the release's,
//     is reported and not counted. Rounds are interleaved, each contender
//     behind every other in turn (over as many rounds as there are
//     contenders, twice that for an odd count); each figure is the median
//     of the rounds with the spread (lowest to highest) beside it, and the load average is printed with
//     every cell. Peak memory of every process is measured by
//     /usr/bin/time -f %M around it, never from this large process.
//  2. the checksum pass over an installed copy of 5,000 files, against
//     md5sum and against xargs -P <cores> md5sum (one batch of files a
//     core): each a process of its own
//     (ours reads the manifest, as a run does), timed alike in interleaved
//     rounds.
// Options: --rounds=N (default 5); --files=200,2000,20000 and
// --mb=20,200,1024 pick the table's rows and columns (default all nine
// cells), or --cells=2000x200,20000x200 picks cells; --server=nginx (the
// default where Debian's nginx-light is installed) serves the releases,
// --server=process the project's own test server in a process of its own
// (the default otherwise), --server=inproc that server in this process;
// --peers=0 runs the engine alone, --peers=floor beside the floor alone; --aria-files=N runs aria2c only in cells
// of at most N files (default 20000; at about 16 ms a file it takes minutes
// a round there); --other-engine=PATH runs PATH's engine (another build of
// this program) as one more contender, in the same rounds (PATH,PATH2,...:
// each of them); --busy keeps one
// CPU-bound process a core busy beside every contender (--busy=N: N of
// them), so that a busy machine is measured alike for all: spinning, or with
// --busy-kind=sha256 running sha256sum on /dev/zero; they work only while a
// contender is timed. Between runs the destination's file system alone is
// flushed (syncfs). SIGTERM, SIGINT, SIGHUP and SIGPIPE end the servers,
// the busy processes, the command under way and the temporary folders before
// the program ends.
// VENTORA_BENCH_PART=1 or 2 runs only that part.
// --by-name runs only a table by name instead: in a private network and
// mount namespace of its own (none made: a message and no figures), nginx
// on 127.0.0.1:80 is reached as releases.test, a name the hosts file does
// not know, through a name server on loopback that answers after a set
// delay; ours by that name, ours by the IP literal and curl + unzip of the
// one zip by name, with the questions the name server saw in each run.
// --delays=0,1,20 (ms) and --name-cells=2000x10,20000x1 (files x KB each).
// --far runs only a table of far lines instead: nginx behind a line that
// waits one round trip after each connection is accepted and one before
// each answer (--rtts=20,50,150 ms), releases of --far-cells=2000x2,2000x10
// (files x KB each), installed by ours with the automatic stream count, ours
// with four streams, and the floor; with each figure the longest time the
// server saw no connection accepted nor ended. --rounds defaults to 3 there.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DIzivoz/Files/io_archive.h"
#include "DIzivoz/Files/io_utils.h"
#include "DIzivoz/GenC/hl_alert.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/GenH/hl_stg.h"
#include "DIzivoz/OOPS_cpp/http.h"
#include "DIzivoz/Thread/UTL_thread.h"
#include "DIzivoz/UTL/UTL_xtim.h"
#include "Installer-f/utils.h"
#include "Installer-f/utils_dirs.h"
#include "Installer-f/utils_extract.h"
#include "Installer-f/utils_grab.h"
#include "Installer-f/utils_links.h"
#include "Installer-f/utils_tasks.h"
#include "bench/bench_measure.h"
#include "tests/support/grab_release.h"
#include "tests/support/dns_responder.h"
#include "tests/support/dvd_discs.h"
#include "tests/support/http_server.h"
#include "tests/support/install_driver.h"

namespace {

using bench::content;
using bench::median;
using bench::now_s;
using bench::option;
using bench::release_sizes;

const char* const kHost = "releases.test";

// ---- ending cleanly ----
// What an ending signal must not leave behind: the servers, the far lines,
// the busy processes and the commands running (by process group), and the
// temporary folders. Kept in plain arrays, for the signal handler.
struct leftovers {
	pid_t pids[64];
	int pid_count;
	pid_t groups[8];
	int group_count;
	char folders[8][1024];
	int folder_count;
};
leftovers left = {};

void note_pid(pid_t pid)
{
	if (pid > 0 && left.pid_count < 64) left.pids[left.pid_count++] = pid;
}

void forget_pid(pid_t pid)
{
	for (int i = 0; i < left.pid_count; ++i)
		if (left.pids[i] == pid) left.pids[i] = 0;
}

void note_folder(const std::string& path)
{
	if (left.folder_count < 8 && path.size() < sizeof left.folders[0])
		std::strcpy(left.folders[left.folder_count++], path.c_str());
}

const int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGPIPE};

// Async-signal-safe throughout: kill, waitpid, fork, execve, _exit.
void end_on_signal(int sig)
{
	for (int i = 0; i < left.group_count; ++i)
		if (left.groups[i] > 0) kill(-left.groups[i], SIGKILL);
	for (int i = 0; i < left.pid_count; ++i)
		if (left.pids[i] > 0) {
			// nginx ends its workers on SIGTERM; SIGKILL would leave them.
			kill(left.pids[i], SIGTERM);
			kill(left.pids[i], SIGCONT);
		}
	for (int i = 0; i < left.pid_count; ++i)
		if (left.pids[i] > 0) {
			int waited = 0;
			while (waitpid(left.pids[i], nullptr, WNOHANG) == 0 && waited++ < 200) {
				const timespec ms10 = {0, 10000000};
				nanosleep(&ms10, nullptr);
			}
			kill(left.pids[i], SIGKILL);
		}
	for (int i = 0; i < left.folder_count; ++i) {
		const pid_t rm = fork();
		if (rm == 0) {
			char* const args[] = {(char*)"rm", (char*)"-rf", left.folders[i], nullptr};
			char* const env[] = {nullptr};
			execve("/bin/rm", args, env);
			_exit(127);
		}
		if (rm > 0) waitpid(rm, nullptr, 0);
	}
	signal(sig, SIG_DFL);
	raise(sig);
}

void end_cleanly_on_signals()
{
	struct sigaction sa = {};
	sa.sa_handler = end_on_signal;
	sigemptyset(&sa.sa_mask);
	// SIGPIPE: the output piped to a reader that stopped (`| head`);
	// SIGHUP: the terminal closed.
	for (int sig : kEndingSignals) sigaction(sig, &sa, nullptr);
}

// A child that runs no handler of ours: it must not clear up on its own.
void default_signals_in_child()
{
	for (int sig : kEndingSignals) signal(sig, SIG_DFL);
}




std::string shell_quote(const std::string& s)
{
	std::string out = "'";
	for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return out + "'";
}

void mkdir_p(const std::string& path)
{
	for (size_t p = path.find('/', 1); p != std::string::npos; p = path.find('/', p + 1)) mkdir(path.substr(0, p).c_str(), 0755);
	mkdir(path.c_str(), 0755);
}

std::string url_path(const std::string& s)
{
	std::string out;
	for (char c : s) out += c == ' ' ? std::string("%20") : std::string(1, c);
	return out;
}

// A shell command in a process group of its own (ended with the benchmark
// on an ending signal); true when it exited with 0.
bool shell(const std::string& cmd)
{
	std::fflush(nullptr);
	const pid_t pid = fork();
	if (pid == 0) {
		setpgid(0, 0);
		default_signals_in_child();
		execl("/bin/sh", "sh", "-c", cmd.c_str(), (char*)nullptr);
		_exit(127);
	}
	if (pid < 0) return false;
	setpgid(pid, pid);
	const int slot = left.group_count < 8 ? left.group_count++ : -1;
	if (slot >= 0) left.groups[slot] = pid;
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	if (slot >= 0) left.groups[slot] = 0, left.group_count = slot;
	return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double run_command(const std::string& cmd)
{
	const double t0 = now_s();
	if (!shell(cmd)) std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
	return now_s() - t0;
}


std::vector<long> number_list(const std::string& text)
{
	std::vector<long> out;
	std::stringstream in(text);
	std::string item;
	while (std::getline(in, item, ','))
		if (!item.empty()) out.push_back(std::atol(item.c_str()));
	return out;
}

// What /usr/bin/time wrote to file, one line a process ("peak KB, user s,
// system s, elapsed s, exit status"): the peaks in MiB, and the CPU seconds
// of them all. failed counts the processes that did not end with status 0
// (time writes a line of its own before theirs), first_s is the first
// process's elapsed time.
std::vector<double> peaks_mib_in(const std::string& file, double* cpu = nullptr, double* system = nullptr,
                                 int* failed = nullptr, double* first_s = nullptr)
{
	std::ifstream in(file);
	double secs = 0, kernel = 0;
	int bad = 0;
	std::vector<double> peaks;
	std::string line;
	while (std::getline(in, line)) {
		std::istringstream f(line);
		double kb = 0, user = 0, sys = 0, elapsed = 0;
		int status = -1;
		if (!(f >> kb >> user >> sys >> elapsed >> status)) continue;  // "Command exited with ..." and the like
		if (first_s && peaks.empty()) *first_s = elapsed;
		peaks.push_back(kb / 1024.0);
		secs += user + sys;
		kernel += sys;
		bad += status != 0;
	}
	if (cpu) *cpu = secs;
	if (system) *system = kernel;
	if (failed) *failed = bad;
	return peaks;
}

// Whether a contender left the whole release in dest: every file, every
// byte (the installer's own records in the top folder, ".ventora_...", are
// not the release's); what is missing, else empty.
std::string output_problem(const std::string& dest, int file_count, size_t bytes)
{
	size_t count = 0, total = 0;
	for (const std::string& f : vtest::files_below(dest)) {
		if (f.compare(0, 9, ".ventora_") == 0) continue;
		struct stat st;
		if (stat((dest + f).c_str(), &st) == 0) total += (size_t)st.st_size;
		++count;
	}
	if (count == (size_t)file_count && total == bytes) return std::string();
	return std::to_string(count) + " of " + std::to_string(file_count) + " files, " + std::to_string(total) + " of " +
	       std::to_string(bytes) + " bytes";
}

// With --busy, one process a core (or --busy=N) busy beside every
// contender, so a busy machine is measured alike for all of them: spinning,
// or with --busy-kind=sha256 each a `sha256sum` of /dev/zero. They work only
// while a contender is timed (busy_while); stopped otherwise, so that making
// the releases and clearing between runs is not slowed.
class busy_machine {
public:
	busy_machine(int processes, bool sha256)
	{
		for (int i = 0; i < processes; ++i) {
			const pid_t pid = fork();
			if (pid == 0) {
				default_signals_in_child();
				raise(SIGSTOP);
				if (sha256) {
					execlp("sha256sum", "sha256sum", "/dev/zero", (char*)nullptr);
					_exit(127);
				}
				volatile unsigned long spin = 0;
				for (;;) spin = spin + 1;
			}
			if (pid > 0) {
				int st = 0;
				waitpid(pid, &st, WUNTRACED);
				pids_.push_back(pid);
				note_pid(pid);
			}
		}
	}
	~busy_machine()
	{
		for (pid_t pid : pids_) kill(pid, SIGKILL);
		for (pid_t pid : pids_) {
			waitpid(pid, nullptr, 0);
			forget_pid(pid);
		}
	}
	busy_machine(const busy_machine&) = delete;
	busy_machine& operator=(const busy_machine&) = delete;
	size_t count() const { return pids_.size(); }
	void work(bool on)
	{
		for (pid_t pid : pids_) kill(pid, on ? SIGCONT : SIGSTOP);
	}

private:
	std::vector<pid_t> pids_;
};
busy_machine* busy_now = nullptr;

// The busy processes work while one lives.
struct busy_while {
	busy_while()
	{
		if (busy_now) busy_now->work(true);
	}
	~busy_while()
	{
		if (busy_now) busy_now->work(false);
	}
};

// The processes --busy asks for: none without it, one a core with no count.
int busy_processes(int argc, char** argv)
{
	for (int i = 1; i < argc; ++i)
		if (std::string(argv[i]) == "--busy") return UTL_count_processors();
	return std::max(0, std::atoi(option(argc, argv, "--busy", "0").c_str()));
}


// Sockets of this machine in TIME_WAIT (IPv4), as /proc/net/tcp lists them
// (their address pairs): what one round leaves for the next to meet; with a
// port, only the clients' side of connections to that port.
std::set<std::string> time_wait_set(unsigned short remote_port = 0)
{
	std::ifstream in("/proc/net/tcp");
	std::string line;
	std::set<std::string> out;
	std::getline(in, line);
	while (std::getline(in, line)) {
		std::istringstream f(line);
		std::string sl, local, remote, st;
		if (f >> sl >> local >> remote >> st && st == "06" &&
		    (!remote_port || std::strtoul(remote.substr(remote.find(':') + 1).c_str(), nullptr, 16) == remote_port))
			out.insert(local + " " + remote);
	}
	return out;
}

int time_wait_sockets(unsigned short remote_port = 0) { return (int)time_wait_set(remote_port).size(); }

// Client-side sockets in TIME_WAIT now that were not before: those of the
// run in between, not those the peers' runs left.
int new_time_wait_sockets(const std::set<std::string>& before, unsigned short remote_port)
{
	int n = 0;
	for (const std::string& s : time_wait_set(remote_port)) n += before.count(s) ? 0 : 1;
	return n;
}

// With VENTORA_BENCH_DEBUG: every thread of this process with its CPU time,
// how often it gave up its core (waiting) or had it taken, and how long it
// waited for a core: the hand-overs between threads. Threads that end before
// the report (the download streams' end with the run) are read every 5 ms
// while they live; a thread's last 5 ms may be missing.
class thread_report {
public:
	thread_report()
	{
		if (!std::getenv("VENTORA_BENCH_DEBUG")) return;
		sampler_ = std::thread([this] {
			pthread_setname_np(pthread_self(), "thread report");
			while (!done_.load()) {
				sample();
				usleep(5000);
			}
		});
	}
	~thread_report()
	{
		done_ = true;
		if (sampler_.joinable()) sampler_.join();
	}
	void print()
	{
		if (!sampler_.joinable()) return;
		done_ = true;
		sampler_.join();
		sample();
		const double tick = double(sysconf(_SC_CLK_TCK));
		for (const auto& kv : seen_) {
			const thread_line& t = kv.second;
			std::fprintf(stderr,
			             "  thread %-16s (%6d) CPU %6.3f s (user %6.3f s), waits %7ld, preempted %6ld, ready without a core %6.3f s\n",
			             t.name.c_str(), kv.first, double(t.ticks) / tick, double(t.user_ticks) / tick, t.waits, t.taken,
			             double(t.ready_ns) / 1e9);
		}
		rusage ru;
		if (getrusage(RUSAGE_SELF, &ru) != 0) return;
		std::fprintf(stderr, "  all threads, ended ones too: CPU %6.3f s, waits %7ld, preempted %6ld\n",
		             double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6,
		             ru.ru_nvcsw, ru.ru_nivcsw);
	}

private:
	struct thread_line {
		std::string name;
		unsigned long long ticks = 0, user_ticks = 0, ready_ns = 0;
		long waits = 0, taken = 0;
	};
	void sample()
	{
		DIR* dir = opendir("/proc/self/task");
		if (!dir) return;
		while (dirent* e = readdir(dir)) {
			if (e->d_name[0] == '.') continue;
			const int tid = std::atoi(e->d_name);
			if (sampler_.joinable() && tid == sampler_tid_.load()) continue;
			const std::string task = std::string("/proc/self/task/") + e->d_name + "/";
			thread_line t;
			std::ifstream status(task + "status");
			std::string line;
			while (std::getline(status, line)) {
				if (line.compare(0, 5, "Name:") == 0) t.name = line.substr(line.find_first_not_of(" \t", 5));
				if (line.compare(0, 24, "voluntary_ctxt_switches:") == 0) t.waits = std::atol(line.c_str() + 24);
				if (line.compare(0, 27, "nonvoluntary_ctxt_switches:") == 0) t.taken = std::atol(line.c_str() + 27);
			}
			std::ifstream stat(task + "stat");
			std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
			if (text.rfind(')') == std::string::npos) continue;  // ended meanwhile
			std::istringstream f(text.substr(text.rfind(')') + 2));
			std::string field;
			for (int i = 3; i <= 15 && (f >> field); ++i) {
				if (i == 14 || i == 15) t.ticks += std::strtoull(field.c_str(), nullptr, 10);
				if (i == 14) t.user_ticks = std::strtoull(field.c_str(), nullptr, 10);
			}
			// Time spent ready to run with no core to run on (where the kernel counts it).
			std::ifstream sched(task + "schedstat");
			unsigned long long ran_ns = 0;
			sched >> ran_ns >> t.ready_ns;
			if (t.name == "thread report") {
				sampler_tid_ = tid;
				continue;
			}
			seen_[tid] = t;
		}
		closedir(dir);
	}
	std::map<int, thread_line> seen_;
	std::atomic<bool> done_{false};
	std::atomic<int> sampler_tid_{-1};
	std::thread sampler_;
};

// The engine's side, run in a fresh process: what build/ventora_demo does
// from the manifest's download to the last file, against the server at
// 127.0.0.1:port.
int engine_child(int argc, char** argv)
{
	thread_report threads;
	MACIBM_set_alert_sink([](const alert_record& a) { std::fprintf(stderr, "alert: %s %s\n", a.line1.c_str(), a.line2.c_str()); });
	const double t0 = now_s();
	vtest::point_engine_at((unsigned short)std::atoi(option(argc, argv, "--port", "0").c_str()),
	                       option(argc, argv, "--host", kHost), option(argc, argv, "--path", ""),
	                       option(argc, argv, "--dest", ""), option(argc, argv, "--staging", ""),
	                       option(argc, argv, "--proxy", "127.0.0.1"));
	auto elapsed = [&] { return float(now_s() - t0); };
	if (!vtest::fetch_manifest(elapsed).empty()) {
		std::fprintf(stderr, "the manifest could not be fetched\n");
		return 1;
	}
	const std::string refused = vtest::prepare_install(temp_path + "directory.txt", elapsed());
	if (!refused.empty()) {
		std::fprintf(stderr, "refused by %s\n", refused.c_str());
		return 1;
	}
	// --streams=N as the preference sets it (0: the automatic count).
	stg.stream_count = std::atoi(option(argc, argv, "--streams", "0").c_str());
	const double t1 = now_s();
	int most_streams = 0;
	auto count_streams = [&] {
		int n = 0;
		for (int i = 0; i < next_stream_count; ++i) n += next.active[i];
		most_streams = std::max(most_streams, n);
	};
	while (!vtest::install_page_frame(20, count_streams)) {
		xtim.elapsed = elapsed();
		usleep(1000);
	}
	if (std::getenv("VENTORA_BENCH_DEBUG")) {
		std::fprintf(stderr, "set-up %.3f s, download frames %.3f s\n", t1 - t0, now_s() - t1);
		threads.print();
	}
	const std::string note = option(argc, argv, "--note", "");
	if (!note.empty()) std::ofstream(note, std::ios::app) << "streams " << most_streams << "\n";
	const int problems = stg.install_problems;
	vtest::release_engine();
	if (problems) std::fprintf(stderr, "install problems were reported\n");
	return problems ? 1 : 0;
}

// The checksum pass in a process of its own, as a user's run makes it: the
// manifest read, then every listed file of the copy checksummed. Fails when
// a file does not match.
int checksum_child(int argc, char** argv)
{
	MACIBM_set_alert_sink([](const alert_record& a) { std::fprintf(stderr, "alert: %s %s\n", a.line1.c_str(), a.line2.c_str()); });
	stg_set_start_values();
	dest_dir_path = option(argc, argv, "--dest", "");
	read_directory(option(argc, argv, "--manifest", ""));
	set_install_filter(1, 1);
	tasks_set_processor_count(std::atoi(option(argc, argv, "--threads", "0").c_str()));
	int next_file = 0;
	float progress = 0;
	while (!checksum_directory(next_file, progress)) usleep(50);
	int matched = 0;
	for (const auto& h : sim_info) matched += h.back().have_is_want;
	if (matched == (int)sim_info.size()) return 0;
	std::fprintf(stderr, "the checksum pass matched %d of %zu files\n", matched, sim_info.size());
	return 1;
}

// The first entry of a zip in memory, deflated or stored, inflated into a
// new file at path; false when it is no such zip or the file fails.
bool inflate_entry(const char* zip, size_t size, const std::string& path)
{
	auto u16 = [&](size_t at) { return unsigned((unsigned char)zip[at]) | unsigned((unsigned char)zip[at + 1]) << 8; };
	auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
	if (size < 30 || u32(0) != 0x04034b50u || (u16(6) & 8)) return false;
	const unsigned method = u16(8);
	const size_t packed = u32(18), from = 30 + u16(26) + u16(28);
	if (from + packed > size || (method != 0 && method != Z_DEFLATED)) return false;
	const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0) return false;
	bool ok = true;
	if (method == 0) {
		ok = write(fd, zip + from, packed) == (ssize_t)packed;
	} else {
		z_stream z{};
		char out[65536];
		ok = inflateInit2(&z, -MAX_WBITS) == Z_OK;
		z.next_in = (Bytef*)(zip + from);
		z.avail_in = (uInt)packed;
		for (int r = Z_OK; ok && r != Z_STREAM_END;) {
			z.next_out = (Bytef*)out;
			z.avail_out = sizeof(out);
			r = inflate(&z, Z_NO_FLUSH);
			const size_t n = sizeof(out) - z.avail_out;
			ok = (r == Z_OK || r == Z_STREAM_END) && write(fd, out, n) == (ssize_t)n;
		}
		inflateEnd(&z);
	}
	return close(fd) == 0 && ok;
}

// One GET with "Connection: close" through the proxy at 127.0.0.1:port, as
// the engine sends it, on a blocking connection read until the server's
// close, into buf (kept by the caller from one answer to the next, grown to
// the largest answer): the header is read where it arrived and the body
// left in place after it, never copied. The body of a 200 answer is
// buf[body_at, body_at + body_size); false for anything else. Also the
// floor's manifest download.
bool plain_get(unsigned short port, const std::string& path, std::vector<char>& buf, size_t& body_at,
               size_t& body_size)
{
	sockaddr_in to{};
	to.sin_family = AF_INET;
	to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	to.sin_port = htons(port);
	const std::string request = "GET http://" + std::string(kHost) + url_path(path) +
	                            " HTTP/1.1\r\nConnection: close\r\nHost: " + kHost +
	                            "\r\nUser-agent: Installer-APL/10r1\r\n\r\n";
	body_at = body_size = 0;
	if (buf.size() < 65536) buf.resize(65536);
	const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	bool ok = fd >= 0 && connect(fd, (sockaddr*)&to, sizeof(to)) == 0 &&
	          send(fd, request.data(), request.size(), MSG_NOSIGNAL) == (ssize_t)request.size();
	size_t have = 0, header = 0;
	long long length = -1;
	for (ssize_t got; ok;) {
		// Room for the whole answer once its length is known; doubled otherwise.
		if (have == buf.size()) buf.resize(buf.size() * 2);
		got = recv(fd, buf.data() + have, buf.size() - have, 0);
		if (got <= 0) {
			ok = got == 0;
			break;
		}
		const size_t was = have;
		have += (size_t)got;
		if (header) continue;
		const char* const blank = "\r\n\r\n";
		const char* const from = buf.data() + (was >= 3 ? was - 3 : 0);
		const char* const stop = buf.data() + have;
		const char* const end = std::search(from, stop, blank, blank + 4);
		if (end == stop) continue;
		header = (size_t)(end - buf.data()) + 4;
		static const char cl[] = "\r\nContent-Length: ";
		const char* const at = std::search((const char*)buf.data(), end, cl, cl + sizeof(cl) - 1);
		if (at != end) length = std::atoll(at + sizeof(cl) - 1);
		if (length >= 0 && buf.size() < header + (size_t)length + 1) buf.resize(header + (size_t)length + 1);
	}
	if (fd >= 0) close(fd);
	if (!ok || !header || have <= 12 || std::memcmp(buf.data() + 9, "200", 3) != 0) return false;
	body_at = header;
	body_size = have - header;
	return length < 0 || (long long)body_size == length;
}

// The floor of an install: the install's own work over the same wire
// protocol, with nothing of the engine's transfer machinery around it. A
// plain client in a process of its own does what the engine's run does
// from its start: the zipped manifest fetched (one blocking GET), unzipped
// and read, the destination checksummed, the files chosen and their folders
// made (the engine's own calls, as the engine child makes them); then four
// threads each take the next file to install, one blocking connection a
// file (connect, the request the engine sends, every byte read until the
// server's close, close), and put the archive in place from memory by the
// engine's own extraction, beneath the copy, checked against the manifest's
// MD5 and size as it is written. With --write=bare its one entry is inflated
// straight into its file instead (no check, no walk beneath the copy: less
// than an install does). No helpers, no polling; clock calls only with
// VENTORA_BENCH_DEBUG (then the threads' CPU split between the network and
// the file work).
int floor_child(int argc, char** argv)
{
	thread_report threads;
	MACIBM_set_alert_sink([](const alert_record& a) { std::fprintf(stderr, "alert: %s %s\n", a.line1.c_str(), a.line2.c_str()); });
	const bool bare = option(argc, argv, "--write", "own") == std::string("bare");
	const bool debug = std::getenv("VENTORA_BENCH_DEBUG") != nullptr;
	const unsigned short port = (unsigned short)std::atoi(option(argc, argv, "--port", "0").c_str());
	vtest::point_engine_at(port, kHost, option(argc, argv, "--path", ""), option(argc, argv, "--dest", ""),
	                       option(argc, argv, "--staging", ""));
	{
		std::vector<char> answer;
		size_t at = 0, size = 0;
		const std::string zipped = temp_path + "directory.txt.zip";
		std::string unzipped;
		if (!plain_get(port, server_path[0] + "directory.txt.zip", answer, at, size) ||
		    !vtest::write_file_bytes(zipped, std::string(answer.data() + at, size)) ||
		    zip_to_file(zipped, temp_path, &unzipped, 0) != 0) {
			std::fprintf(stderr, "the plain client could not fetch the manifest\n");
			return 1;
		}
	}
	const std::string refused = vtest::prepare_install(temp_path + "directory.txt", 0);
	if (!refused.empty()) {
		std::fprintf(stderr, "refused by %s\n", refused.c_str());
		return 1;
	}
	struct job {
		std::string url, destination, archive;
		extract_expect expect;
	};
	std::vector<job> jobs;
	for (const file_history_struct& h : sim_info) {
		const file_version_struct& v = h.back();
		if (!v.install) continue;
		std::string rel = v.path;
		trim_dest_folder(rel);
		job j;
		j.url = server_path[0] + v.path + ".zip";
		j.destination = dest_dir_path + rel;
		j.archive = temp_path + "floor.zip";
		j.expect = listed_file_expect(j.destination, v.sig_want, v.install_kb);
		jobs.push_back(std::move(j));
	}
	const beneath_copy copy = copy_of_run();
	std::atomic<size_t> next_job{0};
	std::atomic<int> failures{0};
	std::atomic<unsigned long long> net_ns{0}, file_ns{0};
	auto thread_ns = [] {
		timespec ts;
		clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
		return (unsigned long long)ts.tv_sec * 1000000000ull + (unsigned long long)ts.tv_nsec;
	};
	auto stream = [&] {
		std::vector<char> answer;
		unsigned long long net = 0, files = 0;
		for (size_t i; (i = next_job.fetch_add(1)) < jobs.size();) {
			const job& j = jobs[i];
			const unsigned long long t0 = debug ? thread_ns() : 0;
			size_t at = 0, size = 0;
			bool ok = plain_get(port, j.url, answer, at, size);
			const unsigned long long t1 = debug ? thread_ns() : 0;
			if (ok && bare) {
				ok = inflate_entry(answer.data() + at, size, j.destination);
			} else if (ok) {
				int chmod_error = 0;
				ok = extract_into_memory(copy, answer.data() + at, size, j.archive, j.destination, j.expect,
				                         &chmod_error) == 0 &&
				     chmod_error == 0;
			}
			if (debug) {
				net += t1 - t0;
				files += thread_ns() - t1;
			}
			if (!ok) {
				std::fprintf(stderr, "the plain client failed on %s\n", j.url.c_str());
				failures.fetch_add(1);
			}
		}
		net_ns.fetch_add(net);
		file_ns.fetch_add(files);
	};
	std::vector<std::thread> streams;
	for (int i = 0; i < 4; ++i) streams.emplace_back(stream);
	for (std::thread& t : streams) t.join();
	if (debug) {
		std::fprintf(stderr, "plain client: network %.3f s of CPU, file work %.3f s\n", net_ns.load() / 1e9,
		             file_ns.load() / 1e9);
		threads.print();
	}
	vtest::release_engine();
	return failures.load() ? 1 : 0;
}

// The loopback server alone, in a process of its own: prints its port, then
// serves until it is ended.
int server_child(int argc, char** argv)
{
	vtest::http_server server(option(argc, argv, "--root", ""));
	std::printf("port %u\n", server.port());
	std::fflush(stdout);
	for (;;) pause();
}

// This program started again as the server; its pid and port, or pid -1.
struct server_process {
	pid_t pid = -1;
	unsigned short port = 0;
};

// This program started again with args, as a server that prints its port
// ("port <n>") and serves until it is ended.
server_process start_child_server(const std::string& self, const std::vector<std::string>& args)
{
	server_process sp;
	int fds[2];
	if (pipe(fds) != 0) return sp;
	const pid_t pid = fork();
	if (pid == 0) {
		dup2(fds[1], 1);
		close(fds[0]);
		close(fds[1]);
		std::vector<char*> argv{(char*)self.c_str()};
		for (const std::string& a : args) argv.push_back((char*)a.c_str());
		argv.push_back(nullptr);
		execv(self.c_str(), argv.data());
		_exit(127);
	}
	close(fds[1]);
	FILE* in = fdopen(fds[0], "r");
	unsigned port = 0;
	if (pid > 0 && in && std::fscanf(in, "port %u", &port) == 1) {
		sp.pid = pid;
		sp.port = (unsigned short)port;
		note_pid(pid);
	} else if (pid > 0) {
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
	}
	if (in) std::fclose(in);
	return sp;
}

server_process start_server_process(const std::string& self, const std::string& root)
{
	return start_child_server(self, {"--server-child", "--root=" + root});
}

// nginx serving the same folder on a free loopback port, as a release's
// download servers would (pid -1 when nginx is not installed or did not start).
server_process start_nginx(const std::string& root, const std::string& work, unsigned short fixed_port = 0)
{
	server_process sp;
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	a.sin_port = htons(fixed_port);
	if (!fixed_port) {
		const int probe = socket(AF_INET, SOCK_STREAM, 0);
		socklen_t len = sizeof(a);
		if (probe < 0 || bind(probe, (sockaddr*)&a, sizeof(a)) != 0 || getsockname(probe, (sockaddr*)&a, &len) != 0) {
			if (probe >= 0) close(probe);
			return sp;
		}
		close(probe);
	}
	const unsigned short port = ntohs(a.sin_port);
	mkdir_p(work);
	const std::string conf = work + "nginx.conf";
	// As root its worker would otherwise read the private temporary folder as nobody.
	std::ofstream(conf) << (geteuid() == 0 ? "user root;\n" : "") << "worker_processes 1;\ndaemon off;\npid " << work << "nginx.pid;\nerror_log " << work
	                    << "error.log;\nevents { worker_connections 4096; }\nhttp {\n  access_log off;\n  sendfile on;\n"
	                    << "  client_body_temp_path " << work << ";\n  proxy_temp_path " << work << ";\n"
	                    << "  fastcgi_temp_path " << work << ";\n  uwsgi_temp_path " << work << ";\n  scgi_temp_path "
	                    << work << ";\n  server {\n    listen 127.0.0.1:" << port << ";\n    root " << root << kHost
	                    << ";\n  }\n}\n";
	const pid_t pid = fork();
	if (pid == 0) {
		execlp(access("/usr/sbin/nginx", X_OK) == 0 ? "/usr/sbin/nginx" : "nginx", "nginx", "-q", "-p", work.c_str(), "-c", conf.c_str(), (char*)nullptr);
		_exit(127);
	}
	if (pid < 0) return sp;
	// Ready once it answers a connection.
	for (int i = 0; i < 200; ++i) {
		const int s = socket(AF_INET, SOCK_STREAM, 0);
		const bool up = connect(s, (sockaddr*)&a, sizeof(a)) == 0;
		close(s);
		if (up) {
			sp.pid = pid;
			sp.port = port;
			note_pid(pid);
			return sp;
		}
		if (waitpid(pid, nullptr, WNOHANG) == pid) return sp;
		usleep(10000);
	}
	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
	return sp;
}

void stop_server_process(server_process& sp)
{
	if (sp.pid <= 0) return;
	kill(sp.pid, SIGTERM);
	waitpid(sp.pid, nullptr, 0);
	forget_pid(sp.pid);
	sp.pid = -1;
}

// The round being run, for the paired ratios.
int round_now = 0;

struct series {
	std::vector<double> secs, mib, cpu, step1;
	std::map<int, std::pair<double, double>> by_round;  // time and CPU of each round's counted run
	void add(double s, double m, double c, double first = -1)
	{
		secs.push_back(s);
		mib.push_back(m);
		cpu.push_back(c);
		step1.push_back(first);
		by_round[round_now] = {s, c};
	}
	// This one's time and CPU over the other's, round by round (the two ran
	// next to each other), and their medians.
	void print_paired(const char* name, const series& other) const
	{
		std::vector<double> t, c;
		std::string each;
		for (const auto& kv : by_round) {
			auto it = other.by_round.find(kv.first);
			if (it == other.by_round.end()) continue;
			t.push_back(kv.second.first / it->second.first);
			c.push_back(kv.second.second / std::max(0.001, it->second.second));
			char buf[32];
			std::snprintf(buf, sizeof buf, " %.2f", t.back());
			each += buf;
		}
		if (t.empty()) return;
		std::printf("  %-32s %8.2f x time (%s), %.2f x CPU, paired by round\n", name, median(t), each.c_str() + 1, median(c));
	}
	void print(const char* name, double mb, const char* memory_is) const
	{
		if (secs.empty()) {
			std::printf("  %-32s no run counted\n", name);
			return;
		}
		const double m = median(secs);
		std::printf("  %-32s %8.3f s (%.3f-%.3f) %7.1f MB/s  CPU %6.2f s  peak %6.1f MiB (%s)\n", name, m,
		            *std::min_element(secs.begin(), secs.end()), *std::max_element(secs.begin(), secs.end()), mb / m,
		            median(cpu), median(mib), memory_is);
	}
};

struct cell_result {
	int files = 0;
	double mb = 0;
	double ours = 0, other = 0, unzip = 0, bsdtar = 0, aria = 0, aria_dl = 0;
	double ours_mib = 0, other_mib = 0, unzip_mib = 0, bsdtar_mib = 0, aria_mib = 0;
	std::string load;
};

struct release_files {
	double mb = 0;
	size_t bytes = 0;  // of the files
	std::set<std::string> folders;  // of the files, below the release's top
	std::vector<std::string> rels;  // the files
};

// The release below archive_root: per-file archives, their zipped manifest,
// and the same files as one zip (all.zip), made one file at a time so a large
// release never sits in memory (work holds the manifest's text and, for a
// while, the plain files).
release_files write_release(const std::vector<size_t>& sizes, const std::string& archive_root, const std::string& work)
{
	const std::string plain = work + "plain/";
	mkdir_p(plain);
	const int file_count = (int)sizes.size();
	std::string manifest = vtest::manifest_text("Top", {});
	const size_t header = manifest.size();
	release_files out;
	size_t bytes = 0;
	for (size_t n : sizes) bytes += n;
	std::printf("\nPreparing %d archives and one zip of them all (%.1f MB of files)...\n", file_count, bytes / 1048576.0);
	std::fflush(stdout);
	for (int i = 0; i < file_count; ++i) {
		vtest::grab_file f;
		f.rel = "Resources/set" + std::to_string(i % 40) + "/file " + std::to_string(i) + ".dat";
		f.data = content(sizes[i], unsigned(i + 1));
		const std::string dir = f.rel.substr(0, f.rel.rfind('/'));
		if (out.folders.insert(dir).second) mkdir_p(plain + dir);
		vtest::write_archives(archive_root, "Top", {f});
		vtest::write_file_bytes(plain + f.rel, f.data);
		manifest += vtest::manifest_text("Top", {f}).substr(header);
		out.rels.push_back(f.rel);
	}
	out.mb = bytes / 1048576.0;
	out.bytes = bytes;
	vtest::write_file_bytes(work + "directory.txt", manifest);
	std::string().swap(manifest);
	if (file_to_zip(work + "directory.txt", archive_root + "directory.txt.zip") != 0)
		std::fprintf(stderr, "the manifest could not be zipped\n");
	const std::string one_zip = archive_root + "all.zip";
	run_command("cd " + shell_quote(plain) + " && bsdtar --format zip --options zip:compression=deflate -cf " +
	            shell_quote(one_zip) + " Resources");
	run_command("rm -rf " + shell_quote(plain));
	bench::sync_file_system(archive_root);
	// Every contender reads what the server sends from the page cache.
	run_command("find " + shell_quote(archive_root) + " -type f -exec cat {} + > /dev/null");
	return out;
}

// With VENTORA_BENCH_DEBUG: what one run of cmd costs a file (files of
// them), by system call as strace -c -f counts them, with every call, and the
// times its threads gave up their core to wait (wakes) as the kernel counts
// them for the process in a run of its own (strace's stops would add waits
// of their own). The child runs without the debug clock calls.
std::map<std::string, double> cost_per_file(const std::string& cmd, const std::string& work, int files,
                                            const std::function<void()>& clear)
{
	std::map<std::string, double> out;
	const std::string traced = work + "strace.txt", counted = work + "waits.txt", perfed = work + "perf.txt";
	const std::string quiet = "env -u VENTORA_BENCH_DEBUG ";
	// The kernel's own counts first: strace slows every call down so much
	// that an answer is always in before it is read, and the reads and
	// polls that come back empty at full speed never show.
	clear();
	run_command("perf stat -x, -e 'syscalls:sys_enter_*' -o " + shell_quote(perfed) + " -- " + quiet + cmd +
	            " > /dev/null 2>&1");
	double all = 0;
	{
		std::ifstream in(perfed);
		const std::string tag = ",syscalls:sys_enter_";
		for (std::string line; std::getline(in, line);) {
			const size_t at = line.find(tag);
			if (at == std::string::npos || !std::isdigit((unsigned char)line[0])) continue;
			const size_t end = line.find(',', at + tag.size());
			const double n = std::atof(line.c_str()) / files;
			out[line.substr(at + tag.size(), end == std::string::npos ? end : end - at - tag.size())] += n;
			all += n;
		}
	}
	if (!out.empty()) {
		// Where only user-side counting is allowed perf writes its "u" after every name.
		bool marked = true;
		for (const auto& kv : out) marked &= !kv.first.empty() && kv.first.back() == 'u';
		if (marked) {
			std::map<std::string, double> names;
			for (const auto& kv : out) names[kv.first.substr(0, kv.first.size() - 1)] = kv.second;
			out.swap(names);
		}
		out["(counted by perf)"] = 1;
	} else {
		// No tracepoints here (perf missing or not allowed): strace's counts.
		clear();
		run_command("strace -f -c -o " + shell_quote(traced) + " " + quiet + cmd + " > /dev/null 2>&1");
		std::ifstream in(traced);
		for (std::string line; std::getline(in, line);) {
			std::istringstream words(line);
			std::vector<std::string> w;
			for (std::string x; words >> x;) w.push_back(x);
			// "% time seconds usecs/call calls [errors] syscall"
			if ((w.size() != 5 && w.size() != 6) || !std::isdigit((unsigned char)w[3][0])) continue;
			if (w.back() == "total") {
				all = std::atof(w[3].c_str()) / files;
				continue;
			}
			out[w.back()] += std::atof(w[3].c_str()) / files;
		}
	}
	if (out.empty()) std::fprintf(stderr, "no system calls counted by: %s\n", cmd.c_str());
	out["(all calls)"] = all;
	clear();
	run_command("/usr/bin/time -o " + shell_quote(counted) + " -f '%w %c' " + quiet + cmd + " > /dev/null 2>&1");
	std::ifstream waits(counted);
	double voluntary = 0, taken = 0;
	if (waits >> voluntary >> taken) {
		out["(waits)"] = voluntary / files;
		out["(core taken)"] = taken / files;
	}
	return out;
}

void print_costs(const std::map<std::string, double>& ours, const std::map<std::string, double>& floor)
{
	std::vector<std::pair<double, std::string>> order;
	for (const auto& kv : ours) order.push_back({-kv.second, kv.first});
	for (const auto& kv : floor)
		if (!ours.count(kv.first)) order.push_back({0, kv.first});
	std::sort(order.begin(), order.end());
	std::printf("  a file costs (debug; system calls counted by %s, and the kernel's counts of waits, one run each):   ours   floor\n",
	            ours.count("(counted by perf)") ? "perf stat" : "strace -c -f");
	auto of = [](const std::map<std::string, double>& m, const std::string& k) {
		auto it = m.find(k);
		return it == m.end() ? 0.0 : it->second;
	};
	for (const auto& o : order) {
		if (o.second == "(counted by perf)") continue;
		const double a = of(ours, o.second), b = of(floor, o.second);
		if (a < 0.05 && b < 0.05) continue;
		std::printf("    %-24s %8.2f %8.2f\n", o.second.c_str(), a, b);
	}
}

// One cell of the table: the release made and served, every contender run
// `rounds` times, interleaved.
// peers: 0 none, 1 every peer, 2 only the floor (the plain client).
cell_result run_cell(int file_count, double total_mb, int rounds, int peers, bool with_aria, const std::string& work,
                     const std::string& www, unsigned short port, const std::string& self, const std::string& other_engine)
{
	cell_result res;
	res.files = file_count;
	const std::string cell = std::to_string(file_count) + "x" + std::to_string((long)total_mb);
	const std::string server_path = "/bench/" + cell + "/";
	const std::string archive_root = www + kHost + server_path;
	mkdir_p(archive_root);

	const release_files rel = write_release(release_sizes(file_count, size_t(total_mb * 1048576.0)), archive_root, work);
	res.mb = rel.mb;
	const std::set<std::string>& folders = rel.folders;
	const std::vector<std::string>& rels = rel.rels;

	const std::string proxy = "-x 127.0.0.1:" + std::to_string(port) + " ";
	const std::string zip_url = shell_quote(std::string("http://") + kHost + url_path(server_path + "all.zip"));
	const std::string mem = work + "mem.txt";
	const std::string timed = "/usr/bin/time -a -o " + shell_quote(mem) + " -f '%M %U %S %e %x' ";
	const std::string dest = work + "dest/";
	const std::string staging = work + "staging/";
	const std::string ref_zip = work + "all.zip";
	const std::string dl = work + "dl/";

	// aria2c's list (each archive to its own place below dl/) and the
	// extraction that follows it: every archive unzipped into its folder, one
	// unzip per core at a time.
	{
		std::string list, pairs, script = "set -e\n";
		for (const std::string& d : folders) script += "mkdir -p " + shell_quote(dest + d) + "\n";
		for (const std::string& rel : rels) {
			list += std::string("http://") + kHost + url_path(server_path + "Top/" + rel + ".zip") + "\n  out=Top/" + rel +
			        ".zip\n";
			pairs += dl + "Top/" + rel + ".zip" + '\0' + "-d" + '\0' + dest + rel.substr(0, rel.rfind('/')) + '\0';
		}
		script += "xargs -0 -n 3 -P " + std::to_string(UTL_count_processors()) + " unzip -o -q < " +
		          shell_quote(work + "unzip_pairs") + "\n";
		vtest::write_file_bytes(work + "aria2.txt", list);
		vtest::write_file_bytes(work + "unzip_pairs", pairs);
		vtest::write_file_bytes(work + "unzip_all.sh", script);
	}

	auto clear = [&] {
		run_command("rm -rf " + shell_quote(dest) + " " + shell_quote(staging) + " " + shell_quote(mem) + " " +
		            shell_quote(ref_zip) + " " + shell_quote(dl));
		bench::sync_file_system(work);
	};
	// Each contender is one shell command (one shell start inside its
	// clock); a run whose process failed, or that left other files than the
	// release's, is reported and not counted.
	auto timed_run = [&](const std::string& cmd, double* cpu, std::vector<double>* peaks, double* system = nullptr,
	                     double* first_s = nullptr) {
		run_command("rm -f " + shell_quote(mem));
		double t;
		{
			busy_while busy;
			t = run_command(cmd);
		}
		int failed = 0;
		*peaks = peaks_mib_in(mem, cpu, system, &failed, first_s);
		if (failed) return -1.0;
		return t;
	};
	auto counted = [&](const char* who, double t) {
		if (t < 0) {
			std::printf("  %s: a process failed; the run is not counted\n", who);
			return false;
		}
		const std::string problem = output_problem(dest, file_count, rel.bytes);
		if (problem.empty()) return true;
		std::printf("  %s left %s; the run is not counted\n", who, problem.c_str());
		return false;
	};
	auto max_of = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
	auto sum_of = [](const std::vector<double>& v) {
		double s = 0;
		for (double x : v) s += x;
		return s;
	};

	series ours, other, plain, plain_bare, unzip, bsdtar, aria;
	// Ours, round by round: kernel time (a pile of sockets left behind would
	// grow it) and the client-side sockets in TIME_WAIT right after the run.
	std::vector<double> ours_sys;
	std::vector<int> ours_waiting;
	std::vector<std::function<void()>> contenders;
	auto engine_cmd = [&](const std::string& program) {
		return shell_quote(program) + " --engine-child --port=" + std::to_string(port) + " --path=" +
		       shell_quote(server_path) + " --dest=" + shell_quote(dest) + " --staging=" + shell_quote(staging);
	};
	auto floor_cmd = [&](const char* write) {
		return shell_quote(self) + " --floor-child --port=" + std::to_string(port) + " --path=" +
		       shell_quote(server_path) + " --dest=" + shell_quote(dest) + " --staging=" + shell_quote(staging) +
		       " --write=" + write;
	};
	auto engine_run = [&](const std::string& program, series& into, bool own) {
		double cpu = 0, sys = 0;
		std::vector<double> p;
		const std::set<std::string> waiting_before = time_wait_set(port);
		// e.g. VENTORA_BENCH_ENGINE_WRAP="perf record -g -o /tmp/engine.data --" to profile it.
		const char* wrap = std::getenv("VENTORA_BENCH_ENGINE_WRAP");
		const double t = timed_run(timed + (wrap ? std::string(wrap) + " " : std::string()) + engine_cmd(program),
		                           &cpu, &p, &sys);
		if (own) {
			ours_sys.push_back(sys);
			ours_waiting.push_back(new_time_wait_sockets(waiting_before, port));
		}
		// Every file arrived, or the figure means nothing.
		if (counted(own ? "ours" : "the other engine", t)) into.add(t, max_of(p), cpu);
	};
	contenders.push_back([&] { engine_run(self, ours, true); });
	// --other-engine=A,B,...: the first is "the other"; the rest only beside it.
	std::vector<std::string> others;
	{
		std::stringstream in(other_engine);
		for (std::string path; std::getline(in, path, ',');)
			if (!path.empty()) others.push_back(path);
	}
	std::vector<series> more(others.empty() ? 0 : others.size() - 1);
	if (!others.empty()) contenders.push_back([&] { engine_run(others[0], other, false); });
	for (size_t k = 0; k < more.size(); ++k) contenders.push_back([&, k] { engine_run(others[k + 1], more[k], false); });
	auto plain_run = [&](const char* write, series& into) {
		double cpu = 0;
		std::vector<double> p;
		// e.g. VENTORA_BENCH_FLOOR_WRAP="strace -ff -o /tmp/floor --" to trace the plain client (not the bare one).
		const char* wrap = write == std::string("own") ? std::getenv("VENTORA_BENCH_FLOOR_WRAP") : nullptr;
		const double t = timed_run(timed + (wrap ? std::string(wrap) + " " : std::string()) + floor_cmd(write), &cpu, &p);
		if (counted(write == std::string("bare") ? "the bare plain client" : "the plain client", t)) into.add(t, max_of(p), cpu);
	};
	if (peers) contenders.push_back([&] { plain_run("own", plain); });
	if (peers == 1) {
		contenders.push_back([&] { plain_run("bare", plain_bare); });
		contenders.push_back([&] {
			double cpu = 0, first = 0;
			std::vector<double> p;
			const double t = timed_run(timed + "curl -s -f " + proxy + "-o " + shell_quote(ref_zip) + " " + zip_url + " && " +
			                               timed + "unzip -q -o " + shell_quote(ref_zip) + " -d " + shell_quote(dest),
			                           &cpu, &p, nullptr, &first);
			if (counted("curl, then unzip", t)) unzip.add(t, max_of(p), cpu, first);
		});
		contenders.push_back([&] {
			double cpu = 0;
			std::vector<double> p;
			run_command("mkdir -p " + shell_quote(dest));
			const double t = timed_run(timed + "curl -s -f " + proxy + zip_url + " | " + timed + "bsdtar -xf - -C " +
			                               shell_quote(dest),
			                           &cpu, &p);
			// Both ends of the pipe have their line.
			if (counted("curl | bsdtar", p.size() == 2 ? t : -1)) bsdtar.add(t, sum_of(p), cpu);
		});
		if (with_aria) contenders.push_back([&] {
			double cpu = 0, first = 0;
			std::vector<double> p;
			const double t = timed_run(timed + "aria2c -q -j 4 -x 1 --all-proxy=http://127.0.0.1:" + std::to_string(port) +
			                               " --file-allocation=none --allow-overwrite=true --auto-file-renaming=false" +
			                               " --summary-interval=0 --console-log-level=error -d " + shell_quote(dl) +
			                               " -i " + shell_quote(work + "aria2.txt") + " && " + timed + "bash " +
			                               shell_quote(work + "unzip_all.sh"),
			                           &cpu, &p, nullptr, &first);
			if (counted("aria2c, then unzip", t)) aria.add(t, max_of(p), cpu, first);
		});
	}
	const std::string load_before = bench::load_average();
	for (int r = 0; r < rounds; ++r) {
		round_now = r;
		for (size_t c : bench::round_order(contenders.size(), r)) {
			clear();
			contenders[c]();
		}
		std::printf("  round %d of %d done (load %s; %d sockets in TIME_WAIT)\n", r + 1, rounds, bench::load_average().c_str(),
		            time_wait_sockets());
		std::fflush(stdout);
	}
	if (std::getenv("VENTORA_BENCH_DEBUG") && peers)
		print_costs(cost_per_file(engine_cmd(self), work, file_count, clear),
		            cost_per_file(floor_cmd("own"), work, file_count, clear));
	clear();
	res.load = load_before + " / " + bench::load_average();
	std::printf("  ours round by round: system time");
	for (double x : ours_sys) std::printf(" %.2f", x);
	std::printf(" s (most / least %.2f); its own client-side sockets in TIME_WAIT after it",
	            *std::max_element(ours_sys.begin(), ours_sys.end()) /
	                std::max(0.005, *std::min_element(ours_sys.begin(), ours_sys.end())));
	for (int x : ours_waiting) std::printf(" %d", x);
	std::printf("\n");

	std::printf("Install of %d files, %.1f MB, from 127.0.0.1, median of %d interleaved rounds (spread), load %s:\n",
	            file_count, res.mb, rounds, res.load.c_str());
	ours.print("engine, product's headless path", res.mb, "its process");
	res.ours = median(ours.secs);
	res.ours_mib = median(ours.mib);
	if (!others.empty()) {
		other.print("engine of --other-engine", res.mb, "its process");
		res.other = median(other.secs);
		res.other_mib = median(other.mib);
		std::printf("  %-32s %8.2f x time, %.2f x CPU, %.2f x memory\n", "this engine / the other", res.ours / res.other,
		            median(ours.cpu) / std::max(0.001, median(other.cpu)), res.ours_mib / res.other_mib);
		ours.print_paired("this engine / the other", other);
	}
	for (size_t k = 0; k < more.size(); ++k) {
		const std::string name = "engine " + others[k + 1].substr(others[k + 1].rfind('/') + 1);
		more[k].print(name.c_str(), res.mb, "its process");
		if (!more[k].secs.empty() && !ours.secs.empty())
			std::printf("  %-32s %8.2f x time, %.2f x CPU\n", ("this engine / " + name.substr(7)).c_str(),
			            res.ours / median(more[k].secs), median(ours.cpu) / std::max(0.001, median(more[k].cpu)));
	}
	if (peers) {
		plain.print("plain client x4, own unzip", res.mb, "its process");
		if (!ours.secs.empty() && !plain.secs.empty()) {
			std::printf("  %-32s %8.2f x time, %.2f x CPU\n", "ours / the plain client", res.ours / median(plain.secs),
			            median(ours.cpu) / median(plain.cpu));
			ours.print_paired("ours / the plain client", plain);
		}
	}
	if (peers == 1) {
		plain_bare.print("plain client x4, bare write", res.mb, "its process");
		unzip.print("curl, then unzip (one zip)", res.mb, "larger of the two");
		bsdtar.print("curl | bsdtar -xf - (one zip)", res.mb, "sum of the two");
		if (with_aria) {
			aria.print("aria2c x4, then unzip -P cores", res.mb, "largest process");
			std::printf("  %-32s %8.3f s of it downloading\n", "", median(aria.step1));
		}
		if (!ours.secs.empty() && !unzip.secs.empty())
			std::printf("  %-32s %8.2f x time, %.2f x CPU\n", "ours / curl + unzip", res.ours / median(unzip.secs),
			            median(ours.cpu) / median(unzip.cpu));
		if (!other.secs.empty() && !unzip.secs.empty())
			std::printf("  %-32s %8.2f x time, %.2f x CPU\n", "the other engine / curl + unzip",
			            median(other.secs) / median(unzip.secs), median(other.cpu) / median(unzip.cpu));
		if (!plain.secs.empty() && !unzip.secs.empty())
			std::printf("  %-32s %8.2f x time, %.2f x CPU\n", "the plain client / curl + unzip",
			            median(plain.secs) / median(unzip.secs), median(plain.cpu) / median(unzip.cpu));
		if (!plain_bare.secs.empty() && !unzip.secs.empty())
			std::printf("  %-32s %8.2f x time, %.2f x CPU\n", "the bare plain client / curl + unzip",
			            median(plain_bare.secs) / median(unzip.secs), median(plain_bare.cpu) / median(unzip.cpu));
		res.unzip = median(unzip.secs);
		res.bsdtar = median(bsdtar.secs);
		res.aria = with_aria ? median(aria.secs) : -1;
		res.aria_dl = with_aria ? median(aria.step1) : -1;
		res.unzip_mib = median(unzip.mib);
		res.bsdtar_mib = median(bsdtar.mib);
		res.aria_mib = with_aria ? median(aria.mib) : -1;
	}
	std::fflush(stdout);
	run_command("rm -rf " + shell_quote(archive_root));
	return res;
}

// md5sum over the listed files in one batch a core, each batch a process
// started once.
std::string parallel_md5sum(const std::string& list_file, int files, int cores)
{
	const int batch = (files + cores - 1) / cores;
	return "xargs -0 -n " + std::to_string(batch) + " -P " + std::to_string(cores) + " md5sum < " + list_file + " > /dev/null";
}

// ---- by name ----
// The engine by the server's name and by its IP literal, and curl + unzip of
// the one zip by name, against nginx on 127.0.0.1:80 of a private network
// and mount namespace whose resolver asks a name server on loopback that
// answers after a set delay (the server's name is absent from its hosts
// file), in a child process of this program made for it. Rounds
// interleaved; the questions the name server saw are counted for every run.

// A command's wall time; ok false when it failed.
double run_timed(const std::string& cmd, bool* ok)
{
	busy_while busy;
	const double t0 = now_s();
	*ok = shell(cmd);
	return now_s() - t0;
}

struct name_contender {
	const char* what;
	std::function<std::string()> command;  // with the cell's paths
	std::vector<double> secs;
	std::vector<int> questions;
	int failed = 0;
};

int by_name_child(int argc, char** argv, const std::string& self, int rounds)
{
	vtest::temp_folder tmp;
	note_folder(tmp.path());
	const std::string why = vtest::enter_private_network(tmp.path());
	if (!why.empty()) {
		std::fprintf(stderr, "bench_install --by-name: no private network and mount namespace could be made here (%s); no figures\n",
		             why.c_str());
		return 2;
	}
	vtest::dns_responder dns(53);
	if (!dns.ok()) {
		std::fprintf(stderr, "bench_install --by-name: no name server could listen on 127.0.0.1:53; no figures\n");
		return 2;
	}
	dns.set_address(kHost, "127.0.0.1");
	const std::string www = tmp.path() + "www/";
	mkdir_p(www + kHost);
	server_process sp = start_nginx(www, tmp.path() + "nginx/", 80);
	if (sp.pid < 0) {
		std::fprintf(stderr, "bench_install --by-name: nginx did not start on 127.0.0.1:80 (Debian package nginx-light); no figures\n");
		return 2;
	}
	std::vector<long> delays = number_list(option(argc, argv, "--delays", "0,1,20"));
	std::vector<std::pair<int, int>> cells;  // files, KB each
	{
		std::stringstream in(option(argc, argv, "--name-cells", "2000x10,20000x1"));
		std::string item;
		while (std::getline(in, item, ','))
			if (item.find('x') != std::string::npos)
				cells.push_back({std::atoi(item.c_str()), std::atoi(item.c_str() + item.find('x') + 1)});
	}
	std::printf("By name: nginx on 127.0.0.1:80 as %s in a private network, its name asked of a name server on\n"
	            "127.0.0.1 answering after the delay; %d cores; medians of %d interleaved rounds (spread)\n",
	            kHost, UTL_count_processors(), rounds);
	std::string summary;
	for (const auto& cell : cells) {
		const int files = cell.first;
		const std::string server_path = "/byname/" + std::to_string(files) + "x" + std::to_string(cell.second) + "/";
		const std::string work = tmp.path() + "cell/";
		mkdir_p(work);
		const release_files rel =
		    write_release(std::vector<size_t>((size_t)files, (size_t)cell.second * 1024), www + kHost + server_path, work);
		const std::string dest = work + "dest/", staging = work + "staging/", zip = work + "all.zip";
		const char* wrap = std::getenv("VENTORA_BENCH_ENGINE_WRAP");
		auto engine = [&](const std::string& host) {
			return (wrap ? std::string(wrap) + " " : std::string()) + shell_quote(self) + " --engine-child --port=0 --host=" + host + " --path=" + shell_quote(server_path) +
			       " --dest=" + shell_quote(dest) + " --staging=" + shell_quote(staging);
		};
		std::vector<name_contender> contenders = {
		    {"ours by name", [&] { return engine(kHost); }},
		    {"ours by IP", [&] { return engine("127.0.0.1"); }},
		    {"curl + unzip by name", [&] {
			     return "curl -s -f -o " + shell_quote(zip) + " " +
			            shell_quote(std::string("http://") + kHost + url_path(server_path + "all.zip")) + " && unzip -q -o " +
			            shell_quote(zip) + " -d " + shell_quote(dest);
		     }},
		};
		for (long delay : delays) {
			dns.set_delay_ms((int)delay);
			for (name_contender& c : contenders) c.secs.clear(), c.questions.clear(), c.failed = 0;
			const std::string load_before = bench::load_average();
			for (int r = 0; r < rounds; ++r) {
				for (size_t k : bench::round_order(contenders.size(), r)) {
					name_contender& c = contenders[k];
					run_command("rm -rf " + shell_quote(dest) + " " + shell_quote(staging) + " " + shell_quote(zip));
					bench::sync_file_system(work);
					dns.reset_counts();
					bool ok = false;
					const double t = run_timed(c.command(), &ok);
					// A run that failed, or left files out, is no figure.
					const std::string problem = output_problem(dest, files, rel.bytes);
					if (!ok || !problem.empty()) {
						std::printf("  %s failed (%s)\n", c.what, ok ? problem.c_str() : "its command failed");
						++c.failed;
						continue;
					}
					c.secs.push_back(t);
					c.questions.push_back(dns.queries());
				}
			}
			const std::string load = load_before + " / " + bench::load_average();
			std::printf("\n%d files of %d KB (%.1f MB), name server delay %ld ms, load %s:\n", files, cell.second, rel.mb, delay,
			            load.c_str());
			bool complete = true;
			for (const name_contender& c : contenders) {
				if (c.secs.empty()) {
					std::printf("  %-22s no run succeeded\n", c.what);
					complete = false;
					continue;
				}
				const bench::spread sp = bench::spread_of(c.secs);
				std::printf("  %-22s %8.3f s (%.3f-%.3f)  questions a run: %d-%d%s\n", c.what, sp.median, sp.least, sp.most,
				            *std::min_element(c.questions.begin(), c.questions.end()),
				            *std::max_element(c.questions.begin(), c.questions.end()),
				            c.failed ? (" (" + std::to_string(c.failed) + " runs failed)").c_str() : "");
			}
			if (!complete) continue;
			const double by_name = median(contenders[0].secs), by_ip = median(contenders[1].secs), curl = median(contenders[2].secs);
			const int most_asked = *std::max_element(contenders[0].questions.begin(), contenders[0].questions.end());
			char line[256];
			std::snprintf(line, sizeof line, "  %6d %4d KB %4ld ms | %8.3f %8.3f %6.2f | %8.3f %6.2f | %3d %3d | %s\n", files,
			              cell.second, delay, by_name, by_ip, by_name / by_ip, curl, by_name / curl, most_asked,
			              *std::max_element(contenders[2].questions.begin(), contenders[2].questions.end()), load.c_str());
			summary += line;
			std::printf("  by name / by IP %.2f (goal <= 1.10: %s), ours by name / curl + unzip %.2f, ours asked %d time(s) a run (goal 1: %s)\n",
			            by_name / by_ip, by_name / by_ip <= 1.10 ? "met" : "NOT met", by_name / curl, most_asked,
			            most_asked == 1 ? "met" : "NOT met");
			std::fflush(stdout);
		}
		run_command("rm -rf " + shell_quote(work) + " " + shell_quote(www + kHost + server_path));
	}
	stop_server_process(sp);
	std::printf("\nBy name (medians, seconds; ratios ours by name / the other; questions: most in a run):\n"
	            "  %6s %7s %7s | %8s %8s %6s | %8s %6s | %3s %3s | load before / after\n%s",
	            "files", "size", "delay", "by name", "by IP", "ratio", "curl+unz", "ratio", "our", "cur", summary.c_str());
	return 0;
}

// The table by name in a child process of its own: the namespaces are its
// alone, and it starts with one thread, as making them needs.
int by_name_table(int argc, char** argv, int rounds)
{
	char self_buf[4096] = {};
	if (readlink("/proc/self/exe", self_buf, sizeof(self_buf) - 1) < 0) return 1;
	std::fflush(stdout);
	const pid_t pid = fork();
	if (pid == 0) {
		// Its own servers and folders are its to end; the busy processes are the parent's.
		left = leftovers();
		const int r = by_name_child(argc, argv, self_buf, rounds);
		std::fflush(stdout);
		_exit(r);
	}
	note_pid(pid);
	int status = 0;
	const bool waited = pid > 0 && waitpid(pid, &status, 0) == pid;
	forget_pid(pid);
	if (!waited) return 1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// ---- far lines ----
// A far line in front of the server, in a process of its own (this program
// started again with --far-child --to=<port> --rtt=<ms>): every connection
// waits one round trip after it is accepted before its request is read, and
// one more before the answer goes, as a far server costs a connection and a
// request; the answer then comes from the server behind it at loopback's
// pace. It prints its port, then serves until it is ended. A connection
// whose request is "EVENTS" gets, one a line, when each connection was
// accepted ("a <ns>") and when its answer ended ("e <ns>") since the last
// such request, in monotonic nanoseconds.
int far_child(int argc, char** argv)
{
	const unsigned short to = (unsigned short)std::atoi(option(argc, argv, "--to", "0").c_str());
	const int rtt_ms = std::atoi(option(argc, argv, "--rtt", "20").c_str());
	const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof(a);
	if (listener < 0 || bind(listener, (sockaddr*)&a, sizeof(a)) != 0 || listen(listener, 256) != 0 ||
	    getsockname(listener, (sockaddr*)&a, &len) != 0)
		return 1;
	std::printf("port %u\n", (unsigned)ntohs(a.sin_port));
	std::fflush(stdout);
	std::mutex m;
	std::vector<std::pair<char, long long>> events;
	auto mono_ns = [] {
		timespec ts;
		clock_gettime(CLOCK_MONOTONIC, &ts);
		return (long long)ts.tv_sec * 1000000000ll + ts.tv_nsec;
	};
	auto note = [&](char what) {
		std::lock_guard<std::mutex> lock(m);
		events.push_back({what, mono_ns()});
	};
	auto serve = [&, rtt_ms, to](int fd) {
		const long long accepted = mono_ns();
		usleep((useconds_t)rtt_ms * 1000);
		std::string request;
		char buf[65536];
		while (request.find("\r\n\r\n") == std::string::npos && request.compare(0, 6, "EVENTS") != 0) {
			const ssize_t got = recv(fd, buf, sizeof buf, 0);
			if (got <= 0) break;
			request.append(buf, (size_t)got);
		}
		if (request.compare(0, 6, "EVENTS") == 0) {
			std::string out;
			{
				std::lock_guard<std::mutex> lock(m);
				for (const auto& e : events) out += std::string(1, e.first) + " " + std::to_string(e.second) + "\n";
				events.clear();
			}
			send(fd, out.data(), out.size(), MSG_NOSIGNAL);
			close(fd);
			return;
		}
		{
			std::lock_guard<std::mutex> lock(m);
			events.push_back({'a', accepted});
		}
		usleep((useconds_t)rtt_ms * 1000);
		sockaddr_in server{};
		server.sin_family = AF_INET;
		server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		server.sin_port = htons(to);
		const int up = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		if (up >= 0 && connect(up, (sockaddr*)&server, sizeof(server)) == 0 &&
		    send(up, request.data(), request.size(), MSG_NOSIGNAL) == (ssize_t)request.size()) {
			for (ssize_t got; (got = recv(up, buf, sizeof buf, 0)) > 0;)
				if (send(fd, buf, (size_t)got, MSG_NOSIGNAL) != got) break;
		}
		if (up >= 0) close(up);
		close(fd);
		note('e');
	};
	for (;;) {
		const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
		if (fd < 0) continue;
		std::thread(serve, fd).detach();
	}
}

// The far line's events since the last look: the longest time in which no
// connection was accepted nor ended, from the first to the last (seconds).
double far_longest_quiet(unsigned short port)
{
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	a.sin_port = htons(port);
	const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	std::string text;
	if (fd >= 0 && connect(fd, (sockaddr*)&a, sizeof(a)) == 0 && send(fd, "EVENTS\r\n\r\n", 10, MSG_NOSIGNAL) == 10) {
		char buf[65536];
		for (ssize_t got; (got = recv(fd, buf, sizeof buf, 0)) > 0;) text.append(buf, (size_t)got);
	}
	if (fd >= 0) close(fd);
	std::vector<long long> at;
	std::istringstream in(text);
	std::string kind;
	long long ns;
	while (in >> kind >> ns) at.push_back(ns);
	std::sort(at.begin(), at.end());
	long long most = 0;
	for (size_t i = 1; i < at.size(); ++i) most = std::max(most, at[i] - at[i - 1]);
	return most / 1e9;
}

server_process start_far_line(const std::string& self, unsigned short to, int rtt_ms)
{
	return start_child_server(self, {"--far-child", "--to=" + std::to_string(to), "--rtt=" + std::to_string(rtt_ms)});
}

// The far-line table: nginx on loopback behind a far line of each round
// trip (--rtts=20,50,150 ms), releases of --far-cells (files x KB each,
// default 2000x2,2000x10), installed by ours with the automatic stream
// count, ours with four streams (as set in Preferences) and the floor, in
// interleaved rounds (--rounds, default 3). With each figure: the longest
// time the server saw no connection accepted nor ended (the load given).
int far_table(int argc, char** argv)
{
	const int rounds = std::max(1, std::atoi(option(argc, argv, "--rounds", "3").c_str()));
	std::vector<long> rtts = number_list(option(argc, argv, "--rtts", "20,50,150"));
	std::vector<std::pair<int, int>> cells;
	{
		std::stringstream in(option(argc, argv, "--far-cells", "2000x2,2000x10"));
		std::string item;
		while (std::getline(in, item, ','))
			if (item.find('x') != std::string::npos)
				cells.push_back({std::atoi(item.c_str()), std::atoi(item.c_str() + item.find('x') + 1)});
	}
	char self_buf[4096] = {};
	if (readlink("/proc/self/exe", self_buf, sizeof(self_buf) - 1) < 0) return 1;
	const std::string self = self_buf;
	MACIBM_set_alert_sink([](const alert_record& a) { std::fprintf(stderr, "alert: %s %s\n", a.line1.c_str(), a.line2.c_str()); });
	vtest::temp_folder tmp;
	note_folder(tmp.path());
	const std::string www = tmp.path() + "www/";
	mkdir_p(www);
	server_process nginx = start_nginx(www, tmp.path() + "nginx/");
	if (nginx.pid < 0) {
		std::fprintf(stderr, "nginx did not start (Debian package nginx-light)\n");
		return 1;
	}
	std::printf("Far lines: nginx on 127.0.0.1:%u behind a line of each round trip; %d cores; medians of %d interleaved "
	            "rounds (spread)\n",
	            nginx.port, UTL_count_processors(), rounds);
	std::string summary;
	for (const auto& cell : cells) {
		const std::string server_path = "/far/" + std::to_string(cell.first) + "x" + std::to_string(cell.second) + "/";
		const std::string work = tmp.path() + "cell/";
		mkdir_p(work);
		const release_files rel = write_release(std::vector<size_t>((size_t)cell.first, (size_t)cell.second * 1024),
		                                        www + kHost + server_path, work);
		const std::string dest = work + "dest/", staging = work + "staging/", mem = work + "mem.txt", note = work + "note.txt";
		const std::string timed = "/usr/bin/time -a -o " + shell_quote(mem) + " -f '%M %U %S %e %x' ";
		for (long rtt : rtts) {
			server_process far = start_far_line(self, nginx.port, (int)rtt);
			if (far.pid < 0) {
				std::fprintf(stderr, "the far line did not start\n");
				continue;
			}
			struct contender {
				const char* what;
				std::string command;
				std::vector<double> secs, cpu, quiet;
				std::vector<int> streams;
			};
			const char* wrap = std::getenv("VENTORA_BENCH_ENGINE_WRAP");
			const std::string engine = timed + (wrap ? std::string(wrap) + " " : std::string()) + shell_quote(self) +
			                           " --engine-child --port=" + std::to_string(far.port) +
			                           " --path=" + shell_quote(server_path) + " --dest=" + shell_quote(dest) +
			                           " --staging=" + shell_quote(staging) + " --note=" + shell_quote(note);
			std::vector<contender> contenders = {
			    {"ours, automatic streams", engine + " --streams=0"},
			    {"ours, four streams", engine + " --streams=4"},
			    {"the floor (plain client x4)", timed + shell_quote(self) + " --floor-child --port=" + std::to_string(far.port) +
			                                        " --path=" + shell_quote(server_path) + " --dest=" + shell_quote(dest) +
			                                        " --staging=" + shell_quote(staging)},
			};
			const std::string load_before = bench::load_average();
			for (int r = 0; r < rounds; ++r)
				for (size_t k : bench::round_order(contenders.size(), r)) {
					contender& c = contenders[k];
					run_command("rm -rf " + shell_quote(dest) + " " + shell_quote(staging) + " " + shell_quote(mem) + " " +
					            shell_quote(note));
					bench::sync_file_system(work);
					far_longest_quiet(far.port);  // from here on
					double t;
					{
						busy_while busy;
						t = run_command(c.command);
					}
					const double quiet = far_longest_quiet(far.port);
					double cpu = 0;
					int failed = 0;
					peaks_mib_in(mem, &cpu, nullptr, &failed);
					const std::string problem = output_problem(dest, cell.first, rel.bytes);
					if (failed || !problem.empty()) {
						std::printf("  %s failed (%s)\n", c.what, failed ? "its process failed" : problem.c_str());
						continue;
					}
					c.secs.push_back(t);
					c.cpu.push_back(cpu);
					c.quiet.push_back(quiet);
					std::ifstream in(note);
					std::string word;
					int n = 0;
					if (in >> word >> n) c.streams.push_back(n);
				}
			stop_server_process(far);
			const std::string load = load_before + " / " + bench::load_average();
			std::printf("\n%d files of %d KB (%.1f MB), round trip %ld ms, load %s:\n", cell.first, cell.second, rel.mb, rtt,
			            load.c_str());
			bool complete = true;
			for (const contender& c : contenders) {
				if (c.secs.empty()) {
					std::printf("  %-30s no run succeeded\n", c.what);
					complete = false;
					continue;
				}
				const bench::spread sp = bench::spread_of(c.secs);
				std::printf("  %-30s %8.3f s (%.3f-%.3f)  CPU %6.2f s  longest quiet %.3f s", c.what, sp.median, sp.least, sp.most,
				            median(c.cpu), *std::max_element(c.quiet.begin(), c.quiet.end()));
				if (!c.streams.empty())
					std::printf("  most streams %d-%d", *std::min_element(c.streams.begin(), c.streams.end()),
					            *std::max_element(c.streams.begin(), c.streams.end()));
				std::printf("\n");
			}
			if (!complete) continue;
			const double autom = median(contenders[0].secs), four = median(contenders[1].secs), floor = median(contenders[2].secs);
			char line[256];
			std::snprintf(line, sizeof line, "  %6d %4d KB %4ld ms | %8.3f %8.3f %8.3f | %6.2f %6.2f | %6.3f %6.3f | %s\n",
			              cell.first, cell.second, rtt, autom, four, floor, autom / floor, four / floor,
			              *std::max_element(contenders[1].quiet.begin(), contenders[1].quiet.end()),
			              *std::max_element(contenders[2].quiet.begin(), contenders[2].quiet.end()), load.c_str());
			summary += line;
			std::fflush(stdout);
		}
		run_command("rm -rf " + shell_quote(work) + " " + shell_quote(www + kHost + server_path));
	}
	stop_server_process(nginx);
	std::printf("\nFar lines (medians, seconds; ratios to the floor; longest quiet: most over the rounds, seconds):\n"
	            "  %6s %7s %7s | %8s %8s %8s | %6s %6s | %6s %6s | load before / after\n%s",
	            "files", "size", "rtt", "auto", "four", "floor", "auto", "four", "four", "floor", summary.c_str());
	return 0;
}

void print_ratio(const char* what, double ours, double theirs)
{
	std::printf("  %-44s %8.2f x %s\n", what, theirs / ours, theirs >= ours ? "(ours faster)" : "(ours slower)");
}

}  // namespace

int main(int argc, char** argv)
{
	if (argc > 1 && std::string(argv[1]) == "--engine-child") return engine_child(argc, argv);
	if (argc > 1 && std::string(argv[1]) == "--server-child") return server_child(argc, argv);
	if (argc > 1 && std::string(argv[1]) == "--checksum-child") return checksum_child(argc, argv);
	if (argc > 1 && std::string(argv[1]) == "--floor-child") return floor_child(argc, argv);
	if (argc > 1 && std::string(argv[1]) == "--far-child") return far_child(argc, argv);
	end_cleanly_on_signals();
	const std::string prefs = vtest::own_prefs_folder();
	if (!prefs.empty()) note_folder(prefs);
	const bool sha256 = option(argc, argv, "--busy-kind", "spin") == std::string("sha256");
	busy_machine busy(busy_processes(argc, argv), sha256);
	busy_now = &busy;
	if (busy.count())
		std::printf("Busy: %zu processes %s beside every contender while it is timed\n", busy.count(),
		            sha256 ? "each running sha256sum /dev/zero" : "spinning");
	if (bench::has_flag(argc, argv, "--by-name"))
		return by_name_table(argc, argv, std::max(1, std::atoi(option(argc, argv, "--rounds", "5").c_str())));
	if (bench::has_flag(argc, argv, "--far")) return far_table(argc, argv);
	MACIBM_set_alert_sink([](const alert_record& a) { std::fprintf(stderr, "alert: %s %s\n", a.line1.c_str(), a.line2.c_str()); });
	stg_set_start_values();
	stg.server_count = 1;
	vtest::temp_folder tmp;
	note_folder(tmp.path());
	temp_path = tmp.path() + "staging/";
	mkdir(temp_path.c_str(), 0700);
	const int rounds = std::max(1, std::atoi(option(argc, argv, "--rounds", "5").c_str()));
	const std::string peers_text = option(argc, argv, "--peers", "1");
	const int peers = peers_text == "0" ? 0 : peers_text == "floor" ? 2 : 1;
	const int aria_files = std::atoi(option(argc, argv, "--aria-files", "20000").c_str());
	const std::string other_engine = option(argc, argv, "--other-engine", "");

	const char* part_env = std::getenv("VENTORA_BENCH_PART");
	const int part = part_env ? std::atoi(part_env) : 0;

	// ---- 1. install ----
	if (part != 2) {
		std::vector<std::pair<int, double>> cells;
		const std::string picked = option(argc, argv, "--cells", "");
		if (!picked.empty()) {
			std::stringstream in(picked);
			std::string item;
			while (std::getline(in, item, ','))
				if (item.find('x') != std::string::npos)
					cells.push_back({std::atoi(item.c_str()), std::atof(item.c_str() + item.find('x') + 1)});
		} else {
			for (long f : number_list(option(argc, argv, "--files", "200,2000,20000")))
				for (long m : number_list(option(argc, argv, "--mb", "20,200,1024"))) cells.push_back({int(f), double(m)});
		}
		char self_buf[4096] = {};
		if (readlink("/proc/self/exe", self_buf, sizeof(self_buf) - 1) < 0) return 1;
		const std::string self = self_buf;
		const std::string www = tmp.path() + "www/";
		mkdir(www.c_str(), 0755);
		std::unique_ptr<vtest::http_server> inproc;
		server_process sp;
		unsigned short port = 0;
		// A real web server where one is installed: the project's own server
		// starts a thread for every connection and bounds small files itself.
		std::string server_kind = option(argc, argv, "--server", "");
		if (server_kind.empty())
			server_kind = std::system("command -v nginx >/dev/null 2>&1 || test -x /usr/sbin/nginx") == 0 ? "nginx" : "process";
		const bool own_process = server_kind != "inproc";
		if (server_kind == "nginx") {
			sp = start_nginx(www, tmp.path() + "nginx/");
			if (sp.pid < 0) {
				std::fprintf(stderr, "nginx did not start (Debian package nginx-light)\n");
				return 1;
			}
			port = sp.port;
		} else if (own_process) {
			sp = start_server_process(self, www);
			if (sp.pid < 0) {
				std::fprintf(stderr, "the server process did not start\n");
				return 1;
			}
			port = sp.port;
		} else {
			inproc.reset(new vtest::http_server(www));
			port = inproc->port();
		}
		std::printf("Server: %s, 127.0.0.1:%u; %d cores\n", server_kind == "nginx" ? "nginx" : own_process ? "the project's, a process of its own" : "the project's, in this process", port,
		            UTL_count_processors());
		std::vector<cell_result> table;
		for (const auto& c : cells) {
			const std::string work = tmp.path() + "cell/";
			mkdir_p(work);
			table.push_back(run_cell(c.first, c.second, rounds, peers, c.first <= aria_files, work, www, port, self, other_engine));
			run_command("rm -rf " + shell_quote(work));
		}
		stop_server_process(sp);
		inproc.reset();

		std::printf("\nGrowth table (medians of %d interleaved rounds; time ratio = peer's time / ours, above 1: ours faster;\n"
		            "memory ratio = our peak / the peer's):\n", rounds);
		std::printf("  %6s %8s %9s | %9s %6s %6s | %9s %6s %6s | %9s %6s %6s | load before / after\n", "files", "MB",
		            "ours s", "curl+unz", "time", "mem", "curl|bsd", "time", "mem", "aria2c", "time", "mem");
		for (const cell_result& c : table) {
			if (peers != 1) {
				std::printf("  %6d %8.1f %9.3f | load %s\n", c.files, c.mb, c.ours, c.load.c_str());
				continue;
			}
			char aria[64] = "  (not run)             ";
			if (c.aria > 0)
				std::snprintf(aria, sizeof aria, "%9.3f %6.2f %6.2f", c.aria, c.aria / c.ours, c.ours_mib / c.aria_mib);
			std::printf("  %6d %8.1f %9.3f | %9.3f %6.2f %6.2f | %9.3f %6.2f %6.2f | %s | %s\n", c.files, c.mb, c.ours,
			            c.unzip, c.unzip / c.ours, c.ours_mib / c.unzip_mib, c.bsdtar, c.bsdtar / c.ours,
			            c.ours_mib / c.bsdtar_mib, aria, c.load.c_str());
			if (c.other > 0)
				std::printf("  %6s %8s %9.3f   the other engine (its time / ours %.2f, ours / curl + unzip %.2f, its %.2f)\n", "", "",
				            c.other, c.other / c.ours, c.ours / c.unzip, c.other / c.unzip);
		}
		if (peers == 1) {
			std::printf("  goals: at most 1.3x the time of curl + unzip where files are small (time ratio >= 0.77),\n"
			            "         ahead of it where they are large, and faster than aria2c + unzip (time ratio > 1):\n");
			for (const cell_result& c : table)
				std::printf("    %6d files %8.1f MB: vs curl + unzip %s; vs aria2c %s\n", c.files, c.mb,
				            c.unzip / c.ours >= 1 ? "ahead" : c.unzip / c.ours >= 1 / 1.3 ? "within 1.3x" : "NOT within 1.3x",
				            c.aria <= 0 ? "not run" : c.aria > c.ours ? "met" : "NOT met");
		}
	}
	if (part == 1) return 0;

	// ---- 2. checksum ----
	const std::string manifest = tmp.path() + "directory.txt";
	const int sum_count = 5000;
	const std::string copy = tmp.path() + "copy/";
	std::vector<vtest::grab_file> installed;
	std::string list;
	size_t sum_bytes = 0;
	for (int i = 0; i < sum_count; ++i) {
		vtest::grab_file f;
		f.rel = "Resources/dir" + std::to_string(i % 50) + "/f" + std::to_string(i) + ".bin";
		const size_t n = 1024 + size_t((i * 2654435761u) % (80 * 1024));
		const std::string data = content(n, unsigned(i + 7));
		mkdir((copy).c_str(), 0755);
		mkdir((copy + "Resources").c_str(), 0755);
		mkdir((copy + f.rel.substr(0, f.rel.rfind('/'))).c_str(), 0755);
		vtest::write_file_bytes(copy + f.rel, data);
		f.data = data;
		sum_bytes += n;
		list += copy + f.rel + '\0';
		installed.push_back(std::move(f));
	}
	vtest::write_file_bytes(manifest, vtest::manifest_text("Top", installed));
	installed.clear();
	vtest::write_file_bytes(tmp.path() + "list0", list);
	const std::string list_file = shell_quote(tmp.path() + "list0");
	const int cores = UTL_count_processors();
	// Warm the page cache so every contender reads from memory.
	run_command("xargs -0 cat < " + list_file + " > /dev/null");

	// Every contender is a process of its own timed from its start to its
	// end, ours with the manifest's reading; rounds interleaved, each
	// contender behind every other in turn.
	char self_buf[4096] = {};
	if (readlink("/proc/self/exe", self_buf, sizeof(self_buf) - 1) < 0) return 1;
	const std::string ours_cmd = shell_quote(self_buf) + " --checksum-child --manifest=" + shell_quote(manifest) +
	                             " --dest=" + shell_quote(copy);
	const std::vector<std::string> sum_cmds = {ours_cmd + " --threads=1", ours_cmd + " --threads=0",
	                                           "xargs -0 md5sum < " + list_file + " > /dev/null",
	                                           parallel_md5sum(list_file, sum_count, cores)};
	std::vector<std::vector<double>> sum_secs(sum_cmds.size());
	const std::string sum_load = bench::load_average();
	for (int r = 0; r < rounds; ++r)
		for (size_t c : bench::round_order(sum_cmds.size(), r)) sum_secs[c].push_back(run_command(sum_cmds[c]));
	auto spread = [](const std::vector<double>& v) {
		char buf[64];
		std::snprintf(buf, sizeof buf, "%8.3f s (%.3f-%.3f)", median(v), *std::min_element(v.begin(), v.end()),
		              *std::max_element(v.begin(), v.end()));
		return std::string(buf);
	};
	const double ours = median(sum_secs[1]), serial = median(sum_secs[2]), parallel = median(sum_secs[3]);

	std::printf("\nChecksum of %d installed files, %.1f MB, %d cores, median of %d interleaved rounds (spread), load %s / %s:\n",
	            sum_count, sum_bytes / 1048576.0, cores, rounds, sum_load.c_str(), bench::load_average().c_str());
	std::printf("  checksum_directory, 1 thread   %s\n", spread(sum_secs[0]).c_str());
	std::printf("  checksum_directory             %s\n", spread(sum_secs[1]).c_str());
	std::printf("  md5sum                         %s\n", spread(sum_secs[2]).c_str());
	std::printf("  xargs -P %-2d md5sum             %s\n", cores, spread(sum_secs[3]).c_str());
	print_ratio("md5sum time / checksum_directory time", ours, serial);
	print_ratio("parallel md5sum time / checksum_directory time", ours, parallel);
	std::printf("  goal: at least as fast as parallel md5sum: %s\n", ours <= parallel ? "met" : "NOT met");

	http.kill_all();
	MACIBM_set_alert_sink(nullptr);
	return 0;
}
