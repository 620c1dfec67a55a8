// The about window in the shell's real window under an X server of its own:
// server lists and updater archives served on loopback through the proxy
// preference, driven by real clicks (xdotool). The test application opens the
// window again each time it is closed and reports what it shows.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DIzivoz/GenH/hl_window.h"
#include "tests/support/archive_fixtures.h"
#include "tests/support/http_server.h"
#include "tests/support/test_files.h"
#include "tests/support/x_session.h"
#include "tests/support/x_session_fixture.h"

namespace {

using vtest::shell_app_run;

// Head line prefixed to each list below; the row that leaves it out is taken as no server list at
// all.
const std::string kHead = "I\n820 version\nSERVERS\n";
const std::string kLists = "lists.example";
const std::string kArchiveHost = "dl.example";
// Zip external attributes carry the Unix mode in their upper sixteen bits: a folder with 755, an
// executable file with 755, and a plain file with 644 that cannot be run.
const unsigned long kFolder755 = 0x41ED0000ul, kFile755 = 0x81ED0000ul, kFile644 = 0x81A40000ul;

std::string newer_final(const std::string& archive_path = "/ventora/updater.zip")
{
	// FINAL_VERSION 92001 is above 91001, which the first test shows counts as up to date, so each
	// opening offers an update. The Linux installer line points at kArchiveHost, so whatever
	// serve_archive puts at archive_path is what gets downloaded.
	return kHead + "FINAL 9.20r1\nFINAL_VERSION 92001\nFINAL_INSTALLER_MAC mac.example /mac.zip\n" +
	       "FINAL_INSTALLER_LIN " + kArchiveHost + " " + archive_path + "\n";
}

class AboutGui : public vtest::XServerTest {
protected:
	void SetUp() override
	{
		// Stops SetUp here if the X server could not be started.
		ASSERT_NO_FATAL_FAILURE(XServerTest::SetUp());
		// Points the application at this test's own X server so its windows and the clicks meet
		// there.
		app.display = xvfb.display();
		// A Resources folder of its own: the window writes into Resources/preferences/.
		const std::string res = app.folder() + "Resources";
		char target[4096] = {0};
		// Resources is expected to be a symlink to the shared folder; readlink fails on anything
		// else and the assertion ends the test.
		const ssize_t n = readlink(res.c_str(), target, sizeof target - 1);
		ASSERT_GT(n, 0);
		// Replaces the link with a real folder that mirrors every entry of the target through its
		// own symlink, so files written under preferences/ stay in this test's folder.
		unlink(res.c_str());
		mkdir(res.c_str(), 0755);
		if (DIR* d = opendir(target)) {
			while (dirent* e = readdir(d)) {
				const std::string name = e->d_name;
				// preferences is left out so the application has to make it; the first test checks
				// that it does.
				if (name == "." || name == ".." || name == "preferences") continue;
				symlink((std::string(target) + "/" + name).c_str(), (res + "/" + name).c_str());
			}
			closedir(d);
		}
	}
	void start(const std::string& first_list)
	{
		// An empty list puts no file, so the first fetch gets a 404.
		if (!first_list.empty()) server.put_file(kLists, "/serverlist9.txt", first_list);
		// Every request goes through the loopback server as a proxy; the server picks its files by
		// the host asked for, which is why put_file takes a host.
		ASSERT_TRUE(app.start({"--pref:_proxy_host=127.0.0.1", "--pref:_proxy_port_int=" + std::to_string(server.port()),
		                       "--pref:_web_host=" + kLists}));
	}
	// The index of the report line "about open k".
	int wait_open(int k)
	{
		const int i = app.wait_line("about open " + std::to_string(k), 60);
		EXPECT_GE(i, 0) << "opening " << k << "\n" << app.stderr_text() << app.log();
		// Waiting for the report line alone is not enough: clicks only reach the window once the
		// last window reported is the about window.
		wait_wind_993();
		return i;
	}
	void wait_wind_993()
	{
		// At most 2000 waits of 10 ms, about 20 s, after which the test goes on anyway.
		for (int i = 0; i < 2000 && app.last_wind().type != wind_type_about; ++i) usleep(10000);
	}
	// The text of the first report line after `from` that holds `text`; empty on time-out.
	std::string wait_report(const std::string& text, int from, double seconds = 60)
	{
		// The search starts at `from`, so lines from earlier openings cannot match.
		const int i = app.wait_line(text, seconds, from);
		if (i < 0) return "";
		return app.report_lines()[i];
	}
	void click(float x, float y) { vtest::click_at(app, x, y, 50); }
	// Clicks until a report line holding `text` follows line `from` (a press can
	// be lost on a busy X server); the line, or empty.
	std::string click_until(float x, float y, const std::string& text, int from)
	{
		// Up to four presses, each given 8 s to bring a matching line: about 32 s in the worst
		// case.
		for (int tries = 0; tries < 4; ++tries) {
			click(x, y);
			const std::string l = wait_report(text, from, 8);
			if (!l.empty()) return l;
		}
		return "";
	}
	// Closes the window by its close box; the next opening follows at once.
	void close_about(int k)
	{
		// Each try waits 8 s for "about closed k"; after four misses the failure is recorded with
		// the report, but the test goes on.
		for (int tries = 0; tries < 4; ++tries) {
			click(10, (float)app.last_wind().dy - 10);
			if (app.wait_line("about closed " + std::to_string(k), 8) >= 0) return;
		}
		ADD_FAILURE() << "the about window did not close\n" << report_text();
	}
	std::string report_text()
	{
		std::string t;
		for (const std::string& l : app.report_lines()) t += l + "\n";
		return t;
	}
	size_t list_requests()
	{
		size_t n = 0;
		// Counts only list requests; archive requests share the same log.
		for (const auto& r : server.requests())
			if (r.path == "/serverlist9.txt") ++n;
		return n;
	}
	void serve_archive(const std::vector<atest::zip_entry>& entries, const std::string& path = "/ventora/updater.zip")
	{
		// Every call rewrites the same file, and the archive host serves the new bytes from then
		// on.
		const std::string zip = files.path() + "updater.zip";
		ASSERT_TRUE(atest::write_zip(zip, entries));
		server.put_file(kArchiveHost, path, vtest::read_file_bytes(zip));
	}
	// A stand-in updater: it writes its arguments and working folder, one a line.
	std::string stand_in() const
	{
		// Prints each argument, then the working folder, one a line into updater_args.txt in the
		// application folder, so a test can check how the updater was started.
		return "#!/bin/sh\n{ for a in \"$@\"; do echo \"$a\"; done; pwd; } > '" + app.folder() + "updater_args.txt'\n";
	}
	void finish()
	{
		// Written before the last close: from then on, finish waits for no window to be reported
		// (type 0) instead of a new opening.
		vtest::write_file_bytes(app.folder() + "about_done", "");
		close_about(opened);
		vtest::x_view x(app.display);
		ASSERT_TRUE(x.ok());
		// At most 100 waits of 20 ms.
		for (int i = 0; i < 100 && app.last_wind().type != 0; ++i) usleep(20000);
		const unsigned long w = x.find_window("Ventora Installer");
		ASSERT_NE(w, 0u);
		// Closing the shell's main window by its title ends the program, which must exit with
		// status 0.
		ASSERT_TRUE(x.send_close(w));
		EXPECT_EQ(app.wait_exit(30), 0) << app.stderr_text();
	}

