// The manifest reader, the newer-release alerts and the web-page opener, over
// real files in a temporary folder and a recording stand-in for xdg-open.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DIzivoz/GenC/hl_alert.h"
#include "DIzivoz/GenC/hl_url.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "Installer-f/utils.h"
#include "Installer-f/utils_extract.h"
#include "Installer-f/wizard.h"
#include "tests/support/alert_capture.h"
#include "tests/support/test_files.h"

namespace {

// A 32-character signature used as the wanted checksum on every FILE line that needs an ordinary
// one; the tests only compare it back as text.
const std::string kSig = "0123456789abcdef0123456789abcdef";


// Each test gets its own temporary folder, a recording xdg-open placed first on PATH, an empty
// alert capture and settings reset to their start values. TearDown restores PATH and empties the
// shared file list, so no test sees another's state.
class EngineManifest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// mkdtemp replaces the six X characters in place, so tmpl afterwards holds the name of the
		// folder it created.
		char tmpl[] = "/tmp/engine_manifest_XXXXXX";
		// A failure here stops the test before any file is written under an empty prefix.
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = std::string(tmpl) + "/";

		// Stand-in browser opener: records its arguments, one call per line.
		record = dir + "opened.txt";
		std::string bin = dir + "bin/";
		mkdir(bin.c_str(), 0700);
		std::ofstream sh(bin + "xdg-open");
		// The script appends all its arguments, joined by blanks, as one line of the record file.
		// Each call to the opener therefore adds exactly one line, which the tests compare with
		// the expected address plus a newline.
		sh << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << record << "'\n";
		sh.close();
		// Without the execute bit, the PATH lookup would pass over this script and could reach the
		// system opener.
		chmod((bin + "xdg-open").c_str(), 0700);
		const char* old = getenv("PATH");
		// getenv gives null when PATH is unset; the empty string is saved instead, so TearDown can
		// still restore something.
		old_path = old ? old : "";
		// The trailing slash is cut from bin before prepending, so "dir/bin" is searched ahead of
		// the saved PATH.
		setenv("PATH", (bin.substr(0, bin.size() - 1) + ":" + old_path).c_str(), 1);

		alerts.clear();
		// Zeroing stg before stg_set_start_values means any field the start-value routine leaves
		// alone begins at zero in every test.
		std::memset(&stg, 0, sizeof(stg));
		stg_set_start_values();
		// Refused formats and the new-installer alert set app_done to 1; resetting it lets each
		// test check it afresh.
		app_done = 0;
	}
	void TearDown() override
	{
		// Restores PATH even when a test replaced it, as the web-page test does with
		// "/nonexistent".
		setenv("PATH", old_path.c_str(), 1);
		app_done = 0;
		// sim_info is global and filled by read_directory; clearing it keeps one test's histories
		// out of the next.
		sim_info.clear();
		// Removes the whole temporary folder, including the opener script and the record file; the
		// result of system is ignored.
		std::string cmd = "rm -rf '" + dir + "'";
		(void)system(cmd.c_str());
	}

	// Binary mode writes the text byte for byte, so CR and CRLF line ends reach read_directory
	// unchanged; the full path is returned for it.
	std::string write(const std::string& name, const std::string& text)
	{
		std::ofstream out(dir + name, std::ios::binary);
		out << text;
		return dir + name;
	}
	// Builds the three-line header with the given line end, e.g. header(900) gives "I\n900
	// version\nINSTALLER\n".
	static std::string header(int version, const std::string& eol = "\n")
	{
		return "I" + eol + std::to_string(version) + " version" + eol + "INSTALLER" + eol;
	}
	static std::string file_line(const std::string& rest, const std::string& eol = "\n")
	{
		return "FILE " + rest + eol;
	}
	// Sums up sim_info as one string per history: the newest entry's path, "#", and its number of
	// versions. Two consecutive lines for T/a give "T/a#2".
	std::vector<std::string> history_paths() const
	{
		std::vector<std::string> out;
		for (const file_history_struct& h : sim_info) out.push_back(h.back().path + "#" + std::to_string(h.size()));
		return out;
	}

	std::string dir, record, old_path;
	alert_capture alerts;
};

