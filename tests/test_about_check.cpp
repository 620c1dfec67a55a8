// The about window's version check: server lists read from real files and
// the decision against this build.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "DIzivoz/Files/io_utils.h"
#include "DIzivoz/GenC/hl_about.h"
#include "DIzivoz/GenC/hl_alert.h"
#include "DIzivoz/GenH/hl_maker.h"
#include "DIzivoz/GenC/hl_mnw.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/OOPS_cpp/http.h"
#include "DIzivoz/OOPS_cpp/http_bounds.h"
#include "DIzivoz/UTL/UTL_translate.h"
#include "tests/support/about_window.h"
#include "tests/support/alert_capture.h"
#include "tests/support/archive_fixtures.h"
#include "tests/support/fake_platform.h"
#include "tests/support/files_tmp.h"
#include "tests/support/http_server.h"

TEST(about_check, server_lists_decide_status_and_offer)
{
	// Every list that is read starts with this head; the rows with another first line, or 821 in
	// place of 820, are not read at all.
	const std::string head = "I\n820 version\nSERVERS\n";
	// Server lines name the archive, its host and its path; only the Linux ones can become an
	// offer.
	const std::string lin = "FINAL_INSTALLER_LIN dl.example /ventora/final.zip\nBETA_INSTALLER_LIN dl.example /ventora/beta.zip\n";
	const std::string mac = "FINAL_INSTALLER_MAC mac.example /f.zip\nBETA_INSTALLER_MAC mac.example /b.zip\n";
	struct row {
		const char* what;
		std::string body;
		bool read;
		int state, is_beta, is_latest;
		// state 1 is an offer with an installer path and no status text; state 4 is a status text
		// without a path.
		std::string status, path;
	} rows[] = {
	    {"up to date", head + "FINAL 9.10r1\nFINAL_VERSION 91001\n" + lin, true, 4, 0, 1,
	     "Your version of Ventora is up to date.", ""},
	    {"newer final", head + "FINAL 9.20r1\nFINAL_VERSION 92001\n" + lin, true, 1, 0, 0, "", "/ventora/final.zip"},
	    {"newer beta", head + "FINAL 9.00\nFINAL_VERSION +90000\nBETA_VERSION 91002\n" + lin, true, 1, 1, 0, "",
	     "/ventora/beta.zip"},
	    {"latest beta", head + "FINAL_VERSION 90000\nBETA_VERSION 91001\n", true, 4, 0, 1,
	     "You have the latest Ventora beta.", ""},
	    {"newer final, only mac archives", head + "FINAL_VERSION 92001\n" + mac, true, 4, 0, 0,
	     "A newer version of Ventora is available on the web site www.tarnwick.example.", ""},
	    {"newer beta, no archive", head + "FINAL_VERSION 1\r\nBETA_VERSION 99999\r\n", true, 4, 1, 0,
	     "A newer beta of Ventora is available on the web site www.tarnwick.example.", ""},
	    {"no versions", head + "JUNK line\n\t\n", true, 4, 0, 0, "Can't connect to the net to find latest version.", ""},
	    {"wrong header", "<html>not found</html>\nFINAL_VERSION 92001\n", false, 4, 0, 0,
	     "Can't connect to the net to find latest version.", ""},
	    {"wrong version", "I\n821 version\nSERVERS\nFINAL_VERSION 91001\n", false, 4, 0, 0,
	     "Can't connect to the net to find latest version.", ""},
	};
	files_tmp t;
	for (const row& r : rows) {
		// The same file is overwritten for each row.
		t.write("serverlist9.txt", r.body);
		about_serverlist l;
		EXPECT_EQ(about_read_serverlist(t("serverlist9.txt"), &l), r.read) << r.what;
		about_decision d = about_decide(l);
		EXPECT_EQ(d.ins_state, r.state) << r.what;
		EXPECT_EQ(d.is_beta, r.is_beta) << r.what;
		EXPECT_EQ(d.is_latest, r.is_latest) << r.what;
		EXPECT_EQ(d.err_msg, r.status) << r.what;
		EXPECT_EQ(d.installer_path, r.path) << r.what;
		// Only an offer names a server, so it is only checked there.
		if (r.state == 1) {
			EXPECT_EQ(d.installer_server, "dl.example") << r.what;
		}
	}
	about_serverlist l;
	// The comma expression writes the file before its path is passed; trailing spaces are trimmed
	// while the inner space and "(test)" are kept.
	ASSERT_TRUE(about_read_serverlist((t.write("s.txt", head + "BETA 9.10b3 (test)  \nFINAL 9.00r2\n"), t("s.txt")), &l));
	EXPECT_EQ(l.version_str_net_beta, "9.10b3 (test)");
	EXPECT_EQ(l.version_str_net, "9.00r2");
	EXPECT_EQ(l.version_str_found, 1);
	EXPECT_FALSE(about_read_serverlist(t("missing.txt"), &l));
}