	vtest::temp_folder files;
	vtest::http_server server{files.path() + "www/"};
	shell_app_run app{"about"};
	// The number of the current opening; tests raise it after each close so finish closes the
	// right one.
	int opened = 1;
};

}  // namespace

TEST_F(AboutGui, ServerListsDecideStatusButtonAndStateWithOneFetchPerOpening)
{
	const std::string lin = "FINAL_INSTALLER_LIN dl.example /ventora/final.zip\nBETA_INSTALLER_LIN dl.example /ventora/beta.zip\n";
	struct row {
		const char* what;
		std::string list;  // empty: the server answers 404
		int state;
		std::string button, status;
	} rows[] = {
	    {"up to date", kHead + "FINAL 9.10r1\nFINAL_VERSION 91001\n" + lin, 4, "",
	     "Your version of Ventora is up to date."},
	    {"newer final", kHead + "FINAL 9.20r1\nFINAL_VERSION 92001\n" + lin, 1, "Update Ventora!", ""},
	    {"newer beta", kHead + "BETA 9.10b4\nBETA_VERSION 91004\nFINAL 9.00r1\nFINAL_VERSION 90001\n" + lin, 1,
	     " Get New Beta! ", ""},
	    {"latest beta", kHead + "BETA 9.10r1\nBETA_VERSION 91001\nFINAL_VERSION 90001\n" + lin, 4, "",
	     "You have the latest Ventora beta."},
	    {"newer final, archives for the other system only",
	     kHead + "FINAL_VERSION 92001\nFINAL_INSTALLER_MAC mac.example /mac.zip\n", 4, "",
	     "A newer version of Ventora is available on the web site www.tarnwick.example."},
	    {"newer beta, archive path without its leading slash",
	     kHead + "FINAL_VERSION 90001\nBETA_VERSION 95000\nBETA_INSTALLER_LIN dl.example ventora/beta.zip\n", 4, "",
	     "A newer beta of Ventora is available on the web site www.tarnwick.example."},
	    {"no list (404)", "", 4, "", "Can't connect to the net to find latest version."},
	    {"a page that is no server list", "<html><body>Moved</body></html>\nFINAL_VERSION 92001\n", 4, "",
	     "Can't connect to the net to find latest version."},
	    {"list without a FINAL_VERSION line", kHead + "FINAL 9.20r1\n", 4, "",
	     "Can't connect to the net to find latest version."},
	};
	// Only the first row's list goes up before start. Each later row's list is put up before the
	// previous window is closed, so the next opening fetches it.
	start(rows[0].list);
	const int n = (int)(sizeof rows / sizeof rows[0]);
	// k is both the row number and the opening number, so a fetch count equal to k in the report
	// means exactly one fetch per opening.
	for (int k = 1; k <= n; ++k) {
		const row& r = rows[k - 1];
		SCOPED_TRACE(r.what);
		const int at = wait_open(k);
		ASSERT_GE(at, 0);
		const std::string want = "about state " + std::to_string(r.state) + " fetches " + std::to_string(k) +
		                         " button '" + r.button + "' status '" + r.status + "'";
		// Waits on the state and fetch-count prefix only, then compares the whole line, button and
		// status included.
		const std::string got = wait_report("about state " + std::to_string(r.state) + " fetches " + std::to_string(k), at);
		EXPECT_EQ(got, want) << app.log();
		EXPECT_EQ(list_requests(), (size_t)k) << report_text();
		// Row 2, the newer final, shows the web-site button.
		if (k == 2) {
			// The web-site button opens the maker's page in the browser.
			for (int tries = 0; tries < 4 && vtest::read_file_bytes(app.folder() + "xdg_open_calls.txt").empty(); ++tries) {
				// Up to four presses, each followed by up to 3 s of polling the file that records
				// browser calls.
				click(191, 17);
				for (int i = 0; i < 300 && vtest::read_file_bytes(app.folder() + "xdg_open_calls.txt").empty(); ++i)
					usleep(10000);
			}
			EXPECT_EQ(vtest::read_file_bytes(app.folder() + "xdg_open_calls.txt"), "http://www.tarnwick.example/\n");
		}
		if (k < n) {
			// An empty list is served as a 404 by deleting the file.
			if (rows[k].list.empty()) unlink((files.path() + "www/" + kLists + "/serverlist9.txt").c_str());
			else server.put_file(kLists, "/serverlist9.txt", rows[k].list);
			close_about(k);
			opened = k + 1;
		}
	}
	// The list file was made in a folder made for it.
	struct stat st;
	// Resources was made without preferences in SetUp, so the folder was made by the application.
	EXPECT_EQ(stat((app.folder() + "Resources/preferences").c_str(), &st), 0);
	EXPECT_TRUE(S_ISDIR(st.st_mode));
	// Gives a late fetch 300 ms to show up before the count is checked.
	usleep(300 * 1000);
	EXPECT_EQ(list_requests(), (size_t)n);  // nothing fetched after the decision
	finish();
}

