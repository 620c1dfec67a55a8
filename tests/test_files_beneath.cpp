// Paths beneath a copy: whatever links the copy holds, nothing is made,
// renamed, linked or deleted outside it, and links that stay inside work.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DIzivoz/Files/io_archive.h"
#include "DIzivoz/Files/io_beneath.h"
#include "DIzivoz/Files/io_utils.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "tests/support/archive_fixtures.h"
#include "tests/support/dvd_discs.h"
#include "tests/support/test_files.h"

namespace {

const unsigned long kFile644 = 0x81A40000ul;
const unsigned long kLink = 0xA1ED0000ul;

class Beneath : public ::testing::Test {
protected:
	// copy/ holds a real folder and links of every kind; outside/ holds a
	// file and a folder someone could aim at.
	void SetUp() override
	{
		root = tmp.path() + "copy/";
		outside = tmp.path() + "outside/";
		ASSERT_EQ(0, system(("mkdir -p '" + root + "real/deep' '" + outside + "folder'").c_str()));
		vtest::write_file_bytes(outside + "victim.txt", "outside");
		vtest::write_file_bytes(root + "real/file.txt", "inside");
		link("real", "in-rel");
		link(root + "real", "in-abs");
		link("real/../real/deep", "in-up-down");
		link("in-rel", "in-chain");
		link(outside, "out-abs");
		link("../outside", "out-rel");
		link("real/../../outside", "out-via-real");
		link(tmp.path() + "copy/../outside", "out-abs-dots");
		link("loop-b", "loop-a");
		link("loop-a", "loop-b");
		link("real/file.txt", "to-file");
		before = atest::list_tree(outside);
	}
	void link(const std::string& text, const std::string& name)
	{
		ASSERT_EQ(0, symlink(text.c_str(), (root + name).c_str())) << name;
	}
	void expect_outside_untouched() { EXPECT_EQ(before, atest::list_tree(outside)); }

