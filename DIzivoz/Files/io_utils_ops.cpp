// File and folder operations, folder listings, launching, discs and the
// writer of the maker's file header.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "DIzivoz/Files/io_archive.h"
#include "DIzivoz/Files/io_beneath.h"
#include "DIzivoz/Files/io_utils.h"
#include "DIzivoz/Thread/hl_report.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/OOPS_cpp/butn.h"
#include "Platform/plat_files.h"

namespace {

// Records where a step failed in the thread's error location, then passes the code through, so a
// caller can write return fail_at(line, errno).
int fail_at(int line, int code)
{
	sErrFile = io_utils_src;
	sErrLine = line;
	return code;
}

void strip_one_slash(std::string& p)
{
	// Removes one trailing '/', but never from the root "/".
	if (p.size() > 1 && p.back() == '/') p.pop_back();
}

bool ends_with_ci(const std::string& s, const char* tail)
{
	const size_t n = std::strlen(tail);
	return s.size() >= n && strncasecmp(s.c_str() + s.size() - n, tail, n) == 0;
}

}  // namespace

// ---- files: made, deleted, renamed, written, copied ----

int make_folder(const std::string& path_in)
{
	std::string path = path_in;
	strip_one_slash(path);
	set_path_to_full(path);
	// mkdir creates one level only, so the parent folder must already exist.
	if (mkdir(path.c_str(), 0755) != 0) return fail_at(462, errno);
	return 0;
}

// An existing folder, reported as EEXIST or as -48 ("duplicate file name"), counts as success.
// Only other errors return 1.
int show_make_dir_err(int code) { return (code == 0 || code == EEXIST || code == -48) ? 0 : 1; }

int show_del_err(int) { return 0; }

int delete_file(const std::string& path_in)
{
	// An empty path is refused before app_path is added. This also makes sure path.back() below
	// has a character to read.
	if (path_in.empty()) return ENOENT;
	std::string path = path_in;
	set_path_to_full(path);
	// A trailing '/' marks a folder, which rmdir removes only when it is empty.
	if (path.back() == '/') {
		if (rmdir(path.c_str()) != 0) return fail_at(209, errno);
		return 0;
	}
	if (unlink(path.c_str()) != 0) return fail_at(214, errno);
	return 0;
}

int rename_file(const std::string& folder, const std::string& old_name, const std::string& new_name)
{
	std::string from = folder + old_name, to = folder + new_name;
	set_path_to_full(from);
	set_path_to_full(to);
	if (rename(from.c_str(), to.c_str()) != 0) return fail_at(438, errno);
	return 0;
}

int write_all(int fd, const char* p, size_t n, long long at)
{
	while (n > 0) {
		// With at 0 or more, each pwrite goes to an explicit offset and leaves the file offset
		// alone. Otherwise write continues from the file offset.
		const ssize_t w = at >= 0 ? pwrite(fd, p, n, (off_t)at) : write(fd, p, n);
		if (w < 0) {
			if (errno == EINTR) continue;
			return errno;
		}
		// A write that takes no bytes would make the loop spin forever, so it is reported as EIO.
		if (w == 0) return EIO;
		p += w;
		n -= (size_t)w;
		if (at >= 0) at += w;
	}
	return 0;
}

int copy_fd(int in, int out, long long* bytes)
{
	std::vector<char> buf(65536);
	long long total = 0;
	int result = 0;
	for (;;) {
		// Copies in 64 KiB pieces. A read interrupted by a signal is retried, and a read returning
		// 0 means the end of the input.
		const ssize_t got = read(in, buf.data(), buf.size());
		if (got < 0) {
			if (errno == EINTR) continue;
			result = errno;
			break;
		}
		if (got == 0) break;
		total += got;
		if ((result = write_all(out, buf.data(), (size_t)got)) != 0) break;
	}
	// The count is of bytes read, and it is also filled in when the copy fails part way.
	if (bytes) *bytes = total;
	return result;
}