// A web host preference the client would stop the program on (a trailing
// '/') is no list: the window says so, raises no alert and makes its folder.
using vtest::about_window_env;

TEST(about_window, a_bad_web_host_preference_counts_as_no_list)
{
	about_window_env env;
	vtest::fake_platform& fake = env.fake;
	files_tmp& tmp = env.tmp;
	alert_capture alerts;
	MACIBM_event_proc();
	// A trailing '/', an empty host and a host with a space must each be treated as no list.
	for (const char* host : {"lists.example/", "", "two words"}) {
		web_host = host;
		int frames = 0;
		about_view seen;
		fake.on_idle = [&](vtest::fake_platform&) {
			seen = MACIBM_about_view();
			// Closing on the third idle frame gives the window time to decide before it shuts.
			if (++frames == 3) MACIBM_startwind(0, 0);
		};
		MACIBM_about();
		fake.on_idle = nullptr;
		EXPECT_EQ(seen.ins_state, 4) << host;
		EXPECT_EQ(seen.status, "Can't connect to the net to find latest version.") << host;
		EXPECT_EQ(seen.button, "") << host;
		EXPECT_TRUE(alerts.empty()) << host;
		EXPECT_EQ(mnw.wind_type, 0);
	}
	// The preferences folder is made even though no list was fetched.
	EXPECT_TRUE(vtest::path_exists(tmp("Resources/preferences")));
}

// Answers without end stop at their bound: the version list, and the
// updater archive the update button fetches. The window says why in its
// language and the file the answer went to is gone.
TEST(about_window, endless_list_and_updater_stop_at_their_bound)
{
	about_window_env env;
	vtest::fake_platform& fake = env.fake;
	files_tmp& tmp = env.tmp;
	auto srv = env.serve_newer_final(tmp("www/"));
	srv->put_file("dl.example", "/ventora/updater.zip", "PK");
	vtest::http_behaviour endless;
	// No length and no end: only the bound can stop this download.
	endless.no_length = true;
	endless.endless = true;
	// 2 << 20 is 2 MiB (2,097,152 bytes), far below what an endless body would reach.
	const long long bound = 2 << 20;
	struct row {
		const char* what;
		int lang;
		const char* file;
		std::string path, local;
		answer_kind kind;
		bool press;  // the update button
		std::string status;
	} rows[] = {
	    {"version list", 1, "French.txt", "/serverlist9.txt", "Resources/preferences/serverlist9.txt", answer_server_list,
	     false, "The version list from %1:server% is far larger than any list should be: I stopped its download."},
	    {"updater", 2, "German.txt", "/ventora/updater.zip", "Resources/preferences/installer.zip", answer_installer, true,
	     "The installer download is far larger than any installer should be: I stopped it."},
	};
	for (const row& r : rows) {
		SCOPED_TRACE(r.what);
		UTL_translate_clear();
		UTL_translate_load(r.lang, std::string(VENTORA_SOURCE_DIR) + "/Resources/" + r.file);
		// The expected text is the translated status with %1:server% replaced by the web host.
		const std::string want = UTL_string_sub(UTL_translate_string(r.status.c_str()), web_host);
		// An expected text still starting with the English "The " means the translation did not
		// load, which would make the comparison meaningless.
		EXPECT_NE(want.rfind("The ", 0), 0u) << "not translated";
		srv->clear_behaviours();
		srv->set_behaviour(r.path, endless);
		set_answer_bound(r.kind, bound);
		// Should the answer never stop, the server goes and takes it along.
		std::mutex m;
		std::condition_variable cv;
		bool closed = false, fired = false;
		std::thread watchdog([&] {
			std::unique_lock<std::mutex> l(m);
			// wait_for with a predicate returns false only when 20 s pass with closed still false;
			// resetting srv then ends the connection and fired fails the test.
			if (!cv.wait_for(l, std::chrono::seconds(20), [&] { return closed; })) {
				fired = true;
				srv.reset();
			}
		});
		long long largest = 0;
		int frames = 0;
		about_view seen;
		fake.on_idle = [&](vtest::fake_platform& f) {
			seen = MACIBM_about_view();
			struct stat st;
			// The largest size the downloaded file reached shows the bound held while the answer
			// kept coming.
			if (stat(tmp(r.local).c_str(), &st) == 0 && st.st_size > largest) largest = st.st_size;
			// The update button is pressed on the 1st, 4th, 7th offer frame and so on, while the
			// offer is shown.
			if (r.press && seen.ins_state == 1 && ++frames % 3 == 1)
				vtest::about_press_update(f);
			if (seen.ins_state == 4) MACIBM_startwind(0, 0);
		};
		MACIBM_about();
		fake.on_idle = nullptr;
		{
			std::lock_guard<std::mutex> l(m);
			closed = true;
		}
		cv.notify_all();
		watchdog.join();
		// A bound of 0 gives the kind its real bound back, as the next test's rows rely on.
		set_answer_bound(r.kind, 0);
		ASSERT_FALSE(fired) << "the answer did not stop";
		EXPECT_EQ(seen.ins_state, 4);
		EXPECT_EQ(seen.status, want);
		EXPECT_LE(largest, bound);
		EXPECT_FALSE(vtest::path_exists(tmp(r.local)));
	}
	// The translation, the client's connections and its proxy are global, so they are reset for
	// later tests.
	UTL_translate_clear();
	http.kill_all();
	http.proxy_host.clear();
	http.proxy_port = 0;
}

