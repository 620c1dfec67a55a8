// The log stream, fatal alerts and where the log goes when the program folder
// is read-only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "DIzivoz/GenC/hl_alert.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "tests/support/alert_capture.h"
#include "tests/support/dvd_discs.h"
#include "tests/support/test_files.h"

extern char** environ;

namespace {
// Eight threads at once write 200 lines each, every line in five pieces.
void write_lines_from_threads(std::ostream& o)
{
	std::vector<std::thread> threads;
	for (int t = 0; t < 8; ++t)
		threads.emplace_back([&o, t] {
			for (int i = 0; i < 200; ++i) o << "thread " << t << " line " << i << " end\n";
		});
	for (auto& th : threads) th.join();
}

// The text holds those lines, each whole and once, and nothing else.
void expect_thread_lines(const std::string& text)
{
	std::istringstream in(text);
	std::set<std::string> seen;
	std::string line;
	while (std::getline(in, line)) {
		int t = -1, i = -1;
		char end[8] = {};
		EXPECT_EQ(std::sscanf(line.c_str(), "thread %d line %d %7s", &t, &i, end), 3) << line;
		EXPECT_STREQ(end, "end") << line;
		EXPECT_TRUE(seen.insert(line).second) << line;
	}
	EXPECT_EQ(seen.size(), 8u * 200u);
}
}  // namespace

TEST(Log, WritesBeforeOpenAreDroppedAndLinesStayWhole)
{
	log_stream log;
	log << "dropped " << 42 << "\n";
	EXPECT_TRUE(log.good());
	vtest::temp_folder dir;
	const std::string path = dir.path() + "log.txt";
	log.open(path);
	ASSERT_TRUE(log.is_open());
	write_lines_from_threads(log);
	log.close();
	expect_thread_lines(vtest::read_file_bytes(path));
}

// The log opens, reports and closes as the std::ofstream it is: a second
// open of an open log fails and leaves the first file in use, closing a
// closed log fails, a file that cannot be made leaves the log closed, the
// default mode truncates and app appends; written through a plain
// std::ofstream reference the lines still arrive whole.
TEST(Log, OpensAndClosesAsAnOfstream)
{
	vtest::temp_folder dir;
	const std::string a = dir.path() + "a.txt", b = dir.path() + "b.txt";
	vtest::write_file_bytes(a, "old text\n");
	log_stream log;
	std::ofstream& as_std = log;
	EXPECT_FALSE(as_std.is_open());

	log.open(a);
	EXPECT_TRUE(log.is_open());
	EXPECT_TRUE(log.good());
	log << "one\n";
	log.open(b);
	EXPECT_TRUE(log.fail());
	EXPECT_TRUE(log.is_open());
	log.clear();
	as_std << "two " << 2 << "\n";
	log.close();
	EXPECT_TRUE(log.good());
	EXPECT_FALSE(log.is_open());
	log.close();
	EXPECT_TRUE(log.fail());

	log.open(dir.path() + "no such folder/c.txt");
	EXPECT_TRUE(log.fail());
	EXPECT_FALSE(log.is_open());
	log.open(a, std::ios::app);
	EXPECT_TRUE(log.good());
	log << "three\n";
	log.close();
	EXPECT_EQ(vtest::read_file_bytes(a), "one\ntwo 2\nthree\n");
	EXPECT_FALSE(vtest::path_exists(b));
}

