// A zip taken as it arrives must end as the same zip read whole: the same
// result, the same files, modes and links, and nothing left behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>

#include "DIzivoz/Files/io_archive.h"
#include "DIzivoz/Files/io_utils.h"
#include "tests/support/archive_fixtures.h"

using atest::zip_entry;

namespace {

const unsigned long kFile644 = 0x81A40000ul;
const unsigned long kFile750 = 0x81E80000ul;
const unsigned long kLink = 0xA1ED0000ul;

// Text that deflates, and bytes that do not: together past several writes.
std::string big_data(size_t n, unsigned seed)
{
	std::mt19937 rng(seed);
	std::string s;
	s.reserve(n);
	while (s.size() < n) {
		if ((s.size() / 4096) % 2 == 0) s += "line " + std::to_string(s.size()) + " of the scenery list\n";
		else s += static_cast<char>(rng());
	}
	s.resize(n);
	return s;
}

std::string md5_of(const std::string& data)
{
	vtest::temp_folder t;
	const std::string p = t.path() + "m";
	vtest::write_file_bytes(p, data);
	std::string d;
	calc_file_md5(p, d);
	return d;
}

// Everything below folder, as names with their kind, mode and bytes or link text.
std::string describe(const std::string& folder)
{
	std::string out;
	for (const std::string& name : atest::list_tree(folder)) {
		const std::string p = folder + name;
		struct stat st;
		if (lstat(p.c_str(), &st) != 0) continue;
		out += name;
		if (S_ISLNK(st.st_mode)) {
			char buf[4096];
			const ssize_t n = readlink(p.c_str(), buf, sizeof buf);
			out += " -> " + std::string(buf, n > 0 ? (size_t)n : 0);
		} else if (S_ISREG(st.st_mode)) {
			char mode[8];
			snprintf(mode, sizeof mode, "%o", (unsigned)(st.st_mode & 0777));
			const std::string bytes = vtest::read_file_bytes(p);
			// A date the archive gave, else the time of writing (which may differ by a second).
			const bool given = st.st_mtime < time(nullptr) - 3600;
			out += std::string(" ") + mode + " " + std::to_string(bytes.size()) + " " + md5_of(bytes) + " mtime " +
			       (given ? std::to_string((long long)st.st_mtime) : std::string("of writing"));
		}
		out += "\n";
	}
	return out;
}

uint32_t le32(const std::string& s, size_t at)
{
	const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data()) + at;
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// Where the first central record starts.
size_t central_at(const std::string& zip)
{
	const size_t eocd = zip.rfind(std::string("PK\5\6", 4));
	return le32(zip, eocd + 16);
}

class ZipArriving : public ::testing::Test {
protected:
	vtest::temp_folder tmp;
	std::unique_ptr<atest::log_capture> log;
	void SetUp() override { log.reset(new atest::log_capture(tmp.path() + "log.txt")); }
	void TearDown() override { log.reset(); }