	vtest::temp_folder tmp;
	std::string root, outside;
	std::vector<std::string> before;
};

struct via {
	const char* folder;  // first component below the copy
	int result;          // of making, renaming and deleting through it
	const char* real;    // where it lands below the copy, when it does
};
const via kVias[] = {
    {"real", 0, "real"},
    {"in-rel", 0, "real"},
    {"in-abs", 0, "real"},
    {"in-up-down", 0, "real/deep"},
    {"in-chain", 0, "real"},
    {"out-abs", err_archive_escape, nullptr},
    {"out-rel", err_archive_escape, nullptr},
    {"out-via-real", err_archive_escape, nullptr},
    {"out-abs-dots", err_archive_escape, nullptr},
    {"loop-a", ELOOP, nullptr},
    {"to-file", ENOTDIR, nullptr},
    {"missing", ENOENT, nullptr},
};

TEST_F(Beneath, FolderFileAndRenameFollowOnlyLinksThatStayInside)
{
	for (const via& v : kVias) {
		SCOPED_TRACE(v.folder);
		const std::string at = root + v.folder + "/";
		// victim.txt exists outside: deleting it through the link must fail.
		EXPECT_EQ(v.result == 0 ? ENOENT : v.result, beneath_unlink(root, at + "victim.txt"));
		EXPECT_EQ(v.result, beneath_mkdir(root, at + "made"));
		if (v.real) {
			EXPECT_TRUE(vtest::path_exists(root + v.real + "/made"));
			vtest::write_file_bytes(root + v.real + "/from.txt", "x");
			EXPECT_EQ(0, beneath_rename(root, at, "from.txt", "to.txt", true));
			EXPECT_EQ("x", vtest::read_file_bytes(root + v.real + "/to.txt"));
			EXPECT_EQ(0, beneath_unlink(root, at + "to.txt"));
			EXPECT_EQ(0, beneath_unlink(root, at + "made/"));
			EXPECT_FALSE(vtest::path_exists(root + v.real + "/made"));
		} else {
			EXPECT_EQ(v.result, beneath_rename(root, at, "victim.txt", "moved.txt", true));
			EXPECT_EQ(v.result, beneath_unlink(root, at + "folder/"));
		}
		expect_outside_untouched();
	}
	// The last component is what is acted on, never followed: the link
	// itself is removed, and a link is not renamed when asked to keep it.
	EXPECT_EQ(EPERM, beneath_rename(root, root, "out-abs", "moved", true));
	EXPECT_EQ(0, beneath_unlink(root, root + "out-abs"));
	EXPECT_FALSE(vtest::path_exists(root + "out-abs"));
	// Paths that are not below the copy at all.
	for (const std::string& p : {outside + "victim.txt", root.substr(0, root.size() - 1), root + "..", std::string()})
		EXPECT_EQ(err_archive_escape, beneath_unlink(root, p)) << p;
	expect_outside_untouched();
}

// A judge that knows the makers of the links by their places below the copy.
struct makers_judge : link_judge {
	std::map<std::string, link_maker> by_place;
	mutable std::vector<std::string> asked, not_followed_at;
	link_maker maker(const link_seen& link) const override
	{
		asked.push_back(link.place);
		auto it = by_place.find(link.place);
		return it == by_place.end() ? link_maker::user : it->second;
	}
	void not_followed(const std::string& place, const std::string& text) const override
	{
		not_followed_at.push_back(place + " -> " + text);
	}
	bool reserved(const std::string& name) const override { return name == "kept"; }
};

// Through a link the user made the walk goes on beneath the folder it names:
// links there are judged again by their places, one that would climb out of
// that folder is refused as any other, one of the user's leads on.
TEST_F(Beneath, TheUsersLinkIsFollowedAndWhatLiesBeyondItJudgedAgain)
{
	const std::string user = tmp.path() + "users/", other = tmp.path() + "other/";
	ASSERT_EQ(0, system(("mkdir -p '" + user + "data' '" + other + "'").c_str()));
	link(user, "U");
	auto link_in = [](const std::string& text, const std::string& at) {
		ASSERT_EQ(0, symlink(text.c_str(), at.c_str())) << at;
	};
	link_in("../outside", user + "climb");  // out of the user's folder
	link_in("data", user + "in");
	link_in(other, user + "on");
	link_in("../outside", user + "untold");
	auto judge = std::make_shared<makers_judge>();
	judge->by_place = {{"U/climb", link_maker::program}, {"U/in", link_maker::program},
	                   {"U/untold", link_maker::unknown}, {"out-abs", link_maker::program}};
	const beneath_copy copy(root, judge);
	struct row {
		const char* path;  // below the copy
		int result;
		std::string lands;  // where the folder is made
		const char* place;
	} rows[] = {
	    {"U/data/a", 0, user + "data/a", "U/data/a"},
	    {"U/in/b", 0, user + "data/b", "U/data/b"},
	    {"U/on/c", 0, other + "c", "U/on/c"},
	    {"U/climb/d", err_archive_escape, "", ""},
	    {"U/untold/e", err_link_unknown, "", ""},
	    {"out-abs/f", err_archive_escape, "", ""},
	};
	for (const row& r : rows) {
		SCOPED_TRACE(r.path);
		EXPECT_EQ(r.result, beneath_mkdir(copy, root + r.path));
		if (!r.lands.empty()) {
			EXPECT_TRUE(vtest::path_exists(r.lands));
		}
		int dir = -1;
		std::string place;
		EXPECT_EQ(r.result, beneath_open_parent(copy, root + r.path, dir, nullptr, &place));
		if (dir >= 0) close(dir);
		if (r.result == 0) {
			EXPECT_EQ(r.place, place);
		}
		expect_outside_untouched();
	}
	EXPECT_EQ(std::vector<std::string>({"U/untold -> ../outside", "U/untold -> ../outside"}), judge->not_followed_at);
	// The judge's own names in the copy's folder, whatever link leads there.
	link_in(root, user + "home");
	for (const std::string& p : {root + "kept", root + "U/home/kept"}) {
		EXPECT_EQ(err_archive_escape, beneath_mkdir(copy, p)) << p;
		EXPECT_FALSE(vtest::path_exists(root + "kept"));
	}
	EXPECT_EQ(0, beneath_mkdir(copy, root + "U/data/kept"));
}

// The rule of the links a release may have made: a text that only descends
// from the link's folder, whatever the names in it turn out to be.
TEST(LinkText, OnlyATextThatDescendsIsMade)
{
	const struct {
		std::string text;
		bool descends;
	} rows[] = {
	    {"A", true},
	    {"Versions/Current/VNTM", true},
	    {"a.txt/", true},
	    {"./a", true},
	    {"a//b/./c", true},
	    {"...", true},  // a name, not a climb
	    {"..a", true},
	    {std::string(1024, 'a'), true},
	    {std::string(1025, 'a'), false},
	    {std::string(4000, 'a'), false},
	    {"", false},
	    {"/", false},
	    {"/etc/passwd", false},
	    {".", false},
	    {"//", false},
	    {"././/", false},
	    {"..", false},
	    {"../a", false},
	    {"a/..", false},
	    {"a/../b", false},
	    {"b/l/b/l/b/l/../../../../../outside", false},
	    {"b/l/../../..", false},
	    {std::string("a\0b", 3), false},
	};
	for (const auto& r : rows) EXPECT_EQ(r.descends, link_text_descends(r.text)) << "'" << r.text << "'";
}

TEST_F(Beneath, KeptRootFollowsACopyRemovedAndMadeAgain)
{
	EXPECT_EQ(0, beneath_mkdir(root, root + "real/a"));
	ASSERT_EQ(0, system(("rm -rf '" + root + "' && mkdir -p '" + root + "real'").c_str()));
	EXPECT_EQ(0, beneath_mkdir(root, root + "real/b"));
	EXPECT_TRUE(vtest::path_exists(root + "real/b"));
	EXPECT_EQ(0, beneath_mkdir(root, root + "top"));
	EXPECT_TRUE(vtest::path_exists(root + "top"));
}

TEST_F(Beneath, ExtractionWithARootRefusesEveryEntryALinkWouldLeadOut)
{
	atest::log_capture log(tmp.path() + "log.txt");
	struct row {
		const char* name;
		const char* out;        // output folder below the copy
		std::vector<atest::zip_entry> entries;
		int result;
		const char* lands_at;   // below the copy, when extracted
	};
	const std::vector<row> rows = {
	    {"file through the output folder", "out-abs/", {{"planted.txt", "x", kFile644}}, err_archive_escape, nullptr},
	    {"file through a subfolder", "", {{"out-rel/planted.txt", "x", kFile644}}, err_archive_escape, nullptr},
	    {"link through a link", "out-rel/", {{"l", "/etc", kLink}}, err_archive_escape, nullptr},
	    {"folder entry", "", {{"out-abs/newdir/", "", 0x41ED0000ul}}, err_archive_escape, nullptr},
	    {"resource fork of a file outside",
	     "",
	     {{"__MACOSX/out-abs/._victim.txt", atest::apple_double("TEXTvntr", "f"), kFile644}},
	     err_archive_escape,
	     nullptr},
	    {"file through a link inside", "in-abs/", {{"ok.txt", "ok", kFile644}}, 0, "real/ok.txt"},
	    {"link through a link inside", "in-rel/", {{"ok-link", "file.txt", kLink}}, 0, "real/ok-link"},
	};
	for (const row& r : rows) {
		SCOPED_TRACE(r.name);
		const std::string zip = tmp.path() + "a.zip";
		ASSERT_TRUE(atest::write_zip(zip, r.entries));
		beneath_root_scope scope(root);
		EXPECT_EQ(r.result, zip_to_file(zip, root + r.out, nullptr, 0));
		if (r.lands_at) EXPECT_TRUE(vtest::path_exists(root + r.lands_at));
		else EXPECT_NE(std::string::npos, log.text().find("Zip to file refused the entry " + r.entries[0].name));
		expect_outside_untouched();
	}
	// The same for a .7z item.
	const std::string sz = tmp.path() + "a.7z";
	ASSERT_TRUE(atest::write_7z(sz, {{"planted.txt", "x"}}));
	{
		beneath_root_scope scope(root);
		EXPECT_EQ(err_archive_escape, p7z_to_file(sz, root + "out-rel/", nullptr, 0));
		EXPECT_EQ(0, p7z_to_file(sz, root + "in-rel/", nullptr, 0));
	}
	EXPECT_EQ("x", vtest::read_file_bytes(root + "real/planted.txt"));
	EXPECT_NE(std::string::npos, log.text().find("7z extraction refused the item planted.txt"));
	expect_outside_untouched();
	// Without a root the extractor is what it was: the caller's folder is taken as given.
	EXPECT_EQ(nullptr, beneath_root());
}

// A folder of the user's bind-mounted into the tree, on the same file system
// (so the device alone cannot tell it from the tree's own): a whole deletion
// stops before entering it, a removal of picked names leaves it and says so,
// and none of its files goes.
TEST(BeneathDelete, NeverEntersAnotherMountOfTheSameFileSystem)
{
	SKIP_WITHOUT_DISC_NAMESPACE();
	for (const bool picked : {false, true}) {
		SCOPED_TRACE(picked ? "picked names" : "whole tree");
		vtest::temp_folder tmp;
		const std::string tree = tmp.path() + "tree/", user = tmp.path() + "user/";
		ASSERT_EQ(0, system(("mkdir -p '" + tree + "docs' '" + tree + "b' '" + user + "photos'").c_str()));
		vtest::write_file_bytes(tree + "b/own.txt", "own");
		vtest::write_file_bytes(user + "a.txt", "mine");
		vtest::write_file_bytes(user + "photos/1.png", "png");
		struct stat a, b;
		ASSERT_EQ(0, stat(user.c_str(), &a));
		ASSERT_EQ(0, stat(tree.c_str(), &b));
		ASSERT_EQ(a.st_dev, b.st_dev);
		const std::string at = tree + "docs";
		ASSERT_EQ(0, mount(user.c_str(), at.c_str(), nullptr, MS_BIND, nullptr)) << std::strerror(errno);
		struct unmount {
			std::string at;
			~unmount() { umount2(at.c_str(), MNT_DETACH); }
		} unmount_after{at};

		std::vector<std::string> kept;
		beneath_delete_how how;
		if (picked) {
			how.ctx = &kept;
			how.pick = [](const std::string&, void*) { return beneath_pick::remove; };
			how.kept = [](const std::string& rel, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(rel); };
		}
		EXPECT_EQ(beneath_delete_folder(tree, how), picked ? 0 : EXDEV);
		EXPECT_EQ(vtest::read_file_bytes(user + "a.txt"), "mine");
		EXPECT_EQ(vtest::read_file_bytes(user + "photos/1.png"), "png");
		if (picked) {
			EXPECT_EQ(kept, std::vector<std::string>{"docs/"});
			EXPECT_FALSE(vtest::path_exists(tree + "b"));
		}
	}
}

}  // namespace