TEST_F(EngineManifest, ReadsManifestTexts)
{
	// A DIR prefix, a DISK line and one FILE line whose name has a blank; the joined path expected
	// is "Top/Resources/a b.txt".
	auto body = [](const std::string& eol) {
		return "DIR Top/" + eol + "DISK 2" + eol + "FILE 0 1 900 512 1024 " + kSig + " Resources/a b.txt" + eol;
	};
	struct row {
		const char* name;
		std::string text;
		std::vector<std::string> histories;  // newest path # number of versions
	} rows[] = {
	    {"LF", header(900) + body("\n"), {"Top/Resources/a b.txt#1"}},
	    {"CR", header(900, "\r") + body("\r"), {"Top/Resources/a b.txt#1"}},
	    {"CR LF", header(900, "\r\n") + body("\r\n"), {"Top/Resources/a b.txt#1"}},
	    {"header 840", header(840) + body("\n"), {"Top/Resources/a b.txt#1"}},
	    {"no final line end", header(900) + "FILE 0 0 1 1 1 " + kSig + " T/x", {"T/x#1"}},
	    {"histories of consecutive lines",
	     header(900) + file_line("0 0 1 1 1 " + kSig + " T/a") + file_line("0 0 2 1 1 " + kSig + " T/a") +
	         file_line("0 0 3 1 1 " + kSig + " T/b") + file_line("0 0 4 1 1 " + kSig + " T/a"),
	     {"T/a#2", "T/b#1", "T/a#1"}},
	    {"special names dropped",
	     header(900) + file_line("0 0 1 1 1 " + kSig + " T/Earth Orbit Textures/e.png") +
	         file_line("0 0 1 1 1 " + kSig + " T/900 red terrain.ter") + file_line("0 0 1 1 1 " + kSig + " T/c"),
	     {"T/c#1"}},
	    {"special names are looked for in the name only",
	     header(900) + "DIR T/Earth Orbit Textures/\n" + file_line("0 0 1 1 1 " + kSig + " e.png"),
	     {"T/Earth Orbit Textures/e.png#1"}},
	    {"unknown lines and keywords without a blank skipped",
	     header(900) + "# comment\nFILE\nDIRX Bad/\n   \n\tFILE\t0 0 1 1 1 " + kSig + " T/d\nDIR\nFILES x\n",
	     {"T/d#1"}},
	    {"leading blanks and inner blanks of DIR kept",
	     header(900) + "  DIR   Top Folder/ \nFILE 0 0 1 1 1 " + kSig + "   n.txt  \n", {"Top Folder/ n.txt  #1"}},
	    {"dots inside a name are ordinary", header(900) + file_line("0 0 1 1 1 " + kSig + " T/a..b/..c"),
	     {"T/a..b/..c#1"}},
	};
	// Before each read the shared state is dirtied with a stale history, a deleted entry and
	// nonzero totals and counts. The checks below therefore prove that read_directory resets all
	// of it, not merely that it started empty.
	for (const row& r : rows) {
		sim_info.push_back(file_history_struct(1));  // replaced by the read
		deleted_files.insert("/old/");
		stg.total_download_kb = stg.total_install_kb = 5;
		stg.count_install = stg.count_delete = 5;
		// 3 is the result of a successful read; refused manifests give 2 in the tests below.
		EXPECT_EQ(read_directory(write("directory.txt", r.text)), 3) << r.name;
		// Consecutive lines with the same path merge into one history, while a later repeat of T/a
		// starts a new one, so the order of histories follows the file.
		EXPECT_EQ(history_paths(), r.histories) << r.name;
		EXPECT_TRUE(deleted_files.empty()) << r.name;
		EXPECT_EQ(stg.total_download_kb + stg.total_install_kb, 0.f) << r.name;
		EXPECT_EQ(stg.count_install + stg.count_delete, 0) << r.name;
		EXPECT_TRUE(alerts.empty()) << r.name;
		EXPECT_EQ(app_done, 0) << r.name;
	}
}

