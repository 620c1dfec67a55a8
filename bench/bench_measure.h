#pragma once
// What the benchmarks share: clocks, a process's CPU time from /proc,
// medians with their spread, options, the releases' file contents and sizes,
// flushing a file system, and this program started again as the headless
// side of a comparison.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

inline double now_s()
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A line of this process's /proc/self/status in kB ("VmRSS:", "VmHWM:"); -1 when missing.
inline long status_kb(const char* key)
{
	std::ifstream in("/proc/self/status");
	std::string line;
	while (std::getline(in, line))
		if (line.compare(0, std::strlen(key), key) == 0) return std::atol(line.c_str() + std::strlen(key));
	return -1;
}

// User + system time of a process (0: this one), every thread, in seconds; -1 when unknown.
inline double process_cpu_s(int pid = 0)
{
	std::ifstream in(pid ? "/proc/" + std::to_string(pid) + "/stat" : std::string("/proc/self/stat"));
	std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	const size_t close = text.rfind(')');
	if (close == std::string::npos) return -1;
	std::istringstream f(text.substr(close + 2));
	std::string field;
	unsigned long long utime = 0, stime = 0;
	for (int i = 3; i <= 15 && (f >> field); ++i) {
		if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
		if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
	}
	return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// A process's share of one core over `seconds` of wall time; -1 when it ended.
inline double process_cores(int pid, double seconds)
{
	const double c0 = process_cpu_s(pid), w0 = now_s();
	while (now_s() - w0 < seconds) usleep(100000);
	const double c1 = process_cpu_s(pid);
	return c0 < 0 || c1 < 0 ? -1 : (c1 - c0) / (now_s() - w0);
}

// The 1, 5 and 15 minute load averages, as /proc/loadavg gives them.
inline std::string load_average()
{
	std::ifstream in("/proc/loadavg");
	std::string a, b, c;
	in >> a >> b >> c;
	return a + " " + b + " " + c;
}

// Watches a growing log file from another thread, reading only what was
// added each time the file changes (every 2 ms where it cannot be told of
// changes), for at most `seconds`: when `text` first showed up (-1: not yet,
// or never). The watch starts where the file ends now.
class log_watch {
public:
	log_watch(const std::string& file, const std::string& text, double seconds)
	{
		long long from = 0;
		{
			std::ifstream in(file, std::ios::binary | std::ios::ate);
			if (in) from = (long long)in.tellg();
		}
		// Woken by the file's change: a polling step would be counted
		// against the program.
		const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
		if (fd >= 0 && inotify_add_watch(fd, file.c_str(), IN_MODIFY) < 0) {
			close(fd);
			notify_ = -1;
		} else {
			notify_ = fd;
		}
		thread_ = std::thread([this, file, text, seconds, from] {
			const double end = now_s() + seconds;
			long long at = from;
			std::string tail;
			for (bool first = true; now_s() < end; first = false) {
				if (!first) {
					if (notify_ >= 0) {
						pollfd p{notify_, POLLIN, 0};
						if (poll(&p, 1, 20) > 0) {
							char buf[4096];
							while (read(notify_, buf, sizeof buf) > 0) {
							}
						}
					} else {
						usleep(2000);
					}
				}
				std::ifstream in(file, std::ios::binary);
				if (in) {
					in.seekg(at);
					std::string added((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
					at += (long long)added.size();
					tail += added;
					if (tail.find(text) != std::string::npos) {
						seen_ = now_s();
						return;
					}
					// A line cut at the end of the read is kept for the next look.
					if (tail.size() > text.size()) tail.erase(0, tail.size() - text.size());
				}
			}
		});
	}
	~log_watch()
	{
		wait();
		if (notify_ >= 0) close(notify_);
	}
	double wait()
	{
		if (thread_.joinable()) thread_.join();
		return seen_;
	}

private:
	std::thread thread_;
	int notify_ = -1;
	double seen_ = -1;
};

inline double median(std::vector<double> v)
{
	if (v.empty()) return 0;
	std::sort(v.begin(), v.end());
	return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct spread {
	double median = -1, least = -1, most = -1;
};

inline spread spread_of(std::vector<double> v)
{
	spread s;
	if (v.empty()) return s;
	std::sort(v.begin(), v.end());
	s.least = v.front();
	s.most = v.back();
	s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
	return s;
}

// The order of n contenders in round r: each contender follows every other
// equally often over n rounds (2n when n is odd). Turning one order round by
// round keeps each one behind the same neighbour every round, and what that
// neighbour leaves (dirty pages, a busy server) is billed to it alone.
inline std::vector<size_t> round_order(size_t n, int r)
{
	std::vector<size_t> order;
	for (size_t k = 0; k < n; ++k) {
		const size_t base = k % 2 ? (k + 1) / 2 : (n - k / 2) % n;  // 0, 1, n-1, 2, n-2, ...
		order.push_back((base + (size_t)r) % n);
	}
	if (n % 2 && (r / (int)n) % 2) std::reverse(order.begin(), order.end());
	return order;
}

// "--key=value" of the command line, else def.
inline std::string option(int argc, char** argv, const char* key, const char* def)
{
	const size_t n = std::strlen(key);
	for (int i = 1; i < argc; ++i)
		if (std::strncmp(argv[i], key, n) == 0 && argv[i][n] == '=') return argv[i] + n + 1;
	return def;
}

inline bool has_flag(int argc, char** argv, const char* flag)
{
	for (int i = 1; i < argc; ++i)
		if (std::strcmp(argv[i], flag) == 0) return true;
	return false;
}

// Half noise, half text: archives compress about as the product's files do.
inline std::string content(size_t n, unsigned seed)
{
	std::string out(n, '\0');
	static const char text[] = "Ventora flight model table 0.125 0.250 0.500 1.000\n";
	for (size_t i = 0; i < n; ++i) {
		if ((i / 4096) % 2 == 0) {
			seed = seed * 1103515245u + 12345u;
			out[i] = char(seed >> 16);
		} else {
			out[i] = text[i % (sizeof(text) - 1)];
		}
	}
	return out;
}

// Five files of a fortieth of the total each, the rest spread log-evenly from 1 KB.
inline std::vector<size_t> release_sizes(int count, size_t total)
{
	std::vector<size_t> sizes;
	const size_t big = total / 40;
	for (int i = 0; i < 5 && i < count; ++i) sizes.push_back(big);
	std::vector<double> raw;
	double sum = 0;
	for (int i = 5; i < count; ++i) {
		const double u = double((i * 7919) % (count - 5)) / double(count - 5);
		raw.push_back(std::pow(2000.0, u));
		sum += raw.back();
	}
	const double rest = double(total - sizes.size() * big);
	for (double r : raw) sizes.push_back(std::max<size_t>(1024, size_t(r / sum * rest)));
	return sizes;
}

// Writes out what the file system holding path has not written yet: that
// one, not every disk of a shared machine.
inline void sync_file_system(const std::string& path)
{
	const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) return;
	syncfs(fd);
	close(fd);
}

// This program started again with args (after a `sync`, so neither side of
// a comparison pays for the other's unwritten data); the number it prints on
// a line "seconds <x>", or -1.
inline double run_self_seconds(const std::vector<std::string>& args)
{
	char self[4096] = {0};
	if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return -1;
	std::string cmd = "'" + std::string(self) + "'";
	for (const std::string& a : args) cmd += " '" + a + "'";
	sync();
	FILE* p = popen(cmd.c_str(), "r");
	if (!p) return -1;
	double secs = -1;
	char line[1024];
	while (std::fgets(line, sizeof line, p))
		if (std::strncmp(line, "seconds ", 8) == 0) secs = std::atof(line + 8);
		else std::fputs(line, stderr);
	return pclose(p) == 0 ? secs : -1;
}

}  // namespace bench
