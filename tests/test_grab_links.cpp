// The record of a copy's links and the judge of who made each: what it
// takes from a copy made before the record, and how it tells places apart.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "DIzivoz/Files/io_beneath.h"
#include "DIzivoz/Files/io_utils.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "Installer-f/utils.h"
#include "Installer-f/utils_extract.h"
#include "Installer-f/utils_grab.h"
#include "Installer-f/utils_links.h"
#include "tests/support/archive_fixtures.h"
#include "tests/support/child_run.h"
#include "tests/support/grab_release.h"
#include "tests/support/install_driver.h"
#include "tests/support/private_prefs.h"
#include "tests/support/test_files.h"

namespace {


std::string two_digits(int i)
{
	char s[8];
	snprintf(s, sizeof(s), "%02d", i);
	return s;
}

class LinksTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		saved_dest_ = dest_dir_path;
		saved_temp_ = temp_path;
		dest_dir_path = tmp.path() + "copy/";
		temp_path = tmp.path() + "staging/";
		ASSERT_TRUE(vtest::make_folders(dest_dir_path));
		ASSERT_TRUE(vtest::make_folders(temp_path));
	}
	void TearDown() override
	{
		dest_dir_path = saved_dest_;
		temp_path = saved_temp_;
	}

	vtest::temp_folder tmp;
	vtest::private_prefs prefs;

private:
	std::string saved_dest_, saved_temp_;
};

// A copy from before the record holds one wide folder, each of its many
// folders with a link out of the copy that an earlier release may have
// made. However few descriptors the run may open, the record that is begun
// (or that takes in a folder the user put back in place of a found link)
// names every one of them or none, and nothing is made behind any of them.
TEST_F(LinksTest, WideCopyFromBeforeTheRecordIsNeverFollowedOutWhateverDescriptorsAreLeft)
{
	const int kWide = 100;
	const std::string outside = tmp.path() + "outside/";
	struct row {
		const char* how;
		std::string top;     // the wide folder's place in the copy
		std::string record;  // the record before the run; empty: none
	};
	const row rows[] = {
	    {"no record yet", "Resources/wide", ""},
	    {"found link put back as a folder", "Resources/moved/wide", "VENTORA LINK RECORD 1\nfound Resources/moved\n"},
	};
	// Limits just above what the test itself holds, so that the walk of the
	// copy runs out part way, and one with room for a walk that holds few.
	std::vector<int> extra;
	for (int k = 1; k <= 10; ++k) extra.push_back(k);
	extra.push_back(-64);  // the limit itself
	for (const row& r : rows) {
		for (int more : extra) {
			SCOPED_TRACE(std::string(r.how) + ", descriptors " + std::to_string(more));
			ASSERT_EQ(0, system(("rm -rf '" + dest_dir_path + "' '" + outside + "'").c_str()));
			ASSERT_TRUE(vtest::make_folders(dest_dir_path + r.top));
			ASSERT_TRUE(vtest::make_folders(outside));
			std::vector<std::string> expected;
			for (int i = 0; i < kWide; ++i) {
				const std::string d = r.top + "/d" + two_digits(i);
				ASSERT_EQ(0, mkdir((dest_dir_path + d).c_str(), 0755));
				ASSERT_EQ(0, mkdir((outside + two_digits(i)).c_str(), 0755));
				expected.push_back(two_digits(i) + "/");
				ASSERT_EQ(0, symlink((outside + two_digits(i)).c_str(), (dest_dir_path + d + "/evil").c_str()));
			}
			if (!r.record.empty()) {
				ASSERT_TRUE(vtest::write_file_bytes(dest_dir_path + links_record_name, r.record));
			}

			const pid_t child = vtest::fork_process();
			ASSERT_GE(child, 0);
			if (child == 0) {
				// The same calls once with room to spare, on an empty copy: the
				// sanitizers' checks of the types met on the way need
				// descriptors of their own the first time.
				const std::string dest = dest_dir_path;
				dest_dir_path = tmp.path() + "empty/";
				if (mkdir(dest_dir_path.c_str(), 0755) != 0 && errno != EEXIST) _exit(3);
				beneath_mkdir(copy_of_run(), dest_dir_path + "x");
				xer << "\n";
				dest_dir_path = dest;
				const int lowest_free = dup(0);
				close(lowest_free);
				const rlim_t limit = more < 0 ? (rlim_t)-more : (rlim_t)(lowest_free + more);
				struct rlimit was, rl;
				if (getrlimit(RLIMIT_NOFILE, &was) != 0) _exit(2);
				rl = {limit, was.rlim_max};
				if (setrlimit(RLIMIT_NOFILE, &rl) != 0) _exit(2);
				// The record is read, begun or brought up to date here; the
				// walks through the links then have all they need.
				const beneath_copy copy = copy_of_run();
				if (setrlimit(RLIMIT_NOFILE, &was) != 0) _exit(2);
				for (int i = 0; i < kWide; ++i)
					beneath_mkdir(copy, dest_dir_path + r.top + "/d" + two_digits(i) + "/evil/x");
				_exit(0);
			}
			int status = 0;
			ASSERT_EQ(child, waitpid(child, &status, 0));
			ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
			EXPECT_EQ(expected, atest::list_tree(outside));
			// The record, when there is one, names every link below the wide folder or none.
			const std::string text = vtest::read_file_bytes(dest_dir_path + links_record_name);
			int named = 0;
			for (int i = 0; i < kWide; ++i)
				named += text.find("\nfound " + r.top + "/d" + two_digits(i) + "/evil\n") != std::string::npos;
			EXPECT_TRUE(named == 0 || named == kWide) << named;
		}
	}
}

