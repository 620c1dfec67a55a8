// The web demo's install page through the real window over a release of
// files too small to be listed as a kilobyte: what it says while they arrive
// slowly or while nothing arrives, and the CPU it takes while a file waits
// for its next try.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "DIzivoz/UTL/UTL_translate.h"
#include "Installer-f/wizard.h"
#include "Installer-f/wizard_faults.h"
#include "tests/support/demo_release.h"
#include "tests/support/dvd_window.h"
#include "tests/support/test_files.h"

namespace {

using vtest::quit_x;
using vtest::T;

const int small_files = 20;
const size_t small_file_bytes = 300;

std::string small_name(int i)
{
	char name[32];
	std::snprintf(name, sizeof name, "note %02d.txt", i);
	return std::string("All/Resources/notes/") + name;
}

// The demo's master with every file small, and files of 300 bytes that do
// not compress: each archive is under 1,000 bytes, so the manifest lists it
// as 0 KB.
std::vector<mtest::master_entry> small_files_master()
{
	std::vector<mtest::master_entry> m;
	for (mtest::master_entry e : vtest::demo_master()) {
		if (e.rel.rfind("All/Global Scenery/", 0) == 0) continue;
		if (e.data.size() > small_file_bytes && !e.link) e.data = vtest::noise(small_file_bytes, 99);
		m.push_back(e);
	}
	m.push_back({"All/Global Scenery/", ""});
	for (int i = 0; i < small_files; ++i) m.push_back({small_name(i), vtest::noise(small_file_bytes, 100 + i)});
	return m;
}

struct SmallFilesInstall : ::testing::Test {
	static vtest::demo_release* rel;
	static std::string rel_error;

