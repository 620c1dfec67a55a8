// The start of a run over a copy (its record of links read, brought to what
// it must say, the earlier version's list read) with records and lists of
// every size a user may have: time and peak memory of a small record against
// a record and a list of 100,000 lines each, as the earlier version let them
// grow (a line for each link at every update), and the run after that.
// Each case runs in a process of its own (its peak memory its own), in
// interleaved rounds; figures are medians with their spread.
// Options: --rounds=N (default 5), --lines=N (default 100000).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Installer-f/utils.h"
#include "Installer-f/utils_links.h"
#include "bench/bench_measure.h"
#include "tests/support/private_prefs.h"
#include "tests/support/test_files.h"

namespace {

// A copy of 2,000 files in 200 folders, a framework's links (which only
// descend) and the user's scenery moved out and linked back.
void make_copy(const std::string& copy, const std::string& outside)
{
	vtest::make_folders(outside + "scenery");
	for (int d = 0; d < 200; ++d) {
		const std::string folder = copy + "Resources/f" + std::to_string(d) + "/";
		vtest::make_folders(folder);
		for (int f = 0; f < 10; ++f) vtest::write_file_bytes(folder + std::to_string(f) + ".txt", "x");
	}
	const std::string fw = copy + "Resources/plugins/VNTM.framework/";
	vtest::make_folders(fw + "Versions/A/Resources");
	symlink("A", (fw + "Versions/Current").c_str());
	symlink("Versions/Current/VNTM", (fw + "VNTM").c_str());
	symlink("Versions/Current/Resources", (fw + "Resources").c_str());
	symlink((outside + "scenery").c_str(), (copy + "Custom Scenery").c_str());
}

// As the earlier version wrote them: a made-link line for each of the
// framework's links, again at every update (each time a new inode).
std::string grown_lines(const char* kind, const std::string& prefix, int lines)
{
	std::string out;
	const char* texts[] = {"A", "Versions/Current/VNTM", "Versions/Current/Resources"};
	const char* places[] = {"Versions/Current", "VNTM", "Resources"};
	for (int i = 0; i < lines; ++i)
		out += std::string(kind) + " 2049 " + std::to_string(5000000 + i) + " 1700000000." +
		       std::to_string(100000000 + i) + " " + texts[i % 3] + " " + prefix +
		       "Resources/plugins/VNTM.framework/" + places[i % 3] + "\n";
	return out;
}

struct figures {
	double seconds = -1;
	long peak_kb = -1;
};

// The start of a run over copy, in a child: seconds, and the peak memory it
// took above what the process held before.
figures measure(const std::string& copy)
{
	int fds[2];
	if (pipe(fds) != 0) return {};
	const pid_t child = fork();
	if (child == 0) {
		close(fds[0]);
		// The peak so far forgotten: what follows is the run's.
		if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
			std::fputs("5", f);
			std::fclose(f);
		}
		const long before = bench::status_kb("VmRSS:");
		dest_dir_path = copy;
		const double t0 = bench::now_s();
		const beneath_copy c = copy_of_run();
		figures out;
		out.seconds = bench::now_s() - t0;
		out.peak_kb = bench::status_kb("VmHWM:") - before;
		const bool ok = c.links != nullptr;
		if (write(fds[1], &out, sizeof(out)) != (ssize_t)sizeof(out) || !ok) _exit(1);
		_exit(0);
	}
	close(fds[1]);
	figures out;
	if (read(fds[0], &out, sizeof(out)) != (ssize_t)sizeof(out)) out = figures();
	close(fds[0]);
	int status = 0;
	waitpid(child, &status, 0);
	return out;
}

}  // namespace

int main(int argc, char** argv)
{
	const int rounds = std::atoi(bench::option(argc, argv, "--rounds", "5").c_str());
	const int lines = std::atoi(bench::option(argc, argv, "--lines", "100000").c_str());
	vtest::temp_folder tmp;
	vtest::private_prefs prefs(tmp.path() + "config");
	const std::string outside = tmp.path() + "outside/";
	const std::string copy = tmp.path() + "copy/";
	make_copy(copy, outside);
	const std::string record = copy + links_record_name;
	const std::string list = prefs(links_made_list_name);
	const std::string header = "VENTORA LINK RECORD 1\n";
	const std::string grown_record = header + grown_lines("made-link", "", lines);
	const std::string grown_list = "VENTORA LINKS MADE 1\n" + grown_lines("made-link", copy, lines);

	struct scenario {
		const char* name;
		std::string record, list;  // written before each round; "-": left as the last round left it
		bool again;                // measured a second time: the run after
	};
	const std::vector<scenario> cases = {
	    {"small record, no list", header, "", false},
	    {"record of N lines, first run", grown_record, "", false},
	    {"record of N lines, the run after", grown_record, "", true},
	    {"small record, list of N lines", header, grown_list, false},
	    {"both of N lines, first run", grown_record, grown_list, false},
	};
	std::printf("Start of a run over a copy of 2,000 files with a framework's links; N = %d lines "
	            "(record %.1f MB, list %.1f MB); %d rounds; load %s\n",
	            lines, grown_record.size() / 1e6, grown_list.size() / 1e6, rounds, bench::load_average().c_str());
	std::vector<std::vector<double>> secs(cases.size()), kb(cases.size());
	for (int r = 0; r < rounds; ++r) {
		for (size_t k : bench::round_order(cases.size(), r)) {
			const scenario& c = cases[k];
			vtest::write_file_bytes(record, c.record);
			if (c.list.empty()) unlink(list.c_str());
			else vtest::write_file_bytes(list, c.list);
			figures f = measure(copy);
			if (c.again) f = measure(copy);
			if (f.seconds < 0) {
				std::fprintf(stderr, "%s: the run failed\n", c.name);
				return 1;
			}
			secs[k].push_back(f.seconds * 1000);
			kb[k].push_back((double)f.peak_kb);
		}
	}
	std::printf("%-36s %22s %22s\n", "case", "ms (spread)", "peak kB (spread)");
	for (size_t k = 0; k < cases.size(); ++k) {
		const bench::spread ts = bench::spread_of(secs[k]), ms = bench::spread_of(kb[k]);
		std::printf("%-36s %8.1f (%5.1f-%5.1f) %8.0f (%5.0f-%5.0f)\n", cases[k].name, bench::median(secs[k]), ts.least,
		            ts.most, bench::median(kb[k]), ms.least, ms.most);
	}
	std::printf("Record after the runs: %lld bytes\n", (long long)vtest::read_file_bytes(record).size());
	return 0;
}