// The link at place below the copy, as a walk meets it.
link_seen link_in_copy(const std::string& place)
{
	link_seen l;
	l.place = place;
	const std::string path = dest_dir_path + place;
	EXPECT_EQ(0, link_identity(AT_FDCWD, path.c_str(), 0, l)) << place;
	EXPECT_EQ(1, is_sim_link(path, &l.text)) << place;
	return l;
}

// The record's lines by kind and place ("made-link Resources/evil"), sorted.
std::vector<std::string> record_lines()
{
	std::vector<std::string> out;
	const std::vector<std::string> lines = vtest::lines_of(vtest::read_file_bytes(dest_dir_path + links_record_name));
	for (size_t i = 1; i < lines.size(); ++i) {
		const std::string& line = lines[i];
		std::string place = line.substr(line.rfind(' ') + 1);
		for (size_t p; (p = place.find("%20")) != std::string::npos;) place.replace(p, 3, " ");
		out.push_back(line.substr(0, line.find(' ')) + " " + place);
	}
	std::sort(out.begin(), out.end());
	return out;
}

// A record a run reads keeps only what it must judge: links whose text
// leads elsewhere, by identity, at the place they stand now. The earlier
// version's lines that knew a link by place become identities where the
// link stands (or where the installer's renames put it); where none stands,
// they vouch for nothing and the record is begun anew from the copy, as a
// damaged or oversized one is: every such link then cannot be told. A
// record brought so far is stable: the next run leaves its file as it is.
TEST_F(LinksTest, RecordKeepsOnlyWhatARunMustJudge)
{
	const std::string outside = tmp.path() + "outside";
	ASSERT_TRUE(vtest::make_folders(outside));
	const std::string fw = "Resources/plugins/VNTM.framework/Versions/";
	auto link = [&](const std::string& place, const std::string& text) {
		ASSERT_TRUE(vtest::make_folders(dest_dir_path + place.substr(0, place.rfind('/'))));
		ASSERT_EQ(0, symlink(text.c_str(), (dest_dir_path + place).c_str())) << place;
	};
	auto add_lines = [&](const std::string& lines) {
		const std::string was = vtest::read_file_bytes(dest_dir_path + links_record_name);
		ASSERT_TRUE(vtest::write_file_bytes(dest_dir_path + links_record_name, was + lines));
	};
	using M = link_maker;
	int n = 0;  // the row's number, naming its folders
	struct row {
		const char* how;
		std::function<void()> setup;
		std::vector<std::string> kept;
		std::vector<std::pair<std::string, M>> makers;
	};
	const row rows[] = {
	    {"a place-only line, its link there",
	     [&] {
		     ASSERT_TRUE(vtest::make_folders(dest_dir_path + "Resources"));
		     ASSERT_EQ(0, vtest::earlier_release_link("Resources/evil", outside));
		     link("Resources/mine", outside);
	     },
	     {"made-link Resources/evil"},
	     {{"Resources/evil", M::program}, {"Resources/mine", M::user}}},
	    {"a place-only line, its link where the framework renames put it",
	     [&] {
		     link(fw + "_Current/evil", outside);
		     add_lines("VENTORA LINK RECORD 1\nmade " + fw + "Current/evil\n");
	     },
	     {"made-link " + fw + "_Current/evil"},
	     {{fw + "_Current/evil", M::program}}},
	    {"a place-only line of a link whose text descends",
	     [&] {
		     link(fw + "Current", "A");
		     add_lines("VENTORA LINK RECORD 1\nmade " + fw + "Current\nfound " + fw + "Current\n");
	     },
	     {},
	     {{fw + "Current", M::program}}},
	    {"a place-only line whose link is not there: the user renamed its folder",
	     [&] {
		     ASSERT_TRUE(vtest::make_folders(dest_dir_path + "Custom Scenery/pack"));
		     ASSERT_EQ(0, vtest::earlier_release_link("Custom Scenery/pack/lib", outside));
		     ASSERT_EQ(0, rename((dest_dir_path + "Custom Scenery/pack").c_str(),
		                         (dest_dir_path + "Custom Scenery/pack_off").c_str()));
		     link("Resources/mine", outside);
		     link("Resources/fw", "A");
	     },
	     {"found-link Custom Scenery/pack_off/lib", "found-link Resources/mine"},
	     {{"Custom Scenery/pack_off/lib", M::unknown}, {"Resources/mine", M::unknown}, {"Resources/fw", M::program}}},
	    {"a place-only line beside the identity line of a link whose text descends, that link gone",
	     [&] {
		     link("Resources/mine", outside);
		     add_lines("VENTORA LINK RECORD 1\nmade Resources/fw\n"
		               "made-link 2049 1000000 1700000000.000000000 A Resources/fw\n");
	     },
	     {},
	     {{"Resources/mine", M::user}}},
	    {"identity lines twice over, one of a link whose text descends, a found link gone",
	     [&] {
		     ASSERT_TRUE(vtest::make_folders(dest_dir_path + "Resources"));
		     ASSERT_EQ(0, vtest::earlier_listed_link("Resources/evil", outside));
		     ASSERT_EQ(0, vtest::earlier_listed_link("Resources/fw", "A"));
		     const std::string text = vtest::read_file_bytes(dest_dir_path + links_record_name);
		     add_lines(text.substr(text.find("made-link")) + "found Resources/old\nfound-link 1 2 0.000000000 / "
		               "Resources/old\ngone Resources/old\n");
	     },
	     {"made-link Resources/evil"},
	     {{"Resources/evil", M::program}}},
	    {"an identity line whose link the user moved",
	     [&] {
		     ASSERT_TRUE(vtest::make_folders(dest_dir_path + "Custom Scenery/pack"));
		     ASSERT_EQ(0, vtest::earlier_listed_link("Custom Scenery/pack/lib", outside));
		     ASSERT_EQ(0, rename((dest_dir_path + "Custom Scenery/pack").c_str(),
		                         (dest_dir_path + "Custom Scenery/pack_off").c_str()));
	     },
	     {"made-link Custom Scenery/pack_off/lib"},
	     {{"Custom Scenery/pack_off/lib", M::program}}},
	    {"identity lines of links beyond the user's link, there or on a disk away, while another moved",
	     [&] {
		     ASSERT_EQ(0, links_record_begin(dest_dir_path));  // before the user's links
		     for (const char* d : {"shared", "usb"}) {
			     ASSERT_TRUE(vtest::make_folders(tmp.path() + d + std::to_string(n)));
			     ASSERT_EQ(0, symlink((tmp.path() + d + std::to_string(n)).c_str(),
			                          (dest_dir_path + (d[0] == 's' ? "Custom Scenery" : "Away")).c_str()));
		     }
		     ASSERT_EQ(0, vtest::earlier_listed_link("Custom Scenery/q", outside));
		     ASSERT_EQ(0, vtest::earlier_listed_link("Away/q", outside));
		     // Made while q still holds its inode: a disk away keeps its links'
		     // inodes, where a deleted link's may come again at once.
		     ASSERT_EQ(0, vtest::earlier_listed_link("evil", outside));
		     // Its disk unplugged.
		     const std::string usb = tmp.path() + "usb" + std::to_string(n);
		     ASSERT_EQ(0, unlink((usb + "/q").c_str()));
		     ASSERT_EQ(0, rmdir(usb.c_str()));
		     ASSERT_EQ(0, rename((dest_dir_path + "evil").c_str(), (dest_dir_path + "evil2").c_str()));
	     },
	     {"made-link Away/q", "made-link Custom Scenery/q", "made-link evil2"},
	     {{"Custom Scenery/q", M::program}, {"evil2", M::program}}},
	    {"an identity line whose link is gone, and the user's link there now",
	     [&] {
		     ASSERT_TRUE(vtest::make_folders(dest_dir_path + "Resources"));
		     ASSERT_EQ(0, vtest::earlier_listed_link("Resources/evil", outside));
		     ASSERT_EQ(0, unlink((dest_dir_path + "Resources/evil").c_str()));
		     // Its inode may come again at once, within one tick of the disk's clock: the text tells.
		     link("Resources/evil", outside + "/deeper");
	     },
	     {},
	     {{"Resources/evil", M::user}}},
	    {"a damaged record",
	     [&] {
		     link("Resources/mine", outside);
		     add_lines("VENTORA LINK RECORD 1\nmade-link 1 2 3\n");
	     },
	     {"found-link Resources/mine"},
	     {{"Resources/mine", M::unknown}}},
	    {"a record of 100,000 lines, as the earlier version grew it",
	     [&] {
		     link("Resources/mine", outside);
		     link(fw + "Current", "A");
		     std::string lines = "VENTORA LINK RECORD 1\n";
		     for (int i = 0; i < 100000; ++i)
			     lines += "made-link 2049 " + std::to_string(1000000 + i) + " 1700000000.000000000 A " + fw + "Current\n";
		     add_lines(lines);
	     },
	     {},
	     {{"Resources/mine", M::user}, {fw + "Current", M::program}}},
	    {"a record past its bound",
	     [&] {
		     link("Resources/mine", outside);
		     std::string lines = "VENTORA LINK RECORD 1\n";
		     while (lines.size() <= (16u << 20))
			     lines += "made-link 2049 1000000 1700000000.000000000 A " + fw + "Current\n";
		     add_lines(lines);
	     },
	     {"found-link Resources/mine"},
	     {{"Resources/mine", M::unknown}}},
	};
	for (const row& r : rows) {
		SCOPED_TRACE(r.how);
		dest_dir_path = tmp.path() + "copy" + std::to_string(++n) + "/";
		ASSERT_TRUE(vtest::make_folders(dest_dir_path));
		r.setup();
		const beneath_copy copy = copy_of_run();
		EXPECT_EQ(r.kept, record_lines());
		for (const auto& m : r.makers) EXPECT_EQ((int)m.second, (int)copy.links->maker(link_in_copy(m.first))) << m.first;
		struct stat before, after;
		ASSERT_EQ(0, stat((dest_dir_path + links_record_name).c_str(), &before));
		links_start_run();
		ASSERT_EQ(0, stat((dest_dir_path + links_record_name).c_str(), &after));
		EXPECT_EQ(before.st_ino, after.st_ino);
		EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
		for (const auto& m : r.makers) EXPECT_EQ((int)m.second, (int)copy.links->maker(link_in_copy(m.first))) << m.first;
	}
}

