// The record of a copy's links and the judge of who made each: what it
// takes from a copy made before the record, and how it tells places apart.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DIzivoz/Files/io_beneath.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "Installer-f/utils.h"
#include "Installer-f/utils_extract.h"
#include "Installer-f/utils_grab.h"
#include "Installer-f/utils_links.h"
#include "tests/support/archive_fixtures.h"
#include "tests/support/grab_release.h"
#include "tests/support/test_files.h"

namespace {

void make_path(const std::string& path) { ASSERT_EQ(0, system(("mkdir -p '" + path + "'").c_str())) << path; }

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
		make_path(dest_dir_path);
		make_path(temp_path);
	}
	void TearDown() override
	{
		dest_dir_path = saved_dest_;
		temp_path = saved_temp_;
	}

	vtest::temp_folder tmp;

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
			make_path(dest_dir_path + r.top);
			make_path(outside);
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

			const pid_t child = fork();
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

// The judge by a record the copy holds: a place spelt in another case than
// the link the installer made or found there is never the user's, as on a
// folder that ignores case it is the same link; nor is a link below a found
// place whose folder has not been walked.
TEST_F(LinksTest, PlaceMatchingTheRecordInAnyCaseIsNeverTheUsers)
{
	make_path(dest_dir_path + "Resources");
	ASSERT_EQ(0, symlink("/", (dest_dir_path + "Resources/Old").c_str()));  // stays found
	ASSERT_TRUE(vtest::write_file_bytes(dest_dir_path + links_record_name,
	                                    "VENTORA LINK RECORD 1\nmade Resources/Foo\nfound Resources/Old\n"));
	const beneath_copy copy = copy_of_run();
	ASSERT_TRUE(copy.links);
	struct row {
		const char* place;
		link_maker maker;
	};
	const row rows[] = {
	    {"Resources/Foo", link_maker::program},      {"Resources/foo", link_maker::program},
	    {"RESOURCES/FOO", link_maker::program},      {"Resources/Old", link_maker::unknown},
	    {"resources/old", link_maker::unknown},      {"Resources/Old/x", link_maker::unknown},
	    {"Resources/oLD/deeper/x", link_maker::unknown}, {"Resources/Foo2", link_maker::user},
	    {"Resources/Oldies/x", link_maker::user},    {"Resources/Foo/x", link_maker::user},
	    {"Resources/Other", link_maker::user},
	};
	for (const row& r : rows) {
		link_seen link;
		link.place = r.place;
		link.text = "/";
		EXPECT_EQ((int)r.maker, (int)copy.links->maker(link)) << r.place;
	}
}

// An application's executable in a folder the user moved out of the copy and
// linked back is written there and made runnable there, with no error.
TEST_F(LinksTest, ExecutableBehindTheUsersLinkIsMadeRunnableWithoutError)
{
	const std::string outside = tmp.path() + "outside";
	ASSERT_EQ(0, links_record_begin(dest_dir_path));
	make_path(outside + "/MacOS");
	make_path(dest_dir_path + "Ventora.app");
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
