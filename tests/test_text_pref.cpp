// Preference files: the installer's own file and the display settings file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "DIzivoz/GenC/hl_alert.h"
#include "DIzivoz/GenC/hl_mnw.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/GenH/hl_stg.h"
#include "DIzivoz/OOPS_cpp/http.h"
#include "DIzivoz/OOPS_cpp/pref.h"
#include "tests/support/alert_capture.h"
#include "tests/support/text_fixture.h"
#include "tests/support/private_prefs.h"

namespace {

class Prefs : public ::testing::Test {
protected:
	void SetUp() override
	{
		// SetUp resets these globals because stg and http keep their values between tests, and a
		// read that finds no file leaves them untouched, so earlier values would otherwise show
		// through.
		stg.stream_count = stg.log_actions = stg.get_beta = 0;
		http.proxy_host.clear();
		http.proxy_port_text.clear();
		http.proxy_port = 0;
		// The path is taken in SetUp, after box and prefs are built, so it already resolves inside
		// the sandbox's config folder.
		path = pref_file_path(pref_type_installer);
	}

	text_sandbox box;
	// Members are built in declaration order, so box exists and box.dir() is usable when prefs is
	// built from it.
	vtest::private_prefs prefs{box.dir() + "config"};
	std::string path;
};

TEST_F(Prefs, InstallerFileLivesInThePreferencesFolder)
{
	EXPECT_EQ(path, box.dir() + "config/Ventora/Ventora Installer.prf");
	// Types 10 and 12 resolve relative to the working directory, and type 13 has no file, so its
	// path is empty.
	EXPECT_EQ(pref_file_path(10), "Resources/preferences/Res Skyframe.prf");
	EXPECT_EQ(pref_file_path(12), "Resources/preferences/Cal Ventora.prf");
	EXPECT_EQ(pref_file_path(13), "");
}

TEST_F(Prefs, NoFileKeepsDefaultsAndSavingWritesOnlyTheIntegers)
{
	// No file exists yet, so the read changes nothing and every value keeps the zero that SetUp
	// gave it.
	pref.IO_set(pref_type_installer, pref_io_read);
	EXPECT_EQ(stg.stream_count, 0);
	EXPECT_EQ(stg.log_actions, 0);
	EXPECT_EQ(stg.get_beta, 0);
	EXPECT_EQ(http.proxy_port, 0);
	EXPECT_EQ(http.proxy_host, "");
	EXPECT_EQ(http.proxy_port_text, "");

	// The empty text values are left out of the written file, while each integer key is written
	// even at 0, giving the header plus four lines.
	pref.IO_set(pref_type_installer, pref_io_write);
	EXPECT_EQ(text_read_file(path),
	          "I\n9002 version\n_stream_count 0\n_log_actions 0\n_proxy_port_int 0\n_get_beta 0\n");
}

TEST_F(Prefs, SavedValuesReadBackWhole)
{
	stg.stream_count = 3;
	stg.log_actions = 1;
	stg.get_beta = 1;
	// Trailing spaces are kept to check that a text value is written and read back character for
	// character.
	http.proxy_host = "my proxy host  ";
	http.proxy_port_text = "8080";
	http.proxy_port = 8080;
	pref.IO_set(pref_type_installer, pref_io_write);
	EXPECT_EQ(text_read_file(path),
	          "I\n9002 version\n_stream_count 3\n_log_actions 1\n_proxy_host my proxy host  \n"
	          "_proxy_port 8080\n_proxy_port_int 8080\n_get_beta 1\n");

	stg.stream_count = stg.log_actions = stg.get_beta = 0;
	http.proxy_host = http.proxy_port_text = "";
	http.proxy_port = 0;
	// After everything is zeroed, the read restores all six fields, the text port alongside the
	// integer port.
	pref.IO_set(pref_type_installer, pref_io_read);
	EXPECT_EQ(stg.stream_count, 3);
	EXPECT_EQ(stg.log_actions, 1);
	EXPECT_EQ(stg.get_beta, 1);
	EXPECT_EQ(http.proxy_host, "my proxy host  ");
	EXPECT_EQ(http.proxy_port_text, "8080");
	EXPECT_EQ(http.proxy_port, 8080);

	// A line end typed into a text cannot smuggle in a setting of its own.
	http.proxy_host = "host\n_stream_count 4";
	// The line end cuts the host value short when the file is read back, so the host reads as
	// "host" and _stream_count keeps the 3 saved earlier instead of becoming 4.
	pref.IO_set(pref_type_installer, pref_io_write);
	stg.stream_count = 0;
	pref.IO_set(pref_type_installer, pref_io_read);
	EXPECT_EQ(http.proxy_host, "host");
	EXPECT_EQ(stg.stream_count, 3);
}

TEST_F(Prefs, LinesAreReadAsAtoiReadsThemAndLaterKeysWin)
{
	// CRLF line ends, a blank line, padded and repeated keys, a key with no value, trailing
	// letters, an out-of-range number and an unknown key are all in one file.
	box.write("config/Ventora/Ventora Installer.prf",
	          "I\r\n9002 version\r\n\r\n"
	          "_stream_count 1\r\n"
	          "   _stream_count    2\r\n"
	          "_log_actions\r\n"
	          "_get_beta 12abc\r\n"
	          "_proxy_port_int 99999999999\r\n"
	          "_unknown_key 5\r\n"
	          "_proxy_port  -7 \r\n");
	// Setting 9 first shows that a key with no value is read, as 0, rather than skipped.
	stg.log_actions = 9;
	pref.IO_set(pref_type_installer, pref_io_read);
	// Both _stream_count lines are read, and the later one wins, giving 2 and not 1.
	EXPECT_EQ(stg.stream_count, 2);
	EXPECT_EQ(stg.log_actions, 0) << "a key alone reads as 0";
	EXPECT_EQ(stg.get_beta, 12);
	// The number too large for an int reads as INT_MAX.
	EXPECT_EQ(http.proxy_port, INT_MAX);
	// The text keeps everything after the spaces that follow the key, including the trailing space
	// but not the CR.
	EXPECT_EQ(http.proxy_port_text, "-7 ");
	EXPECT_EQ(http.proxy_host, "");
}

TEST_F(Prefs, WrongHeaderReadsNothing)
{
	const char* files[] = {
	    "I\n9001 version\n_stream_count 4\n",
	    "I\n900 version\n_stream_count 4\n",
	    "X\n9002 version\n_stream_count 4\n",
	    "_stream_count 4\n",
	    "I\n",
	};
	for (const char* text : files) {
		box.write("config/Ventora/Ventora Installer.prf", text);
		// Resetting to 1 on each pass means any setting taken from a bad file would show as a
		// change.
		stg.stream_count = 1;
		pref.IO_set(pref_type_installer, pref_io_read);
		EXPECT_EQ(stg.stream_count, 1) << text;
	}
}

TEST_F(Prefs, UnwritableFileWarnsAndGoesOn)
{
	alert_capture seen;
	// A directory in place of the file makes the save fail to open it.
	ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);  // a folder where the file belongs
	stg.stream_count = 2;
	pref.IO_set(pref_type_installer, pref_io_write);
	// One warning is raised, and its second line names the path, while the value in memory stays
	// as it was.
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(seen[0].kind, alert_warning);
	EXPECT_EQ(seen[0].line2, path);
	EXPECT_EQ(stg.stream_count, 2);
	pref.IO_set(pref_type_installer, pref_io_read);  // reading a folder finds nothing
	EXPECT_EQ(stg.stream_count, 2);
}

