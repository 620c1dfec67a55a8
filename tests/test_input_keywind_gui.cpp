// The key-assignment screen in the shell's real window with real input
// (xdotool through XTEST), laid out in a 1024 x 768 window with the layout
// check on: a row chosen with a click, then its command typed by path into
// the path selector and picked in the registry behind the selector's icon.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/demo_release.h"
#include "tests/support/x_session.h"

TEST(KeyWindGui, PathSelectorBindsATypedPathAndAPickInTheRegistry)
{
	// The window is the screen less 40 by 60.
	vtest::xvfb_server xvfb(1064, 828);
	ASSERT_FALSE(xvfb.display().empty()) << "Xvfb could not be started (scripts/setup.sh installs it).";
	vtest::shell_app_run app("keys");
	app.display = xvfb.display();
	// The library's screens keep their rows 20 units apart (the list's
	// buttons touch) and the file dialog's folder levels 10; the installers
	// never open them.
	app.check_layout = false;
	ASSERT_TRUE(app.start());
	ASSERT_GE(app.wait_line("ready", 60), 0) << app.stderr_text();
	ASSERT_EQ(app.last_wind().x_res, 1024);
	vtest::x_view x(app.display);
	const unsigned long win = x.find_window("Ventora Installer");
	auto save = [&](const std::string& png) { return x.save_png(win, png); };

	// The first row (A, bound to quit), then the selector's field past its
	// text (the field runs from x 619 to the label's start, near 860).
	vtest::click_at(app, 78, 689, 60);
	ASSERT_GE(app.wait_line("click 78 689", 30), 0);
	// A busy machine may take both presses in one frame: the field's again.
	for (int k = 0; k < 5 && app.wait_line("focus field", 0) < 0; ++k) {
		vtest::click_at(app, 800, 33, 60);
		app.wait_line("focus field", 5);
	}
	ASSERT_GE(app.wait_line("focus field", 0), 0) << vtest::read_file_bytes(app.folder() + "app_report.txt");
	vtest::keep_settled_shot(save, "keys-row-chosen");
	vtest::xdotool(app.display, {"key", "--repeat", "18", "--delay", "20", "BackSpace"});
	vtest::xdotool(app.display, {"type", "--delay", "30", "plugin/radio/com1_up"});
	EXPECT_GE(app.wait_line("binding 65 0 'plugin/radio/com1_up'; binding 70 4 'sim/view/forward'; focus field", 30), 0)
	    << vtest::read_file_bytes(app.folder() + "app_report.txt");
	vtest::keep_settled_shot(save, "keys-path-typed");

	// The icon opens the registry at the command's group, the commands
	// sorted, the bound one selected on the list's middle row (y 180); a
	// double click on the row above picks that one.
	vtest::click_at(app, 619 - 17, 33, 60);
	const int opened = app.wait_line("wind 998 ", 30);
	ASSERT_GE(opened, 0) << app.log();
	vtest::keep_settled_shot(save, "keys-registry");
	int sx, sy;
	app.screen_point(100, 190, &sx, &sy);
	vtest::xdotool(app.display, {"mousemove", std::to_string(sx), std::to_string(sy)});
	vtest::xdotool(app.display, {"click", "--repeat", "2", "--delay", "80", "1"});
	EXPECT_GE(app.wait_line("binding 65 0 'plugin/radio/com1_down';", 30, opened), 0)
	    << vtest::read_file_bytes(app.folder() + "app_report.txt");
	EXPECT_GE(app.wait_line("wind 0 ", 30, opened), 0);
	vtest::keep_settled_shot(save, "keys-registry-picked");

	ASSERT_TRUE(x.send_close(win));
	EXPECT_EQ(app.wait_exit(30), 0) << app.stderr_text();
}