// The earlier version's list of every link it made is read, never written:
// a link it lists in a folder two copies share is the installer's to the
// other copy, also when the line before it was cut short by a full disk and
// the next append joined it; a list that does not open with its header
// lists nothing.
TEST_F(LinksTest, EarlierListIsReadNeverWrittenAndRecoversALineCutShort)
{
	const std::string outside = tmp.path() + "outside", shared = tmp.path() + "shared";
	ASSERT_TRUE(vtest::make_folders(outside));
	ASSERT_TRUE(vtest::make_folders(shared));
	ASSERT_EQ(0, symlink(shared.c_str(), (dest_dir_path + "Custom Scenery").c_str()));
	ASSERT_EQ(0, vtest::earlier_listed_link("Custom Scenery/q", outside));
	// This copy's record knows nothing of it: another copy made it.
	ASSERT_EQ(0, unlink((dest_dir_path + links_record_name).c_str()));
	const std::string list = prefs(links_made_list_name);
	const std::string text = vtest::read_file_bytes(list);
	const std::string line = text.substr(text.find("made-link"));
	const std::string header = "VENTORA LINKS MADE 1\n";
	struct row {
		const char* how;
		std::string list;
		link_maker maker;
	};
	const row rows[] = {
	    {"as written", text, link_maker::program},
	    {"after a line cut short", header + "made-link 5 6 0.000000000 /x /y/z" + line, link_maker::program},
	    {"after lines that do not parse", header + "made-link\nmade-link 1\n\n%%%\n" + line, link_maker::program},
	    {"without its header", line, link_maker::user},
	    {"its header only on a later line", "junk\n" + header + line, link_maker::user},
	    {"naming another text", header + line.substr(0, line.find(' ', 40)) + " /elsewhere " +
	                                line.substr(line.rfind(' ') + 1),
	     link_maker::user},
	};
	for (const row& r : rows) {
		SCOPED_TRACE(r.how);
		ASSERT_TRUE(vtest::write_file_bytes(list, r.list));
		links_start_run();  // the list is read as a run begins
		const beneath_copy copy = copy_of_run();
		EXPECT_EQ((int)r.maker, (int)copy.links->maker(link_in_copy("Custom Scenery/q")));
		EXPECT_EQ(r.list, vtest::read_file_bytes(list));
	}
}

