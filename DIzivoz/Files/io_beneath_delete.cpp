// Deleting a folder beneath its own descriptor, never leaving it through a
// link or into another mount; the names of a folder and the mount an entry
// lies on, which the walks of the installer share.
#include "DIzivoz/Files/io_beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "DIzivoz/Files/io_archive.h"
#include "DIzivoz/Files/io_utils.h"

int names_in(int fd, std::vector<std::string>& names, std::vector<unsigned char>* types)
{
	const int dup_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
	if (dup_fd < 0) return errno;
	DIR* d = fdopendir(dup_fd);
	if (!d) {
		const int e = errno;
		close(dup_fd);
		return e;
	}
	std::vector<std::pair<std::string, unsigned char>> found;
	errno = 0;
	while (struct dirent* e = readdir(d)) {
		const std::string n = e->d_name;
		if (n != "." && n != "..") found.emplace_back(n, e->d_type);
		errno = 0;
	}
	const int err = errno;
	closedir(d);
	std::sort(found.begin(), found.end(),
	          [](const auto& a, const auto& b) { return strcasecmp(a.first.c_str(), b.first.c_str()) < 0; });
	for (auto& f : found) {
		names.push_back(std::move(f.first));
		if (types) types->push_back(f.second);
	}
	return err;
}

namespace {
// The mount of name in the folder open at dir_fd, followed or not as flags say.
int mount_as(int dir_fd, const char* name, int flags, unsigned long long& mnt, mode_t* mode)
{
	struct statx sx;
	flags |= AT_NO_AUTOMOUNT;
	if (statx(dir_fd, name, flags, STATX_TYPE | STATX_INO | STATX_MNT_ID, &sx) != 0) return errno;
	if (mode) *mode = sx.stx_mode;
	if (sx.stx_mask & STATX_MNT_ID) {
		mnt = sx.stx_mnt_id;
		return 0;
	}
	union {
		struct file_handle fh;
		char room[sizeof(struct file_handle) + MAX_HANDLE_SZ];
	} h;
	h.fh.handle_bytes = MAX_HANDLE_SZ;
	int mount_id = -1;
	const int handle_flags = (flags & AT_EMPTY_PATH) | (flags & AT_SYMLINK_NOFOLLOW ? 0 : AT_SYMLINK_FOLLOW);
	if (name_to_handle_at(dir_fd, name, &h.fh, &mount_id, handle_flags) == 0 && mount_id >= 0)
		mnt = static_cast<unsigned long long>(mount_id);
	else
		mnt = (1ULL << 63) | static_cast<unsigned long long>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
	return 0;
}
}  // namespace

int mount_of(int dir_fd, const char* name, int flags, unsigned long long& mnt, mode_t* mode)
{
	return mount_as(dir_fd, name, flags | AT_SYMLINK_NOFOLLOW, mnt, mode);
}

int path_mount_id(const std::string& path, unsigned long long* mnt)
{
	return mount_as(AT_FDCWD, path.c_str(), 0, *mnt, nullptr);
}

namespace {

// What the walk knows of an entry: its type, identity and mount.
struct entry_id {
	mode_t mode = 0;
	dev_t dev = 0;
	ino_t ino = 0;
	unsigned long long mnt = 0;
};

// An entry of the folder open at dir_fd, never followed.
int look_at(int dir_fd, const char* name, int flags, entry_id& out)
{
	struct statx sx;
	flags |= AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
	if (statx(dir_fd, name, flags, STATX_TYPE | STATX_INO | STATX_MNT_ID, &sx) != 0) return errno;
	out.mode = sx.stx_mode;
	out.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
	out.ino = sx.stx_ino;
	if (sx.stx_mask & STATX_MNT_ID) {
		out.mnt = sx.stx_mnt_id;
		return 0;
	}
	return mount_of(dir_fd, name, flags, out.mnt);
}

struct delete_walk {
	const beneath_delete_how& how;
	const std::string& folder;
	unsigned long long mnt;  // the folder's own mount
	bool kept_any = false;