TEST_F(EngineManifest, StoresTheFieldsOfAFileLine)
{
	std::string text = header(900) + "DIR Top/\nFILE 0 1 900 512 1024 " + kSig + " Resources/a.txt\n" +
	                   "DISK 3\nFILE 7 -3 901 0 0 GONE Resources/b.txt\nFILE 0 9 -5 1 2 " + kSig + " c\n";
	// With a status text as its second argument the read still gives 3.
	ASSERT_EQ(read_directory(write("directory.txt", text), "Scanning..."), 3);
	ASSERT_EQ(sim_info.size(), 3u);
	// Each history here holds one version, since all three paths differ.
	const file_version_struct& a = sim_info[0][0];
	EXPECT_EQ(a.platform, 1);
	EXPECT_EQ(a.version, 900);
	EXPECT_EQ(a.download_kb, 512.f);
	EXPECT_EQ(a.install_kb, 1024.f);
	EXPECT_EQ(a.sig_want, kSig);
	EXPECT_EQ(a.sig_have, "");
	EXPECT_EQ(a.path, "Top/Resources/a.txt");
	// Lines before any DISK line get disc 0; b and c follow "DISK 3".
	EXPECT_EQ(a.disk, 0);
	EXPECT_EQ(a.have_is_want + a.install + a.remove + a.is_global, 0);
	const file_version_struct& b = sim_info[1][0];
	// The second field -3 becomes 0 and 9 becomes 6, so these rows keep the platform between 0 and
	// 6. Changing the first field, 7 here, has no visible effect.
	EXPECT_EQ(b.platform, 0);  // clamped; the first number is ignored
	EXPECT_EQ(b.version, 901);
	EXPECT_EQ(b.sig_want, "GONE");
	EXPECT_EQ(b.disk, 3);
	EXPECT_EQ(sim_info[2][0].platform, 6);
	EXPECT_EQ(sim_info[2][0].version, -5);
	// A name with no folder part still gets the current DIR "Top/" in front.
	EXPECT_EQ(sim_info[2][0].path, "Top/c");
	// has_sim is set by any read file, while has_global stays 0 because no line names scenery.
	EXPECT_EQ(stg.has_sim, 1);
	EXPECT_EQ(stg.has_global, 0);
}

