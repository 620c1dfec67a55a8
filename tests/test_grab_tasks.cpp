// Checksum pass and DVD copy-unpack on worker pools.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DIzivoz/Files/io_archive.h"
#include "DIzivoz/Files/io_utils.h"
#include "DIzivoz/GenC/hl_alert.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/GenH/hl_stg.h"
#include "Installer-f/utils.h"
#include "Installer-f/utils_dirs.h"
#include "Installer-f/utils_grab.h"
#include "Installer-f/utils_links.h"
#include "Installer-f/utils_tasks.h"
#include "tests/support/archive_fixtures.h"
#include "tests/support/grab_fixture.h"
#include "tests/support/grab_release.h"
#include "tests/support/install_driver.h"
#include "tests/support/http_server.h"
#include "tests/support/test_files.h"

namespace {

// Fixture for the checksum pass and the DVD copy and unpack: on top of the base engine fixture it
// points the engine's staging folder, disc folder and install name into the test's temporary
// folder, and after each test it stops whatever checksum or DVD workers are still running. Tests
// fill sim_info through add or load, create the destination folders with make_dirs, and drive
// install_files with run_disc.
class TasksTest : public vtest::EngineGlobalsTest {
protected:
	void SetUp() override
	{
		// Base setup runs first, before any path below is built from tmp.path().
		EngineGlobalsTest::SetUp();
		temp_path = tmp.path() + "staging/";
		// Only the staging folder is made here; the disc folder is not, and the mkdir result is
		// ignored.
		mkdir(temp_path.c_str(), 0700);
		dvd_path = tmp.path() + "dvd/";
		install_name = "Ventora Demo";
	}
	// Stops any checksum or DVD pool a test left running before the base fixture resets the
	// globals and the temporary folder, so no worker outlives the test; the processor count is
	// reset to 0 for the next test.
	void TearDown() override
	{
		checksum_directory_kill();
		install_files_kill();
		tasks_set_processor_count(0);
		EngineGlobalsTest::TearDown();
	}
	// Appends a history holding only this version to sim_info and returns that version; load
	// writes disk and install through the reference before it calls add again.
	file_version_struct& add(const std::string& path, const std::string& sig, int platform = 0)
	{
		file_version_struct v;
		v.platform = platform;
		v.path = path;
		v.sig_want = sig;
		// The new history's only entry is v, so sim_info.back().back() below is this version.
		sim_info.push_back(file_history_struct{v});
		return sim_info.back().back();
	}
	// Loads files as a manifest and marks every file to install.
	void load(const std::vector<vtest::grab_file>& files)
	{
		// The "Top/" prefix matches the top folder that write_archives is given. A gone file is
		// signed "GONE" and never marked to install; every other file is signed with the MD5 of
		// its bytes.
		for (const auto& f : files) {
			file_version_struct& v = add("Top/" + f.rel, f.gone ? "GONE" : vtest::md5_hex(f.data), f.platform);
			v.disk = f.disk;
			v.install = f.gone ? 0 : 1;
		}
	}
	// Runs install_files until it stops being busy.
	int run_disc(int& next_file, int disk)
	{
		// Polls install_files up to 20000 times with 200 µs sleeps between calls, so the workers
		// get time to progress, and returns its first non-zero answer. In these tests 1 means the
		// run ended, 2 means another disc is wanted, and 3 means an error waits in
		// install_files_get_error.
		for (int i = 0; i < 20000; ++i) {
			int r = install_files(next_file, disk);
			if (r != 0) return r;
			usleep(200);
		}
		// -1 means the run was still busy when the polling ran out; no test expects this answer.
		return -1;
	}
};

// With no destination folder, the first call ends the pass and never creates a pool: a file that
// should exist gets "NONE" and does not match, while a file signed "NONE" (one that should be
// absent) matches.
TEST_F(TasksTest, ChecksumOfAMissingDestinationMarksEverythingAbsentAtOnce)
{
	add("Top/a.txt", vtest::md5_hex("a"));
	add("Top/none.txt", "NONE");
	int next_file = 0;
	// Progress starts at -5 to show that this path never writes it.
	float progress = -5;
	EXPECT_EQ(1, checksum_directory(next_file, progress));
	EXPECT_EQ(nullptr, checksum_workers);
	EXPECT_EQ("NONE", sim_info[0].back().sig_have);
	EXPECT_EQ(0, sim_info[0].back().have_is_want);
	EXPECT_EQ(1, sim_info[1].back().have_is_want);
	EXPECT_EQ(-5, progress);
}

// first_progress is the progress after the first call, read as queued files over all files. With
// one processor, four tasks of ten files queue 40 of 100 files, giving 0.4. Every other row queues
// all of its files at once: 4 processors give 16 tasks for 100 files, 1 processor gives 4 tasks
// for 25 files, and 3 processors cover 7 files.
TEST_F(TasksTest, ChecksumBatchesTenFilesPerTaskFourTasksPerThread)
{
	struct row {
		int processors;
		int files;
		float first_progress;
	};
	for (row r : {row{1, 100, 0.4f}, row{4, 100, 1.0f}, row{1, 25, 1.0f}, row{3, 7, 1.0f}}) {
		SCOPED_TRACE(r.processors);
		SCOPED_TRACE(r.files);
		sim_info.clear();
		// Each row starts from an empty destination that holds only its Res folder, so nothing
		// from the previous row is checksummed.
		ASSERT_EQ(0, system(("rm -rf '" + dest_dir_path + "' && mkdir -p '" + dest_dir_path + "Res'").c_str()));
		for (int f = 0; f < r.files; ++f) {
			const std::string data = "file " + std::to_string(f);
			const std::string rel = "Res/f" + std::to_string(f) + ".txt";
			// Files cycle through five kinds by f % 5; an empty file counts as unreadable, so it
			// ends up "NONE" just like an absent one.
			switch (f % 5) {
			case 0: vtest::write_file_bytes(dest_dir_path + rel, data); break;           // current
			case 1: vtest::write_file_bytes(dest_dir_path + rel, data + " old"); break;  // differs
			case 2: vtest::write_file_bytes(dest_dir_path + rel, ""); break;             // empty: unreadable
			case 3: break;                                                               // absent
			case 4: vtest::write_file_bytes(dest_dir_path + rel, data); break;           // other platform
			}
			// Kind 4 is given platform 1 and the rest platform 3; the checks below show that only
			// the platform-3 files are checksummed.
			file_version_struct& v = add("Top/" + rel, vtest::md5_hex(data), f % 5 == 4 ? 1 : 3);
			// This value survives only on files the pass skips, which makes kind 4 detectable.
			v.sig_have = "untouched";
		}
		vtest::temp_folder logdir;
		// A log is opened so the pass's start and end markers can be checked below.
		xer.open(logdir.path() + "log.txt");
		tasks_set_processor_count(r.processors);
		int next_file = 0;
		float progress = 0;
		// The first call is checked on its own, because it queues the first batch and sets the
		// progress.
		int done = checksum_directory(next_file, progress);
		EXPECT_FLOAT_EQ(r.first_progress, progress);
		// Polls until the pass reports done, for at most 20000 calls with 100 µs sleeps.
		for (int i = 0; i < 20000 && !done; ++i) {
			usleep(100);
			done = checksum_directory(next_file, progress);
		}
		xer.close();
		// ASSERT so the per-file checks never run on a pass that did not finish.
		ASSERT_EQ(1, done);
		EXPECT_EQ(r.files, next_file);
		EXPECT_FLOAT_EQ(1.0f, progress);
		// The worker pool is deleted once the pass ends.
		EXPECT_EQ(nullptr, checksum_workers);
		for (int f = 0; f < r.files; ++f) {
			const file_version_struct& v = sim_info[f].back();
			switch (f % 5) {
			case 0: EXPECT_EQ(v.sig_want, v.sig_have) << f; EXPECT_EQ(1, v.have_is_want); break;
			case 1: EXPECT_EQ(vtest::md5_hex("file " + std::to_string(f) + " old"), v.sig_have); EXPECT_EQ(0, v.have_is_want); break;
			case 2:
			case 3: EXPECT_EQ("NONE", v.sig_have) << f; EXPECT_EQ(0, v.have_is_want); break;
			case 4: EXPECT_EQ("untouched", v.sig_have) << f; break;
			}
		}
		const std::string log = vtest::read_file_bytes(logdir.path() + "log.txt");
		// Both markers must be in the log, with the start marker written before the end marker.
		const size_t start = log.find(" Start of MD5 at ");
		const size_t end = log.find(" End of MD5 at ");
		EXPECT_NE(std::string::npos, start);
		EXPECT_NE(std::string::npos, end);
		EXPECT_LT(start, end);
	}
}

TEST_F(TasksTest, ChecksumKillWaitsForOutstandingTasks)
{
	// The destination exists, so the pass does not end at once as it does when the destination is
	// missing.
	mkdir(dest_dir_path.c_str(), 0755);
	// None of these files exists, so every one of them goes through the workers.
	for (int f = 0; f < 200; ++f) add("Top/f" + std::to_string(f), vtest::md5_hex("x"));
	tasks_set_processor_count(2);
	int next_file = 0;
	float progress = 0;
	// With 2 processors, the first call queues only part of the 200 files and returns 0 (busy), so
	// the kill below meets outstanding tasks.
	EXPECT_EQ(0, checksum_directory(next_file, progress));
	checksum_directory_kill();
	EXPECT_EQ(nullptr, checksum_workers);
	// A second kill with no pool left only has to return; the test checks nothing else.
	checksum_directory_kill();  // nothing left: no effect
}

// Each file entry lists its path, data, mode, whether it is a link, its platform and its disc.
// Disc 1 is installed up to the first wanted file on disc 2, the run then asks for disc 2, and
// disc 2 finishes the run. Files keep their modes, except the file inside the application folder,
// which ends up 0755.
TEST_F(TasksTest, DvdCopyUnpackRunsDiscByDisc)
{
	const std::vector<vtest::grab_file> files = {
	    {"Resources/a.txt", "alpha", 0640, false, 0, 1},
	    {"Ventora.app/Contents/MacOS/Ventora", "#!/bin/sh\n", 0644, false, 0, 1},
	    {"Resources/skip.txt", "unwanted", 0644, false, 1, 2},  // another platform, on disc 2
	    {"Resources/link", "a.txt", 0777, true, 0, 1},
	    {"Custom Scenery/Global Scenery/+40-120.dsf", "tile bytes", 0644, false, 0, 1},
	    {"Resources/b.txt", "bravo", 0600, false, 0, 2},
	    // A link in an application folder: its target keeps its mode.
	    {"Ventora.app/Contents/MacOS/helper", "Ventora", 0777, true, 0, 2},
	};
	vtest::write_archives(dvd_path + install_name + "/", "Top", files);
	load(files);
	// Index 2 is skip.txt; it is unmarked after load so that the runs pass over it.
	sim_info[2].back().install = 0;
	// The destination folders must exist before install_files writes into them.
	ASSERT_EQ(0, make_dirs());

	tasks_set_processor_count(2);
	int next_file = 0;
	// Answer 2: disc 1's files are in and disc 2 is wanted.
	EXPECT_EQ(2, run_disc(next_file, 1));
	EXPECT_EQ("alpha", vtest::read_file_bytes(dest_dir_path + "Resources/a.txt"));
	EXPECT_EQ(0640u, vtest::file_mode(dest_dir_path + "Resources/a.txt"));
	EXPECT_EQ(0755u, vtest::file_mode(dest_dir_path + "Ventora.app/Contents/MacOS/Ventora"));
	std::string target;
	EXPECT_EQ(1, is_sim_link(dest_dir_path + "Resources/link", &target));
	EXPECT_EQ("a.txt", target);
	EXPECT_EQ("tile bytes", vtest::read_file_bytes(dest_dir_path + "Custom Scenery/Global Scenery/+40-120.dsf"));
	EXPECT_FALSE(vtest::path_exists(dest_dir_path + "Resources/b.txt"));
	// Index 5 is b.txt, the first wanted file on disc 2. skip.txt, on disc 2 at index 2, is passed
	// over because it is not marked to install.
	EXPECT_EQ(5, next_file);

	EXPECT_EQ(1, run_disc(next_file, 2));
	EXPECT_EQ("bravo", vtest::read_file_bytes(dest_dir_path + "Resources/b.txt"));
	EXPECT_FALSE(vtest::path_exists(dest_dir_path + "Resources/skip.txt"));
	// Both pools are deleted once the last disc ends the run.
	EXPECT_EQ(nullptr, copy_pool);
	EXPECT_EQ(nullptr, unzip_pool);
	EXPECT_EQ(1, is_sim_link(dest_dir_path + "Ventora.app/Contents/MacOS/helper", nullptr));
	// a.txt is checked again after disc 2 to show that disc 2's link into the application folder
	// left a.txt's mode alone.
	EXPECT_EQ(0640u, vtest::file_mode(dest_dir_path + "Resources/a.txt"));
	// Every installed index, that is every index but 2, records the signature it wanted as the one
	// it has.
	for (int f : {0, 1, 3, 4, 5, 6}) {
		EXPECT_EQ(1, sim_info[f].back().have_is_want) << f;
		EXPECT_EQ(sim_info[f].back().sig_want, sim_info[f].back().sig_have) << f;
	}
	EXPECT_EQ(0, sim_info[2].back().have_is_want);
	std::vector<std::string> names;
	std::vector<int> types;
	EXPECT_EQ(0, opensave_getitems(temp_path, 0, names, types));  // every copy was removed
	std::string msg = "x";
	// msg starts as "x" so that the check shows install_files_get_error clearing it when there is
	// no error.
	EXPECT_EQ(0, install_files_get_error(msg));
	EXPECT_EQ("", msg);
}

TEST_F(TasksTest, DvdKillFinishesEveryQueuedFileAndDeletesThePools)
{
	std::vector<vtest::grab_file> files;
	// 15 more files than the copy pool holds, so some files are still unqueued when the kill
	// comes.
	const int total = dvd_pool_tasks + 15;
	for (int i = 0; i < total; ++i) files.push_back({"Resources/f" + std::to_string(i) + ".txt", "data " + std::to_string(i)});
	vtest::write_archives(dvd_path + install_name + "/", "Top", files);
	load(files);
	ASSERT_EQ(0, make_dirs());
	int next_file = 0;
	// This single call feeds the copy pool to capacity and returns 0 (busy).
	EXPECT_EQ(0, install_files(next_file, 0));
	EXPECT_EQ(dvd_pool_tasks, next_file);  // as many as the copy pool holds
	// The kill must finish every queued file before it deletes the pools.
	install_files_kill();
	EXPECT_EQ(nullptr, copy_pool);
	EXPECT_EQ(nullptr, unzip_pool);
	// Exactly the queued files arrive; the 15 that were never queued do not.
	for (int i = 0; i < total; ++i)
		EXPECT_EQ(i < dvd_pool_tasks, vtest::path_exists(dest_dir_path + files[i].rel)) << i;
}

// Each call retires the unpacked tasks, hands the copied ones on and feeds
// last, so every call leaves the copy pool full again until the list runs
// out: both stages are kept busy between a page's calls.
TEST_F(TasksTest, DvdEveryCallLeavesTheCopyPoolFull)
{
	std::vector<vtest::grab_file> files;
	// Five pools' worth of files, so the pool is refilled over many calls.
	const int total = 5 * dvd_pool_tasks;
	for (int i = 0; i < total; ++i) files.push_back({"Resources/f" + std::to_string(i) + ".txt", "data " + std::to_string(i)});
	vtest::write_archives(dvd_path + install_name + "/", "Top", files);
	load(files);
	ASSERT_EQ(0, make_dirs());
	tasks_set_processor_count(2);
	int next_file = 0, r = 0, calls = 0, handed_on = 0;
	// calls counts only the busy answers and caps the loop at 200000 calls.
	while ((r = install_files(next_file, 0)) == 0 && ++calls < 200000) {
		// The pool can only be full while files remain to feed it; once the list runs out it
		// drains.
		if (next_file < total) {
			EXPECT_EQ(dvd_pool_tasks, copy_pool->count_total_tasks()) << "call " << calls;
		}
		// Counts the calls after which the unpack stage held work, which shows that copied tasks
		// were handed on between calls.
		handed_on += unzip_pool->count_total_tasks() > 0;
		usleep(200);
	}
	EXPECT_EQ(1, r);
	EXPECT_GT(handed_on, 0);
	for (int i = 0; i < total; ++i) EXPECT_EQ("data " + std::to_string(i), vtest::read_file_bytes(dest_dir_path + files[i].rel)) << i;
}

// Large archives are fed only while the bytes in flight stay within the
// bound (one at least), so their copies never pile up in the temporary
// folder; every file still arrives.
TEST_F(TasksTest, DvdLargeArchivesInFlightStayWithinTheByteBound)
{
	std::vector<vtest::grab_file> files;
	// The archives are small on disk; only the listed download_kb set below makes them count as
	// large.
	for (int i = 0; i < 12; ++i) files.push_back({"Resources/big" + std::to_string(i) + ".dat", vtest::noise(3000 + i, i)});
	vtest::write_archives(dvd_path + install_name + "/", "Top", files);
	load(files);
	// Listed as 30 MB archives: two fit within the bound, a third does not.
	for (auto& history : sim_info) history.back().download_kb = 30 * 1024;
	ASSERT_EQ(0, make_dirs());
	tasks_set_processor_count(2);
	// most keeps the largest number of tasks held across both pools after any call.
	int next_file = 0, r = 0, calls = 0, most = 0;
	while ((r = install_files(next_file, 0)) == 0 && ++calls < 200000) {
		// The bound is checked over both pools together: a copied archive still counts until it
		// has been unpacked.
		most = std::max(most, copy_pool->count_total_tasks() + unzip_pool->count_total_tasks());
		usleep(200);
	}
	EXPECT_EQ(1, r);
	// Exactly 2: the bound is reached but never passed.
	EXPECT_EQ(2, most);
	for (const vtest::grab_file& f : files)
		EXPECT_EQ(vtest::md5_hex(f.data), vtest::md5_hex(vtest::read_file_bytes(dest_dir_path + f.rel))) << f.rel;
}

// Files made in the temporary folder while a run goes on.
class created_in {
public:
	// Opens a non-blocking inotify descriptor and watches folder for created entries only; the
	// result of adding the watch is not checked.
	explicit created_in(const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
	{
		inotify_add_watch(fd_, folder.c_str(), IN_CREATE);
	}
	~created_in() { close(fd_); }
	// Drains every pending event and adds one per event to a running total, so each call returns
	// all creates since construction. The read fails once no events are pending, because the
	// descriptor is non-blocking, and that ends the loop.
	int count()
	{
		alignas(inotify_event) char buf[65536];
		ssize_t n;
		while ((n = read(fd_, buf, sizeof buf)) > 0)
			for (char* p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
				++count_;
		return count_;
	}

private:
	int fd_;
	// A cumulative total across calls to count.
	int count_ = 0;
};

// An unpacked small copy is written over by a later one (a new file in the
// temporary folder for every archive slows every later create): archives
// longer and shorter than the copy they replace still unpack to their own
// bytes, and nothing is left once the run is done.
TEST_F(TasksTest, DvdCopiesAreWrittenOverRatherThanMadeForEveryFile)
{
	std::vector<vtest::grab_file> files;
	// Even-numbered files are noise of 20000 + 97·i bytes and odd-numbered files are short text,
	// so each archive alternates between being longer and shorter than the copy it may replace.
	for (int i = 0; i < 4 * dvd_pool_tasks; ++i)
		files.push_back({"Resources/set" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".dat",
		                 i % 2 ? "data " + std::to_string(i) : vtest::noise(20000 + 97 * i, i)});
	// Too large to keep for reuse: removed once unpacked.
	files.push_back({"Resources/large.dat", vtest::noise(1200000, 7)});
	vtest::write_archives(dvd_path + install_name + "/", "Top", files);
	load(files);
	// The listed install size is taken from the real size, in units of 1000 bytes plus one: the
	// 1200000-byte file lists as 1201, and "data 3" (6 bytes) lists as 1.006.
	for (size_t i = 0; i < files.size(); ++i) sim_info[i].back().install_kb = files[i].data.size() / 1000.0f + 1;
	ASSERT_EQ(0, make_dirs());
	tasks_set_processor_count(2);
	// The watch starts just before the run, so only creates made by the run are counted.
	created_in temp(temp_path);
	int next_file = 0;
	EXPECT_EQ(1, run_disc(next_file, 0));
	std::string msg;
	EXPECT_EQ(0, install_files_get_error(msg)) << msg;
	for (const vtest::grab_file& f : files)
		EXPECT_EQ(vtest::md5_hex(f.data), vtest::md5_hex(vtest::read_file_bytes(dest_dir_path + f.rel))) << f.rel;
	// At most one copy for each task the two pools hold at once.
	EXPECT_LE(temp.count(), 2 * dvd_pool_tasks);
	std::vector<std::string> names;
	std::vector<int> types;
	// The staging folder is empty after the run: the large copy and every reused copy have been
	// removed.
	EXPECT_EQ(0, opensave_getitems(temp_path, 0, names, types));
}

// A copy that fails where an earlier copy was to be written over leaves no
// earlier archive under the failed file's name.
TEST_F(TasksTest, DvdFailedCopyOverAnEarlierCopyLeavesNothingBehind)
{
	std::vector<vtest::grab_file> files;
	for (int i = 0; i < 120; ++i) files.push_back({"Resources/f" + std::to_string(i) + ".txt", "data " + std::to_string(i)});
	vtest::write_archives(dvd_path + install_name + "/", "Top", files);
	load(files);
	ASSERT_EQ(0, make_dirs());
	// Only the archive for index 100 is missing; the other 119 files copy normally.
	std::remove((dvd_path + install_name + "/Top/Resources/f100.txt.zip").c_str());
	tasks_set_processor_count(2);
	int next_file = 0;
	EXPECT_EQ(3, run_disc(next_file, 0));
	std::string msg;
	EXPECT_NE(0, install_files_get_error(msg));
	EXPECT_NE(std::string::npos, msg.find("f100.txt.zip")) << msg;
	// The name follows the signature, underscore, list index pattern that the naming test below
	// checks.
	EXPECT_FALSE(vtest::path_exists(temp_path + vtest::md5_hex("data 100") + "_100.zip"));
	// The kill finishes the tasks still queued, so the staging folder can be checked afterwards.
	install_files_kill();
	std::vector<std::string> names;
	std::vector<int> types;
	// On failure, the first leftover name is printed.
	EXPECT_EQ(0, opensave_getitems(temp_path, 0, names, types)) << (names.empty() ? "" : names[0]);
}

// A copy on a disk that holds no links, installed from the disc: the first
// link that cannot be made stops the run with the disk's reason, once; going
// on, the release's other links fail the same way without asking again, and
// every other file installs.
TEST_F(TasksTest, DvdInstallOntoADiskWithoutLinksAsksOnce)
{
	// Three framework links that the disk refuses, placed between two plain files.
	const std::string fw = "Resources/plugins/VNTM.framework/";
	const std::vector<vtest::grab_file> files = {
	    {"Resources/a.txt", "alpha"},
	    {fw + "Versions/Current", "A", 0777, true},
	    {fw + "VNTM", "Versions/Current/VNTM", 0777, true},
	    {fw + "Resources", "Versions/Current/Resources", 0777, true},
	    {"Resources/b.txt", "bravo"},
	};
	vtest::write_archives(dvd_path + install_name + "/", "Top", files);
	load(files);
	ASSERT_EQ(0, make_dirs());
	// Called before the run, so the run starts with no answer remembered about links.
	links_start_run();
	// The refusal lasts for the rest of the test, including every resumed run.
	vtest::disk_without_links refused;
	tasks_set_processor_count(1);
	int next_file = 0, asked = 0, r = 0;
	// After each answer 3, the run is resumed from the same next_file; a second 3 for the later
	// links would fail the asked count.
	while ((r = run_disc(next_file, 0)) == 3) {
		std::string msg;
		EXPECT_EQ(err_no_links, install_files_get_error(msg)) << msg;
		++asked;
	}
	EXPECT_EQ(1, r);
	EXPECT_EQ(1, asked);
	EXPECT_EQ("alpha", vtest::read_file_bytes(dest_dir_path + "Resources/a.txt"));
	EXPECT_EQ("bravo", vtest::read_file_bytes(dest_dir_path + "Resources/b.txt"));
}

TEST_F(TasksTest, DvdCopyAndUnpackFailuresAreReported)
{
	struct row {
		const char* what;
		bool remove_archive;   // the copy fails
		bool corrupt_archive;  // the unpack fails
		bool other_bytes;      // the archive holds other bytes than the manifest signs
	};
	// Each row breaks the single archive in one way: missing, not an archive, or an archive of
	// other bytes.
	for (row r : {row{"copy", true, false, false}, row{"unpack", false, true, false},
	              row{"other bytes", false, false, true}}) {
		SCOPED_TRACE(r.what);
		sim_info.clear();
		const std::vector<vtest::grab_file> files = {{"Resources/a.txt", "alpha"}};
		vtest::write_archives(dvd_path + install_name + "/", "Top", files);
		load(files);
		ASSERT_EQ(0, make_dirs());
		const std::string source = dvd_path + install_name + "/Top/Resources/a.txt.zip";
		if (r.remove_archive) std::remove(source.c_str());
		if (r.corrupt_archive) vtest::write_file_bytes(source, "this is not a zip archive");
		if (r.other_bytes) vtest::write_file_bytes(source, vtest::make_zip_bytes("a.txt", "omega", 0644, 1700000000, false));
		// The copy is named by the file's signature and list index 0.
		const std::string temp = temp_path + vtest::md5_hex("alpha") + "_0.zip";

		vtest::temp_folder logdir;
		xer.open(logdir.path() + "log.txt");
		// Turns on action logging so the EXPANDING line below is written.
		stg.log_actions = 1;
		int next_file = 0;
		EXPECT_EQ(3, run_disc(next_file, 0));
		xer.close();
		std::string msg;
		const int err = install_files_get_error(msg);
		// The log line carries the same code and message that install_files_get_error returned.
		EXPECT_NE(std::string::npos, vtest::read_file_bytes(logdir.path() + "log.txt")
		                                 .find("EXPANDING file " + dest_dir_path + "Resources/a.txt, with result=" +
		                                       std::to_string(err) + ". " + msg + "\n"));
		EXPECT_NE(0, err);
		if (r.remove_archive) {
			EXPECT_EQ("I was unable to copy the file " + source + " from the DVD to the hard drive.", msg);
		} else {
			EXPECT_EQ("I was unable to unzip the file " + temp + " to the folder " + dest_dir_path + "Resources/.",
			          msg);
			EXPECT_TRUE(vtest::path_exists(temp));  // the copy stays for a look
		}
		if (r.other_bytes) {
			// Bytes that unzip but do not match the manifest's signature are reported as a
			// mismatch and are never installed.
			EXPECT_EQ(err_signature_mismatch, err);
			EXPECT_FALSE(vtest::path_exists(dest_dir_path + "Resources/a.txt"));
		}
		// Reading the error clears it: a second read gives 0 and an empty message.
		EXPECT_EQ(0, install_files_get_error(msg));
		EXPECT_EQ("", msg);
		EXPECT_EQ(0, sim_info[0].back().have_is_want);
		// Stops both pools, so the next row starts without them.
		install_files_kill();
		EXPECT_EQ(nullptr, copy_pool);
		EXPECT_EQ(nullptr, unzip_pool);
		// Removes the copy the unpack rows keep, so the next row starts with an empty staging
		// folder.
		std::remove(temp.c_str());
	}
}

TEST_F(TasksTest, FaultsEveryLaterFileWouldMeetStopTheRunOnce)
{
	// A fault that repeats for every file is answered once, with the first
	// file that failed as where to go on; a disc that went is asked for again.
	struct row {
		const char* what;
		int answer;           // install_files' one answer
		local_fault kind;     // install_files_halt() after it
	};
	for (const row& r : {row{"disc taken out", 2, fault_disc_gone}, row{"temporary disk full", 3, fault_disk_full}}) {
		SCOPED_TRACE(r.what);
		sim_info.clear();
		// Each row starts without the previous row's destination or disc folder.
		ASSERT_EQ(0, system(("rm -rf '" + dest_dir_path + "' '" + dvd_path + "'").c_str()));
		std::vector<vtest::grab_file> files;
		for (int i = 0; i < 40; ++i)
			files.push_back({"Resources/f" + std::to_string(i) + ".txt", "data " + std::to_string(i)});
		vtest::write_archives(dvd_path + install_name + "/", "Top", files);
		load(files);
		ASSERT_EQ(0, make_dirs());
		const std::string set_folder = dvd_path + install_name;
		std::vector<std::string> links;
		if (r.answer == 2) {
			// Renaming the set's folder makes every archive on the disc unreachable.
			ASSERT_EQ(0, rename(set_folder.c_str(), (set_folder + " out").c_str()));
		} else {
			// Every copy lands on a device that is always full.
			for (int i = 0; i < 40; ++i) {
				// A link stands at each copy's expected name, signature then index, so each copy
				// is written into the link.
				links.push_back(temp_path + vtest::md5_hex(files[i].data) + "_" + std::to_string(i) + ".zip");
				// Writes to /dev/full fail with ENOSPC.
				ASSERT_EQ(0, symlink("/dev/full", links.back().c_str()));
			}
		}
		int next_file = 0;
		EXPECT_EQ(r.answer, run_disc(next_file, 0));
		// next_file is put back to 0, the first file that failed, even if later files were already
		// fed to the pools.
		EXPECT_EQ(0, next_file);
		EXPECT_EQ(r.kind, install_files_halt().kind);
		std::string msg;
		const int err = install_files_get_error(msg);
		if (r.answer == 3) {
			EXPECT_EQ(ENOSPC, err);
			EXPECT_NE(std::string::npos, msg.find("I was unable to copy the file")) << msg;
		}

		// Put right, the run goes on from that file and ends.
		if (r.answer == 2) {
			ASSERT_EQ(0, rename((set_folder + " out").c_str(), set_folder.c_str()));
		}
		// With the links gone, the copies go to real files in the staging folder.
		for (const std::string& l : links) unlink(l.c_str());
		EXPECT_EQ(1, run_disc(next_file, 0));
		for (const vtest::grab_file& f : files) EXPECT_EQ(f.data, vtest::read_file_bytes(dest_dir_path + f.rel)) << f.rel;
		// The fault was answered only through install_files; no alert was raised.
		EXPECT_TRUE(alerts.empty());
	}
}

TEST_F(TasksTest, DvdCopyIsNamedBySignatureOnlyWhenItIsOne)
{
	struct row {
		std::string sig;
		std::string path;
		std::string temp_name;
	};
	const std::string md5 = vtest::md5_hex("x");
	for (const row& r : {row{md5, "Top/Res/a.txt", md5 + "_12.zip"},
	                     row{"GONE", "Top/Res/a.txt", "12.zip"},
	                     row{"../../../../tmp/evil", "Top/Res/a.txt", "12.zip"},
	                     // Upper case is the same MD5, named in lower case.
	                     row{std::string(32, 'A'), "Top/Res/a.txt", std::string(32, 'a') + "_12.zip"},
	                     row{md5, "Top/Global Scenery/+40-120.dsf", md5 + "_12.7z"}}) {
		sim_info.clear();
		// Twelve filler entries come first, so the task under test is at index 12.
		for (int f = 0; f < 12; ++f) add("Top/f", md5);
		add(r.path, r.sig);
		// Built directly from the list index and the staging folder; constructing it copies
		// nothing.
		dvd_unpack_task t(12, temp_path);
		// A 32-character hex signature, written in lower case, is placed before the index; any
		// other value, "GONE" or a path, is left out of the name, so nothing of it reaches the
		// name.
		EXPECT_EQ(temp_path + r.temp_name, t.temp) << r.sig;
		// The source adds .7z for a Global Scenery tile and .zip for any other file.
		EXPECT_EQ(dvd_path + install_name + "/" + r.path + (r.temp_name.find(".7z") != std::string::npos ? ".7z" : ".zip"),
		          t.source);
		// substr(4) drops "Top/", so the destination mirrors the path below the top folder.
		EXPECT_EQ(dest_dir_path + r.path.substr(4), t.destination);
		// A new task has not been copied yet.
		EXPECT_FALSE(t.copied);
	}
}

}  // namespace

// The copy task names a Global Scenery tile's source .7z, as the naming test shows, yet this tile
// is on the disc only as a .zip and still installs from it.
TEST_F(TasksTest, DvdSceneryWrittenAsZipInstallsFromItsZip)
{
	// The maker writes a tile without a pre-made .7z as .zip.
	const std::vector<vtest::grab_file> plain = {{"Custom Scenery/Plain/+40-120.dsf", "tile bytes", 0644, false, 0, 1}};
	vtest::write_archives(dvd_path + install_name + "/", "Top", plain);
	const std::string scenery = dvd_path + install_name + "/Top/Custom Scenery/Global Scenery/";
	// The archive is made under another folder, so it comes out as a .zip, and is then moved into
	// Global Scenery, where no .7z exists.
	ASSERT_EQ(0, system(("mkdir -p '" + scenery + "' && mv '" + dvd_path + install_name +
	                     "/Top/Custom Scenery/Plain/+40-120.dsf.zip' '" + scenery + "'").c_str()));
	// The manifest lists the tile under Global Scenery on disc 1.
	load({{"Custom Scenery/Global Scenery/+40-120.dsf", "tile bytes", 0644, false, 0, 1}});
	ASSERT_EQ(0, make_dirs());
	tasks_set_processor_count(1);
	int next_file = 0;
	EXPECT_EQ(1, run_disc(next_file, 1));
	EXPECT_EQ("tile bytes", vtest::read_file_bytes(dest_dir_path + "Custom Scenery/Global Scenery/+40-120.dsf"));
	std::string msg;
	EXPECT_EQ(0, install_files_get_error(msg)) << msg;
	EXPECT_EQ(1, sim_info[0].back().have_is_want);
}

TEST_F(TasksTest, UnpackNeverWritesThroughALinkOutOfTheCopy)
{
	// The copy holds what earlier releases left: a link out and links inside
	// (those an earlier version made, which made any link a release asked for).
	const std::string outside = tmp.path() + "outside";
	// sub is the folder inside the copy that both inside links point at.
	ASSERT_EQ(0, system(("mkdir -p '" + outside + "' '" + dest_dir_path + "Resources/sub'").c_str()));
	// A link out of the copy to a folder outside it, left by an earlier release.
	ASSERT_EQ(0, vtest::earlier_release_link("Resources/evil", outside));
	ASSERT_EQ(0, vtest::release_link("Resources/inside", "sub"));
	ASSERT_EQ(0, vtest::earlier_release_link("Resources/inside-abs", dest_dir_path + "Resources/sub"));
	struct row {
		const char* rel;
		int answer;            // install_files' end
		const char* lands_at;  // below the copy, when installed
	};
	// A file below the outward link ends the run with answer 3, while files below the inside
	// links, relative or absolute, land in sub.
	for (const row& r : {row{"Resources/evil/planted.txt", 3, nullptr},
	                     row{"Resources/inside/ok.txt", 1, "Resources/sub/ok.txt"},
	                     row{"Resources/inside-abs/ok-abs.txt", 1, "Resources/sub/ok-abs.txt"}}) {
		SCOPED_TRACE(r.rel);
		sim_info.clear();
		const std::vector<vtest::grab_file> files = {{r.rel, "payload"}};
		vtest::write_archives(dvd_path + install_name + "/", "Top", files);
		load(files);
		ASSERT_EQ(0, make_dirs());
		int next_file = 0;
		EXPECT_EQ(r.answer, run_disc(next_file, 0));
		std::string msg;
		const int err = install_files_get_error(msg);
		// Stops the pools before the checks, so no queued task is still writing.
		install_files_kill();
		if (r.lands_at) {
			EXPECT_EQ(0, err) << msg;
			EXPECT_EQ("payload", vtest::read_file_bytes(dest_dir_path + r.lands_at));
			EXPECT_EQ(1, sim_info[0].back().have_is_want);
		} else {
			EXPECT_EQ(err_archive_escape, err);
			EXPECT_EQ(0, sim_info[0].back().have_is_want);
		}
		// The outside folder stays empty in every row.
		EXPECT_EQ(std::vector<std::string>(), atest::list_tree(outside + "/"));
	}
}

TEST_F(TasksTest, DvdArchiveInstallsOnlyTheFileItIsListedFor)
{
	const unsigned long file644 = 0x81A40000ul;
	const std::vector<vtest::grab_file> files = {{"Resources/a.txt", "alpha"},
	                                             {"Custom Scenery/Global Scenery/+40-120.dsf", "tile bytes"}};
	vtest::write_archives(dvd_path + install_name + "/", "Top", files);
	const std::string disc = dvd_path + install_name + "/Top/";
	// Replaces the archive made above with one that also holds an unlisted entry.
	ASSERT_TRUE(atest::write_zip(disc + "Resources/a.txt.zip", {{"a.txt", "alpha", file644, 2020, 0, 1},
	                                                            {"extra.txt", "not listed", file644, 2020, 0, 1}}));
	// The unlisted tile comes first, so the listed one is picked by name, not by position.
	ASSERT_TRUE(atest::write_7z(disc + "Custom Scenery/Global Scenery/+40-120.dsf.7z",
	                            {{"+40-121.dsf", "not listed"}, {"+40-120.dsf", "tile bytes"}}));
	load(files);
	ASSERT_EQ(0, make_dirs());
	int next_file = 0;
	EXPECT_EQ(1, run_disc(next_file, 0));
	std::string msg;
	EXPECT_EQ(0, install_files_get_error(msg)) << msg;
	// Neither unlisted entry is written anywhere in the destination.
	EXPECT_FALSE(vtest::path_exists(dest_dir_path + "Resources/extra.txt"));
	EXPECT_FALSE(vtest::path_exists(dest_dir_path + "Custom Scenery/Global Scenery/+40-121.dsf"));
	EXPECT_EQ("alpha", vtest::read_file_bytes(dest_dir_path + "Resources/a.txt"));
	EXPECT_EQ("tile bytes", vtest::read_file_bytes(dest_dir_path + "Custom Scenery/Global Scenery/+40-120.dsf"));
}

TEST_F(TasksTest, DvdModeIsNeverSetThroughAFolderSwappedForALink)
{
	// Between the write and the mode, the application's folder becomes a
	// link to a folder outside the copy holding a file of the same name.
	const std::vector<vtest::grab_file> files = {{"Ventora.app/Contents/MacOS/Ventora", "#!/bin/sh\n", 0644}};
	vtest::write_archives(dvd_path + install_name + "/", "Top", files);
	load(files);
	ASSERT_EQ(0, make_dirs());
	const std::string outside = tmp.path() + "outside";
	ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
	// A file outside the copy with the installed file's name, which the mode change must not
	// reach.
	ASSERT_TRUE(vtest::write_file_bytes(outside + "/Ventora", "the user's own"));
	chmod((outside + "/Ventora").c_str(), 0600);
	const std::string folder = dest_dir_path + "Ventora.app/Contents/MacOS";
	int next_file = 0;
	{
		atest::folder_swap_at_write swap(folder, outside);
		EXPECT_EQ(1, run_disc(next_file, 0));
		// Confirms that the swap really happened during the write, so the checks below mean
		// something.
		ASSERT_TRUE(swap.done());
	}
	// The outside file keeps its own mode and bytes.
	EXPECT_EQ(0600u, vtest::file_mode(outside + "/Ventora"));
	EXPECT_EQ("the user's own", vtest::read_file_bytes(outside + "/Ventora"));
	// The installed file, in the folder moved aside as ".moved", still got its 0755.
	EXPECT_EQ(0755u, vtest::file_mode(folder + ".moved/Ventora"));
}
