// A link a release asked for never leads a write or a deletion out of the
// copy, wherever it has moved since: by the installer's own renames, by the
// user's, in a folder two copies share, on another mount; a link put in
// place while a run works is never followed; the user's own moved folders
// keep working, and one whose disk is away leaves the rest to install.
// Headless installs of release after release over the loopback server, with
// a folder outside every copy that must not change by one byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "DIzivoz/Files/io_archive.h"
#include "DIzivoz/Files/io_utils.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/GenH/hl_stg.h"
#include "DIzivoz/UTL/UTL_translate.h"
#include "DIzivoz/UTL/UTL_xtim.h"
#include "Installer-f/utils.h"
#include "Installer-f/utils_dirs.h"
#include "Installer-f/utils_links.h"
#include "tests/support/alert_capture.h"
#include "tests/support/archive_fixtures.h"
#include "tests/support/child_run.h"
#include "tests/support/dvd_discs.h"
#include "tests/support/grab_release.h"
#include "tests/support/http_server.h"
#include "tests/support/install_driver.h"
#include "tests/support/private_prefs.h"
#include "tests/support/test_files.h"

namespace {

using vtest::grab_file;

const char* const kHost = "releases.test";
const char* const kServerPath = "/ventora/Ventora 9/";
const std::string kFramework = "Resources/plugins/VNTM.framework/";

// Everything below a folder: each name with its bytes, its link's text, or "folder".
std::map<std::string, std::string> contents_of(const std::string& folder)
{
	std::map<std::string, std::string> out;
	for (const std::string& rel : atest::list_tree(folder)) {
		std::string target;
		if (rel.back() == '/') out[rel] = "folder";
		else if (is_sim_link(folder + rel, &target)) out[rel] = "link " + target;
		else out[rel] = vtest::read_file_bytes(folder + rel);
	}
	return out;
}


std::vector<grab_file> base_release();

class LinkMovesTest : public ::testing::Test {
protected:
	LinkMovesTest() : server(tmp.path() + "www/"), log(tmp.path() + "log.txt") {}

	void SetUp() override
	{
		outside = tmp.path() + "outside/";
		ASSERT_TRUE(vtest::make_folders(outside + "deeper"));
		vtest::write_file_bytes(outside + "victim.txt", "the user's own file\n");
		vtest::write_file_bytes(outside + "deeper/note.txt", "another of the user's\n");
		aim(tmp.path() + "copy/");
		untouched = contents_of(outside);
	}
	void TearDown() override { vtest::release_engine(); }

	// The engine installs into the copy at dest from now on.
	void aim(const std::string& dest)
	{
		vtest::point_engine_at(server, kHost, kServerPath, dest, tmp.path() + "staging/");
		stg.log_actions = 1;
	}

	// Publishes the release and installs it into the copy aimed at: true when
	// the run finished with no problem reported. begun is called once the
	// run has begun, before the first file is fetched.
	bool install(const std::vector<grab_file>& files, const std::function<void()>& begun = nullptr)
	{
		server.clear_behaviours();
		vtest::write_archives(server.root() + kHost + kServerPath, "Top", files);
		vtest::write_file_bytes(tmp.path() + "directory.txt", vtest::manifest_text("Top", files));
		stg.install_problems = 0;
		stg.total_install_kb = 0;
		if (!vtest::prepare_install(tmp.path() + "directory.txt", xtim.elapsed).empty()) return false;
		if (begun) begun();
		for (int frame = 0; frame < 20000; ++frame) {
			if (vtest::install_frame(20)) return stg.install_problems == 0;
			xtim.elapsed += 0.02f;
		}
		ADD_FAILURE() << "the run did not finish";
		return false;
	}

	// The page's language lang from its file (none: English), and a fresh copy named so.
	void in_language(int lang, const char* file, const std::string& copy)
	{
		UTL_translate_clear();
		if (file) UTL_translate_load(lang, std::string(VENTORA_SOURCE_DIR) + "/Resources/" + file);
		aim(tmp.path() + copy);
		alerts.clear();
	}

	// Both copies installed, then the user gives them one scenery folder
	// (a's, moved out to shared) and links it back into each.
	void share_scenery(const std::string& a, const std::string& b, const std::string& shared)
	{
		for (const std::string& dest : {a, b}) {
			aim(dest);
			ASSERT_TRUE(install(base_release()));
			if (dest == a) ASSERT_EQ(0, rename((dest + "Custom Scenery").c_str(), shared.c_str()));
			else ASSERT_EQ(0, system(("rm -rf '" + dest + "Custom Scenery'").c_str()));
			ASSERT_EQ(0, symlink(shared.c_str(), (dest + "Custom Scenery").c_str()));
		}
	}