TEST_F(EngineManifest, SceneryTiles)
{
	// Each row gives a path and, for a global tile, its expected latitude and longitude indices;
	// -1, -1 marks an ordinary file whose indices are not checked.
	struct {
		const char* path;
		int is_global, lat, lon;
	} rows[] = {
	    {"Top/Resources/default scenery/DSF 820/+40-120.DSF", 1, 13, 6},
	    {"Top/Global Scenery/readme.dsf", 1, 8, 17},
	    {"Top/Custom Scenery/-global terrain-/-10+170.dsf", 1, 8, 35},
	    {"Top/Global Scenery/+40-120.txt", 0, -1, -1},
	    {"Top/Global Scenery/+95+000.dsf", 0, -1, -1},  // off the grid: an ordinary file
	    {"Top/Resources/+40-120.dsf", 0, -1, -1},
	};
	// By these rows a .dsf name counts as global under Global Scenery, default scenery/DSF 820 or
	// -global terrain-, with the extension in any case. A .txt there, a .dsf under plain Resources
	// and the off-grid +95+000 do not count.
	std::string text = header(900);
	for (auto& r : rows) text += file_line("0 0 1 1 1 " + kSig + " " + r.path);
	ASSERT_EQ(read_directory(write("directory.txt", text)), 3);
	ASSERT_EQ(sim_info.size(), std::size(rows));
	int cells = 0;
	for (size_t i = 0; i < std::size(rows); ++i) {
		const file_version_struct& v = sim_info[i].back();
		EXPECT_EQ(v.is_global, rows[i].is_global) << rows[i].path;
		if (rows[i].is_global) {
			EXPECT_EQ(v.lat_index, rows[i].lat) << rows[i].path;
			EXPECT_EQ(v.lon_index, rows[i].lon) << rows[i].path;
			// The grid cell is lat + 18 * lon. For +40-120 that is 13 + 18 * 6 = 121, which is
			// also checked on its own below.
			EXPECT_EQ(stg_tile(stg.scenery_available, rows[i].lat + 18 * rows[i].lon), 1) << rows[i].path;
			++cells;
		}
	}
	int total = 0;
	// Summing every cell shows that no tile beyond the global rows was marked.
	for (int c = 0; c < stg_tile_cells; ++c) total += stg_tile(stg.scenery_available, c);
	EXPECT_EQ(total, cells);
	EXPECT_EQ(stg_tile(stg.scenery_available, 121), 1);
	EXPECT_EQ(stg.has_global, 1);
	EXPECT_EQ(stg.has_sim, 1);

	// Reading a manifest without scenery clears the offered tiles.
	ASSERT_EQ(read_directory(write("directory.txt", header(900) + file_line("0 0 1 1 1 " + kSig + " T/a"))), 3);
	// The same sum after the second read must be zero, since that manifest names no tile.
	total = 0;
	for (int c = 0; c < stg_tile_cells; ++c) total += stg_tile(stg.scenery_available, c);
	EXPECT_EQ(total, 0);
	EXPECT_EQ(stg.has_global, 0);

	// find_sector writes the indices through its pointers and returns 1 while the position is on
	// the grid; a trailing slash after the name still parses.
	int lon = 0, lat = 0;
	EXPECT_EQ(find_sector(&lon, &lat, "+40-120.dsf/"), 1);
	EXPECT_EQ(lat, 13);
	EXPECT_EQ(lon, 6);
	EXPECT_EQ(find_sector(&lon, &lat, ""), 1);  // -1, -1 is still on the grid
	// A null path gives 0. The extension match ignores case (".DsF") but needs the dot.
	EXPECT_EQ(is_global_scenery_f(nullptr), 0);
	EXPECT_EQ(is_global_scenery_f("Global Scenery/x.DsF"), 1);
	EXPECT_EQ(is_global_scenery_f("Global Scenery/xdsf"), 0);
	EXPECT_EQ(is_global_scenery_f("global scenery/x.dsf"), 0);  // folder names are case-sensitive
}

// A release as the builder writes it, read and then decided against what a
// checksum pass found on disk.
TEST_F(EngineManifest, ReadThenDecide)
{
	const std::string a1(32, 'a'), a2(32, 'b'), l1(32, 'c'), x(32, 'e');
	// Six histories come from seven lines: a.txt in two versions, moved.txt marked GONE under All
	// and added under Linux, old.txt marked GONE, a Windows-only file, and one tile on disc 1.
	std::string text = header(900) +
	                   file_line("0 0 900 5 10 " + a1 + " All/Resources/a.txt") +
	                   file_line("0 0 901 5 30 " + a2 + " All/Resources/a.txt") +
	                   file_line("0 0 91001 0 0 GONE All/Resources/moved.txt") +
	                   file_line("0 3 901 2 20 " + l1 + " Linux/Resources/moved.txt") +
	                   file_line("0 0 91001 0 0 GONE All/Resources/old.txt") +
	                   file_line("0 2 901 2 40 " + l1 + " Windows/Resources/w.txt") +
	                   "DISK 1\n" + file_line("0 0 901 7 50 " + x + " All/Global Scenery/+40-120.dsf");
	ASSERT_EQ(read_directory(write("directory.txt", text)), 3);
	ASSERT_EQ(sim_info.size(), 6u);
	EXPECT_EQ(sim_info[0].size(), 2u);
	EXPECT_EQ(sim_info[5].back().disk, 1);

	// On disk: a.txt of the older release, moved.txt in its old place (the
	// same destination), old.txt modified, the scenery tile absent.
	const char* have[] = {nullptr, "", "", "NONE", "", "NONE"};
	// Indices follow the histories: 0 a.txt, 1 and 2 the two moved.txt entries, 3 old.txt, 4 the
	// Windows file, 5 the tile.
	sim_info[0].back().sig_have = a1;
	sim_info[1].back().sig_have = l1;
	sim_info[2].back().sig_have = l1;
	sim_info[3].back().sig_have = x;
	// The Windows file gets an empty signature and the tile gets "NONE".
	for (int f = 4; f < 6; ++f) sim_info[f].back().sig_have = have[f];
	scenery_take_all();
	dest_dir_path = dir + "dest/";

	std::vector<std::string> asked;
	// The asker stands in for the user: it records each question's path and answers 1. Only the
	// modified old.txt is expected to be asked about.
	select_alert_set_asker([&](const select_alert_question& q) {
		asked.push_back(q.path);
		return 1;
	});
	ASSERT_EQ(choose_files(), 1);
	// Setting the asker back to null keeps the lambda, which holds a reference to the local
	// vector, from outliving it.
	select_alert_set_asker(nullptr);
	EXPECT_EQ(asked, std::vector<std::string>{dest_dir_path + "Resources/old.txt"});

	struct {
		int install, remove;
	} want[] = {{1, 0}, {0, 0}, {0, 0}, {0, 1}, {0, 0}, {1, 0}};
	for (int f = 0; f < 6; ++f) {
		EXPECT_EQ(sim_info[f].back().install, want[f].install) << f;
		EXPECT_EQ(sim_info[f].back().remove, want[f].remove) << f;
	}
	// Among the files marked to install, a.txt's 30 KB come before the tile's 50, so the tile
	// starts at 30 of 30 + 50 = 80.
	EXPECT_FLOAT_EQ(sim_info[5].back().progress_start, 30.f / 80.f);

	recalc_disk_sizes();
	EXPECT_EQ(stg.count_install, 3);  // a.txt, moved.txt (not yet checked as equal), the tile
	// 100 KB is 30 for a.txt, 20 for moved.txt under Linux and 50 for the tile.
	EXPECT_FLOAT_EQ(stg.total_install_kb, 100);
	EXPECT_EQ(stg.count_delete, 1);  // old.txt; moved.txt lives on under its new entry
}

