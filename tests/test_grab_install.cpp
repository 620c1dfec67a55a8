// Headless installs and updates of a whole release over the loopback server,
// driven as the wizard's pages drive the engine.
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "DIzivoz/Files/io_archive.h"
#include "DIzivoz/Files/io_utils.h"
#include "DIzivoz/GenC/hl_alert.h"
#include "DIzivoz/GenC/hl_mnw.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/GenH/hl_stg.h"
#include "DIzivoz/OOPS_cpp/http.h"
#include "DIzivoz/Sockets/PCSBSocket.h"
#include "DIzivoz/Thread/UTL_thread.h"
#include "DIzivoz/UTL/UTL_xtim.h"
#include "Installer-f/utils.h"
#include "Installer-f/utils_dirs.h"
#include "Installer-f/utils_extract.h"
#include "Installer-f/utils_faults.h"
#include "Installer-f/utils_grab.h"
#include "Installer-f/utils_links.h"
#include "Installer-f/utils_tasks.h"
#include "Installer-f/wizard.h"
#include "Installer-f/wizard_faults.h"
#include "tests/support/alert_capture.h"
#include "tests/support/archive_fixtures.h"
#include "tests/support/child_run.h"
#include "tests/support/dvd_window.h"
#include "tests/support/grab_release.h"
#include "tests/support/http_server.h"
#include "tests/support/install_driver.h"
#include "tests/support/test_files.h"
#include "tests/support/private_prefs.h"

namespace {

using vtest::grab_file;
using vtest::names_in;

const char* const kHost = "releases.test";
const char* const kServerPath = "/ventora/Ventora 9 Demo/";

class InstallTest : public ::testing::Test {
protected:
	InstallTest() : server(tmp.path() + "www/") {}

	void SetUp() override
	{
		vtest::point_engine_at(server, kHost, kServerPath, tmp.path() + "Ventora 9/", tmp.path() + "staging/");
		stg.log_actions = 1;
		xer.open(tmp.path() + "log.txt");
	}
	void TearDown() override
	{
		vtest::release_engine();
		xer.close();
	}

	// Publishes a release on the server: its archives and its zipped manifest's text.
	void publish(const std::vector<grab_file>& files)
	{
		server.clear_behaviours();
		vtest::write_archives(server.root() + kHost + kServerPath, "Top", files);
		vtest::write_file_bytes(tmp.path() + "directory.txt", vtest::manifest_text("Top", files));
	}

	// The wizard's pages up to the first download frame; false when a step refused.
	bool prepare() { return vtest::prepare_install(tmp.path() + "directory.txt", xtim.elapsed).empty(); }
	// Publishes the release and installs it; the install meets no problem.
	void install_cleanly(const std::vector<grab_file>& files)
	{
		publish(files);
		ASSERT_TRUE(prepare());
		run();
		ASSERT_EQ(0, stg.install_problems);
	}

	// The install page: grab_files for at most 20 ms a frame until done, the
	// frame clock advancing by step seconds a frame. Returns the frames run.
	int run(float step = 0.02f, int max_frames = 3000, std::function<void()> per_frame = nullptr)
	{
		auto count_active = [this] {
			int active = 0;
			for (int s = 0; s < 4; ++s) active += next.active[s];
			max_active = std::max(max_active, active);
		};
		count_active();  // the streams the install page starts with
		for (int frame = 0; frame < max_frames; ++frame) {
			const int done = vtest::install_frame(20, [&] {
				count_active();
				saw_failure |= stg.download_failed == 1;
				saw_unknown_length |= stg.file_progress == -0.01f;
				EXPECT_LE(next.done_install_kb, stg.total_install_kb + 0.001f);
			});
			if (done) return frame + 1;
			if (per_frame) per_frame();
			xtim.elapsed += step;
		}
		ADD_FAILURE() << "the run did not finish";
		return max_frames;
	}

	// Requests the server answered, by archive path below the server path.
	std::map<std::string, int> requested()
	{
		std::map<std::string, int> out;
		for (const auto& r : server.requests()) {
			const std::string prefix = std::string(kServerPath) + "Top/";
			if (r.path.compare(0, prefix.size(), prefix) == 0) out[r.path.substr(prefix.size())]++;
		}
		return out;
	}

	void expect_installed(const grab_file& f)
	{
		SCOPED_TRACE(f.rel);
		const std::string path = dest_dir_path + f.rel;
		if (f.link) {
			std::string target;
			EXPECT_EQ(1, is_sim_link(path, &target));
			EXPECT_EQ(f.data, target);
			return;
		}
		const std::string bytes = vtest::read_file_bytes(path);
		EXPECT_EQ(f.data, bytes);
		EXPECT_EQ(vtest::md5_hex(f.data), vtest::md5_hex(bytes));
		// Executables inside an application folder are made runnable whatever their stored mode.
		const bool mac_exec = f.rel.find("Contents/MacOS/") != std::string::npos;
		EXPECT_EQ(mac_exec ? 0755u : f.mode, vtest::file_mode(path));
		EXPECT_EQ(f.mtime, vtest::file_mtime(path));
	}

	// The release on `servers` mirrors of the server, the first of which has
	// lost one archive for good (it answers 404); that archive's path.
	std::string mirrors_with_one_lost(const std::vector<grab_file>& files, int servers)
	{
		publish(files);
		stg.server_count = servers;
		for (int k = 0; k < servers; ++k) {
			server_name[k] = kHost;
			server_path[k] = "/mirror" + std::to_string(k) + kServerPath;
			vtest::write_archives(server.root() + kHost + server_path[k], "Top", files);
		}
		const std::string lost = server_path[0] + "Top/Resources/sub/deeper/b.dat.zip";
		vtest::http_behaviour not_found;
		not_found.status = 404;
		server.set_behaviour(lost, not_found);
		return lost;
	}

	std::string log_text()
	{
		xer.flush();
		return vtest::read_file_bytes(tmp.path() + "log.txt");
	}

	vtest::temp_folder tmp;
	vtest::http_server server;
	alert_capture alerts;
	int max_active = 0;
	bool saw_failure = false;
	bool saw_unknown_length = false;
};

std::vector<grab_file> first_release()
{
	std::vector<grab_file> files = {
	    {"Resources/a.txt", "alpha\n", 0644},
	    {"Resources/sub/deeper/b.dat", vtest::noise(150000, 7), 0600, false, 0, 0, false, 1600000000},
	    {"Ventora", "#!/bin/sh\necho fly\n", 0755},
	    {"Ventora.app/Contents/MacOS/Ventora", "mac binary", 0644},
	    {"Resources/link-to-a", "a.txt", 0777, true},
	    {"Resources/old/x.txt", "to be dropped", 0644},
	    {"Resources/mac-only.txt", "mac", 0644, false, 1},
	    {"Resources/empty.txt", "", 0644},
	};
	for (int i = 0; i < 12; ++i)
		files.push_back({"Output/data/f" + std::to_string(i) + ".bin", vtest::noise(20000 + i * 777, i)});
	return files;
}

TEST_F(InstallTest, FreshInstallPlacesEveryFileAndLogsEachAction)
{
	auto files = first_release();
	publish(files);
	ASSERT_TRUE(prepare());
	run();
	EXPECT_EQ(1, next.all_done);
	EXPECT_EQ(0, stg.install_problems);
	EXPECT_TRUE(alerts.empty());

	auto req = requested();
	for (const grab_file& f : files) {
		if (f.platform == 1) {
			EXPECT_FALSE(vtest::path_exists(dest_dir_path + f.rel));
			EXPECT_EQ(0, req.count(f.rel + ".zip"));
			continue;
		}
		expect_installed(f);
		EXPECT_EQ(1, req[f.rel + ".zip"]) << f.rel;
	}
	for (int f = 0; f < (int)sim_info.size(); ++f)
		if (sim_info[f].back().install) {
			EXPECT_EQ(1, sim_info[f].back().have_is_want) << f;
		}
	EXPECT_FLOAT_EQ(stg.total_install_kb, next.done_install_kb);

	// Nothing is left in the staging folder.
	std::vector<std::string> names;
	std::vector<int> types;
	EXPECT_EQ(0, opensave_getitems(temp_path, 0, names, types));

	const std::string log = log_text();
	EXPECT_NE(std::string::npos, log.find("EXPANDING file " + dest_dir_path + "Resources/a.txt, with result=0.\n"));
	EXPECT_NE(std::string::npos,
	          log.find("CHMODING  file " + dest_dir_path + "Ventora.app/Contents/MacOS/Ventora, with result=0.\n"));
	EXPECT_GE(max_active, 2);

	// The first request came through the proxy form, for the full manifest path.
	const auto all = server.requests();
	ASSERT_FALSE(all.empty());
	EXPECT_TRUE(all[0].proxy_form);
	EXPECT_EQ(kHost, all[0].host);
	EXPECT_EQ(std::string(kServerPath) + "Top/", crnt_file_path.substr(0, std::string(kServerPath).size() + 4));
	EXPECT_EQ(crnt_file_path.substr(crnt_file_path.rfind('/') + 1), crnt_file_name);
}

TEST_F(InstallTest, UpdateFetchesOnlyWhatDiffersAndDeletesWhatIsGone)
{
	auto files = first_release();
	ASSERT_NO_FATAL_FAILURE(install_cleanly(files));

	// The next release: one file changed, one gone (its folder empties), one new.
	std::vector<grab_file> update = files;
	update.erase(update.begin() + 5);  // old/x.txt is listed below with its history
	update.insert(update.begin() + 1, {"Resources/a.txt", "alpha, second edition\n", 0644});  // history: old then new
	update.push_back({"Resources/old/x.txt", "to be dropped", 0644});
	update.push_back({"Resources/old/x.txt", "", 0644, false, 0, 0, true});
	update.push_back({"Resources/new.txt", "brand new", 0640});
	const size_t before = server.request_count();
	publish(update);
	stg.total_install_kb = 0;
	ASSERT_TRUE(prepare());
	run();
	EXPECT_EQ(0, stg.install_problems);

	std::map<std::string, int> since;
	const auto all = server.requests();
	for (size_t i = before; i < all.size(); ++i) since[all[i].path.substr(std::string(kServerPath).size() + 4)]++;
	// An empty installed file has no signature and counts as absent.
	const std::map<std::string, int> want = {
	    {"Resources/a.txt.zip", 1}, {"Resources/new.txt.zip", 1}, {"Resources/empty.txt.zip", 1}};
	EXPECT_EQ(want, since);

	expect_installed(update[1]);
	expect_installed(update.back());
	EXPECT_FALSE(vtest::path_exists(dest_dir_path + "Resources/old/x.txt"));
	EXPECT_FALSE(vtest::path_exists(dest_dir_path + "Resources/old"));
	// The deleted file's folder chain, down to the destination itself.
	const std::set<std::string> chain = {dest_dir_path + "Resources/", dest_dir_path + "Resources/old/"};
	EXPECT_EQ(chain, deleted_files);
	EXPECT_TRUE(vtest::path_exists(dest_dir_path + "Resources/sub/deeper/b.dat"));
	const std::string log = log_text();
	EXPECT_NE(std::string::npos, log.find("now we want to nuke a file: DELETING  file " + dest_dir_path +
	                                      "Resources/old/x.txt, with result=0.\n"));
	EXPECT_NE(std::string::npos, log.find("cleanup: DELETING  file " + dest_dir_path + "Resources/old/, with result=0.\n"));
	EXPECT_EQ(std::string::npos, log.find("cleanup: DELETING  file " + dest_dir_path + "Resources/,"));
	EXPECT_NE(std::string::npos, log.find(" Start of MD5 at "));
	EXPECT_NE(std::string::npos, log.find(" End of MD5 at "));
}

// Sets or clears the immutable attribute, which refuses a deletion also to
// root; false when the file system or the process cannot.
bool set_immutable(const std::string& path, bool on)
{
	const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) return false;
	int flags = 0;
	bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
	if (ok) {
		flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
		ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
	}
	close(fd);
	return ok;
}

