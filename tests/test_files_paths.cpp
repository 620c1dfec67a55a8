// Error code texts, path conversions, the application folder, launching programs
// and resource lookup.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <thread>

#include "DIzivoz/Files/io_utils.h"
#include "tests/support/files_tmp.h"

// Each row pairs a code with the exact text error_str must give for it: zero, system errno values,
// negative codes, the program's numbered codes, its named err_ codes, and codes with no entry of
// their own, which come back as "Error code" followed by the number, as -1, 20013 and 123456 show.
TEST(FilesErrors, TextOfEachKindOfCode)
{
	// An unnamed struct keeps the table local to the test; the code is a plain int so negative and
	// large values sit beside the errno constants.
	const struct {
		int code;
		const char* text;
	} cases[] = {
	    {0, ""},
	    {ENOENT, "No such file or directory"},
	    {ENOTEMPTY, "Directory not empty"},        // keyed by the constant, not 66
	    {EAGAIN, "Resource temporarily unavailable"},
	    {EDEADLK, "Resource deadlock avoided"},
	    {ENOSPC, "No space left on device. Perhaps your hard drive is full"},
	    {-43, "File not found"},
	    {-5000, "You have insufficient privileges for this operation"},
	    {20001, "We were unable to open a zip file. It may be missing or damaged"},
	    {20007, "We were unable to connct to the network due to an internal reconnect error"},
	    {20012, "Part of the downloaded zip file is corrupted (the resource fork header is bad)"},
	    {20013, "Error code 20013"},
	    {20014, "Error code 20014"},
	    {err_archive_escape, "An archive entry would be written outside its destination folder."},
	    {err_link_unknown, "The file's folder is reached through a link out of the copy whose maker cannot be told: it "
	                       "was not followed."},
	    {err_link_appeared, "A folder on the file's way was replaced by a link while I was working: it was not followed."},
	    {err_link_away, "The file's folder is reached through your link to a folder that is not there: its files were "
	                    "left as they were."},
	    {err_signature_mismatch, "The downloaded file does not match its signature. It is damaged"},
	    {err_archive_too_big, "The downloaded file is larger than the release lists. It is damaged"},
	    {-1, "Error code -1"},
	    {123456, "Error code 123456"},
	};
	// Rows have no names, so the code is streamed into the failure message to show which row
	// failed.
	for (const auto& c : cases) EXPECT_EQ(error_str(c.code), c.text) << c.code;
}

// Every row is a real code with a text that error_str gives for it: a code
// listed twice would hide its second text, and a row without text would end
// the table early and hide every row after it.
TEST(FilesErrors, EveryRowIsACodeOfItsOwnWithItsText)
{
	// Walks kErrMsgs directly rather than going through error_str; the set records every code met
	// so far.
	std::set<int> codes;
	const err_msg_row* r = kErrMsgs;
	// The table ends at the first row whose text is null, so the loop visits exactly the rows a
	// lookup can reach.
	for (; r->text; ++r) {
		// Zero cannot be a row: the previous test expects error_str(0) to give empty text.
		EXPECT_NE(r->code, 0) << r->text;
		EXPECT_NE(std::string(r->text), "") << r->code;
		// insert returns false as its second member when the code was already in the set.
		EXPECT_TRUE(codes.insert(r->code).second) << "listed twice: " << r->code;
		// This also fails when an earlier row shares the code, since the lookup would return that
		// row's text instead.
		EXPECT_EQ(error_str(r->code), r->text) << r->code;
	}
	// The loop leaves r on the terminating row, which must carry code 0 as well.
	EXPECT_EQ(r->code, 0);
	// The program's own codes the error table has always named.
	for (int code = err_zip_open; code <= err_zip_rsrc_header; ++code) EXPECT_TRUE(codes.count(code)) << code;
	for (int code : {err_archive_escape, err_link_unknown, err_link_appeared, err_link_away, err_signature_mismatch,
	                 err_archive_too_big})
		EXPECT_TRUE(codes.count(code)) << code;
}