TEST_F(EngineManifest, NewerFormatIsRefused)
{
	// 901 is one above 900, the newest version this reader accepts in these tests.
	std::string path = write("directory.txt", header(901) + file_line("0 0 1 1 1 " + kSig + " T/a"));
	EXPECT_EQ(read_directory(path), 2);
	ASSERT_EQ(alerts.size(), 1u);
	EXPECT_EQ(alerts[0].kind, alert_warning);
	EXPECT_EQ(alerts[0].line1,
	          "OK I am checking the Tarnwick servers and I am finding file formats that are newer than I can understand!");
	EXPECT_EQ(alerts[0].line2, "In other words, you need to get a new installer!");
	EXPECT_EQ(alerts[0].line3, std::string("No problem... grab it at the download section of ") + ventora_web_site + ".");
	EXPECT_EQ(alerts[0].line4, path);
	// format_status 2 records the refusal, app_done 1 ends the run, and the opener is sent the
	// download page.
	EXPECT_EQ(stg.format_status, 2);
	EXPECT_EQ(app_done, 1);
	EXPECT_TRUE(sim_info.empty());
	EXPECT_EQ(vtest::read_file_bytes(record), std::string(ventora_download_page) + "\n");

	// Wrong keyword or a damaged first line are refused the same way.
	for (std::string text : {std::string("I\n900 version\nSERVERS\n"), std::string("X\n900 version\nINSTALLER\n")}) {
		alerts.clear();
		EXPECT_EQ(read_directory(write("directory.txt", text)), 2);
		EXPECT_EQ(alerts.size(), 1u);
	}
}