int copy_file(const std::string& src_in, const std::string& dst_in)
{
	std::string src = src_in, dst = dst_in;
	set_path_to_full(src);
	set_path_to_full(dst);
	const int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
	// Whatever the open fails with, the caller sees ENOENT.
	if (in < 0) return ENOENT;
	struct stat sst, dst_st;
	const bool have_src_stat = fstat(in, &sst) == 0;
	// Copying a file onto itself would truncate it before it is read.
	if (have_src_stat && stat(dst.c_str(), &dst_st) == 0 && dst_st.st_dev == sst.st_dev &&
	    dst_st.st_ino == sst.st_ino) {
		close(in);
		return EINVAL;
	}
	// The destination is truncated on open, which is why the same-file check has to come first.
	const int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (out < 0) {
		close(in);
		return ENOENT;
	}
	int result = copy_fd(in, out);
	close(in);
	// A failed close can still lose written data, so its error counts when the copy itself
	// succeeded.
	if (close(out) != 0 && result == 0) result = errno;
	// The source's permission bits are copied whether or not the copy succeeded.
	if (have_src_stat) chmod(dst.c_str(), sst.st_mode & 0777);
	return result;
}

namespace {

// ---- whole files: read, and written through a temporary beside them ----

// The rest of a plain file open at fd, at most limit bytes (EFBIG past it).
int read_rest(int fd, std::string& out, size_t limit)
{
	struct stat st;
	// Folders, devices and FIFOs are refused before any read, and a file whose stated size is
	// already over the limit is refused too.
	int err = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : !S_ISREG(st.st_mode) ? ENODEV : 0;
	if (!err && (uint64_t)st.st_size > limit) err = EFBIG;
	char buf[4096];
	while (!err) {
		const ssize_t n = read(fd, buf, sizeof buf);
		if (n < 0 && errno == EINTR) continue;
		if (n <= 0) {
			if (n < 0) err = errno;
			break;
		}
		// The file may grow while it is read.
		if (out.size() + (size_t)n > limit) err = EFBIG;
		else out.append(buf, (size_t)n);
	}
	// On any error the output is left empty rather than holding part of the file.
	if (err) out.clear();
	return err;
}

}  // namespace

int read_file_whole(const std::string& path, std::string& out, size_t limit)
{
	out.clear();
	// Never blocks on a FIFO, and only a plain file is read: a device feeds without end.
	const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	// A missing file reads as empty and counts as success.
	if (fd < 0) return errno == ENOENT ? 0 : errno;
	const int err = read_rest(fd, out, limit);
	close(fd);
	return err;
}

int read_file_whole_at(int dir_fd, const std::string& name, std::string& out, size_t limit)
{
	out.clear();
	const int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
	// O_NOFOLLOW makes a link at name fail with ELOOP, and that is reported as ENODEV, as for any
	// other file that is not plain.
	if (fd < 0) return errno == ELOOP ? ENODEV : errno;
	const int err = read_rest(fd, out, limit);
	close(fd);
	return err;
}