// sErrFile and sErrLine are read from two threads to show that each thread keeps its own copy.
TEST(FilesErrors, LastFailingStepIsKeptPerThread)
{
	// Sentinels set in the main thread make any write from the other thread visible.
	sErrFile = "";
	sErrLine = -1;
	// The failing call runs to completion in the worker thread; 462 is the line the failing step
	// records there.
	std::thread([] { EXPECT_NE(make_folder("/proc/no/such/folder/"), 0); EXPECT_EQ(sErrLine, 462); }).join();
	// Still the sentinels: the worker's failure did not reach this thread's copies.
	EXPECT_STREQ(sErrFile, "");
	EXPECT_EQ(sErrLine, -1);
	EXPECT_NE(make_folder("/proc/no/such/folder/"), 0);
	// The recorded file name is the source path without its extension.
	EXPECT_STREQ(sErrFile, "DIzivoz/Files/io_utils");
	EXPECT_EQ(sErrLine, 462);
}

// set_path_to_right_dirchars rewrites its argument in place: backslashes become slashes, other
// characters and doubled or dotted separators stay, and bytes that do not form a complete UTF-8
// sequence are read as Mac OS Roman and re-encoded as UTF-8.
TEST(FilesPaths, NormalisingDirchars)
{
	const struct {
		std::string in, out;
	} cases[] = {
	    {"C:\\Data\\file.txt", "C:/Data/file.txt"},  // ':' is an ordinary character here
	    {"a//b/./c:d", "a//b/./c:d"},
	    {"caf\x8E", "caf\xC3\xA9"},                  // Mac OS Roman e acute
	    {"caf\xC3\xA9\\x", "caf\xC3\xA9/x"},          // already UTF-8: not converted again
	    {"end\xC3", "end\xE2\x88\x9A"},              // cut sequence: taken as Mac OS Roman
	    {"\xE2\x82\xAC", "\xE2\x82\xAC"},             // three-byte sequence
	    {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},     // four-byte sequence
	    {"\x80\xFF", "\xC3\x84\xCB\x87"},            // lone continuation and 0xFF
	    {"\xDB", "\xE2\x82\xAC"},                    // euro sign
	};
	for (const auto& c : cases) {
		// Copied because the function changes its argument.
		std::string p = c.in;
		set_path_to_right_dirchars(p);
		EXPECT_EQ(p, c.out) << c.in;
	}
}

// get_path_with_path keeps everything up to and including the last slash that is not the final
// character, and path_last_component gives the rest, so the two joined give back the input; for
// example "a/b/c/" splits into "a/b/" and "c/".
TEST(FilesPaths, FolderPartAndLastComponent)
{
	const struct {
		const char* in;
		const char* folder;
	} cases[] = {{"a/b/c.txt", "a/b/"}, {"a/b/c/", "a/b/"}, {"c.txt", ""}, {"/x", "/"},
	             {"x", ""},             {"a/", "a/"},       {"", ""},     {"/", "/"}};
	for (const auto& c : cases) {
		// Filled with junk first to show that the output is replaced, not appended to, even for
		// empty input.
		std::string out = "junk";
		get_path_with_path(out, c.in);
		EXPECT_EQ(out, c.folder) << c.in;
		EXPECT_EQ(std::string(c.folder) + path_last_component(c.in), c.in);
	}
}

// set_path_to_full repairs letter case only when g_case_sensitive is set; each component is then
// matched against the disk and replaced by the spelling stored there.
TEST(FilesPaths, FullPathPrefixAndCaseRepair)
{
	// files_tmp makes a fresh folder; t("x") is the full path of x inside it.
	files_tmp t;
	t.mkdir("Resources");
	t.mkdir("Resources/plugins");
	t.write("Resources/plugins/x.txt", "x");
	// Two components differ in case from the folders on disk.
	std::string p = t("resources/Plugins/x.txt");
	set_path_to_full(p);
	EXPECT_EQ(p, t("resources/Plugins/x.txt"));  // switch off: used as given

	// g_case_sensitive is a global, so it is set here and put back to 0 at the end for the tests
	// that follow.
	g_case_sensitive = 1;
	p = t("resources/Plugins/x.txt");
	set_path_to_full(p);
	EXPECT_EQ(p, t("Resources/plugins/x.txt"));
	// "resources" is repaired, but "nothing" has no match on disk, so it and every component after
	// it stay as written.
	p = t("resources/nothing/x.txt");
	set_path_to_full(p);
	EXPECT_EQ(p, t("Resources/nothing/x.txt"));  // stops at the first unmatched component
	g_case_sensitive = 0;
}