TEST_F(EngineManifest, FatalAlerts)
{
	struct {
		const char* name;
		bool create;
		std::string text;
		std::vector<std::string> lines;  // 2..4; the first is checked below
		const char* line1;
	} rows[] = {
	    {"missing file", false, "", {"The file is:", "@path", ""},
	     "I tried to read a directory file that does not exist!"},
	    {"path without a file", true, header(900) + "DIR Top/sub/\n" + file_line("0 0 1 1 1 " + kSig + " more/"),
	     {"This is impossible to download or delete!", "It is:", "Top/sub/more/"},
	     "I am reading the directory text file and found a path that has no file!"},
	    {"line ends before the name", true, header(900) + "DIR Top/\nFILE 0 0 1\n",
	     {"This is impossible to download or delete!", "It is:", "Top/"},
	     "I am reading the directory text file and found a path that has no file!"},
	};
	for (auto& r : rows) {
		alerts.clear();
		// The missing-file row reads a path never written; "@path" in the expected lines stands
		// for the path that was read.
		std::string path = dir + "absent.txt";
		if (r.create) path = write("directory.txt", r.text);
		EXPECT_EQ(read_directory(path), 2) << r.name;
		ASSERT_EQ(alerts.size(), 1u) << r.name;
		EXPECT_EQ(alerts[0].kind, alert_fatal) << r.name;
		EXPECT_EQ(alerts[0].source_file, "Installer-f/utils") << r.name;
		EXPECT_EQ(alerts[0].line1, r.line1) << r.name;
		EXPECT_EQ(alerts[0].line2, r.lines[0]) << r.name;
		EXPECT_EQ(alerts[0].line3, r.lines[1] == "@path" ? path : r.lines[1]) << r.name;
		EXPECT_EQ(alerts[0].line4, r.lines[2] == "@path" ? path : r.lines[2]) << r.name;
		EXPECT_TRUE(sim_info.empty()) << r.name;
		// format_status stays 0: these faults are not taken for a newer format.
		EXPECT_EQ(stg.format_status, 0) << r.name;
	}
}

TEST_F(EngineManifest, HostilePathsRefuseTheManifest)
{
	std::string log_path = dir + "log.txt";
	// xer logs to a file here so the refused line can be looked up afterwards.
	xer.open(log_path);
	// Absolute names, ".." segments that climb out and an empty segment each refuse the manifest.
	// The valid T/ok line before them is not kept.
	const char* names[] = {"/etc/passwd", "Top/../../etc/passwd", "../x", "Top/..", "Top//x", "Top/sub/../../../x"};
	for (const char* name : names) {
		std::string text = header(900) + file_line("0 0 1 1 1 " + kSig + " T/ok") +
		                   file_line("0 0 1 1 1 " + kSig + " " + name);
		EXPECT_EQ(read_directory(write("directory.txt", text)), 2) << name;
		// The whole manifest is dropped and has_sim stays 0, yet no alert is raised, so the log is
		// the only trace of the refusal.
		EXPECT_TRUE(sim_info.empty()) << name;
		EXPECT_EQ(stg.has_sim, 0) << name;
		EXPECT_TRUE(alerts.empty()) << name;
		EXPECT_EQ(stg.format_status, 0) << name;
		EXPECT_EQ(app_done, 0) << name;
	}
	// A hostile DIR text is caught in the joined path.
	EXPECT_EQ(read_directory(write("directory.txt", header(900) + "DIR /abs/\n" +
	                                                    file_line("0 0 1 1 1 " + kSig + " x"))),
	          2);
	xer.close();
	std::string log = vtest::read_file_bytes(log_path);
	// The offending line is logged as it was written, before any DIR text is joined to its name.
	EXPECT_NE(log.find("FILE 0 0 1 1 1 " + kSig + " Top/../../etc/passwd"), std::string::npos) << log;
	// The record file is never created, because the opener does not run.
	EXPECT_FALSE(std::ifstream(record).good());  // no web page for a damaged manifest
}