	static void SetUpTestSuite()
	{
		if (rel) return;
		rel = new vtest::demo_release;
		static vtest::temp_folder work;
		rel_error = vtest::build_demo_release(work.path() + "release/", *rel, small_files_master());
	}
	void SetUp() override
	{
		if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run under xvfb-run";
		ASSERT_EQ(rel_error, "");
		rel->server->clear_behaviours();
		rel->server->set_rate_limit(0);
	}
	void TearDown() override
	{
		if (!rel || !rel->server) return;
		rel->server->clear_behaviours();
		rel->server->set_rate_limit(0);
	}
	// The path the server is asked for, for a file of the master.
	static std::string url(const std::string& file) { return "/" + rel->name + "/" + file + ".zip"; }
	static long long archive_bytes(const std::string& file)
	{
		return (long long)vtest::read_file_bytes(rel->server->root() + rel->file_host + url(file)).size();
	}
};
vtest::demo_release* SmallFilesInstall::rel = nullptr;
std::string SmallFilesInstall::rel_error;

double seconds_since(std::chrono::steady_clock::time_point t)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Quit in the middle of the install: the question, answered Cancel (it is
// 700 x 206 in the middle of the window, Cancel above Continue).
void quit_install(vtest::gui_ctl& c)
{
	for (int k = 0; k < 5 && !c.wait_log("Question asked: ", 3); ++k) c.click(quit_x(0), 23);
	for (int k = 0; k < 5 && !c.wait_log("Question answered: 1", 3); ++k) c.click(50 + 96, 197 + 56);
}

TEST_F(SmallFilesInstall, StallNoticeSpeaksOnlyWhenNothingArrives)
{
	const std::string stalled = "Wizard notice: " + stalled_text(stall_notice_seconds);
	for (int i = 0; i < small_files; ++i) ASSERT_LT(archive_bytes(small_name(i)), 1000) << small_name(i);

	// A slow line: the archives come one after another over about eight
	// seconds, and never a kilobyte of listed size among them.
	{
		SCOPED_TRACE("slow line");
		long long total = 0;
		for (int i = 0; i < small_files; ++i) total += archive_bytes(small_name(i));
		std::chrono::steady_clock::time_point install_start;
		double install_seconds = 0;
		vtest::gui_run_options o;
		o.change_destination = false;
		o.fly = false;
		o.on_reached = [&](int page) {
			// The list and the manifest came at full speed.
			if (page == 3) rel->server->set_rate_limit(total / 8);
			if (page == 4) install_start = std::chrono::steady_clock::now();
			if (page == 5) install_seconds = seconds_since(install_start);
		};
		std::shared_ptr<void> keep;
		const vtest::gui_run_result r = vtest::run_web_demo_gui(*rel, o, keep);
		rel->server->set_rate_limit(0);
		ASSERT_EQ(r.failure, "") << r.log;
		EXPECT_EQ(r.exit_status, 0) << r.log;
		// Long enough that a notice counting listed sizes would have spoken.
		EXPECT_GT(install_seconds, stall_notice_seconds + 1.5);
		EXPECT_EQ(r.log.find(stalled), std::string::npos) << r.log;
		ASSERT_FALSE(r.dest.empty());
		for (int i = 0; i < small_files; ++i)
			EXPECT_EQ(vtest::read_file_bytes(r.dest + small_name(i).substr(4)).size(), small_file_bytes) << i;
	}

	// The server goes silent: after a few files, the rest send their
	// headers and then nothing.
	{
		SCOPED_TRACE("silent server");
		vtest::http_behaviour silent;
		silent.stall = true;
		for (int i = 4; i < small_files; ++i) rel->server->set_behaviour(url(small_name(i)), silent);
		bool spoke = false;
		vtest::gui_run_options o;
		o.change_destination = false;
		o.stop_at = 4;
		o.at_stop = [&](vtest::gui_ctl& c) {
			spoke = c.wait_log(stalled, 25);
			quit_install(c);
		};
		std::shared_ptr<void> keep;
		const vtest::gui_run_result r = vtest::run_web_demo_gui(*rel, o, keep);
		EXPECT_EQ(r.exit_status, 0) << r.log;
		EXPECT_TRUE(spoke) << r.log;
	}
}

// CPU seconds the process has used (user and system).
double cpu_seconds(int pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
	std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	const size_t paren = all.rfind(')');
	if (paren == std::string::npos) return -1;
	std::istringstream fields(all.substr(paren + 2));
	std::string f;
	// After the name: state is field 3; utime and stime are fields 14 and 15.
	for (int i = 3; i < 14 && fields >> f; ++i) {
	}
	long long utime = 0, stime = 0;
	fields >> utime >> stime;
	return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

TEST_F(SmallFilesInstall, FileWaitingForItsNextTryTakesNoMoreCpuThanASilentServer)
{
	// One file is answered 404 every time, or its server sends the headers
	// and then nothing; the rest of the release comes at once. The same
	// stretch of the page, a moment after the file was first asked for.
	const std::string file = url(small_name(3));
	vtest::http_behaviour missing;
	missing.status = 404;
	vtest::http_behaviour silent;
	silent.stall = true;
	const struct {
		const char* what;
		vtest::http_behaviour fault;
	} rows[] = {{"404 every time", missing}, {"silent server", silent}};
	const double measured_seconds = 4;
	double cpu[2] = {-1, -1};
	double still[2] = {-1, -1};  // seconds the page's picture stayed the same
	for (int k = 0; k < 2; ++k) {
		SCOPED_TRACE(rows[k].what);
		rel->server->clear_behaviours();
		rel->server->set_behaviour(file, rows[k].fault);
		vtest::gui_run_options o;
		o.change_destination = false;
		o.stop_at = 4;
		o.at_stop = [&](vtest::gui_ctl& c) {
			ASSERT_TRUE(vtest::wait_for(
			    [&] {
				    for (const auto& q : rel->server->requests())
					    if (q.path == file) return true;
				    return false;
			    },
			    30));
			// The other files are in by then.
			std::this_thread::sleep_for(std::chrono::milliseconds(1500));
			const double before = cpu_seconds(c.pid);
			still[k] = vtest::longest_still_picture(c, measured_seconds);
			cpu[k] = cpu_seconds(c.pid) - before;
			quit_install(c);
		};
		std::shared_ptr<void> keep;
		const vtest::gui_run_result r = vtest::run_web_demo_gui(*rel, o, keep);
		EXPECT_EQ(r.exit_status, 0) << r.log;
		if (k == 0) {
			EXPECT_NE(r.log.find("Wizard notice: " + UTL_string_sub(T("The server %1:server% answered: %2:answer%."),
			                                                          rel->file_host, "404 Not Found")),
			          std::string::npos)
			    << r.log;
		}
	}
	std::printf("CPU over %.1f s: %.2f s while a file waits for its next try, %.2f s on a silent server\n",
	            measured_seconds, cpu[0], cpu[1]);
	ASSERT_GE(cpu[0], 0);
	ASSERT_GT(cpu[1], 0);
	EXPECT_LE(cpu[0], cpu[1]);
	// While it waits, the page still counts down to the next try (a second
	// a step; a frozen page would stand still the whole time measured).
	EXPECT_LE(still[0], 3.0);
}

}  // namespace
