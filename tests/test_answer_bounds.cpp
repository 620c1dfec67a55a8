// The server list, the manifest and what it unpacks to have a bound: an
// answer without end, or a small archive that unpacks to a huge file, stops
// at it with nothing left in the temporary folder, and the page says why in
// its language. Real loopback server, real archives, the wizard's own steps.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "DIzivoz/Files/io_utils.h"
#include "DIzivoz/GenC/hl_alert.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/GenH/hl_maker.h"
#include "DIzivoz/GenH/hl_stg.h"
#include "DIzivoz/OOPS_cpp/http.h"
#include "DIzivoz/OOPS_cpp/http_bounds.h"
#include "DIzivoz/UTL/UTL_translate.h"
#include "DIzivoz/UTL/UTL_xtim.h"
#include "Installer-f/utils_grab.h"
#include "Installer-f/wizard.h"
#include "Installer-f/wizard_faults.h"
#include "tests/support/alert_capture.h"
#include "tests/support/archive_fixtures.h"
#include "tests/support/http_server.h"
#include "tests/support/test_files.h"

namespace {

const char* const kLists = "www.lists.test";
const char* const kFiles = "files.test";
const char* const kManifest = "/pub/rel/directory.txt.zip";

std::string server_list() { return "I\n820 version\nSERVERS\nFINAL rel\nSERVER files.test\n/pub/\nThe test server\nENDOFLIST\n"; }

class WizardBounds : public ::testing::Test {
protected:
	vtest::temp_folder tmp;
	std::unique_ptr<vtest::http_server> srv;
	alert_capture alerts;
	std::string saved_host, saved_temp;

	void SetUp() override
	{
		srv.reset(new vtest::http_server(tmp.file("www/")));
		xer.open(tmp.file("log.txt"));
		app_path.clear();
		http.proxy_host = "127.0.0.1";
		http.proxy_port = srv->port();
		gProxyExclude.clear();
		saved_host = web_host;
		saved_temp = temp_path;
		web_host = kLists;
		temp_path = tmp.file("tmp/");
		mkdir(temp_path.c_str(), 0755);
		fresh_start();
	}
	void TearDown() override
	{
		http.kill_all();
		http.proxy_host.clear();
		http.proxy_port = 0;
		for (int k = 0; k < answer_kind_count; ++k) set_answer_bound((answer_kind)k, 0);
		UTL_translate_clear();
		web_host = saved_host;
		temp_path = saved_temp;
		xer.close();
		srv.reset();
	}

	// As the program starts: no list read, no manifest.
	void fresh_start()
	{
		http.kill_all();
		stg = stg_struct{};
		stg.server_count = -1;
		stg.stage = stg_stage_fetch;
		install_name = "Not Yet Scanned";
		download_directory_reset();
		xtim.elapsed = 0;
		alerts.clear();
	}

	void load_language(int lang)
	{
		UTL_translate_clear();
		if (lang == 1) UTL_translate_load(1, std::string(VENTORA_SOURCE_DIR) + "/Resources/French.txt");
		if (lang == 2) UTL_translate_load(2, std::string(VENTORA_SOURCE_DIR) + "/Resources/German.txt");
	}

	// The wizard's step, frame after frame, until done() or 20 s have passed;
	// the frame clock skips the waits between tries. watched: the largest
	// size the file reached between steps.
	bool step_until(const std::function<bool()>& done, const std::string& watched = "", long long* largest = nullptr)
	{
		const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		while (std::chrono::steady_clock::now() < until) {
			UTL_download_directory();
			if (largest) {
				struct stat st;
				if (stat(watched.c_str(), &st) == 0 && st.st_size > *largest) *largest = st.st_size;
			}
			if (done()) return true;
			const directory_retry_info r = download_directory_retry();
			if (r.wait > 0) xtim.elapsed += r.wait;
			std::this_thread::sleep_for(std::chrono::microseconds(200));
		}
		return false;
	}
	static bool failed_twice() { return download_directory_retry().failures >= 2; }
	// An unpacking that failed, or one that got through (its manifest is not read).
	const std::function<bool()> alert_or_read = [this] { return !alerts.empty() || stg.stage != stg_stage_fetch; };

	std::vector<std::string> temp_files() { return atest::list_tree(temp_path); }
};

}  // namespace