	int fail(const std::string& rel, int err)
	{
		if (how.failed_at) *how.failed_at = rel;
		return err;
	}
	void keep(const std::string& rel)
	{
		kept_any = true;
		if (how.kept) how.kept(rel, how.ctx);
	}
};

// Empties the folder open at fd (rel: its path below the walk's folder, empty
// or ending in '/'), never leaving it through a link or into another mount.
int delete_contents(int fd, const std::string& rel_dir, delete_walk& w)
{
	const beneath_delete_how& how = w.how;
	const bool top = rel_dir.empty();
	std::vector<std::string> names, late;
	if (int err = names_in(fd, names)) return w.fail(rel_dir, err);
	for (const std::string& n : names) {
		if (how.keep_hidden && n[0] == '.') continue;
		if (top && !how.last.empty() && n == how.last) continue;
		entry_id e;
		if (int err = look_at(fd, n.c_str(), 0, e)) {
			if (err == ENOENT) continue;  // gone meanwhile
			return w.fail(rel_dir + n, err);
		}
		const bool folder = S_ISDIR(e.mode);
		const std::string rel = rel_dir + n + (folder ? "/" : "");
		if (e.mnt != w.mnt) {
			// A mount inside the copy is not the copy's.
			if (!how.pick) return w.fail(rel, EXDEV);
			w.keep(rel);
			continue;
		}
		const beneath_pick p = how.pick ? how.pick(rel, how.ctx) : beneath_pick::remove;
		if (p == beneath_pick::keep) {
			w.keep(rel);
			continue;
		}
		if (!folder) {
			if (p == beneath_pick::remove_late && top) late.push_back(n);
			else if (unlinkat(fd, n.c_str(), 0) != 0 && errno != ENOENT) return w.fail(rel, errno);
			continue;
		}
		const int sub = openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		if (sub < 0 && errno == ENOENT) continue;
		if (sub < 0) return w.fail(rel, errno);
		entry_id now;
		int err = look_at(sub, "", AT_EMPTY_PATH, now);
		// Swapped since it was looked at: not walked.
		if (!err && (now.dev != e.dev || now.ino != e.ino || now.mnt != e.mnt)) err = EAGAIN;
		if (err) {
			close(sub);
			return w.fail(rel, err);
		}
		err = delete_contents(sub, rel, w);
		close(sub);
		if (err) return err;
		if (unlinkat(fd, n.c_str(), AT_REMOVEDIR) != 0) {
			// It holds what stays.
			if (how.pick && (errno == ENOTEMPTY || errno == EEXIST)) continue;
			return w.fail(rel, errno);
		}
	}
	for (const std::string& n : late)
		if (unlinkat(fd, n.c_str(), 0) != 0 && errno != ENOENT) return w.fail(n, errno);
	if (top && !how.last.empty()) {
		if (how.before_last) how.before_last(w.kept_any, how.ctx);
		if (unlinkat(fd, how.last.c_str(), 0) != 0 && errno != ENOENT) return w.fail(how.last, errno);
		crash_point("delete-last-gone", w.folder);
	}
	return 0;
}

}  // namespace

int beneath_delete_folder(const std::string& folder, const beneath_delete_how& how)
{
	std::string path = folder;
	set_path_to_full(path);
	while (path.size() > 1 && path.back() == '/') path.pop_back();
	const size_t cut = path.rfind('/');
	if (path.empty() || cut == std::string::npos) return ENOENT;
	const std::string parent = cut == 0 ? "/" : path.substr(0, cut), leaf = path.substr(cut + 1);
	if (leaf.empty() || leaf == "." || leaf == "..") return EINVAL;
	int parent_fd = open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (parent_fd < 0) return errno;
	int err = 0;
	const int fd = openat(parent_fd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	entry_id top;
	delete_walk w{how, folder, 0};
	if (fd < 0)
		err = errno == ELOOP ? ENOTDIR : errno;  // a link at the top
	else
		err = look_at(fd, "", AT_EMPTY_PATH, top);
	if (!err && how.proven && !how.proven(fd, how.ctx)) err = EPERM;
	if (!err) {
		w.mnt = top.mnt;
		err = delete_contents(fd, std::string(), w);
	}
	if (!err) {
		// Still the folder that was emptied: then it goes, unless it holds what stays.
		struct stat now;
		if (fstatat(parent_fd, leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
			err = errno;
		else if (now.st_dev != top.dev || now.st_ino != top.ino)
			err = EAGAIN;
		else if (!(how.pick && w.kept_any) && unlinkat(parent_fd, leaf.c_str(), AT_REMOVEDIR) != 0)
			err = errno;
	}
	if (fd >= 0) close(fd);
	close(parent_fd);
	return err;
}
