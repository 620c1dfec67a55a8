// The web demo's install page through the real window over a release of
// files too small to be listed as a kilobyte: what it says while they arrive
// slowly or while nothing arrives, and that the loop sleeps between its
// frames while a file waits for its next try or on a silent server.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "DIzivoz/UTL/UTL_translate.h"
#include "Installer-f/wizard.h"
#include "Installer-f/wizard_faults.h"
#include "tests/support/demo_release.h"
#include "tests/support/dvd_window.h"
#include "tests/support/test_files.h"

namespace {

using vtest::main_thread_sleeps;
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
		static vtest::temp_folder work;
		rel = new vtest::demo_release;
		// Its server stops at exit, before its folder goes.
		std::atexit([] {
			delete rel;
			rel = nullptr;
		});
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

// Every file of the copy but `missing` (a path of the master) is in dest.
bool all_in_but(const std::string& dest, const std::string& missing)
{
	struct stat st;
	for (const mtest::master_entry& e : small_files_master()) {
		if (e.rel == missing || e.rel.empty() || e.rel.back() == '/') continue;
		std::string in_copy;
		if (e.rel.rfind("All/", 0) == 0) in_copy = e.rel.substr(4);
		if (e.rel.rfind("Linux/", 0) == 0) in_copy = e.rel.substr(6);
		if (in_copy.empty()) continue;
		if (lstat((dest + in_copy).c_str(), &st) != 0) return false;
		if (!e.link && (long long)st.st_size != (long long)e.data.size()) return false;
	}
	return true;
}

TEST_F(SmallFilesInstall, AFileWaitingForItsNextTryOrOnASilentServerLeavesTheLoopAsleep)
{
	// One file is answered 404 every time, or its server sends the headers
	// and then nothing; the rest of the release comes at once. Once the
	// rest is in and the page says why the file does not come, the page is
	// drawn about once a second (it counts the seconds) and the loop sleeps
	// in between: it does not ask the transfers again and again.
	const std::string file = small_name(3);
	vtest::http_behaviour missing;
	missing.status = 404;
	vtest::http_behaviour silent;
	silent.stall = true;
	// A trickle: 50 bytes a second, in pieces of 10, of an answer whose
	// length (within the listed size's margin) takes minutes at that rate,
	// far longer than what is measured. Bytes that come are no news: the
	// page is drawn as seldom as on a silent server.
	vtest::http_behaviour trickle;
	trickle.raw = "HTTP/1.1 200 OK\r\nContent-Length: 16000\r\n\r\n" + std::string(16000, 'x');
	trickle.slow_chunk = 10;
	trickle.slow_delay_ms = 200;
	const struct {
		const char* what;
		vtest::http_behaviour fault;
		std::string said;  // the log line of the page's notice, empty for none
	} rows[] = {
	    {"404 every time", missing,
	     "Wizard notice: " + UTL_string_sub(T("The server %1:server% answered: %2:answer%."), rel->file_host, "404 Not Found")},
	    {"silent server", silent, "Wizard notice: " + stalled_text(stall_notice_seconds)},
	    {"trickling server", trickle, ""},
	};
	const double measured_seconds = 4;
	for (const auto& r : rows) {
		SCOPED_TRACE(r.what);
		rel->server->clear_behaviours();
		rel->server->set_behaviour(url(file), r.fault);
		long long sleeps = -1;
		double still = -1;  // seconds the page's picture stayed the same
		vtest::gui_run_options o;
		o.change_destination = false;
		o.stop_at = 4;
		o.at_stop = [&](vtest::gui_ctl& c) {
			const std::string dest = c.run_folder + "home/Desktop/Ventora 9 Demo/";
			if (!r.said.empty()) {
				ASSERT_TRUE(c.wait_log(r.said, 120)) << c.log();
			}
			ASSERT_TRUE(vtest::wait_for([&] { return all_in_but(dest, file); }, 120)) << c.log();
			const long long before = main_thread_sleeps(c.pid);
			still = vtest::longest_still_picture(c, measured_seconds);
			sleeps = main_thread_sleeps(c.pid) - before;
			quit_install(c);
		};
		std::shared_ptr<void> keep;
		const vtest::gui_run_result res = vtest::run_web_demo_gui(*rel, o, keep);
		EXPECT_EQ(res.exit_status, 0) << res.log;
		std::printf("%s: the main thread slept %lld times in %.1f s\n", r.what, sleeps, measured_seconds);
		ASSERT_GE(sleeps, 0);
		// A frame a second, each after a few waits that grow from a
		// sixtieth of a second: tens of sleeps a second at most, where
		// asking the transfers again and again sleeps a thousand times.
		EXPECT_LT(sleeps, 100 * measured_seconds);
		// The page still counts the seconds (a frozen page would stand
		// still the whole time measured).
		EXPECT_LE(still, 3.0);
	}
}

}  // namespace