// An updater archive that unpacks past its bound is refused before anything
// of it is written (the process may not write past the bound meanwhile): the
// window says why in its language, and neither the archive nor a piece of
// what it holds is left. One archive really unpacks past a test's bound; one
// only states 4 GiB, past the real bound; one is no archive at all.
TEST(about_window, updater_that_unpacks_past_its_bound_leaves_nothing)
{
	about_window_env env;
	vtest::fake_platform& fake = env.fake;
	files_tmp& tmp = env.tmp;
	vtest::temp_folder www, made;
	auto srv = env.serve_newer_final(www.path());
	// 1 << 20 is 1 MiB, both the test's bound and the file size the process may write while the
	// window runs.
	const long long cap = 1 << 20;
	atest::zip_entry claims{"Updater", "#!/bin/sh\n"};
	// A claimed 4 GiB does not fit zip's 32-bit size fields, so this row is written as zip64.
	claims.claimed_size = 4ull << 30;
	struct row {
		const char* what;
		int lang;
		const char* file;
		long long bound;  // 0: the real one
		bool zip64;
		std::vector<atest::zip_entry> entries;  // none: the download is not an archive
		int err;
	} rows[] = {
	    {"unpacks to 3 MB", 2, "German.txt", cap, false, {{"Updater", std::string(3 << 20, '\0'), 0x81A40000ul}},
	     err_archive_too_big},
	    {"states 4 GiB", 1, "French.txt", 0, true, {claims}, err_archive_too_big},
	    {"not an archive", 2, "German.txt", 0, false, {}, err_zip_open},
	};
	for (const row& r : rows) {
		SCOPED_TRACE(r.what);
		UTL_translate_clear();
		UTL_translate_load(r.lang, std::string(VENTORA_SOURCE_DIR) + "/Resources/" + r.file);
		const std::string zip = made.file("updater.zip");
		if (r.entries.empty()) ASSERT_TRUE(vtest::write_file_bytes(zip, "This is no archive.\n"));
		else ASSERT_TRUE(r.zip64 ? atest::write_zip64(zip, r.entries) : atest::write_zip(zip, r.entries));
		// The download stays small, so only unpacking can pass a bound.
		ASSERT_LT(vtest::read_file_bytes(zip).size(), 100000u);
		srv->put_file("dl.example", "/ventora/updater.zip", vtest::read_file_bytes(zip));
		set_answer_bound(answer_installer_files, r.bound);
		const std::string why = UTL_translate_string(r.err == err_archive_too_big
		                                                 ? "It unpacks to far more than any installer needs; it is damaged"
		                                                 : "We were unable to open a zip file. It may be missing or damaged");
		EXPECT_TRUE(why.rfind("It ", 0) != 0 && why.rfind("We ", 0) != 0) << "not translated: " << why;
		std::string want = UTL_translate_string("There was an error unzipping the installer: %s (%d)");
		// The expected message is built from the translated template, with the reason in place of
		// %s and the error code in place of %d.
		want.replace(want.find("%s"), 2, why);
		want.replace(want.find("%d"), 2, std::to_string(r.err));
		EXPECT_NE(want.rfind("There", 0), 0u) << "not translated";
		int frames = 0;
		about_view seen;
		fake.on_idle = [&](vtest::fake_platform& f) {
			seen = MACIBM_about_view();
			if (seen.ins_state == 1 && ++frames % 3 == 1)
				vtest::about_press_update(f);
			// After 600 frames the window is closed anyway, so a state that never reaches 4 cannot
			// hang the test.
			if (seen.ins_state == 4 || frames > 600) MACIBM_startwind(0, 0);
		};
		{
			// The cap holds only while MACIBM_about runs and is lifted when capped leaves the
			// block.
			vtest::file_size_cap capped(cap);
			MACIBM_about();
		}
		fake.on_idle = nullptr;
		set_answer_bound(answer_installer_files, 0);
		EXPECT_EQ(seen.ins_state, 4);
		EXPECT_EQ(seen.status, want);
		// Only the list file may remain: nothing of the archive or of what it holds.
		EXPECT_EQ(atest::list_tree(tmp.root), (std::vector<std::string>{"Resources/", "Resources/preferences/",
		                                                                 "Resources/preferences/serverlist9.txt"}));
	}
	// After the resets to 0, the installer-files bound is back at installer_files_bound.
	EXPECT_EQ(installer_files_bound, answer_bound(answer_installer_files));
	UTL_translate_clear();
	http.kill_all();
	http.proxy_host.clear();
	http.proxy_port = 0;
}