// An answer that never ends is cut at its bound: the file it was written to
// is gone, the page names the server and what came from it in its language,
// and the flow goes on as after any failure of that server (tried again,
// waiting longer after each try).
TEST_F(WizardBounds, EndlessListAndManifestStopAtTheBoundAndThePageSaysWhy)
{
	const long long bound = 2 << 20;
	vtest::http_behaviour endless;
	endless.no_length = true;
	endless.endless = true;
	struct row {
		const char* what;
		int lang;
		answer_kind kind;
		std::string host, path, local;
		int server_count;                   // after the failures
		std::vector<std::string> left;      // the temporary folder afterwards
		const char* text;                   // what the page says
	} rows[] = {
	    {"server list", 1, answer_server_list, kLists, "/serverlist9.txt", "serverlist9.txt", -1, {},
	     "The server list from %1:server% is far larger than any list should be: I stopped its download."},
	    {"manifest", 2, answer_manifest_zip, kFiles, kManifest, "directory.txt.zip", 1, {"serverlist9.txt"},
	     "The answer from %1:server% is far larger than any release needs: I stopped the download."},
	};
	srv->put_file(kLists, "/serverlist9.txt", server_list());
	srv->put_file(kFiles, kManifest, "PK");
	for (const row& r : rows) {
		SCOPED_TRACE(r.what);
		fresh_start();
		load_language(r.lang);
		srv->clear_behaviours();
		srv->set_behaviour(r.path, endless);
		set_answer_bound(r.kind, bound);
		const size_t asked_before = srv->request_count();
		long long largest = 0;
		ASSERT_TRUE(step_until(failed_twice, temp_path + r.local, &largest)) << "no end to the answer";
		EXPECT_LE(largest, bound);
		EXPECT_EQ(net_fail_too_big, download_directory_retry().why.kind);
		EXPECT_FALSE(vtest::path_exists(temp_path + r.local));
		EXPECT_EQ(r.left, temp_files());
		const std::string why = UTL_string_sub(UTL_translate_string(r.text), r.host);
		EXPECT_NE(why.find(r.host), std::string::npos);
		EXPECT_NE(why.rfind("The ", 0), 0u) << "not translated";
		EXPECT_EQ(0u, directory_problem_text().rfind(why, 0)) << directory_problem_text();
		// The third try waits as after any other second failure: 2 s, less a fifth at most.
		EXPECT_GE(download_directory_retry().wait, 1.6f);
		EXPECT_EQ(r.server_count, stg.server_count);
		EXPECT_EQ(stg_stage_fetch, stg.stage);
		EXPECT_TRUE(alerts.empty());
		// One request per try, each ended by the client.
		size_t asked = 0;
		const auto reqs = srv->requests();
		for (size_t i = asked_before; i < reqs.size(); ++i) asked += reqs[i].path == r.path;
		EXPECT_EQ(2u, asked);
	}
}

// A small archive that unpacks past the bound is refused before anything is
// written (the disk refuses writes past the bound meanwhile): the alert says
// why, neither the archive nor a piece of what it holds is left, the manifest
// is not read.
TEST_F(WizardBounds, ManifestThatUnpacksPastTheBoundLeavesNothing)
{
	const size_t bound = 1 << 20;
	struct row {
		const char* what;
		std::vector<atest::zip_entry> entries;
	} rows[] = {
	    {"one entry of 24 MB", {{"directory.txt", std::string(24 << 20, 'F')}}},
	    {"three entries of 400 KB", {{"a", std::string(400 << 10, 'a')}, {"b", std::string(400 << 10, 'b')},
	                                 {"directory.txt", std::string(400 << 10, 'c')}}},
	};
	srv->put_file(kLists, "/serverlist9.txt", server_list());
	set_answer_bound(answer_manifest_text, (long long)bound);
	for (const row& r : rows) {
		SCOPED_TRACE(r.what);
		fresh_start();
		const std::string zip = tmp.file("bomb.zip");
		ASSERT_TRUE(atest::write_zip(zip, r.entries));
		const std::string bytes = vtest::read_file_bytes(zip);
		ASSERT_LT(bytes.size(), 100000u);
		srv->put_file(kFiles, kManifest, bytes);
		{
			vtest::file_size_cap cap(bound);
			ASSERT_TRUE(step_until(alert_or_read));
		}
		ASSERT_EQ(1u, alerts.size());
		EXPECT_EQ("The installer cannot extract a file.", alerts[0].line1);
		EXPECT_EQ("Error: It unpacks to far more than any release needs; it is damaged.", alerts[0].line2);
		EXPECT_EQ("Compressed File  " + temp_path + "directory.txt.zip.", alerts[0].line3);
		EXPECT_EQ(std::vector<std::string>{"serverlist9.txt"}, temp_files());
		EXPECT_EQ(stg_stage_fetch, stg.stage);
	}
}