// FilePathToFSRefAndName with a name pointer makes the ref name the containing folder and puts the
// last component in the name; with a null pointer the ref names the file itself.
TEST(FilesPaths, PlatformConversionsOverPlainPaths)
{
	files_tmp t;
	t.write("f.txt", "x");
	fs_file_ref ref;
	std::string name, back;
	ASSERT_EQ(FilePathToFSRefAndName(t("f.txt").c_str(), &ref, &name), 0);
	EXPECT_EQ(name, "f.txt");
	ASSERT_EQ(FSRefToFilePath(&ref, back), 0);
	char real[4096];
	// The folder comes back resolved, so the expectation is resolved the same way through
	// realpath.
	ASSERT_TRUE(realpath(t.root.c_str(), real));
	EXPECT_EQ(back, real);
	ASSERT_EQ(FilePathToFSRefAndName(t("f.txt").c_str(), &ref, nullptr), 0);
	ASSERT_EQ(FSRefToFilePath(&ref, back), 0);
	EXPECT_EQ(back, std::string(real) + "/f.txt");
	// -43 is the code whose text is "File not found" in the first test; a missing parent and a
	// missing file both give it.
	EXPECT_EQ(FilePathToFSRefAndName(t("missing/f.txt").c_str(), &ref, &name), -43);
	EXPECT_EQ(FilePathToFSRefAndName(t("missing").c_str(), &ref, nullptr), -43);

	std::string roman;
	// CFStringToSTL converts UTF-8 text to the given encoding.
	CFStringToSTL("caf\xC3\xA9 \xE2\x82\xAC", roman, enc_mac_roman);
	EXPECT_EQ(roman, "caf\x8E \xDB");
	// Conversion ends at the first character the encoding cannot hold; what came before it is
	// kept.
	CFStringToSTL("ab\xE4\xB8\xADzz", roman, enc_mac_roman);  // stops before a CJK character
	EXPECT_EQ(roman, "ab");

	// ConvertPathToCFM drops the leading slash, turns the remaining slashes into colons and
	// converts the text to Mac OS Roman.
	std::string cfm = "/Vol/caf\xC3\xA9/";
	ConvertPathToCFM(cfm);
	EXPECT_EQ(cfm, "Vol:caf\x8E:");
	// A component that cannot be converted leaves the whole path as it was.
	cfm = "/a/\xE4\xB8\xAD";
	ConvertPathToCFM(cfm);
	EXPECT_EQ(cfm, "/a/\xE4\xB8\xAD");
	cfm = "/a/\xE4\xB8\xAD/";  // unconvertible, but a folder still ends in ':'
	ConvertPathToCFM(cfm);
	EXPECT_EQ(cfm, "/a/\xE4\xB8\xAD:");
}

// Standard folders under a controlled environment.
class FilesFolders : public ::testing::Test {
protected:
	// Saves four variables along with whether each was set, then points HOME into the temporary
	// folder and clears both XDG overrides, so every folder below is derived from HOME unless a
	// test sets one.
	void SetUp() override
	{
		for (const char* v : {"HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_DESKTOP_DIR"}) {
			const char* old = getenv(v);
			// The flag tells an unset variable from one set to empty text, so TearDown can restore
			// either.
			saved_.push_back({v, old ? old : "", old != nullptr});
		}
		setenv("HOME", t("home").c_str(), 1);
		unsetenv("XDG_CONFIG_HOME");
		unsetenv("XDG_DESKTOP_DIR");
		t.mkdir("home");
	}
	// Puts each variable back, or unsets it if it was unset before the test.
	void TearDown() override
	{
		for (const auto& s : saved_) {
			if (s.set) setenv(s.name, s.value.c_str(), 1);
			else unsetenv(s.name);
		}
	}
	// "unchanged" shows whether get_OS_abs_path wrote to its output at all.
	std::string folder(os_dir_type which)
	{
		std::string out = "unchanged";
		get_OS_abs_path(which, out);
		return out;
	}
	struct saved {
		// Points at a string literal from SetUp's list, which outlives the fixture.
		const char* name;
		std::string value;
		bool set;
	};
	std::vector<saved> saved_;
	// Constructed with the fixture before SetUp runs, so t("home") is already valid there.
	files_tmp t;
};