TEST_F(InstallTest, LinkLeftByAnEarlierReleaseNeverLeadsAWriteOrDeletionOutOfTheCopy)
{
	const std::string outside = tmp.path() + "outside";
	struct row {
		const char* how;
		std::string text;  // the planted link's text
	};
	for (const row& r : {row{"absolute", outside}, row{"relative", "../../outside"}}) {
		SCOPED_TRACE(r.how);
		ASSERT_EQ(0, system(("rm -rf '" + outside + "' '" + dest_dir_path + "'").c_str()));
		ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
		vtest::write_file_bytes(outside + "/victim.txt", "old victim");
		alerts.clear();
		stg.install_problems = 0;

		// Release 1 makes a link inside; an earlier version, which made any
		// link a release asked for, left the link out and an absolute one
		// that stays inside.
		auto files = first_release();
		files.push_back({"Resources/inside", "sub", 0777, true});
		ASSERT_NO_FATAL_FAILURE(install_cleanly(files));
		ASSERT_EQ(0, vtest::earlier_release_link("Resources/evil", r.text));
		ASSERT_EQ(0, vtest::earlier_release_link("Resources/inside-abs", dest_dir_path + "Resources/sub"));

		// Release 2 lists a file under the link and drops one under it; it
		// also writes through the links that stay inside.
		std::vector<grab_file> update = files;
		update.push_back({"Resources/evil/planted.txt", "planted"});
		update.push_back({"Resources/evil/victim.txt", "old victim"});
		update.push_back({"Resources/evil/victim.txt", "", 0644, false, 0, 0, true});
		update.push_back({"Resources/inside/via.txt", "through a link inside"});
		update.push_back({"Resources/inside-abs/via-abs.txt", "through an absolute link inside"});
		publish(update);
		stg.total_install_kb = 0;
		ASSERT_TRUE(prepare());
		run();

		// Nothing outside changed.
		EXPECT_FALSE(vtest::path_exists(outside + "/planted.txt"));
		EXPECT_EQ("old victim", vtest::read_file_bytes(outside + "/victim.txt"));
		EXPECT_EQ(std::vector<std::string>({"victim.txt"}), atest::list_tree(outside + "/"));
		// The entry is refused with the escape message; the run goes on.
		EXPECT_EQ(1, stg.install_problems);
		EXPECT_EQ(1, next.all_done);
		ASSERT_EQ(1u, alerts.size());
		EXPECT_EQ("The installer cannot extract a file.", alerts[0].line1);
		EXPECT_EQ("Error: " + error_str(err_archive_escape), alerts[0].line2);
		EXPECT_EQ("Destination: " + dest_dir_path + "Resources/evil/planted.txt", alerts[0].line4);
		const std::string log = log_text();
		EXPECT_NE(std::string::npos, log.find("Zip to file refused the entry planted.txt: it would be written outside " +
		                                      dest_dir_path + "Resources/evil/."));
		// The dropped file under the link is not the copy's: no deletion is tried.
		EXPECT_EQ(std::string::npos, log.find("Resources/evil/victim.txt"));
		EXPECT_EQ(0, undeleted_file_count());
		// Links inside keep working.
		expect_installed(files[4]);  // Resources/link-to-a
		EXPECT_EQ("through a link inside", vtest::read_file_bytes(dest_dir_path + "Resources/sub/via.txt"));
		EXPECT_EQ("through an absolute link inside", vtest::read_file_bytes(dest_dir_path + "Resources/sub/via-abs.txt"));
		xer.close();
		xer.open(tmp.path() + "log.txt");
	}
}

// A folder of the copy that its user moved elsewhere and linked back: the
// update signs, writes and deletes through the user's link (absolute,
// relative, or one that stays inside): only the file that changed is
// fetched, it lands in the moved folder, and the file the release drops goes
// from there. In a copy from before the record of links the maker of that
// link cannot be told: nothing behind it is fetched, read, written or
// deleted, and the run says so once.
TEST_F(InstallTest, UpdateGoesThroughTheUsersLinkToAMovedFolder)
{
	const std::string outside = tmp.path() + "outside";
	const std::string name = "Resources/sub/deeper/b.dat";
	const std::string archive_path = std::string(kServerPath) + "Top/" + name + ".zip";
	struct row {
		const char* how;
		std::string target;  // where the copy's folder goes
		std::string text;    // the link put in its place
		bool untold;         // the copy has no record of its links
	};
	const row rows[] = {
	    {"absolute out", outside, outside, false},
	    {"relative out", outside, "../../outside", false},
	    {"inside", dest_dir_path + "Resources/sub-real", "sub-real", false},
	    {"maker untold", outside, outside, true},
	};
	for (const row& r : rows) {
		SCOPED_TRACE(r.how);
		ASSERT_EQ(0, system(("rm -rf '" + outside + "' '" + dest_dir_path + "'").c_str()));
		alerts.clear();
		stg.install_problems = 0;
		auto files = first_release();
		files.push_back({"Resources/sub/c.txt", "stays as it is\n"});
		files.push_back({"Resources/sub/dropped.txt", "the next release drops it\n"});
		ASSERT_NO_FATAL_FAILURE(install_cleanly(files));
		if (r.untold) {
			ASSERT_EQ(0, unlink((dest_dir_path + links_record_name).c_str()));
		}
		ASSERT_EQ(0, rename((dest_dir_path + "Resources/sub").c_str(), r.target.c_str()));
		ASSERT_EQ(0, symlink(r.text.c_str(), (dest_dir_path + "Resources/sub").c_str()));
		const std::string there = r.target + "/deeper/b.dat";
		const std::string bytes = vtest::read_file_bytes(there);
		ASSERT_EQ(files[1].data, bytes);  // the release's own bytes

		// The next release changes the file in the moved folder.
		std::vector<grab_file> update = files;
		grab_file changed = files[1];
		changed.data = vtest::noise(150000, 8);
		update.insert(update.begin() + 2, changed);  // its newer version, after the older
		update.push_back(files.back());
		update.back().gone = true;
		publish(update);
		const size_t base = server.request_count();
		ASSERT_TRUE(prepare());
		const file_version_struct& c = sim_info[sim_info.size() - 2].back();
		ASSERT_EQ("Top/Resources/sub/c.txt", c.path);
		EXPECT_EQ(1, c.have_is_want);
		EXPECT_EQ(0, c.install);
		run();
		std::map<std::string, int> since;
		const auto all = server.requests();
		for (size_t i = base; i < all.size(); ++i) since[all[i].path]++;
		since.erase(std::string(kServerPath) + "Top/Resources/empty.txt.zip");  // no signature: always fetched
		EXPECT_EQ(1, next.all_done);
		EXPECT_EQ(0, stg.install_problems);
		EXPECT_EQ(1, is_sim_link(dest_dir_path + "Resources/sub", nullptr));
		EXPECT_EQ("stays as it is\n", vtest::read_file_bytes(r.target + "/c.txt"));
		if (!r.untold) {
			EXPECT_EQ((std::map<std::string, int>{{archive_path, 1}}), since);
			EXPECT_EQ(changed.data, vtest::read_file_bytes(there));
			EXPECT_FALSE(vtest::path_exists(r.target + "/dropped.txt"));
			EXPECT_TRUE(alerts.empty());
			continue;
		}
		// Nothing behind the link was fetched or changed; the link is said once.
		EXPECT_EQ((std::map<std::string, int>{}), since);
		EXPECT_EQ(bytes, vtest::read_file_bytes(there));
		EXPECT_EQ(std::vector<std::string>({"c.txt", "deeper/", "deeper/b.dat", "dropped.txt"}),
		          atest::list_tree(r.target + "/"));
		ASSERT_EQ(1u, alerts.size());
		EXPECT_EQ(dest_dir_path + "Resources/sub leads to " + outside +
		              ". I cannot tell whether you or an earlier release made it.",
		          alerts[0].line2);
		EXPECT_EQ("", alerts[0].line4);
		EXPECT_NE(std::string::npos, log_text().find("Not following the link " + dest_dir_path + "Resources/sub (it leads to " +
		                                             outside + ")"));
	}
}

// The installer's own names in the copy's top folder (its record of links,
// its proof of an unfinished copy, any it may add) are no release's: a
// release listing one is refused whole, and one reaching the top folder
// through a link an earlier version made is refused there.
TEST_F(InstallTest, ReleaseNamingTheInstallersOwnFilesInstallsNothingThere)
{
	auto files = first_release();
	ASSERT_NO_FATAL_FAILURE(install_cleanly(files));
	// An earlier version made a link that leads to the top folder; a run takes it by identity.
	ASSERT_EQ(0, vtest::earlier_release_link("Resources/up", ".."));
	ASSERT_NO_FATAL_FAILURE(install_cleanly(files));
	const std::string record = vtest::read_file_bytes(dest_dir_path + links_record_name);
	ASSERT_EQ(0u, record.find("VENTORA LINK RECORD 1\nmade-link "));
	ASSERT_EQ(record.size() - std::string(" .. Resources/up\n").size(), record.find(" .. Resources/up\n"));
	const auto tree = atest::list_tree(dest_dir_path);

	for (const char* name : {".ventora_links", ".ventora_unfinished_install", ".ventora_new/x.txt", ".VENTORA_LINKS",
	                         ".Ventora_Unfinished_Install"}) {
		SCOPED_TRACE(name);
		std::vector<grab_file> update = files;
		update.push_back({name, "forged\n"});
		publish(update);
		const size_t base = server.request_count();
		EXPECT_FALSE(prepare());
		EXPECT_EQ(base, server.request_count());
		EXPECT_EQ(tree, atest::list_tree(dest_dir_path));
		EXPECT_EQ(record, vtest::read_file_bytes(dest_dir_path + links_record_name));
	}

	std::vector<grab_file> update = files;
	update.push_back({"Resources/up/.ventora_links", "forged\n"});
	publish(update);
	alerts.clear();
	ASSERT_TRUE(prepare());
	run();
	EXPECT_EQ(record, vtest::read_file_bytes(dest_dir_path + links_record_name));
	EXPECT_EQ(tree, atest::list_tree(dest_dir_path));
	ASSERT_EQ(1u, alerts.size());
	EXPECT_EQ("Error: " + error_str(err_archive_escape), alerts[0].line2);
}

// A record of links cut short or holding a line not as written is begun
// again, every link then in the copy taken as one whose maker cannot be
// told: a release's link is never followed out, and the run says so once.
TEST_F(InstallTest, DamagedRecordOfLinksNeverLetsAReleasesLinkBeFollowedOut)
{
	const std::string outside = tmp.path() + "outside";
	struct row {
		const char* how;
		std::function<std::string(const std::string&)> damage;
	} rows[] = {
	    {"last line cut short", [](const std::string& t) { return t.substr(0, t.size() - 3); }},
	    {"a line not as written",
	     [](const std::string& t) {
		     std::string out = t;
		     out.replace(out.find("made Resources/evil"), 4, "mad3");
		     return out;
	     }},
	    {"another header", [](const std::string& t) { return "x" + t; }},
	    {"emptied", [](const std::string&) { return std::string(); }},
	};
	for (const row& r : rows) {
		SCOPED_TRACE(r.how);
		ASSERT_EQ(0, system(("rm -rf '" + outside + "' '" + dest_dir_path + "'").c_str()));
		ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
		alerts.clear();
		auto files = first_release();
		ASSERT_NO_FATAL_FAILURE(install_cleanly(files));
		ASSERT_EQ(0, vtest::earlier_release_link("Resources/evil", outside));
		const std::string record = dest_dir_path + links_record_name;
		const std::string text = vtest::read_file_bytes(record);
		ASSERT_EQ(text.size() - std::string("made Resources/evil\n").size(), text.rfind("made Resources/evil\n"));
		vtest::write_file_bytes(record, r.damage(text));

		std::vector<grab_file> update = files;
		update.push_back({"Resources/evil/planted.txt", "planted"});
		publish(update);
		ASSERT_TRUE(prepare());
		run();
		EXPECT_EQ(std::vector<std::string>(), atest::list_tree(outside + "/"));
		ASSERT_EQ(1u, alerts.size());
		EXPECT_EQ(0u, alerts[0].line2.find(dest_dir_path + "Resources/evil leads to " + outside + "."));
		const std::string begun = vtest::read_file_bytes(record);
		EXPECT_EQ(0u, begun.find("VENTORA LINK RECORD 1\nfound-link ")) << begun;
		EXPECT_EQ(begun.size() - std::string(" Resources/evil\n").size(), begun.find(" Resources/evil\n")) << begun;
	}
}

TEST_F(InstallTest, FailedDeletionIsLoggedLeftUncountedAndTriedByTheNextUpdate)
{
	auto files = first_release();
	ASSERT_NO_FATAL_FAILURE(install_cleanly(files));

	const std::string stuck = dest_dir_path + "Resources/old/x.txt";
	if (!set_immutable(stuck, true)) GTEST_SKIP() << "no immutable attribute here";
	struct unstick {
		std::string path;
		~unstick() { set_immutable(path, false); }
	} guard{stuck};

	std::vector<grab_file> update = files;
	update.erase(update.begin() + 5);  // old/x.txt, listed below with its history
	update.push_back({"Resources/old/x.txt", "to be dropped", 0644});
	update.push_back({"Resources/old/x.txt", "", 0644, false, 0, 0, true});
	publish(update);
	ASSERT_TRUE(prepare());
	run();
	// No deletion failure fails the run; it is logged with its reason and counted.
	EXPECT_EQ(0, stg.install_problems);
	EXPECT_TRUE(alerts.empty());
	EXPECT_TRUE(vtest::path_exists(stuck));
	EXPECT_EQ(1, undeleted_file_count());
	EXPECT_NE(std::string::npos, log_text().find("Could not delete the dropped file " + stuck + ": " +
	                                             error_str(EPERM) + " (error 1).\n"));

	// The next update tries again and, the file deletable now, removes it.
	ASSERT_TRUE(set_immutable(stuck, false));
	ASSERT_TRUE(prepare());
	run();
	EXPECT_FALSE(vtest::path_exists(stuck));
	EXPECT_FALSE(vtest::path_exists(dest_dir_path + "Resources/old"));
	EXPECT_EQ(0, undeleted_file_count());
}