// A list that comes slowly keeps the window polling: no frame waits for
// input while it comes, so the frame that receives it shows it (the window's
// longest idle wait is ten minutes here).
TEST_F(AboutGui, ASlowListShowsInTheFrameThatReceivesIt)
{
	vtest::http_behaviour slow;
	slow.slow_chunk = 40;
	slow.slow_delay_ms = 200;
	// The list arrives in small pieces with pauses between them, so the window has to keep reading
	// across several frames.
	server.set_behaviour("/serverlist9.txt", slow);
	start(newer_final());
	const int at = wait_open(1);
	ASSERT_GE(at, 0);
	const int got = app.wait_line("about state 1", 60, at);
	ASSERT_GE(got, 0) << report_text();
	const int wait_line = app.wait_line("about frame after a wait of", 10, got);
	ASSERT_GE(wait_line, 0) << report_text();
	// 0 ms means the frame that showed the list was not preceded by an idle wait.
	EXPECT_EQ(app.report_lines()[wait_line], "about frame after a wait of 0 ms") << report_text();
	finish();
}

TEST_F(AboutGui, UpdateDownloadsUnpacksAndStartsTheUpdaterInPlaceOfTheProgram)
{
	serve_archive({{"Updater/", "", kFolder755}, {"Updater/Updater", stand_in(), kFile755}});
	start(newer_final());
	const int at = wait_open(1);
	ASSERT_FALSE(wait_report("about state 1", at).empty()) << app.log();
	click(492, 17);
	// -1 is the time-out result; a second press gets a longer wait.
	int status = app.wait_exit(30);
	if (status == -1) {  // the press was lost
		click(492, 17);
		status = app.wait_exit(60);
	}
	// The program leaves with status 1 when it hands over to the updater.
	EXPECT_EQ(status, 1) << app.stderr_text() << app.log();
	// The updater ran with the application folder, from the working folder.
	std::string args;
	// The updater runs after the program has exited, so its file is polled for up to 5 s.
	for (int i = 0; i < 500 && (args = vtest::read_file_bytes(app.folder() + "updater_args.txt")).empty(); ++i)
		usleep(10000);
	std::string folder = app.folder();
	// The folder ends in a slash but the working folder does not: with "/t/a/" the file reads
	// "-path\n/t/a/\n/t/a\n".
	EXPECT_EQ(args, "-path\n" + folder + "\n" + folder.substr(0, folder.size() - 1) + "\n");
	EXPECT_EQ(vtest::read_file_bytes(app.folder() + "Updater/Updater"), stand_in());
	// The downloaded archive is kept under Resources/preferences as installer.zip.
	EXPECT_TRUE(vtest::path_exists(app.folder() + "Resources/preferences/installer.zip"));
	EXPECT_NE(app.log().find("Launching: Updater/Updater with " + folder + "\n"), std::string::npos) << app.log();
}