// The application folder is the test program's folder resolved through realpath: with a trailing
// slash for os_dir_this_app and without one for os_dir_this_bundle, while an unlisted value such
// as 77 answers like os_dir_this_app.
TEST_F(FilesFolders, ApplicationFolderAndBundle)
{
	const std::string bin = VENTORA_TEST_BIN_DIR;
	char real[4096];
	ASSERT_TRUE(realpath(bin.c_str(), real));
	EXPECT_EQ(folder(os_dir_this_app), std::string(real) + "/");
	EXPECT_EQ(folder(os_dir_this_bundle), std::string(real));
	EXPECT_EQ(folder((os_dir_type)77), std::string(real) + "/");
}

TEST_F(FilesFolders, DesktopFromEnvironmentUserDirsOrHome)
{
	// With no XDG setting and no user-dirs file, the desktop is HOME/Desktop/.
	EXPECT_EQ(folder(os_dir_desktop), t("home/Desktop/"));
	EXPECT_TRUE(dir_exists(t("home/Desktop/")));  // made when missing
	t.mkdir("home/.config");
	// The comment line in the file is skipped, and $HOME in the value is replaced by HOME.
	t.write("home/.config/user-dirs.dirs", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
	EXPECT_EQ(folder(os_dir_desktop), t("home/Bureau/"));
	// os_dir_default_apps gives the same folder as the desktop.
	EXPECT_EQ(folder(os_dir_default_apps), t("home/Bureau/"));
	// The environment variable wins over the user-dirs file.
	setenv("XDG_DESKTOP_DIR", t("elsewhere/").c_str(), 1);
	EXPECT_EQ(folder(os_dir_desktop), t("elsewhere/"));
	// A desktop that cannot be made leaves the answer as it was.
	t.write("file", "");
	// A desktop below a plain file cannot be made, so the lookup fails.
	setenv("XDG_DESKTOP_DIR", t("file/Desktop").c_str(), 1);
	EXPECT_EQ(folder(os_dir_desktop), "unchanged");
}

// Preferences live in the program's folder under XDG_CONFIG_HOME when that is absolute, otherwise
// under HOME/.config, and the folder is made by the lookup when missing.
TEST_F(FilesFolders, PreferencesFolderIsMadeWhenMissing)
{
	EXPECT_EQ(folder(os_dir_prefs), t("home/.config/Ventora/"));
	EXPECT_TRUE(dir_exists(t("home/.config/Ventora/")));
	setenv("XDG_CONFIG_HOME", t("cfg").c_str(), 1);
	EXPECT_EQ(folder(os_dir_prefs), t("cfg/Ventora/"));
	EXPECT_TRUE(dir_exists(t("cfg/Ventora")));
	// A relative value is ignored, which leads back to HOME/.config.
	setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
	EXPECT_EQ(folder(os_dir_prefs), t("home/.config/Ventora/"));
}

// The temporary folder is TMPDIR joined with the program's prefix and the user's id, made with
// mode 0700 and reused on the next call.
TEST_F(FilesFolders, TemporaryFolderIsPrivateToTheUser)
{
	setenv("TMPDIR", t("tmp").c_str(), 1);
	t.mkdir("tmp");
	const std::string mine = t("tmp/ventora-" + std::to_string(getuid()) + "/");
	EXPECT_EQ(folder(os_dir_temp), mine);
	struct stat st;
	ASSERT_EQ(lstat(mine.c_str(), &st), 0);
	// Masked with 0777 so that only permission bits are compared.
	EXPECT_EQ(st.st_mode & 0777, 0700u);
	EXPECT_EQ(folder(os_dir_temp), mine);  // same folder again

	// A folder others may enter is never used: a fresh one is made instead.
	setenv("TMPDIR", t("open").c_str(), 1);
	// A folder of the expected name is made first with every permission bit open; chmod follows
	// the mkdir because the umask may clear bits from mkdir's mode.
	t.mkdir("open");
	const std::string shared = t("open/ventora-" + std::to_string(getuid()));
	::mkdir(shared.c_str(), 0777);
	chmod(shared.c_str(), 0777);
	std::string got = folder(os_dir_temp);
	EXPECT_NE(got, shared + "/");
	// The replacement is a sibling whose name starts with the expected name followed by a dash.
	EXPECT_EQ(got.compare(0, shared.size() + 1, shared + "-"), 0) << got;
	ASSERT_EQ(lstat(got.c_str(), &st), 0);
	EXPECT_TRUE(S_ISDIR(st.st_mode));
	// Neither group nor other permission bits may be set.
	EXPECT_EQ(st.st_mode & 077, 0u);

	// Nor is a link planted in its place.
	setenv("TMPDIR", t("linked").c_str(), 1);
	t.mkdir("linked");
	t.mkdir("target");
	// The target itself is private, so only its being reached through a link can make the planted
	// name unusable.
	chmod(t("target").c_str(), 0700);
	ASSERT_EQ(symlink(t("target").c_str(), t("linked/ventora-" + std::to_string(getuid())).c_str()), 0);
	got = folder(os_dir_temp);
	// The answer must not lead into the link's target but stay under TMPDIR.
	EXPECT_EQ(got.find(t("target")), std::string::npos);
	EXPECT_EQ(got.compare(0, t("linked/").size(), t("linked/")), 0) << got;
}

// UTL_path_is_resource returns 1 and strips the prefix only for an exact upper-case "RESOURCE:" at
// the start; otherwise it returns 0 and leaves the path alone.
TEST(FilesResources, PrefixAndLookup)
{
	const struct {
		const char* in;
		int is_res;
		const char* after;
	} cases[] = {{"RESOURCE:map.png", 1, "map.png"},
	             {"resource:map.png", 0, "resource:map.png"},
	             {"RESOURCE:", 1, ""},
	             {"RESOURCE", 0, "RESOURCE"},
	             {"x/RESOURCE:a", 0, "x/RESOURCE:a"}};
	for (const auto& c : cases) {
		std::string p = c.in;
		EXPECT_EQ(UTL_path_is_resource(p), c.is_res) << c.in;
		EXPECT_EQ(p, c.after);
	}

	// The build copies the fonts beside the program.
	EXPECT_EQ(UTL_resource_get_file("DejaVuSans.ttf"),
	          std::string(VENTORA_TEST_BIN_DIR) + "/Resources/DejaVuSans.ttf");

	files_tmp t;
	t.write("French.txt", "I\n");
	t.mkdir("sub");
	// The resource root is moved to the temporary folder for the lookups below.
	UTL_set_resource_root(t.root);
	EXPECT_EQ(UTL_resource_get_file("French.txt"), t("French.txt"));
	// Each failed lookup gives empty text rather than a path.
	EXPECT_EQ(UTL_resource_get_file("German.txt"), "");
	EXPECT_EQ(UTL_resource_get_file(""), "");
	EXPECT_EQ(UTL_resource_get_file("sub"), "");              // a folder is no resource
	EXPECT_EQ(UTL_resource_get_file("../French.txt"), "");    // never outside the folder
	EXPECT_EQ(UTL_resource_get_file("sub/../French.txt"), "");
	t.write("caf\x8E.txt", "");
	// The file is on disk, so the refusal comes from the name alone.
	EXPECT_EQ(UTL_resource_get_file("caf\x8E.txt"), "");  // not UTF-8 text
	t.write("only_here.txt", "");
	// Clearing the root sends lookups back to the default folder, where only_here.txt was never
	// written.
	UTL_set_resource_root("");
	EXPECT_EQ(UTL_resource_get_file("only_here.txt"), "");  // the program's own folder again
}