TEST_F(InstallTest, EmptyManifestFinishesOnTheFirstPass)
{
	publish({});
	ASSERT_TRUE(prepare());
	EXPECT_EQ(1, grab_files());
	EXPECT_EQ(1, next.all_done);
	EXPECT_EQ(0u, server.request_count());
}

TEST_F(InstallTest, StreamsFollowTheRateAndTheSetting)
{
	// Files already installed or not wanted finish on their first turn, so
	// one pass shows each stream decision; the rate comes from the counters.
	struct row {
		const char* name;
		int stream_count;
		float elapsed;  // frame-clock seconds since the run started
		float done_kb;
		int active[4];  // after the first pass
	};
	for (const row& r : {row{"automatic, 40 KB/s", 0, 10, 400, {1, 1, 0, 0}},
	                     row{"automatic, 50 KB/s", 0, 10, 500, {1, 1, 0, 0}},
	                     row{"automatic, 60 KB/s", 0, 10, 600, {1, 1, 1, 1}},
	                     row{"automatic, 250 KB/s", 0, 10, 2500, {1, 1, 1, 1}},
	                     row{"automatic, first half second", 0, 0.5f, 40, {1, 1, 0, 0}},
	                     row{"one stream", 1, 10, 5000, {0, 1, 0, 0}},
	                     row{"three streams", 3, 10, 0, {1, 1, 1, 0}},
	                     row{"four streams", 4, 10, 0, {1, 1, 1, 1}}}) {
		SCOPED_TRACE(r.name);
		sim_info.clear();
		for (int f = 0; f < 12; ++f) {
			file_version_struct v;
			v.path = "Top/f" + std::to_string(f);
			v.have_is_want = f % 2;
			sim_info.push_back(file_history_struct{v});
		}
		stg.stream_count = r.stream_count;
		next_reset(0);
		next.done_download_kb = r.done_kb;
		xtim.elapsed = r.elapsed;
		EXPECT_EQ(0, grab_files());
		int active = 0;
		for (int s = 0; s < 4; ++s) {
			EXPECT_EQ(r.active[s], next.active[s]) << s;
			active += r.active[s];
		}
		// Files are handed out in order, one to each stream that took a turn.
		EXPECT_EQ(r.stream_count == 1 ? 2 : active, next.next_file);
		int done = 0;
		for (int pass = 0; pass < 20 && !done; ++pass) done = grab_files();
		EXPECT_EQ(1, done);
		EXPECT_EQ(12, next.next_file);
		EXPECT_EQ(0u, server.request_count());
	}
	// What the page shows for a file it skips: installed (2) or not wanted (3).
	for (int have : {1, 0}) {
		file_version_struct v;
		v.path = "Top/f";
		v.have_is_want = have;
		sim_info.assign(1, file_history_struct{v});
		next_reset(0);
		grab_files();
		EXPECT_EQ(have ? 2 : 3, stg.action);
	}
}

TEST_F(InstallTest, PathWithoutAFileIsFatal)
{
	file_version_struct v;
	v.path = "Top/Resources/";
	v.install = 1;
	sim_info.push_back(file_history_struct{v});
	mkdir(dest_dir_path.c_str(), 0755);
	next_reset(0);
	int done = 0;
	for (int pass = 0; pass < 10 && !done; ++pass) done = grab_files();
	EXPECT_EQ(1, done);
	ASSERT_EQ(1u, alerts.size());
	EXPECT_EQ(alert_fatal, alerts[0].kind);
	EXPECT_EQ("I am working through the list and found a path that has no file!", alerts[0].line1);
	EXPECT_EQ("This is impossible to download or delete!", alerts[0].line2);
	EXPECT_EQ("It is:", alerts[0].line3);
	EXPECT_EQ("Top/Resources/", alerts[0].line4);
	EXPECT_EQ(0u, server.request_count());
	EXPECT_TRUE(vtest::path_exists(dest_dir_path));
}

TEST_F(InstallTest, FailedTransferIsRetriedOnItsStreamFromADrawnServer)
{
	auto files = first_release();
	const std::string lost = mirrors_with_one_lost(files, 3);
	std::srand(1);
	ASSERT_TRUE(prepare());
	stg.server_sel = 0;

	// Follow the file's stream: it keeps the file, and no file is handed out again.
	int failed_stream = -1, failed_file = -1, next_at_failure = -1;
	for (int pass = 0; pass < 20000 && failed_stream < 0; ++pass) {
		ASSERT_EQ(0, grab_files());
		if (stg.download_failed) {
			for (int s = 0; s < 4; ++s)
				if (next.active[s] && next.stream_file[s] < (int)sim_info.size() &&
				    sim_info[next.stream_file[s]].back().path == "Top/Resources/sub/deeper/b.dat")
					failed_stream = s;
			ASSERT_GE(failed_stream, 0);
			failed_file = next.stream_file[failed_stream];
			next_at_failure = next.next_file;
			EXPECT_EQ(0, next.wants_file[failed_stream]);
		}
		usleep(100);
	}
	ASSERT_GE(failed_stream, 0);
	EXPECT_GT(next_at_failure, failed_file);
	EXPECT_GE(stg.server_sel, 0);
	EXPECT_LT(stg.server_sel, 3);

	run();
	EXPECT_EQ(0, stg.install_problems);
	for (const grab_file& f : files)
		if (f.platform != 1) expect_installed(f);
	// Each archive came once, except the lost one, asked of the first server
	// until another server was drawn.
	std::map<std::string, int> by_file;
	int lost_asked = 0;
	for (const auto& q : server.requests()) {
		if (q.path == lost) {
			++lost_asked;
			continue;
		}
		by_file[q.path.substr(q.path.find("/Top/") + 5)]++;
	}
	EXPECT_GE(lost_asked, 1);
	EXPECT_EQ(1, by_file["Resources/sub/deeper/b.dat.zip"]);
	for (const auto& kv : by_file) EXPECT_EQ(1, kv.second) << kv.first;
}

TEST_F(InstallTest, FailedFileIsPacedPerServerAndMovesToTheNextServer)
{
	// One archive lost for good on the first server. Alone, that server is
	// asked again 1, 2, 4 ... s later (never a flood); with a second server
	// the file is asked of it at once and the run completes. When every
	// server has lost it, each is asked once, then the wait keeps growing
	// from server to server, never the one that failed last: two servers
	// cost one request more than one does.
	struct row {
		int servers;
		bool completes;
		bool lost_everywhere;
		float seconds;  // on the frame clock
		size_t least, most;  // requests for the lost file
	};
	for (const row& r : {row{1, false, false, 10, 3, 5}, row{2, true, false, 10, 1, 1}, row{1, false, false, 30, 5, 6},
	                     row{2, false, true, 30, 6, 7}}) {
		SCOPED_TRACE(std::to_string(r.servers) + " servers, " + std::to_string((int)r.seconds) + " s");
		ASSERT_EQ(0, system(("rm -rf '" + dest_dir_path + "'").c_str()));
		auto files = first_release();
		const std::string lost = mirrors_with_one_lost(files, r.servers);
		std::map<std::string, int> lost_paths = {{lost, 0}};
		if (r.lost_everywhere) {
			vtest::http_behaviour not_found;
			not_found.status = 404;
			for (int k = 1; k < r.servers; ++k) {
				lost_paths[server_path[k] + "Top/Resources/sub/deeper/b.dat.zip"] = k;
				server.set_behaviour(server_path[k] + "Top/Resources/sub/deeper/b.dat.zip", not_found);
			}
		}
		ASSERT_TRUE(prepare());
		stg.server_sel = 0;
		const size_t base = server.request_count();

		// 50 ms a frame on the frame clock, which moves only while a retry
		// waits: a slow loopback answer (a sanitizer build, a busy machine)
		// must not count as waiting time.
		int done = 0;
		grab_retry_info seen;
		float waited = 0;
		const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
		while (!done && waited < r.seconds && std::chrono::steady_clock::now() < give_up) {
			done = vtest::install_frame(3);
			const grab_retry_info now = grab_retry_status();
			if (now.failures > seen.failures) seen = now;  // just after each failed try
			if (now.failures > 0 && now.wait > 0) {
				xtim.elapsed += 0.05f;
				waited += 0.05f;
			}
		}
		std::vector<int> asked;  // the servers the lost file was asked of, in order
		const auto reqs = server.requests();
		for (size_t i = base; i < reqs.size(); ++i)
			if (lost_paths.count(reqs[i].path)) asked.push_back(lost_paths[reqs[i].path]);
		EXPECT_EQ(r.completes, done == 1);
		EXPECT_FALSE(grab_halted());
		EXPECT_GE(asked.size(), r.least);
		EXPECT_LE(asked.size(), r.most);
		if (r.completes) {
			EXPECT_EQ(0.0f, waited);
			EXPECT_EQ(1, stg.server_sel);
			for (const grab_file& f : files)
				if (f.platform != 1) expect_installed(f);
		} else {
			// Tries near 0, 1, 3, 7, 15 and perhaps 31 s (a jitter makes each
			// wait up to a fifth shorter), after one on each other server.
			EXPECT_EQ(1, stg.download_failed);
			for (size_t k = 1; k < asked.size() && r.servers > 1; ++k) {
				EXPECT_NE(asked[k], asked[k - 1]) << k;
			}
			EXPECT_EQ(std::set<int>(asked.begin(), asked.end()).size(), (size_t)r.servers);
			EXPECT_GT(seen.wait, 0.0f);
			EXPECT_LE(seen.wait, 30.0f);
		}
		// What the page tells: why the last try failed.
		EXPECT_GE(seen.failures, 1);
		EXPECT_EQ(net_fail_answer, seen.why.kind);
		EXPECT_EQ(404, seen.why.status);
		http.kill_all();
	}
}

// Five servers, the first four of which answer 503 for one file: it is asked
// of one server after another at once, never of one twice, and comes from
// the fifth without any wait. Which server a client asks after the first
// follows the draw, so the clients of a failing server spread over the others.
TEST_F(InstallTest, FileFailingOnFourOfFiveServersComesFromTheFifthWithoutAWait)
{
	auto files = first_release();
	publish(files);
	const std::string rel = "Top/Resources/sub/deeper/b.dat.zip";
	std::map<std::string, int> server_of;  // the file's path on a server -> that server
	vtest::http_behaviour busy;
	busy.status = 503;
	stg.server_count = 5;
	for (int k = 0; k < 5; ++k) {
		server_name[k] = "mirror" + std::to_string(k) + ".test";
		server_path[k] = "/m" + std::to_string(k) + kServerPath;
		vtest::write_archives(server.root() + server_name[k] + server_path[k], "Top", files);
		server_of[server_path[k] + rel] = k;
		if (k < 4) server.set_behaviour(server_path[k] + rel, busy);
	}
	std::set<int> second;  // the server each client asked after the first
	for (unsigned seed = 1; seed <= 8; ++seed) {
		SCOPED_TRACE("seed " + std::to_string(seed));
		ASSERT_EQ(0, system(("rm -rf '" + dest_dir_path + "'").c_str()));
		std::srand(seed);
		ASSERT_TRUE(prepare());
		stg.server_sel = 0;
		const size_t base = server.request_count();
		int done = 0;
		float waited = 0;
		const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
		while (!done && waited < 60 && std::chrono::steady_clock::now() < give_up) {
			done = vtest::install_frame(3);
			const grab_retry_info now = grab_retry_status();
			if (now.failures > 0 && now.wait > 0) {
				xtim.elapsed += 0.05f;
				waited += 0.05f;
			}
		}
		ASSERT_EQ(1, done);
		EXPECT_EQ(0.0f, waited);
		std::vector<int> asked;
		const auto reqs = server.requests();
		for (size_t i = base; i < reqs.size(); ++i) {
			auto it = server_of.find(reqs[i].path);
			if (it == server_of.end()) continue;
			asked.push_back(it->second);
			EXPECT_EQ(server_name[it->second], reqs[i].host);
		}
		ASSERT_GE(asked.size(), 2u);
		EXPECT_LE(asked.size(), 5u);
		EXPECT_EQ(0, asked.front());
		EXPECT_EQ(4, asked.back());
		EXPECT_EQ(std::set<int>(asked.begin(), asked.end()).size(), asked.size());
		second.insert(asked[1]);
		EXPECT_EQ(0, stg.install_problems);
		for (const grab_file& f : files)
			if (f.platform != 1) expect_installed(f);
		http.kill_all();
	}
	EXPECT_GE(second.size(), 2u);
}

// Every name a download of a stream is written under in the downloads'
// folder: its archive (the name its thread makes a file under when it has
// none) and the spare the loop gives it.
std::vector<std::string> download_names()
{
	std::vector<std::string> names;
	for (int i = 0; i < 4; ++i)
		for (const char* suffix : {".zip", ".zip.spare"}) names.push_back(std::to_string(i) + suffix);
	return names;
}