// Sizes are read in 64 bits; one that is negative, that no disc or
// download comes near (past a petabyte, past 64 bits), or that is not digits
// (an exponent, a fraction, a word of a float reader) refuses the manifest
// and is logged with its line, as a hostile path is. A disc number is a whole
// int: DISK 70000 is disc 70000.
TEST_F(EngineManifest, SizesAreWholeIn64BitsAndImpossibleOnesRefuseTheManifest)
{
	const std::string log_path = dir + "log.txt";
	xer.open(log_path);
	struct row {
		const char* download;
		const char* install;
		double want_download, want_install;  // -1: refused
	} rows[] = {
	    {"4000000001", "+4294967296", 4000000001.0, 4294967296.0},
	    {"1000000000000", "-0", 1e12, 0},
	    {"-1000", "1", -1, -1},
	    {"1", "-1000", -1, -1},
	    {"1000000000001", "1", -1, -1},
	    {"9223372036854775807", "1", -1, -1},
	    {"1", "18446744073709551617", -1, -1},
	    {"1e30", "1", -1, -1},
	    {"1", "nan", -1, -1},
	    {"inf", "1", -1, -1},
	    {"1", "1.5", -1, -1},
	    {"0x10", "1", -1, -1},
	    {"-", "1", -1, -1},
	    {"+-5", "1", -1, -1},
	};
	// By these rows the limit is 1,000,000,000,000 KB: that value is read and one more is refused.
	// A leading + and -0 pass, while a nonzero negative, hex, exponents, fractions, words and a
	// doubled sign are refused.
	for (const row& r : rows) {
		SCOPED_TRACE(std::string(r.download) + " " + r.install);
		// The sizes go on the second FILE line, after a valid one, so a refusal also shows the
		// earlier line being discarded.
		const std::string line = std::string("FILE 0 0 1 ") + r.download + " " + r.install + " " + kSig + " T/big";
		const int got = read_directory(write("directory.txt", header(900) + file_line("0 0 1 1 1 " + kSig + " T/a") + line + "\n"));
		if (r.want_download < 0) {
			EXPECT_EQ(got, 2);
			EXPECT_TRUE(sim_info.empty());
			// Flushing xer puts the logged line in the file before the file is read.
			xer << std::flush;
			EXPECT_NE(vtest::read_file_bytes(log_path).find("impossible size in line: " + line + "\n"), std::string::npos);
			continue;
		}
		ASSERT_EQ(got, 3);
		ASSERT_EQ(sim_info.size(), 2u);
		const file_version_struct& v = sim_info[1].back();
		EXPECT_EQ(v.download_kb, r.want_download);
		EXPECT_EQ(v.install_kb, r.want_install);
		// The file's own download bound follows the size it states.
		EXPECT_GE(listed_size_bound(v.download_kb), (uint64_t)(r.want_download * 1000));
	}
	xer.close();
	EXPECT_TRUE(alerts.empty());

	// DISK takes a whole int, so 70000 is kept as it stands.
	ASSERT_EQ(read_directory(write("directory.txt", header(900) + "DISK 70000\n" + file_line("0 0 1 1 1 " + kSig + " T/a"))), 3);
	ASSERT_EQ(sim_info.size(), 1u);
	EXPECT_EQ(sim_info[0].back().disk, 70000);
}

// A release of large files totals whole, and the disk-space report says what
// it needs: a thousand files of 4,000,000,000 KB wrapped to a negative total
// in 32 bits, which found room on any disk.
TEST_F(EngineManifest, HugeSizesTotalWholeAndTheDiskReportSaysSo)
{
	std::string text = header(900);
	for (int i = 0; i < 1000; ++i)
		text += file_line("0 0 1 4000000000 4000000001 " + kSig + " Top/f" + std::to_string(i));
	ASSERT_EQ(read_directory(write("directory.txt", text)), 3);
	for (file_history_struct& h : sim_info) h.back().sig_have = "NONE";
	scenery_take_all();
	recalc_disk_sizes();
	EXPECT_EQ(stg.count_install, 1000);
	// 1000 × 4000000000 = 4e12 and 1000 × 4000000001 = 4000000001000, both exact in a double.
	EXPECT_EQ(stg.total_download_kb, 4e12);
	EXPECT_EQ(stg.total_install_kb, 4000000001000.0);

	dest_dir_path = dir;
	// The second text closes the report when the space is short.
	const disk_report r = UTIL_disk_report("enough", "short");
	ASSERT_EQ(r.ok, 1);
	EXPECT_EQ(r.enough, 0);
	// 4000000001000 KB / 1024 / 1024 ≈ 3814697.3 GB, so the total reached the report whole rather
	// than wrapped.
	EXPECT_NE(r.text.find("Disk space needed to install: 3814697.3 GB\n\nshort"), std::string::npos) << r.text;
}

