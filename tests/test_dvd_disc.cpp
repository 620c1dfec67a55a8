// The installer discs over folders laid out as discs: finding the disc of the
// set among the mounted volumes, its VERSION lines, the manifest read once,
// the fatal alert, checking and changing discs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "DIzivoz/GenC/hl_alert.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/GenH/hl_prefix.h"
#include "DIzivoz/GenH/hl_stg.h"
#include "DIzivoz/OOPS_cpp/http_bounds.h"
#include "DIzivoz/UTL/UTL_translate.h"
#include "Installer-f/utils.h"
#include "Installer-f/utils_dvd.h"
#include "Installer-f/utils_grab.h"
#include "Platform/plat_files.h"
#include "tests/support/alert_capture.h"
#include "tests/support/archive_fixtures.h"
#include "tests/support/files_tmp.h"

namespace {

// Expected signature of every manifest FILE line and every hand-built entry here; these tests only
// need it to be the same 32 characters in both places.
const std::string kSig = "0123456789abcdef0123456789abcdef";
// Identity header that qualifies a disc: the rows below show that the keyword INSTALLER in place
// of DVD, or version 840 or 1000 in place of 900, makes the disc not qualify.
const std::string kIdentityHeader = "I\n900 version\nDVD\n";

class DvdDisc : public ::testing::Test {
protected:
	void SetUp() override
	{
		alerts.clear();
		// Zeroing comes before stg_set_start_values so the start values are not overwritten; stage
		// and server_count are then forced to the values each test expects.
		std::memset(&stg, 0, sizeof(stg));
		stg_set_start_values();
		stg.stage = 0;
		// -1 marks "untouched": the rows of VersionLinesNameTheSet expect 0 after a qualifying
		// disc and -1 after one that does not qualify.
		stg.server_count = -1;
		sim_info.clear();
		dvd_path.clear();
		install_name = no_install_name;
		current_disk = 0;
		want_file_disk = 0;
		// The fixture's temp/ folder stands in for the temporary folder that manifests are
		// extracted into, so line4 of the fatal alert and the empty-tree check can name it
		// exactly.
		tmp.mkdir("temp");
		temp_path = tmp("temp/");
		// The lister reads the fixture's volumes at each call, so a test mounts or removes discs
		// just by assigning volumes between calls.
		dvd_set_volume_lister([this] { return volumes; });
	}
	void TearDown() override
	{
		// Cleared before the fixture is destroyed, so no later call reaches a lambda that holds a
		// dead this.
		dvd_set_volume_lister(nullptr);
		sim_info.clear();
		dvd_path.clear();
		install_name = no_install_name;
	}

	// A folder laid out as a disc: identity file (when given) and files.
	std::string disc(const std::string& name, const std::string& identity,
	                 const std::vector<std::pair<std::string, std::string>>& files = {})
	{
		tmp.mkdir(name);
		// An empty identity writes no dvd_version.txt at all, which gives a volume with no
		// identity file.
		if (!identity.empty()) tmp.write(name + "/dvd_version.txt", identity);
		for (const auto& f : files) {
			std::string rel = name + "/";
			// Creates each parent folder in order before writing. For example, "Set/Top/a.txt.zip"
			// makes name/Set and then name/Set/Top.
			for (size_t s = 0, e; (e = f.first.find('/', s)) != std::string::npos; s = e + 1) {
				rel = name + "/" + f.first.substr(0, e);
				tmp.mkdir(rel);
			}
			tmp.write(name + "/" + f.first, f.second);
		}
		// Roots always end in '/', as locate_installer_dvd leaves them.
		return tmp(name + "/");
	}
	std::string manifest_zip(const std::string& manifest)
	{
		const std::string path = tmp("manifest.zip");
		// The archive holds one entry, directory.txt. Its bytes are returned so a test can place
		// them as Set/directory.txt.zip on a disc.
		EXPECT_TRUE(atest::write_zip(path, {{"directory.txt", manifest}}));
		return vtest::read_file_bytes(path);
	}