TEST_F(InstallTest, LocalWriteFaultStopsTheRunOnceWithoutANetworkRetry)
{
	// A fault every later file would meet, on either side of a transfer: the
	// run stops at the first (no alert, no retry of the server), and once put
	// right and answered goes on to install every file, those caught in the
	// stop fetched again.
	struct row {
		const char* what;
		local_fault kind;
		int code;  // 0: whatever the extraction gave
		bool in_temp;
	};
	const row rows[] = {
	    {"the downloads' disk is full", fault_disk_full, ENOSPC, true},
	    {"the destination went away", fault_folder_gone, 0, false},
	};
	for (const row& r : rows) {
		SCOPED_TRACE(r.what);
		ASSERT_EQ(0, system(("rm -rf '" + dest_dir_path + "'").c_str()));
		alerts.clear();
		auto files = first_release();
		publish(files);
		ASSERT_TRUE(prepare());
		const std::string dest = dest_dir_path.substr(0, dest_dir_path.size() - 1);
		const std::string log_before = log_text();
		if (r.in_temp) {
			// The streams' archives land on a device that is always full.
			for (const std::string& name : download_names())
				ASSERT_EQ(0, symlink("/dev/full", (temp_path + name).c_str()));
		} else {
			ASSERT_EQ(0, rename(dest.c_str(), (dest + " away").c_str()));
		}
		for (int pass = 0; pass < 20000 && !grab_halt_settled(); ++pass) {
			ASSERT_EQ(0, grab_files());
			usleep(100);
		}
		ASSERT_TRUE(grab_halt_settled());
		EXPECT_EQ(r.kind, grab_halt().kind);
		if (r.code) {
			EXPECT_EQ(r.code, grab_halt().code);
		}
		EXPECT_EQ(r.in_temp ? temp_path : dest_dir_path, grab_halt().folder);
		EXPECT_EQ(0, stg.download_failed);
		EXPECT_EQ(0, stg.install_problems);
		EXPECT_TRUE(alerts.empty());
		// Stopped: however long the question stays up, nothing is asked of the
		// server (counted once it has logged what was sent before the stop).
		ASSERT_TRUE(server.settle(10000));
		const size_t at_halt = server.request_count();
		for (int pass = 0; pass < 200; ++pass) {
			EXPECT_EQ(0, grab_files());
			xtim.elapsed += 1.0f;
		}
		EXPECT_EQ(at_halt, server.request_count());
		const std::string stopped = log_text().substr(log_before.size());
		EXPECT_EQ(stopped.find("Stopped the run: "), stopped.rfind("Stopped the run: ")) << stopped;
		EXPECT_NE(std::string::npos, stopped.find("Stopped the run: ")) << stopped;
		if (!r.in_temp) {
			// The files caught in the stop were logged as they failed.
			std::istringstream lines(stopped);
			int expanded = 0;
			for (std::string l; std::getline(lines, l);)
				if (l.rfind("EXPANDING file " + dest_dir_path, 0) == 0) {
					++expanded;
					EXPECT_EQ(std::string::npos, l.find("with result=0.")) << l;
				}
			EXPECT_GE(expanded, 1) << stopped;
		}

		// Put right, and Continue: the run goes on and completes, with no alert at all.
		if (r.in_temp) {
			for (const std::string& name : download_names()) unlink((temp_path + name).c_str());
		} else {
			ASSERT_EQ(0, rename((dest + " away").c_str(), dest.c_str()));
		}
		grab_halt_clear();
		run();
		EXPECT_EQ(0, stg.install_problems);
		for (const grab_file& f : files)
			if (f.platform != 1) expect_installed(f);
		EXPECT_TRUE(alerts.empty());
		EXPECT_FLOAT_EQ(stg.total_install_kb, next.done_install_kb);
		EXPECT_FLOAT_EQ(stg.total_download_kb, next.done_download_kb);
	}
}

// A stop met by the install page's first frame is asked about over that page:
// the frame shows the page, the question comes with the next one.
TEST_F(InstallTest, StopMetInThePagesFirstFrameIsAskedOnceThePageIsShown)
{
	auto files = first_release();
	publish(files);
	ASSERT_TRUE(prepare());
	for (const std::string& name : download_names()) ASSERT_EQ(0, symlink("/dev/full", (temp_path + name).c_str()));
	std::vector<std::string> asked;
	set_abort_alert_handler([&](const abort_question& q) {
		asked.push_back(q.message);
		return 1;  // Cancel
	});
	// The first frame works until the run has stopped.
	MACIBM_frame_work_budget(20000000);
	demo_install_is_running = 1;
	wizard_screen first;
	EXPECT_EQ(0, demo_run_patch(1, first));
	EXPECT_TRUE(grab_halt_settled());
	EXPECT_TRUE(asked.empty());
	EXPECT_EQ(first.next, nullptr);

	wizard_screen second;
	EXPECT_EQ(1, demo_run_patch(0, second));
	ASSERT_EQ(1u, asked.size());
	EXPECT_NE(std::string::npos, asked[0].find("is full")) << asked[0];
	EXPECT_EQ(demo_pick_dest, second.next);
	EXPECT_EQ(0, demo_install_is_running);
	MACIBM_frame_work_budget(0);
	set_abort_alert_handler(nullptr);
	for (int i = 0; i < 4; ++i) unlink((temp_path + std::to_string(i) + ".zip").c_str());
}

// The Check Servers page's first frame only shows the page: nothing is asked
// of the server then, so no answer can raise an alert over the page before.
// The next frames fetch the list; a second visit after Back asks again at
// once, though the list failed on the first and its retry is not yet due.
TEST_F(InstallTest, ServersPagesFirstFrameAsksNothingAndTheNextFramesFetchTheList)
{
	stg.server_count = -1;
	stg.stage = 0;
	for (const char* visit : {"first visit", "second visit"}) {
		SCOPED_TRACE(visit);
		const size_t before = server.request_count();
		wizard_screen first;
		EXPECT_EQ(0, demo_get_updates(1, first));
		EXPECT_EQ(nullptr, http.slot[0]);
		EXPECT_NE(std::string::npos, first.body.find(web_host)) << first.body;
		for (int frame = 0; frame < 2000 && download_directory_retry().failures == 0; ++frame) {
			wizard_screen s;
			EXPECT_EQ(0, demo_get_updates(0, s));
			usleep(1000);
		}
		ASSERT_GT(server.request_count(), before);
		EXPECT_EQ("/serverlist9.txt", server.requests()[before].path);
		// No list on this server: the next try waits.
		EXPECT_GT(download_directory_retry().wait, 0);
		directory_download_cancel();  // Back
	}
}

TEST_F(InstallTest, PathsLeavingTheDestinationAreNeitherFetchedNorDeleted)
{
	vtest::write_file_bytes(tmp.path() + "precious.txt", "keep me");
	mkdir(dest_dir_path.c_str(), 0755);
	for (int remove : {0, 1}) {
		file_version_struct v;
		v.path = "Top/../precious.txt";
		v.sig_want = remove ? "GONE" : vtest::md5_hex("x");
		v.install = !remove;
		v.remove = remove;
		sim_info.push_back(file_history_struct{v});
	}
	next_reset(xtim.elapsed);
	int done = 0;
	for (int pass = 0; pass < 10 && !done; ++pass) done = grab_files();
	EXPECT_EQ(1, done);
	EXPECT_EQ(1, stg.install_problems);
	EXPECT_EQ("keep me", vtest::read_file_bytes(tmp.path() + "precious.txt"));
	EXPECT_EQ(0u, server.request_count());
	EXPECT_EQ(0, sim_info[0].back().have_is_want);
}

TEST_F(InstallTest, TransferFaultsAreRetriedAndTheRunCompletes)
{
	struct row {
		const char* name;
		vtest::http_behaviour fault;
		float step;  // frame-clock seconds a frame
	};
	vtest::http_behaviour not_found;
	not_found.status = 404;
	vtest::http_behaviour stalled;
	stalled.stall_after = 1000;
	vtest::http_behaviour cut;
	cut.cut_after = 500;
	cut.reset_after_cut = true;
	vtest::http_behaviour no_length;
	no_length.no_length = true;
	for (const row& r : {row{"404 once", not_found, 0.02f}, row{"stall", stalled, 1.0f}, row{"reset", cut, 0.02f},
	                     row{"no length", no_length, 1.0f}}) {
		SCOPED_TRACE(r.name);
		ASSERT_EQ(0, system(("rm -rf '" + dest_dir_path + "'").c_str()));
		saw_failure = false;
		saw_unknown_length = false;
		auto files = first_release();
		publish(files);
		const std::string faulty = std::string(kServerPath) + "Top/Resources/sub/deeper/b.dat.zip";
		server.set_behaviour(faulty, r.fault);
		ASSERT_TRUE(prepare());
		const size_t base = server.request_count();
		bool cleared = false;
		run(r.step, 3000, [&] {
			// The fault stays until the client has met it (a request in the log
			// may not have been answered yet); the retry then finds the file served.
			if (!cleared && saw_failure) {
				server.clear_behaviours();
				cleared = true;
			}
		});
		EXPECT_TRUE(saw_failure);
		// Without a length the running transfer shows -1 %.
		if (r.fault.no_length) {
			EXPECT_TRUE(saw_unknown_length);
		}
		EXPECT_EQ(0, stg.install_problems);
		for (const grab_file& f : files)
			if (f.platform != 1) expect_installed(f);
		// Only the failed file was asked for again.
		std::map<std::string, int> since;
		const auto all = server.requests();
		for (size_t i = base; i < all.size(); ++i) since[all[i].path]++;
		EXPECT_GE(since[faulty], 2);
		for (const auto& kv : since)
			if (kv.first != faulty) {
				EXPECT_EQ(1, kv.second) << kv.first;
			}
		http.kill_all();
	}
}