TEST_F(EngineManifest, NewInstallerAlert)
{
	new_installer("https://downloads.example/installer.html");
	ASSERT_EQ(alerts.size(), 1u);
	EXPECT_EQ(alerts[0].kind, alert_warning);
	EXPECT_EQ(alerts[0].line1, "There is a newer version of the Ventora web demo installer available.");
	EXPECT_EQ(alerts[0].line2, "I will take you to the web page where you can downoad it.");
	EXPECT_EQ(alerts[0].line3 + alerts[0].line4, "");
	EXPECT_EQ(app_done, 1);
	// Unlike a refused format, this alert leaves format_status at 0.
	EXPECT_EQ(stg.format_status, 0);
	EXPECT_EQ(vtest::read_file_bytes(record), "https://downloads.example/installer.html\n");
}

TEST_F(EngineManifest, WebPageOpener)
{
	struct {
		std::string url;
		const char* opened;  // null: not opened
	} rows[] = {
	    {"http://a.example/x?y=1&z=2", "http://a.example/x?y=1&z=2"},
	    {"www.a.example/page", "http://www.a.example/page"},
	    {"file:///etc/passwd", nullptr},
	    {"/etc/passwd", nullptr},
	    {"--help", nullptr},
	    {"", nullptr},
	    {"https://a.example/" + std::string(481, 'a'), "full"},  // 499 characters
	};
	for (auto& r : rows) {
		// Removing the record first means an address that is not opened leaves no file, which
		// reads back as empty.
		unlink(record.c_str());
		go_to_URL(r.url);
		// "full" marks a row opened unchanged; a null entry expects nothing recorded.
		std::string want = r.opened == nullptr ? "" : (std::string(r.opened) == "full" ? r.url : r.opened) + "\n";
		EXPECT_EQ(vtest::read_file_bytes(record), want) << r.url;
	}
	EXPECT_TRUE(alerts.empty());

	// Longer addresses are opened whole, not refused.
	unlink(record.c_str());
	// 500 characters, one more than the longest row above.
	const std::string longer = "https://a.example/" + std::string(482, 'a');
	go_to_URL(longer);
	EXPECT_EQ(vtest::read_file_bytes(record), longer + "\n");
	EXPECT_TRUE(alerts.empty());

	// No opener on the PATH: logged, the program goes on.
	setenv("PATH", "/nonexistent", 1);
	// With PATH pointing nowhere no opener is found; go_to_URL raises no alert and returns.
	go_to_URL("http://a.example/");
	EXPECT_TRUE(alerts.empty());
}

// Zombie children of this process (state Z in /proc).
int zombie_children()
{
	int zombies = 0;
	// Child pids are listed in the main thread's children file, read here one number at a time.
	std::ifstream kids("/proc/self/task/" + std::to_string(getpid()) + "/children");
	int pid = 0;
	while (kids >> pid) {
		std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
		std::string line;
		std::getline(st, line);
		// The state letter follows ") " after the command name; rfind finds the last ')' in case
		// the name itself holds one.
		const size_t close = line.rfind(')');
		// The length check comes before indexing, so a short or unreadable stat line counts as no
		// zombie.
		if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') ++zombies;
	}
	return zombies;
}

// An opener that outlives the short wait is still reaped when it ends.
TEST_F(EngineManifest, SlowWebPageOpenerIsReaped)
{
	// The new opener sleeps 2.3 s before recording, outlasting the short wait of go_to_URL, so it
	// is still running when the call returns.
	std::ofstream sh(dir + "bin/xdg-open", std::ios::trunc);
	sh << "#!/bin/sh\nsleep 2.3\nprintf '%s\\n' \"$*\" >> '" << record << "'\n";
	sh.close();
	go_to_URL("http://slow.example/");
	// Polls for up to 300 × 10 ms = 3 s for the record to appear.
	for (int i = 0; i < 300 && vtest::read_file_bytes(record).empty(); ++i) usleep(10000);
	EXPECT_EQ(vtest::read_file_bytes(record), "http://slow.example/\n");
	int zombies = 1;
	// Then waits up to 1 s for any zombie child to go; one that stays means the finished opener
	// was not reaped.
	for (int i = 0; i < 100 && (zombies = zombie_children()) > 0; ++i) usleep(10000);
	EXPECT_EQ(zombies, 0);
}

}  // namespace