TEST_F(AboutGui, FailedUpdatesShowTheirTextAndTheProgramGoesOn)
{
	struct row {
		const char* what;
		std::string bytes;  // what the archive path serves; empty: 404
		std::string status_start;
	} rows[] = {
	    {"archive missing (404)", "", "I was unable to download the installer from the net."},
	    {"corrupt archive", "PK\x03\x04 this is no zip at all", "There was an error unzipping the installer: "},
	    {"empty archive (Content-Length 0)", "\x01", "There was an error unzipping the installer: "},
	    {"updater not executable", "\x02", "There was an error launching the installer: "},
	};
	start(newer_final());
	const int n = (int)(sizeof rows / sizeof rows[0]);
	for (int k = 1; k <= n; ++k) {
		const row& r = rows[k - 1];
		SCOPED_TRACE(r.what);
		// The byte strings "\x01" and "\x02" are markers, not content: the first serves an empty
		// body, the second a valid archive whose updater has mode 644.
		if (r.bytes.empty()) unlink((files.path() + "www/" + kArchiveHost + "/ventora/updater.zip").c_str());
		else if (r.bytes == "\x01") server.put_file(kArchiveHost, "/ventora/updater.zip", "");
		else if (r.bytes == "\x02") serve_archive({{"Updater/", "", kFolder755}, {"Updater/Updater", stand_in(), kFile644}});
		else server.put_file(kArchiveHost, "/ventora/updater.zip", r.bytes);
		// The list never changes, so every reopening offers the update again, against that row's
		// archive.
		if (k > 1) {
			close_about(k - 1);
			opened = k;
		}
		const int at = wait_open(k);
		ASSERT_GE(at, 0);
		ASSERT_FALSE(wait_report("about state 1", at).empty()) << app.log();
		// State 4 follows a failed update; its status must begin with the row's text.
		const std::string got = click_until(492, 17, "about state 4", at);
		EXPECT_NE(got.find("status '" + r.status_start), std::string::npos) << got << "\n" << app.log();
		// The contrast is checked only once, on the first failure text.
		if (k == 1) {
			// The status reads on its panel: its strongest pixel against the
			// panel beside it has a contrast of at least 4.5:1.
			usleep(300 * 1000);
			vtest::x_view x(app.display);
			ASSERT_TRUE(x.ok());
			// Relative luminance of a 0xRRGGBB pixel: red from bits 16 to 23, then green, then
			// blue, each turned linear from sRGB and weighted. White gives 1.0, black 0.
			auto lum = [](unsigned c) {
				double l = 0;
				const double w[3] = {0.2126, 0.7152, 0.0722};
				for (int i = 0; i < 3; ++i) {
					const double v = ((c >> (16 - 8 * i)) & 255) / 255.0;
					l += w[i] * (v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
				}
				return l;
			};
			int sx, sy;
			// Panel colour sampled beside the status area, in window coordinates mapped to the
			// screen.
			app.screen_point(560, 50, &sx, &sy);
			const double panel = lum(x.pixel(sx, sy));
			// 1 is the ratio of a colour to itself, so a status with no visible pixel fails the
			// check.
			double best = 1;
			// Scans 181 × 11 points over the status line.
			for (float gy = 54; gy <= 64; gy += 1)
				for (float gx = 20; gx <= 200; gx += 1) {
					app.screen_point(gx, gy, &sx, &sy);
					const double l = lum(x.pixel(sx, sy));
					// Contrast is (lighter + 0.05) / (darker + 0.05): white on black gives 1.05 /
					// 0.05 = 21.
					best = std::max(best, (std::max(l, panel) + 0.05) / (std::min(l, panel) + 0.05));
				}
			EXPECT_GE(best, 4.5);
		}
	}
	// No row got as far as running the updater, so the file it writes never appears.
	EXPECT_FALSE(vtest::path_exists(app.folder() + "updater_args.txt"));
	finish();
}

TEST_F(AboutGui, ClosingDuringTheDownloadCancelsItAndDeletesThePartialArchive)
{
	struct row {
		const char* what;
		vtest::http_behaviour b;
		std::string progress;
	} rows[] = {
	    {"size known", {}, "Downloading the installer...25% complete"},
	    {"size unknown", {}, "Downloading the installer..."},
	};
	// The server stalls after 1000 bytes; with the length known, the page shows 25%, the share
	// those bytes make of the archive.
	rows[0].b.stall_after = 1000;
	rows[1].b.stall_after = 1000;
	// Without a Content-Length header no share can be worked out, so the progress text has no
	// percentage.
	rows[1].b.no_length = true;
	server.put_file(kArchiveHost, "/ventora/updater.zip", vtest::noise(4000, 7));
	start(newer_final());
	const std::string partial = app.folder() + "Resources/preferences/installer.zip";
	for (int k = 1; k <= 2; ++k) {
		const row& r = rows[k - 1];
		SCOPED_TRACE(r.what);
		server.set_behaviour("/ventora/updater.zip", r.b);
		const int at = wait_open(k);
		ASSERT_GE(at, 0);
		ASSERT_FALSE(wait_report("about state 1", at).empty()) << app.log();
		// State 2 is the download in progress.
		ASSERT_FALSE(click_until(492, 17, "about state 2", at).empty()) << app.log();
		EXPECT_FALSE(wait_report("status '" + r.progress + "'", at, 30).empty()) << app.log();
		close_about(k);
		opened = k + 1;
		// Closing the window cancelled the download and removed the partial file.
		EXPECT_FALSE(vtest::path_exists(partial));
	}
	const int at = wait_open(3);
	ASSERT_FALSE(wait_report("about state 1", at).empty()) << app.log();
	// Each opening fetched the list once and the archive once.
	size_t archive_requests = 0;
	for (const auto& q : server.requests())
		if (q.path == "/ventora/updater.zip") ++archive_requests;
	// Only openings 1 and 2 pressed Update, while all three openings fetched the list.
	EXPECT_EQ(archive_requests, 2u);
	EXPECT_EQ(list_requests(), 3u);
	finish();
}
