// A file's signature as the engine keeps it: it must read, compare and copy
// exactly like the text it was made from, whatever the manifest held; an MD5
// is the same in either case, and reads back in lower case.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/GenH/hl_stg.h"
#include "Installer-f/utils.h"
#include "Installer-f/utils_links.h"
#include "Installer-f/utils_tasks.h"
#include "tests/support/grab_release.h"
#include "tests/support/install_driver.h"
#include "tests/support/test_files.h"

namespace {

const std::string kMd5 = "0123456789abcdef0123456789abcdef";

// Every kind of text a signature can be made from, a manifest's mistakes too.
const std::vector<std::string> kTexts = {
    "",
    "GONE",
    "NONE",
    kMd5,
    "0123456789abcdef0123456789abcdee",  // differs in the last digit only
    "fedcba9876543210fedcba9876543210",
    "00000000000000000000000000000000",
    "ffffffffffffffffffffffffffffffff",
    "0123456789ABCDEF0123456789ABCDEF",   // upper case: the same MD5 as kMd5
    "0123456789aBcDeF0123456789AbCdEf",   // mixed case: the same again
    "0123456789ABCDEF0123456789ABCDEE",   // upper case, differs in the last digit only
    kMd5.substr(0, 31),                   // one digit short
    kMd5 + "0",                           // one digit too many
    "0123456789abcdef0123456789abcdeg",   // 32 characters, one not hex
    "gone",
    "NONE ",
    "A",
    "X1",
    std::string(200, 'a'),
};

// The text a signature reads back as: an MD5 (32 hex digits in any case) in
// lower case, anything else as written.
std::string read_back(const std::string& text)
{
	bool hex = text.size() == 32;
	for (char c : text) hex = hex && std::isxdigit((unsigned char)c);
	if (!hex) return text;
	std::string out = text;
	for (char& c : out) c = (char)std::tolower((unsigned char)c);
	return out;
}

TEST(FileSig, ReadsAndComparesLikeItsText)
{
	for (const std::string& a : kTexts) {
		SCOPED_TRACE("text '" + a + "'");
		const file_sig sa(a);
		const std::string ta = read_back(a);
		EXPECT_EQ(sa.as_text(), ta);
		EXPECT_EQ(std::string(sa), ta);
		EXPECT_EQ(sa.is_unset(), a.empty());
		EXPECT_EQ(sa.is_md5(), ta.size() == 32 && ta.find_first_not_of("0123456789abcdef") == std::string::npos);
		std::ostringstream out;
		out << "[" << sa << "]";
		EXPECT_EQ(out.str(), "[" + ta + "]");
		for (const std::string& b : kTexts) {
			SCOPED_TRACE("against '" + b + "'");
			const file_sig sb(b);
			const bool same = ta == read_back(b);
			EXPECT_EQ(sa == sb, same);
			EXPECT_EQ(sa != sb, !same);
			EXPECT_EQ(sa == b, same);
			EXPECT_EQ(b.c_str() == sa, same);
		}
	}
}

TEST(FileSig, CopiesMovesAndAssignmentsKeepTheText)
{
	for (const std::string& from : kTexts) {
		for (const std::string& to : kTexts) {
			SCOPED_TRACE("'" + from + "' over '" + to + "'");
			const file_sig source(from);
			file_sig copied(to);
			copied = source;
			EXPECT_EQ(copied.as_text(), read_back(from));
			EXPECT_EQ(source.as_text(), read_back(from));

			file_sig moved(to);
			file_sig temp(source);
			moved = std::move(temp);
			EXPECT_EQ(moved.as_text(), read_back(from));

			file_sig built(std::move(moved));
			EXPECT_EQ(built.as_text(), read_back(from));

			file_sig same(from);
			file_sig& alias = same;
			same = alias;
			EXPECT_EQ(same.as_text(), read_back(from));
			same = std::move(alias);
			EXPECT_EQ(same.as_text(), read_back(from));

			file_sig text(to);
			text = from;  // from a manifest's token
			EXPECT_EQ(text, source);
		}
	}
	// Versions moved as their histories grow keep their signatures.
	std::vector<file_version_struct> versions;
	for (const std::string& t : kTexts) {
		file_version_struct v;
		v.sig_want = t;
		v.sig_have = t + "x";
		versions.push_back(v);
	}
	for (size_t i = 0; i < kTexts.size(); ++i) {
		EXPECT_EQ(versions[i].sig_want.as_text(), read_back(kTexts[i]));
		EXPECT_EQ(versions[i].sig_have.as_text(), kTexts[i] + "x");
	}
}

// Reads the manifest text and signs the copy's files as the checksum pass does.
void read_and_sign(const vtest::temp_folder& tmp, const std::string& text, size_t files)
{
	ASSERT_TRUE(vtest::write_file_bytes(tmp.path() + "directory.txt", text));
	ASSERT_EQ(read_directory(tmp.path() + "directory.txt"), 3);
	ASSERT_EQ(sim_info.size(), files);
	checksum_task(0, (int)sim_info.size()).do_it();
}

// A manifest's MD5 matches the file on disk in either case; any other text
// is kept as written and never matches it.
TEST(FileSig, ManifestSignaturesMatchTheDiskOnlyAsAnMd5InEitherCase)
{
	vtest::temp_folder tmp;
	stg = stg_struct{};
	stg.platform = 3;
	set_install_filter(1, 1);
	dest_dir_path = tmp.path() + "dest/";
	ASSERT_EQ(mkdir(dest_dir_path.c_str(), 0700), 0);

	const std::string data = "the file's bytes";
	const std::string md5 = vtest::md5_hex(data);
	std::string upper = md5, mixed = md5;
	for (char& c : upper) c = (char)std::toupper((unsigned char)c);
	for (size_t i = 0; i < md5.size(); i += 2) mixed[i] = upper[i];
	struct row {
		std::string sig;
		int matches;
	} rows[] = {
	    {md5, 1},
	    {upper, 1},
	    {mixed, 1},
	    {md5.substr(0, 31), 0},
	    {md5 + "0", 0},
	    {md5.substr(0, 31) + "g", 0},
	    {"NONE", 0},  // the file is there
	};
	std::string text = "I\n900 version\nINSTALLER\nDIR Top/\n";
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
		text += "FILE 0 0 900 1 1 " + rows[i].sig + " f" + std::to_string(i) + "\n";
		ASSERT_TRUE(vtest::write_file_bytes(dest_dir_path + "f" + std::to_string(i), data));
	}
	ASSERT_NO_FATAL_FAILURE(read_and_sign(tmp, text, sizeof(rows) / sizeof(rows[0])));
	for (size_t i = 0; i < sim_info.size(); ++i) {
		SCOPED_TRACE(rows[i].sig);
		const file_version_struct& v = sim_info[i].back();
		EXPECT_EQ(v.sig_want.as_text(), read_back(rows[i].sig));
		EXPECT_EQ(v.sig_have.as_text(), md5);
		EXPECT_EQ(v.have_is_want, rows[i].matches);
	}
	sim_info.clear();
}