TEST_F(Prefs, NoPreferencesFolderLeavesTheSharedWriterAlone)
{
	box.write("plain", "a file, not a folder");
	// Because "plain" is a file, no config folder can be made under it, so pref_file_path returns
	// an empty path.
	setenv("XDG_CONFIG_HOME", (box.dir() + "plain/config").c_str(), 1);
	ASSERT_EQ(pref_file_path(pref_type_installer), "");

	const std::string other = box.dir() + "other.txt";
	// ouf is the shared writer; the test opens its own file on it to check that the failed save
	// neither closes nor redirects it.
	ouf.open(other);
	ouf << "kept\n";
	stg.stream_count = 2;
	pref.IO_set(pref_type_installer, pref_io_write);
	EXPECT_TRUE(ouf.is_open()) << "someone else's file stays open";
	ouf << "still mine\n";
	ouf.close();
	EXPECT_EQ(text_read_file(other), "kept\nstill mine\n");
	// With no path, the failure goes to the log with a "WARNING: " prefix.
	EXPECT_NE(box.take_log().find("WARNING: "), std::string::npos);

	pref.IO_set(pref_type_installer, pref_io_read);  // nothing to read either
	EXPECT_EQ(stg.stream_count, 2);
}

TEST_F(Prefs, DisplaySettingsKeepSizesInRange)
{
	char old_dir[4096];
	ASSERT_NE(getcwd(old_dir, sizeof(old_dir)), nullptr);
	// The display and calendar paths are relative, so the test moves into the sandbox and restores
	// the old directory at the end.
	ASSERT_EQ(chdir(box.dir().c_str()), 0);
	box.write("Resources/preferences/Res Skyframe.prf",
	          "I\n9002 version\n_x_res_req_ALL 500\n_y_res_req_ALL 10000\n_lang 2\n_col_res_req 16\n"
	          "_sec_mon_inuse 1\n");
	mnw = mnw_struct();
	pref.IO_set(pref_type_display, pref_io_read);
	EXPECT_EQ(mnw.second_window, 1);
	// The out-of-range width and height are replaced by 1024 by 768, while the language and depth
	// are taken as written.
	EXPECT_EQ(mnw.x_res_req, 1024);
	EXPECT_EQ(mnw.y_res_req, 768);
	EXPECT_EQ(mnw.language, 2);
	EXPECT_EQ(mnw.bit_depth_req, 16);
	EXPECT_EQ(mnw.prefs_found, 0);

	mnw.x_res_req = 1280;
	mnw.y_res_req = 960;
	pref.IO_set(pref_type_display, pref_io_write);
	// Writing sets prefs_found to 1 and stores it in the file.
	EXPECT_EQ(mnw.prefs_found, 1);
	std::string written = text_read_file("Resources/preferences/Res Skyframe.prf");
	EXPECT_NE(written.find("\n_x_res_req_ALL 1280\n_y_res_req_ALL 960\n"), std::string::npos) << written;
	EXPECT_NE(written.find("\n_prefs_found 1\n"), std::string::npos) << written;
	EXPECT_NE(written.find("\n_sec_mon_inuse 1\n"), std::string::npos) << written;

	mnw.x_res_req = 0;
	pref.IO_set(pref_type_display, pref_io_read);
	EXPECT_EQ(mnw.x_res_req, 1280);
	EXPECT_EQ(mnw.y_res_req, 960);

	// The calendar type writes only the header here.
	pref.IO_set(pref_type_cal, pref_io_write);
	EXPECT_EQ(text_read_file("Resources/preferences/Cal Ventora.prf"), "I\n9002 version\n");
	ASSERT_EQ(chdir(old_dir), 0);
}

}  // namespace