// Every thread's: the install's waiting is done where its streams run.
double process_cpu_seconds()
{
	timespec ts;
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
	return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

// The stream slot whose transfer (under way or just over) is as the test
// waits for, -1 when none: which stream takes a run's one file depends on
// which stream's thread is ready first (a busy machine may give it to the
// second), and a try that failed may still be another stream's last.
int transfer_slot(const std::function<bool(long long received, bool server_closed)>& is)
{
	for (int s = http_slot_first_stream; s < http_slot_count; ++s) {
		long long received = 0, expected = 0;
		bool closed = false;
		if (http.transfer_progress(s, &received, &expected, &closed) && is(received, closed)) return s;
	}
	return -1;
}

TEST_F(InstallTest, WaitAfterTheServerClosedEarlyCostsWhatASilentServersDoesAndSaysWhy)
{
	// One file whose server sends part of the archive, then closes before the
	// announced length, or falls silent with the connection open. Both wait
	// out the stall time; the loop that waits costs no more CPU for a closed
	// connection than for a silent one, and the page then says which it was.
	struct row {
		const char* name;
		vtest::http_behaviour fault;
		bool closes;
		int kind;
		std::string text;
		double cpu;
	};
	vtest::http_behaviour closes;
	closes.cut_after = 1000;
	vtest::http_behaviour silent;
	silent.stall_after = 1000;
	row rows[] = {
	    {"closed", closes, true, net_fail_closed,
	     std::string("The server ") + kHost + " closed the connection before the end of the file.", 0},
	    {"silent", silent, false, net_fail_stalled, std::string("Nothing has arrived from ") + kHost + " for 30 seconds.",
	     0},
	};
	const std::vector<grab_file> files = {{"Resources/big.dat", vtest::noise(200000, 5)}};
	const auto wall = std::chrono::milliseconds(1000);
	for (row& r : rows) {
		SCOPED_TRACE(r.name);
		ASSERT_EQ(0, system(("rm -rf '" + dest_dir_path + "'").c_str()));
		publish(files);
		server.set_behaviour(std::string(kServerPath) + "Top/Resources/big.dat.zip", r.fault);
		ASSERT_TRUE(prepare());
		// A new run shows no failure of the last one (its reason is gone).
		EXPECT_EQ(0, stg.download_failed);
		EXPECT_EQ(0, grab_retry_status().failures);
		// Until the part is in, and the close too when the server closes.
		int slot = -1;
		auto waiting = [&] {
			slot = transfer_slot([&](long long received, bool closed) { return received == 1000 && (!r.closes || closed); });
			return slot >= 0;
		};
		const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (!waiting() && std::chrono::steady_clock::now() < give_up) ASSERT_EQ(0, vtest::install_frame(20));
		ASSERT_TRUE(waiting()) << log_text();
		// The same wall time of the install page, its frame clock held, so the wait goes on.
		const double cpu0 = process_cpu_seconds();
		const auto start = std::chrono::steady_clock::now();
		while (std::chrono::steady_clock::now() - start < wall) ASSERT_EQ(0, vtest::install_frame(20));
		r.cpu = process_cpu_seconds() - cpu0;
		long long received = 0, expected = 0;
		ASSERT_TRUE(http.transfer_progress(slot, &received, &expected));
		// The stall time passes: the file failed, and the page says why. It
		// counts as stalled once the stream's thread has looked at it after
		// that time, which a busy machine may keep from it for a few frames.
		xtim.elapsed += 31;
		const auto stall_seen_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
		do {
			ASSERT_EQ(0, vtest::install_frame(20));
		} while (!stg.download_failed && std::chrono::steady_clock::now() < stall_seen_by);
		EXPECT_EQ(1, stg.download_failed);
		const grab_retry_info why = grab_retry_status();
		EXPECT_EQ(r.kind, why.why.kind);
		EXPECT_EQ(r.text, net_failure_text(why.why, kHost));
		http.kill_all();
		grab_retry_reset();
	}
	// Waiting on the closed connection does not spin (before, it took a whole
	// core while the silent wait slept): a wide margin over the silent cost.
	EXPECT_LE(rows[0].cpu, 2 * rows[1].cpu + 0.2) << "closed " << rows[0].cpu << " s, silent " << rows[1].cpu << " s";
}

TEST_F(InstallTest, CorruptArchiveIsReportedAndTheRunCompletes)
{
	auto files = first_release();
	publish(files);
	vtest::write_file_bytes(server.root() + kHost + kServerPath + "Top/Resources/a.txt.zip", "this is not a zip");
	ASSERT_TRUE(prepare());
	run();
	EXPECT_EQ(1, next.all_done);
	EXPECT_EQ(1, stg.install_problems);
	ASSERT_EQ(1u, alerts.size());
	EXPECT_EQ(alert_warning, alerts[0].kind);
	EXPECT_EQ("The installer cannot extract a file.", alerts[0].line1);
	EXPECT_EQ(0u, alerts[0].line3.find("Compressed File: " + temp_path));
	EXPECT_EQ(".zip", alerts[0].line3.substr(alerts[0].line3.size() - 4));
	EXPECT_EQ("Destination: " + dest_dir_path + "Resources/a.txt", alerts[0].line4);
	EXPECT_EQ(1, requested()["Resources/a.txt.zip"]);  // not retried
	for (int f = 0; f < (int)sim_info.size(); ++f) {
		const file_version_struct& v = sim_info[f].back();
		if (v.install) {
			EXPECT_EQ(v.path == "Top/Resources/a.txt" ? 0 : 1, v.have_is_want) << v.path;
		}
	}
	EXPECT_NE(std::string::npos, log_text().find("EXPANDING file " + dest_dir_path + "Resources/a.txt, with result=20001.\n"));
	std::vector<std::string> names;
	std::vector<int> types;
	EXPECT_EQ(0, opensave_getitems(temp_path, 0, names, types));  // the bad archive is gone too
}

// A run's problems are its own: after an install whose archive could not be
// extracted, a clean install in the same session finishes without them, on
// both flows' install and finish pages.
TEST_F(InstallTest, ACleanRunAfterAFailedOneReportsNoProblems)
{
	vtest::private_prefs config(tmp.path() + "config");  // the install registry
	const struct {
		const char* name;
		wizard_step run, done;
		const char* problems;
	} flows[] = {
	    {"web demo", demo_run_patch, demo_done, "There were problem installing"},
	    {"network update", net_run_patch, net_done, "There were problems updating"},
	};
	const auto files = first_release();
	for (const auto& f : flows) {
		SCOPED_TRACE(f.name);
		// One frame after another until the page moves on to its finish page;
		// that page's first frame.
		auto install = [&](const std::string& dest) {
			dest_dir_path = dest;
			EXPECT_TRUE(prepare());
			// A new copy's folder is made by the run itself, after its proof is
			// written; one already there would be refused as not the installer's.
			if (f.run == demo_run_patch) {
				EXPECT_EQ(0, system(("rm -rf '" + dest + "'").c_str()));
			}
			demo_install_is_running = 0;
			int r = 0;
			// Bounded by the clock, not by frames: on a busy machine frames
			// can pass faster than the streams' work.
			const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
			for (int frame = 0; r == 0 && std::chrono::steady_clock::now() < give_up; ++frame, xtim.elapsed += 0.02f) {
				wizard_screen s;
				r = f.run(frame == 0, s);
				if (r) {
					EXPECT_EQ(s.next, f.done);
				}
			}
			EXPECT_EQ(r, 1) << "the run did not finish";
			wizard_screen done;
			f.done(1, done);
			return done;
		};
		publish(files);
		vtest::write_file_bytes(server.root() + kHost + kServerPath + "Top/Resources/a.txt.zip", "this is not a zip");
		const wizard_screen failed = install(tmp.path() + f.name + " 1/");
		EXPECT_EQ(1, stg.install_problems);
		EXPECT_EQ(0u, failed.body.find(f.problems)) << failed.body;
		EXPECT_TRUE(failed.choice_steps.empty());

		publish(files);
		alerts.clear();
		const wizard_screen clean = install(tmp.path() + f.name + " 2/");
		EXPECT_EQ(0, stg.install_problems);
		EXPECT_EQ(std::string::npos, clean.body.find(f.problems)) << clean.body;
		EXPECT_EQ(clean.choice_steps, std::vector<wizard_step>{dvd_do_run_sim});
		EXPECT_TRUE(alerts.empty());
		expect_installed(files[0]);
	}
}

// Files too small to be listed as a kilobyte, over a slow line: the install
// page's rate counts the bytes that arrive; the listed sizes sum to nothing.
TEST_F(InstallTest, InstallPagesRateCountsTheBytesThatArriveNotTheListedSizes)
{
	vtest::private_prefs config(tmp.path() + "config");  // the install registry
	std::vector<grab_file> files;
	for (int i = 0; i < 6; ++i) files.push_back({"Resources/note" + std::to_string(i) + ".txt", vtest::noise(300, 40 + i)});
	publish(files);
	server.set_rate_limit(1500);
	dest_dir_path = tmp.path() + "small files/";
	ASSERT_TRUE(prepare());
	// A new copy: the run makes its folder (the copy's own hidden files included).
	ASSERT_EQ(0, system(("rm -rf '" + dest_dir_path + "'").c_str()));
	ASSERT_EQ(0.0f, stg.total_download_kb);
	// The frame clock follows the wall clock: the rate is per second of it.
	const auto start = std::chrono::steady_clock::now();
	const float clock_at_start = xtim.elapsed;
	demo_install_is_running = 0;
	int most = -1;  // the highest rate shown, kilobytes a second
	std::string shown;
	int r = 0;
	for (int frame = 0; r == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20); ++frame) {
		xtim.elapsed = clock_at_start + std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
		wizard_screen s;
		r = demo_run_patch(frame == 0, s);
		const size_t at = s.body.find("downloading at ");
		if (at != std::string::npos && std::atoi(s.body.c_str() + at + 15) > most) {
			most = std::atoi(s.body.c_str() + at + 15);
			shown = s.body;
		}
	}
	server.set_rate_limit(0);
	EXPECT_EQ(1, r) << "the run did not finish";
	for (const grab_file& f : files) expect_installed(f);
	// About 1.5 KB/s of archives and their answers' headers.
	EXPECT_GE(most, 1) << shown;
	EXPECT_LE(most, 3) << shown;
}

TEST_F(InstallTest, DamagedDownloadsAreFetchedAgainThenReportedNeverInstalled)
{
	// Resources/a.txt, listed at 0 KB. A server that sends other bytes than
	// the manifest signs, a small archive that expands far past the listed
	// size, an answer that never ends: the file is fetched once more, and
	// when that comes damaged too it is reported as a damaged archive.
	// Nothing of it is left on disk, and the run is no success.
	const std::string name = "Resources/a.txt";
	const std::string archive_path = std::string(kServerPath) + "Top/" + name + ".zip";
	auto answer = [](const std::string& zip) {
		vtest::http_behaviour b;
		b.raw = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(zip.size()) + "\r\n\r\n" + zip;
		return b;
	};
	vtest::http_behaviour other = answer(vtest::make_zip_bytes("a.txt", "omega\n", 0644, 1700000000, false));
	vtest::http_behaviour other_once = other;
	other_once.times = 1;
	const std::string zeros(8 << 20, '\0');
	vtest::http_behaviour bomb = answer(vtest::make_zip_bytes("a.txt", zeros, 0644, 1700000000, false));
	ASSERT_LT(bomb.raw.size(), 17000u);  // within the bound of the download itself
	vtest::http_behaviour endless;
	endless.no_length = true;
	endless.endless = true;
	struct row {
		const char* name;
		vtest::http_behaviour fault;
		int error;  // 0: the second try brings the file
	};
	for (const row& r : {row{"other bytes", other, err_signature_mismatch}, row{"other bytes once", other_once, 0},
	                     row{"expands past its size", bomb, err_archive_too_big},
	                     row{"never ends", endless, err_archive_too_big}}) {
		SCOPED_TRACE(r.name);
		ASSERT_EQ(0, system(("rm -rf '" + dest_dir_path + "'").c_str()));
		alerts.clear();
		stg.install_problems = 0;
		auto files = first_release();
		publish(files);
		server.set_behaviour(archive_path, r.fault);
		ASSERT_TRUE(prepare());
		const size_t base = server.request_count();
		run(0.05f);
		size_t asked = 0;
		const auto all = server.requests();
		for (size_t i = base; i < all.size(); ++i) asked += all[i].path == archive_path;
		EXPECT_EQ(2u, asked);
		for (const grab_file& f : files)
			if (f.platform != 1 && f.rel != name) expect_installed(f);
		const file_version_struct* v = nullptr;
		for (const auto& h : sim_info)
			if (h.back().path == "Top/" + name) v = &h.back();
		ASSERT_NE(nullptr, v);
		if (r.error == 0) {
			EXPECT_TRUE(alerts.empty());
			EXPECT_EQ(0, stg.install_problems);
			expect_installed(files[0]);
		} else {
			EXPECT_EQ(1, stg.install_problems);
			EXPECT_EQ(0, v->have_is_want);
			ASSERT_EQ(1u, alerts.size());
			EXPECT_EQ(alert_warning, alerts[0].kind);
			EXPECT_EQ("The installer cannot extract a file.", alerts[0].line1);
			EXPECT_EQ("Error: " + error_str(r.error), alerts[0].line2);
			EXPECT_EQ("Destination: " + dest_dir_path + name, alerts[0].line4);
			// Neither the file, nor a part of it, nor its archive.
			EXPECT_FALSE(vtest::path_exists(dest_dir_path + name));
			std::vector<std::string> names;
			std::vector<int> types;
			opensave_getitems(dest_dir_path + "Resources/", 0, names, types);
			for (const std::string& n : names) EXPECT_FALSE(is_extract_temp_name(n)) << n;
			EXPECT_EQ(0, opensave_getitems(temp_path, 0, names, types));
		}
		http.kill_all();
	}
}

// The manifest's signature of Resources/a.txt written otherwise than in lower
// case: an MD5 in any case checks the download and the copy like itself;
// any other text is never installed as verified.
TEST_F(InstallTest, SignatureInAnyCaseIsChecked_OtherTextNeverVerifies)
{
	const std::string name = "Resources/a.txt";
	const std::string archive_path = std::string(kServerPath) + "Top/" + name + ".zip";
	const std::string md5 = vtest::md5_hex("alpha\n");
	std::string upper = md5, mixed = md5;
	for (size_t i = 0; i < md5.size(); ++i) {
		upper[i] = (char)std::toupper((unsigned char)md5[i]);
		if (i % 2) mixed[i] = upper[i];
	}
	ASSERT_NE(md5, upper);
	const std::string zip = vtest::make_zip_bytes("a.txt", "omega\n", 0644, 1700000000, false);
	vtest::http_behaviour other;
	other.raw = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(zip.size()) + "\r\n\r\n" + zip;
	struct row {
		std::string sig;
		bool right_bytes;  // the server sends the file the release holds
		bool installs;
		int requests;      // of the file's archive in the run
	};
	const row rows[] = {
	    {upper, true, true, 1},
	    {mixed, true, true, 1},
	    {upper, false, false, 2},  // fetched again once, then reported
	    {mixed, false, false, 2},
	    // No MD5: fetched once (it cannot come right) and reported, whatever arrives.
	    {md5.substr(0, 31) + "g", true, false, 1},
	    {md5.substr(0, 31), true, false, 1},
	    {md5 + "0", true, false, 1},
	    {"not-a-signature", false, false, 1},
	};
	for (const row& r : rows) {
		SCOPED_TRACE(r.sig + (r.right_bytes ? ", right bytes" : ", other bytes"));
		ASSERT_EQ(0, system(("rm -rf '" + dest_dir_path + "'").c_str()));
		alerts.clear();
		stg.install_problems = 0;
		auto files = first_release();
		publish(files);
		std::string text = vtest::manifest_text("Top", files);
		const size_t at = text.find(md5 + " Top/" + name + "\n");
		ASSERT_NE(std::string::npos, at);
		text.replace(at, md5.size(), r.sig);
		vtest::write_file_bytes(tmp.path() + "directory.txt", text);
		if (!r.right_bytes) server.set_behaviour(archive_path, other);

		ASSERT_TRUE(prepare());
		size_t base = server.request_count();
		run(0.05f);
		size_t asked = 0;
		auto all = server.requests();
		for (size_t i = base; i < all.size(); ++i) asked += all[i].path == archive_path;
		EXPECT_EQ((size_t)r.requests, asked);
		for (const grab_file& f : files)
			if (f.platform != 1 && f.rel != name) expect_installed(f);
		const file_version_struct& v = sim_info[0].back();
		ASSERT_EQ("Top/" + name, v.path);
		EXPECT_EQ(r.installs ? 1 : 0, v.have_is_want);
		if (r.installs) {
			EXPECT_EQ(0, stg.install_problems);
			EXPECT_TRUE(alerts.empty());
			expect_installed(files[0]);
		} else {
			EXPECT_EQ(1, stg.install_problems);
			EXPECT_FALSE(vtest::path_exists(dest_dir_path + name));
			ASSERT_EQ(1u, alerts.size());
			EXPECT_EQ("Error: " + error_str(err_signature_mismatch), alerts[0].line2);
			EXPECT_EQ("Destination: " + dest_dir_path + name, alerts[0].line4);
		}
		if (r.sig != upper && r.sig != mixed) {
			EXPECT_NE(std::string::npos,
			          log_text().find("The manifest gives no MD5 for a file, in line: FILE 0 0 900 0 0 " + r.sig +
			                          " Top/" + name + "\n"));
		}

		// The next update: the file is current, or still to fetch.
		server.clear_behaviours();
		int asked_user = 0;
		select_alert_set_asker([&](const select_alert_question&) {
			++asked_user;
			return 2;
		});
		ASSERT_TRUE(prepare());
		select_alert_set_asker(nullptr);
		EXPECT_EQ(0, asked_user);
		EXPECT_EQ(r.installs ? 0 : 1, sim_info[0].back().install);
		int planned = 0;  // an empty file has no signature: always fetched
		for (const auto& h : sim_info)
			if (h.back().path != "Top/Resources/empty.txt") planned += h.back().install + h.back().remove;
		EXPECT_EQ(r.installs ? 0 : 1, planned);
		http.kill_all();
	}
}

