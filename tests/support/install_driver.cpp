// Drives the installation engine without a window, as the download pages do.
#include "tests/support/install_driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "DIzivoz/Files/io_archive.h"
#include "DIzivoz/Files/io_utils.h"
#include "DIzivoz/GenH/hl_stg.h"
#include "DIzivoz/OOPS_cpp/http.h"
#include "DIzivoz/UTL/UTL_xtim.h"
#include "Installer-f/utils.h"
#include "Installer-f/utils_dirs.h"
#include "Installer-f/utils_extract.h"
#include "Installer-f/utils_grab.h"
#include "Installer-f/utils_links.h"
#include "Installer-f/utils_tasks.h"
#include "tests/support/grab_release.h"
#include "tests/support/http_server.h"

namespace vtest {

// While the guard lives, link making is refused with EPERM; the destructor passes 0 to lift the
// refusal.
disk_without_links::disk_without_links() { set_link_refusal(EPERM); }
disk_without_links::~disk_without_links() { set_link_refusal(0); }

void point_engine_at(const http_server& server, const std::string& host, const std::string& path,
                     const std::string& dest, const std::string& staging)
{
	point_engine_at(server.port(), host, path, dest, staging);
}

void point_engine_at(unsigned short port, const std::string& host, const std::string& path, const std::string& dest,
                     const std::string& staging, const std::string& proxy_host)
{
	// The state record is emptied before stg_set_start_values runs, so nothing a previous test set
	// survives into this one; the manifest data in sim_info goes first for the same reason.
	sim_info.clear();
	stg = stg_struct{};
	stg_set_start_values();
	stg.server_count = 1;
	server_name[0] = host;
	server_path[0] = path;
	dest_dir_path = dest;
	temp_path = staging;
	// The result is not checked: a staging folder that already exists gives EEXIST and is used as
	// it is.
	mkdir(staging.c_str(), 0700);
	// With port 0 the proxy host is emptied, so a proxy_host argument has no effect then.
	http.proxy_host = port ? proxy_host : std::string();
	http.proxy_port = port;
	xtim.elapsed = 0;
}

void release_engine()
{
	// Transfers are killed before the retry state and the proxy are cleared, so no running stream
	// goes on using them.
	http.kill_all();
	grab_retry_reset();
	http.proxy_host.clear();
	http.proxy_port = 0;
	checksum_directory_kill();
	sim_info.clear();
}

std::string fetch_manifest(const std::function<float()>& now)
{
	const std::string zipped = temp_path + "directory.txt.zip";
	int r = 0;
	// net_check gives 0 while the download is still going, 1 when it has finished, and anything
	// else on failure. Between polls the frame clock is advanced from now() and the loop sleeps 1
	// ms.
	while ((r = http.net_check(1, server_name[0], server_path[0] + "directory.txt.zip", zipped)) == 0) {
		xtim.elapsed = now();
		usleep(1000);
	}
	if (r != 1) return "the manifest could not be downloaded";
	std::string unzipped;
	if (zip_to_file(zipped, temp_path, &unzipped, 0) != 0) return "the manifest could not be unzipped";
	return std::string();
}

std::string prepare_install(const std::string& manifest, float now)
{
	// Any answer from read_directory other than 3 counts as a refusal.
	if (read_directory(manifest) != 3) return "read_directory";
	set_install_filter(1, 1);
	int next_file = 0;
	float progress = 0;
	// The checksum pool answers within a few seconds even on a slow machine.
	int polls = 0;
	// next_file and progress carry over from one call to the next. 200000 polls with 100 µs sleeps
	// add up to at least 20 s before giving up.
	while (!checksum_directory(next_file, progress)) {
		if (++polls > 200000) return "checksum_directory";
		usleep(100);
	}
	// Each step below works from the totals and choices made by the step before it, so their order
	// matters.
	scenery_take_all();
	recalc_disk_sizes();
	if (!choose_files()) return "choose_files";
	if (make_dirs() != 0) return "make_dirs";
	next_reset(now);
	grab_retry_reset();
	return "";
}

int install_frame(int budget_ms, const std::function<void()>& each_pass)
{
	const auto start = std::chrono::steady_clock::now();
	int done = 0;
	// Because this is a do-while, grab_files runs at least once even when budget_ms is 0 or
	// negative.
	do {
		done = grab_files();
		if (each_pass) each_pass();
	} while (!done && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(budget_ms));
	return done;
}

int install_page_frame(int budget_ms, const std::function<void()>& each_pass)
{
	grab_quiet_wait_scope page(0);
	const auto start = std::chrono::steady_clock::now();
	auto left_ms = [&] {
		// This can turn negative once the budget has been overrun; callers compare it with 0.
		return budget_ms - (int)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
	};
	int done = 0;
	for (;;) {
		done = grab_files();
		if (each_pass) each_pass();
		if (done) break;
		unsigned long long since = 0;
		// since receives the point from which news is counted, and both waits below use it.
		if (grab_waits_for_news(&since)) {
			// Within the frame's work, the news is waited for; with none by
			// its end the frame loop sleeps until it comes, the page's next
			// figures (a second) or a retry is due.
			if (left_ms() > 0) {
				http.wait_streams(since, left_ms());
				// News came within the budget, so the loop goes on with more passes instead of
				// sleeping.
				if (!grab_waits_for_news()) continue;
			}
			const grab_retry_info r = grab_retry_status();
			// A retry that is due within a second sets the sleep length. For example, r.wait 0.25
			// gives 251 ms; the +1 keeps truncation from waking the loop just before the retry is
			// due. Otherwise the sleep is 1000 ms.
			http.wait_streams(since, r.failures > 0 && r.wait < 1.0f ? (int)(r.wait * 1000) + 1 : 1000);
			break;
		}
		if (left_ms() <= 0) break;
	}
	return done;
}

int release_link(const std::string& rel, const std::string& text)
{
	// If rel has no '/', rfind gives npos, adding 1 gives 0, and the leaf is all of rel.
	const std::string leaf = rel.substr(rel.rfind('/') + 1);
	vtest::temp_folder work;
	const std::string archive = work.path() + "link.zip";
	if (!write_file_bytes(archive, make_zip_bytes(leaf, text, 0777, 1700000000, true))) return EIO;
	const int fd = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
	int chmod_error = 0;
	// When open failed, fd is -1 and errno carries the reason into extract_into. The archive lives
	// in work, which is removed on return.
	const int err = extract_into(copy_of_run(), fd, errno, archive, dest_dir_path + rel, extract_expect(), &chmod_error);
	if (fd >= 0) close(fd);
	return err;
}

namespace {
std::string copy_root()
{
	// An empty destination stays empty; any other root comes out ending in '/'.
	std::string root = dest_dir_path;
	if (!root.empty() && root.back() != '/') root += '/';
	return root;
}

// As the record's lines hold a place or a text.
std::string escaped(const std::string& text)
{
	std::string out;
	for (unsigned char c : text) {
		char hex[4];
		// hex holds '%', two hex digits and the NUL, 4 bytes in all.
		snprintf(hex, sizeof(hex), "%%%02X", c);
		// Bytes up to and including the space, '%' and 0x7f become %XX in upper case, so "a b"
		// becomes "a%20b" and each line keeps one word per field.
		out += c <= ' ' || c == '%' || c == 0x7f ? std::string(hex) : std::string(1, (char)c);
	}
	return out;
}

bool append_line(const std::string& path, const std::string& header, const std::string& line)
{
	// The whole file is read and written back. A missing or empty file starts with the header.
	std::string was = read_file_bytes(path);
	if (was.empty()) was = header;
	return write_file_bytes(path, was + line);
}
}  // namespace

int earlier_release_link(const std::string& rel, const std::string& text)
{
	const std::string root = copy_root();
	// The record is begun before its line is appended and before the link is made. Once the line
	// is written, a failed symlink returns its errno.
	if (int err = links_record_begin(root)) return err;
	if (!append_line(root + links_record_name, "", "made " + escaped(rel) + "\n")) return EIO;
	return symlink(text.c_str(), (root + rel).c_str()) == 0 ? 0 : errno;
}

int earlier_listed_link(const std::string& rel, const std::string& text)
{
	const std::string root = copy_root();
	if (int err = links_record_begin(root)) return err;
	if (symlink(text.c_str(), (root + rel).c_str()) != 0) return errno;
	struct statx sx;
	// AT_SYMLINK_NOFOLLOW makes the identity that of the link itself, not of its target.
	if (statx(AT_FDCWD, (root + rel).c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &sx) != 0) return errno;
	// Stays "0.000000000" when the file system reports no birth time.
	char btime[48] = "0.000000000";
	if (sx.stx_mask & STATX_BTIME)
		snprintf(btime, sizeof(btime), "%lld.%09u", (long long)sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
	// A line reads "made-link <device> <inode> <btime> <escaped text> <place>". The copy's record
	// names the place by rel; the preferences list names it by root + rel and gets its header line
	// when the list is empty.
	const std::string words = std::to_string((unsigned long long)makedev(sx.stx_dev_major, sx.stx_dev_minor)) + " " +
	                          std::to_string((unsigned long long)sx.stx_ino) + " " + btime + " " + escaped(text) + " ";
	std::string prefs;
	get_OS_abs_path(os_dir_prefs, prefs);
	if (!append_line(root + links_record_name, "", "made-link " + words + escaped(rel) + "\n") ||
	    !append_line(prefs + links_made_list_name, "VENTORA LINKS MADE 1\n", "made-link " + words + escaped(root + rel) + "\n"))
		return EIO;
	return 0;
}

}  // namespace vtest