	std::string make(const std::vector<zip_entry>& entries)
	{
		const std::string p = tmp.path() + "in.zip";
		EXPECT_TRUE(atest::write_zip(p, entries));
		return vtest::read_file_bytes(p);
	}
	std::string folder(const char* name)
	{
		const std::string f = tmp.path() + name + "/";
		mkdir(f.c_str(), 0755);
		return f;
	}
	// The archive read whole, into a folder of its own.
	int whole(const std::string& zip, const std::string& out, const extract_expect& want)
	{
		set_extract_expect(&want);
		const beneath_copy copy(tmp.path());
		const int rc = zip_mem_to_file(zip.data(), zip.size(), "in.zip", out, 0, &copy);
		set_extract_expect(nullptr);
		return rc;
	}
	// The archive taken as it arrives, in pieces of the given sizes after
	// the first (which holds first bytes); -1 when the first piece is refused.
	int arriving(const std::string& zip, const std::string& out, const extract_expect& want, size_t first,
	             std::vector<size_t> pieces)
	{
		zip_arriving z(zip.size(), out, 0, beneath_copy(tmp.path()), want);
		size_t at = std::min(first, zip.size());
		if (!z.feed(zip.data(), at)) return -1;
		for (size_t i = 0; at < zip.size(); ++i) {
			const size_t n = std::min(pieces[i % pieces.size()], zip.size() - at);
			EXPECT_TRUE(z.feed(zip.data() + at, n));
			at += n;
		}
		return z.finish("in.zip");
	}
};

struct same_case {
	const char* what;
	std::vector<zip_entry> entries;
	std::function<void(std::string&)> edit;  // damage made to the archive
	bool wrong_md5 = false;
};

TEST_F(ZipArriving, EndsAsTheSameArchiveReadWhole)
{
	const std::string big = big_data(900000, 1), other = big_data(300000, 2);
	const auto flip_data = [](std::string& z) { z[z.size() / 3] ^= 0x55; };
	const auto central_crc = [](std::string& z) { z[central_at(z) + 16] ^= 1; };
	const auto central_size = [](std::string& z) { z[central_at(z) + 24] ^= 1; };
	const auto central_name = [](std::string& z) { z[central_at(z) + 46] = 'g'; };
	const auto local_crc = [](std::string& z) { z[14] ^= 1; };
	std::vector<same_case> cases = {
	    {"a deflated file", {{"f.bin", big, kFile644, 2021, 2, 4, 5, 6, 8}}, nullptr},
	    {"a stored file", {{"f.bin", big, kFile644, 2020, 0, 1, 0, 0, 0, true}}, nullptr},
	    {"an executable", {{"run", big, kFile750, 2019, 5, 6, 7, 8, 10}}, nullptr},
	    {"no attributes", {{"plain", big}}, nullptr},
	    {"an empty file", {{"e", "", kFile644}}, nullptr},
	    {"a file and its AppleDouble entry",
	     {{"f.bin", big, kFile644}, {"__MACOSX/._f.bin", atest::apple_double("TEXTvntr\0\0\0\0\0\0\0\0", "fork")}},
	     nullptr},
	    {"two files", {{"a", big, kFile644}, {"b", "second", kFile644}}, nullptr},
	    {"a link first", {{"l", "sub/target", kLink}, {"l2", "x", kFile644}}, nullptr},
	    {"a link out of the folder", {{"l", "../../outside", kLink}}, nullptr},
	    {"a name out of the folder", {{"../up.bin", big, kFile644}}, nullptr},
	    {"damaged data", {{"f.bin", big, kFile644}}, flip_data},
	    {"a central CRC that differs", {{"f.bin", big, kFile644}}, central_crc},
	    {"a central size that differs", {{"f.bin", big, kFile644}}, central_size},
	    {"a central name that differs", {{"f.bin", big, kFile644}}, central_name},
	    {"a local CRC that differs", {{"f.bin", big, kFile644}}, local_crc},
	    {"a signature that differs", {{"f.bin", big, kFile644}}, nullptr, true},
	};
	int n = 0;
	for (const same_case& c : cases) {
		SCOPED_TRACE(c.what);
		std::string zip = make(c.entries);
		if (c.edit) c.edit(zip);
		// Each extraction into a folder "in" of its own: what lands beside it
		// left the folder.
		const auto place = [&](const std::string& kind) {
			const std::string top = folder((kind + std::to_string(n++)).c_str());
			mkdir((top + "in/").c_str(), 0755);
			return top;
		};
		const auto expect_in = [&](const std::string& out) {
			extract_expect want;
			if (c.entries[0].external_fa == kLink || c.entries.size() > 1) return want;
			want.path = out + c.entries[0].name;
			want.md5 = c.wrong_md5 ? std::string(32, '0') : md5_of(c.entries[0].data);
			return want;
		};
		const std::string a = place("whole");
		const int rc_whole = whole(zip, a + "in/", expect_in(a + "in/"));
		for (size_t piece : {size_t(1), size_t(7), size_t(4096), size_t(1) << 20}) {
			SCOPED_TRACE("pieces of " + std::to_string(piece));
			const std::string b = place("arriving");
			EXPECT_EQ(arriving(zip, b + "in/", expect_in(b + "in/"), 200, {piece}), rc_whole);
			EXPECT_EQ(describe(b), describe(a));
		}
	}
}

TEST_F(ZipArriving, AnArchiveItCannotTakeSoIsRefusedAtItsFirstBytes)
{
	const std::string big = big_data(400000, 3);
	const std::string out = folder("out");
	struct refusal {
		const char* what;
		std::vector<zip_entry> entries;
		std::function<void(std::string&)> edit;
		size_t first;
	};
	const std::vector<refusal> cases = {
	    {"a folder first", {{"d/"}, {"d/f", big}}, nullptr, 200},
	    {"an AppleDouble entry first", {{"__MACOSX/._f", atest::apple_double("", "x")}, {"f", big}}, nullptr, 200},
	    {"sizes after the data", {{"f", big}}, [](std::string& z) { z[6] |= 8; }, 200},
	    {"an encrypted entry", {{"f", big}}, [](std::string& z) { z[6] |= 1; }, 200},
	    {"another method", {{"f", big}}, [](std::string& z) { z[8] = 12; }, 200},
	    {"no archive at all", {{"f", big}}, [](std::string& z) { z[0] = 'X'; }, 200},
	    {"a header cut short", {{"a-long-name-for-the-file", big}}, nullptr, 40},
	    {"more after the entry than its records",
	     {{"f", big}, {"g", big_data(zip_arriving_tail_most + 1000, 5), kFile644, 2020, 0, 1, 0, 0, 0, true}},
	     nullptr,
	     200},
	};
	for (const refusal& c : cases) {
		SCOPED_TRACE(c.what);
		std::string zip = make(c.entries);
		if (c.edit) c.edit(zip);
		EXPECT_EQ(arriving(zip, out, extract_expect(), c.first, {4096}), -1);
		EXPECT_EQ(atest::list_tree(out), std::vector<std::string>());
	}
}

// The folder a file is arriving in is moved out of the copy before the file
// is whole, and another made in its place: the file goes to the folder that
// is the destination's now, and the one moved out takes nothing.
TEST_F(ZipArriving, AFolderMovedOutOfTheCopyWhileItArrivesTakesNothing)
{
	const std::string big = big_data(900000, 6);
	const std::string zip = make({{"f.bin", big, kFile644}});
	const std::string root = folder("copy"), out = root + "in/", moved = tmp.path() + "moved-out/";
	ASSERT_EQ(0, mkdir(out.c_str(), 0755));
	zip_arriving z(zip.size(), out, 0, beneath_copy(root), extract_expect());
	ASSERT_TRUE(z.feed(zip.data(), zip.size() / 2));
	ASSERT_EQ(0, rename(out.c_str(), moved.c_str()));
	ASSERT_EQ(0, mkdir(out.c_str(), 0755));
	ASSERT_TRUE(z.feed(zip.data() + zip.size() / 2, zip.size() - zip.size() / 2));
	EXPECT_EQ(0, z.finish("in.zip"));
	EXPECT_TRUE(vtest::read_file_bytes(out + "f.bin") == big);
	EXPECT_EQ(atest::list_tree(out), std::vector<std::string>{"f.bin"});
	EXPECT_EQ(atest::list_tree(moved), std::vector<std::string>());
}

// Where the kernel takes every link below folder: each must lead below it
// (or nowhere at all).
std::vector<std::string> links_leading_out(const std::string& folder)
{
	char real_top[PATH_MAX];
	if (!realpath(folder.c_str(), real_top)) return {"cannot resolve " + folder};
	std::vector<std::string> out;
	for (const std::string& name : atest::list_tree(folder)) {
		struct stat st;
		if (lstat((folder + name).c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
		char real[PATH_MAX];
		if (!realpath((folder + name).c_str(), real)) continue;  // leads nowhere
		const std::string r = real, top = std::string(real_top) + "/";
		if (r + "/" != top && r.compare(0, top.size(), top) != 0) out.push_back(name + " -> " + r);
	}
	return out;
}

// A release's links after a file taken as it arrives: those that descend
// are made, one that climbs through another (b/l -> .., then c ->
// b/l/../..) is refused, as when the archive comes whole; every link the
// kernel follows stays below the folder, there, once the folder is renamed,
// and in a copy of it elsewhere.
TEST_F(ZipArriving, LinksAfterTheFileLeadOnlyBelowTheirFolderWhereverItGoes)
{
	const std::string big = big_data(400000, 7);
	const unsigned long dir = 0x41ED0000ul;
	const struct {
		const char* what;
		std::vector<zip_entry> entries;
		int rc;
		std::vector<std::string> links;  // made, as the kernel resolves them below the folder
	} cases[] = {
	    {"descending",
	     {{"f.bin", big, kFile644}, {"sub/", "", dir}, {"sub/g", "x", kFile644}, {"d", "sub", kLink}, {"sub/e", "g", kLink}},
	     0,
	     {"d", "sub/e"}},
	    {"climbing through another",
	     {{"f.bin", big, kFile644}, {"b/", "", dir}, {"b/l", "..", kLink}, {"c", "b/l/../..", kLink}},
	     err_archive_escape,
	     {}},
	};
	int n = 0;
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		const std::string zip = make(c.entries);
		const std::string a = folder(("lw" + std::to_string(n)).c_str());
		const std::string b = folder(("la" + std::to_string(n++)).c_str());
		EXPECT_EQ(c.rc, whole(zip, a, extract_expect()));
		zip_arriving z(zip.size(), b, 0, beneath_copy(tmp.path()), extract_expect());
		ASSERT_TRUE(z.feed(zip.data(), 200));
		ASSERT_TRUE(z.feed(zip.data() + 200, zip.size() - 200));
		EXPECT_EQ(c.rc, z.finish("in.zip"));
		EXPECT_EQ(describe(b), describe(a));
		EXPECT_TRUE(vtest::read_file_bytes(b + "f.bin") == big);
		std::vector<std::string> links;
		for (const std::string& name : atest::list_tree(b)) {
			struct stat st;
			if (lstat((b + name).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) links.push_back(name);
		}
		EXPECT_EQ(c.links, links);
		EXPECT_EQ(links_leading_out(b), std::vector<std::string>());
		const std::string renamed = tmp.path() + "renamed" + std::to_string(n) + "/";
		ASSERT_EQ(0, rename(b.c_str(), renamed.c_str()));
		EXPECT_EQ(links_leading_out(renamed), std::vector<std::string>());
		const std::string shared = tmp.path() + "elsewhere" + std::to_string(n) + "/shared/";
		ASSERT_EQ(0, system(("mkdir -p '" + tmp.path() + "elsewhere" + std::to_string(n) + "' && cp -a '" + renamed +
		                     "' '" + shared + "'")
		                        .c_str()));
		EXPECT_EQ(links_leading_out(shared), std::vector<std::string>());
		if (!c.links.empty()) {
			EXPECT_EQ("x", vtest::read_file_bytes(shared + "sub/e"));
		}
	}
}

TEST_F(ZipArriving, OneLeftBeforeItsEndLeavesNothing)
{
	const std::string big = big_data(900000, 4);
	const std::string zip = make({{"f.bin", big, kFile644}});
	const std::string out = folder("out");
	for (size_t cut : {size_t(200), zip.size() / 2, zip.size() - 10}) {
		SCOPED_TRACE(cut);
		{
			zip_arriving z(zip.size(), out, 0, beneath_copy(tmp.path()), extract_expect());
			ASSERT_TRUE(z.feed(zip.data(), 200));
			if (cut > 200) {
				ASSERT_TRUE(z.feed(zip.data() + 200, cut - 200));
			}
		}
		EXPECT_EQ(atest::list_tree(out), std::vector<std::string>());
	}
	// Finished before all of it came: refused, nothing left.
	zip_arriving z(zip.size(), out, 0, beneath_copy(tmp.path()), extract_expect());
	ASSERT_TRUE(z.feed(zip.data(), zip.size() / 2));
	EXPECT_NE(z.finish("in.zip"), 0);
	EXPECT_EQ(atest::list_tree(out), std::vector<std::string>());
}

}  // namespace
