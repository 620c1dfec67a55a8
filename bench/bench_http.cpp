// Downloads one 1 GiB file from the loopback server through net_check,
// polled the way the wizard polls it (up to 20 ms of work per frame), and
// the same file with curl, then prints both rates and their ratio.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "DIzivoz/OOPS_cpp/http.h"
#include "DIzivoz/Sockets/PCSBSocket.h"
#include "DIzivoz/UTL/UTL_xtim.h"
#include "tests/support/http_server.h"
#include "bench/bench_measure.h"

extern char** environ;

namespace {

using bench::now_s;

// 1 GiB, that is 1,073,741,824 bytes. Each download must leave exactly this many bytes to count,
// and the printed MB figure divides it by 1e6, giving about 1073.7 MB.
const long long kSize = 1LL << 30;
// The client asks for this host name, while curl asks 127.0.0.1. Both names lead to the same bytes
// through the hard link made below.
const char* const kHost = "www.ventora-sim.test";


// Counts CPU time of the calling thread only, so other threads' work stays out of cpu_s.
double thread_cpu_s()
{
	timespec ts;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
	return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Returns -1 when stat fails, so a missing file never equals kSize.
long long file_size(const std::string& p)
{
	struct stat st;
	return stat(p.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

// curl, direct to the same server (never through an environment proxy);
// seconds taken, or -1.
double run_curl(const vtest::temp_folder& tmp, unsigned short port)
{
	const std::string curl_out = tmp.file("curl.bin");
	const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/big.bin";
	const char* argv[] = {"curl", "-s", "--noproxy", "*", "-o", curl_out.c_str(), url.c_str(), nullptr};
	const double c0 = now_s();
	pid_t pid;
	if (posix_spawnp(&pid, "curl", nullptr, nullptr, (char* const*)argv, environ) != 0) {
		fprintf(stderr, "could not start curl\n");
		return -1;
	}
	int status = 0;
	waitpid(pid, &status, 0);
	const double s = now_s() - c0;
	// A curl run counts only when it exited with 0 and left exactly kSize bytes. The file is
	// removed either way, so the next round starts without it.
	const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && file_size(curl_out) == kSize;
	unlink(curl_out.c_str());
	if (!ok) fprintf(stderr, "curl download failed\n");
	return ok ? s : -1;
}

}  // namespace

int main()
{
	vtest::temp_folder tmp;
	vtest::http_server srv(tmp.file("www/"));
	srv.put_file(kHost, "/big.bin", "");
	const std::string src = tmp.file(std::string("www/") + kHost + "/big.bin");
	{
		FILE* f = fopen(src.c_str(), "wb");
		std::string block(1 << 20, 'v');
		// Writes 1024 blocks of 1 MiB, flipping one byte at done % 997 before each write so no two
		// blocks are alike. For example, the first block flips byte 0, and the second flips byte
		// 1048576 % 997 = 729.
		for (long long done = 0; f && done < kSize; done += (long long)block.size()) {
			block[done % 997] ^= 1;
			fwrite(block.data(), 1, block.size(), f);
		}
		// If fopen failed, the loop never ran and f is null, so this check also catches a file
		// that was never opened.
		if (!f || fclose(f) != 0 || file_size(src) != kSize) {
			fprintf(stderr, "could not write the source file\n");
			return 1;
		}
	}
	srv.put_file("127.0.0.1", "/placeholder", "");
	// The hard link gives curl's path the same file, so 1 GiB is never stored twice.
	if (link(src.c_str(), tmp.file("www/127.0.0.1/big.bin").c_str()) != 0) {
		perror("link");
		return 1;
	}

	// The client, through the proxy form, and curl; each twice, best kept.
	http.proxy_host = "127.0.0.1";
	http.proxy_port = srv.port();
	// The time totals start at 1e9 so the first round replaces them. The CPU, read and write
	// figures are kept from the same fastest client round.
	double client_s = 1e9, cpu_s = 0, read_s = 0, write_s = 0, curl_s = 1e9;
	long frames = 0;
	for (int round = 0; round < 2; ++round) {
		const double cs = run_curl(tmp, srv.port());
		if (cs < 0) return 1;
		if (cs < curl_s) curl_s = cs;

		const std::string out = tmp.file("client.bin");
		PCSBSocket::CountReadTime(true);
		const unsigned long long w0 = http_write_time_ns();
		const double t0 = now_s();
		const double cpu0 = thread_cpu_s();
		int result = 0;
		long n = 0;
		// A result of 0 means the download is still running, and 1 means done. Any other result
		// ends the loop and is reported as a failure below.
		while (result == 0) {
			xtim.elapsed = (float)(now_s() - t0);
			const double frame_start = now_s();
			// Calls net_check repeatedly until 20 ms have passed, then counts one frame; a 10 s
			// download is about 500 frames.
			do {
				result = http.net_check(0, kHost, "/big.bin", out);
			} while (result == 0 && now_s() - frame_start < 0.02);
			++n;
		}
		const double s = now_s() - t0;
		const double cpu = thread_cpu_s() - cpu0;
		const double rd = PCSBSocket::ReadTimeNs() * 1e-9;
		const double wr = (http_write_time_ns() - w0) * 1e-9;
		PCSBSocket::CountReadTime(false);
		if (result != 1 || file_size(out) != kSize) {
			fprintf(stderr, "client download failed (result %d, %lld bytes)\n", result, file_size(out));
			return 1;
		}
		unlink(out.c_str());
		if (s < client_s) {
			client_s = s;
			cpu_s = cpu;
			read_s = rd;
			write_s = wr;
			frames = n;
		}
	}

	const double mb = kSize / 1e6;
	// For example, with 3.0 s CPU, 1.2 s in reads and 0.8 s writing, outside is 1.8 s and rest is
	// 1.0 s. Over a 2.0 s download, that is 90% and 50% of one core.
	const double outside = cpu_s - read_s;
	const double rest = outside - write_s;
	printf("net_check: %.1f MB/s (%.2f s, %ld frames)\n", mb / client_s, client_s, frames);
	printf("curl -o:   %.1f MB/s (%.2f s)\n", mb / curl_s, curl_s);
	// A ratio above 1 means the client was faster than curl.
	printf("ratio:     %.3f\n", curl_s / client_s);
	printf("main thread CPU: %.2f s; in socket reads %.2f s; outside them %.2f s = %.1f%% of one core,\n"
	       "  of which file writes %.2f s and the client's own work %.2f s = %.1f%% of one core\n",
	       cpu_s, read_s, outside, 100.0 * outside / client_s, write_s, rest, 100.0 * rest / client_s);
	return 0;
}