// An application's executable in a folder the user moved out of the copy and
// linked back is written there and made runnable there, with no error.
TEST_F(LinksTest, ExecutableBehindTheUsersLinkIsMadeRunnableWithoutError)
{
	const std::string outside = tmp.path() + "outside";
	ASSERT_EQ(0, links_record_begin(dest_dir_path));
	ASSERT_TRUE(vtest::make_folders(outside + "/MacOS"));
	ASSERT_TRUE(vtest::make_folders(dest_dir_path + "Ventora.app"));
	ASSERT_EQ(0, symlink(outside.c_str(), (dest_dir_path + "Ventora.app/Contents").c_str()));
	const std::string archive = temp_path + "Ventora.zip";
	ASSERT_TRUE(vtest::write_file_bytes(archive, vtest::make_zip_bytes("Ventora", "mac binary", 0644, 1500000000, false)));
	extract_job job = extract_job_take(copy_of_run(), -1, archive, dest_dir_path + "Ventora.app/Contents/MacOS/Ventora");
	extract_job_run(job);
	EXPECT_EQ(0, job.error);
	EXPECT_EQ(0, job.chmod_error);
	EXPECT_EQ("mac binary", vtest::read_file_bytes(outside + "/MacOS/Ventora"));
	EXPECT_EQ(0755u, vtest::file_mode(outside + "/MacOS/Ventora"));
}

}  // namespace