// Reached only as the std::ofstream it is, the log opens, takes whole lines
// from several threads and keeps an unfinished last line, as a file stream
// does; a thread that ends in the middle of a line holds no other line back.
TEST(Log, ThroughAnOfstreamReferenceEveryLineReachesTheFile)
{
	vtest::temp_folder dir;
	const std::string path = dir.path() + "log.txt";
	log_stream log;
	std::ofstream& o = log;
	o << "dropped\n";
	o.open(path);
	ASSERT_TRUE(o.is_open());
	EXPECT_TRUE(log.is_open());
	write_lines_from_threads(o);
	std::thread([&o] { o << "half a line"; }).join();
	o << "after it\n" << "x";
	o.close();
	EXPECT_TRUE(o.good());
	EXPECT_FALSE(o.is_open());
	EXPECT_FALSE(log.is_open());

	const std::string text = vtest::read_file_bytes(path);
	const std::string tail = "half a line\nafter it\nx";
	ASSERT_GE(text.size(), tail.size());
	EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
	expect_thread_lines(text.substr(0, text.size() - tail.size()));

	// A line held behind an unfinished one still reaches the file when it
	// closes, and nothing of that file is held into the next one.
	const std::string second = dir.path() + "second.txt", third = dir.path() + "third.txt";
	o.open(second);
	o << "main half";
	std::thread([&o] { o << "worker line\n"; }).join();
	o.close();
	EXPECT_EQ(vtest::read_file_bytes(second), "main half\nworker line\n");
	o.open(third);
	std::thread([&o] { o << "new line\n"; }).join();
	o << "fresh\n";
	o.close();
	EXPECT_EQ(vtest::read_file_bytes(third), "new line\nfresh\n");
}

// An unfinished line holds other threads' text only so far: past 64 KB it is
// ended where it stands and what was held goes to the file.
TEST(Log, AnUnfinishedLineHoldsOthersOnlySoFar)
{
	vtest::temp_folder dir;
	const std::string path = dir.path() + "log.txt";
	log_stream log;
	log.open(path);
	log << "open";
	std::string lines;
	for (int i = 0; i < 1200; ++i) lines += "worker line " + std::to_string(i) + ", padded out to some sixty bytes or so.\n";
	ASSERT_GT(lines.size(), 64u * 1024u);
	std::thread([&log, &lines] {
		for (size_t at = 0; at < lines.size(); at += 70) log << lines.substr(at, 70);
	}).join();
	log.flush();
	EXPECT_EQ(vtest::read_file_bytes(path), "open\n" + lines);
	log << " rest\n";
	log.close();
	EXPECT_EQ(vtest::read_file_bytes(path), "open\n" + lines + " rest\n");
}

TEST(Alert, SinkCapturesFatalWithoutEndingProcess)
{
	alert_capture seen;
	__MACIBM_alert(0, "a", "b", "c", "d", alert_fatal, "DIzivoz/OOPS_cpp/xmap", 133);
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(seen[0].kind, 2);
	EXPECT_EQ(seen[0].source_file, "DIzivoz/OOPS_cpp/xmap");
	EXPECT_EQ(seen[0].source_line, 133);
}

// Without a window a fatal alert logs its lines and source, leaves a stack
// dump and a memory report in the working folder, and ends with status 1.
TEST(AlertDeathTest, FatalAlertLeavesDumpsAndEndsWithStatusOne)
{
	vtest::temp_folder dir;
	EXPECT_EXIT(
	    {
		    if (chdir(dir.path().c_str()) != 0) std::exit(3);
		    xer.open(dir.path() + "log.txt");
		    __MACIBM_alert(0, "first", "second", "third", "fourth", alert_fatal, "Installer-f/utils", 1234);
	    },
	    ::testing::ExitedWithCode(1), "first second");
	EXPECT_NE(vtest::read_file_bytes(dir.path() + "log.txt").find("\nfirst\nsecond\nthird\nfourth\n(Installer-f/utils line 1234)\n"),
	          std::string::npos);
	EXPECT_NE(vtest::read_file_bytes(dir.path() + "stack_crawl.txt"), "");
	EXPECT_NE(vtest::read_file_bytes(dir.path() + "MemoryLog.txt"), "");
}