TEST_F(InstallTest, DamagedUpdateKeepsTheOldFileAndIsFetchedAgainNextTime)
{
	// The update's new a.txt comes with other bytes each time: the copy keeps
	// the old a.txt whole, and the next update fetches it again instead of
	// asking about a file the user never touched.
	auto files = first_release();
	ASSERT_NO_FATAL_FAILURE(install_cleanly(files));
	std::vector<grab_file> update = files;
	update.insert(update.begin() + 1, {"Resources/a.txt", "alpha, second release\n", 0644});  // history: old then new
	publish(update);
	vtest::http_behaviour other;
	const std::string zip = vtest::make_zip_bytes("a.txt", "omega, not the release\n", 0644, 1700000000, false);
	other.raw = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(zip.size()) + "\r\n\r\n" + zip;
	server.set_behaviour(std::string(kServerPath) + "Top/Resources/a.txt.zip", other);
	int asked = 0;
	select_alert_set_asker([&](const select_alert_question&) {
		++asked;
		return 2;
	});
	ASSERT_TRUE(prepare());
	run(0.05f);
	EXPECT_EQ(1, stg.install_problems);
	EXPECT_EQ("alpha\n", vtest::read_file_bytes(dest_dir_path + "Resources/a.txt"));
	ASSERT_TRUE(prepare());
	for (const auto& h : sim_info)
		if (h.back().path == "Top/Resources/a.txt") {
			EXPECT_EQ(1, h.back().install);
		}
	EXPECT_EQ(0, asked);
	select_alert_set_asker(nullptr);
}

TEST_F(InstallTest, ExtractionRestoresWhatEachArchiveKindCarries)
{
	struct row {
		const char* archive;
		std::string bytes;
		int result_problems;
		unsigned mode;  // 0: not checked
		bool time_kept;
	};
	const std::time_t when = 1500000000;
	mkdir(dest_dir_path.c_str(), 0755);
	mkdir((dest_dir_path + "Contents").c_str(), 0755);
	mkdir((dest_dir_path + "Contents/MacOS").c_str(), 0755);
	const std::string data = "payload";
	for (const row& r : {row{"x.zip", vtest::make_zip_bytes("f.txt", data, 0600, when, false), 0, 0600, true},
	                     row{"x.7z", vtest::make_7z_bytes("f.txt", data), 0, 0, false},
	                     row{"bad.zip", "not an archive", 1, 0, false}}) {
		SCOPED_TRACE(r.archive);
		stg.install_problems = 0;
		alerts.clear();
		const std::string archive = temp_path + r.archive;
		const std::string dest = dest_dir_path + "f.txt";
		std::remove(dest.c_str());
		vtest::write_file_bytes(archive, r.bytes);
		extract_and_delete_file(archive, dest);
		EXPECT_FALSE(vtest::path_exists(archive));
		EXPECT_EQ(r.result_problems, stg.install_problems);
		EXPECT_EQ(size_t(r.result_problems), alerts.size());
		if (r.result_problems) continue;
		EXPECT_EQ(data, vtest::read_file_bytes(dest));
		if (r.mode) {
			EXPECT_EQ(r.mode, vtest::file_mode(dest));
		}
		EXPECT_EQ(r.time_kept, vtest::file_mtime(dest) == when);
	}
	// An entry name that climbs out of the folder is refused by the archive layer.
	const std::string archive = temp_path + "evil.zip";
	vtest::write_file_bytes(archive, vtest::make_zip_bytes("../../escaped.txt", data, 0644, when, false));
	extract_and_delete_file(archive, dest_dir_path + "Contents/MacOS/f");
	EXPECT_FALSE(vtest::path_exists(tmp.path() + "escaped.txt"));
	EXPECT_FALSE(vtest::path_exists(dest_dir_path + "escaped.txt"));
	EXPECT_EQ(1, stg.install_problems);

	// A link under "Contents/MacOS/" is restored, but its target's mode is left alone.
	stg.install_problems = 0;
	mkdir((dest_dir_path + "Contents/MacOS/data").c_str(), 0755);
	const std::string target = dest_dir_path + "Contents/MacOS/data/private.txt";
	vtest::write_file_bytes(target, "secret");
	chmod(target.c_str(), 0600);
	const std::string link_zip = temp_path + "link.zip";
	vtest::write_file_bytes(link_zip, vtest::make_zip_bytes("helper", "data/private.txt", 0777, when, true));
	extract_and_delete_file(link_zip, dest_dir_path + "Contents/MacOS/helper");
	EXPECT_EQ(0, stg.install_problems);
	EXPECT_EQ(1, is_sim_link(dest_dir_path + "Contents/MacOS/helper", nullptr));
	EXPECT_EQ(0600u, vtest::file_mode(target));
}

TEST_F(InstallTest, ModeIsSetOnTheExtractedFileNeverThroughAFolderSwappedForALink)
{
	// Between the write and the mode, the application's folder becomes a
	// link to a folder outside the copy holding a file of the same name.
	const std::string outside = tmp.path() + "outside";
	const std::string folder = dest_dir_path + "Ventora.app/Contents/MacOS";
	const std::time_t when = 1500000000;
	for (bool seven_z : {false, true}) {
		SCOPED_TRACE(seven_z ? "7z" : "zip");
		ASSERT_EQ(0, system(("rm -rf '" + dest_dir_path + "' '" + outside + "' && mkdir -p '" + folder + "' '" +
		                     outside + "'")
		                        .c_str()));
		ASSERT_TRUE(vtest::write_file_bytes(outside + "/Ventora", "the user's own"));
		chmod((outside + "/Ventora").c_str(), 0600);
		const std::string archive = temp_path + (seven_z ? "x.7z" : "x.zip");
		vtest::write_file_bytes(archive, seven_z ? vtest::make_7z_bytes("Ventora", "mac binary")
		                                         : vtest::make_zip_bytes("Ventora", "mac binary", 0644, when, false));
		{
			atest::folder_swap_at_write swap(folder, outside);
			extract_and_delete_file(archive, folder + "/Ventora");
			ASSERT_TRUE(swap.done());
		}
		EXPECT_EQ(0600u, vtest::file_mode(outside + "/Ventora"));
		EXPECT_EQ("the user's own", vtest::read_file_bytes(outside + "/Ventora"));
		// The file extracted has its mode where it was put, and the run says
		// the folder became a link while it worked.
		EXPECT_EQ(0755u, vtest::file_mode(folder + ".moved/Ventora"));
		EXPECT_EQ("mac binary", vtest::read_file_bytes(folder + ".moved/Ventora"));
		EXPECT_NE(std::string::npos, log_text().find("CHMODING  file " + folder + "/Ventora, with result=" +
		                                             std::to_string(err_link_appeared) + ".\n"));
	}
}

TEST_F(InstallTest, ArchiveInstallsOnlyTheFileItIsListedFor)
{
	const std::vector<grab_file> files = {{"Resources/a.txt", "alpha\n", 0644}, {"Resources/b.txt", "bravo\n", 0644}};
	publish(files);
	// a.txt's archive on the server carries more than a.txt.
	const unsigned long file644 = 0x81A40000ul;
	ASSERT_TRUE(atest::write_zip(server.root() + kHost + kServerPath + "Top/Resources/a.txt.zip",
	                             {{"extra.txt", "not listed", file644, 2020, 0, 1},
	                              {"a.txt", "alpha\n", file644, 2020, 0, 1},
	                              {"../escaped.txt", "not listed", file644, 2020, 0, 1}}));
	ASSERT_TRUE(prepare());
	run();
	EXPECT_EQ(0, stg.install_problems);
	EXPECT_TRUE(alerts.empty());
	EXPECT_EQ("alpha\n", vtest::read_file_bytes(dest_dir_path + "Resources/a.txt"));
	EXPECT_EQ("bravo\n", vtest::read_file_bytes(dest_dir_path + "Resources/b.txt"));
	EXPECT_FALSE(vtest::path_exists(dest_dir_path + "Resources/extra.txt"));
	EXPECT_FALSE(vtest::path_exists(dest_dir_path + "escaped.txt"));
	const std::string log = log_text();
	for (const char* entry : {"extra.txt", "../escaped.txt"})
		EXPECT_NE(std::string::npos, log.find(std::string("The archive's entry ") + entry + " was skipped: only " +
		                                      dest_dir_path + "Resources/a.txt is installed from it.\n"))
		    << entry << "\n" << log;
}

TEST_F(InstallTest, StreamsJoinAndRetireByRate)
{
	struct row {
		const char* name;
		int stream_count;
		int slow_delay_ms;  // server pause between 1 KB chunks
		float step;         // frame-clock seconds a frame
		int max_active;
		int final_active;
	};
	for (const row& r : {row{"automatic, fast", 0, 0, 0.02f, 4, 4}, row{"one stream", 1, 0, 0.02f, 2, 1},
	                     row{"four streams", 4, 0, 0.02f, 4, 4}, row{"automatic, slow", 0, 10, 5.0f, 2, 2}}) {
		SCOPED_TRACE(r.name);
		ASSERT_EQ(0, system(("rm -rf '" + dest_dir_path + "'").c_str()));
		auto files = first_release();
		publish(files);
		if (r.slow_delay_ms) {
			vtest::http_behaviour slow;
			slow.slow_chunk = 1000;
			slow.slow_delay_ms = r.slow_delay_ms;
			for (const grab_file& f : files) server.set_behaviour(std::string(kServerPath) + "Top/" + f.rel + ".zip", slow);
		}
		ASSERT_TRUE(prepare());
		stg.stream_count = r.stream_count;
		max_active = 0;
		run(r.step);
		int active = 0;
		for (int s = 0; s < 4; ++s) active += next.active[s];
		EXPECT_EQ(r.max_active, max_active);
		EXPECT_EQ(r.final_active, active);
		for (const grab_file& f : files)
			if (f.platform != 1) expect_installed(f);
	}
}

// Worker-side hook state of the extraction tests (the hook takes no captures).
std::string g_slow_path;                  // the file whose first piece waits
std::atomic<bool> g_slow_started{false};  // its extraction reached the first piece
std::atomic<bool> g_release{false};       // the main thread lets it go on
std::atomic<bool> g_waited_out{false};    // it was let go only by the time limit

