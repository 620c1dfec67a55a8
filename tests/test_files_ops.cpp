// File operations: making, deleting, renaming, copying, sizes, links and free
// space, and the failure records they leave.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DIzivoz/Files/io_utils.h"
#include "DIzivoz/GenC/hl_alert.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/OOPS_cpp/butn.h"
#include "Platform/plat_files.h"
#include "tests/support/alert_capture.h"
#include "tests/support/archive_fixtures.h"
#include "tests/support/child_run.h"
#include "tests/support/files_tmp.h"
#include "tests/support/test_files.h"

namespace {

// Builds n bytes where byte i is (i*131 + i/251) & 0xFF, so a chunk copied to the wrong offset
// shows up as a mismatch. For example, byte 1 is 131 and byte 251 is (32881 + 1) & 0xFF = 114.
std::string pattern(size_t n)
{
	std::string s(n, 0);
	for (size_t i = 0; i < n; ++i) s[i] = (char)((i * 131 + i / 251) & 0xFF);
	return s;
}

// Uses lstat, so a link reports its own mode and not its target's. The mask keeps the permission,
// set-id and sticky bits and drops the file type. A missing path gives 0.
mode_t mode_of(const std::string& p)
{
	struct stat st;
	return lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Does not follow the link, so a dangling link still counts, and a missing path gives false.
bool is_link(const std::string& p)
{
	struct stat st;
	return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

// The failure records are the globals sErrFile and sErrLine; each check below compares them
// against where the failing call was made.
TEST(FilesOps, MakeDeleteRenameAndTheirFailureRecords)
{
	files_tmp t;
	// A trailing slash is accepted when the folder is made; asking again for the same folder
	// without it gives EEXIST.
	EXPECT_EQ(make_folder(t("a/")), 0);
	EXPECT_EQ(make_folder(t("a")), EEXIST);
	// show_make_dir_err returns 0 for EEXIST, -48 and 0, so these are passed over; ENOENT gives 1.
	EXPECT_EQ(show_make_dir_err(EEXIST), 0);
	EXPECT_EQ(show_make_dir_err(-48), 0);
	EXPECT_EQ(show_make_dir_err(0), 0);
	EXPECT_EQ(show_make_dir_err(ENOENT), 1);
	// umask can only be read by setting it, so it is set to 0 and then put back. With a mask of
	// 022 the new folder's expected mode is 0755.
	const mode_t mask = umask(0);
	umask(mask);
	EXPECT_EQ(mode_of(t("a")), 0755u & ~mask);

	// Reset so that a record left by an earlier call cannot satisfy the check.
	sErrLine = -1;
	// Two parent levels are missing, and the call gives ENOENT rather than making them.
	EXPECT_EQ(make_folder(t("x/b/c/")), ENOENT);
	EXPECT_STREQ(sErrFile, "DIzivoz/Files/io_utils");
	EXPECT_EQ(sErrLine, 462);

	sErrLine = -1;
	// An empty path is refused before any system call, so the record stays at -1.
	EXPECT_EQ(delete_file(""), ENOENT);
	EXPECT_EQ(sErrLine, -1);  // nothing was tried
	t.write("a/f", "x");
	// A folder that still holds a file gives ENOTEMPTY. A missing file gives ENOENT, recorded at a
	// different place in io_utils.
	EXPECT_EQ(delete_file(t("a/")), ENOTEMPTY);
	EXPECT_EQ(sErrLine, 209);
	EXPECT_EQ(delete_file(t("a/missing")), ENOENT);
	EXPECT_EQ(sErrLine, 214);
	// show_del_err returns 0 for ENOENT, so a file that is already gone is passed over.
	EXPECT_EQ(show_del_err(ENOENT), 0);

	// The rename takes a folder and two bare names. Here the target f already exists and is
	// overwritten.
	t.write("a/g", "new");
	EXPECT_EQ(rename_file(t("a/"), "g", "f"), 0);  // replaces the existing target
	EXPECT_EQ(t.read("a/f"), "new");
	EXPECT_FALSE(file_exists(t("a/g")));
	// g was moved away by the previous rename, so a second rename finds no source.
	EXPECT_EQ(rename_file(t("a/"), "g", "h"), ENOENT);
	EXPECT_EQ(sErrLine, 438);

	EXPECT_EQ(delete_file(t("a/f")), 0);
	// The folder can be deleted only after its file f is gone.
	EXPECT_EQ(delete_file(t("a/")), 0);
	EXPECT_FALSE(dir_exists(t("a")));
}

// The three links cover a link to a folder, a link to a file, and a dangling link.
TEST(FilesOps, ExistenceSizesAndLinks)
{
	files_tmp t;
	t.mkdir("d");
	t.write("f", "12345");
	ASSERT_EQ(symlink("d", t("ld").c_str()), 0);
	ASSERT_EQ(symlink("f", t("lf").c_str()), 0);
	ASSERT_EQ(symlink("nowhere", t("dangling").c_str()), 0);

	// Per row: whether the path counts as a folder, as a file and as a link, and its size (-1 when
	// it has none).
	const struct {
		const char* rel;
		int dir, file, link;
		int64_t size;
	} cases[] = {
	    {"d", 1, 0, 0, -1},  {"d/", 1, 0, 0, -1}, {"f", 0, 1, 0, 5},        {"ld", 1, 0, 1, -1},
	    {"lf", 0, 1, 1, 5}, {"missing", 0, 0, 0, -1}, {"dangling", 0, 0, 1, -1},
	};
	// dir_exists and file_exists follow links, so ld counts as a folder and lf as a 5-byte file.
	// is_sim_link reports the link itself, even a dangling one. Folders, missing paths and
	// dangling links all give size -1.
	for (const auto& c : cases) {
		EXPECT_EQ(dir_exists(t(c.rel)), c.dir) << c.rel;
		EXPECT_EQ(file_exists(t(c.rel)), c.file) << c.rel;
		EXPECT_EQ(is_sim_link(t(c.rel), nullptr), c.link) << c.rel;
		EXPECT_EQ(APL_file_size(t(c.rel)), c.size) << c.rel;
	}
	// The target comes back as the link's stored text, not as a resolved path.
	std::string target;
	EXPECT_EQ(is_sim_link(t("dangling"), &target), 1);
	EXPECT_EQ(target, "nowhere");

	// Sizes beyond 32 bits come back whole.
	const std::string big = t("big");
	// truncate sets the length without writing the bytes. 5000000000 is over 2^32, so a 32-bit
	// size would read 5000000000 - 4294967296 = 705032704.
	t.write("big", "");
	ASSERT_EQ(truncate(big.c_str(), 5000000000LL), 0);
	EXPECT_EQ(APL_file_size(big), 5000000000LL);

	// The result is exactly 0755, whatever mode the file was written with.
	EXPECT_EQ(make_file_executable(t("f")), 0);
	EXPECT_EQ(mode_of(t("f")), 0755u);
	EXPECT_EQ(make_file_executable(t("missing")), ENOENT);
}

// The free space reported is that of the folder that contains the path.
TEST(FilesOps, FreeSpaceOfTheContainingFolder)
{
	files_tmp t;
	uint64_t total = 0, free_bytes = 0;
	// The path's last level does not exist yet; the call still succeeds because its parent does.
	EXPECT_EQ(get_free_space(t("not-made-yet/"), &total, &free_bytes), 0);  // only its parent must exist
	EXPECT_GT(total, 0u);
	EXPECT_LE(free_bytes, total);
	// A file path works too, and total may be nullptr.
	EXPECT_EQ(get_free_space(t("file"), nullptr, &free_bytes), 0);
	// Both outputs are set to 7 first, so the checks can show that a failed call leaves them
	// untouched.
	total = free_bytes = 7;
	EXPECT_EQ(get_free_space(t("no/such/thing"), &total, &free_bytes), ENOENT);
	EXPECT_EQ(total, 7u);
	EXPECT_EQ(free_bytes, 7u);
}

// The sizes cover empty, exactly 65536, one byte over, and twice 65536. The set-uid bit is added
// to the source so the test can see the copy drop it.
TEST(FilesOps, CopyKeepsContentAndPermissions)
{
	files_tmp t;
	const struct {
		size_t size;
		mode_t mode;
	} cases[] = {{0, 0644}, {65536, 0755}, {65537, 0600}, {131072, 0750}};
	for (const auto& c : cases) {
		const std::string name = "src" + std::to_string(c.size);
		t.write(name, pattern(c.size));
		chmod(t(name).c_str(), c.mode | S_ISUID);
		// dst already holds text longer than some sources, so each copy must truncate it; the
		// empty source must leave dst empty.
		t.write("dst", "old content that is longer than some sources");
		EXPECT_EQ(copy_file(t(name), t("dst")), 0) << c.size;
		EXPECT_EQ(t.read("dst"), pattern(c.size)) << c.size;
		EXPECT_EQ(mode_of(t("dst")), c.mode) << c.size;  // set-id bits dropped
	}
	// A missing source gives ENOENT, and so does a destination whose folder does not exist.
	EXPECT_EQ(copy_file(t("missing"), t("dst2")), ENOENT);
	EXPECT_EQ(copy_file(t("src0"), t("nofolder/dst")), ENOENT);

	// A copy onto itself must not empty the file.
	EXPECT_NE(copy_file(t("src65536"), t("src65536")), 0);
	EXPECT_EQ(t.read("src65536"), pattern(65536));
	// alias is a link to src65537, so this copy also targets the source itself and must be
	// refused.
	ASSERT_EQ(symlink("src65537", t("alias").c_str()), 0);
	EXPECT_NE(copy_file(t("src65537"), t("alias")), 0);
	EXPECT_EQ(t.read("src65537"), pattern(65537));
}

// A whole file written again keeps its mode (and owner): a list the user made
// private stays private, through the user's link too. A new file is 0644,
// and nothing but a plain file at the name is replaced.
TEST(FilesOps, WholeFileWrittenAgainKeepsItsMode)
{
	// The rows check the mode after a rewrite: kept as it was, kept through a link, or 0644 for a
	// file made new.
	vtest::temp_folder tmp;
	const std::string dir = tmp.path();
	struct row {
		const char* name;
		mode_t mode;  // of the file before; 0: none there
		bool through_link;
		mode_t after;
	};
	// Each row uses its own file name, so the rows do not disturb one another inside the shared
	// folder.
	for (const row& r : {row{"private.txt", 0600, false, 0600}, row{"shared.txt", 0664, false, 0664},
	                     row{"linked.txt", 0600, true, 0600}, row{"new.txt", 0, false, 0644}}) {
		SCOPED_TRACE(r.name);
		const std::string file = dir + r.name;
		// When mode is 0 nothing is written first, so write_file_whole has to create the file.
		if (r.mode) {
			ASSERT_TRUE(vtest::write_file_bytes(file, "old\n"));
			ASSERT_EQ(0, chmod(file.c_str(), r.mode));
		}
		std::string path = file;
		// The write goes through a link that points at the file, and the checks then read the
		// target file.
		if (r.through_link) {
			path = dir + "link-to-" + r.name;
			ASSERT_EQ(0, symlink(file.c_str(), path.c_str()));
		}
		EXPECT_EQ(0, write_file_whole(path, "new\n"));
		EXPECT_EQ("new\n", vtest::read_file_bytes(file));
		struct stat st;
		// stat follows links, so this reads the target's mode.
		ASSERT_EQ(0, stat(file.c_str(), &st));
		EXPECT_EQ(r.after, st.st_mode & 07777);
		// The name written through is still a link afterwards; the write did not replace it with a
		// plain file.
		if (r.through_link) {
			std::string target;
			EXPECT_EQ(1, is_sim_link(path, &target));
		}
	}
	// The descriptor is for the *_at calls below, which take names relative to it.
	const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(0, mkdir((dir + "folder").c_str(), 0755));
	ASSERT_EQ(0, symlink("private.txt", (dir + "alias").c_str()));
	// A folder at the name is refused with EISDIR and is left as it is.
	EXPECT_EQ(EISDIR, write_file_whole_at(fd, "folder", "x"));
	EXPECT_EQ(ENODEV, write_file_whole_at(fd, "alias", "x"));  // at a descriptor a link is never written through
	// private.txt was made 0600 by the first row, and a write through the descriptor keeps that
	// mode.
	EXPECT_EQ(0, write_file_whole_at(fd, "private.txt", "at\n"));
	struct stat st;
	ASSERT_EQ(0, stat((dir + "private.txt").c_str(), &st));
	EXPECT_EQ(0600u, st.st_mode & 07777);
	std::string text;
	EXPECT_EQ(0, read_file_whole_at(fd, "private.txt", text));
	EXPECT_EQ("at\n", text);
	// Reading through the descriptor refuses a link as well, with ENODEV.
	EXPECT_EQ(ENODEV, read_file_whole_at(fd, "alias", text));
	EXPECT_EQ(ENOENT, read_file_whole_at(fd, "missing", text));
	close(fd);
	// No temporary file is left.
	for (const std::string& n : atest::list_tree(dir)) EXPECT_EQ(std::string::npos, n.find(".new-")) << n;
}

// The tree holds a hidden file, a 0700 file, a relative link to a file, an absolute link to a
// folder outside, and a link back to src.
TEST(FilesOps, RecursiveCopyFollowsLinksButNotCycles)
{
	files_tmp t;
	t.mkdir("outside");
	t.write("outside/o.txt", "outside");
	t.mkdir("src");
	t.mkdir("src/sub");
	t.write("src/a.txt", "a");
	t.write("src/.hidden", "h");
	t.write("src/sub/b.bin", pattern(70000));
	chmod(t("src/sub/b.bin").c_str(), 0700);
	ASSERT_EQ(symlink("../a.txt", t("src/sub/to_file").c_str()), 0);
	ASSERT_EQ(symlink(t("outside").c_str(), t("src/to_outside").c_str()), 0);
	ASSERT_EQ(symlink("..", t("src/sub/loop").c_str()), 0);  // leads back to src

	// Links are copied as what they point at, mode 0700 is kept, hidden entries are skipped, and
	// the loop link is not copied at all.
	EXPECT_EQ(copy_file_recursive(t("src"), t("dst")), 0);
	EXPECT_EQ(t.read("dst/a.txt"), "a");
	EXPECT_EQ(t.read("dst/sub/b.bin"), pattern(70000));
	EXPECT_EQ(mode_of(t("dst/sub/b.bin")), 0700u);
	EXPECT_FALSE(is_link(t("dst/sub/to_file")));
	EXPECT_EQ(t.read("dst/sub/to_file"), "a");
	EXPECT_TRUE(dir_exists(t("dst/to_outside")));
	EXPECT_FALSE(is_link(t("dst/to_outside")));
	EXPECT_EQ(t.read("dst/to_outside/o.txt"), "outside");
	EXPECT_FALSE(file_exists(t("dst/.hidden")));
	EXPECT_FALSE(dir_exists(t("dst/sub/loop")));  // the cycle was skipped

	// A single file goes through the plain copy.
	EXPECT_EQ(copy_file_recursive(t("src/a.txt"), t("one.txt")), 0);
	EXPECT_EQ(t.read("one.txt"), "a");
	// A missing source gives ENOENT.
	EXPECT_EQ(copy_file_recursive(t("src/none"), t("none")), ENOENT);

	// A tree copied into itself is copied once, not again inside the copy.
	EXPECT_EQ(copy_file_recursive(t("src"), t("src/sub/copy")), 0);
	// The copy lands inside the source itself. It holds the tree once, and there is no copy nested
	// within the copy.
	EXPECT_EQ(t.read("src/sub/copy/a.txt"), "a");
	EXPECT_EQ(t.read("src/sub/copy/sub/b.bin"), pattern(70000));
	EXPECT_FALSE(dir_exists(t("src/sub/copy/sub/copy")));
}

// maps.txt is a folder with a file-like name. Next to it are links to a folder and to a file
// outside the tree, and a dangling link.
TEST(FilesOps, RecursiveDeleteAsksTheFileSystemWhatEachEntryIs)
{
	files_tmp t;
	t.mkdir("keep");
	t.write("keep/k.txt", "k");
	t.mkdir("tree");
	t.mkdir("tree/maps.txt");  // a folder with a file-like name
	t.write("tree/maps.txt/inner.png", "p");
	t.mkdir("tree/deep");
	t.mkdir("tree/deep/er");
	t.write("tree/deep/er/x", "x");
	ASSERT_EQ(symlink(t("keep").c_str(), t("tree/link_to_folder").c_str()), 0);
	ASSERT_EQ(symlink(t("keep/k.txt").c_str(), t("tree/deep/link_to_file").c_str()), 0);
	ASSERT_EQ(symlink("missing", t("tree/dangling").c_str()), 0);

	EXPECT_EQ(recursive_delete_folder(t("tree/")), 0);
	EXPECT_FALSE(dir_exists(t("tree")));
	EXPECT_FALSE(is_link(t("tree")));
	EXPECT_EQ(t.read("keep/k.txt"), "k");  // link targets untouched

	// A hidden entry is not listed, so its folder cannot be removed.
	t.mkdir("hid");
	t.mkdir("hid/a");
	t.write("hid/a/.dot", "d");
	t.write("hid/z", "z");
	// .dot is never listed, so hid/a cannot be emptied, and the call gives ENOTEMPTY.
	EXPECT_EQ(recursive_delete_folder(t("hid/")), ENOTEMPTY);
	EXPECT_EQ(t.read("hid/a/.dot"), "d");
	EXPECT_EQ(t.read("hid/z"), "z");  // the walk ended at the failure
}

// Nothing outside the folder is touched, whatever links it holds or is: a
// link at its top is refused and stays, links below go as links.
TEST(FilesOps, RecursiveDeleteNeverFollowsALinkOutOfTheFolder)
{
	// Each row builds the same user folder and tree, then adds either a link at the top or links
	// inside the tree.
	struct row {
		const char* what;
		const char* top_link;  // the folder given is a link to this (relative to the test folder), or none
		std::vector<std::pair<const char*, const char*>> links;  // link in the tree -> its text
		int result;
	};
	// A top that is a link to the user's folder, or to the test folder holding it, is refused with
	// ENOTDIR. Links inside the tree that lead out are deleted as links.
	const row rows[] = {
	    {"the folder given is a link to the user's folder", "user", {}, ENOTDIR},
	    {"the folder given is a link to a folder holding the user's folder", ".", {}, ENOTDIR},
	    {"links inside lead out, absolute and relative",
	     nullptr,
	     {{"tree/out_abs", "@user"}, {"tree/deep/out_rel", "../../user"}, {"tree/deep/file_out", "../../user/a.txt"},
	      {"tree/deep/up", ".."}},
	     0},
	};
	for (const row& r : rows) {
		SCOPED_TRACE(r.what);
		files_tmp t;
		t.mkdir("user");
		t.write("user/a.txt", "a");
		t.mkdir("user/sub");
		t.write("user/sub/b.txt", "b");
		t.mkdir("tree");
		t.mkdir("tree/deep");
		t.write("tree/deep/own", "o");
		for (const auto& l : r.links) {
			// A leading '@' means the rest of the text is made absolute under the test folder.
			// Other text is stored as given, so "../../user" written at tree/deep resolves to the
			// test folder's user folder.
			const std::string text = l.second[0] == '@' ? t(l.second + 1) : l.second;
			ASSERT_EQ(symlink(text.c_str(), t(l.first).c_str()), 0);
		}
		// The trailing slash is kept on the link as well, so the link has to be refused even when
		// given as a folder.
		std::string given = t("tree/");
		if (r.top_link) {
			ASSERT_EQ(symlink(t(r.top_link).c_str(), t("link").c_str()), 0);
			given = t("link/");
		}
		EXPECT_EQ(recursive_delete_folder(given), r.result);
		EXPECT_EQ(t.read("user/a.txt"), "a");
		EXPECT_EQ(t.read("user/sub/b.txt"), "b");
		// After a refusal the link is still there and the tree it would have reached is untouched;
		// otherwise the whole tree is gone.
		if (r.top_link) {
			EXPECT_TRUE(is_link(t("link")));
			EXPECT_EQ(t.read("tree/deep/own"), "o");
		} else {
			EXPECT_FALSE(vtest::path_exists(t("tree")));
		}
	}
}

// The expected lists show that the listing is sorted without regard to case, that extensions match
// in any case, and that .hidden.txt is left out.
TEST(FilesOps, ListingFiltersTypesAndSorting)
{
	files_tmp t;
	for (const char* f : {"readme.TXT", "image.png", ".hidden.txt", "b.dat", "A.dat", "c.DAT",
	                      "plane.acf", "pic.BMP", "panel-2.png", "x", "tile.dsf"})
		t.write(f, "");
	t.mkdir("data");
	t.mkdir("Zed.txt");
	t.mkdir("target");
	ASSERT_EQ(symlink("target", t("flink").c_str()), 0);

	// These vectors are reused from case to case, so each call has to replace their contents
	// rather than add to them.
	std::vector<std::string> names;
	std::vector<int> types;
	// Per case: the filter, then the names and type codes it must return, in order.
	const struct {
		int filter;
		std::vector<std::string> names;
		std::vector<int> types;
	} cases[] = {
	    // A link to a folder is no folder; a folder named like a text file is typed by its name.
	    {ftype_txt, {"data", "readme.TXT", "target", "Zed.txt"}, {1, 19, 1, 19}},
	    {0,
	     {"A.dat", "b.dat", "c.DAT", "data", "flink", "image.png", "panel-2.png", "pic.BMP",
	      "plane.acf", "readme.TXT", "target", "tile.dsf", "x", "Zed.txt"},
	     {0, 0, 0, 1, 0, 2, 2, 2, 3, 19, 1, 17, 0, 19}},
	    {ftype_folders_and_images,
	     {"data", "image.png", "pic.BMP", "target"},
	     {1, 2, 2, 1}},
	    {ftype_folder, {"data", "target"}, {1, 1}},
	    {ftype_nothing, {}, {}},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(opensave_getitems(t.root, c.filter, names, types), (int)c.names.size()) << c.filter;
		EXPECT_EQ(names, c.names) << c.filter;
		EXPECT_EQ(types, c.types) << c.filter;
	}
	// A folder that does not exist gives 0 items and empties the names left over from the last
	// case.
	EXPECT_EQ(opensave_getitems(t("nowhere/"), 0, names, types), 0);
	EXPECT_TRUE(names.empty());

	// The fatal alert is captured, so the test goes on. The path lacks its trailing slash, and the
	// call lists nothing.
	alert_capture alerts;
	EXPECT_EQ(opensave_getitems(t("data"), 0, names, types), 0);
	ASSERT_EQ(alerts.size(), 1u);
	EXPECT_TRUE(alert_is(alerts[0], {"Working path does not appear to be a directory!",
	                                 "This is not consistent with my labelling practices!",
	                                 "I need to end all paths with the directory indicator!", t("data"), alert_fatal,
	                                 "DIzivoz/Files/io_utils", 686}));
}

// The test changes the working directory and puts it back at the end.
TEST(FilesOps, ImageListingLeavesOutCockpitPanels)
{
	// The exclusion looks at the path as given, so list relative to a folder
	// of the test's own.
	files_tmp t;
	char here[4096];
	ASSERT_TRUE(getcwd(here, sizeof(here)));
	ASSERT_EQ(chdir(t.root.c_str()), 0);
	for (const char* d : {"resources", "resources/BITMAPS", "resources/BITMAPS/cockpit",
	                      "resources/BITMAPS/cockpit/-panels-", "resources/BITMAPS/cockpit/dials"})
		t.mkdir(d);
	// The file names test the exclusion by their dashes, by a name that is not an image, and by a
	// file inside -panels-.
	for (const char* f : {"gauge.png", "gauge-3.png", "-panel.png", "notes.txt", "-panels-/x.png"})
		t.write(std::string("resources/BITMAPS/cockpit/") + f, "");
	std::vector<std::string> names;
	std::vector<int> types;
	// The image filter keeps only dials and gauge.png here. Inside -panels- it keeps nothing, yet
	// with filter 0 its x.png is listed. The path is 35 characters long; its first 32 end at
	// "-panel".
	const struct {
		const char* folder;
		std::vector<std::string> names;
	} cases[] = {
	    // Only the first 32 characters of the panels folder are compared.
	    {"resources/BITMAPS/cockpit/", {"dials", "gauge.png"}},
	    {"resources/BITMAPS/cockpit/-panels-/", {}},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(opensave_getitems(c.folder, ftype_folders_and_images, names, types), (int)c.names.size());
		EXPECT_EQ(names, c.names) << c.folder;
	}
	EXPECT_EQ(opensave_getitems("resources/BITMAPS/cockpit/-panels-/", 0, names, types), 1);
	ASSERT_EQ(chdir(here), 0);
}

// The commands go into the global registry cmnd. The listing gives one entry per command below
// "ftest/", so alpha comes twice, typed 1, and zeta is typed 21.
TEST(FilesOps, ListingOfTheCommandRegistry)
{
	cmnd.add_cmd("ftest/zeta", "z");
	cmnd.add_cmd("ftest/alpha/one", "1");
	cmnd.add_cmd("ftest/alpha/two", "2");
	std::vector<std::string> names;
	std::vector<int> types;
	EXPECT_EQ(opensave_getitems("ftest/", ftype_commands, names, types), 3);
	EXPECT_EQ(names, (std::vector<std::string>{"alpha", "alpha", "zeta"}));
	EXPECT_EQ(types, (std::vector<int>{1, 1, 21}));
}

// Builds a 200-byte image: "MZ" at the start, 0x80 at offset 60 pointing to a "PE\0\0" signature
// at 128, and the characteristics word at 128+22 holding 0x02.
TEST(FilesOps, LargeAddressFlagOfWindowsExecutables)
{
	files_tmp t;
	std::string exe(200, 0);
	exe[0] = 'M';
	exe[1] = 'Z';
	exe[60] = (char)0x80;  // PE header at 128
	exe.replace(128, 4, std::string("PE\0\0", 4));
	exe[128 + 22] = 0x02;
	// no_pe breaks the signature's second byte.
	std::string no_pe = exe;
	no_pe[129] = 'X';
	t.write("app.exe", exe);
	t.write("nope.exe", no_pe);
	// text.txt has no "MZ" at the start. short.exe is too short to hold the header offset.
	t.write("text.txt", std::string(80, 'a'));
	t.write("short.exe", "MZ");
	// far.exe keeps the first 64 bytes but points to offset 0xF0 = 240, past its end, so the call
	// gives EIO.
	std::string far = exe.substr(0, 64);
	far[60] = (char)0xF0;  // points past the end
	t.write("far.exe", far);

	const struct {
		const char* rel;
		int result;
	} cases[] = {{"text.txt", err_not_mz}, {"short.exe", EIO}, {"nope.exe", err_not_pe},
	             {"far.exe", EIO},          {"missing.exe", ENOENT}};
	for (const auto& c : cases) EXPECT_EQ(make_file_large_address_aware(t(c.rel)), c.result) << c.rel;
	// A file that is refused is left byte for byte unchanged.
	EXPECT_EQ(t.read("nope.exe"), no_pe);

	// The call sets the 0x20 bit and keeps 0x02, giving 0x22. The second round shows that a file
	// already flagged still succeeds and stays the same.
	for (int round = 0; round < 2; ++round) {
		EXPECT_EQ(make_file_large_address_aware(t("app.exe")), 0);
		std::string want = exe;
		want[128 + 22] = 0x22;
		EXPECT_EQ(t.read("app.exe"), want);
	}
}

TEST(FilesOps, HeaderWriter)
{
	files_tmp t;
	ASSERT_EQ(ouf_open(t("prefs.PRF"), file_type_text, 9002, "no-copyright-string"), 1);
	ouf << "key value\n";
	ouf.close();
	EXPECT_FALSE(file_exists(t("prefs.PRF")));
	EXPECT_EQ(t.read("prefs.prf"), "I\n9002 version\nkey value\n");

	ASSERT_EQ(ouf_open(t("c.txt"), file_type_text, 900, " (c) someone"), 1);
	// A double is written with six decimals.
	ouf << 1.5 << "\n";
	ouf.close();
	EXPECT_EQ(t.read("c.txt"), "I\n900 version (c) someone\n1.500000\n");

	// One missing folder level is made on the second attempt.
	ASSERT_EQ(ouf_open(t("new/b.dat"), file_type_binary, 0x01020384, "no-copyright-string"), 1);
	ouf.close();
	EXPECT_EQ(t.read("new/b.dat"), std::string("i\x84\x03\x02\x01", 5));

	alert_capture alerts;
	sErrLine = -1;
	// Two missing levels fail. Nothing is made, and one warning alert names the path with its
	// lower-cased extension.
	EXPECT_EQ(ouf_open(t("two/levels/f.TXT"), file_type_text, 1, "no-copyright-string"), 0);
	EXPECT_EQ(sErrLine, 462);  // the one parent level could not be made
	EXPECT_FALSE(dir_exists(t("two")));
	ASSERT_EQ(alerts.size(), 1u);
	EXPECT_EQ(alerts[0].kind, alert_warning);
	EXPECT_EQ(alerts[0].line1,
	          "I could not save the file! Could the directory that the file sits in be missing? Or "
	          "flagged as READ-ONLY by the operating system? (Windows machines typically do this).");
	EXPECT_EQ(alerts[0].line2, t("two/levels/f.txt"));
	EXPECT_EQ(alerts[0].line3,
	          "Could the file be flagged as read-only? This happens in Windows if you copy it from a CD!");
	EXPECT_EQ(alerts[0].line4,
	          "Try putting this app in the background and then flag the file as NOT read-only, or "
	          "creating the folder listed in the path above.");
	EXPECT_EQ(alerts[0].source_file, "DIzivoz/Files/io_utils");
	EXPECT_EQ(alerts[0].source_line, 844);

	// Type 3 is neither text nor binary, and the alert raised is fatal.
	EXPECT_EQ(ouf_open(t("bad.txt"), 3, 1, "no-copyright-string"), 0);
	ASSERT_EQ(alerts.size(), 2u);
	EXPECT_EQ(alerts[1].line1, "Bad ouf_open type!");
	EXPECT_EQ(alerts[1].line2, t("bad.txt"));
	EXPECT_EQ(alerts[1].kind, alert_fatal);
	EXPECT_EQ(alerts[1].source_line, 792);
	// The shared stream is closed and its error state is cleared, so that it can be opened again.
	ouf.close();
	ouf.clear();
}

// An executable stands for itself. A .app name that is missing maps to the executable beside it. A
// bundle folder maps to an executable of the same stem inside it, or to Contents/MacOS. Anything
// else gives an empty string.
TEST(FilesLaunch, WhatALaunchRuns)
{
	files_tmp t;
	auto exe = [&](const std::string& rel) {
		t.write(rel, "#!/bin/sh\n");
		chmod(t(rel).c_str(), 0755);
	};
	exe("Ventora");
	t.mkdir("Sim.app");
	exe("Sim.app/Sim");
	t.mkdir("Mac.app");
	t.mkdir("Mac.app/Contents");
	t.mkdir("Mac.app/Contents/MacOS");
	exe("Mac.app/Contents/MacOS/Mac");
	t.mkdir("Empty.app");
	t.write("plain.txt", "");
	const struct {
		const char* rel;
		const char* runs;
	} cases[] = {{"Ventora", "Ventora"},       {"Ventora.app", "Ventora"}, {"Sim.app", "Sim.app/Sim"},
	             {"Sim.app/", "Sim.app/Sim"},  {"Mac.app", "Mac.app/Contents/MacOS/Mac"},
	             {"Empty.app", nullptr},       {"plain.txt", nullptr},    {"missing", nullptr}};
	for (const auto& c : cases)
		EXPECT_EQ(APL_launch_target(t(c.rel)), c.runs ? t(c.runs) : std::string()) << c.rel;
}

// Every failure comes back as an error code, with finish both 0 and 1. A missing interpreter gives
// ENOENT from exec.
TEST(FilesLaunch, FailedLaunchReturnsAndTheProgramGoesOn)
{
	files_tmp t;
	t.write("not_exec", "#!/bin/sh\n");
	chmod(t("not_exec").c_str(), 0644);
	t.write("bad_interp", "#!/no/such/shell\n");
	chmod(t("bad_interp").c_str(), 0755);
	const struct {
		const char* rel;
		int err;
	} cases[] = {{"missing", ENOENT}, {"not_exec", EACCES}, {"bad_interp", ENOENT}, {"not_exec.app", EACCES},
	             {"Gone.app", ENOENT}};
	for (const auto& c : cases)
		for (int finish : {0, 1}) EXPECT_EQ(launch_app(t(c.rel), "/x", finish), c.err) << c.rel << " finish " << finish;

	// What a failed launch names: a bundle name that is no folder stands for
	// the executable a Linux copy has, which is what was tried.
	t.mkdir("Folder.app");
	// launch_path names what was tried: Gone.app and not_exec.app fall back to their bare names,
	// while Folder.app, which exists as a folder, stays as it is.
	const struct {
		const char* rel;
		const char* tried;
	} named[] = {{"Gone.app", "Gone"}, {"not_exec.app", "not_exec"}, {"Folder.app", "Folder.app"},
	             {"bad_interp", "bad_interp"}, {"missing", "missing"}};
	for (const auto& n : named) EXPECT_EQ(launch_path(t(n.rel)), t(n.tried)) << n.rel;
}

TEST(FilesLaunchDeathTest, SuccessfulLaunchPassesThePathAndExits)
{
	// The script writes args.tmp and then renames it, so a poll never reads a half-written file.
	// The expected args have no "inherited" line, so descriptor 9 must not reach the child.
	files_tmp t;
	// The program records its arguments and whether it inherited descriptor 9.
	t.write("prog", "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > \"$(dirname \"$0\")/args.tmp\"\n"
	                "[ -e /proc/$$/fd/9 ] && echo inherited >> \"$(dirname \"$0\")/args.tmp\"\n"
	                "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args\"\n");
	chmod(t("prog").c_str(), 0755);
	const std::string log = t("log.txt");
	// With finish set, launch_app ends the process with status 1, as the EXPECT_EXIT below checks.
	auto run = [&](const std::string& arg) {
		xer.open(log);
		dup2(open("/dev/null", O_RDONLY), 9);  // opened without close-on-exec
		launch_app(t("prog"), arg, 1);
	};
	// A non-empty argument reaches the program as "-path" followed by the argument; an empty one
	// adds nothing.
	const struct {
		std::string arg, args, logged;
	} cases[] = {{"/games/My Sim/", t("prog") + "|-path|/games/My Sim/|", "Launching: " + t("prog") + " with /games/My Sim/\n"},
	             {"", t("prog") + "|", "Launching: " + t("prog") + " with \n"}};
	for (const auto& c : cases) {
		unlink(t("args").c_str());
		EXPECT_EXIT(run(c.arg), ::testing::ExitedWithCode(1), "");
		// The program may run after the launching process has exited, so the test polls up to 300
		// × 10 ms = 3 s for args.
		for (int i = 0; i < 300 && !file_exists(t("args")); ++i)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		EXPECT_EQ(t.read("args"), c.args);
		EXPECT_NE(t.read("log.txt").find(c.logged), std::string::npos) << t.read("log.txt");
	}
}

// A program of its own hands over with launch_app: the parent sees it end
// with status 1 once the started program runs, the orderly shutdown (which
// writes the installer preferences) only when finish is set, and a start
// that fails returned to the caller.
TEST(FilesLaunch, AProgramThatLaunchesAnotherEndsWithStatusOne)
{
	// VENTORA_BIN_DIR overrides the build's default folder for the client program.
	const char* bin = std::getenv("VENTORA_BIN_DIR");
	const std::string app = std::string(bin ? bin : VENTORA_TEST_BIN_DIR) + "/library_client_app";
	// In order: the expected exit status, whether the program ran, and whether the preferences
	// file was written.
	const struct {
		const char* name;
		const char* program;  // below the test's folder
		const char* arg;
		int finish;
		int status;
		bool runs, shut_down;
	} cases[] = {
	    {"finish", "prog", "/games/My Sim/", 1, 1, true, true},
	    {"no finish, no argument", "prog", "", 0, 1, true, false},
	    {"nothing to start", "missing", "/x", 1, 3, false, false},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		files_tmp t;
		t.write("prog", "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > \"$(dirname \"$0\")/args.tmp\"\n"
		                "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args\"\n");
		chmod(t("prog").c_str(), 0755);
		t.mkdir("config");
		// Both variables point at the test's own folder, so the preferences file is written there.
		const std::string config = "XDG_CONFIG_HOME=" + t("config"), home = "HOME=" + t("config");
		const std::string finish = std::to_string(c.finish);
		// The client is given the log path, the program, the argument and finish, as separate
		// arguments.
		const std::vector<std::string> args = {app, t("log.txt"), t(c.program), c.arg, finish};
		const pid_t pid = vtest::fork_process();
		ASSERT_GE(pid, 0);
		// In the child: stdout goes to out.txt and the environment holds only the two variables.
		// Status 127 means execve failed.
		if (pid == 0) {
			std::vector<char*> argv, envp;
			for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
			argv.push_back(nullptr);
			envp = {const_cast<char*>(config.c_str()), const_cast<char*>(home.c_str()), nullptr};
			const int out = open(t("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
			dup2(out, 1);
			execve(argv[0], argv.data(), envp.data());
			_exit(127);
		}
		int st = 0;
		ASSERT_EQ(waitpid(pid, &st, 0), pid);
		ASSERT_TRUE(WIFEXITED(st)) << st;
		EXPECT_EQ(WEXITSTATUS(st), c.status) << t.read("out.txt");
		const std::string log = t.read("log.txt");
		// find must return 0, so the log has to begin with exactly these lines.
		EXPECT_EQ(log.find("written through xer 42\nand through the std::ofstream it is\nLaunching: " + t(c.program) +
		                   " with " + c.arg + "\n"),
		          0u)
		    << log;
		// When nothing can be started, the client prints the returned code: ENOENT, which is 2 on
		// Linux.
		if (c.runs) {
			for (int i = 0; i < 500 && !file_exists(t("args")); ++i)
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
			EXPECT_EQ(t.read("args"), t("prog") + "|" + (*c.arg ? std::string("-path|") + c.arg + "|" : ""));
		} else {
			EXPECT_NE(t.read("out.txt").find("launch_app returned 2"), std::string::npos) << t.read("out.txt");
		}
		// The preferences file exists only when finish was set.
		EXPECT_EQ(file_exists(t("config/Ventora/Ventora Installer.prf")), c.shut_down ? 1 : 0);
	}
}

// APL_volume_root gives -35 for index 0 and for an index far too large. The root it gives ends in
// '/'.
TEST(FilesOps, VolumesAndDiscs)
{
	std::string root = "unset";
	ASSERT_EQ(APL_volume_root(1, root), 0);
	EXPECT_EQ(root.back(), '/');
	EXPECT_EQ(APL_volume_root(0, root), -35);
	EXPECT_EQ(APL_volume_root(1000000, root), -35);

	// /proc/self/ belongs to the volume whose root is /proc/, which is neither disc nor DVD.
	const int proc = APL_volume_of_path("/proc/self/");
	ASSERT_GT(proc, 0);
	ASSERT_EQ(APL_volume_root(proc, root), 0);
	EXPECT_EQ(root, "/proc/");
	EXPECT_EQ(APL_is_dvd_disk((short)proc), 0);
	EXPECT_EQ(APL_is_dvd_disk(0), 0);

	// Only volumes backed by a device can be ejected; nothing else is touched.
	EXPECT_EQ(eject_dvd("/no/such/disc/"), -43);
	// /proc/self is on no device, so eject_dvd gives ENODEV; a path that does not exist gives -43.
	EXPECT_EQ(eject_dvd("/proc/self"), ENODEV);
}

TEST(FilesOps, LoadingASystemLibrary)
{
	alert_capture alerts;
	APL_bundle_ref ref = nullptr;
	// With alert set to 1, a system library found by this name fills in ref and raises no alert.
	EXPECT_EQ(load_bundle_by_filename("OpenGL.framework", 1, &ref), 0);
	EXPECT_NE(ref, nullptr);
	EXPECT_TRUE(alerts.empty());

	// Per case: the name, the alert flag, the expected result, and then the first alert line and
	// the recorded source line, or nullptr and 0 when no alert is expected.
	const struct {
		const char* name;
		int alert, result;
		const char* line1;
		int line;
	} cases[] = {{"", 1, -50, "Could not make strsing.", 1718},
	             {"NoSuchThing.framework", 1, -37, "Could not load code for framework", 1748},
	             {"../x.framework", 1, -43, "Could not find bundle in frameworks folder", 1737},
	             {"NoSuchThing.framework", 0, -37, nullptr, 0}};
	// alerts is cleared each time, so every case is checked on its own. With the flag at 0 the
	// same failure returns its code silently.
	for (const auto& c : cases) {
		alerts.clear();
		EXPECT_EQ(load_bundle_by_filename(c.name, c.alert, nullptr), c.result) << c.name;
		if (!c.line1) {
			EXPECT_TRUE(alerts.empty());
			continue;
		}
		ASSERT_EQ(alerts.size(), 1u) << c.name;
		EXPECT_EQ(alerts[0].line1, c.line1);
		// The fourth alert line names the library that was asked for.
		EXPECT_EQ(alerts[0].line4, c.name);
		EXPECT_EQ(alerts[0].kind, alert_fatal);
		EXPECT_EQ(alerts[0].source_line, c.line);
	}
}