// The checksum pass takes a file only from beneath the copy: a link that
// stays inside it is followed; one that leads out is followed only when the
// user made it (the copy's record does not name it), into the user's folder.
// A link a release made (by an earlier version, which made links out) makes
// the file missing, and one whose maker cannot
// be told (a copy from before the record) leaves the file as listed: neither
// reads what lies outside. A file that is itself a link is signed by its
// text, never by its target.
TEST(ChecksumPass, SignsOnlyWhatLiesBeneathTheCopyOrBehindTheUsersLinks)
{
	enum maker { release, user, untold };
	for (maker who : {release, user, untold}) {
		SCOPED_TRACE(who == release ? "made by a release" : who == user ? "made by the user" : "maker untold");
		vtest::temp_folder tmp;
		stg = stg_struct{};
		stg.platform = 3;
		set_install_filter(1, 1);
		const std::string real = tmp.path() + "dest/", outside = tmp.path() + "outside/";
		// The user's folder may itself be reached through a link.
		dest_dir_path = tmp.path() + "dest-link/";
		ASSERT_EQ(0, mkdir(real.c_str(), 0700));
		ASSERT_EQ(0, symlink(real.c_str(), (tmp.path() + "dest-link").c_str()));
		ASSERT_EQ(0, mkdir(outside.c_str(), 0700));
		ASSERT_EQ(0, mkdir((outside + "in").c_str(), 0700));
		ASSERT_EQ(0, mkdir((real + "plain").c_str(), 0700));
		const std::string data = "the file's bytes", there = "the bytes outside";
		ASSERT_TRUE(vtest::write_file_bytes(real + "plain/f", data));
		ASSERT_TRUE(vtest::write_file_bytes(outside + "in/f", there));
		ASSERT_EQ(0, mkfifo((outside + "fifo").c_str(), 0600));
		if (who == user) {
			ASSERT_EQ(0, links_record_begin(real));
		}
		auto link = [&](const std::string& text, const std::string& at) {
			if (who == release) {
				ASSERT_EQ(0, vtest::earlier_release_link(at, text)) << at;
			} else {
				ASSERT_EQ(0, symlink(text.c_str(), (real + at).c_str())) << at;
			}
		};
		link("plain", "inrel");
		link(dest_dir_path + "plain", "inabs");
		link(real + "plain", "inreal");
		link(outside + "in", "outabs");
		link("../outside/in", "outrel");
		link("outabs", "hop");  // inside, to a link that leads out
		link("plain/../../outside/in", "climb");
		link(outside + "in/f", "leaf");
		link(outside + "fifo", "leaf-fifo");

		const std::string md5 = vtest::md5_hex(data);
		const std::string out = who == release ? "NONE" : who == user ? vtest::md5_hex(there) : md5;
		struct row {
			std::string name;
			std::string have;
		} rows[] = {
		    {"plain/f", md5},
		    {"inrel/f", md5},
		    {"inabs/f", md5},
		    {"inreal/f", md5},
		    {"outabs/f", out},
		    {"outrel/f", out},
		    {"hop/f", out},
		    {"climb/f", out},
		    {"leaf", vtest::md5_hex(outside + "in/f")},
		    {"leaf-fifo", vtest::md5_hex(outside + "fifo")},
		};
		std::string text = "I\n900 version\nINSTALLER\nDIR Top/\n";
		for (const row& r : rows) text += "FILE 0 0 900 1 1 " + md5 + " " + r.name + "\n";
		ASSERT_NO_FATAL_FAILURE(read_and_sign(tmp, text, sizeof(rows) / sizeof(rows[0])));
		for (size_t i = 0; i < sim_info.size(); ++i) {
			SCOPED_TRACE(rows[i].name);
			const file_version_struct& v = sim_info[i].back();
			EXPECT_EQ(v.sig_have.as_text(), rows[i].have);
			EXPECT_EQ(v.have_is_want, rows[i].have == md5 ? 1 : 0);
		}
		sim_info.clear();
	}
}

}  // namespace