// The installer started without a display from a folder it cannot write (a
// read-only mount): its log, memory report and stack dump go to the user's
// state folder; standard output stays empty. A writable folder keeps them.
TEST(LogFolder, ReadOnlyProgramFolderLogsToTheStateFolder)
{
	SKIP_WITHOUT_DISC_NAMESPACE();
	const char* bin = std::getenv("VENTORA_BIN_DIR");
	const std::string build = std::string(bin ? bin : VENTORA_TEST_BIN_DIR) + "/";
	struct row {
		const char* name;
		bool read_only;
		bool xdg_set;
		const char* state;  // relative to the test folder; "" when the logs stay beside the program
	} rows[] = {
	    {"read-only, XDG_STATE_HOME set", true, true, "xdg/ventora/"},
	    {"read-only, default state folder", true, false, "home/.local/state/ventora/"},
	    {"writable program folder", false, true, ""},
	};
	for (const row& r : rows) {
		SCOPED_TRACE(r.name);
		vtest::temp_folder dir;
		const std::string app = dir.path() + "app/";
		mkdir(app.c_str(), 0755);
		mkdir((dir.path() + "home").c_str(), 0755);
		ASSERT_TRUE(vtest::write_file_bytes(app + "ventora_installer", vtest::read_file_bytes(build + "ventora_installer")));
		chmod((app + "ventora_installer").c_str(), 0755);
		symlink((build + "Resources").c_str(), (app + "Resources").c_str());
		std::unique_ptr<vtest::disc_drive> drive;
		std::string run = app;
		if (r.read_only) {
			drive.reset(new vtest::disc_drive(dir.path() + "ro/"));
			ASSERT_EQ(drive->insert(app), "");
			run = drive->root();
		}
		std::vector<std::string> env = {"HOME=" + dir.path() + "home", "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
		if (r.xdg_set) env.push_back("XDG_STATE_HOME=" + dir.path() + "xdg");
		for (char** e = environ; *e; ++e)
			if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0 || std::strncmp(*e, "UBSAN_OPTIONS=", 14) == 0 ||
			    std::strncmp(*e, "LSAN_OPTIONS=", 13) == 0)
				env.push_back(*e);
		std::vector<char*> envp, argv;
		for (std::string& e : env) envp.push_back(&e[0]);
		envp.push_back(nullptr);
		std::string exe = run + "ventora_installer";
		argv.push_back(&exe[0]);
		argv.push_back(nullptr);
		posix_spawn_file_actions_t fa;
		posix_spawn_file_actions_init(&fa);
		posix_spawn_file_actions_addopen(&fa, 1, (dir.path() + "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		posix_spawn_file_actions_addopen(&fa, 2, (dir.path() + "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		pid_t pid = -1;
		ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
		posix_spawn_file_actions_destroy(&fa);
		int st = 0;
		ASSERT_EQ(waitpid(pid, &st, 0), pid);
		// No display: the graphics alert ends the program.
		EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) != 0) << st;
		EXPECT_NE(vtest::read_file_bytes(dir.path() + "stderr.txt").find("I could not set up the graphics"),
		          std::string::npos);
		EXPECT_EQ(vtest::read_file_bytes(dir.path() + "stdout.txt"), "");
		const std::string logs = r.state[0] ? dir.path() + r.state : run;
		const std::string log = vtest::read_file_bytes(logs + "Ventora Installer Log.txt");
		EXPECT_EQ(log.rfind("Installer log.txt for Ventora Web Demo Installer", 0), 0u) << logs;
		EXPECT_NE(log.find("I could not set up the graphics"), std::string::npos);
		EXPECT_EQ(vtest::read_file_bytes(logs + "MemoryLog.txt").rfind("dump_mem_stats: ", 0), 0u);
		EXPECT_NE(vtest::read_file_bytes(logs + "stack_crawl.txt"), "");
		if (!r.state[0]) {
			EXPECT_FALSE(vtest::path_exists(dir.path() + "xdg"));
			EXPECT_FALSE(vtest::path_exists(dir.path() + "home/.local"));
		}
	}
}