// A manifest download that is no archive: the alert gives the reason in the
// user's language.
TEST_F(WizardBounds, DamagedManifestIsExplainedInTheUsersLanguage)
{
	srv->put_file(kLists, "/serverlist9.txt", server_list());
	srv->put_file(kFiles, kManifest, "This is no archive.\n");
	fresh_start();
	load_language(2);
	ASSERT_TRUE(step_until(alert_or_read));
	ASSERT_EQ(1u, alerts.size());
	const std::string why = UTL_translate_string("We were unable to open a zip file. It may be missing or damaged");
	EXPECT_EQ(why.rfind("We ", 0), std::string::npos) << "not translated";
	EXPECT_EQ(UTL_string_sub(UTL_translate_string("Error: %1:message%."), why), alerts[0].line2);
	load_language(0);
}

// Without a test's bound the named ones hold: a server list of exactly its
// bound is read, one byte more is refused as soon as its length is known; a
// manifest archive that announces one byte past its bound, or whose entries
// say they unpack to one byte past theirs, is refused too.
TEST_F(WizardBounds, TheNamedBoundsHoldByDefault)
{
	EXPECT_EQ(server_list_bound, answer_bound(answer_server_list));
	EXPECT_EQ(manifest_zip_bound, answer_bound(answer_manifest_zip));
	EXPECT_EQ(manifest_text_bound, answer_bound(answer_manifest_text));
	EXPECT_EQ(installer_download_bound, answer_bound(answer_installer));
	set_answer_bound(answer_server_list, 10);
	set_answer_bound(answer_server_list, 0);
	EXPECT_EQ(server_list_bound, answer_bound(answer_server_list));

	// The server list, a comment line filling it up to the size wanted.
	for (long long size : {server_list_bound, server_list_bound + 1}) {
		SCOPED_TRACE(size);
		fresh_start();
		std::string list = server_list();
		list += std::string((size_t)(size - (long long)list.size() - 1), '#') + "\n";
		srv->put_file(kLists, "/serverlist9.txt", list);
		const bool fits = size == server_list_bound;
		if (fits) {
			ASSERT_TRUE(step_until([] { return stg.server_count != -1; }));
			EXPECT_EQ(1, stg.server_count);
		} else {
			ASSERT_TRUE(step_until([] { return download_directory_retry().failures >= 1; }));
			EXPECT_EQ(net_fail_too_big, download_directory_retry().why.kind);
			EXPECT_FALSE(vtest::path_exists(temp_path + "serverlist9.txt"));
		}
	}
	srv->put_file(kLists, "/serverlist9.txt", server_list());

	// The manifest archive announces its length and sends no more.
	fresh_start();
	vtest::http_behaviour announces;
	announces.raw = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(manifest_zip_bound + 1) + "\r\n\r\nPK";
	announces.keep_open_after = true;
	srv->set_behaviour(kManifest, announces);
	ASSERT_TRUE(step_until([] { return download_directory_retry().failures >= 1; }));
	EXPECT_EQ(net_fail_too_big, download_directory_retry().why.kind);
	EXPECT_EQ(std::vector<std::string>{"serverlist9.txt"}, temp_files());
	srv->clear_behaviours();

	// Entries that say how much they hold: past the bound by one byte the
	// archive is refused as too large, at the bound it is read (and found short).
	const std::string too_large = "Error: It unpacks to far more than any release needs; it is damaged.";
	for (long long claimed : {manifest_text_bound + 1, manifest_text_bound}) {
		SCOPED_TRACE(claimed);
		fresh_start();
		atest::zip_entry e{"directory.txt", "I\n900 version\nINSTALLER\n"};
		e.claimed_size = (uint64_t)claimed;
		ASSERT_TRUE(atest::write_zip64(tmp.file("claims.zip"), {e}));
		srv->put_file(kFiles, kManifest, vtest::read_file_bytes(tmp.file("claims.zip")));
		ASSERT_TRUE(step_until(alert_or_read));
		if (claimed > manifest_text_bound) {
			EXPECT_EQ(too_large, alerts[0].line2);
		} else {
			EXPECT_NE(too_large, alerts[0].line2);
		}
		EXPECT_EQ(std::vector<std::string>{"serverlist9.txt"}, temp_files());
	}
}