// Holds the extracting thread until the main thread lets it go or the
// extraction is being cancelled, for at most 20 seconds.
void wait_for_release()
{
	const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	while (!g_release && !extract_cancel_requested()) {
		if (std::chrono::steady_clock::now() > limit) {
			g_waited_out = true;
			return;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
}

// Holds the extraction of g_slow_path at its first piece.
void hold_slow_file(const char* point, const std::string& path)
{
	if (std::string(point) != "extract-piece" || path != g_slow_path) return;
	g_slow_started = true;
	wait_for_release();
}

// A large file first, then small ones.
std::vector<grab_file> big_then_small()
{
	std::vector<grab_file> files = {{"Resources/big.bin", vtest::noise(3 << 20, 5), 0644}};
	for (int i = 0; i < 12; ++i) files.push_back({"Output/s" + std::to_string(i) + ".txt", vtest::noise(3000 + i, i)});
	return files;
}

TEST_F(InstallTest, TransfersGoOnWhileAnArchiveIsExtracted)
{
	auto files = big_then_small();
	publish(files);
	ASSERT_TRUE(prepare());
	stg.stream_count = 4;
	g_slow_path = dest_dir_path + "Resources/big.bin";
	g_slow_started = g_release = g_waited_out = false;
	set_crash_point_hook(hold_slow_file);
	// While the large file's extraction is held, later files arrive and are
	// extracted; then, the stall time having passed meanwhile (an extraction
	// is no silent download), it is let go.
	float done_when_held = -1;
	int small_installed_while_held = 0;
	bool clock_moved = false;
	run(0.02f, 3000, [&] {
		if (!g_slow_started || g_release) return;
		if (done_when_held < 0) done_when_held = next.done_download_kb;
		small_installed_while_held = 0;
		for (const auto& h : sim_info)
			if (h.back().path.find("/s") != std::string::npos) small_installed_while_held += h.back().have_is_want;
		if (small_installed_while_held < 12) return;
		if (clock_moved) g_release = true;
		xtim.elapsed += http_stall_seconds + 1;
		clock_moved = true;
	});
	set_crash_point_hook(nullptr);
	EXPECT_FALSE(g_waited_out) << "the download loop stood still while an archive was extracted";
	EXPECT_EQ(12, small_installed_while_held);
	EXPECT_FALSE(saw_failure);
	EXPECT_EQ(1, requested()["Resources/big.bin.zip"]);
	EXPECT_EQ(0, stg.install_problems);
	for (const grab_file& f : files) expect_installed(f);
	EXPECT_FLOAT_EQ(stg.total_install_kb, next.done_install_kb);
}

// Holds the extraction of both of the two first files, each at its first
// piece.
std::string g_held_paths[2];
std::atomic<int> g_held{0};
void hold_two_files(const char* point, const std::string& path)
{
	if (std::string(point) != "extract-piece" || (path != g_held_paths[0] && path != g_held_paths[1])) return;
	++g_held;
	wait_for_release();
}

// With the automatic count, the two first streams' files downloaded at a
// rate past 50 KB/s let the other two join while their extractions are
// still under way: they need not wait for a file to be installed.
TEST_F(InstallTest, StreamsJoinOnceAFilesDownloadIsInNotItsExtraction)
{
	std::vector<grab_file> files = {{"Resources/big0.bin", vtest::noise(300 << 10, 3), 0644},
	                                {"Resources/big1.bin", vtest::noise(300 << 10, 4), 0644}};
	for (int i = 0; i < 10; ++i) files.push_back({"Output/s" + std::to_string(i) + ".txt", vtest::noise(3000 + i, i)});
	publish(files);
	ASSERT_TRUE(prepare());
	stg.stream_count = 0;
	g_held_paths[0] = dest_dir_path + "Resources/big0.bin";
	g_held_paths[1] = dest_dir_path + "Resources/big1.bin";
	g_held = 0;
	g_release = g_waited_out = false;
	set_crash_point_hook(hold_two_files);
	int active_while_held = 0;
	max_active = 0;
	run(0.02f, 3000, [&] {
		if (g_held < 2 || g_release) return;
		active_while_held = 0;
		for (int s = 0; s < 4; ++s) active_while_held += next.active[s];
		if (active_while_held == 4) g_release = true;
	});
	set_crash_point_hook(nullptr);
	EXPECT_FALSE(g_waited_out) << "no stream joined while the two first files were extracted";
	EXPECT_EQ(4, active_while_held);
	EXPECT_EQ(4, max_active);
	EXPECT_EQ(0, stg.install_problems);
	for (const grab_file& f : files) expect_installed(f);
	for (const auto& r : requested()) EXPECT_EQ(1, r.second) << r.first;
}

// Many small files, each its own request.
std::vector<grab_file> small_files(int n)
{
	std::vector<grab_file> files;
	for (int i = 0; i < n; ++i)
		files.push_back({"Resources/many/f" + std::to_string(i) + ".dat", vtest::noise(2000 + 37 * i, i)});
	return files;
}

int installed_count()
{
	int n = 0;
	for (const auto& h : sim_info) n += h.back().have_is_want;
	return n;
}

// A stream whose thread gets no time (held on purpose from its start) holds
// its own file only: the other streams fetch every other file meanwhile,
// and once it is let go the run completes, its file asked for once. The
// server never answers more than four requests at a time.
TEST_F(InstallTest, AStarvedStreamHoldsOnlyItsOwnFile)
{
	const auto files = small_files(60);
	publish(files);
	ASSERT_TRUE(prepare());
	stg.stream_count = 4;
	server.reset_peak_requests();
	http.stream_hold(http_slot_first_stream, true);
	const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while (installed_count() < (int)files.size() - 1 && std::chrono::steady_clock::now() < give_up) {
		ASSERT_EQ(0, vtest::install_frame(20));
		xtim.elapsed += 0.02f;
	}
	http.stream_hold(http_slot_first_stream, false);
	ASSERT_EQ((int)files.size() - 1, installed_count()) << "the other streams stood still while one was held";
	// The one left is the held stream's.
	ASSERT_EQ(1, next.active[0]);
	ASSERT_GE(next.stream_file[0], 0);
	ASSERT_LT(next.stream_file[0], (int)sim_info.size());
	EXPECT_EQ(0, sim_info[next.stream_file[0]].back().have_is_want);
	EXPECT_EQ(0, stg.download_failed);

	run();
	EXPECT_EQ(0, stg.install_problems);
	for (const grab_file& f : files) expect_installed(f);
	for (const auto& kv : requested()) EXPECT_EQ(1, kv.second) << kv.first;
	EXPECT_LE(server.peak_requests(), 4u);
}

// The download streams' threads of this process.
int stream_threads()
{
	int n = 0;
	for (const std::string& task : names_in("/proc/self/task")) {
		const std::string name = vtest::read_file_bytes("/proc/self/task/" + task + "/comm");
		n += name.compare(0, 7, "stream ") == 0;
	}
	return n;
}

// Whether the streams' threads are gone once joined. A joined thread can stay
// listed a moment: the kernel wakes the joiner before it has finished the
// thread's exit, and on a busy machine that end may wait for a core.
bool stream_threads_gone()
{
	return vtest::wait_for([] { return stream_threads() == 0; }, 10);
}

// What this process's descriptors are: a file by its path, a socket, pipe or
// event counter by its kind and number.
std::multiset<std::string> open_descriptors()
{
	std::multiset<std::string> out;
	for (const std::string& fd : names_in("/proc/self/fd")) {
		char target[4096];
		const ssize_t n = readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1);
		if (n <= 0) continue;  // the listing's own
		const std::string t(target, (size_t)n);
		if (t.compare(0, 6, "/proc/") == 0) continue;  // the listing's own
		out.insert(t);
	}
	return out;
}

// Quit or Cancel while files arrive, or while a stream waits to try its
// failed file again: the streams' threads are gone when it returns, and
// every descriptor the install opened is closed (the server's side of its
// connections once the server is done with them).
TEST_F(InstallTest, QuitCancelOrAFailedStreamLeaveNoThreadNorDescriptor)
{
	struct row {
		const char* name;
		bool lost_file;  // one archive answers 404 every time
		bool cancel;     // the partial copy is discarded too
	};
	for (const row& r : {row{"quit", false, false}, row{"cancel", false, true}, row{"failed stream, then quit", true, false}}) {
		SCOPED_TRACE(r.name);
		ASSERT_EQ(0, system(("rm -rf '" + dest_dir_path + "'").c_str()));
		const auto files = small_files(120);
		publish(files);
		vtest::http_behaviour slow;
		slow.slow_chunk = 500;
		slow.slow_delay_ms = 2;
		for (const grab_file& f : files) server.set_behaviour(std::string(kServerPath) + "Top/" + f.rel + ".zip", slow);
		if (r.lost_file) {
			vtest::http_behaviour not_found;
			not_found.status = 404;
			server.set_behaviour(std::string(kServerPath) + "Top/" + files[7].rel + ".zip", not_found);
		}
		ASSERT_TRUE(prepare());
		stg.stream_count = 4;
		ASSERT_TRUE(server.settle(10000));
		const std::multiset<std::string> before = open_descriptors();
		// While files arrive; with the lost file, once every other file is in.
		const int until = r.lost_file ? (int)files.size() - 1 : 20;
		const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
		while (installed_count() < until && std::chrono::steady_clock::now() < give_up) {
			ASSERT_EQ(0, vtest::install_frame(20));
			xtim.elapsed += 0.02f;
		}
		ASSERT_GE(installed_count(), until);
		if (r.lost_file) {
			EXPECT_EQ(1, stg.download_failed);
		} else {
			EXPECT_GT(stream_threads(), 0);
		}
		stream_reset();
		if (r.cancel) discard_partial_install(dest_dir_path);
		EXPECT_TRUE(stream_threads_gone()) << stream_threads() << " left";
		// Nothing opened since is left open (the server's side of the
		// connections goes once the server is done with them).
		auto opened = [&] {
			std::multiset<std::string> now = open_descriptors(), left;
			for (const std::string& d : now)
				if (now.count(d) > before.count(d)) left.insert(d);
			return left;
		};
		const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		while (!opened().empty() && std::chrono::steady_clock::now() < settled) usleep(10000);
		EXPECT_EQ(std::multiset<std::string>(), opened());
		std::vector<std::string> names;
		std::vector<int> types;
		EXPECT_EQ(0, opensave_getitems(temp_path, 0, names, types));
		EXPECT_TRUE(names.empty());
	}
}

// This process's resident memory in KB: now, or its peak since the last
// reset_peak_memory.
long resident_kb(const char* field)
{
	std::ifstream in("/proc/self/status");
	for (std::string line; std::getline(in, line);)
		if (line.compare(0, strlen(field), field) == 0) return std::atol(line.c_str() + strlen(field) + 1);
	return -1;
}
bool reset_peak_memory() { return bool(std::ofstream("/proc/self/clear_refs") << "5"); }

// A body far over what a stream keeps in memory (100 MB, as a release's
// largest files may be) goes to its file a piece at a time: the file lands
// whole, its signature checked, and this process's resident memory grows by
// a small part of it. Quit or Cancel in the middle of such a body leave no
// stream's thread, no part of a file in the copy and nothing in the
// downloads' folder.
TEST_F(InstallTest, ABodyOverTheMemoryBoundLandsWholeInBoundedMemoryAndStopsCleanly)
{
	const size_t big = 100u << 20;
	const std::string rel = "Resources/huge.dat";
	// Made in a child process, so that this one never holds it.
	std::string md5;
	{
		int out[2];
		ASSERT_EQ(0, pipe(out));
		const pid_t child = vtest::fork_process();
		if (child == 0) {
			close(out[0]);
			const std::vector<grab_file> files = {{rel, vtest::noise(big, 17)}};
			vtest::write_archives(server.root() + kHost + kServerPath, "Top", files);
			// Listed with its archive's size, as the maker lists it (noise
			// grows a little when deflated).
			const std::string sum = vtest::md5_hex(files[0].data);
			const long long archive = APL_file_size(server.root() + kHost + kServerPath + "Top/" + rel + ".zip");
			vtest::write_file_bytes(tmp.path() + "directory.txt",
			                        vtest::manifest_text("Top", {}) + "FILE 0 0 900 " + std::to_string(archive / 1000) +
			                            " " + std::to_string(big / 1000) + " " + sum + " Top/" + rel + "\n");
			_exit(write(out[1], sum.data(), sum.size()) == (ssize_t)sum.size() ? 0 : 1);
		}
		close(out[1]);
		char sum[32];
		const ssize_t got = read(out[0], sum, sizeof sum);
		close(out[0]);
		int status = -1;
		waitpid(child, &status, 0);
		ASSERT_EQ(0, status);
		ASSERT_EQ((ssize_t)sizeof sum, got);
		md5.assign(sum, sizeof sum);
	}
	const std::string url = std::string(kServerPath) + "Top/" + rel + ".zip";
	const std::string placed = dest_dir_path + rel;
	{
		SCOPED_TRACE("whole");
		ASSERT_TRUE(prepare());
		ASSERT_TRUE(reset_peak_memory());
		const long before = resident_kb("VmRSS:");
		run(0.02f, 30000);
		const long peak = resident_kb("VmHWM:");
		EXPECT_EQ(0, stg.install_problems) << log_text();
		std::string have;
		ASSERT_EQ(0, calc_file_md5(placed, have));
		EXPECT_EQ(md5, have);
		EXPECT_EQ((long long)big, (long long)APL_file_size(placed));
		std::printf("a %zu MB body: resident memory grew by %ld KB at its peak\n", big >> 20, peak - before);
		// Four streams' buffers and extraction pieces, not the body.
		EXPECT_LT(peak - before, 48 * 1024) << "peak " << peak << " KB, before " << before << " KB";
	}
	for (const bool cancel : {false, true}) {
		SCOPED_TRACE(cancel ? "cancel" : "quit");
		ASSERT_EQ(0, system(("rm -rf '" + dest_dir_path + "'").c_str()));
		vtest::http_behaviour slow;
		slow.slow_chunk = 1 << 20;
		slow.slow_delay_ms = 50;
		server.set_behaviour(url, slow);
		ASSERT_TRUE(prepare());
		// Until a good part of the body is in.
		auto part_in = [] { return transfer_slot([](long long received, bool) { return received > (8 << 20); }) >= 0; };
		const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
		while (!part_in() && std::chrono::steady_clock::now() < give_up) {
			ASSERT_EQ(0, vtest::install_frame(20));
			xtim.elapsed += 0.02f;
		}
		// What each stream has, and how many requests the server took, tell where a wait that ran out stood.
		auto streams = [] {
			std::string out;
			for (int s = http_slot_first_stream; s < http_slot_count; ++s) {
				long long received = -1, expected = -1;
				const bool has = http.transfer_progress(s, &received, &expected);
				out += "stream " + std::to_string(s) + (has ? ": " + std::to_string(received) + " of " + std::to_string(expected) : ": none") + "\n";
			}
			return out;
		};
		ASSERT_TRUE(part_in()) << streams() << "requests " << server.request_count() << "\n" << log_text();
		EXPECT_GT(stream_threads(), 0);
		stream_reset();
		if (cancel) discard_partial_install(dest_dir_path);
		EXPECT_TRUE(stream_threads_gone()) << stream_threads() << " left";
		for (const std::string& f : atest::list_tree(dest_dir_path))
			EXPECT_EQ(std::string::npos, f.find(extract_temp_prefix)) << f;
		EXPECT_FALSE(vtest::path_exists(placed));
		std::vector<std::string> names;
		std::vector<int> types;
		EXPECT_EQ(0, opensave_getitems(temp_path, 0, names, types));
		EXPECT_TRUE(names.empty());
		server.clear_behaviours();
	}
}

TEST_F(InstallTest, FilesOverTheMemoryBoundGoIntoPlaceAsTheyArrive)
{
	// Each stream's first file proves the downloads' folder; its later
	// files over the in-memory bound are taken as they arrive. One archive
	// carries a file after the listed one, known only at its end.
	std::vector<grab_file> files;
	for (int i = 0; i < 16; ++i)
		files.push_back({"Resources/big/f" + std::to_string(i) + ".bin", vtest::noise(300000 + i * 40000, 40 + i),
		                 i % 3 ? 0644u : 0600u, false, 0, 0, false, 1600000000 + 2 * i});
	files.push_back({"Resources/link-to-f0", "big/f0.bin", 0777, true});
	publish(files);
	const unsigned long file644 = 0x81A40000ul;
	const grab_file& last = files[15];
	ASSERT_TRUE(atest::write_zip(server.root() + kHost + kServerPath + "Top/" + last.rel + ".zip",
	                             {{"f15.bin", last.data, file644, 2020, 8, 13, 12, 0, 0},
	                              {"after.txt", "not listed", file644, 2020, 0, 1}}));
	// One stream, whose later bodies come slowly: a file half in is half in place.
	stg.stream_count = 1;
	vtest::http_behaviour slow;
	slow.slow_chunk = 64 << 10;
	slow.slow_delay_ms = 20;
	for (int i = 1; i < 16; ++i) server.set_behaviour(std::string(kServerPath) + "Top/" + files[i].rel + ".zip", slow);
	ASSERT_TRUE(prepare());
	bool part_while_arriving = false;
	const auto look_for_part = [&] {
		bool arriving = false;
		for (int s = http_slot_first_stream; s < http_slot_count; ++s) {
			long long received = -1, expected = -1;
			arriving |= http.transfer_progress(s, &received, &expected) && received > 0 && received < expected;
		}
		if (!arriving) return;
		for (const std::string& f : atest::list_tree(dest_dir_path + "Resources/big/"))
			part_while_arriving |= f.find(extract_temp_prefix) != std::string::npos;
	};
	run(0.02f, 3000, look_for_part);
	EXPECT_TRUE(part_while_arriving);
	EXPECT_EQ(0, stg.install_problems) << log_text();
	EXPECT_TRUE(alerts.empty());
	for (size_t i = 0; i < files.size(); ++i)
		if (i != 15) expect_installed(files[i]);
	EXPECT_EQ(last.data, vtest::read_file_bytes(dest_dir_path + last.rel));
	EXPECT_FALSE(vtest::path_exists(dest_dir_path + "Resources/big/after.txt"));
	for (const std::string& f : atest::list_tree(dest_dir_path))
		EXPECT_EQ(std::string::npos, f.find(extract_temp_prefix)) << f;
	// One request a file.
	for (const auto& r : requested()) EXPECT_EQ(1, r.second) << r.first;

	// Quit while a file is half in place: neither it nor a thread stays.
	ASSERT_EQ(0, system(("rm -rf '" + dest_dir_path + "'").c_str()));
	for (int i = 1; i < 16; ++i) server.set_behaviour(std::string(kServerPath) + "Top/" + files[i].rel + ".zip", slow);
	ASSERT_TRUE(prepare());
	part_while_arriving = false;
	const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while (!part_while_arriving && std::chrono::steady_clock::now() < give_up) {
		if (vtest::install_frame(20)) break;
		xtim.elapsed += 0.02f;
		look_for_part();
	}
	ASSERT_TRUE(part_while_arriving);
	stream_reset();
	EXPECT_TRUE(stream_threads_gone()) << stream_threads() << " left";
	for (const std::string& f : atest::list_tree(dest_dir_path))
		EXPECT_EQ(std::string::npos, f.find(extract_temp_prefix)) << f;
}

TEST_F(InstallTest, StoppingTheExtractionsLeavesNoPartialFile)
{
	// An update of the large file is stopped mid-extraction, as Quit or Back
	// stop it; the old file stays whole, and the next run installs the new one.
	std::vector<grab_file> files = big_then_small();
	publish(files);
	ASSERT_TRUE(prepare());
	run();
	// A changed file lists its older version first.
	std::vector<grab_file> two = files;
	two.insert(two.begin() + 1, files[0]);
	two[1].data = vtest::noise(3 << 20, 6);
	publish(two);
	ASSERT_TRUE(prepare());
	g_slow_path = dest_dir_path + "Resources/big.bin";
	g_slow_started = g_release = g_waited_out = false;
	set_crash_point_hook(hold_slow_file);
	for (int frame = 0; frame < 3000 && !g_slow_started; ++frame) vtest::install_frame(20);
	ASSERT_TRUE(g_slow_started);
	stream_reset();
	set_crash_point_hook(nullptr);
	EXPECT_FALSE(g_waited_out);
	EXPECT_FALSE(http.streams_started());
	EXPECT_EQ(files[0].data, vtest::read_file_bytes(dest_dir_path + "Resources/big.bin"));
	for (const std::string& rel : atest::list_tree(dest_dir_path)) {
		EXPECT_EQ(std::string::npos, rel.find(extract_temp_prefix)) << rel;
	}
	std::vector<std::string> names;
	std::vector<int> types;
	EXPECT_EQ(0, opensave_getitems(temp_path, 0, names, types));
	EXPECT_TRUE(names.empty());

	ASSERT_TRUE(prepare());
	run();
	EXPECT_EQ(0, stg.install_problems);
	for (size_t i = 1; i < two.size(); ++i) expect_installed(two[i]);
}

// The system calls a forked child makes while it runs fn, by name, and
// those of the thread that runs fn again as "name@loop"; empty when strace
// cannot trace here.
std::map<std::string, int> calls_of_child(const std::string& trace, const std::function<void()>& fn)
{
	int go[2];
	if (pipe(go) != 0) return {};
	const pid_t child = vtest::fork_process();
	if (child == 0) {
		close(go[1]);
		char c;
		if (read(go[0], &c, 1) == 1) fn();
		_exit(0);
	}
	close(go[0]);
	const std::string pid_text = std::to_string(child);
	const pid_t tracer = vtest::fork_process();
	if (tracer == 0) {
		// -y: descriptors with what they are, so that wakes are told from file work
		execlp("strace", "strace", "-f", "-qq", "-y", "-o", trace.c_str(), "-p", pid_text.c_str(), (char*)nullptr);
		_exit(127);
	}
	// The child starts once the tracer holds it (or gave up).
	bool attached = false;
	for (int i = 0; i < 10000 && !attached; ++i) {
		std::ifstream status("/proc/" + pid_text + "/status");
		std::string line;
		while (std::getline(status, line))
			if (line.compare(0, 10, "TracerPid:") == 0) attached = std::atoi(line.c_str() + 10) != 0;
		int st = 0;
		if (!attached && waitpid(tracer, &st, WNOHANG) == tracer) break;
		if (!attached) std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	if (write(go[1], "g", 1) != 1) attached = false;
	close(go[1]);
	int st = 0;
	waitpid(child, &st, 0);
	waitpid(tracer, &st, 0);
	std::map<std::string, int> out;
	if (!attached) return out;
	std::ifstream in(trace);
	std::string line;
	while (std::getline(in, line)) {
		// "pid name(args) = result", or "pid name(args <unfinished ...>" with
		// its "<... name resumed>" line later.
		std::istringstream words(line);
		std::string pid, rest;
		words >> pid;
		std::getline(words, rest);
		const size_t start = rest.find_first_not_of(' ');
		if (start == std::string::npos || rest[start] == '<' || rest[start] == '+' || rest[start] == '-') continue;
		const size_t paren = rest.find('(', start);
		if (paren == std::string::npos) continue;
		// Calls on an event counter are one thread waking another: "name@wake".
		const std::string first = rest.substr(paren + 1, rest.find_first_of(",)", paren) - paren - 1);
		const bool wake = first.find("<anon_inode:[eventfd]>") != std::string::npos;
		const std::string name = rest.substr(start, paren - start);
		out[name + (wake ? "@wake" : "")]++;
		// The forked child's first thread runs fn: "name@loop" counts its own calls.
		if (pid == pid_text) out[name + "@loop"]++;
	}
	return out;
}

TEST_F(InstallTest, EachFileCostsFewFileSystemCalls)
{
#ifdef VENTORA_SANITIZED
	// A sanitizer's runtime makes calls of its own, and one cannot start
	// threads in a child forked from a process with threads.
	GTEST_SKIP() << "counted in the plain build";
#endif
	const int count = 100;
	std::vector<grab_file> files;
	for (int i = 0; i < count; ++i)
		files.push_back({"Resources/set" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".dat",
		                 vtest::noise(2000 + 97 * i, i)});
	publish(files);
	ASSERT_TRUE(prepare());  // the folders are made here, before the counted part
	stg.log_actions = 0;
	const auto calls = calls_of_child(tmp.path() + "trace.txt", [] {
		while (!grab_files()) {
		}
	});
	if (calls.empty()) GTEST_SKIP() << "strace cannot trace a child here";
	for (const grab_file& f : files) ASSERT_TRUE(vtest::path_exists(dest_dir_path + f.rel)) << f.rel;

	auto sum = [&](std::initializer_list<const char*> names) {
		int n = 0;
		for (const char* name : names) {
			auto it = calls.find(name);
			if (it != calls.end()) n += it->second;
		}
		return n;
	};
	// Calls that walk a path, and the rest of the file work, a file (each
	// extraction thread may read the zone file and seed its names once); the
	// network's polls depend on timing and are only shown.
	const int threads = UTL_count_processors() + 1;
	struct row {
		const char* what;
		int calls;
		double most_per_file;
		int most_per_thread;
	} rows[] = {
	    // The file's folder (opened beneath the copy) and the file; downloads go
	    // into a few files used again, not one made and deleted a file.
	    {"open", sum({"open", "openat", "openat2", "creat"}), 2.35, 1},
	    {"stat, access, link read", sum({"stat", "lstat", "newfstatat", "statx", "access", "faccessat", "faccessat2",
	                                     "readlink", "readlinkat"}), 0, 1},
	    {"folder made or listed", sum({"mkdir", "mkdirat", "getdents64"}), 0, 0},
	    {"unlink", sum({"unlink", "unlinkat"}), 0.25, 0},
	    {"rename", sum({"rename", "renameat", "renameat2"}), 1, 0},
	    {"mode, dates", sum({"chmod", "fchmod", "fchmodat", "utimensat"}), 1, 0},
	    {"random", sum({"getrandom"}), 0, 2},
	    {"read, write", sum({"read", "pread64", "write", "pwrite64", "lseek", "fstat"}), 3, 1},
	    {"close (and the socket's)", sum({"close"}), 3.35, 1},
	};
	double all = 0;
	for (const row& r : rows) {
		const double per_file = double(r.calls) / count;
		all += per_file;
		std::printf("  %-28s %6.2f a file\n", r.what, per_file);
		EXPECT_LE(r.calls, r.most_per_file * count + r.most_per_thread * threads) << r.what;
	}
	std::printf("  %-28s %6.2f a file\n", "all of the above", all);
	std::printf("  network, a file: socket %.2f, set up %.2f, connect %.2f, poll %.2f, send %.2f, receive %.2f, shut %.2f, "
	            "wake %.2f\n",
	            sum({"socket"}) / double(count), sum({"setsockopt", "getsockopt", "fcntl", "bind"}) / double(count),
	            sum({"connect"}) / double(count), sum({"poll", "ppoll"}) / double(count), sum({"sendto"}) / double(count),
	            sum({"recvfrom"}) / double(count), sum({"shutdown"}) / double(count),
	            sum({"read@wake", "write@wake"}) / double(count));
	// The download loop makes no socket, sets no option, binds nothing and
	// asks for no address: the dialing helper does.
	EXPECT_EQ(0, sum({"socket@loop", "setsockopt@loop", "bind@loop", "getsockname@loop", "getpeername@loop",
	                  "connect@loop"}));
}

}  // namespace
