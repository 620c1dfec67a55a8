// The file dialogs in the shell's real window with real keys (xdotool through
// XTEST): a name typed into the save dialog and Return give the type's path;
// the window's own folder chooser keeps a deep folder and a long name inside
// its frames, in every language.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_files.h"
#include "tests/support/x_session.h"

// A name typed into the save dialog, and Return. The dialog's frames are
// made slow on purpose, and one key is released while the X server is held
// up (as a busy machine may hold it) for longer than a key takes to start
// repeating: every letter comes once.
TEST(FilesDialogGui, SaveDialogTakesATypedNameAndReturn)
{
	vtest::xvfb_server xvfb(1024, 768);
	ASSERT_FALSE(xvfb.display().empty()) << "Xvfb could not be started (scripts/setup.sh installs it).";
	vtest::shell_app_run app("save_dialog", {{"SHELL_APP_DIALOG_FRAME_MS", "300"}});
	app.display = xvfb.display();
	// The library's file dialog keeps its rows and folder levels 10 units
	// apart, closer than a line of text; the installers never open it.
	app.check_layout = false;
	// The save folder of flight plans, holding a plan already.
	mkdir((app.folder() + "Output").c_str(), 0755);
	mkdir((app.folder() + "Output/FMS plans").c_str(), 0755);
	vtest::write_file_bytes(app.folder() + "Output/FMS plans/old.FMS", "x");
	ASSERT_TRUE(app.start());
	const int opened = app.wait_line("wind 999", 60);
	ASSERT_GE(opened, 0) << app.stderr_text();
	vtest::xdotool(app.display, {"type", "--delay", "60", "rou"});
	ASSERT_TRUE(vtest::xdotool(app.display, {"keydown", "t"}));
	kill(xvfb.pid(), SIGSTOP);
	std::thread release([&] { vtest::xdotool(app.display, {"keyup", "t"}); });
	std::this_thread::sleep_for(std::chrono::seconds(1));
	kill(xvfb.pid(), SIGCONT);
	release.join();
	vtest::xdotool(app.display, {"type", "--delay", "60", "e.txt"});
	// Return once the program has every key's release: the dialog saves
	// whatever is typed by then.
	auto releases = [&] {
		const std::vector<std::string> lines = app.report_lines();
		int n = 0;
		for (size_t i = (size_t)opened; i < lines.size(); ++i) n += lines[i].rfind("key 4 ", 0) == 0;
		return n;
	};
	for (int i = 0; i < 3000 && releases() < 9; ++i) usleep(10000);
	ASSERT_EQ(releases(), 9) << vtest::read_file_bytes(app.folder() + "app_report.txt");
	vtest::xdotool(app.display, {"key", "Return"});
	const int at = app.wait_line("opensave ", 30);
	ASSERT_GE(at, 0) << app.log();
	EXPECT_EQ(app.report_lines()[at], "opensave 1 'Output/FMS plans/route.FMS'");
	// The main screen is back; the app reports it at its next swap.
	EXPECT_GE(app.wait_line("wind 0 ", 10, opened), 0);
	vtest::x_view x(app.display);
	ASSERT_TRUE(x.send_close(x.find_window("Ventora Installer")));
	EXPECT_EQ(app.wait_exit(30), 0) << app.stderr_text();
}

// Without a dialog program the folder is chosen in the window's own dialog.
// A deep folder above the list and a name wider than the list stay inside
// their frames (the run's layout check fails on any text past them), with
// the long name selected and with the selection moved on from it.
TEST(FilesDialogGui, FolderChooserKeepsADeepFolderAndALongNameInsideItsFrames)
{
	vtest::xvfb_server xvfb(1024, 768);
	ASSERT_FALSE(xvfb.display().empty()) << "Xvfb could not be started (scripts/setup.sh installs it).";
	std::string long_name = "A folder whose name is far wider than the list that shows it ";
	long_name += std::string(100 - long_name.size(), 'x');
	for (const char* lang : {"en", "fr", "de"}) {
		SCOPED_TRACE(lang);
		vtest::temp_folder run;
		std::string deep = run.path() + "nodialog/";
		mkdir(deep.c_str(), 0755);
		for (int i = 1; i <= 8; ++i) {
			deep += "Level " + std::to_string(i) + " of a deeply nested folder/";
			mkdir(deep.c_str(), 0755);
		}
		for (const std::string& name : {std::string("Alpha"), long_name}) mkdir((deep + name).c_str(), 0755);
		vtest::shell_app_run app("folder_dialog", {{"PATH", run.path() + "nodialog"}, {"FOLDER_DIALOG_START", deep}},
		                         "shell_test_app", run.path());
		app.display = xvfb.display();
		ASSERT_TRUE(app.start({std::string("--lang=") + lang}));
		ASSERT_TRUE(app.wait_log("Folder dialog shows: " + deep + "\n", 60)) << app.log() << app.stderr_text();
		vtest::xdotool(app.display, {"key", "Down"});
		usleep(300 * 1000);
		vtest::xdotool(app.display, {"key", "Escape"});
		const int at = app.wait_line("folder ", 30);
		ASSERT_GE(at, 0) << app.log();
		EXPECT_EQ(app.report_lines()[at], "folder 0 ''");
		vtest::x_view x(app.display);
		ASSERT_TRUE(x.send_close(x.find_window("Ventora Installer")));
		EXPECT_EQ(app.wait_exit(30), 0) << app.stderr_text();
	}
}