namespace {
const char* const whole_temp_infix = ".new-";
const size_t whole_temp_random = 6;  // letters and digits after the infix

// The file a whole-file write replaces: path itself, or the file a link at
// path names (link after link); it may not exist yet. Anything but a plain
// file there is not replaced.
int whole_file_target(const std::string& path, std::string& target)
{
	target = path;
	// Follows at most 40 links, so a loop of links ends with ELOOP.
	for (int hops = 0; hops < 40; ++hops) {
		struct stat st;
		// A missing target is success: the write will create it.
		if (lstat(target.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
		if (S_ISREG(st.st_mode)) return 0;
		if (S_ISDIR(st.st_mode)) return EISDIR;
		if (!S_ISLNK(st.st_mode)) return ENODEV;
		// The buffer is at least 255 bytes even when lstat reports a link size of 0, with room to
		// spare so that readlink filling it can be detected.
		std::vector<char> buf((size_t)std::max<off_t>(st.st_size, 255) + 2);
		const ssize_t n = readlink(target.c_str(), buf.data(), buf.size() - 1);
		if (n < 0) return errno;
		std::string to(buf.data(), (size_t)n);
		if (to.empty()) return ENOENT;
		const size_t cut = target.rfind('/');
		// A relative link is resolved against the folder of the link itself. For example, "/x/l"
		// pointing to "f" gives "/x/f".
		if (to[0] != '/' && cut != std::string::npos) to = target.substr(0, cut + 1) + to;
		target = to;
	}
	return ELOOP;
}

// Makes the temporary file of a whole-file write of name in the folder open
// at dir_fd: its name is name, the infix and letters or digits.
int make_whole_temp(int dir_fd, const std::string& name, std::string& tmp)
{
	// Each try takes six base-62 digits from one random value, the lowest digit first, so each
	// temporary name has 62^6 possible endings.
	static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
	for (int tries = 0; tries < 64; ++tries) {
		uint64_t r = random_name_bits();
		tmp = name + whole_temp_infix;
		for (size_t k = 0; k < whole_temp_random; ++k, r /= 62) tmp += letters[r % 62];
		// O_EXCL with O_NOFOLLOW creates a new file and never opens one that is already there or
		// follows a link. A name collision (EEXIST) tries another name, up to 64 times. The error
		// is returned negated so that it cannot be mistaken for a descriptor.
		const int fd = openat(dir_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
		if (fd >= 0 || errno != EEXIST) return fd >= 0 ? fd : -errno;
	}
	return -EEXIST;
}
}  // namespace

int write_file_whole_at(int dir_fd, const std::string& name, const std::string& text, const std::string& shown_folder,
                        const char* stop_point)
{
	// name must be a single component inside dir_fd.
	if (name.empty() || name.find('/') != std::string::npos) return EINVAL;
	// What stands there now: a plain file keeps its mode and owner.
	struct stat old;
	const bool had = fstatat(dir_fd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
	if (had && !S_ISREG(old.st_mode)) return S_ISDIR(old.st_mode) ? EISDIR : ENODEV;
	if (!had && errno != ENOENT) return errno;
	std::string tmp;
	const int fd = make_whole_temp(dir_fd, name, tmp);
	if (fd < 0) return -fd;
	// The temporary file starts as 0600, so no other user can read it before it gets the old
	// file's mode, or 0644 for a new file.
	int err = fchmod(fd, had ? (old.st_mode & 07777) : 0644) == 0 ? 0 : errno;
	// Another's file (the user's, written by an administrator's run) stays theirs where it can.
	if (!err && had && (old.st_uid != geteuid() || old.st_gid != getegid()) && fchown(fd, old.st_uid, old.st_gid) == 0)
		err = fchmod(fd, old.st_mode & 07777) == 0 ? 0 : errno;
	if (!err) err = write_all(fd, text.data(), text.size());
	// The content must be on disk before the rename; otherwise a crash could leave the new name
	// pointing at an empty file.
	if (!err && fsync(fd) != 0) err = errno;
	if (close(fd) != 0 && !err) err = errno;
	// A test can stop the run here, with the temporary file whole and the old file still in place.
	if (!err) crash_point(stop_point, shown_folder + tmp);
	if (!err && renameat(dir_fd, tmp.c_str(), dir_fd, name.c_str()) != 0) err = errno;
	if (err) {
		// After any failure the temporary file is removed and the old file is left untouched.
		unlinkat(dir_fd, tmp.c_str(), 0);
		return err;
	}
	// The rename itself on disk.
	const int dir = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir >= 0) {
		// Syncing the folder makes the rename itself durable. A failure here is ignored because
		// the new content is already in place.
		fsync(dir);
		close(dir);
	}
	return 0;
}

int write_file_whole(const std::string& path, const std::string& text)
{
	std::string target;
	// The write goes to the file at the end of any chain of links, so the links themselves stay.
	if (int err = whole_file_target(path, target)) return err;
	// A link the user made stays, and its file is written, empty or not.
	if (text.empty() && target == path) return unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
	const size_t cut = target.rfind('/');
	// The folder keeps its trailing '/', so shown_folder followed by the temporary name reads as a
	// path.
	const std::string folder = cut == std::string::npos ? "." : target.substr(0, cut + 1);
	const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir < 0) return errno;
	const int err = write_file_whole_at(dir, target.substr(cut == std::string::npos ? 0 : cut + 1), text,
	                                    cut == std::string::npos ? std::string() : folder);
	close(dir);
	return err;
}

int remove_stale_whole_temps_at(int dir_fd, const std::string& name, const std::string& shown_folder)
{
	const std::string stem = name + whole_temp_infix;
	std::vector<std::string> names;
	// A missing folder means there is nothing to remove.
	if (int err = names_in(dir_fd, names)) return err == ENOENT ? 0 : err;
	int err = 0;
	for (const std::string& n : names) {
		// A name matches only if it is exactly name, then ".new-", then six letters or digits, the
		// shape make_whole_temp creates.
		if (n.size() != stem.size() + whole_temp_random || n.compare(0, stem.size(), stem) != 0) continue;
		if (!std::all_of(n.begin() + (long)stem.size(), n.end(), [](char c) { return std::isalnum((unsigned char)c); }))
			continue;
		struct stat st;
		// Only plain files are removed. A link or folder with a matching name stays.
		if (fstatat(dir_fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
		if (unlinkat(dir_fd, n.c_str(), 0) == 0) xer << "Removed " << shown_folder << n << ", left by a run that was stopped.\n";
		else if (errno != ENOENT) err = errno;
	}
	return err;
}

int remove_stale_whole_temps(const std::string& path)
{
	std::string target;
	if (int err = whole_file_target(path, target)) return err;
	const size_t cut = target.rfind('/');
	const std::string folder = cut == std::string::npos ? "." : target.substr(0, cut + 1);
	const int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	// A missing folder holds no temporary files, so it counts as success.
	if (dfd < 0) return errno == ENOENT ? 0 : errno;
	const int err = remove_stale_whole_temps_at(dfd, target.substr(cut == std::string::npos ? 0 : cut + 1),
	                                            cut == std::string::npos ? std::string() : folder);
	close(dfd);
	return err;
}

namespace {

// The (device, inode) pairs of the folders on the current path of the recursion, used to detect
// cycles.
typedef std::vector<std::pair<dev_t, ino_t>> folder_chain;

// ---- folders and trees ----

int copy_tree(const std::string& src, const std::string& dst, folder_chain& chain)
{
	// A plain file, or a folder whose stat fails, is copied as a single file.
	if (!dir_exists(src)) return copy_file(src, dst);
	std::string full = src;
	set_path_to_full(full);
	struct stat st;
	if (stat(full.c_str(), &st) != 0) return copy_file(src, dst);
	// A folder already on the chain, reached again through a link, is skipped and counts as
	// success.
	for (const auto& f : chain)
		if (f.first == st.st_dev && f.second == st.st_ino) {
			xer << "Not copying " << src << ": it leads back into a folder being copied.\n";
			return 0;
		}
	make_folder(dst + "/");
	std::vector<std::string> names;
	std::vector<int> types;
	opensave_getitems(src + "/", 0, names, types);
	const size_t depth = chain.size();
	// Each level pushes its source folder and, when it exists, its destination folder.
	// resize(depth) below removes both on the way out.
	chain.emplace_back(st.st_dev, st.st_ino);
	// The destination counts too: a tree copied into itself is copied once.
	std::string full_dst = dst;
	set_path_to_full(full_dst);
	struct stat dst_st;
	if (stat(full_dst.c_str(), &dst_st) == 0) chain.emplace_back(dst_st.st_dev, dst_st.st_ino);
	int result = 0;
	for (const std::string& n : names) {
		// The first failing entry stops the copy of the rest of this folder and is returned up the
		// recursion.
		result = copy_tree(src + "/" + n, dst + "/" + n, chain);
		if (result) break;
	}
	chain.resize(depth);
	return result;
}

}  // namespace

int copy_file_recursive(const std::string& src, const std::string& dst)
{
	folder_chain chain;
	return copy_tree(src, dst, chain);
}

int recursive_delete_folder(const std::string& folder)
{
	// Beneath the folder's own descriptor: a link at its top is refused, a
	// link inside is removed as a link, so nothing outside is ever touched.
	beneath_delete_how how;
	how.keep_hidden = true;
	const int err = beneath_delete_folder(folder, how);
	// A failure is recorded in the thread's error location before it is returned.
	return err ? fail_at(209, err) : 0;
}

int dir_exists(const std::string& path_in)
{
	std::string path = path_in;
	strip_one_slash(path);
	set_path_to_full(path);
	struct stat st;
	// stat follows links, so a link to a folder counts as a folder.
	return (!path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? 1 : 0;
}

int file_exists(const std::string& path_in)
{
	std::string path = path_in;
	set_path_to_full(path);
	struct stat st;
	// Anything that exists and is not a folder counts, including devices and FIFOs.
	return (!path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ? 1 : 0;
}

int64_t APL_file_size(const std::string& path_in)
{
	std::string path = path_in;
	set_path_to_full(path);
	struct stat st;
	if (path.empty() || stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
	return (int64_t)st.st_size;
}

// ---- modes, links and free space ----

int make_file_executable(const std::string& path_in)
{
	std::string path = path_in;
	set_path_to_full(path);
	return chmod(path.c_str(), 0755) == 0 ? 0 : errno;
}

namespace {
int make_executable_beneath(const beneath_copy& copy, const std::string& path, const struct stat* written)
{
	std::string leaf;
	int dir = -1;
	// Opens the parent folder beneath the copy's root, and leaf receives the last name of the
	// path.
	int err = beneath_open_parent(copy, path, dir, &leaf);
	struct stat now;
	// When a device and inode are given, the file now at leaf, not followed if it is a link, must
	// be that same file; otherwise err_archive_escape is returned.
	if (!err && written &&
	    (fstatat(dir, leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != written->st_dev ||
	     now.st_ino != written->st_ino))
		err = err_archive_escape;
	// Only the last name is looked up again, in the folder already open, and
	// never followed: a link there has no mode of its own to set.
	if (!err && fchmodat(dir, leaf.c_str(), 0755, AT_SYMLINK_NOFOLLOW) != 0) {
		err = errno;
		struct stat st;
		// On Linux, fchmodat with AT_SYMLINK_NOFOLLOW on a link fails with EOPNOTSUPP, so a link
		// is accepted as it is.
		if (err == EOPNOTSUPP && fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
			err = 0;
	}
	if (dir >= 0) close(dir);
	return err;
}
}  // namespace

int make_file_executable_beneath(const beneath_copy& copy, const std::string& path)
{
	return make_executable_beneath(copy, path, nullptr);
}

int make_file_executable_beneath(const beneath_copy& copy, const std::string& path, uint64_t dev, uint64_t ino)
{
	struct stat written;
	// Only the device and inode are filled in, and they are the only fields
	// make_executable_beneath reads.
	written.st_dev = (dev_t)dev;
	written.st_ino = (ino_t)ino;
	return make_executable_beneath(copy, path, &written);
}

int is_sim_link(const std::string& path_in, std::string* target)
{
	std::string path = path_in;
	set_path_to_full(path);
	struct stat st;
	if (path.empty() || lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
	if (target) {
		char buf[500];
		// The target is read up to 499 bytes. If the read fails the target is empty, but the path
		// still counts as a link.
		const ssize_t n = readlink(path.c_str(), buf, 499);
		target->assign(buf, n > 0 ? (size_t)n : 0);
	}
	return 1;
}

int get_free_space(const std::string& path_in, uint64_t* total, uint64_t* free_bytes)
{
	std::string path = path_in, folder;
	set_path_to_full(path);
	// The free space is measured on the folder that holds path. A bare name gives no folder, so
	// "." is used.
	get_path_with_path(folder, path);
	if (folder.empty()) folder = ".";
	uint64_t t = 0, f = 0;
	if (int err = APL_free_space(folder, &t, &f)) return err;
	if (total) *total = t;
	if (free_bytes) *free_bytes = f;
	return 0;
}

// ---- launching, discs and bundles ----

std::string launch_path(const std::string& app)
{
	std::string path = app;
	strip_one_slash(path);
	set_path_to_full(path);
	const std::string exe = APL_launch_target(path);
	// The platform's answer is used only if it is at most 499 bytes long.
	if (!exe.empty() && exe.size() <= 499) return exe;
	// No executable found: name the one a Linux copy has, not a bundle that
	// does not exist here.
	struct stat st;
	const size_t n = path.size();
	// For example, a missing "/opt/X.app" gives "/opt/X". A ".app" bundle that does exist is
	// returned as it is.
	if (n > 4 && path.compare(n - 4, 4, ".app") == 0 && stat(path.c_str(), &st) != 0) return path.substr(0, n - 4);
	return path;
}

int launch_app(const std::string& app, const std::string& arg, int finish)
{
	const std::string path = launch_path(app);
	xer << "Launching: " << path << " with " << arg << "\n";
	std::vector<std::string> argv{path};
	if (!arg.empty()) {
		argv.push_back("-path");
		argv.push_back(arg);
	}
	// Learn whether the exec worked before anything is shut down, so a
	// failed launch leaves this program running.
	if (int err = APL_spawn(path, argv, nullptr)) {
		xer << "Launch failed: " << error_str(err) << " (" << err << ")\n";
		xer.flush();
		return err;
	}
	xer.flush();
	// The shell's orderly shutdown, reached through the report: this layer
	// sits below the shell.
	if (finish) REPORT_finish(1);
	xer.flush();
	// Once the new program runs, this program always exits with status 1, whether or not the
	// orderly shutdown ran.
	std::exit(1);
}

int eject_dvd(const std::string& path_in)
{
	std::string path = path_in;
	set_path_to_full(path);
	return APL_eject_volume_of(path);
}

int APL_is_dvd_disk(short volume)
{
	std::string root, device, type;
	if (APL_volume_info(volume, root, device, type) != 0) return 0;
	// A disc is recognised either by its file system type or by the name of a CD device.
	if (type == "iso9660" || type == "udf") return 1;
	return (device.compare(0, 7, "/dev/sr") == 0 || device.compare(0, 8, "/dev/scd") == 0 ||
	        device.compare(0, 10, "/dev/cdrom") == 0)
	           ? 1
	           : 0;
}

int load_bundle_by_filename(const char* name, int alert, APL_bundle_ref* out)
{
	auto fail = [&](int code, const char* text, int line) {
		// An alert is shown only when alert is nonzero. Either way the code is returned.
		if (alert) __MACIBM_alert(0, text, "", "", name ? name : "", alert_fatal, io_utils_src, line);
		return code;
	};
	if (!name || !*name) return fail(-50, "Could not make strsing.", 1718);
	// A framework "X.framework" is the shared library libX.
	std::string base = name;
	// ".framework" is 10 characters, so for example "Foo.framework" becomes "Foo", which loads as
	// libFoo.
	if (ends_with_ci(base, ".framework")) base.resize(base.size() - 10);
	if (base.empty() || base.find('/') != std::string::npos)
		return fail(-43, "Could not find bundle in frameworks folder", 1737);
	void* handle = nullptr;
	// The versioned names are tried first, and the first one dlopen accepts is used. RTLD_NOW
	// resolves every symbol at load, so a library with missing symbols fails here and not later.
	for (const char* suffix : {".so.1", ".so.0", ".so"}) {
		handle = dlopen(("lib" + base + suffix).c_str(), RTLD_NOW | RTLD_GLOBAL);
		if (handle) break;
	}
	if (!handle) return fail(-37, "Could not load code for framework", 1748);
	if (out) *out = handle;
	else dlclose(handle);
	return 0;
}

int opensave_getitems(const std::string& folder_in, int filter, std::vector<std::string>& names,
                      std::vector<int>& types)
{
	names.clear();
	types.clear();
	if (filter == ftype_nothing) return 0;
	if (filter == ftype_commands) {
		// The command list marks a folder by a trailing '/'. That mark is removed and the entry is
		// typed as a folder.
		cmnd.get_cmds_in_path(folder_in, names);
		std::sort(names.begin(), names.end());
		types.assign(names.size(), ftype_commands);
		for (size_t i = 0; i < names.size(); ++i)
			if (!names[i].empty() && names[i].back() == '/') {
				names[i].pop_back();
				types[i] = ftype_folder;
			}
		return (int)names.size();
	}
	std::string folder = folder_in;
	set_path_to_full(folder);
	// A folder path must end in '/', because entry names are appended to it directly.
	if (folder.size() > 1 && folder.back() != '/') {
		__MACIBM_alert(0, "Working path does not appear to be a directory!",
		               "This is not consistent with my labelling practices!",
		               "I need to end all paths with the directory indicator!", folder_in,
		               alert_fatal, io_utils_src, 686);
		return 0;
	}
	DIR* d = opendir(folder.empty() ? "." : folder.c_str());
	if (!d) return 0;
	static const std::pair<const char*, int> ext_types[] = {
	    {".AFL", ftype_afl}, {".WPN", ftype_wpn}, {".ACF", ftype_acf}, {".OBJ", ftype_obj},
	    {".SIT", ftype_sit}, {".SMO", ftype_smo}, {".TXT", ftype_txt}, {".FMS", ftype_fms},
	    {".TRA", ftype_tra}, {".CAR", ftype_car}, {".SPA", ftype_spa}, {".REG", ftype_reg},
	    {".WAV", ftype_wav}, {".BMP", ftype_image}, {".PNG", ftype_image}, {".FDR", ftype_fdr},
	    {".DSF", ftype_dsf}, {".HGT", ftype_hgt}};
	std::vector<std::pair<std::string, int>> kept;
	while (dirent* e = readdir(d)) {
		const std::string name = e->d_name;
		int type;
		if (e->d_type == DT_DIR) {
			type = ftype_folder;
		} else if (e->d_type == DT_UNKNOWN) {
			struct stat st;
			// When readdir gives no type, lstat decides, so a link to a folder is not counted as a
			// folder.
			type = (lstat((folder + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? ftype_folder : 0;
		} else {
			type = 0;
		}
		// A link to a folder is listed with type 0, so listings and copy_tree do not descend
		// through it as a folder.
		if (type == ftype_folder && is_sim_link(folder_in + name, nullptr)) type = 0;
		// A known extension, matched without regard to case, overrides the type, even for a
		// folder. For example, "x.PNG" becomes an image.
		if (name.size() >= 4)
			for (const auto& et : ext_types)
				if (ends_with_ci(name, et.first)) {
					type = et.second;
					break;
				}
		if (filter == ftype_folders_and_images) {
			const std::string whole = folder_in + name;
			static const char panels[] = "Resources/bitmaps/cockpit/-panels-/";
			// Entries under the cockpit panels folder are left out: the prefix is compared,
			// without regard to case, over its first 32 characters.
			if (whole.size() >= 32 && strncasecmp(whole.c_str(), panels, 32) == 0) continue;
			if (whole.size() >= 6) {
				const char* tail = whole.c_str() + whole.size() - 6;
				// Names ending in "-1." to "-4." followed by a three-letter extension are left
				// out. For example, "gauge-2.png" is not listed.
				if (strncasecmp(tail, "-1.", 3) == 0 || strncasecmp(tail, "-2.", 3) == 0 ||
				    strncasecmp(tail, "-3.", 3) == 0 || strncasecmp(tail, "-4.", 3) == 0)
					continue;
			}
		}
		// Hidden names are skipped, and so are "." and "..".
		if (name.empty() || name[0] == '.') continue;
		// Folders are always kept. Other entries are kept when their type matches the filter, when
		// the filter is 0, or as images under the folders-and-images filter.
		if (type == ftype_folder || type == filter || filter == 0 ||
		    (filter == ftype_folders_and_images && type == ftype_image))
			kept.emplace_back(name, type);
	}
	closedir(d);
	auto lower = [](std::string s) {
		for (char& c : s) c = (char)std::tolower((unsigned char)c);
		return s;
	};
	// The sort ignores letter case. Because it is stable, names that differ only in case keep the
	// order readdir gave them.
	std::stable_sort(kept.begin(), kept.end(),
	                 [&](const auto& a, const auto& b) { return lower(a.first) < lower(b.first); });
	for (const auto& k : kept) {
		names.push_back(k.first);
		types.push_back(k.second);
	}
	return (int)names.size();
}

int make_file_large_address_aware(const std::string& path_in)
{
	std::string path = path_in;
	set_path_to_full(path);
	const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
	if (fd < 0) return errno;
	auto done = [fd](int code) {
		close(fd);
		return code;
	};
	unsigned char dos[64];
	if (read(fd, dos, sizeof(dos)) != (ssize_t)sizeof(dos)) return done(EIO);
	if (dos[0] != 0x4D || dos[1] != 0x5A) return done(err_not_mz);
	// The offset of the PE header is the little-endian 32-bit value at bytes 60 to 63 of the DOS
	// header.
	const uint32_t pe_at = dos[60] | (dos[61] << 8) | (dos[62] << 16) | ((uint32_t)dos[63] << 24);
	if (lseek(fd, (off_t)pe_at, SEEK_SET) < 0) return done(errno);
	unsigned char pe[24];
	// These 24 bytes are the 4-byte signature followed by the 20-byte COFF header. Bytes 22 and 23
	// hold its Characteristics field, little-endian.
	if (read(fd, pe, sizeof(pe)) != (ssize_t)sizeof(pe)) return done(EIO);
	if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) return done(err_not_pe);
	pe[22] |= 0x20;  // large address aware
	if (lseek(fd, (off_t)pe_at, SEEK_SET) < 0) return done(errno);
	// The whole 24-byte block is written back in place, with only the one bit changed.
	if (write(fd, pe, sizeof(pe)) != (ssize_t)sizeof(pe)) return done(EIO);
	return close(fd) == 0 ? 0 : errno;
}

// ---- the maker's file header ----

int ouf_open(std::string path, int type, int version, std::string copyright)
{
	if (type != file_type_binary && type != file_type_text) {
		__MACIBM_alert(0, "Bad ouf_open type!", path, "", "", alert_fatal, io_utils_src, 792);
		return 0;
	}
	set_path_to_full(path);
	if (path.size() > 3)
		for (size_t i = path.size() - 3; i < path.size(); ++i)
			if (path[i] >= 'A' && path[i] <= 'Z') path[i] = (char)(path[i] - 'A' + 'a');
	for (int attempt = 0; attempt < 2; ++attempt) {
		// The stream's error state is cleared before it is closed, and again before the new open.
		// Otherwise a failure left from the last file would make the new open look failed.
		ouf.clear();
		if (ouf.is_open()) ouf.close();
		ouf.clear();
		ouf.open(path, type == file_type_binary ? std::ios::out | std::ios::trunc | std::ios::binary
		                                        : std::ios::out | std::ios::trunc);
		if (ouf.is_open()) {
			if (type == file_type_binary) {
				// The binary header is 'i' followed by the version as four bytes, lowest byte
				// first.
				const char hdr[5] = {'i', (char)(version & 0xFF), (char)((version >> 8) & 0xFF),
				                     (char)((version >> 16) & 0xFF), (char)((version >> 24) & 0xFF)};
				ouf.write(hdr, 5);
			} else {
				ouf << std::fixed << "I\n" << version << " version";
				if (copyright != "no-copyright-string") ouf << copyright;
				ouf << "\n";
			}
			if (ouf.good()) return 1;
		}
		// After the first failure, the missing parent folder is created (one level only) and the
		// open is tried a second time.
		if (attempt == 0) {
			std::string parent, trimmed = path;
			strip_one_slash(trimmed);
			get_path_with_path(parent, trimmed);
			if (!parent.empty()) {
				// make_folder would prefix app_path a second time.
				std::string p = parent;
				if (p.size() > 1 && p.back() == '/') p.pop_back();
				// A failing mkdir is only recorded. The second attempt then fails and the alert
				// below follows.
				if (mkdir(p.c_str(), 0755) != 0) fail_at(462, errno);
			}
		}
	}
	__MACIBM_alert(0,
	               "I could not save the file! Could the directory that the file sits in be missing? "
	               "Or flagged as READ-ONLY by the operating system? (Windows machines typically do "
	               "this).",
	               path,
	               "Could the file be flagged as read-only? This happens in Windows if you copy it "
	               "from a CD!",
	               "Try putting this app in the background and then flag the file as NOT read-only, "
	               "or creating the folder listed in the path above.",
	               alert_warning, io_utils_src, 844);
	// Returns 1 when the header is written and 0 on any failure, with an alert shown first.
	return 0;
}