	files_tmp tmp;
	std::vector<std::string> volumes;
	alert_capture alerts;
};

TEST_F(DvdDisc, LocateTakesTheFirstQualifyingVolumeInMountOrder)
{
	const std::string none = disc("none", "");
	const std::string wrong_kw = disc("wrong_kw", "I\n900 version\nINSTALLER\nVERSION X\n");
	const std::string wrong_ver = disc("wrong_ver", "I\n840 version\nDVD\nVERSION X\n");
	const std::string first = disc("first", kIdentityHeader + "VERSION A\n", {{"A/f.zip", "z"}});
	const std::string second = disc("second", kIdentityHeader + "VERSION A\n", {{"A/g.zip", "z"}});
	// A root without its '/' is given one.
	const std::string bare = second.substr(0, second.size() - 1);

	struct row {
		const char* name;
		std::vector<std::string> vols;
		std::string wanted;
		std::string before, after;
	} rows[] = {
	    {"identity: first good one wins", {none, wrong_kw, wrong_ver, first, second}, "", "", first},
	    {"identity: none qualifies keeps empty", {none, wrong_kw, wrong_ver}, "", "", ""},
	    {"identity: none qualifies keeps old", {none}, "", "/old/", "/old/"},
	    {"wanted: the volume holding it", {first, bare}, "A/g.zip", "", second},
	    {"wanted: a folder cannot be read", {first}, "A", "/old/", "/old/"},
	    {"wanted: missing keeps old", {first, second}, "A/h.zip", "/old/", "/old/"},
	};
	// An empty wanted picks by identity file; a non-empty wanted picks the first volume where that
	// relative file can be read. Whenever nothing matches, dvd_path keeps whatever it held before.
	for (const row& r : rows) {
		SCOPED_TRACE(r.name);
		volumes = r.vols;
		dvd_path = r.before;
		locate_installer_dvd(r.wanted);
		EXPECT_EQ(dvd_path, r.after);
	}
}

// From the rows: blanks and tabs before the keyword are skipped, and after it comes a blank, a
// tab, the end of the data or a NUL. CR LF is cut, but trailing blanks stay. Each later VERSION
// line replaces the earlier name.
TEST_F(DvdDisc, VersionLinesNameTheSet)
{
	struct row {
		const char* name;
		std::string identity;
		std::string expected;  // no_install_name when unchanged
		int server_count;
	} rows[] = {
	    {"plain", kIdentityHeader + "VERSION Ventora 9\n", "Ventora 9", 0},
	    {"blanks and tabs, CR LF, trailing blanks kept", kIdentityHeader + "\t  VERSION \t My Set  \r\nX\n",
	     "My Set  ", 0},
	    {"later line overwrites", kIdentityHeader + "VERSION one\nOTHER two\nVERSION three\n", "three", 0},
	    {"letter after the word: not a VERSION line", kIdentityHeader + "VERSIONS x\n", no_install_name, 0},
	    {"VERSION alone at the end of the data", kIdentityHeader + "junk line\nVERSION", "", 0},
	    {"VERSION with NUL after it", kIdentityHeader + std::string("VERSION\0rest\n", 13), "", 0},
	    {"no VERSION line", kIdentityHeader + "NAME x\n", no_install_name, 0},
	    {"wrong keyword changes nothing", "I\n900 version\nINSTALLER\nVERSION x\n", no_install_name, -1},
	    {"wrong version changes nothing", "I\n1000 version\nDVD\nVERSION x\n", no_install_name, -1},
	};
	for (const row& r : rows) {
		SCOPED_TRACE(r.name);
		install_name = no_install_name;
		stg.server_count = -1;
		stg.stage = 1;  // stop before the manifest
		const std::string root = disc("d", r.identity);
		volumes = {root};
		dvd_path = root;
		UTIL_scan_dvd();
		EXPECT_EQ(install_name, r.expected);
		EXPECT_EQ(stg.server_count, r.server_count);
	}
	// None of the rows raises an alert, not even those whose disc does not qualify.
	EXPECT_TRUE(alerts.empty());
}

TEST_F(DvdDisc, ScanFindsTheDiscAndReadsTheManifestOnce)
{
	const std::string manifest = "I\n900 version\nINSTALLER\nDIR Top/\nFILE 0 1 10 1 1 " + kSig +
	                             " a.txt\nDISK 1\nFILE 0 1 10 1 1 " + kSig + " b.txt\n";
	const std::string root = disc("d1", kIdentityHeader + "VERSION Set\n", {{"Set/directory.txt.zip", manifest_zip(manifest)}});
	volumes = {};
	// With nothing mounted, the scan changes nothing, and stage 0 means it will try again on a
	// later call.
	UTIL_scan_dvd();  // nothing mounted yet
	EXPECT_EQ(dvd_path, "");
	EXPECT_EQ(stg.stage, 0);

	volumes = {root};
	UTIL_scan_dvd();
	EXPECT_EQ(dvd_path, root);
	EXPECT_EQ(install_name, "Set");
	// Stage 3 follows a manifest that was read. Its two FILE lines give two groups, and the DISK 1
	// line before b.txt sets that entry's disk to 1.
	ASSERT_EQ(stg.stage, 3);
	ASSERT_EQ(sim_info.size(), 2u);
	EXPECT_EQ(sim_info[1].back().disk, 1);

	// Read once: a later frame does not touch the disc's manifest again.
	tmp.write("d1/Set/directory.txt.zip", "broken");
	sim_info[0].back().install = 7;
	UTIL_scan_dvd();
	EXPECT_EQ(stg.stage, 3);
	EXPECT_EQ(sim_info[0].back().install, 7);
	EXPECT_TRUE(alerts.empty());
}

TEST_F(DvdDisc, BadManifestIsStageTwo)
{
	const std::string root =
	    disc("d", kIdentityHeader + "VERSION Set\n", {{"Set/directory.txt.zip", manifest_zip("I\n900 version\nINSTALLER\nFILE 0 1 1 1 1 " + kSig + " ../escape\n")}});
	volumes = {root};
	UTIL_scan_dvd();
	// The FILE path "../escape" makes the manifest bad, and the stage is 2 rather than 3.
	EXPECT_EQ(stg.stage, 2);
}

TEST_F(DvdDisc, ManifestThatCannotBeExtractedIsFatal)
{
	for (const char* content : {"", "not a zip"}) {
		SCOPED_TRACE(content);
		alerts.clear();
		install_name = no_install_name;
		dvd_path.clear();
		const std::string root = disc("d", kIdentityHeader + "VERSION Set\n");
		// The empty case writes no archive at all, while "not a zip" writes one that cannot be
		// extracted. Both must give the same single fatal alert.
		if (*content) {
			tmp.mkdir("d/Set");
			tmp.write("d/Set/directory.txt.zip", content);
		}
		volumes = {root};
		UTIL_scan_dvd();
		ASSERT_EQ(alerts.size(), 1u);
		const alert_record& a = alerts[0];
		EXPECT_EQ(a.kind, alert_fatal);
		EXPECT_EQ(a.source_file, "Installer-f/main");
		EXPECT_EQ(a.source_line, 428);
		EXPECT_EQ(a.line1, "DVD scan: The installer cannot extract a file.");
		// line2 must begin with "Error: " and carry at least one more character, so some reason
		// follows the prefix.
		EXPECT_EQ(a.line2.rfind("Error: ", 0), 0u);
		EXPECT_GT(a.line2.size(), 8u);
		EXPECT_EQ(a.line3, "Compressed File  " + root + "Set/directory.txt.zip.");
		EXPECT_EQ(a.line4, "Destination Path: " + temp_path + ".");
		// After the fatal alert the stage stays 0; no manifest data was taken.
		EXPECT_EQ(stg.stage, 0);
	}
}

// A disc manifest that unpacks past the bound of a manifest's text is
// refused before anything of it is written (the process may not write past
// the bound meanwhile): the alert says why in the user's language, nothing
// is left in the temporary folder, the manifest is not read. One archive
// really unpacks past a test's bound; one only states 4 GiB, past the real one.
TEST_F(DvdDisc, ManifestThatUnpacksPastTheBoundLeavesNothing)
{
	// 1 << 20 is 1 MiB. The first row unpacks to 3 << 20, three times this test bound, and the
	// second claims 4ull << 30 bytes through zip64 against the real bound.
	const long long cap = 1 << 20;
	atest::zip_entry claims{"directory.txt", "I\n900 version\nINSTALLER\n"};
	claims.claimed_size = 4ull << 30;
	struct row {
		const char* what;
		long long bound;  // 0: the real one
		bool zip64;
		atest::zip_entry entry;
	} rows[] = {
	    {"unpacks to 3 MB", cap, false, {"directory.txt", std::string(3 << 20, 'F')}},
	    {"states 4 GiB", 0, true, claims},
	};
	UTL_translate_load(2, std::string(VENTORA_SOURCE_DIR) + "/Resources/German.txt");
	const std::string why = UTL_string_sub(UTL_translate_string("Error: %1:message%."),
	                                       UTL_translate_string("It unpacks to far more than any release needs; it is damaged"));
	// If German did not load, the message would still begin with "Error", so this check proves the
	// text compared below is translated.
	EXPECT_EQ(why.rfind("Error", 0), std::string::npos) << "not translated";
	for (const row& r : rows) {
		SCOPED_TRACE(r.what);
		alerts.clear();
		install_name = no_install_name;
		dvd_path.clear();
		const std::string zip = tmp("bomb.zip");
		ASSERT_TRUE(r.zip64 ? atest::write_zip64(zip, {r.entry}) : atest::write_zip(zip, {r.entry}));
		const std::string bytes = vtest::read_file_bytes(zip);
		// The packed archive stays under 100000 bytes, so only its unpacked size crosses the
		// bound.
		ASSERT_LT(bytes.size(), 100000u);
		volumes = {disc("d", kIdentityHeader + "VERSION Set\n", {{"Set/directory.txt.zip", bytes}})};
		set_answer_bound(answer_manifest_text, r.bound);
		{
			// The cap lasts only for this scope, which covers just the scan; the checks and
			// cleanup after it run uncapped.
			vtest::file_size_cap capped(cap);
			UTIL_scan_dvd();
		}
		// Restores the real bound (0) so later rows and tests are not limited by this one.
		set_answer_bound(answer_manifest_text, 0);
		ASSERT_EQ(alerts.size(), 1u);
		EXPECT_EQ(alerts[0].kind, alert_fatal);
		EXPECT_EQ(alerts[0].line2, why);
		EXPECT_EQ(atest::list_tree(temp_path), std::vector<std::string>{});
		EXPECT_EQ(stg.stage, 0);
		EXPECT_TRUE(sim_info.empty());
	}
	UTL_translate_clear();
}

TEST_F(DvdDisc, NamesThatAreNoFolderNameReadNothing)
{
	// A manifest beside the disc root that "..", for one, would reach.
	tmp.write("directory.txt.zip", manifest_zip("I\n900 version\nINSTALLER\nFILE 0 1 1 1 1 " + kSig + " T/a\n"));
	for (const char* name : {"..", ".", "a/b", ""}) {
		SCOPED_TRACE(name);
		install_name = no_install_name;
		dvd_path.clear();
		const std::string root = disc("d", kIdentityHeader + "VERSION " + name + "\n");
		volumes = {root};
		UTIL_scan_dvd();
		EXPECT_EQ(install_name, name);
		// The name is still stored as read, but dvd_install_name_ok refuses it, so the scan stops
		// before the manifest: stage 0, no groups, no alert.
		EXPECT_EQ(dvd_install_name_ok(install_name), 0);
		EXPECT_EQ(stg.stage, 0);
		EXPECT_TRUE(sim_info.empty());
		EXPECT_TRUE(alerts.empty());
	}
	EXPECT_EQ(dvd_install_name_ok("Ventora 9"), 1);
	EXPECT_EQ(dvd_install_name_ok(no_install_name), 0);
}

// Manifest with a file per disc: 0 on disc 0, 1 (scenery) and 2 on disc 1.
class DvdChange : public DvdDisc {
protected:
	void SetUp() override
	{
		DvdDisc::SetUp();
		install_name = "Set";
		// Each entry gets a group of its own, so indices 0, 1 and 2 are a.txt, the scenery tile
		// and b.txt.
		auto add = [](const std::string& path, int disk) {
			file_version_struct v;
			v.path = path;
			v.disk = disk;
			v.sig_want = kSig;
			sim_info.push_back({v});
		};
		add("Top/a.txt", 0);
		add("Top/Global Scenery/+40-120.dsf", 1);
		add("Top/b.txt", 1);
		d0 = disc("d0", kIdentityHeader + "VERSION Set\n", {{"Set/Top/a.txt.zip", "z"}});
		d1 = disc("d1", kIdentityHeader + "VERSION Set\n",
		          {{"Set/Top/Global Scenery/+40-120.dsf.zip", "z"}, {"Set/Top/b.txt.zip", "z"}});
		// d1b holds the scenery tile only, and only as .7z, which lets the archive name follow the
		// extension found.
		d1b = disc("d1b", kIdentityHeader + "VERSION Set\n", {{"Set/Top/Global Scenery/+40-120.dsf.7z", "z"}});
	}
	std::string d0, d1, d1b;
};

TEST_F(DvdChange, VerifyFindsTheDiscHoldingTheWantedArchive)
{
	struct row {
		const char* name;
		std::vector<std::string> vols;
		int want;
		int result;
		std::string path_after;
		int disk_after;
	} rows[] = {
	    {"wrong disc only", {d0}, 2, 0, "", 5},
	    {"right disc after others", {d0, d1}, 2, 1, d1, 1},
	    {"archive on the first disc", {d1, d0}, 0, 1, d0, 0},
	    {"scenery under .7z", {d1b}, 1, 1, d1b, 1},
	    {"scenery the maker wrote as .zip", {d0, d1}, 1, 1, d1, 1},
	    {"nothing mounted", {}, 0, 0, "", 5},
	};
	for (const row& r : rows) {
		SCOPED_TRACE(r.name);
		volumes = r.vols;
		dvd_path.clear();
		// 5 is a disk that exists in no row, so disk_after 5 shows a failed check left
		// current_disk alone.
		current_disk = 5;
		// want indexes sim_info: 2 is Top/b.txt on disk 1, and a successful check sets
		// current_disk to that entry's disk and dvd_path to the volume holding its archive.
		want_file_disk = r.want;
		EXPECT_EQ(UTIL_verify_disk(), r.result);
		EXPECT_EQ(dvd_path, r.path_after);
		EXPECT_EQ(current_disk, r.disk_after);
	}
	// The archive name follows what the disc holds.
	dvd_path = d1;
	EXPECT_EQ(dvd_archive_rel(1), "Set/Top/Global Scenery/+40-120.dsf.zip");
	dvd_path = d1b;
	EXPECT_EQ(dvd_archive_rel(1), "Set/Top/Global Scenery/+40-120.dsf.7z");
	// b.txt is not on d1b, yet its name comes out as .zip; only the tile found as .7z gets that
	// extension.
	EXPECT_EQ(dvd_archive_rel(2), "Set/Top/b.txt.zip");
}

TEST_F(DvdChange, SwitchLeavesAFolderAloneAndAsksForTheWantedDisc)
{
	volumes = {d0};
	dvd_path = d0;
	want_file_disk = 2;
	EXPECT_EQ(UTIL_switch_disk(0), 1);
	EXPECT_EQ(dvd_path, d0);
	// Not an optical disc: forgotten, never ejected.
	EXPECT_EQ(UTIL_switch_disk(1), 1);
	EXPECT_EQ(dvd_path, "");
	EXPECT_TRUE(vtest::path_exists(d0 + "Set/Top/a.txt.zip"));
	want_file_disk = 0;
	// d0 is still listed and holds entry 0, so the switch succeeds, returns 0 and sets
	// current_disk to 0.
	EXPECT_EQ(UTIL_switch_disk(1), 0);
	EXPECT_EQ(current_disk, 0);
}

TEST(DvdVolumes, MountTableListsRealRootsWithoutPseudoFileSystems)
{
	// Reads the real mount table of the running system rather than the fixture's lister.
	const std::vector<std::string> roots = APL_volume_roots();
	ASSERT_FALSE(roots.empty());
	for (const std::string& r : roots) {
		EXPECT_EQ(r.back(), '/');
		EXPECT_NE(r, "/proc/");
		EXPECT_NE(r, "/sys/");
	}
	// The root file system must always be among the roots listed.
	EXPECT_NE(std::find(roots.begin(), roots.end(), std::string("/")), roots.end());
}

}  // namespace