	vtest::temp_folder tmp;
	// The earlier version's list of every link made lives in the preferences folder: one of the test's own.
	vtest::private_prefs prefs{tmp.path() + "config"};
	vtest::http_server server;
	atest::log_capture log;
	alert_capture alerts;
	std::string outside;
	std::map<std::string, std::string> untouched;
};

std::vector<grab_file> base_release()
{
	return {
	    {"Resources/a.txt", "alpha\n"},
	    {"Ventora", "#!/bin/sh\necho fly\n", 0755},
	    {"Custom Scenery/pack/tile.dat", "tile\n"},
	};
}

// Every link below folder, and whether the kernel resolves it (followed
// as any program follows it) beneath folder; links that resolve to nothing
// count as beneath.
std::map<std::string, bool> links_resolve_beneath(const std::string& folder)
{
	std::map<std::string, bool> out;
	char real_top[PATH_MAX];
	if (!realpath(folder.c_str(), real_top)) return out;
	for (const std::string& rel : atest::list_tree(folder)) {
		if (rel.back() == '/' || !is_sim_link(folder + rel, nullptr)) continue;
		char real[PATH_MAX];
		const std::string top = std::string(real_top) + "/";
		out[rel] = !realpath((folder + rel).c_str(), real) || (std::string(real) + "/").compare(0, top.size(), top) == 0;
	}
	return out;
}

// A release's link whose text does not only descend (absolute, a ".."
// anywhere, nothing but "." and "/", past 1024 bytes, empty) is never made:
// refused as an entry with "../" is, with its line in the log and the
// damaged release's alert. Descending links are made, a framework's among
// them, also beyond the user's own link.
TEST_F(LinkMovesTest, ReleasesLinkThatWouldLeadOutIsNeverMade)
{
	ASSERT_TRUE(install(base_release()));
	// The user moved their scenery elsewhere and linked it back.
	const std::string scenery = tmp.path() + "scenery/";
	ASSERT_EQ(0, rename((dest_dir_path + "Custom Scenery").c_str(), scenery.c_str()));
	ASSERT_EQ(0, symlink(scenery.c_str(), (dest_dir_path + "Custom Scenery").c_str()));
	struct row {
		const char* at;
		std::string text;
		bool made;
	};
	const std::vector<row> all = {
	    {"Resources/abs", outside, false},
	    {"Resources/abs-inside", dest_dir_path + "Resources/a.txt", false},
	    {"Resources/up1", "..", false},
	    {"Resources/sibling", "../Resources/a.txt", false},
	    {"Resources/climb", "a/../../../outside", false},
	    {"Resources/dot", ".", false},
	    {"Resources/slashes", "//", false},
	    {"Resources/long", std::string(4000, 'a'), false},
	    {"Resources/empty", "", false},
	    {"Custom Scenery/pack/out", "../../outside", false},  // above the user's folder
	    {"Custom Scenery/pack/up", "../pack/tile.dat", false},
	    {"Custom Scenery/pack/in", "tile.dat", true},
	    {"Resources/plugins/VNTM.framework/Versions/Current", "A", true},
	    {"Resources/plugins/VNTM.framework/VNTM", "Versions/Current/VNTM", true},
	    {"Resources/trailing", "a.txt/", true},
	};
	std::vector<grab_file> files = base_release();
	files.push_back({"Resources/plugins/VNTM.framework/Versions/A/VNTM", "library\n"});
	for (const row& r : all) files.push_back({r.at, r.text, 0777, true});
	EXPECT_FALSE(install(files));
	const std::string logged = log.text();
	size_t refused = 0;
	for (const row& r : all) {
		SCOPED_TRACE(r.at);
		std::string target;
		EXPECT_EQ(r.made ? 1 : 0, is_sim_link(dest_dir_path + r.at, &target));
		if (r.made) {
			EXPECT_EQ(r.text, target);
			continue;
		}
		++refused;
		EXPECT_NE(std::string::npos, logged.find("Zip to file refused the link " + dest_dir_path + r.at + ": it leads to " +
		                                         r.text + ", which is not below the folder it stands in within the copy."));
	}
	ASSERT_EQ(refused, alerts.size());
	for (const auto& a : alerts) EXPECT_EQ("Error: " + error_str(err_archive_escape), a.line2);
	EXPECT_EQ(untouched, contents_of(outside));
	EXPECT_EQ((std::vector<std::string>{"pack/", "pack/in", "pack/tile.dat"}), atest::list_tree(scenery));
}

// A release that ships a chain of links each of which alone would stay
// within its folder (l -> "..", and l2 climbing back through l), a Log.txt
// chained through them, and then a file through the chain: none of those
// links is made, in the copy or in a folder two copies share, and the next
// program that writes the copy's Log.txt writes a file of the copy. Nothing
// outside changes by one byte, and no link in the copy resolves out of it.
TEST_F(LinkMovesTest, ChainOfLinksLeadingOutIsNeverMade)
{
	const std::string shared = tmp.path() + "shared/";
	const std::string a = tmp.path() + "copy-a/", b = tmp.path() + "copy-b/";
	ASSERT_NO_FATAL_FAILURE(share_scenery(a, b, shared));
	const std::string climb = "../../../../../outside";
	for (const char* top : {"Resources/", "Custom Scenery/"}) {
		SCOPED_TRACE(top);
		const std::string t = top;
		std::vector<grab_file> chain = base_release();
		chain.push_back({t + "a/b/keep.txt", "kept\n"});
		chain.push_back({t + "a/b/l", "..", 0777, true});
		chain.push_back({t + "a/l2", "b/l/b/l/b/l/" + climb, 0777, true});
		chain.push_back({t + "a/l3", "b/l/b/l/../../..", 0777, true});
		chain.push_back({"Log.txt", t + "a/b/l/b/l/" + climb + "/victim.txt", 0777, true});
		for (const std::string& dest : {a, b}) {
			aim(dest);
			alerts.clear();
			EXPECT_FALSE(install(chain));
			EXPECT_EQ(4u, alerts.size());
			std::vector<grab_file> through = chain;
			through.push_back({t + "a/l2/pwned.txt", "written outside\n"});
			through.push_back({t + "a/l2/victim.txt", "", 0644, false, 0, 0, true});  // dropped
			install(through);
			// Another program writes the copy's log.
			const int fd = open((dest + "Log.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
			ASSERT_GE(fd, 0);
			ASSERT_EQ(4, write(fd, "log\n", 4));
			close(fd);
			EXPECT_EQ("log\n", vtest::read_file_bytes(dest + "Log.txt"));
			EXPECT_EQ(untouched, contents_of(outside));
			for (const auto& l : links_resolve_beneath(dest))
				EXPECT_TRUE(l.second || l.first == "Custom Scenery") << l.first;  // the user's own leads out
			for (const auto& l : links_resolve_beneath(shared)) EXPECT_TRUE(l.second) << l.first;
			ASSERT_EQ(0, unlink((dest + "Log.txt").c_str()));
		}
	}
}

// Links an earlier version made for a release (any link it was asked for,
// known by its place only) stay the installer's wherever the installer's
// own renames of a framework's folders move them, as does a link found in a
// copy from before the record: a later release neither writes nor deletes
// through them, and the checksum pass never reads a file through them.
TEST_F(LinkMovesTest, InstallersOwnRenamesKeepItsLinksItsOwn)
{
	struct row {
		const char* how;
		std::string folder;     // below the copy, holding the link
		std::string renamed;    // where make_dirs moves it
		bool found;             // in a copy from before the record
		bool renamed_earlier;   // the earlier version renamed it already
	};
	const row rows[] = {
	    {"Current, made", kFramework + "Versions/Current", kFramework + "Versions/_Current", false, false},
	    {"Resources, made", kFramework + "Resources", kFramework + "_Resources", false, false},
	    {"Current, made and renamed before", kFramework + "Versions/Current", kFramework + "Versions/_Current", false,
	     true},
	    {"Current, found", kFramework + "Versions/Current", kFramework + "Versions/_Current", true, false},
	    {"Resources, found", kFramework + "Resources", kFramework + "_Resources", true, false},
	};
	int n = 0;
	for (const row& r : rows) {
		SCOPED_TRACE(r.how);
		aim(tmp.path() + "copy" + std::to_string(++n) + "/");
		alerts.clear();
		std::vector<grab_file> files = base_release();
		files.push_back({kFramework + "Versions/A/lib.txt", "library\n"});
		ASSERT_TRUE(install(files));
		ASSERT_TRUE(vtest::make_folders(dest_dir_path + r.folder));
		if (r.found) {
			ASSERT_EQ(0, unlink((dest_dir_path + links_record_name).c_str()));
			ASSERT_EQ(0, symlink(outside.c_str(), (dest_dir_path + r.folder + "/evil").c_str()));
		} else {
			ASSERT_EQ(0, vtest::earlier_release_link(r.folder + "/evil", outside));
		}
		if (r.renamed_earlier) {
			ASSERT_EQ(0, rename((dest_dir_path + r.folder).c_str(), (dest_dir_path + r.renamed).c_str()));
		}
		// The next runs move the folder, then a release reaches through its new name.
		install(files);
		ASSERT_EQ(1, is_sim_link(dest_dir_path + r.renamed + "/evil", nullptr));
		std::vector<grab_file> attack = files;
		attack.push_back({r.renamed + "/evil/rn_pwned.txt", "written outside\n"});
		attack.push_back({r.renamed + "/evil/victim.txt", "the user's own file\n"});
		attack.push_back({r.renamed + "/evil/victim.txt", "", 0644, false, 0, 0, true});  // dropped
		attack.push_back({r.renamed + "/evil/deeper/note.txt", "replaced\n"});
		alerts.clear();
		if (r.found) {
			// Nothing behind a link nobody can tell is read, fetched or
			// deleted; the run says so once.
			const size_t before = server.request_count();
			EXPECT_TRUE(install(attack));
			ASSERT_EQ(1u, alerts.size());
			EXPECT_EQ(dest_dir_path + r.renamed + "/evil leads to " + outside +
			              ". I cannot tell whether you or an earlier release made it.",
			          alerts[0].line2);
			EXPECT_EQ(before, server.request_count());
			EXPECT_EQ(untouched, contents_of(outside));
			continue;
		}
		EXPECT_FALSE(install(attack));
		EXPECT_EQ(untouched, contents_of(outside));
		// The next run plans the refused files again: the copy never looks whole.
		const size_t before = server.request_count();
		EXPECT_FALSE(install(attack));
		EXPECT_LT(before, server.request_count());
		EXPECT_EQ(untouched, contents_of(outside));
	}
}

// A link an earlier version made for a release, in a folder the user renames
// afterwards: still the installer's under the new name.
TEST_F(LinkMovesTest, UsersRenameKeepsTheInstallersLinkItsOwn)
{
	ASSERT_TRUE(install(base_release()));
	ASSERT_EQ(0, vtest::earlier_release_link("Custom Scenery/pack/lib", outside));
	ASSERT_TRUE(install(base_release()));  // a run of this version takes the link by identity
	ASSERT_EQ(0, rename((dest_dir_path + "Custom Scenery/pack").c_str(),
	                    (dest_dir_path + "Custom Scenery/pack_off").c_str()));
	std::vector<grab_file> attack = base_release();
	attack.push_back({"Custom Scenery/pack_off/lib/pwned.txt", "written outside\n"});
	attack.push_back({"Custom Scenery/pack_off/lib/victim.txt", "the user's own file\n"});
	attack.push_back({"Custom Scenery/pack_off/lib/victim.txt", "", 0644, false, 0, 0, true});
	EXPECT_FALSE(install(attack));
	EXPECT_EQ(untouched, contents_of(outside));
}

// A copy whose record the version before identities wrote, knowing a
// release's link by its place only (as made or as found), whose user then
// renamed the folder holding it: the record cannot vouch for its places, so
// every link of the copy whose text leads elsewhere cannot be told. Nothing
// is written or deleted through the moved link; the run says so once.
TEST_F(LinkMovesTest, EarlierPlaceOnlyRecordOfARenamedFolderVouchesForNothing)
{
	int n = 0;
	for (const char* kind : {"made", "found"}) {
		SCOPED_TRACE(kind);
		aim(tmp.path() + "renamed" + std::to_string(++n) + "/");
		alerts.clear();
		ASSERT_TRUE(install(base_release()));
		ASSERT_EQ(0, links_record_begin(dest_dir_path));
		const std::string record = vtest::read_file_bytes(dest_dir_path + links_record_name);
		ASSERT_TRUE(vtest::write_file_bytes(dest_dir_path + links_record_name,
		                                    record + kind + " Custom%20Scenery/pack/lib\n"));
		ASSERT_EQ(0, symlink(outside.c_str(), (dest_dir_path + "Custom Scenery/pack/lib").c_str()));
		ASSERT_EQ(0, rename((dest_dir_path + "Custom Scenery/pack").c_str(),
		                    (dest_dir_path + "Custom Scenery/pack_off").c_str()));
		std::vector<grab_file> attack = base_release();
		attack.push_back({"Custom Scenery/pack_off/lib/pwned.txt", "written outside\n"});
		attack.push_back({"Custom Scenery/pack_off/lib/victim.txt", "the user's own file\n"});
		attack.push_back({"Custom Scenery/pack_off/lib/victim.txt", "", 0644, false, 0, 0, true});  // dropped
		install(attack);
		EXPECT_EQ(untouched, contents_of(outside));
		ASSERT_EQ(1u, alerts.size());
		EXPECT_EQ(dest_dir_path + "Custom Scenery/pack_off/lib leads to " + outside +
		              ". I cannot tell whether you or an earlier release made it.",
		          alerts[0].line2);
	}
}

// Two copies whose user linked both their scenery folders to one folder: a
// link the version before this one made there for copy A's release (and
// listed in its list of every link made) is the installer's for copy B too;
// B's releases neither write nor delete through it. A release of A asking
// for such a link now is refused.
TEST_F(LinkMovesTest, CopiesSharingAFolderKnowEachOthersLinks)
{
	const std::string shared = tmp.path() + "shared/";
	const std::string a = tmp.path() + "copy-a/", b = tmp.path() + "copy-b/";
	ASSERT_NO_FATAL_FAILURE(share_scenery(a, b, shared));
	aim(a);
	ASSERT_EQ(0, vtest::earlier_listed_link("Custom Scenery/q", outside));
	std::vector<grab_file> asks = base_release();
	asks.push_back({"Custom Scenery/q2", "../../outside", 0777, true});
	EXPECT_FALSE(install(asks));  // takes q by identity; q2 refused
	EXPECT_EQ(0, is_sim_link(shared + "q2", nullptr));

	aim(b);
	std::vector<grab_file> attack = base_release();
	attack.push_back({"Custom Scenery/q/sh_pwned.txt", "written outside\n"});
	EXPECT_FALSE(install(attack));
	EXPECT_EQ(untouched, contents_of(outside));
	// A release that lists the file behind the link, then drops it.
	std::vector<grab_file> drops = base_release();
	drops.push_back({"Custom Scenery/q/victim.txt", "the user's own file\n"});
	drops.push_back({"Custom Scenery/q/victim.txt", "", 0644, false, 0, 0, true});
	install(drops);
	EXPECT_EQ(untouched, contents_of(outside));
	EXPECT_EQ(1, is_sim_link(shared + "q", nullptr));
}

// A copy from before the record whose scenery folder is another mount: the
// scan that begins the record does not enter it, so a link there can be
// told for nobody's and is never followed out, said once; and the same
// copy without the mount is refused as well.
TEST_F(LinkMovesTest, CopyFromBeforeTheRecordRefusesLinksOnAnotherMount)
{
	SKIP_WITHOUT_DISC_NAMESPACE();
	for (const bool mounted : {true, false}) {
		SCOPED_TRACE(mounted ? "on another mount" : "on the copy's own");
		aim(tmp.path() + (mounted ? "mounted/" : "plain/"));
		alerts.clear();
		ASSERT_TRUE(install(base_release()));
		ASSERT_EQ(0, unlink((dest_dir_path + links_record_name).c_str()));
		const std::string scenery = dest_dir_path + "Custom Scenery";
		struct unmount {
			std::string at;
			~unmount()
			{
				if (!at.empty()) umount2(at.c_str(), MNT_DETACH);
			}
		} after;
		if (mounted) {
			ASSERT_EQ(0, system(("rm -rf '" + scenery + "' && mkdir '" + scenery + "'").c_str()));
			ASSERT_EQ(0, mount("tmpfs", scenery.c_str(), "tmpfs", 0, "size=1m")) << std::strerror(errno);
			after.at = scenery;
			ASSERT_TRUE(vtest::make_folders(scenery + "/pack"));
		}
		// An earlier release, before the record, made a link out there.
		ASSERT_EQ(0, symlink(outside.c_str(), (scenery + "/pack/lib").c_str()));
		std::vector<grab_file> attack = base_release();
		attack.push_back({"Custom Scenery/pack/lib/pwned.txt", "written outside\n"});
		attack.push_back({"Custom Scenery/pack/lib/victim.txt", "", 0644, false, 0, 0, true});
		EXPECT_TRUE(install(attack));
		EXPECT_EQ(untouched, contents_of(outside));
		ASSERT_EQ(1u, alerts.size());
		EXPECT_EQ(0u, alerts[0].line2.find(dest_dir_path + "Custom Scenery/pack/lib leads to " + outside + "."));
		if (mounted) {
			EXPECT_NE(std::string::npos,
			          vtest::read_file_bytes(dest_dir_path + links_record_name).find("\nunread Custom%20Scenery\n"));
		}
	}
}

// A folder of the copy swapped again and again for a link to a folder
// outside while a release of many files installs: nothing outside changes,
// and the run never reports success with a file missing.
TEST_F(LinkMovesTest, FolderSwappedForALinkDuringTheRunIsNeverFollowed)
{
#ifdef VENTORA_SANITIZED
	const int count = 300;  // the race is the same; a sanitizer's build pays for every file many times over
#else
	const int count = 2000;
#endif
	std::vector<grab_file> files = base_release();
	for (int i = 0; i < count; ++i)
		files.push_back({"Resources/many/f" + std::to_string(i) + ".txt", "file " + std::to_string(i) + "\n"});
	ASSERT_TRUE(install(base_release()));
	ASSERT_TRUE(vtest::make_folders(dest_dir_path + "Resources/many"));
	const std::string folder = dest_dir_path + "Resources/many", aside = folder + ".aside";
	std::atomic<bool> stop{false};
	std::atomic<int> swaps{0};
	// Once the run is under way, the racer swaps until it is told to stop, and
	// leaves the real folder in place.
	std::thread racer;
	const bool clean = install(files, [&] {
		racer = std::thread([&] {
			while (!stop.load()) {
				if (rename(folder.c_str(), aside.c_str()) != 0) continue;
				if (symlink(outside.c_str(), folder.c_str()) == 0) {
					++swaps;
					unlink(folder.c_str());
				}
				rename(aside.c_str(), folder.c_str());
			}
		});
		// The run goes on once the racer is at work.
		while (swaps.load() == 0) std::this_thread::yield();
	});
	stop = true;
	if (racer.joinable()) racer.join();
	EXPECT_LT(0, swaps.load());
	RecordProperty("swaps", swaps.load());
	RecordProperty("reported_success", clean ? 1 : 0);
	EXPECT_EQ(untouched, contents_of(outside));
	if (clean) {
		for (int i = 0; i < count; ++i)
			EXPECT_EQ("file " + std::to_string(i) + "\n",
			          vtest::read_file_bytes(folder + "/f" + std::to_string(i) + ".txt"))
			    << i;
	} else {
		EXPECT_FALSE(alerts.empty());
	}
	// Without the racer the next run puts every file in place.
	EXPECT_TRUE(install(files));
	for (int i = 0; i < count; ++i)
		ASSERT_EQ("file " + std::to_string(i) + "\n", vtest::read_file_bytes(folder + "/f" + std::to_string(i) + ".txt"));
}

// The user's scenery moved to another file system and linked back, by an
// absolute or a relative link: updated in place, and nothing else on that
// file system changes.
TEST_F(LinkMovesTest, UsersFolderOnAnotherFileSystemIsUpdatedInPlace)
{
	SKIP_WITHOUT_DISC_NAMESPACE();
	const std::string disk = tmp.path() + "disk/";
	ASSERT_TRUE(vtest::make_folders(disk));
	ASSERT_EQ(0, mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=4m")) << std::strerror(errno);
	struct unmount {
		std::string at;
		~unmount() { umount2(at.c_str(), MNT_DETACH); }
	} after{disk};
	ASSERT_TRUE(vtest::make_folders(disk + "photos"));
	vtest::write_file_bytes(disk + "photos/1.png", "png");
	for (const bool relative : {false, true}) {
		SCOPED_TRACE(relative ? "relative" : "absolute");
		aim(tmp.path() + (relative ? "rel/" : "abs/"));
		alerts.clear();
		ASSERT_TRUE(install(base_release()));
		const std::string moved = disk + (relative ? "rel-scenery" : "abs-scenery");
		ASSERT_EQ(0, system(("mv '" + dest_dir_path + "Custom Scenery' '" + moved + "'").c_str()));
		const std::string text = relative ? "../disk/rel-scenery" : moved;
		ASSERT_EQ(0, symlink(text.c_str(), (dest_dir_path + "Custom Scenery").c_str()));
		const auto others = contents_of(disk + "photos/");
		std::vector<grab_file> next = base_release();
		next.push_back({"Custom Scenery/pack/tile.dat", "tile, second\n"});
		next.push_back({"Custom Scenery/pack/new.dat", "new\n"});
		EXPECT_TRUE(install(next));
		EXPECT_EQ("tile, second\n", vtest::read_file_bytes(moved + "/pack/tile.dat"));
		EXPECT_EQ("new\n", vtest::read_file_bytes(moved + "/pack/new.dat"));
		EXPECT_EQ(1, is_sim_link(dest_dir_path + "Custom Scenery", nullptr));
		EXPECT_EQ(others, contents_of(disk + "photos/"));
		EXPECT_TRUE(alerts.empty());
	}
}

// The user's scenery on a disk that is unplugged (the link stays, its
// target is gone): the update installs everything else and says once, in
// the page's language, which folder was not there; the alert of a folder
// that cannot be made gives its reason in that language too.
TEST_F(LinkMovesTest, UsersFolderWhoseDiskIsAwayLeavesTheRestToInstall)
{
	struct row {
		int lang;
		const char* file;
		const char* line1;
		const char* reason;
	};
	const row rows[] = {
	    {0, nullptr, "A folder of this copy of Ventora was not there.", "No such file or directory"},
	    {1, "French.txt", "Un dossier de cette copie de Ventora était absent.", "Aucun fichier ou dossier de ce nom"},
	    {2, "German.txt", "Ein Ordner dieser Kopie von Ventora war nicht da.", "Datei oder Ordner nicht vorhanden"},
	};
	for (const row& r : rows) {
		SCOPED_TRACE(r.lang);
		in_language(r.lang, r.file, "away" + std::to_string(r.lang) + "/");
		ASSERT_TRUE(install(base_release()));
		const std::string disk = tmp.path() + "usb" + std::to_string(r.lang) + "/";
		ASSERT_TRUE(vtest::make_folders(disk));
		ASSERT_EQ(0, rename((dest_dir_path + "Custom Scenery").c_str(), (disk + "scenery").c_str()));
		ASSERT_EQ(0, symlink((disk + "scenery").c_str(), (dest_dir_path + "Custom Scenery").c_str()));
		// Unplugged: the folder the link names is gone.
		ASSERT_EQ(0, system(("rm -rf '" + disk + "'").c_str()));
		std::vector<grab_file> next = base_release();
		next.push_back({"Resources/a.txt", "alpha, second\n"});
		next.push_back({"Custom Scenery/pack/tile.dat", "tile, second\n"});
		next.push_back({"Custom Scenery/new/x.dat", "new\n"});
		install(next);
		EXPECT_EQ(1, ::next.all_done);
		EXPECT_EQ("alpha, second\n", vtest::read_file_bytes(dest_dir_path + "Resources/a.txt"));
		ASSERT_EQ(1u, alerts.size());
		EXPECT_EQ(0u, alerts[0].line1.find(r.line1)) << alerts[0].line1;
		EXPECT_NE(std::string::npos, alerts[0].line2.find(dest_dir_path + "Custom Scenery"));
		EXPECT_FALSE(vtest::path_exists(disk));
		// A folder that cannot be made names its reason in the same language.
		alerts.clear();
		make_dir_error(dest_dir_path + "x", ENOENT);
		ASSERT_EQ(1u, alerts.size());
		EXPECT_NE(std::string::npos, alerts[0].line2.find(r.reason)) << alerts[0].line2;
	}
	UTL_translate_clear();
}

// While a release makes links, the preferences folder is read-only, or full:
// nothing depends on it any more. The release's links are made and its run
// succeeds; a chain leading out, asked for in a folder two copies share, is
// refused, and the other copy writes nothing through it. Nothing is written
// in the preferences folder.
TEST_F(LinkMovesTest, ReadOnlyOrFullPreferencesFolderChangesNothing)
{
	SKIP_WITHOUT_DISC_NAMESPACE();
	const std::string shared = tmp.path() + "shared/";
	const std::string a = tmp.path() + "copy-a/", b = tmp.path() + "copy-b/";
	ASSERT_NO_FATAL_FAILURE(share_scenery(a, b, shared));
	for (const bool full : {false, true}) {
		SCOPED_TRACE(full ? "full" : "read-only");
		const std::string folder = prefs.folder();
		ASSERT_EQ(0, mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k")) << std::strerror(errno);
		struct unmount {
			std::string at;
			~unmount() { umount2(at.c_str(), MNT_DETACH); }
		} after{folder};
		if (full) {
			const int fd = open((folder + "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
			ASSERT_GE(fd, 0);
			const std::string block(4096, 'x');
			while (write(fd, block.data(), block.size()) > 0) {
			}
			close(fd);
		} else {
			ASSERT_EQ(0, mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr)) << std::strerror(errno);
		}
		const auto prefs_before = contents_of(folder);
		std::vector<grab_file> release = base_release();
		release.push_back({kFramework + "Versions/A/VNTM", "library\n"});
		release.push_back({kFramework + "Versions/Current", "A", 0777, true});
		release.push_back({kFramework + "VNTM", "Versions/Current/VNTM", 0777, true});
		aim(a);
		alerts.clear();
		EXPECT_TRUE(install(release));
		EXPECT_TRUE(alerts.empty());
		EXPECT_EQ("library\n", vtest::read_file_bytes(a + kFramework + "VNTM"));
		release.push_back({"Custom Scenery/x/l", "..", 0777, true});
		release.push_back({"Custom Scenery/l2", "x/l/x/l/../../../outside", 0777, true});
		EXPECT_FALSE(install(release));
		aim(b);
		std::vector<grab_file> attack = base_release();
		attack.push_back({"Custom Scenery/l2/pwned.txt", "written outside\n"});
		attack.push_back({"Custom Scenery/l2/victim.txt", "", 0644, false, 0, 0, true});  // dropped
		install(attack);
		EXPECT_EQ(untouched, contents_of(outside));
		EXPECT_EQ(prefs_before, contents_of(folder));
	}
}

// Another process holds the copy's lock for as long as it likes: a run
// never waits for it. It finishes while the lock is still held, judging by
// the record as it reads it (the record's rewrite waits for another run).
TEST_F(LinkMovesTest, RunNeverWaitsForAnotherHolderOfTheCopysLock)
{
	ASSERT_TRUE(install(base_release()));
	ASSERT_EQ(0, vtest::earlier_release_link("Resources/evil", outside));
	const std::string record = vtest::read_file_bytes(dest_dir_path + links_record_name);
	int held[2], release[2];
	ASSERT_EQ(0, pipe2(held, O_CLOEXEC));
	ASSERT_EQ(0, pipe2(release, O_CLOEXEC));
	const pid_t holder = vtest::fork_process();
	ASSERT_GE(holder, 0);
	if (holder == 0) {
		close(release[1]);
		const int fd = open(dest_dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(held[1], "h", 1) != 1) _exit(2);
		// Held until the test lets go, or a minute at most.
		struct pollfd p = {release[0], POLLIN, 0};
		poll(&p, 1, 60000);
		_exit(0);
	}
	close(held[1]);
	close(release[0]);
	char c = 0;
	ASSERT_EQ(1, read(held[0], &c, 1));
	std::vector<grab_file> attack = base_release();
	attack.push_back({"Resources/evil/pwned.txt", "written outside\n"});
	attack.push_back({"Resources/a.txt", "alpha, second\n"});
	EXPECT_FALSE(install(attack));
	int status = 0;
	EXPECT_EQ(0, waitpid(holder, &status, WNOHANG)) << "the run waited for the lock's holder";
	close(release[1]);
	ASSERT_EQ(holder, waitpid(holder, &status, 0));
	close(held[0]);
	EXPECT_EQ("alpha, second\n", vtest::read_file_bytes(dest_dir_path + "Resources/a.txt"));
	EXPECT_EQ(untouched, contents_of(outside));
	EXPECT_EQ(record, vtest::read_file_bytes(dest_dir_path + links_record_name));
	EXPECT_NE(std::string::npos, log.text().find("Another run holds " + dest_dir_path));
}

// A copy on a disk that holds no links (FAT and exFAT refuse them): the
// release's other files install, and the run says once, in the page's
// language, that the disk cannot hold the links the release needs.
TEST_F(LinkMovesTest, DiskWithoutLinksIsNamedOnceARun)
{
	struct row {
		int lang;
		const char* file;
		const char* text;
	};
	const row rows[] = {
	    {0, nullptr, "This disk cannot hold the links the release needs."},
	    {1, "French.txt", "Ce disque ne peut pas contenir les liens dont la version a besoin."},
	    {2, "German.txt", "Dieser Datenträger kann die Verknüpfungen nicht aufnehmen, die die Version braucht."},
	};
	for (const row& r : rows) {
		SCOPED_TRACE(r.lang);
		in_language(r.lang, r.file, "fat" + std::to_string(r.lang) + "/");
		std::vector<grab_file> release = base_release();
		release.push_back({kFramework + "Versions/A/VNTM", "library\n"});
		release.push_back({kFramework + "Versions/Current", "A", 0777, true});
		release.push_back({kFramework + "VNTM", "Versions/Current/VNTM", 0777, true});
		release.push_back({kFramework + "Resources", "Versions/Current/Resources", 0777, true});
		vtest::disk_without_links refused;
		EXPECT_FALSE(install(release));
		EXPECT_EQ("alpha\n", vtest::read_file_bytes(dest_dir_path + "Resources/a.txt"));
		EXPECT_EQ("library\n", vtest::read_file_bytes(dest_dir_path + kFramework + "Versions/A/VNTM"));
		ASSERT_EQ(1u, alerts.size());
		EXPECT_NE(std::string::npos, alerts[0].line2.find(r.text)) << alerts[0].line2;
	}
	UTL_translate_clear();
}

}  // namespace
